// compact and cleanup on real files: backups, temporary names, failures that must leave the
// table as it was, a live writer, session-info updates and the cleanup window.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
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
  fdbtest::Layout layout{4, {"Account"}, {"Qty"}};

  std::string table(const std::string& name, std::uint32_t first, std::uint32_t last) {
    const std::string path = dir.file(name);
    admintest::writeTable(fdbtest::tableLine(path, layout) + "\nopen 1\ngen " + std::to_string(first) + " " +
                          std::to_string(last) + "\nclose\n");
    return path;
  }

  // Options that run tableadmin as the owner of the table at path and of the folder: the test's
  // own user, or, since root may write any file, user 65534 when the tests run as root (with
  // copies of the program and of the sync-trace library that user can load, wherever the
  // build lies).
  fdbtest::TempDir programDir;
  admintest::RunOptions asTheOwner(const std::string& path) {
    admintest::RunOptions options;
    if (geteuid() != 0) return options;
    options.user = 65534;
    EXPECT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
    options.program = programDir.file("tableadmin");
    fdbtest::writeBytes(options.program, fdbtest::readBytes(admintest::programPath()));
    fdbtest::writeBytes(programDir.file("sync_trace.so"), fdbtest::readBytes(SYNC_TRACE_LIBRARY));
    EXPECT_EQ(chmod(programDir.path().c_str(), 0755), 0);
    EXPECT_EQ(chmod(options.program.c_str(), 0755), 0);
    EXPECT_EQ(chmod(programDir.file("sync_trace.so").c_str(), 0755), 0);
    return options;
  }
  std::string syncTraceLibrary() const {
    return geteuid() == 0 ? programDir.file("sync_trace.so") : std::string(SYNC_TRACE_LIBRARY);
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

// No uniform id is given twice: a filter that leaves out the last records leaves their ids
// taken, so a writer of the copy goes on after the table's last id (60), not after the copy's
// last record (40).
TEST_F(CompactTest, WriterOfACopyWithoutTheLastRecordsGivesIdsAfterThem) {
  const std::string path = table("T_in", 1, 30);
  const admintest::Result r = run({"compact", "--seq-num-range", "1", "20", path});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(idsOf(path), idsWhere(20, [](auto&) { return true; }));
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table writer(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
  ASSERT_EQ(rc, FDB_OK);
  std::uint32_t last = 0;
  ASSERT_EQ(mt_getLastUniformMessageId(writer.get(), &last), FDB_OK);
  EXPECT_EQ(last, fdbtest::makeRecord(30, layout).header.uniformId);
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

// A writer that opened the table before compaction renamed its copy over it, and took its lock
// only after compaction let it go, holds the old file, which is only the backup by then: it
// must go on in the table the path names, never append to the backup nor (creating) empty it.
TEST_F(CompactTest, WriterThatOpenedTheTableBeforeTheSwapGoesOnInTheCompactedTable) {
  auto ids = [&](std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = first; i <= last; ++i) v.push_back(fdbtest::makeRecord(i, layout).header.uniformId);
    return v;
  };
  std::vector<std::uint32_t> appended = ids(20, 22);
  std::vector<std::uint32_t> keptAndAppended = ids(1, 4);
  keptAndAppended.insert(keptAndAppended.end(), appended.begin(), appended.end());
  const struct {
    const char* name;
    int mode;
    std::vector<std::uint32_t> expected;
  } cases[] = {{"A_in", 1, keptAndAppended}, {"B_in", 2, appended}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = table(c.name, 1, 9);
    const fdbtest::Bytes before = fdbtest::readBytes(path);
    fdbtest::WriterProcess writer(fdbtest::tableLine(path, layout) + "\nstop lock\nopen " + std::to_string(c.mode) +
                                  "\ngen 20 22\nclose\n");
    ASSERT_TRUE(writer.waitStopped()) << "the writer has opened the table, not yet locked it";
    const admintest::Result r = run({"compact", "--seq-num-range", "1", "4", path});
    ASSERT_EQ(r.code, 0) << r.err;
    writer.resume();
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(idsOf(path), c.expected);
    std::vector<std::string> backups;
    for (const std::string& f : admintest::listFolder(dir.path())) {
      if (f.rfind(std::string(c.name) + "_2", 0) == 0) backups.push_back(f);
    }
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(fdbtest::readBytes(dir.file(backups[0])), before) << "the backup stays as compaction left it";
  }
}

// A table file that may be read but not written (its owner made it read-only) is compacted:
// compaction writes only its copy and the folder. The copy is read-only too.
TEST_F(CompactTest, ReadOnlyTableIsCompacted) {
  const std::string path = table("T_in", 1, 9);
  const admintest::RunOptions options = asTheOwner(path);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const admintest::Result r = run({"compact", "--seq-num-range", "1", "4", path}, options);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("writer"), std::string::npos) << r.err;
  EXPECT_EQ(idsOf(path), idsWhere(9, [](auto& r) { return r.header.msgSeqNum <= 4; }));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
  EXPECT_EQ(admintest::listFolder(dir.path()).size(), 2u) << "the table and its backup";

  // A writer still keeps compaction out of a read-only file.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, layout) + "\nopen 1\nstop append 1 0\ngen 30 30\n");
  ASSERT_TRUE(writer.waitStopped());
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const admintest::Result held = run({"compact", "--seq-num-range", "1", "2", path}, options);
  EXPECT_EQ(held.code, FDB_SYSTEM_ERROR);
  EXPECT_NE(held.err.find(path + ": cannot take the table's writer lock"), std::string::npos) << held.err;
  writer.resume();
  EXPECT_EQ(writer.wait(), 0);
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

// The copy is the table a writer makes when it writes the kept records itself, byte for byte,
// also when it is larger than the blocks compaction writes it in (1 MiB).
TEST_F(CompactTest, CompactedTableIsTheTableAWriterMakesOfTheKeptRecords) {
  auto records = [](std::uint32_t first, std::uint32_t last) {
    std::string script;
    for (std::uint32_t i = first; i <= last; ++i) {
      const std::string n = std::to_string(i);
      script += "record " + n + " " + n + " 0 " + n + " " + std::to_string(1700000000000000000LL + i) + " 8 0 0|CL" + n +
                "|EX" + n + "|-|8=FIX.4.4" + std::string(10000, 'x') + n + "|58=" + n + "|l:" + n + "\n";
    }
    return script;
  };
  const std::string path = dir.file("T_in");
  const std::string expected = dir.file("E_in");
  ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "\nopen 1\n" + records(1, 130) + "close\n"), 0);
  ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(expected, layout) + "\nopen 1\n" + records(11, 130) + "flush\nclose\n"), 0);
  ASSERT_GT(fdbtest::readBytes(expected).size(), 1u << 20);
  const admintest::Result r = run({"compact", "--seq-num-range", "11", "99999", path});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fdbtest::readBytes(path) == fdbtest::readBytes(expected));
}

