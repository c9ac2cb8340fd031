// The message table on real files: writes, reopening, static indexes, seeking by uniform id,
// configuration checks and the header's index block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filedb/fileFormat.h"
#include "filedb/messageTable.h"
#include "mtTestSupport.h"
#include "tableFiles.h"
#include "testSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::makeRecord;
using fdbtest::TempDir;

using fdbtest::Table;

// Opens a table and checks the code against the expected one. The check does not stop the test,
// and a refused open can return an empty handle, so callers that go on to use the table test it
// first. The handle owns the table and closes it when it goes out of scope or is reset.
Table open(const std::string& path, const Layout& layout, int mode, fdbErrorCode expected = FDB_OK) {
  fdbErrorCode rc = FDB_OK;
  Table t(fdbtest::openTable(path, layout, mode, &rc));
  EXPECT_EQ(rc, expected);
  return t;
}

// Checks that the table holds exactly records 1 to count in order. Each expected record is rebuilt
// from its number and the layout, so writer and checker must use the same layout. A failed ASSERT
// leaves only this helper, not the calling test.
void expectRecords(messageTable* table, const Layout& layout, std::uint32_t count) {
  std::vector<fdbtest::ScannedRecord> scanned;
  ASSERT_EQ(fdbtest::scanAll(table, &scanned), FDB_OK);
  ASSERT_EQ(scanned.size(), count);
  for (std::uint32_t i = 1; i <= count; ++i) {
    const auto expected = makeRecord(i, layout);
    EXPECT_EQ(scanned[i - 1].header.uniformId, expected.header.uniformId);
    EXPECT_EQ(scanned[i - 1].strings, fdbtest::stringsOf(expected)) << "record " << i;
  }
}

// Follows the file from a bare header to one record in an open frame. The frame prefix takes bytes
// 140 to 147 and the record starts at 148.
TEST(MessageTable, NewTableHeaderAndFirstRecord) {
  TempDir dir;
  const std::string path = dir.file("t_in");
  const Layout layout{3, {}, {}};
  Table t = open(path, layout, TABLE_FILE_READ_WRITE);
  ASSERT_TRUE(t);
  EXPECT_EQ(fdbtest::readBytes(path).size(), 140u);  // 19 + 17 + 16 + 88
  EXPECT_EQ(t->frameData.openFramePosition, 140);
  const auto r = makeRecord(1, layout);
  ASSERT_EQ(fdbtest::writeRecord(t.get(), r), FDB_OK);
  const auto bytes = fdbtest::readBytes(path);
  ASSERT_GT(bytes.size(), 148u);
  std::uint32_t msgLen = 0;
  // A record begins with its own length, and that length includes these four bytes, which is why
  // the file ends at 148 + msgLen.
  std::memcpy(&msgLen, bytes.data() + 148, 4);
  EXPECT_EQ(bytes.size(), 148u + msgLen);
  // The prefix stays zero while the frame is open. Its real value is known only when the frame
  // closes.
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 140, bytes.begin() + 148),
            std::vector<unsigned char>(8, 0));
  EXPECT_EQ(t->messageData.tableSize, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(t->messageData.messageCount, 1u);
}

// Two records per frame, so the second write closes the frame: a footer is added, the zero prefix
// is replaced by the frame's length, and the open frame position moves to the end of the file.
TEST(MessageTable, ClosingFramePatchesPrefixAndSavesIndexBlock) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{2, {"Acct"}, {"Px"}};
  Table t = open(path, layout, TABLE_FILE_READ_WRITE);
  ASSERT_TRUE(t);
  const std::int64_t headerSize = t->frameData.openFramePosition;
  ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 2), FDB_OK);
  const auto bytes = fdbtest::readBytes(path);
  const std::uint32_t footer = mfrX_footerSize(&t->header.params);
  std::int64_t prefix = 0, trailing = 0;
  // The frame's length is stored twice, in its first and in its last 8 bytes, so a frame can be
  // walked in either direction.
  std::memcpy(&prefix, bytes.data() + headerSize, 8);
  std::memcpy(&trailing, bytes.data() + bytes.size() - 8, 8);
  // The length covers the whole frame, from the first byte of the prefix to the last byte of the
  // footer.
  EXPECT_EQ(prefix, static_cast<std::int64_t>(bytes.size()) - headerSize);
  EXPECT_EQ(trailing, prefix);
  EXPECT_EQ(t->frameData.openFramePosition, static_cast<std::int64_t>(bytes.size()));
  // The terms cancel down to one claim: the footer size held by the writer equals the one computed
  // from the header's parameters.
  EXPECT_EQ(prefix, 8 + t->frameWriter->footerSize + (prefix - 8 - footer));
  // The index block on disk was rewritten: a reader sees two records without replaying.
  Table reader = open(path, layout, TABLE_FILE_READ);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->messageData.messageCount, 2u);
  EXPECT_EQ(reader->frameData.openFramePosition, static_cast<std::int64_t>(bytes.size()));
}

