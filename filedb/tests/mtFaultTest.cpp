// Message tables against hostile configurations and files: counts a table cannot hold, stored
// names that a configuration does not repeat, a footer with a foreign Bloom filter size, long
// tails after the open frame and stored lengths beyond the file. Each fixture here is small
// and made by the test; the fuzzing targets start from the same shapes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filedb/messageTable.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::makeRecord;
using fdbtest::Table;
using fdbtest::TempDir;

Table open(const std::string& path, const Layout& layout, int mode, fdbErrorCode expected = FDB_OK) {
  fdbErrorCode rc = FDB_OK;
  Table t(fdbtest::openTable(path, layout, mode, &rc));
  EXPECT_EQ(rc, expected);
  return t;
}

void expectRecords(messageTable* table, const Layout& layout, std::uint32_t count,
                   std::uint32_t rawMode = 0) {
  std::vector<fdbtest::ScannedRecord> scanned;
  ASSERT_EQ(fdbtest::scanAll(table, &scanned, rawMode), FDB_OK);
  ASSERT_EQ(scanned.size(), count);
  for (std::uint32_t i = 1; i <= count; ++i) {
    EXPECT_EQ(scanned[i - 1].header.uniformId, makeRecord(i, layout).header.uniformId);
  }
}

// Makes the file sparse-longer: `tail` zero bytes after what it holds, none of them stored.
void extendWithZeros(const std::string& path, std::int64_t tail) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const off_t size = lseek(fd, 0, SEEK_END);
  ASSERT_EQ(ftruncate(fd, size + tail), 0);
  close(fd);
}

std::int64_t fileSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  const off_t size = fd < 0 ? -1 : lseek(fd, 0, SEEK_END);
  if (fd >= 0) close(fd);
  return size;
}

std::int64_t i64At(const fdbtest::Bytes& bytes, std::size_t offset) {
  std::int64_t v = 0;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// ---- counts ----

struct CountsCase {
  mtParams params;
  fdbErrorCode expected;
};

const CountsCase kCounts[] = {
    {{1, 4, 2, 0}, FDB_OK},                     // the smallest table
    {{1000, 16, 14, 16}, FDB_OK},               // every slot used
    {{0, 4, 2, 0}, FDB_WRONG_PARAMETER},        // no frame can close: divides by zero
    {{1000, 17, 15, 0}, FDB_WRONG_PARAMETER},   // one string field past the slots
    {{1000, 4, 2, 17}, FDB_WRONG_PARAMETER},    // one numeric field past the footer arrays
    {{1000, 2, 0, 0}, FDB_WRONG_PARAMETER},     // fewer than the fixed string fields
    {{1000, 3, 1, 0}, FDB_WRONG_PARAMETER},
    {{1000, 4, 3, 0}, FDB_WRONG_PARAMETER},     // indexed count not stringFields - 2
    {{1000, 5, 2, 0}, FDB_WRONG_PARAMETER},
};

// A configuration whose counts a stored header could not hold is refused where it is set and,
// set through the pointer, by mt_open before any file is made.
TEST(MessageTableCounts, CountsOutsideTheHeaderRulesAreRefusedBeforeAFileIsMade) {
  for (const CountsCase& c : kCounts) {
    SCOPED_TRACE(testing::Message() << "counts " << c.params.messagesPerFrame << "/"
                                    << c.params.stringFields << "/" << c.params.indexedStringFields
                                    << "/" << c.params.numericFields);
    TempDir dir;
    KOSFdbTableConfig* config = tableConfig_create("t", 1);
    ASSERT_NE(config, nullptr);
    tableConfig_setRoot(config, 0, dir.path().c_str());
    EXPECT_EQ(tableConfig_setParams(config, &c.params, nullptr), c.expected);
    const mtParams* held = tableConfig_getMessageTableParams(config);
    EXPECT_EQ(held->messagesPerFrame, c.expected ? 1000u : c.params.messagesPerFrame);
    EXPECT_EQ(held->numericFields, c.expected ? 0u : c.params.numericFields);

    *tableConfig_getMessageTableParams(config) = c.params;
    Table t(mt_create(config));
    ASSERT_TRUE(t);
    EXPECT_EQ(mt_open(t.get(), TABLE_FILE_READ_WRITE), c.expected);
    EXPECT_EQ(fdbtest::fileExists(dir.file("t")), c.expected == FDB_OK);
  }
}

// Refused before the header is compared: the mismatch report of a 2-string-field configuration
// would count its configured fields as 2 - 4.
TEST(MessageTableCounts, BadCountsOpeningAGoodTableAreRefused) {
  TempDir dir;
  const Layout layout{3, {"Account"}, {}};
  {
    Table t = open(dir.file("t"), layout, TABLE_FILE_READ_WRITE);
    ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 2), FDB_OK);
  }
  const auto before = fdbtest::readBytes(dir.file("t"));
  for (int mode : {TABLE_FILE_READ, TABLE_FILE_READ_WRITE}) {
    KOSFdbTableConfig* config = tableConfig_create("t", 1);
    tableConfig_setRoot(config, 0, dir.path().c_str());
    *tableConfig_getMessageTableParams(config) = mtParams{3, 2, 0, 0};
    Table t(mt_create(config));
    fdbtest::LogCapture log;
    EXPECT_EQ(mt_open(t.get(), mode), FDB_WRONG_PARAMETER);
  }
  EXPECT_EQ(fdbtest::readBytes(dir.file("t")), before);
}