// Damage that makes a table fail with 18 (the length of its second frame's first record).
void damageSecondFrame(const std::string& path) {
  fdbtest::Bytes bytes = fdbtest::readBytes(path);
  std::uint32_t headerSize = 0;
  std::memcpy(&headerSize, bytes.data() + 15, 4);
  std::int64_t first = 0;
  std::memcpy(&first, bytes.data() + headerSize, 8);
  bytes[headerSize + static_cast<std::size_t>(first) + 8] ^= 0x5a;
  fdbtest::writeBytes(path, bytes);
}

// Where the frames of a table file begin (the closed ones, then the open one), and where the
// footer of closed frame f begins (behind its records, each led by its length).
struct FramePositions {
  std::vector<std::size_t> starts;
  std::size_t footerOf(const fdbtest::Bytes& bytes, std::size_t f, std::uint32_t perFrame) const {
    std::size_t pos = starts[f] + 8;
    for (std::uint32_t i = 0; i < perFrame; ++i) {
      std::uint32_t length = 0;
      std::memcpy(&length, bytes.data() + pos, 4);
      pos += length;
    }
    return pos;
  }
};

FramePositions framesOf(const fdbtest::Bytes& bytes) {
  FramePositions f;
  std::uint32_t headerSize = 0;
  std::memcpy(&headerSize, bytes.data() + 15, 4);
  for (std::size_t pos = headerSize; pos + 8 <= bytes.size();) {
    f.starts.push_back(pos);
    std::int64_t length = 0;
    std::memcpy(&length, bytes.data() + pos, 8);
    if (length <= 0) break;
    pos += static_cast<std::size_t>(length);
  }
  return f;
}