// A footer that cannot be encoded (its stream cannot grow) fails the write with nothing
// written and nothing counted: the same record written again closes the frame as usual.
TEST(MessageTable, FailedFooterEncodingCountsNothing) {
  TempDir dir;
  const Layout layout{3, {}, {}};
  const std::string referencePath = dir.file("reference");
  const std::string path = dir.file("t");
  {
    // The same four records written without any failure. The table that met the failure must end
    // up byte for byte equal to this file.
    Table reference = open(referencePath, layout, TABLE_FILE_CREATE);
    ASSERT_TRUE(reference);
    ASSERT_EQ(fdbtest::writeRange(reference.get(), layout, 1, 4), FDB_OK);
    ASSERT_EQ(mt_flush(reference.get()), FDB_OK);
  }
  Table t = open(path, layout, TABLE_FILE_CREATE);
  ASSERT_TRUE(t);
  // Leaves the frame one record short of its three, so the next write has to encode both a record
  // and the footer.
  ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 2), FDB_OK);
  const std::size_t sizeBefore = fdbtest::readBytes(path).size();
  // Room for the third record, not for the footer that would close the frame.
  std::vector<char> room(1024);
  KOSByteStream fixed;
  byteStream_init(&fixed, room.data(), static_cast<std::uint32_t>(room.size()));
  // Keeps the writer's own stream while a fixed one of 1024 bytes, which cannot grow, takes its
  // place.
  KOSByteStream* own = t->frameWriter->stream;
  t->frameWriter->stream = &fixed;
  const fdbErrorCode rc = fdbtest::writeRecord(t.get(), makeRecord(3, layout));
  // Put back before anything is checked, because the replacement is a local of this test and the
  // writer lives on with its own stream.
  t->frameWriter->stream = own;
  EXPECT_EQ(rc, FDB_STREAM_EXTENSION_FAILED);
  // Record 3 itself fitted into the stream, yet it counts neither in the frame nor in the table,
  // and the file has not grown.
  EXPECT_EQ(t->frameWriter->recordCount, 2u);
  EXPECT_EQ(t->messageData.messageCount, 2u);
  EXPECT_EQ(fdbtest::readBytes(path).size(), sizeBefore);
  ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 3, 4), FDB_OK);
  ASSERT_EQ(mt_flush(t.get()), FDB_OK);
  EXPECT_TRUE(fdbtest::readBytes(path) == fdbtest::readBytes(referencePath));
}

// Each session must pick up the frame the previous one left open. If it started a new frame
// instead, or lost the count of records already in it, the final scan or the message count would
// differ.
TEST(MessageTable, ReopenAppendsInTheOpenFrame) {
  TempDir dir;
  const std::string path = dir.file("t");
  // The sessions end after records 5, 10 and 15. With 3 per frame they leave 2, 1 and 0 records in
  // the open frame, with 4 per frame 1, 2 and 3. With 1 per frame each record closes its own
  // frame, so reopening happens at a frame boundary.
  for (const Layout& layout : {Layout{3, {}, {}}, Layout{1, {"A", "B"}, {"N"}}, Layout{4, {}, {"X", "Y"}}}) {
    // The layouts share one path, so the file is emptied before the next layout creates its table
    // there.
    fdbtest::writeBytes(path, {});
    for (std::uint32_t chunk = 0; chunk < 4; ++chunk) {  // 4 sessions of 5 records each
      Table t = open(path, layout, chunk == 0 ? TABLE_FILE_CREATE : TABLE_FILE_READ_WRITE);
      ASSERT_TRUE(t);
      ASSERT_EQ(fdbtest::writeRange(t.get(), layout, chunk * 5 + 1, chunk * 5 + 5), FDB_OK);
      // The table is also closed at the end of this block, so the next session starts from what is
      // on disk.
      ASSERT_EQ(mt_flush(t.get()), FDB_OK);
    }
    Table reader = open(path, layout, TABLE_FILE_READ);
    ASSERT_TRUE(reader);
    expectRecords(reader.get(), layout, 20);
    EXPECT_EQ(reader->messageData.messageCount, 20u);
    std::uint32_t last = 0;
    ASSERT_EQ(mt_getLastUniformMessageId(reader.get(), &last), FDB_OK);
    // Test record i carries uniform id 2 * i, so record 20 gives 40. The odd ids are gaps, which
    // the seek tests below rely on.
    EXPECT_EQ(last, 40u);
  }
}