// ---- stored names ----

// A configuration that names nothing accepts the stored names; they stay the table's, in what
// mt_getHeader reports and in what mt_drop writes back.
TEST(MessageTableStoredNames, DropKeepsTheStoredNames) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout named{3, {"Account", "Symbol"}, {"Price"}};
  {
    Table t = open(path, named, TABLE_FILE_READ_WRITE);
    ASSERT_EQ(fdbtest::writeRange(t.get(), named, 1, 4), FDB_OK);
  }
  const auto header = fdbtest::readBytes(path);
  KOSFdbTableConfig* config = tableConfig_create("t", 1);
  tableConfig_setRoot(config, 0, dir.path().c_str());
  tableConfig_addStringFieldName(config, nullptr);
  tableConfig_addStringFieldName(config, "Symbol");
  tableConfig_addNumericFieldName(config, nullptr);
  tableConfig_getMessageTableParams(config)->messagesPerFrame = 3;
  Table t(mt_create(config));
  ASSERT_EQ(mt_open(t.get(), TABLE_FILE_READ_WRITE), FDB_OK);
  const mtHeader* h = mt_getHeader(t.get());
  ASSERT_NE(h->stringNames[0].name, nullptr);
  EXPECT_STREQ(h->stringNames[0].name, "Account");
  EXPECT_STREQ(h->stringNames[1].name, "Symbol");
  ASSERT_NE(h->numericNames[0].name, nullptr);
  EXPECT_STREQ(h->numericNames[0].name, "Price");

  ASSERT_EQ(mt_drop(t.get()), FDB_OK);
  t.reset();
  const auto dropped = fdbtest::readBytes(path);
  // The dropped table is the header the table was created with, index block and all.
  TempDir fresh;
  { Table f = open(fresh.file("t"), named, TABLE_FILE_READ_WRITE); }
  EXPECT_EQ(dropped, fdbtest::readBytes(fresh.file("t")));
  EXPECT_LT(dropped.size(), header.size());
  Table again = open(path, named, TABLE_FILE_READ_WRITE);
  ASSERT_TRUE(again);
  ASSERT_EQ(fdbtest::writeRange(again.get(), named, 1, 2), FDB_OK);
  expectRecords(again.get(), named, 2);
}

// ---- a footer with a foreign Bloom filter size ----

// The footer of the first frame says 76 bits for its first filter. Recovery replays that frame
// and writes its footer again; the frames written after it have the layout's footers, and the
// table opens for writing without another recovery.
TEST(MessageTableForeignFooter, ForeignFilterSizeNeverReachesNewFooters) {
  TempDir dir, referenceDir;
  const std::string path = dir.file("t"), reference = referenceDir.file("t");
  const Layout layout{2, {}, {}};
  {
    Table t = open(path, layout, TABLE_FILE_READ_WRITE);
    ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 3), FDB_OK);
    Table r = open(reference, layout, TABLE_FILE_READ_WRITE);
    ASSERT_EQ(fdbtest::writeRange(r.get(), layout, 1, 6), FDB_OK);
  }
  auto bytes = fdbtest::readBytes(path);
  const std::size_t headerSize = 140;
  const std::int64_t frameLength = i64At(bytes, headerSize);
  std::uint32_t footerSize = 0;
  {
    Table r = open(reference, layout, TABLE_FILE_READ);
    footerSize = mt_getFrameFooterSize(r.get());
  }
  // The footer: min and max blocks (36 bytes each without numeric fields), then the filters.
  const std::size_t firstFilter = headerSize + frameLength - footerSize + 2 * 36;
  std::uint32_t bits = 0;
  std::memcpy(&bits, bytes.data() + firstFilter, 4);
  ASSERT_EQ(bits, 10000u);
  bits = 76;
  std::memcpy(bytes.data() + firstFilter, &bits, 4);
  fdbtest::writeBytes(path, bytes);

  for (std::uint32_t first : {4u, 6u}) {  // recovery, then a plain reopen of the mended table
    Table t = open(path, layout, TABLE_FILE_READ_WRITE);
    ASSERT_TRUE(t);
    EXPECT_EQ(mt_getFrameFooterSize(t.get()), footerSize);
    ASSERT_EQ(fdbtest::writeRange(t.get(), layout, first, first == 4 ? 5 : 6), FDB_OK);
  }
  EXPECT_EQ(fdbtest::readBytes(path), fdbtest::readBytes(reference));
  Table reader = open(path, layout, TABLE_FILE_READ);
  expectRecords(reader.get(), layout, 6);
}

// ---- long tails after the open frame ----