// A filter whose walk passes over the damaged frame by its footer (none of the frame's records
// can pass it, by the frame's bounds) loses nothing the filter keeps: the table is compacted as
// an undamaged one, and its backup is the damaged file. Where the filtered walk still meets the
// damage (a frame whose records the filter may keep, a footer that cannot be read, an inverted
// filter, which reads every frame), or the footer's bounds deny records the frame holds and the
// filter keeps, compact refuses as before and changes nothing.
TEST_F(CompactTest, FilterThatSkipsTheDamagedFrameByItsFooterCompacts) {
  const std::string path = table("T_in", 1, 14);  // frames of 4: MsgSeqNum 1-4, 5-8, 9-12, open 13-14
  const fdbtest::Bytes good = fdbtest::readBytes(path);
  const FramePositions frames = framesOf(good);
  ASSERT_EQ(frames.starts.size(), 4u);
  auto record5 = [&](fdbtest::Bytes& b) { b[frames.starts[1] + 8] ^= 0x5a; };  // its length
  auto prefix2 = [&](fdbtest::Bytes& b) { b[frames.starts[2] + 3] ^= 0x5a; };  // frame 2's length
  // Frame 1's footer says it holds MsgSeqNum 1 to 2 (min and max blocks of 36 + 9 bytes).
  auto lyingFooter = [&](fdbtest::Bytes& b) {
    const std::size_t footer = frames.footerOf(good, 1, 4);
    const std::int32_t min = 1, max = 2;
    std::memcpy(b.data() + footer, &min, 4);
    std::memcpy(b.data() + footer + 45, &max, 4);
  };
  const struct {
    const char* what;
    int damage;  // 0: record 5; 1: frame 2's prefix; 2: record 5 and a footer that denies 6-8
    std::vector<std::string> filter;
    int code;
  } cases[] = {
      {"record 5, kept 9 and up", 0, {"--seq-num-range", "9", "1000"}, 0},
      {"record 5, kept 7 and up", 0, {"--seq-num-range", "7", "1000"}, FDB_CONSISTENCY_ERROR},
      {"record 5, inverted filter removing 1-8", 0, {"--invert-filter", "--seq-num-range", "1", "8"},
       FDB_CONSISTENCY_ERROR},
      {"frame 2's length, kept 1-4", 1, {"--seq-num-range", "1", "4"}, FDB_CONSISTENCY_ERROR},
      {"record 5 and frame 1's footer denying 6-8, kept 6 and up", 2, {"--seq-num-range", "6", "1000"},
       FDB_CONSISTENCY_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : admintest::listFolder(dir.path())) std::remove(dir.file(f).c_str());
    fdbtest::Bytes bytes = good;
    if (c.damage == 1) {
      prefix2(bytes);
    } else {
      record5(bytes);
    }
    if (c.damage == 2) lyingFooter(bytes);
    fdbtest::writeBytes(path, bytes);
    std::vector<std::string> args = {"compact"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    args.push_back(path);
    const admintest::Result r = run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code != 0) {
      EXPECT_NE(r.err.find(path + ": FileDB error (18): "), std::string::npos) << r.err;
      EXPECT_EQ(fdbtest::readBytes(path), bytes);
      EXPECT_EQ(admintest::listFolder(dir.path()), (std::vector<std::string>{"T_in"}));
      continue;
    }
    EXPECT_NE(r.err.find("Table '" + path + "' successfully compacted.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("FileDB/C WARNING: "), std::string::npos) << "the damage is still reported: " << r.err;
    EXPECT_EQ(idsOf(path), idsWhere(14, [](auto& r) { return r.header.msgSeqNum >= 9; }));
    const std::vector<std::string> files = admintest::listFolder(dir.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(fdbtest::readBytes(dir.file(files[0] == "T_in" ? files[1] : files[0])), bytes);
  }
}

// The files of a folder with their bytes.
std::map<std::string, fdbtest::Bytes> folderState(const fdbtest::TempDir& dir) {
  std::map<std::string, fdbtest::Bytes> state;
  for (const std::string& f : admintest::listFolder(dir.path())) state[f] = fdbtest::readBytes(dir.file(f));
  return state;
}

// One table of a connection that cannot be compacted (damaged, held by a writer, missing)
// leaves every table and the session-info as they were, however often it is retried, and the
// message names it.
TEST_F(CompactTest, ConnectionWithATableThatFailsChangesNothing) {
  const std::string c = dir.file("C");
  const struct {
    const char* what;
    int code;
    std::string message;
  } cases[] = {{"damaged", FDB_CONSISTENCY_ERROR, c + "_out: FileDB error (18): "},
               {"held", FDB_SYSTEM_ERROR, c + "_out: cannot take the table's writer lock"},
               {"missing", FDB_OPEN_FAILED, c + "_out: FileDB error (10): "}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    for (const std::string& f : admintest::listFolder(dir.path())) std::remove(dir.file(f).c_str());
    table("C_in", 1, 9);
    table("C_out", 1, 14);
    writeSessionInfo(c + "_si", "3 1 4 1 5 1 6 1");
    std::unique_ptr<fdbtest::WriterProcess> writer;
    if (k.what == std::string("damaged")) damageSecondFrame(c + "_out");
    if (k.what == std::string("missing")) std::remove((c + "_out").c_str());
    if (k.what == std::string("held")) {
      writer = std::make_unique<fdbtest::WriterProcess>(fdbtest::tableLine(c + "_out", layout) +
                                                        "\nopen 1\nstop append 1 0\ngen 20 20\n");
      ASSERT_TRUE(writer->waitStopped());
    }
    const auto before = folderState(dir);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const admintest::Result r = run({"compact", "--exclude-msg-types", "D", "--connection", c});
      EXPECT_EQ(r.code, k.code) << r.err;
      EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Connection '" + c + "' was not compacted: '" + c + "_out' failed; no table was changed.\n"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(folderState(dir) == before) << "no backup, no temporary, no table or value changed";
    }
    if (writer) {
      writer->resume();
      EXPECT_EQ(writer->wait(), 0);
    }
  }
}

// The calls the sync-trace library recorded, one per line.
std::vector<std::string> traceLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(admintest::readFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

admintest::RunOptions traced(const fdbtest::TempDir& dir, const std::string& traceFile, long killAt = 0) {
  admintest::RunOptions options;
  char* real = realpath(dir.path().c_str(), nullptr);  // as the system names the files it opened
  const std::string folder = real != nullptr ? real : dir.path();
  std::free(real);
  options.environment = {std::string("LD_PRELOAD=") + SYNC_TRACE_LIBRARY, "FDB_TRACE_DIR=" + folder,
                         "FDB_TRACE_FILE=" + traceFile};
  if (killAt > 0) options.environment.push_back("FDB_TRACE_KILL_AT=" + std::to_string(killAt));
  return options;
}

std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// What a power cut leaves is what was synced: each copy is synced before it is renamed over
// its table, the folder after each name it gets, and the session-info values the tables'
// entries went into are synced before the first table is replaced (after a compaction that
// removed the last records, the tables would otherwise come back compacted with the old values).
TEST_F(CompactTest, ConnectionSyncsEachStepBeforeTheSwapThatDependsOnIt) {
  const std::string c = dir.file("C");
  table("C_in", 1, 9);
  table("C_out", 1, 6);
  writeSessionInfo(c + "_si", "3 1 4 1 5 1 6 1");
  fdbtest::TempDir traces;
  const std::string traceFile = traces.file("trace");
  const admintest::Result r =
      run({"compact", "--invert-filter", "--seq-num-range", "5", "99999", "--connection", c}, traced(dir, traceFile));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = traceLines(traceFile);
  std::ostringstream all;
  for (const auto& l : lines) all << l << "\n";
  SCOPED_TRACE(all.str());
  const std::size_t firstRename = std::min(indexOf(lines, "rename C_in_001 C_in"), indexOf(lines, "rename C_out_001 C_out"));
  ASSERT_LT(firstRename, lines.size());
  const std::size_t siWrite = indexOf(lines, "write C_si");
  const std::size_t siSync = indexOf(lines, "sync C_si");
  EXPECT_LT(siWrite, siSync);
  EXPECT_LT(siSync, firstRename) << "the session-info values are on disk before a table is replaced";
  for (const std::string t : {"C_in", "C_out"}) {
    const std::size_t rename = indexOf(lines, "rename " + t + "_001 " + t);
    ASSERT_LT(rename, lines.size()) << t;
    std::size_t lastWrite = 0;
    for (std::size_t i = 0; i < rename; ++i) {
      if (lines[i] == "write " + t + "_001") lastWrite = i;
    }
    const auto sync = std::find(lines.begin() + static_cast<long>(lastWrite), lines.end(), "sync " + t + "_001");
    EXPECT_LT(sync - lines.begin(), static_cast<long>(rename)) << t << ": the copy is synced before it replaces the table";
    const auto link = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind("link " + t + " ", 0) == 0; });
    ASSERT_NE(link, lines.end());
    EXPECT_NE(std::find(link, lines.begin() + static_cast<long>(rename), "sync ."), lines.begin() + static_cast<long>(rename))
        << t << ": the backup name is synced before the table is replaced";
    EXPECT_NE(std::find(lines.begin() + static_cast<long>(rename), lines.end(), "sync ."), lines.end())
        << t << ": the folder is synced after the swap";
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "write C_in") + std::count(lines.begin(), lines.end(), "write C_out"), 0)
      << "the tables themselves are never written";
}