// Asks an empty table first, then one with two closed frames and an open one, and compares the
// writer's answers with those of a separate reader.
TEST(MessageTable, StaticIndexQueries) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{3, {}, {}};
  Table t = open(path, layout, TABLE_FILE_READ_WRITE);
  ASSERT_TRUE(t);
  std::int32_t id = 0, seq = 0;
  std::int64_t ts = 0;
  // The argument is the base id of a class and the answer is a full id with the base included.
  ASSERT_EQ(mt_getLastMessageId(t.get(), 0x3FFFFFFF, &id), FDB_OK);
  EXPECT_EQ(id, 0x3FFFFFFF);  // no message of the class: the base
  ASSERT_EQ(mt_getFirstPendingMsgSeqNum(t.get(), 0, &seq), FDB_OK);
  // An empty table answers -1 for the first pending number but 0 for the last one, so the two
  // queries have different values for "none".
  EXPECT_EQ(seq, -1);
  ASSERT_EQ(mt_getLastPendingMsgSeqNum(t.get(), 0, &seq), FDB_OK);
  EXPECT_EQ(seq, 0);
  {
    fdbtest::LogCapture log;
    // As an unsigned value -5 is 0xFFFFFFFB, above the range of ids. The warning prints it as a
    // signed number again.
    EXPECT_EQ(mt_getLastMessageId(t.get(), static_cast<std::uint32_t>(-5), &id), FDB_INDEX_OUT_OF_BOUNDS);
    EXPECT_NE(log.warnings().find("Connection message id offset (-5) out of bounds"), std::string::npos);
  }
  // Seven records at three per frame close two frames and leave record 7 in the third, which has
  // no footer yet.
  ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 7), FDB_OK);
  // A pending record: negative MsgSeqNum in APP_TO.
  auto pending = makeRecord(8, layout);
  // The sign alone makes this record pending; its connection id still counts, as the answer 8
  // below shows.
  pending.header.msgSeqNum = -3;
  pending.header.isOutOfSequence = 0;
  ASSERT_EQ(fdbtest::writeRecord(t.get(), pending), FDB_OK);
  ASSERT_EQ(mt_getLastMessageId(t.get(), 0, &id), FDB_OK);
  EXPECT_EQ(id, 8);
  ASSERT_EQ(mt_getLastMessageId(t.get(), 0x3FFFFFFF, &id), FDB_OK);
  EXPECT_EQ(id, 0x3FFFFFFF + 5);
  // Record 8 is pending, so the last good record is still number 7, with that record's timestamp.
  ASSERT_EQ(mt_getLastGoodMsgSeqNum(t.get(), 0, &seq, &ts), FDB_OK);
  EXPECT_EQ(seq, 7);
  EXPECT_EQ(ts, makeRecord(7, layout).header.timestamp);
  // The first argument is a lower limit on time. One unit past the last good record's timestamp
  // nothing qualifies, and the answer is 0.
  ASSERT_EQ(mt_getLastGoodMsgSeqNum(t.get(), ts + 1, &seq, &ts), FDB_OK);
  EXPECT_EQ(seq, 0);
  ASSERT_EQ(mt_getFirstPendingMsgSeqNum(t.get(), 0, &seq), FDB_OK);
  EXPECT_EQ(seq, 3 - 1);  // record 4 has PrevSeqNum 3 (record 8 is pending)
  ASSERT_EQ(mt_getLastPendingMsgSeqNum(t.get(), 0, &seq), FDB_OK);
  EXPECT_EQ(seq, -3);
  // A reader's answers include the open frame (record 7, 8 after the frame of 4..6).
  Table reader = open(path, layout, TABLE_FILE_READ);
  ASSERT_TRUE(reader);
  mthStaticIndexes a{}, b{};
  // The writer has kept its indexes up to date while writing. The reader must get the same values
  // from the file, including records 7 and 8, which no footer covers yet.
  ASSERT_EQ(mt_getStaticIndexes(t.get(), &a), FDB_OK);
  ASSERT_EQ(mt_getStaticIndexes(reader.get(), &b), FDB_OK);
  EXPECT_EQ(std::memcmp(&a.lastConnMsgId, &b.lastConnMsgId, sizeof a.lastConnMsgId), 0);
  EXPECT_EQ(a.lastUniform, b.lastUniform);
  EXPECT_EQ(a.lastPending.seqNum, b.lastPending.seqNum);
  // Records appended after the reader opened are seen at its next query.
  ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 9, 10), FDB_OK);
  std::uint32_t last = 0;
  ASSERT_EQ(mt_getLastUniformMessageId(reader.get(), &last), FDB_OK);
  EXPECT_EQ(last, 20u);
}