// Seven records (two closed frames and one open record), then zeros that a crash or a full disk
// left. Readers see the seven records and keep no more than a small piece of the tail in
// memory; a writer's recovery cuts the zeros and keeps every record.
TEST(MessageTableLongTail, ZerosAfterTheOpenFrameCostNeitherRecordsNorMemory) {
  const std::int64_t kMiB = 1024 * 1024;
  for (std::int64_t tail : {std::int64_t{7}, 100 * kMiB, 3 * 1024 * kMiB}) {
    SCOPED_TRACE(testing::Message() << "tail " << tail);
    TempDir dir;
    const std::string path = dir.file("t");
    const Layout layout{3, {"Account"}, {"Price"}};
    {
      Table t = open(path, layout, TABLE_FILE_READ_WRITE);
      ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 7), FDB_OK);
    }
    const std::int64_t written = fileSize(path);
    extendWithZeros(path, tail);
    {
      Table reader = open(path, layout, TABLE_FILE_READ);
      ASSERT_TRUE(reader);
      std::uint32_t lastUniform = 0;
      ASSERT_EQ(mt_getLastUniformMessageId(reader.get(), &lastUniform), FDB_OK);
      EXPECT_EQ(lastUniform, makeRecord(7, layout).header.uniformId);
      // The refresh read the open frame through the reader's frame stream.
      EXPECT_LT(byteStream_getCapacity(reader->frameWriter->stream), 1 * kMiB);
      expectRecords(reader.get(), layout, 7);
      expectRecords(reader.get(), layout, 7, 1);
    }
    {
      Table writer = open(path, layout, TABLE_FILE_READ_WRITE);
      ASSERT_TRUE(writer);
      EXPECT_LT(byteStream_getCapacity(writer->frameWriter->stream), 1 * kMiB);
      EXPECT_EQ(fileSize(path), written);
      ASSERT_EQ(fdbtest::writeRange(writer.get(), layout, 8, 8), FDB_OK);
      expectRecords(writer.get(), layout, 8);
    }
  }
}

// A record whose two lengths agree but whose fields do not decode ends the open frame: what
// follows it is no record, however long, and recovery keeps the records before it.
TEST(MessageTableLongTail, RecoveryKeepsTheRecordsBeforeTheFirstUndecodableByte) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{10, {}, {}};
  std::int64_t afterTwo = 0;
  {
    Table t = open(path, layout, TABLE_FILE_READ_WRITE);
    ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 2), FDB_OK);
    afterTwo = t->messageData.tableSize;
    ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 3, 3), FDB_OK);
  }
  auto bytes = fdbtest::readBytes(path);
  // Record 3's first string length now runs past the record.
  const std::size_t firstString = static_cast<std::size_t>(afterTwo) + 35;
  const std::uint32_t huge = 0x10000000;
  std::memcpy(bytes.data() + firstString, &huge, 4);
  fdbtest::writeBytes(path, bytes);
  extendWithZeros(path, std::int64_t{3} << 30);
  Table t = open(path, layout, TABLE_FILE_READ_WRITE);
  ASSERT_TRUE(t);
  EXPECT_EQ(fileSize(path), afterTwo);
  expectRecords(t.get(), layout, 2);
}

// ---- stored lengths beyond the file ----

// 167 bytes: the header of an empty table and a prefix near INT64_MAX. The raw scan steps over
// no such frame (adding it to the position overflowed) and ends with no record.
TEST(MessageTableStoredLengths, FramePrefixBeyondTheFileEndsTheRawScan) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{3, {}, {}};
  { Table t = open(path, layout, TABLE_FILE_READ_WRITE); }
  for (std::int64_t prefix : {INT64_MAX - 3, INT64_MAX, std::int64_t{27}, std::int64_t{28}}) {
    SCOPED_TRACE(prefix);
    auto bytes = fdbtest::readBytes(path);
    bytes.resize(140);
    const auto length = fdbtest::u64le(static_cast<std::uint64_t>(prefix));
    bytes.insert(bytes.end(), length.begin(), length.end());
    bytes.resize(167, 0);
    fdbtest::writeBytes(path, bytes);
    Table t = open(path, layout, TABLE_FILE_READ);
    ASSERT_TRUE(t);
    expectRecords(t.get(), layout, 0, 1);
    expectRecords(t.get(), layout, 0);
  }
}

}  // namespace

namespace {

// ---- recovery of a damaged table ----
//
// A writer that recovers a table (its last writer died, or the file was cut: the index block
// does not agree with the file) reads the frames as the readers do: a frame before the open
// frame that the index block names is closed whatever its bytes read, a damaged one is passed
// over, and only the torn end of the last frame is cut. After the writer opened the table and
// appended, every reader returns every record it returned before, and the new one.

// The uniform ids a forward scan and a backward iterator return.
struct ReadBack {
  std::vector<std::uint32_t> forward, backward;
};

ReadBack readBack(const std::string& path, const Layout& layout) {
  ReadBack r;
  Table t = open(path, layout, TABLE_FILE_READ);
  if (!t) return r;
  std::vector<fdbtest::ScannedRecord> scanned;
  EXPECT_EQ(fdbtest::scanAll(t.get(), &scanned), FDB_OK);
  for (const auto& record : scanned) r.forward.push_back(record.header.uniformId);
  mtFilter* filter = mtFilter_create();
  mtFilter_setIterateBackward(filter, 1);
  mtIterator* raw = nullptr;
  EXPECT_EQ(mt_getMessages(t.get(), filter, &raw), FDB_OK);
  fdbtest::Iterator it(raw);
  for (int eof = 0; it;) {
    if (mtIterator_next(it.get(), &eof) != FDB_OK || eof) break;
    r.backward.insert(r.backward.begin(), mtIterator_getHeader(it.get())->uniformId);
  }
  return r;
}

std::vector<std::uint32_t> idsOf(const Layout& layout, std::uint32_t first, std::uint32_t last,
                                 std::vector<std::uint32_t> except = {}) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = first; i <= last; ++i) {
    if (std::find(except.begin(), except.end(), i) == except.end()) ids.push_back(makeRecord(i, layout).header.uniformId);
  }
  return ids;
}