// Killed at each of its steps, a connection's compaction leaves each table old or new (never
// short or mixed) and the session-info values old or new, new whenever a table is new; and a
// compaction run afterwards completes. The same with a damaged C_in compacted with
// --keep-readable.
TEST_F(CompactTest, ConnectionKilledAtEachStepLeavesOldOrNewTablesAndValues) {
  const std::string c = dir.file("C");
  const struct {
    const char* what;
    bool damaged;  // the length of C_in's record 2, a record the filter keeps
    std::vector<std::string> args;
  } cases[] = {{"intact", false, {"compact", "--invert-filter", "--seq-num-range", "5", "99999", "--connection", c}},
               {"C_in's record 2 damaged, --keep-readable", true,
                {"compact", "--keep-readable", "--invert-filter", "--seq-num-range", "5", "99999", "--connection", c}}};
  for (const auto& variant : cases) {
    SCOPED_TRACE(variant.what);
    for (const std::string& f : admintest::listFolder(dir.path())) std::remove(dir.file(f).c_str());
    table("C_in", 1, 9);
    table("C_out", 1, 6);
    writeSessionInfo(c + "_si", "3 1 4 1 5 1 6 1");
    if (variant.damaged) {
      fdbtest::Bytes bytes = fdbtest::readBytes(c + "_in");
      const std::size_t first = framesOf(bytes).starts[0] + 8;
      std::uint32_t length = 0;
      std::memcpy(&length, bytes.data() + first, 4);
      bytes[first + length] ^= 0x5a;
      fdbtest::writeBytes(c + "_in", bytes);
    }
    const auto initial = folderState(dir);
    const std::vector<std::string>& args = variant.args;
    auto restore = [&] {
      for (const std::string& f : admintest::listFolder(dir.path())) std::remove(dir.file(f).c_str());
      for (const auto& [name, bytes] : initial) fdbtest::writeBytes(dir.file(name), bytes);
    };
    auto scanIds = [&](const std::string& name, fdbErrorCode* rc) {
      fdbtest::LogCapture quiet;  // the damaged old table's WARNINGs
      std::vector<std::uint32_t> ids;
      fdbtest::Table t(fdbtest::openTable(dir.file(name), layout, TABLE_FILE_READ, rc));
      std::vector<fdbtest::ScannedRecord> records;
      if (*rc == 0) *rc = fdbtest::scanAll(t.get(), &records);
      for (const auto& record : records) ids.push_back(record.header.uniformId);
      return ids;
    };
    fdbtest::TempDir traces;
    const std::string traceFile = traces.file("trace");
    restore();
    ASSERT_EQ(run(args, traced(dir, traceFile)).code, 0);
    const std::size_t steps = traceLines(traceFile).size();
    const fdbtest::Bytes newValues = fdbtest::readBytes(c + "_si");
    ASSERT_NE(newValues, initial.at("C_si"));
    fdbErrorCode rc = 0;
    const std::map<std::string, std::vector<std::uint32_t>> newIds = {
        {"C_in", variant.damaged ? idsWhere(9, [](auto& r) { return r.header.msgSeqNum < 5 && r.header.msgSeqNum != 2; })
                           : idsWhere(9, [](auto& r) { return r.header.msgSeqNum < 5; })},
        {"C_out", idsWhere(6, [](auto& r) { return r.header.msgSeqNum < 5; })}};
    for (std::size_t k = 1; k <= steps; ++k) {
      SCOPED_TRACE("killed at step " + std::to_string(k));
      restore();
      ASSERT_EQ(run(args, traced(dir, traces.file("killed"), static_cast<long>(k))).code, 128 + 9);
      bool anyNew = false;
      for (const std::string t : {"C_in", "C_out"}) {
        const std::vector<std::uint32_t> ids = scanIds(t, &rc);
        ASSERT_EQ(rc, 0) << t;
        if (fdbtest::readBytes(dir.file(t)) == initial.at(t)) continue;
        EXPECT_EQ(ids, newIds.at(t)) << t << " is neither old nor new";
        anyNew = true;
      }
      const fdbtest::Bytes values = fdbtest::readBytes(c + "_si");
      EXPECT_TRUE(values == newValues || (values == initial.at("C_si") && !anyNew)) << "session-info values";
      const admintest::Result again = run(args);
      EXPECT_EQ(again.code, 0) << again.err;
      for (const std::string t : {"C_in", "C_out"}) EXPECT_EQ(scanIds(t, &rc), newIds.at(t)) << t;
      EXPECT_EQ(fdbtest::readBytes(c + "_si"), newValues);
    }
  }
}