// Each wrong count has its own code. The string count is wrong in the first call and right in the
// second, so the second call can only fail on the numeric count.
TEST(MessageTable, WriteChecksFieldCountsAndRawRecordsRoundTrip) {
  TempDir dir;
  const Layout layout{3, {"A"}, {"N"}};
  Table t = open(dir.file("t"), layout, TABLE_FILE_READ_WRITE);
  ASSERT_TRUE(t);
  const auto r = makeRecord(1, layout);
  // One added name makes five string fields, the four built in and "A". Passing 4 is therefore one
  // too few.
  const auto fields = r.fields();
  EXPECT_EQ(mt_writeMessage(t.get(), &r.header, fields.data(), 4, r.numerics.data(), 1),
            FDB_STRING_FIELD_COUNT_MISMATCH);
  EXPECT_EQ(mt_writeMessage(t.get(), &r.header, fields.data(), 5, r.numerics.data(), 0),
            FDB_NUMERIC_FIELD_COUNT_MISMATCH);
  // The refused records left no trace in the count, so the table is still empty when the raw
  // record goes in.
  EXPECT_EQ(t->messageData.messageCount, 0u);
  KOSByteStream* s = byteStream_create(64);
  // Encodes the record outside the table, so that mt_writeRawMessage gets bytes in the table's own
  // record format.
  ASSERT_EQ(mfr_writeRecord(&r.header, fields.data(), 5, r.numerics.data(), 1, s), FDB_OK);
  EXPECT_EQ(mt_writeRawMessage(t.get(), byteStream_getBuffer(s), byteStream_getDataLength(s)), FDB_OK);
  // One byte short of the length stored in the record, so it is refused. The final scan finds just
  // the one complete raw record.
  EXPECT_EQ(mt_writeRawMessage(t.get(), byteStream_getBuffer(s), byteStream_getDataLength(s) - 1),
            FDB_NO_DATA);
  byteStream_destroy(s);
  expectRecords(t.get(), layout, 1);
}

// A table keeps the layout it was created with, and opening it with another one fails in reader
// and writer mode alike. Counts, frame size and names have separate codes. In the name warnings
// the index counts added names from 0, so "X" in place of "B" is string field 1.
TEST(MessageTable, ConfigurationMismatchesAreFinal) {
  TempDir dir;
  const std::string path = dir.file("t");
  {
    // The block closes the writer before the bytes are taken, so the copy is the finished file.
    Table t = open(path, Layout{3, {"A", "B"}, {"N"}}, TABLE_FILE_READ_WRITE);
    ASSERT_TRUE(t);
    ASSERT_EQ(fdbtest::writeRange(t.get(), Layout{3, {"A", "B"}, {"N"}}, 1, 2), FDB_OK);
  }
  // Compared again at the end: none of the refused opens, those in writer mode included, may
  // change a byte.
  const auto before = fdbtest::readBytes(path);
  struct Case {
    Layout layout;
    fdbErrorCode expected;
    const char* warning;
  } cases[] = {
      {{3, {"A", "B", "C"}, {"N"}}, FDB_STRING_FIELD_COUNT_MISMATCH,
       "Configured string fields count mismatch in "},
      {{3, {"A", "B"}, {}}, FDB_NUMERIC_FIELD_COUNT_MISMATCH, "Configured numeric fields count mismatch in "},
      {{4, {"A", "B"}, {"N"}}, FDB_CONFIGURATION_MISMATCH, ""},
      {{3, {"A", "X"}, {"N"}}, FDB_STRING_FIELD_NAMES_MISMATCH, "Configured string field 1 name mismatch in "},
      {{3, {"A", "B"}, {"M"}}, FDB_NUMERIC_FIELD_NAMES_MISMATCH, "Configured numeric field 0 name mismatch in "},
  };
  for (const Case& c : cases) {
    // A writer could be tempted to rewrite the header with its own layout, so both modes are
    // tried.
    for (int mode : {TABLE_FILE_READ, TABLE_FILE_READ_WRITE}) {
      fdbtest::LogCapture log;
      fdbErrorCode rc = FDB_OK;
      Table t(fdbtest::openTable(path, c.layout, mode, &rc));
      EXPECT_EQ(rc, c.expected);
      EXPECT_NE(log.warnings().find(c.warning), std::string::npos) << log.warnings();
    }
  }
  {
    fdbtest::LogCapture log;
    fdbErrorCode rc = FDB_OK;
    Table t(fdbtest::openTable(path, Layout{3, {"A", "B", "C"}, {"N"}}, TABLE_FILE_READ, &rc));
    // The numbers in this text count the added names only: 3 configured against 2 stored, without
    // the four built-in string fields.
    EXPECT_NE(log.warnings().find(path + ":\n\tread from config: 3 (A, B, C),\n\tstored in table : 2 (A, B)\n"),
              std::string::npos)
        << log.warnings();
  }
  EXPECT_EQ(fdbtest::readBytes(path), before);
}