// A table of `count` records closed by its writer; where each frame starts.
std::vector<std::size_t> writeClosedTable(const std::string& path, const Layout& layout, std::uint32_t count) {
  {
    Table t = open(path, layout, TABLE_FILE_CREATE);
    EXPECT_EQ(fdbtest::writeRange(t.get(), layout, 1, count), FDB_OK);
  }
  const fdbtest::Bytes bytes = fdbtest::readBytes(path);
  std::vector<std::size_t> frames;
  std::uint32_t headerSize = 0;
  std::memcpy(&headerSize, bytes.data() + 15, 4);
  for (std::size_t pos = headerSize; pos + 8 <= bytes.size();) {
    frames.push_back(pos);
    const std::int64_t prefix = i64At(bytes, pos);
    if (prefix <= 0) break;
    pos += static_cast<std::size_t>(prefix);
  }
  return frames;
}

void put(fdbtest::Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t n) {
  std::memcpy(bytes.data() + at, &value, n);
}

struct RecoveryCase {
  const char* what;
  std::uint32_t perFrame, records;
  // Damages the bytes (frames: where each frame of the intact file starts; staleHeader: the
  // header as it was after all closed frames but before the open frame's records).
  void (*damage)(fdbtest::Bytes& bytes, const std::vector<std::size_t>& frames, const fdbtest::Bytes& staleHeader);
  std::vector<std::uint32_t> readable;  // record numbers the readers return before and after
  const char* warning;                  // a piece of the recovery's WARNING
  bool backwardBefore = true;           // the backward walk returns them all before recovery too
};

const RecoveryCase kRecoveryCases[] = {
    {"the last closed frame's first 64 bytes zeroed", 500, 5550,
     [](fdbtest::Bytes& b, const std::vector<std::size_t>& f, const fdbtest::Bytes&) {
       std::memset(b.data() + f[10], 0, 64);
     },
     {}, "frame at position "},
    {"closed without a flush; frame 2's length and its first record's length damaged", 3, 10,
     [](fdbtest::Bytes& b, const std::vector<std::size_t>& f, const fdbtest::Bytes& stale) {
       std::copy(stale.begin(), stale.end(), b.begin());
       put(b, f[1], 0xEEEEEEEEEEEEEEEEull, 8);
       put(b, f[1] + 8, 7, 4);
     },
     {1, 2, 3, 5, 6, 7, 8, 9, 10}, "1 record(s) could not be read"},
    {"frame 1's length reading 146 and the file cut inside frame 3", 3, 10,
     [](fdbtest::Bytes& b, const std::vector<std::size_t>& f, const fdbtest::Bytes&) {
       put(b, f[0], 146, 8);
       b.resize(f[2] + 8 + 20);
     },
     {1, 2, 3, 4, 5, 6}, "the index block names 9 record(s), 3 of them could not be found", false},
    {"the open frame's prefix naming less than its one record, the index block's table size damaged", 5, 1,
     [](fdbtest::Bytes& b, const std::vector<std::size_t>&, const fdbtest::Bytes& stale) {
       std::uint32_t headerSize = 0;
       std::memcpy(&headerSize, stale.data() + 15, 4);
       put(b, headerSize, 16, 8);
       put(b, headerSize - 88 + 16, 0x9D9D9D9D9D9D9D9Dull, 8);
     },
     {1}, "was recovered"},
};

