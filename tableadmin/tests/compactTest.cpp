// compact and cleanup on real files: backups, temporary names, failures that must leave the
// table as it was, a live writer, session-info updates and the cleanup window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "adminTestSupport.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using admintest::run;

std::string minuteText(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M", &local);
  return buffer;
}

// The uniform ids of the record lines of a print.
std::vector<std::uint32_t> idsOf(const std::string& table) {
  const admintest::Result r = run({table});
  std::vector<std::uint32_t> ids;
  std::size_t at = 0;
  while ((at = r.out.find("\n ", at)) != std::string::npos) {
    ids.push_back(static_cast<std::uint32_t>(std::stoul(r.out.substr(at + 1, 10))));
    ++at;
  }
  return ids;
}

class CompactTest : public testing::Test {
 protected:
  fdbtest::TempDir dir;
  fdbtest::Layout layout = [] {
    fdbtest::Layout l;
    l.messagesPerFrame = 4;
    l.stringNames = {"Account"};
    l.numericNames = {"Qty"};
    return l;
  }();

  std::string table(const std::string& name, std::uint32_t first, std::uint32_t last) {
    const std::string path = dir.file(name);
    admintest::writeTable(fdbtest::tableLine(path, layout) + "\nopen 1\ngen " + std::to_string(first) + " " +
                          std::to_string(last) + "\nclose\n");
    return path;
  }

  std::vector<std::uint32_t> idsWhere(std::uint32_t count, bool (*keep)(const fdbtest::OwnedRecord&)) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= count; ++i) {
      const fdbtest::OwnedRecord r = fdbtest::makeRecord(i, layout);
      if (keep(r)) ids.push_back(r.header.uniformId);
    }
    return ids;
  }
};

TEST_F(CompactTest, KeepsWhatPassesAndBacksUpTheOldTable) {
  const std::string path = table("T_in", 1, 30);
  const fdbtest::Bytes before = fdbtest::readBytes(path);
  std::string minute;
  admintest::Result r;
  do {  // the backup is named after the minute: retry when the minute changed meanwhile
    minute = minuteText(std::time(nullptr));
    r = run({"compact", "--exclude-msg-types", "0", path});
  } while (minute != minuteText(std::time(nullptr)));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "\nCompacting table '" + path + "'...\nTable '" + path + "' successfully compacted.\n");
  const std::string backup1 = "T_in_" + minute + "_001";
  EXPECT_EQ(admintest::listFolder(dir.path()), (std::vector<std::string>{"T_in", backup1}));
  EXPECT_EQ(fdbtest::readBytes(dir.file(backup1)), before);
  EXPECT_EQ(idsOf(path), idsWhere(30, [](auto& r) { return std::string(r.header.msgType) != "0"; }));
  auto fields = [](const std::string& schema) { return schema.substr(schema.find("  Field")); };
  EXPECT_EQ(fields(run({"schema", path}).out), fields(run({"schema", dir.file(backup1)}).out));

  // Compacting again in the same minute takes the next backup number.
  do {
    minute = minuteText(std::time(nullptr));
    r = run({"compact", "--invert-filter", "--seq-num-range", "1", "10", path});
  } while (minute != minuteText(std::time(nullptr)));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fdbtest::fileExists(dir.file("T_in_" + minute + (minute == backup1.substr(5, 13) ? "_002" : "_001"))));
  EXPECT_EQ(idsOf(path), idsWhere(30, [](auto& r) {
              return std::string(r.header.msgType) != "0" && r.header.msgSeqNum > 10;
            }));
}

// A filter that keeps only the records whose Qty is null, inverted: compact removes those and
// keeps every other record.
TEST_F(CompactTest, NullOnlyCriterionRemovesJustTheNullRecords) {
  const std::string path = table("T_in", 1, 12);
  const admintest::Result r = run({"compact", "--invert-filter", "--numeric-field-range", "Qty", "NaN", path});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(idsOf(path), idsWhere(12, [](auto& r) { return r.numerics[0].type != MT_NUMERIC_NULL; }));
}

TEST_F(CompactTest, TemporaryNameSkipsFilesThatExist) {
  const std::string path = table("T_in", 1, 6);
  admintest::writeFile(dir.file("T_in_001"), "not a table of ours");
  const admintest::Result r = run({"compact", "--seq-num-range", "2", "3", path});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(admintest::readFile(dir.file("T_in_001")), "not a table of ours");
  EXPECT_FALSE(fdbtest::fileExists(dir.file("T_in_002")));
  EXPECT_EQ(idsOf(path), (std::vector<std::uint32_t>{4, 6}));
}

