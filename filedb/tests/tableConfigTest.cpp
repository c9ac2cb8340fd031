/*
 * Exercises the table configuration on its own: its defaults, how root directories become file
 * paths, how field names use up slots, and how a configuration is filled in from the header of an
 * existing table. The first four tests work in memory and check return codes, stored parameters
 * and warning texts. The tests that load from a file share a fixture with a temporary directory: a
 * test writes header bytes to the master path, loads them, then reads the parameters back through
 * the getters. A root has to be set before the master path is asked for, since that path is null
 * until then.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filedb/tableConfig.h"
#include "filedb/tableStorage.h"
#include "tableFiles.h"
#include "testSupport.h"

namespace {

using ConfigPtr = std::unique_ptr<KOSFdbTableConfig, decltype(&tableConfig_destroy)>;
// The deleter is a plain function pointer, so it has to be handed over with each pointer;
// unique_ptr does not call it when creation returned null.
ConfigPtr makeConfig(const char* name, std::uint32_t roots) {
  return ConfigPtr(tableConfig_create(name, roots), tableConfig_destroy);
}

TEST(TableConfigTest, NewConfigurationHasTheDefaults) {
  EXPECT_EQ(tableConfig_create("t", 0), nullptr);
  ConfigPtr config = makeConfig("t", 3);
  const mtParams* p = tableConfig_getMessageTableParams(config.get());
  EXPECT_EQ(p->messagesPerFrame, 1000u);
  EXPECT_EQ(p->stringFields, 4u);
  EXPECT_EQ(p->indexedStringFields, 2u);
  EXPECT_EQ(p->numericFields, 0u);
  const siParams* s = tableConfig_getSessionInfoParams(config.get());
  ASSERT_EQ(s->tagCount, 6u);
  // Seven slots are read although the count is 6, to show that the slot after the last default tag
  // is 0.
  EXPECT_EQ(std::vector<std::uint32_t>(s->tags, s->tags + 7), (std::vector<std::uint32_t>{2, 1, 3, 4, 5, 6, 0}));
  EXPECT_EQ(tableConfig_getFileCount(config.get()), 1u) << "only the master is ever opened";
  EXPECT_EQ(tableConfig_getMasterPath(config.get()), nullptr);
}

TEST(TableConfigTest, RootPathsJoinWithOneSeparator) {
  struct Case {
    const char* root;
    const char* path;
  };
  const Case cases[] = {
      {"/data/logs", "/data/logs/T_in"}, {"/data/logs/", "/data/logs/T_in"}, {"C:\\logs\\", "C:/logs/T_in"},
      {"C:\\logs", "C:/logs/T_in"},      {".", "./T_in"},                     {"/", "//T_in"},
      {"\\", "//T_in"},                  {".\\", "./T_in"},
  };
  ConfigPtr config = makeConfig("T_in", 2);
  for (const Case& c : cases) {
    // Each pass sets the same slot, so a later root must replace the earlier one. "C:\logs\" turns
    // into "C:/logs/" and gets no second separator, while a root that is a lone separator still
    // has one added, giving "//T_in".
    ASSERT_EQ(tableConfig_setRoot(config.get(), 1, c.root), 0);
    EXPECT_STREQ(tableConfig_getRootPath(config.get(), 1), c.path) << c.root;
  }
  EXPECT_EQ(tableConfig_setRoot(config.get(), 1, nullptr), 0);
  EXPECT_EQ(tableConfig_getRootPath(config.get(), 1), nullptr);
  // With two roots the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(tableConfig_setRoot(config.get(), 2, "/x"), FDB_WRONG_PARAMETER);
  EXPECT_EQ(tableConfig_setRoot(nullptr, 0, "/x"), FDB_NULL_POINTER);
}

TEST(TableConfigTest, FieldNamesFillSlotsUpToTheLimits) {
  ConfigPtr config = makeConfig("t", 1);
  ASSERT_EQ(tableConfig_addStringFieldName(config.get(), "Account"), 0);
  // A null name still takes a slot: "Symbol" lands at index 2, and the three calls raise the
  // string fields from 4 to 7 and the indexed ones from 2 to 5.
  ASSERT_EQ(tableConfig_addStringFieldName(config.get(), nullptr), 0);
  ASSERT_EQ(tableConfig_addStringFieldName(config.get(), "Symbol"), 0);
  // This pointer looks into the configuration itself, so the later checks through it see the
  // fields added after this line.
  const mtParams* p = tableConfig_getMessageTableParams(config.get());
  EXPECT_EQ(p->stringFields, 7u);
  EXPECT_EQ(p->indexedStringFields, 5u);
  EXPECT_STREQ(tableConfig_getStringFieldName(config.get(), 0), "Account");
  EXPECT_EQ(tableConfig_getStringFieldName(config.get(), 1), nullptr);
  EXPECT_STREQ(tableConfig_getStringFieldName(config.get(), 2), "Symbol");

  // Nine more names fill slots 3 to 11. With the 4 default fields, 12 names make 16, and the
  // refused 13th must leave that count unchanged.
  for (int i = 3; i < 12; ++i) ASSERT_EQ(tableConfig_addStringFieldName(config.get(), "x"), 0);
  fdbtest::LogCapture log;
  EXPECT_EQ(tableConfig_addStringFieldName(config.get(), "13th"), FDB_TOO_MANY_STRING_FIELDS);
  EXPECT_EQ(log.warnings(),
            "FileDB/C WARNING: tableConfig_addStringFieldName(): Number of configured string fields exceeds limit (12)\n");
  EXPECT_EQ(p->stringFields, 16u);

  for (int i = 0; i < 16; ++i) ASSERT_EQ(tableConfig_addNumericFieldName(config.get(), "n"), 0);
  // Drops the string field warning, so that the next comparison sees the numeric one alone.
  log.clear();
  EXPECT_EQ(tableConfig_addNumericFieldName(config.get(), "17th"), FDB_TOO_MANY_NUMERIC_FIELDS);
  EXPECT_EQ(log.warnings(),
            "FileDB/C WARNING: tableConfig_addNumericFieldName(): Number of configured numeric fields exceeds limit (16)\n");
  EXPECT_EQ(p->numericFields, 16u);
}

TEST(TableConfigTest, NamesBeyondTheSlotModelAreRefusedAfterSetParams) {
  ConfigPtr config = makeConfig("t", 1);
  // Fewer string fields than the fixed ones: setParams refuses them, the pointer does not.
  *tableConfig_getMessageTableParams(config.get()) = mtParams{1000, 2, 0, 0};
  fdbtest::LogCapture log;
  EXPECT_EQ(tableConfig_addStringFieldName(config.get(), "x"), FDB_TOO_MANY_STRING_FIELDS);
}

class LoadFromTableTest : public testing::Test {
 protected:
  fdbtest::TempDir dir;
  ConfigPtr config = makeConfig("table", 1);
  void SetUp() override { tableConfig_setRoot(config.get(), 0, dir.path().c_str()); }
  // Valid once SetUp has set root 0; before that the master path is null, which a std::string
  // cannot be built from.
  std::string path() const { return tableConfig_getMasterPath(config.get()); }
};

TEST_F(LoadFromTableTest, MessageTableNamesAreLoadedAndFramesPerMessageKept) {
  fdbtest::MessageTableLayout layout;
  // Differs from the default of 1000, so the check below can tell a kept value from a loaded one.
  layout.messagesPerFrame = 50;
  layout.stringNames = {"Account", "", "Symbol"};
  layout.numericNames = {"Price"};
  fdbtest::writeBytes(path(), fdbtest::messageTableHeader(layout, false));
  int type = TABLE_TYPE_ANY;
  ASSERT_EQ(tableConfig_loadFromTable(config.get(), &type), 0);
  EXPECT_EQ(type, TABLE_TYPE_MESSAGE);
  const mtParams* p = tableConfig_getMessageTableParams(config.get());
  EXPECT_EQ(p->stringFields, 7u);
  EXPECT_EQ(p->numericFields, 1u);
  EXPECT_EQ(p->messagesPerFrame, 1000u) << "the configuration keeps its own frame size";
  EXPECT_STREQ(tableConfig_getStringFieldName(config.get(), 0), "Account");
  EXPECT_EQ(tableConfig_getStringFieldName(config.get(), 1), nullptr) << "a stored length of 0 is no name";
  EXPECT_STREQ(tableConfig_getNumericFieldName(config.get(), 0), "Price");
}

TEST_F(LoadFromTableTest, SessionInfoTagsAreLoaded) {
  fdbtest::writeBytes(path(), fdbtest::sessionInfoTable({9, 3, 4}, {}, false));
  int type = TABLE_TYPE_MESSAGE;
  EXPECT_EQ(tableConfig_loadFromTable(config.get(), &type), FDB_TYPE_MISMATCH);
  // The argument carries the wanted type in and the found type out, so it is set again before the
  // second call.
  type = TABLE_TYPE_ANY;
  ASSERT_EQ(tableConfig_loadFromTable(config.get(), &type), 0);
  EXPECT_EQ(type, TABLE_TYPE_SESSION_INFO);
  const siParams* s = tableConfig_getSessionInfoParams(config.get());
  // The defaults had tag 4 in the fourth slot; the 0 there shows that loading three tags leaves no
  // old tag behind them.
  EXPECT_EQ(std::vector<std::uint32_t>(s->tags, s->tags + 4), (std::vector<std::uint32_t>{9, 3, 4, 0}));
  EXPECT_EQ(s->tagCount, 3u);
}

TEST_F(LoadFromTableTest, DamagedFilesGiveTheirCodes) {
  fdbtest::MessageTableLayout layout;
  fdbtest::Bytes good = fdbtest::messageTableHeader(layout, false);
  struct Case {
    const char* what;
    fdbtest::Bytes bytes;
    fdbErrorCode result;
  };
  fdbtest::Bytes badMagic = good;
  badMagic[0] = 'k';
  fdbtest::Bytes badSignatureLength = good;
  badSignatureLength[19] = 14;
  fdbtest::Bytes badSignature = good;
  badSignature[23] = 'm';
  fdbtest::Bytes badCounts = good;
  badCounts[36] = 0;  // messagesPerFrame 0 (1000 = 0x3E8: low byte 0xE8)
  badCounts[37] = 0;
  fdbtest::Bytes unterminatedName = fdbtest::messageTableHeader(fdbtest::MessageTableLayout{1000, {"ab"}, {}}, false);
  // The counts start at byte 36 and take 16 bytes, the name's length takes 4 and "ab" takes 2, so
  // byte 58 is the terminating NUL being overwritten.
  unterminatedName[36 + 16 + 4 + 2] = 'c';
  const Case cases[] = {
      // The codes a reader gets for the same bytes: 6 for a file that ends inside its header, 5
      // without the magic, 24 for a damaged header.
      {"empty file", {}, FDB_FILE_TOO_SHORT},
      {"not the magic", badMagic, FDB_INVALID_SIGNATURE},
      {"signature length", badSignatureLength, FDB_HEADER_CORRUPTED},
      {"signature text", badSignature, FDB_HEADER_CORRUPTED},
      {"counts", badCounts, FDB_HEADER_CORRUPTED},
      {"name without NUL", unterminatedName, FDB_HEADER_CORRUPTED},
      {"cut after the general header", fdbtest::Bytes(good.begin(), good.begin() + 25), FDB_FILE_TOO_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fdbtest::writeBytes(path(), c.bytes);
    // A new configuration for each case keeps anything a failed load may have stored out of the
    // next one.
    ConfigPtr fresh = makeConfig("table", 1);
    tableConfig_setRoot(fresh.get(), 0, dir.path().c_str());
    int type = TABLE_TYPE_ANY;
    EXPECT_EQ(tableConfig_loadFromTable(fresh.get(), &type), c.result);
  }
  fdbtest::LogCapture log;
  ConfigPtr missing = makeConfig("absent", 1);
  tableConfig_setRoot(missing.get(), 0, dir.path().c_str());
  int type = TABLE_TYPE_ANY;
  EXPECT_EQ(tableConfig_loadFromTable(missing.get(), &type), FDB_OPEN_FAILED);
}

}  // namespace