TEST(MessageTableRecovery, WriterKeepsEveryReadableRecordAndAppendsAfterThem) {
  for (const RecoveryCase& c : kRecoveryCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("t");
    const Layout layout{c.perFrame, {"Account"}, {}};
    const std::uint32_t closed = c.records / c.perFrame * c.perFrame;
    writeClosedTable(path, layout, closed);
    std::uint32_t headerSize = 0;
    fdbtest::Bytes stale = fdbtest::readBytes(path);
    std::memcpy(&headerSize, stale.data() + 15, 4);
    stale.resize(headerSize);
    {
      Table t = open(path, layout, TABLE_FILE_READ_WRITE);
      ASSERT_EQ(fdbtest::writeRange(t.get(), layout, closed + 1, c.records), FDB_OK);
    }
    fdbtest::Bytes bytes = fdbtest::readBytes(path);
    std::vector<std::size_t> frames;
    for (std::size_t pos = headerSize; pos + 8 <= bytes.size() && i64At(bytes, pos) > 0;
         pos += static_cast<std::size_t>(i64At(bytes, pos))) {
      frames.push_back(pos);
    }
    c.damage(bytes, frames, stale);
    fdbtest::writeBytes(path, bytes);
    std::vector<std::uint32_t> readable;
    if (c.readable.empty()) {  // every record but the first of frame 11
      readable = idsOf(layout, 1, c.records, {5001});
    } else {
      for (std::uint32_t i : c.readable) readable.push_back(makeRecord(i, layout).header.uniformId);
    }
    const ReadBack before = readBack(path, layout);
    ASSERT_EQ(before.forward, readable);
    if (c.backwardBefore) {
      EXPECT_EQ(before.backward, readable);
    }

    {
      fdbtest::LogCapture log;
      Table writer = open(path, layout, TABLE_FILE_READ_WRITE);
      ASSERT_TRUE(writer);
      EXPECT_NE(log.warnings().find(c.warning), std::string::npos) << log.warnings();
      ASSERT_EQ(fdbtest::writeRecord(writer.get(), makeRecord(c.records + 1, layout)), FDB_OK);
    }
    readable.push_back(makeRecord(c.records + 1, layout).header.uniformId);
    const ReadBack after = readBack(path, layout);
    EXPECT_EQ(after.forward, readable);
    EXPECT_EQ(after.backward, readable);
  }
}

// A damaged closed frame in the middle (a record and the frame's trailing length), with an
// index block that does not agree with the file: the writer passes over that frame as the
// readers do, keeps its bytes, and appends after the table's end.
TEST(MessageTableRecovery, DamagedClosedFrameInTheMiddleIsPassedOver) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{3, {"Account"}, {}};
  const std::vector<std::size_t> frames = writeClosedTable(path, layout, 20);
  fdbtest::Bytes bytes = fdbtest::readBytes(path);
  std::uint32_t length4 = 0;
  std::memcpy(&length4, bytes.data() + frames[1] + 8, 4);
  put(bytes, frames[1] + 8 + length4 + 35, 0x10000000u, 4);  // record 5's first string runs past it
  put(bytes, frames[2] - 8, 0x01020304u, 4);                  // frame 1's trailing length
  put(bytes, frames[0] - 72, bytes.size() + 5, 8);            // the index block's table size
  fdbtest::writeBytes(path, bytes);
  const fdbtest::Bytes damagedFrame(bytes.begin() + static_cast<long>(frames[1]), bytes.begin() + static_cast<long>(frames[2]));

  { Table writer = open(path, layout, TABLE_FILE_READ_WRITE); ASSERT_TRUE(writer);
    ASSERT_EQ(fdbtest::writeRecord(writer.get(), makeRecord(21, layout)), FDB_OK); }
  const fdbtest::Bytes now = fdbtest::readBytes(path);
  EXPECT_TRUE(fdbtest::Bytes(now.begin() + static_cast<long>(frames[1]), now.begin() + static_cast<long>(frames[2])) ==
              damagedFrame);
  const ReadBack after = readBack(path, layout);
  EXPECT_EQ(after.forward, idsOf(layout, 1, 21, {5}));
  EXPECT_EQ(after.backward, idsOf(layout, 1, 21, {5}));
}

// The index block is older than the file (a power cut before it reached the disk) and names
// frame 1 open; frame 2 was closed but its trailing length is damaged, and frame 4 begins with
// 64 zero bytes, as the frame a writer died in would with a damaged first record, yet whole
// frames follow it. The writer cannot tell that frame from the one a writer died in without
// risking the frames after it: it refuses with 18, names the frame and the reason, and leaves
// the file byte for byte as it was (it does not even mend frame 2's trailing length).
TEST(MessageTableRecovery, RefusalNamesTheFrameAndLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{3, {"Account"}, {}};
  const std::vector<std::size_t> frames = writeClosedTable(path, layout, 3);
  const fdbtest::Bytes stale = fdbtest::readBytes(path);
  {
    Table t = open(path, layout, TABLE_FILE_READ_WRITE);
    ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 4, 20), FDB_OK);
  }
  fdbtest::Bytes bytes = fdbtest::readBytes(path);
  std::copy(stale.begin(), stale.begin() + static_cast<long>(frames[0]), bytes.begin());
  std::vector<std::size_t> at{frames[0]};
  while (at.size() < 5) at.push_back(at.back() + static_cast<std::size_t>(i64At(bytes, at.back())));
  const std::size_t frame4 = at[4];
  put(bytes, at[3] - 8, 0x01020304u, 4);  // frame 2's trailing length
  std::memset(bytes.data() + frame4, 0, 64);
  fdbtest::writeBytes(path, bytes);

  fdbtest::LogCapture log;
  Table writer = open(path, layout, TABLE_FILE_READ_WRITE, FDB_CONSISTENCY_ERROR);
  EXPECT_FALSE(writer);
  EXPECT_TRUE(fdbtest::readBytes(path) == bytes) << "the file was changed";
  EXPECT_NE(log.warnings().find("table " + path + ": frame at position " + std::to_string(frame4) + ": after its record 0"),
            std::string::npos)
      << log.warnings();
  EXPECT_NE(log.warnings().find("Table " + path + " recovery failed!"), std::string::npos) << log.warnings();
}

}  // namespace