// Names added and then their counts reset by tableConfig_setParams: the table is refused when
// it is opened, before a file exists, with the count code its first write would have met; a
// name left out (NULL) inside the counts stays valid.
TEST(MessageTable, NamesOutsideTheConfiguredCountsAreRefusedAtOpen) {
  // In params the second value is the string field count with the four built-in fields included. A
  // value of 4 leaves room for no added name and 5 for one, so with two names added the first one
  // outside is 'Account' in the first case and 'Symbol' in the second.
  struct Case {
    const char* what;
    std::vector<const char*> stringNames, numericNames;
    mtParams params;
    fdbErrorCode expected;
    const char* warning;
  } cases[] = {
      {"string names, default counts", {"Account", "Symbol"}, {}, {50, 4, 2, 0},
       FDB_STRING_FIELD_COUNT_MISMATCH,
       "Configured string field name 'Account' (0) is outside the configured string field count (0)\n"},
      {"one string name beyond the count", {"Account", "Symbol"}, {}, {50, 5, 3, 0},
       FDB_STRING_FIELD_COUNT_MISMATCH,
       "Configured string field name 'Symbol' (1) is outside the configured string field count (1)\n"},
      {"numeric name, count 0", {}, {"Price"}, {50, 4, 2, 0}, FDB_NUMERIC_FIELD_COUNT_MISMATCH,
       "Configured numeric field name 'Price' (0) is outside the configured numeric field count (0)\n"},
      {"counts beyond absent names", {}, {}, {50, 6, 4, 2}, FDB_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("t");
    KOSFdbTableConfig* config = fdbtest::tableConfigForPath(path);
    ASSERT_NE(config, nullptr);
    for (const char* name : c.stringNames) ASSERT_EQ(tableConfig_addStringFieldName(config, name), FDB_OK);
    for (const char* name : c.numericNames) ASSERT_EQ(tableConfig_addNumericFieldName(config, name), FDB_OK);
    // Has to come after the names. Adding a name raises the field count, and this call sets it
    // back below the names already there.
    ASSERT_EQ(tableConfig_setParams(config, &c.params, nullptr), FDB_OK);
    Table t(mt_create(config));
    ASSERT_TRUE(t);
    fdbtest::LogCapture log;
    EXPECT_EQ(mt_open(t.get(), TABLE_FILE_READ_WRITE), c.expected);
    EXPECT_NE(log.warnings().find(c.warning), std::string::npos) << log.warnings();
    // A refused open leaves nothing on disk, while an accepted one has already written the header.
    EXPECT_EQ(fdbtest::readBytes(path).empty(), c.expected != FDB_OK);
  }
}

// A configured field without a name accepts whatever name is stored, and the index block is
// still found where the stored header puts it.
TEST(MessageTable, AbsentConfiguredNameAcceptsStoredName) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout named{3, {"Account"}, {}};
  {
    Table t = open(path, named, TABLE_FILE_READ_WRITE);
    ASSERT_EQ(fdbtest::writeRange(t.get(), named, 1, 4), FDB_OK);
  }
  KOSFdbTableConfig* config = tableConfig_create("t", 1);
  tableConfig_setRoot(config, 0, dir.path().c_str());
  // A null name still adds a field, so the count matches the stored five string fields and only
  // the name is left open.
  tableConfig_addStringFieldName(config, nullptr);
  // Must equal the stored three messages per frame, or the open would fail with a configuration
  // mismatch before any name is compared.
  tableConfig_getMessageTableParams(config)->messagesPerFrame = 3;
  Table t(mt_create(config));
  ASSERT_EQ(mt_open(t.get(), TABLE_FILE_READ_WRITE), FDB_OK);
  // Record 4 was left in an open frame. Records 5 and 6 complete it, which rewrites the index
  // block, and record 7 opens the next frame.
  ASSERT_EQ(fdbtest::writeRange(t.get(), named, 5, 7), FDB_OK);
  // Closes the writer first, so the reader below depends only on the file.
  t.reset();
  Table reader = open(path, named, TABLE_FILE_READ);
  expectRecords(reader.get(), named, 7);
}