// Killed at each of its steps (of the copy's writes, in several blocks of the write buffer, the
// first, one in the middle and the last), a compaction of one table leaves the table old or
// new, never short or mixed; the backup, when there is one, is the old table; and a compaction
// run afterwards completes. The same for a damaged table compacted with --keep-readable, which
// takes the same steps: the copy is synced before it replaces the table, and the backup name
// before that.
TEST_F(CompactTest, KilledAtEachStepOfABufferedCopyLeavesTheOldOrTheNewTable) {
  std::string script;
  for (std::uint32_t i = 1; i <= 130; ++i) {
    const std::string n = std::to_string(i);
    script += "record " + n + " " + n + " 0 " + n + " " + std::to_string(1700000000000000000LL + i) + " 8 0 0|CL" + n +
              "|EX" + n + "|-|8=FIX.4.4" + std::string(10000, 'x') + n + "|58=" + n + "|-\n";
  }
  const std::string path = dir.file("T_in");
  ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "\nopen 1\n" + script + "close\n"), 0);
  const fdbtest::Bytes intact = fdbtest::readBytes(path);
  const struct {
    const char* what;
    bool damaged;  // the length of record 13, in frame 3, a record the filter keeps
    std::vector<std::string> args;
  } cases[] = {{"intact", false, {"compact", "--seq-num-range", "11", "99999", path}},
               {"record 13 damaged, --keep-readable", true,
                {"compact", "--keep-readable", "--seq-num-range", "11", "99999", path}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fdbtest::Bytes old = intact;
    if (c.damaged) old[framesOf(intact).starts[3] + 8] ^= 0x5a;
    for (const std::string& f : admintest::listFolder(dir.path())) std::remove(dir.file(f).c_str());
    fdbtest::writeBytes(path, old);
    const std::vector<std::string>& args = c.args;
    fdbtest::TempDir traces;
    ASSERT_EQ(run(args, traced(dir, traces.file("trace"))).code, 0);
    const fdbtest::Bytes compacted = fdbtest::readBytes(path);
    ASSERT_GT(compacted.size(), 1u << 20) << "the copy goes out in more than one block";
    std::vector<std::uint32_t> kept;  // uniform ids 11 to 130, but the damaged record
    for (std::uint32_t i = 11; i <= 130; ++i) {
      if (!c.damaged || i != 13) kept.push_back(i);
    }
    EXPECT_EQ(idsOf(path), kept);
    const std::vector<std::string> lines = traceLines(traces.file("trace"));
    const std::size_t rename = indexOf(lines, "rename T_in_001 T_in");
    ASSERT_LT(rename, lines.size());
    EXPECT_LT(indexOf(lines, "sync T_in_001"), rename) << "the copy is synced before it replaces the table";
    const auto link = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("link T_in ", 0) == 0; });
    ASSERT_NE(link, lines.end());
    EXPECT_NE(std::find(link, lines.begin() + static_cast<long>(rename), "sync ."), lines.begin() + static_cast<long>(rename))
        << "the backup name is synced before the table is replaced";
    EXPECT_NE(std::find(lines.begin() + static_cast<long>(rename), lines.end(), "sync ."), lines.end());
    std::vector<std::size_t> writes;  // steps that write the copy (1-based)
    for (std::size_t k = 1; k <= lines.size(); ++k) {
      if (lines[k - 1] == "write T_in_001") writes.push_back(k);
    }
    ASSERT_GE(writes.size(), 2u);
    for (std::size_t k = 1; k <= lines.size(); ++k) {
      // Of the copy's writes, which all leave the table as it was, the first, one in the middle
      // and the last are enough.
      if (lines[k - 1] == "write T_in_001" && k != writes.front() && k != writes[writes.size() / 2] &&
          k != writes.back()) {
        continue;
      }
      SCOPED_TRACE("killed at step " + std::to_string(k) + " (" + lines[k - 1] + ")");
      for (const std::string& f : admintest::listFolder(dir.path())) std::remove(dir.file(f).c_str());
      fdbtest::writeBytes(path, old);
      ASSERT_EQ(run(args, traced(dir, traces.file("killed"), static_cast<long>(k))).code, 128 + 9);
      const fdbtest::Bytes now = fdbtest::readBytes(path);
      EXPECT_TRUE(now == old || now == compacted) << "the table is neither old nor new";
      for (const std::string& f : admintest::listFolder(dir.path())) {
        if (f.size() > 8 && f.rfind("T_in_", 0) == 0) {  // T_in_<minute>_<n>, not the copy T_in_001
          EXPECT_TRUE(fdbtest::readBytes(dir.file(f)) == old) << f << " is not the old table";
        }
      }
      const admintest::Result again = run(args);
      EXPECT_EQ(again.code, 0) << again.err;
      EXPECT_TRUE(fdbtest::readBytes(path) == compacted);
    }
  }
}