namespace {

// ---- damage in the last frame ----
//
// A writer that recovers a table whose last frame holds damaged bytes keeps every whole record:
// where whole records follow the damage, or the index block names the damaged bytes, it closes
// that frame with its footer (the damage inside, passed over by the readers with their WARNING)
// and starts a new one; it cuts only a torn tail. The next uniform id it gives follows the
// highest the table named.

struct TableFile {
  fdbtest::Bytes bytes;
  fdbtest::RecordPlaces places;  // record i at index i - 1
  std::uint32_t headerSize = 0;
};

// A table of `count` records written (and flushed) by a writer that closed it cleanly.
TableFile writeFlushed(const std::string& path, const Layout& layout, std::uint32_t count) {
  TableFile f;
  std::uint32_t footerSize = 0;
  {
    Table t = open(path, layout, TABLE_FILE_CREATE);
    EXPECT_EQ(fdbtest::writeRange(t.get(), layout, 1, count), FDB_OK);
    EXPECT_EQ(mt_flush(t.get()), FDB_OK);
    f.headerSize = tableStorage_getHeaderSize(t->storage);
    footerSize = mt_getFrameFooterSize(t.get());
  }
  f.bytes = fdbtest::readBytes(path);
  f.places = fdbtest::placesOf(f.bytes, f.headerSize, footerSize, layout.messagesPerFrame, count);
  return f;
}

// The records (1-based numbers) whose bytes meet [from, from + n).
std::vector<std::uint32_t> recordsMeeting(const fdbtest::RecordPlaces& p, std::size_t from, std::size_t n) {
  std::vector<std::uint32_t> hit;
  for (std::size_t i = 0; i < p.start.size(); ++i) {
    if (p.start[i] < from + n && p.end[i] > from) hit.push_back(static_cast<std::uint32_t>(i + 1));
  }
  return hit;
}

bool noIdTwice(std::vector<std::uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

// Opens the damaged file with a writer (which recovers it, unless `recovered` says a writer did
// already) and appends records count + 1 .. count + appended: the writer gives uniform ids
// after the highest the table named, every record a reader returned before is returned after,
// the records `expected` names are returned forwards and backwards, then the appended ones,
// and no uniform id comes twice.
void recoverAndAppend(const std::string& path, const Layout& layout, std::uint32_t count, std::uint32_t appended,
                      const std::vector<std::uint32_t>& expected, bool recovered = false) {
  const ReadBack before = readBack(path, layout);
  {
    fdbtest::LogCapture log;
    Table writer = open(path, layout, TABLE_FILE_READ_WRITE);
    ASSERT_TRUE(writer) << log.warnings();
    EXPECT_EQ(log.warnings().find("was recovered") != std::string::npos, !recovered) << log.warnings();
    std::uint32_t last = 0;
    ASSERT_EQ(mt_getLastUniformMessageId(writer.get(), &last), FDB_OK);
    EXPECT_EQ(last, makeRecord(count, layout).header.uniformId);
    ASSERT_EQ(fdbtest::writeRange(writer.get(), layout, count + 1, count + appended), FDB_OK);
  }
  std::vector<std::uint32_t> ids = expected;
  for (std::uint32_t i = count + 1; i <= count + appended; ++i) ids.push_back(makeRecord(i, layout).header.uniformId);
  fdbtest::LogCapture quiet;  // the readers' WARNINGs for the damaged frame
  const ReadBack after = readBack(path, layout);
  EXPECT_EQ(after.forward, ids);
  EXPECT_EQ(after.backward, ids);
  for (std::uint32_t id : before.forward) {
    EXPECT_NE(std::find(after.forward.begin(), after.forward.end(), id), after.forward.end()) << "lost " << id;
  }
  EXPECT_TRUE(noIdTwice(after.forward));
  // The message watcher, from the first record, hands over the same records.
  Table watched = open(path, layout, TABLE_FILE_READ);
  messageTable* tables[] = {watched.get()};
  messageWatcher* watcher = messageWatcher_create(tables, 1);
  ASSERT_NE(watcher, nullptr);
  fdbtest::WatchedIds watch;
  watch.want = ids.size();
  std::int32_t start = -1;
  EXPECT_EQ(messageWatcher_startWatching(watcher, 1, &start, &watch, fdbtest::WatchedIds::call), FDB_OK);
  messageWatcher_destroy(watcher);
  EXPECT_EQ(watch.ids, ids);
}

// 107 records at 10 a frame: frame 11, the open one, holds records 101-107. Record 102 is
// damaged; records 103-107 stay whole and decodable.
struct LastFrameCase {
  const char* what;
  bool numeric;  // the layout has a numeric field
  void (*damage)(fdbtest::Bytes& bytes, const fdbtest::RecordPlaces& p);
};

const LastFrameCase kLastFrameCases[] = {
    {"record 102's first string length runs past it, its two lengths as they were", false,
     [](fdbtest::Bytes& b, const fdbtest::RecordPlaces& p) { put(b, p.start[101] + 35, 0x10000000u, 4); }},
    {"record 102's leading length 0x00FFFFFF", false,
     [](fdbtest::Bytes& b, const fdbtest::RecordPlaces& p) { put(b, p.start[101], 0x00FFFFFFu, 4); }},
    {"record 102's first numeric type byte XOR 0xFF", true,
     [](fdbtest::Bytes& b, const fdbtest::RecordPlaces& p) { b[p.start[101] + 35] ^= 0xFF; }},
    {"record 102's leading length 0x00FFFFFF, and half of record 108 that a dying writer left", false,
     [](fdbtest::Bytes& b, const fdbtest::RecordPlaces& p) {
       put(b, p.start[101], 0x00FFFFFFu, 4);
       b.resize(p.start[107] + (p.end[107] - p.start[107]) / 2);
     }},
};

TEST(MessageTableRecovery, DamagedRecordInTheLastFrameKeepsTheWholeRecordsAfterIt) {
  for (const LastFrameCase& c : kLastFrameCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("t");
    const Layout layout = c.numeric ? Layout{10, {"Account"}, {"Px"}} : Layout{10, {"Account"}, {}};
    TableFile f = writeFlushed(path, layout, 107);
    {
      TempDir other;  // record 108's bytes, as a writer appends them
      const TableFile with108 = writeFlushed(other.file("t"), layout, 108);
      f.places = with108.places;
      if (std::string(c.what).find("record 108") != std::string::npos) {
        f.bytes.insert(f.bytes.end(), with108.bytes.begin() + static_cast<long>(f.places.start[107]),
                       with108.bytes.begin() + static_cast<long>(f.places.end[107]));
      }
    }
    c.damage(f.bytes, f.places);
    fdbtest::writeBytes(path, f.bytes);
    const std::int64_t frame11 = static_cast<std::int64_t>(f.places.frame[10]);
    const fdbtest::Bytes kept(f.bytes.begin() + frame11 + 8, f.bytes.begin() + static_cast<long>(f.places.end[106]));

    recoverAndAppend(path, layout, 107, 3, idsOf(layout, 1, 107, {102}));
    // The closed frame holds the bytes of records 101-107 where they were, the damage with them.
    const fdbtest::Bytes now = fdbtest::readBytes(path);
    EXPECT_GT(now.size(), f.places.end[106]);
    if (now.size() <= f.places.end[106]) continue;
    EXPECT_TRUE(fdbtest::Bytes(now.begin() + frame11 + 8, now.begin() + static_cast<long>(f.places.end[106])) == kept);
    EXPECT_NE(i64At(now, static_cast<std::size_t>(frame11)), 0) << "the damaged frame is closed";
  }
}

// Damage that every reader's walk ends at today, in the open frame of a table its writer closed
// cleanly: the writer keeps the records after it, closes that frame and appends after it.
struct OpenFrameDamageCase {
  const char* what;
  std::uint32_t perFrame, records;
  // The damaged bytes: from where, how many; zeroed, or the byte XOR 0xFF when n is 0.
  std::size_t (*from)(const TableFile& f);
  std::size_t n;
};

const OpenFrameDamageCase kOpenFrameDamage[] = {
    {"2,000 at 300 a frame: the open frame's second record's first numeric type byte XOR 0xFF", 300, 2000,
     [](const TableFile& f) { return f.places.start[1801] + 35; }, 0},
    {"150 records in one open frame: a 4 KiB page zeroed", 1000, 150,
     [](const TableFile& f) { return (f.places.start[74] / 4096) * 4096; }, 4096},
    {"5,250 at 500 a frame: a 512-byte sector in the middle of the open frame zeroed", 500, 5250,
     [](const TableFile& f) { return (f.places.start[5124] / 512) * 512; }, 512},
};

TEST(MessageTableRecovery, OpenFrameDamageKeepsTheRecordsAfterIt) {
  for (const OpenFrameDamageCase& c : kOpenFrameDamage) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("t");
    const Layout layout{c.perFrame, {"Account"}, {"Px"}};
    TableFile f = writeFlushed(path, layout, c.records);
    const std::size_t from = c.from(f);
    std::vector<std::uint32_t> damaged;
    if (c.n == 0) {
      f.bytes[from] ^= 0xFF;
      damaged = recordsMeeting(f.places, from, 1);
    } else {
      std::memset(f.bytes.data() + from, 0, c.n);
      damaged = recordsMeeting(f.places, from, c.n);
    }
    ASSERT_FALSE(damaged.empty());
    ASSERT_LT(damaged.back(), c.records) << "whole records follow the damage";
    fdbtest::writeBytes(path, f.bytes);
    recoverAndAppend(path, layout, c.records, 2, idsOf(layout, 1, c.records, damaged));
  }
}

// A copy of a cleanly closed table that stopped inside its open frame: records 1900-2000 are
// gone. Their uniform ids were given; the writer gives none of them again, also after it is
// closed and opened again without writing.
TEST(MessageTableRecovery, RecordsLostFromTheOpenFrameKeepTheirUniformIds) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{300, {"Account"}, {}};
  TableFile f = writeFlushed(path, layout, 2000);
  f.bytes.resize(f.places.start[1899] + 20);
  fdbtest::writeBytes(path, f.bytes);
  {
    fdbtest::LogCapture log;
    { Table writer = open(path, layout, TABLE_FILE_READ_WRITE); }
    EXPECT_NE(log.warnings().find("the index block names 2000 record(s), 101 of them could not be found"),
              std::string::npos)
        << log.warnings();
  }
  for (int reopen = 0; reopen < 2; ++reopen) {
    Table writer = open(path, layout, TABLE_FILE_READ_WRITE);
    ASSERT_TRUE(writer);
    std::uint32_t last = 0;
    ASSERT_EQ(mt_getLastUniformMessageId(writer.get(), &last), FDB_OK);
    EXPECT_EQ(last, makeRecord(2000, layout).header.uniformId);
  }
  recoverAndAppend(path, layout, 2000, 2, idsOf(layout, 1, 1899), true);
}