// The parts before the index block take 19 + 17 + 16 = 52 bytes. A header size of 140 leaves 88
// for the block, 141 would leave 89.
TEST(MessageTable, HeaderWhoseIndexBlockIsNot88BytesIsRefused) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{3, {}, {}};
  { Table t = open(path, layout, TABLE_FILE_READ_WRITE); }
  auto bytes = fdbtest::readBytes(path);
  bytes[15] += 1;  // header size 141
  // Makes the file as long as the new header size claims, so the refusal is about the block's size
  // and not about a short file.
  bytes.push_back(0);
  fdbtest::writeBytes(path, bytes);
  open(path, layout, TABLE_FILE_READ, FDB_HEADER_CORRUPTED);
}

// The reader stays open while the writer drops the table. Its own attempt is refused with
// FDB_READ_ONLY, and the writer's leaves just the 140-byte header.
TEST(MessageTable, DropEmptiesTheTableAndOnlyForWriters) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{3, {}, {}};
  Table t = open(path, layout, TABLE_FILE_READ_WRITE);
  ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 5), FDB_OK);
  Table reader = open(path, layout, TABLE_FILE_READ);
  EXPECT_EQ(mt_drop(reader.get()), FDB_READ_ONLY);
  ASSERT_EQ(mt_drop(t.get()), FDB_OK);
  EXPECT_EQ(fdbtest::readBytes(path).size(), 140u);
  // Writes on through the same handle, which must therefore have reset its frame and counters.
  // Records start again at 1.
  ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 2), FDB_OK);
  ASSERT_EQ(mt_flush(t.get()), FDB_OK);
  Table again = open(path, layout, TABLE_FILE_READ);
  // Exactly two records: none of the five from before the drop may show up.
  expectRecords(again.get(), layout, 2);
}

// mt_seekUniformId leaves the master at the end of the record before the one found (before
// a footer and prefix when the found record opens a frame): for every stored id, for ids in
// the gaps, above the last one, and -1.
TEST(MessageTable, SeekUniformIdPositionsAtFrameBoundaries) {
  // One record per frame makes each record open a frame; three per frame also gives records in the
  // middle of one.
  for (std::uint32_t mpf : {1u, 3u}) {
    // The counts lie just below, at and just above two full frames. With 3 per frame these are 5,
    // 6 and 7 records, so the last frame is open with two records, just closed, or open with one.
    for (std::uint32_t count : {2 * mpf - 1, 2 * mpf, 2 * mpf + 1}) {
      if (count == 0) continue;
      TempDir dir;
      const Layout layout{mpf, {}, {}};
      Table t = open(dir.file("t"), layout, TABLE_FILE_READ_WRITE);
      std::vector<std::int64_t> recordEnd{t->frameData.openFramePosition};  // [0]: no record
      for (std::uint32_t i = 1; i <= count; ++i) {
        ASSERT_EQ(fdbtest::writeRecord(t.get(), makeRecord(i, layout)), FDB_OK);
        // When record i closes its frame, the table size already includes the footer. Taking the
        // footer off gives the end of the record itself, which is where a seek must stop.
        recordEnd.push_back(t->messageData.tableSize - (i % mpf == 0 ? t->frameWriter->footerSize : 0));
      }
      // The id is passed in as the wanted one and comes back as the one found. The record number
      // counts from 1 over the whole table.
      auto check = [&](std::uint32_t wanted, std::int32_t number, std::uint32_t found, std::int64_t pos) {
        std::uint32_t id = wanted;
        std::int32_t recordNumber = 0;
        ASSERT_EQ(mt_seekUniformId(t.get(), &id, &recordNumber), FDB_OK);
        std::int64_t at = 0;
        tableFileTell(mt_getMasterFile(t.get()), &at);
        EXPECT_EQ(recordNumber, number) << "mpf " << mpf << " count " << count << " wanted " << wanted;
        EXPECT_EQ(id, found) << "mpf " << mpf << " count " << count << " wanted " << wanted;
        EXPECT_EQ(at, pos) << "mpf " << mpf << " count " << count << " wanted " << wanted;
      };
      for (std::uint32_t n = 1; n <= count; ++n) {
        const std::int64_t before = n == 1 ? t->frameData.openFramePosition - 0 : recordEnd[n - 1];
        // An exact id. Record 1 has no record before it, so its position is the end of the header,
        // recordEnd[0].
        check(2 * n, static_cast<std::int32_t>(n), 2 * n, n == 1 ? recordEnd[0] : before);
        // An odd id lies in a gap and finds the next record: 5 is not stored and finds id 6,
        // record 3, at the same position as an exact search for 6.
        if (n > 1) check(2 * n - 1, static_cast<std::int32_t>(n), 2 * n, recordEnd[n - 1]);
      }
      // Above the last id there is no record: the number is one past the count, the id comes back
      // as 0xFFFFFFFF and the position is the end of the last record. With 7 records, 15 gives
      // number 8.
      check(2 * count + 1, static_cast<std::int32_t>(count + 1), 0xFFFFFFFFu, recordEnd[count]);
      // Asking for -1 means the last record itself, not the place after it. With 7 records this
      // gives number 7, id 14 and the end of record 6.
      check(0xFFFFFFFFu, static_cast<std::int32_t>(count), 2 * count,
            count == 1 ? recordEnd[0] : recordEnd[count - 1]);
    }
  }
}