// Two compactions of a table that both may only read (the writer's lock held shared by each):
// the first, held just before it swaps its copy in, keeps the second out, which fails with 4
// and changes nothing; the first then completes, and the table holds its result.
TEST_F(CompactTest, SecondCompactionOfAReadOnlyTableFailsAndChangesNothing) {
  const std::string path = table("T_in", 1, 9);
  const admintest::RunOptions options = asTheOwner(path);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  admintest::RunOptions held = options;
  char* real = realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  held.environment = {"LD_PRELOAD=" + syncTraceLibrary(), std::string("FDB_TRACE_DIR=") + real,
                      "FDB_TRACE_STOP_AT=rename T_in_001 T_in"};
  std::free(real);
  admintest::Started first({"compact", "--seq-num-range", "1", "4", path}, held);
  ASSERT_TRUE(first.waitStopped()) << first.finish().err;
  const auto before = folderState(dir);
  ASSERT_EQ(before.size(), 3u) << "the table, its backup and the first one's copy";

  const admintest::Result second = run({"compact", "--seq-num-range", "5", "9", path}, options);
  EXPECT_EQ(second.code, FDB_SYSTEM_ERROR) << second.err;
  EXPECT_NE(second.err.find(path + ": cannot take the table's writer lock"), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("successfully"), std::string::npos) << second.err;
  EXPECT_TRUE(folderState(dir) == before) << "the second one changed nothing";

  first.resume();
  const admintest::Result r = first.finish();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Table '" + path + "' successfully compacted."), std::string::npos) << r.err;
  EXPECT_EQ(idsOf(path), idsWhere(9, [](auto& rec) { return rec.header.msgSeqNum <= 4; }));
  EXPECT_EQ(admintest::listFolder(dir.path()).size(), 2u) << "the table and its one backup";
}