// The frame a recovery closed short keeps the index block holding together as the table's end:
// damage in the open frame after it is passed over as in any open frame the block ends.
TEST(MessageTableRecovery, AfterAFrameClosedShortTheIndexBlockStillEndsTheTable) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{1000, {"Account"}, {"Px"}};
  TableFile f = writeFlushed(path, layout, 150);
  std::memset(f.bytes.data() + f.places.start[74], 0, 200);  // records 75 and after it
  fdbtest::writeBytes(path, f.bytes);
  const std::vector<std::uint32_t> lost = recordsMeeting(f.places, f.places.start[74], 200);
  {
    fdbtest::LogCapture quiet;
    Table writer = open(path, layout, TABLE_FILE_READ_WRITE);
    ASSERT_TRUE(writer);
    ASSERT_EQ(fdbtest::writeRange(writer.get(), layout, 151, 155), FDB_OK);
    ASSERT_EQ(mt_flush(writer.get()), FDB_OK);
  }
  fdbtest::Bytes bytes = fdbtest::readBytes(path);
  // Records 151-155 in the new open frame, after the one frame the recovery closed: placed as
  // in a table whose first frame starts where that frame starts.
  const std::size_t shift = static_cast<std::size_t>(i64At(bytes, f.headerSize));
  std::uint32_t footerSize = 0;
  {
    Table t = open(path, layout, TABLE_FILE_READ);
    footerSize = mt_getFrameFooterSize(t.get());
  }
  const fdbtest::RecordPlaces appended =
      fdbtest::placesOf(fdbtest::Bytes(bytes.begin() + static_cast<long>(shift), bytes.end()), f.headerSize, footerSize,
                        1000, 5);
  const std::size_t record152 = shift + appended.start[1];
  bytes[record152 + 35] ^= 0xFF;  // record 152's numeric type
  fdbtest::writeBytes(path, bytes);
  std::vector<std::uint32_t> expected = idsOf(layout, 1, 150, lost);
  for (std::uint32_t i : {151u, 153u, 154u, 155u}) expected.push_back(makeRecord(i, layout).header.uniformId);
  fdbtest::LogCapture log;
  const ReadBack read = readBack(path, layout);
  EXPECT_EQ(read.forward, expected);
  EXPECT_EQ(read.backward, expected);
}