TEST_F(CompactTest, FailuresLeaveTheTableByteIdentical) {
  const std::string path = table("T_in", 1, 60);
  const fdbtest::Bytes before = fdbtest::readBytes(path);
  // The disk fills up while the copy is written.
  admintest::RunOptions full;
  full.fileSizeLimit = 2000;
  const admintest::Result r = run({"compact", "--seq-num-range", "1", "50", path}, full);
  EXPECT_EQ(r.code, FDB_WRITE_ERROR) << r.err;
  EXPECT_NE(r.err.find(path + ": FileDB error (13): "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nExecution failed.\n"), std::string::npos);
  // A filter the table cannot take.
  const admintest::Result f = run({"compact", "--string-field-values", "Nope", "x", "--table", path});
  EXPECT_EQ(f.code, FDB_WRONG_PARAMETER);
  // A table that is not there.
  const admintest::Result s = run({"compact", dir.file("missing")});
  EXPECT_EQ(s.code, FDB_OPEN_FAILED);
  EXPECT_EQ(fdbtest::readBytes(path), before);
  EXPECT_EQ(admintest::listFolder(dir.path()), (std::vector<std::string>{"T_in"})) << "no temporary, no backup";
}

// A frame the copy cannot read, or a record it cannot decode, must not end the table or the
// frame early: records after it would be gone from the compacted table. Such a table stays as
// it is; one whose writer died inside a record is compacted without that record, as the
// writer's recovery would leave it.
TEST_F(CompactTest, DamagedFrameFailsInsteadOfDroppingTheRecordsAfterIt) {
  const std::string path = table("T_in", 1, 14);  // frames of 4: three closed, one open
  const fdbtest::Bytes good = fdbtest::readBytes(path);
  auto i64At = [&](std::size_t at) {
    std::int64_t v = 0;
    std::memcpy(&v, good.data() + at, 8);
    return static_cast<std::size_t>(v);
  };
  std::uint32_t headerSize = 0;
  std::memcpy(&headerSize, good.data() + 15, 4);
  const std::size_t third = headerSize + i64At(headerSize) + i64At(headerSize + i64At(headerSize));
  const std::size_t damaged[] = {
      headerSize + i64At(headerSize) + 8,  // the length of the second frame's first record
      third + 3,                           // the third frame's length prefix
      third + i64At(third) - 5,            // the frame length at the end of its footer
      37,                                  // the header's records per frame
  };
  for (std::size_t at : damaged) {
    SCOPED_TRACE(at);
    fdbtest::Bytes bytes = good;
    bytes[at] ^= 0x5a;
    fdbtest::writeBytes(path, bytes);
    const admintest::Result r = run({"compact", "--seq-num-range", "1", "1000", path});
    EXPECT_EQ(r.code, FDB_CONSISTENCY_ERROR) << r.err;
    EXPECT_NE(r.err.find(path + ": FileDB error (18): "), std::string::npos) << r.err;
    EXPECT_EQ(fdbtest::readBytes(path), bytes);
    EXPECT_EQ(admintest::listFolder(dir.path()), (std::vector<std::string>{"T_in"}));
  }

  const std::string torn = dir.file("W_in");
  EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(torn, layout) + "\nopen 2\ndie append 10 -3\ngen 1 14\n"), 128 + 9);
  const admintest::Result r = run({"compact", "--seq-num-range", "1", "1000", torn});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(idsOf(torn), idsWhere(9, [](auto&) { return true; }));
}

TEST_F(CompactTest, LiveWriterMakesItFailAndChangeNothing) {
  const std::string path = dir.file("T_in");
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, layout) + "\nopen 1\ngen 1 9\nstop append 1 0\ngen 10 10\n");
  ASSERT_TRUE(writer.waitStopped());
  const fdbtest::Bytes before = fdbtest::readBytes(path);
  const admintest::Result r = run({"compact", "--seq-num-range", "1", "2", path});
  EXPECT_EQ(r.code, FDB_SYSTEM_ERROR);
  EXPECT_NE(r.err.find(path + ": cannot take the table's writer lock"), std::string::npos) << r.err;
  EXPECT_EQ(fdbtest::readBytes(path), before);
  EXPECT_EQ(admintest::listFolder(dir.path()), (std::vector<std::string>{"T_in"}));
  writer.resume();
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(idsOf(path).size(), 10u) << "the writer's table goes on";
}

// Session-info values of tags 3..6 as printed by tableadmin.
std::string sessionInfoText(const std::string& path) { return run({path}).out; }