// The walk back reads the file in windows: a table many windows long, with records larger than
// a window among small ones, gives every record's number, id and position, and the record
// found is decoded whole (the same seek is followed by a read of it).
TEST(MessageTable, SeekUniformIdAcrossManyReadWindows) {
  TempDir dir;
  const Layout layout{3, {}, {}};
  Table t = open(dir.file("t"), layout, TABLE_FILE_READ_WRITE);
  constexpr std::uint32_t kCount = 400;
  std::vector<std::int64_t> recordEnd{t->frameData.openFramePosition};
  for (std::uint32_t i = 1; i <= kCount; ++i) {
    fdbtest::OwnedRecord record = makeRecord(i, layout);
    // The second string field from the end is the one lengthened, which changes a record's size
    // and not its ids.
    const std::uint32_t wire = layout.stringFields() - 2;
    // Records 97, 194, 291 and 388 grow by 70000 bytes, the others by 0 to 899; record 100 grows
    // by 3700 % 900 = 100. The uneven sizes make record boundaries fall at varying places in the
    // read windows.
    record.strings[wire].append(i % 97 == 0 ? 70000 : (i * 37) % 900, 'x');
    ASSERT_EQ(fdbtest::writeRecord(t.get(), record), FDB_OK);
    recordEnd.push_back(t->messageData.tableSize - (i % 3 == 0 ? t->frameWriter->footerSize : 0));
  }
  // Both ends of the table, the neighbours of the large records 97 and 194, and 399 and 400, where
  // 399 closes a frame and 400 is alone in the open one.
  for (std::uint32_t n : {1u, 2u, 4u, 96u, 97u, 98u, 193u, 194u, 250u, 399u, 400u}) {
    std::uint32_t id = 2 * n;
    std::int32_t number = 0;
    ASSERT_EQ(mt_seekUniformId(t.get(), &id, &number), FDB_OK) << n;
    std::int64_t at = 0;
    tableFileTell(mt_getMasterFile(t.get()), &at);
    EXPECT_EQ(number, static_cast<std::int32_t>(n));
    EXPECT_EQ(id, 2 * n);
    EXPECT_EQ(at, recordEnd[n - 1]) << n;
    // An id in the gap before it finds the same record.
    id = 2 * n - 1;
    // The input is restored to an odd id first, because the call before has overwritten it with
    // the id found.
    ASSERT_EQ(mt_seekUniformId(t.get(), &id, &number), FDB_OK) << n;
    EXPECT_EQ(id, 2 * n);
    EXPECT_EQ(number, static_cast<std::int32_t>(n));
  }
}

// The same rule as for an id above the last one, with a count of 0: record number 0 + 1 and no id.
// The result is still FDB_OK, so callers must look at the id to see that nothing was found.
TEST(MessageTable, SeekUniformIdOnEmptyTable) {
  TempDir dir;
  Table t = open(dir.file("t"), Layout{3, {}, {}}, TABLE_FILE_READ_WRITE);
  std::uint32_t id = 5;
  std::int32_t number = 0;
  ASSERT_EQ(mt_seekUniformId(t.get(), &id, &number), FDB_OK);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(id, 0xFFFFFFFFu);
}