// Where the kernel protects hard links (fs.protected_hardlinks = 1), a user may not link a file
// of another user that it may not write: the backup link of such a table is refused. The
// compaction fails with 4, names the files, and changes nothing.
TEST_F(CompactTest, BackupLinkRefusedForAnotherUsersTableNamesTheFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the compaction as a user who does not own the table";
  if (admintest::readFile("/proc/sys/fs/protected_hardlinks") != "1\n") GTEST_SKIP() << "hard links are not protected";
  const std::string path = table("T_in", 1, 9);
  const admintest::RunOptions options = asTheOwner(path);  // the folder belongs to that user
  ASSERT_EQ(chown(path.c_str(), 0, 0), 0);                 // the table to root, readable by all
  const auto before = folderState(dir);
  const admintest::Result r = run({"compact", "--seq-num-range", "1", "4", path}, options);
  EXPECT_EQ(r.code, FDB_SYSTEM_ERROR) << r.err;
  EXPECT_NE(r.err.find("Backuping source table: " + std::string(std::strerror(EPERM)) + " (link '" + path + "' to '" + path +
                       "_"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(folderState(dir) == before) << "no copy, no backup, the table as it was";
}

// A small tmpfs mounted on a folder for the length of a test: a real file system that fills.
// Mounting needs the privilege to (root in CI); where it is refused the test is skipped.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, std::size_t bytes) : folder_(folder) {
    mkdir(folder.c_str(), 0755);
    const std::string size = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// On a full file system compaction and the writer keep their codes and texts and add the
// system's reason: compaction fails with 13 and changes nothing, the writer closes its file
// with the WARNING and fails with 13.
TEST_F(CompactTest, FullFileSystemIsNamed) {
  const std::string source = table("T_in", 1, 400);
  const fdbtest::Bytes bytes = fdbtest::readBytes(source);
  const std::string folder = dir.file("small");
  // Room for the table and half its size again: not for a whole copy of it.
  SmallFileSystem fs(folder, (bytes.size() * 3 / 2 + 4095) / 4096 * 4096);
  if (!fs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  const std::string path = folder + "/T_in";
  fdbtest::writeBytes(path, bytes);

  const admintest::Result r = run({"compact", "--seq-num-range", "1", "100000", path});
  EXPECT_EQ(r.code, FDB_WRITE_ERROR) << r.err;
  EXPECT_NE(r.err.find(path + ": FileDB error (13): I/O error: unable to write to a file (No space left on device)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(fdbtest::readBytes(path), bytes);
  EXPECT_EQ(admintest::listFolder(folder), (std::vector<std::string>{"T_in"})) << "no copy or backup left";

  const std::string script = dir.file("append");
  admintest::writeFile(script, fdbtest::tableLine(path, layout) + "\nopen 1\ngen 401 100000\nclose\n");
  admintest::RunOptions shell;
  shell.program = "/bin/sh";
  const admintest::Result w = run({"-c", std::string(FDB_MT_WRITER) + " < " + script}, shell);
  EXPECT_EQ(w.code, FDB_WRITE_ERROR) << w.err;
  EXPECT_NE(w.err.find("Replica 0 closed due to file write error: I/O error: unable to write to a file (No space "
                       "left on device)\n"),
            std::string::npos)
      << w.err;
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

  // Without its table the backups may be all that is left: nothing is removed, and the command
  // fails with the table's code.
  std::remove(path.c_str());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"cleanup", "--connection", dir.file("T")}, {"cleanup", path},
        {"cleanup", "/nonexistent/T"}}) {
    const admintest::Result gone = run(args);
    EXPECT_EQ(gone.code, FDB_OPEN_FAILED) << args.back();
    EXPECT_EQ(admintest::listFolder(dir.path()), kept);
    EXPECT_NE(gone.err.find(": the table cannot be read (FileDB error (10): "), std::string::npos) << gone.err;
    EXPECT_NE(gone.err.find("; nothing was removed.\n\nExecution failed.\n"), std::string::npos) << gone.err;
  }
  // A connection without a pending table is cleaned up all the same.
  table("C_in", 1, 2);
  table("C_out", 1, 2);
  admintest::writeFile(dir.file("C_out_001"), "x");
  const admintest::Result connection = run({"cleanup", "--connection", dir.file("C")});
  EXPECT_EQ(connection.code, 0) << connection.err;
  EXPECT_FALSE(fdbtest::fileExists(dir.file("C_out_001")));
}

}  // namespace

namespace {

// A table whose last records are gone from its open frame though its index block names them (a
// bad sector read back as zeros): 11 records at 4 a frame, flushed, so that the index block
// names all 11 (the last uniform id 22); records 10 and 11 zeroed, the file as long as before.
class UnreadTailTest : public CompactTest {
 protected:
  std::string path = dir.file("T_in");
  fdbtest::Bytes damaged;

  void SetUp() override {
    admintest::writeTable(fdbtest::tableLine(path, layout) + "\nopen 1\ngen 1 11\nflush\nclose\n");
    damaged = fdbtest::readBytes(path);
    std::uint32_t headerSize = 0;
    std::memcpy(&headerSize, damaged.data() + 15, 4);
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    const fdbtest::RecordPlaces places =
        fdbtest::placesOf(damaged, headerSize, mt_getFrameFooterSize(t.get()), layout.messagesPerFrame, 11);
    std::fill(damaged.begin() + static_cast<long>(places.start[9]), damaged.end(), 0);
    fdbtest::writeBytes(path, damaged);
  }

  // The one backup in the folder.
  std::string backup() const {
    std::vector<std::string> files = admintest::listFolder(dir.path());
    files.erase(std::remove(files.begin(), files.end(), "T_in"), files.end());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : dir.file(files[0]);
  }
};

// Records the index block names and no walk reached are records lost: plain compact refuses the
// table as it refuses a damaged one, and changes nothing.
TEST_F(UnreadTailTest, PlainCompactRefusesAndChangesNothing) {
  const admintest::Result r = run({"compact", path});
  EXPECT_EQ(r.code, FDB_CONSISTENCY_ERROR) << r.err;
  EXPECT_NE(r.err.find(path + ": the index block names 11 record(s), 2 of them could not be read\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("'compact --keep-readable' compacts it"), std::string::npos) << r.err;
  EXPECT_TRUE(fdbtest::readBytes(path) == damaged);
  EXPECT_EQ(admintest::listFolder(dir.path()), std::vector<std::string>{"T_in"});
}

// The way out: --keep-readable copies the readable records, says how many the index block named
// that it could not copy, and keeps the damaged file under a name that cleanup leaves alone. The
// copy's index block carries the damaged table's last uniform id; print --indexes shows each
// index block as the file holds it.
TEST_F(UnreadTailTest, KeepReadableCountsTheRecordsItCouldNotCopyAndKeepsTheirOnlyCopy) {
  const admintest::Result r = run({"compact", "--keep-readable", path});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string kept = backup();
  EXPECT_EQ(kept.substr(kept.size() - 8), "_damaged") << kept;
  EXPECT_NE(r.err.find("Table '" + path + "' compacted keeping the readable records: 2 record(s) could not be "
                       "read; the damaged file is kept as '" + kept + "'.\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fdbtest::readBytes(kept) == damaged) << "the backup is the damaged file";
  std::vector<std::uint32_t> copied;
  for (std::uint32_t i = 1; i <= 9; ++i) copied.push_back(2 * i);
  EXPECT_EQ(idsOf(path), copied);
  for (const std::string& table : {kept, path}) {
    const admintest::Result indexes = run({"print", "--indexes", table});
    EXPECT_NE(indexes.out.find("--- TABLE INDEX ---\nLast UniformMsgId = 22\n"), std::string::npos)
        << table << "\n" << indexes.out;
  }

  // cleanup removes the other backups of the minute, and the temporaries, but not this one.
  const std::string minute = kept.substr(path.size() + 1, 13);
  const std::string other = path + "_" + minute + "_002";
  admintest::writeFile(other, "x");
  admintest::writeFile(path + "_001", "x");
  const admintest::Result cleanup = run({"cleanup", path});
  EXPECT_EQ(cleanup.code, 0) << cleanup.err;
  EXPECT_NE(cleanup.err.find("keeping " + kept + ": it holds records a compaction could not read"), std::string::npos)
      << cleanup.err;
  EXPECT_NE(cleanup.err.find("removing " + other + "\n"), std::string::npos) << cleanup.err;
  std::vector<std::string> left = {"T_in", kept.substr(dir.path().size() + 1)};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(admintest::listFolder(dir.path()), left);
  EXPECT_TRUE(fdbtest::readBytes(kept) == damaged);
}

// No uniform id is given twice: a writer that opens the copy takes the damaged table's last
// uniform id (22, the record 11 that could not be copied) as its last one, not the copy's last
// record's (18), and the record it appends follows it; a second writer after it goes on from
// the appended one.
TEST_F(UnreadTailTest, WriterOfTheCopyGivesIdsAfterTheDamagedTablesLastId) {
  const admintest::Result r = run({"compact", "--keep-readable", path});
  ASSERT_EQ(r.code, 0) << r.err;
  for (std::uint32_t expectedLast : {22u, 23u}) {
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table writer(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    std::uint32_t last = 0;
    ASSERT_EQ(mt_getLastUniformMessageId(writer.get(), &last), FDB_OK);
    EXPECT_EQ(last, expectedLast);
    fdbtest::OwnedRecord record = fdbtest::makeRecord(12 + (last - 22), layout);
    record.header.uniformId = last + 1;
    ASSERT_EQ(fdbtest::writeRecord(writer.get(), record), FDB_OK);
  }
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 1; i <= 9; ++i) expected.push_back(2 * i);
  expected.insert(expected.end(), {23, 24});
  EXPECT_EQ(idsOf(path), expected);
}

// Where every record could be read, --keep-readable says so and the backup is an ordinary one.
TEST_F(CompactTest, KeepReadableOnASoundTableSaysEveryRecordCouldBeRead) {
  const std::string path = table("T_in", 1, 6);
  const admintest::Result r = run({"compact", "--keep-readable", path});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> files = admintest::listFolder(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].rfind("T_in_", 0), 0u);
  EXPECT_EQ(files[1].find("_damaged"), std::string::npos);
  EXPECT_NE(r.err.find("Table '" + path + "' compacted keeping the readable records: every record could be read; "
                       "the old file is kept as '" + dir.file(files[1]) + "'.\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
