// Message tables against hostile configurations and files: counts a table cannot hold, stored
// names that a configuration does not repeat, a footer with a foreign Bloom filter size, long
// tails after the open frame and stored lengths beyond the file. Each fixture here is small
// and made by the test; the fuzzing targets start from the same shapes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

// A writer that recovers a table (its last writer died: the index block's size is not the
// file's) in which a closed frame in the middle cannot be read whole (its trailing length and
// a record are damaged) must not take that frame for the one a writer died in and cut the file
// there: the frames after it would be gone. It fails with 18 and leaves the file as it is;
// readers still pass over the damaged record.
TEST(MessageTableRecovery, DamagedClosedFrameInTheMiddleIsNotCutAway) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{3, {"Account"}, {}};
  std::int64_t headerSize = 0;
  {
    Table t = open(path, layout, TABLE_FILE_CREATE);
    ASSERT_TRUE(t);
    headerSize = tableStorage_getHeaderSize(t->storage);
    ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 20), FDB_OK);
  }
  fdbtest::Bytes bytes = fdbtest::readBytes(path);
  const auto frame1 = static_cast<std::size_t>(headerSize + i64At(bytes, static_cast<std::size_t>(headerSize)));
  const auto frame2 = frame1 + static_cast<std::size_t>(i64At(bytes, frame1));
  std::uint32_t length4 = 0;
  std::memcpy(&length4, bytes.data() + frame1 + 8, 4);
  const std::uint32_t huge = 0x10000000, trailing = 0x01020304;
  std::memcpy(bytes.data() + frame1 + 8 + length4 + 35, &huge, 4);  // record 5's first string runs past it
  std::memcpy(bytes.data() + frame2 - 8, &trailing, 4);             // frame 1's trailing length
  const std::int64_t stale = static_cast<std::int64_t>(bytes.size()) + 5;
  std::memcpy(bytes.data() + headerSize - 72, &stale, 8);           // the index block's table size
  fdbtest::writeBytes(path, bytes);

  Table writer = open(path, layout, TABLE_FILE_READ_WRITE, FDB_CONSISTENCY_ERROR);
  EXPECT_TRUE(fdbtest::readBytes(path) == bytes) << "the file was changed";
  Table reader = open(path, layout, TABLE_FILE_READ);
  ASSERT_TRUE(reader);
  std::vector<fdbtest::ScannedRecord> scanned;
  ASSERT_EQ(fdbtest::scanAll(reader.get(), &scanned), FDB_OK);
  EXPECT_EQ(scanned.size(), 19u);
}

}  // namespace