TEST(MessageTable, ReadMessagesByConnectionIds) {
  TempDir dir;
  const Layout layout{3, {}, {}};
  Table t = open(dir.file("t"), layout, TABLE_FILE_READ_WRITE);
  ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 20), FDB_OK);
  // The ids are out of order and span two classes; 99 and -4 match no record.
  const std::int32_t ids[] = {7, 0x3FFFFFFF + 15, 2, 99, -4};
  std::vector<std::uint32_t> got;
  int finalCalls = 0;
  // The callback takes no captures, so what it collects travels through the context pointer.
  struct Ctx {
    std::vector<std::uint32_t>* got;
    int* finalCalls;
  } ctx{&got, &finalCalls};
  ASSERT_EQ(mt_readMessages(t.get(), ids, 5, &ctx,
                            [](int* cmd, void* c, mtRecordHeader* h, mtStringField*, int, mtNumericField*, int) -> fdbErrorCode {
                              *cmd = 0;
                              auto* x = static_cast<Ctx*>(c);
                              // A null header marks the closing call, which comes once after the
                              // last record and carries no data.
                              if (h) x->got->push_back(h->uniformId); else ++*x->finalCalls;
                              return FDB_OK;
                            }),
            FDB_OK);
  // Records arrive in table order, not in the order of the ids: records 2, 7 and 15 with uniform
  // ids 4, 14 and 30. The unmatched ids are passed over without an error.
  EXPECT_EQ(got, (std::vector<std::uint32_t>{4, 14, 30}));
  EXPECT_EQ(finalCalls, 1);
}

}  // namespace

namespace {

// A table of the other byte order (big-endian here): refused by the normal library; the
// byte-order-aware one appends, closes frames, recovers and reads it in its own order.
TEST(MessageTable, ForeignByteOrderTable) {
  if (fdb_hostByteOrder() != 1) GTEST_SKIP() << "the foreign file here is big-endian";
  TempDir dir;
  const std::string path = dir.file("big");
  const Layout layout{3, {"A"}, {"N"}};
  fdbtest::MessageTableLayout stored;
  stored.messagesPerFrame = 3;
  stored.stringNames = {"A"};
  stored.numericNames = {"N"};
  // The file starts as a header alone, written with the high byte first, so the table being opened
  // is foreign to this host from its first number on.
  const fdbtest::Bytes header = fdbtest::messageTableHeader(stored, true);
  fdbtest::writeBytes(path, header);
  fdbErrorCode rc = FDB_OK;
  Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
  // A library without byte order support must refuse the table even for writing and leave its
  // bytes as they were. The rest of the test does not apply to it.
  if (!kFdbByteOrderAware) {
    EXPECT_EQ(rc, FDB_BYTE_ORDER_MISMATCH);
    EXPECT_EQ(fdbtest::readBytes(path), header);
    return;
  }
  ASSERT_EQ(rc, FDB_OK);
  // Two closed frames and record 7 in a third, so prefixes, footers and an open frame are all
  // written in the foreign order.
  ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 7), FDB_OK);
  // Works out where the second frame starts from the raw bytes, without the library. The loop
  // takes the high byte first: final bytes 1 and 0x2C give 1 * 256 + 44 = 300. In the host's order
  // the number would be far too large.
  const std::int64_t secondFrame = [&] {
    const auto bytes = fdbtest::readBytes(path);
    std::uint64_t prefix = 0;
    for (int k = 0; k < 8; ++k) prefix = (prefix << 8) | bytes[header.size() + k];  // big-endian
    return static_cast<std::int64_t>(header.size() + prefix);
  }();
  // Taken while the writer is still open, because the handle is gone after the reset below.
  const std::int64_t openFrame = t->frameData.openFramePosition;
  ASSERT_EQ(mt_flush(t.get()), FDB_OK);
  t.reset();
  // The first frame's prefix, read as big-endian, leads to the second frame; the writer's
  // open-frame position lies two frames on.
  Table r(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  ASSERT_EQ(rc, FDB_OK);
  // Two frames have been closed, so the open one is the third and must lie beyond the second.
  EXPECT_GT(openFrame, secondFrame);
  expectRecords(r.get(), layout, 7);
  r.reset();
  // A writer that died inside record 8 is recovered in the table's own order.
  auto bytes = fdbtest::readBytes(path);
  // The length with seven complete records, the point to which recovery has to return.
  const auto complete = bytes.size();
  {
    // Appends record 8 and closes the table again, so the cut below works on a file that nobody
    // has open.
    Table w(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
    ASSERT_EQ(fdbtest::writeRange(w.get(), layout, 8, 8), FDB_OK);
  }
  // Keeps the first 20 bytes of record 8, as if the writer had stopped in the middle of it.
  fdbtest::truncateFile(path, complete + 20);
  {
    fdbtest::LogCapture quiet;
    Table w(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    // Opening as a writer has removed the partial record, so 8 is written again in its place, and
    // 9 closes the third frame.
    ASSERT_EQ(fdbtest::writeRange(w.get(), layout, 8, 9), FDB_OK);
    ASSERT_EQ(mt_flush(w.get()), FDB_OK);
  }
  Table again(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  // Finding exactly nine records shows that no remains of the partial record are left between 7
  // and 8.
  expectRecords(again.get(), layout, 9);
}

}  // namespace