void writeSessionInfo(const std::string& path, const std::string& writes) {
  fdbtest::ChildProcess tool({FDB_SI_TOOL});
  tool.writeLine("open " + path + " 1 3 4 5 6");
  ASSERT_EQ(tool.readLine(), "0");
  tool.writeLine("write " + writes);
  ASSERT_EQ(tool.readLine(), "0");
  tool.writeLine("close");
  ASSERT_EQ(tool.readLine(), "0");
}

TEST_F(CompactTest, ConnectionCarriesNewerLastGoodEntriesIntoSessionInfo) {
  const std::string c = dir.file("C");
  table("C_in", 1, 9);
  table("C_out", 1, 6);
  const std::int64_t lastOut = fdbtest::makeRecord(6, layout).header.timestamp;
  // C_in's stored entry is later than the table's: kept. C_out's is older: replaced.
  writeSessionInfo(c + "_si", "3 500 4 9000000000000000000 5 1 6 1000");
  const admintest::Result r = run({"compact", "--exclude-msg-types", "D", "--connection", c});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("\nCompacting connection: " + c + "\n\nCompacting table '" + c + "_in'...\n"), 0u) << r.err;
  EXPECT_EQ(sessionInfoText(c + "_si"), "\nTable: C_si\n  IN_MSG_SEQ_NUM        : 500\n"
                                        "  IN_TIMESTAMP          : 9000000000000000000\n"
                                        "  OUT_MSG_SEQ_NUM       : 6\n  OUT_TIMESTAMP         : " +
                                            std::to_string(lastOut) + "\n\n");
  EXPECT_EQ(idsOf(c + "_out"), idsWhere(6, [](auto& r) { return std::string(r.header.msgType) != "D"; }));
  EXPECT_EQ(admintest::listFolder(dir.path()).size(), 5u) << "C_in, C_out, C_si and two backups";
}

TEST_F(CompactTest, ConnectionWhoseSessionInfoIsInUseIsNotCompacted) {
  const std::string c = dir.file("C");
  table("C_in", 1, 5);
  table("C_out", 1, 5);
  fdbtest::ChildProcess engine({FDB_SI_TOOL});
  engine.writeLine("open " + c + "_si 1 3 4 5 6");
  ASSERT_EQ(engine.readLine(), "0");
  const admintest::Result r = run({"compact", "--exclude-msg-types", "D", "--connection", c});
  EXPECT_EQ(r.code, FDB_OPEN_FAILED);
  EXPECT_NE(r.err.find(c + "_si: FileDB error (10): "), std::string::npos) << r.err;
  EXPECT_EQ(admintest::listFolder(dir.path()), (std::vector<std::string>{"C_in", "C_out", "C_si"}));
}

TEST_F(CompactTest, CleanupRemovesTemporariesAndTheLastDaysBackups) {
  const std::string path = table("T_in", 1, 3);
  const std::time_t now = std::time(nullptr);
  auto backup = [&](std::time_t t, int n) {
    char number[8];
    std::snprintf(number, sizeof number, "_%03d", n);
    return "T_in_" + minuteText(t) + number;
  };
  const std::vector<std::string> removed = {"T_in_001", "T_in_002", backup(now - 23 * 3600, 1),
                                            backup(now, 1), backup(now, 2), backup(now + 1800, 1)};
  std::vector<std::string> kept = {"T_in_004", backup(now - 2 * 86400, 1), backup(now, 4),
                                   backup(now + 2 * 3600, 1)};
  std::sort(kept.begin(), kept.end());
  for (const auto& n : removed) admintest::writeFile(dir.file(n), "x");
  for (const auto& n : kept) admintest::writeFile(dir.file(n), "x");
  const admintest::Result r = run({"cleanup", path});
  EXPECT_EQ(r.code, 0);
  std::vector<std::string> left = kept;
  left.push_back("T_in");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(admintest::listFolder(dir.path()), left);
  for (const auto& n : removed) EXPECT_NE(r.err.find("removing " + dir.file(n) + "\n"), std::string::npos) << n;
  EXPECT_EQ(r.err.rfind("\nRemoving temporary files for table " + path + "\nremoving " + dir.file("T_in_001") +
                            "\nremoving " + dir.file("T_in_002") + "\n",
                        0),
            0u)
      << r.err;

  // Without its table the backups may be all that is left: nothing is removed.
  std::remove(path.c_str());
  const admintest::Result gone = run({"cleanup", "--connection", dir.file("T")});
  EXPECT_EQ(gone.code, 0);
  EXPECT_EQ(admintest::listFolder(dir.path()), kept);
  EXPECT_NE(gone.err.find(path + ": the table cannot be read"), std::string::npos) << gone.err;
}

}  // namespace
