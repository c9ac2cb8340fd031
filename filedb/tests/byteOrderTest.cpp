// Tables of the other byte order: refused by the normal library (15), read and written by
// the byte-order-aware one. The same tests run against both; the expectations follow
// kFdbByteOrderAware.
#include <gtest/gtest.h>

#include <string>

#include "filedb/tableConfig.h"
#include "filedb/tableFile.h"
#include "filedb/tableStorage.h"
#include "tableFiles.h"
#include "testSupport.h"

namespace {

using fdbtest::Bytes;

// Fixture for files written in big-endian order on a little-endian machine. On a big-endian host
// those files would be native and the expectations would turn around, so SetUp skips the tests
// there.
class ByteOrderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (fdb_hostByteOrder() != 1) GTEST_SKIP() << "the foreign files here are big-endian";
  }
  fdbtest::TempDir dir;

  // Stores the configuration in *out before loading, so the caller has to destroy it even when the
  // load is refused. A successful load also has a lasting effect: the file's byte order becomes
  // the one new tables take.
  fdbErrorCode loadConfig(const std::string& name, KOSFdbTableConfig** out) {
    *out = tableConfig_create(name.c_str(), 1);
    tableConfig_setRoot(*out, 0, dir.path().c_str());
    int type = TABLE_TYPE_ANY;
    return tableConfig_loadFromTable(*out, &type);
  }

  // Builds the 44-byte header of the test table: 19 bytes of general header, a 4-byte length of
  // 13, the 12 letters of the name with their NUL, and the 8-byte committed size. Record bytes
  // follow at offset 44.
  Bytes testTableFile(std::uint64_t committed, bool big) {
    return fdbtest::concat({fdbtest::generalHeader(44, big), fdbtest::u32(13, big), fdbtest::text("MessageTable", true),
                            fdbtest::u64(committed, big)});
  }
};

TEST_F(ByteOrderTest, ForeignMessageTableConfigurationIsReadOnlyByTheAwareBuild) {
  fdbtest::MessageTableLayout layout;
  layout.stringNames = {"Account"};
  layout.numericNames = {"Qty", "Price"};
  fdbtest::writeBytes(dir.file("big"), fdbtest::messageTableHeader(layout, true));
  KOSFdbTableConfig* config = nullptr;
  fdbErrorCode rc = loadConfig("big", &config);
  if (!kFdbByteOrderAware) {
    EXPECT_EQ(rc, FDB_BYTE_ORDER_MISMATCH);
  } else {
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(tableConfig_getMessageTableParams(config)->stringFields, 5u);
    EXPECT_STREQ(tableConfig_getStringFieldName(config, 0), "Account");
    EXPECT_STREQ(tableConfig_getNumericFieldName(config, 1), "Price");
    EXPECT_EQ(fdb_lastOpenedByteOrderReversed(), 1);
  }
  tableConfig_destroy(config);
}

// Opens for writing on purpose, since a writer may repair a file it cannot verify. A foreign byte
// order is final, so the normal build must stop before any callback and leave the bytes as they
// were.
TEST_F(ByteOrderTest, ForeignTableOpensInTheAwareBuildAndIsNeverRecoveredByTheNormalOne) {
  std::string path = dir.file("T_in");
  // The committed size counts the header too: 44 + 3 record bytes = 47.
  Bytes original = fdbtest::concat({testTableFile(44 + 3, true), {7, 8, 9}});
  fdbtest::writeBytes(path, original);
  fdbtest::LogCapture log;
  fdbtest::TestTable writer(path);
  fdbErrorCode rc = writer.open(TABLE_FILE_READ_WRITE);
  if (!kFdbByteOrderAware) {
    EXPECT_EQ(rc, FDB_BYTE_ORDER_MISMATCH);
    EXPECT_TRUE(writer.calls.empty());
    EXPECT_EQ(fdbtest::readBytes(path), original);
    return;
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(writer.calls, (std::vector<std::string>{"verify", "load", "afterOpen"}));
  EXPECT_EQ(writer.committed, 47) << "numbers decoded in the file's own order";
  EXPECT_TRUE(tableStorage_isReversed(writer.storage));
  // An append keeps the file's order, whatever the process opened since.
  ASSERT_EQ(writer.append({1}), 0);
  // The committed size rises from 47 to 48 and is stored big-endian again. Record bytes are opaque
  // to the storage and are not swapped.
  EXPECT_EQ(fdbtest::readBytes(path), fdbtest::concat({testTableFile(48, true), {7, 8, 9, 1}}));
}

TEST_F(ByteOrderTest, NewTableTakesTheOrderOfTheLastLoadedConfiguration) {
  if (!kFdbByteOrderAware) GTEST_SKIP() << "the normal build writes this machine's order only";
  fdbtest::writeBytes(dir.file("big"), fdbtest::messageTableHeader({}, true));
  fdbtest::writeBytes(dir.file("little"), fdbtest::messageTableHeader({}, false));
  KOSFdbTableConfig* config = nullptr;
  ASSERT_EQ(loadConfig("big", &config), 0);
  // The remembered order belongs to the process, not to the configuration, so it outlives this
  // destroy and applies to the table created next.
  tableConfig_destroy(config);

  std::string copy = dir.file("copy");
  {
    // The table fixes its order when it is created. Loading the little-endian configuration
    // between the two appends changes what later tables take, not this one.
    fdbtest::TestTable table(copy);
    ASSERT_EQ(table.open(TABLE_FILE_READ_WRITE), 0);
    ASSERT_EQ(table.append({5, 6}), 0);
    ASSERT_EQ(loadConfig("little", &config), 0);  // meanwhile the process reads a native table
    tableConfig_destroy(config);
    ASSERT_EQ(table.append({7}), 0);
  }
  EXPECT_EQ(fdbtest::readBytes(copy), fdbtest::concat({testTableFile(47, true), {5, 6, 7}}))
      << "mark 2, every number big-endian, and no change of order in the middle";

  std::string next = dir.file("next");
  fdbtest::TestTable table(next);
  ASSERT_EQ(table.open(TABLE_FILE_READ_WRITE), 0);
  // The last loaded configuration was little-endian, so this header is too. Its committed size is
  // 0, not 44, because nothing has been appended yet.
  EXPECT_EQ(fdbtest::readBytes(next), testTableFile(0, false));
}

TEST_F(ByteOrderTest, FrameLengthsAtFilePositionsFollowTheFileOrder) {
  std::string path = dir.file("lengths");
  tableFile* file = nullptr;
  ASSERT_EQ(tableFileOpen(&file, path.c_str(), TABLE_FILE_CREATE, nullptr), 0);
  tableFileSetReversed(file, 1);
  ASSERT_EQ(tableFileWriteInt64(file, 0x0102030405060708), 0);
  tableFileSeekSet(file, 0);
  std::int64_t back = 0;
  ASSERT_EQ(tableFileReadInt64(file, &back), 0);
  // The round trip succeeds in both builds, because reading and writing use the same order. The
  // file's bytes, compared below, tell whether the reversed mark took effect.
  EXPECT_EQ(back, 0x0102030405060708);
  tableFileClose(file);
  EXPECT_EQ(fdbtest::readBytes(path), kFdbByteOrderAware ? fdbtest::u64be(0x0102030405060708)
                                                         : fdbtest::u64le(0x0102030405060708));
}

}  // namespace