// Uniform ids that pass 2^31: a writer died after records 6-9 (ids 2^31 - 3 .. 2^31), the index
// block still naming record 5 (2^31 - 4) as its last. The block's id is older than the last
// record's, not above it: the recovery keeps the frame open and the writer goes on after 2^31.
TEST(MessageTableRecovery, UniformIdsPastTwoToThe31FollowTheLastRecord) {
  TempDir dir, other;
  const std::string path = dir.file("t");
  const Layout layout{5, {}, {}};
  auto record = [&](std::uint32_t i) {
    fdbtest::OwnedRecord r = makeRecord(i, layout);
    r.header.uniformId = 0x7FFFFFF7u + i;  // record 5: 2^31 - 4
    return r;
  };
  for (const std::string& p : {path, other.file("t")}) {
    Table t = open(p, layout, TABLE_FILE_CREATE);
    for (std::uint32_t i = 1; i <= (p == path ? 9u : 10u); ++i) ASSERT_EQ(fdbtest::writeRecord(t.get(), record(i)), FDB_OK);
  }
  const fdbtest::Bytes nine = fdbtest::readBytes(path);
  const fdbtest::Bytes ten = fdbtest::readBytes(other.file("t"));
  fdbtest::Bytes bytes = nine;
  bytes.insert(bytes.end(), ten.begin() + static_cast<long>(nine.size()), ten.begin() + static_cast<long>(nine.size() + 20));
  fdbtest::writeBytes(path, bytes);
  {
    fdbtest::LogCapture quiet;
    Table writer = open(path, layout, TABLE_FILE_READ_WRITE);
    ASSERT_TRUE(writer);
    std::uint32_t last = 0;
    ASSERT_EQ(mt_getLastUniformMessageId(writer.get(), &last), FDB_OK);
    EXPECT_EQ(last, 0x80000000u);
  }
  EXPECT_EQ(fdbtest::readBytes(path).size(), nine.size()) << "only the torn record is cut; the frame stays open";
}

}  // namespace
