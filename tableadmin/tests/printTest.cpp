// print and schema over tables written by the FileDB writer program in another process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "adminTestSupport.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using admintest::run;

// The last three names are goldenTable's own fields, strings before numerics. A table with other
// fields prints another header line, so this text fits only that table.
const char* const kHeader =
    "UniformMsgId\tMsgSeqNum\tPrevSeqNum\tConnectionMsgId\tTimestamp\tMsgType\tIsPossDupFlag\t"
    "isOutOfSequence\tclOrdId\tExecId\tMsg\tNonMetadataFields\tAccount\tQty\tPrice\n";

// GoogleTest builds a new fixture for each test, so each one has a folder of its own and may reuse
// a name such as T_in without meeting another test's table.
class PrintTest : public testing::Test {
 protected:
  fdbtest::TempDir dir;

  // Two records with nulls of every kind, one frame closed after them (mpf 2).
  std::string goldenTable() {
    const std::string path = dir.file("T_in");
    // A record line gives uniform id, MsgSeqNum, PrevSeqNum, connection message id, time in
    // nanoseconds, type and two flags, then the fields between bars, where "-" is a null. The
    // table's own string (ACC1) comes before the message text here, while print shows it after
    // NonMetadataFields. Numbers carry their type: l:42 prints as 42, d:1.5 as 1.500000.
    admintest::writeTable("table " + path + " mpf 2 string Account numeric Qty numeric Price\nopen 1\n"
                          "record 1 1 0 1 1289574977089000000 D 0 0|CL1|-|ACC1|8=FIX|58=x|l:42|d:1.5\n"
                          "record 2 2 1 2 1289574978000000001 8 1 0|CL2|EX2|-|8=FIX2|-|-|d:-2.25\n"
                          "close\n");
    return path;
  }

  // Records 1..count of the synthetic sequence (makeRecord), string Account, numeric Qty.
  std::string syntheticTable(const std::string& name, std::uint32_t count, std::uint32_t mpf = 4) {
    const std::string path = dir.file(name);
    // Record i of the sequence has uniform id 2 * i, so the ids expected in these tests are even:
    // record 7 prints as 14.
    admintest::writeTable("table " + path + " mpf " + std::to_string(mpf) +
                          " string Account numeric Qty\nopen 1\ngen 1 " + std::to_string(count) + "\nclose\n");
    return path;
  }
};

using admintest::printedIds;

// Whole outputs are compared, so padding, separators, blank lines and the null text are all fixed
// here. A change to any of them in print must be made in these strings too.
TEST_F(PrintTest, GoldenRecordLines) {
  const std::string path = goldenTable();
  // The four leading numbers are right-aligned in 10 columns and the message type in 5. The time
  // 1289574977089000000 is printed as a date with nine digits of nanoseconds.
  const std::string line1 =
      "         1\t         1\t         0\t         1\t2010-11-12 15:16:17.089000000\t    D\t0\t0\tCL1\t<null>\t"
      "8=FIX\t58=x\tACC1\t42\t1.500000\n";
  const std::string line2 =
      "         2\t         2\t         1\t         2\t2010-11-12 15:16:18.000000001\t    8\t1\t0\tCL2\tEX2\t"
      "8=FIX2\t<null>\t<null>\t<null>\t-2.250000\n";
  // Puts the separator in as plain text, character by character. The case with "%n%s" depends on
  // this: print must give those four characters as they stand and not treat them as a format.
  auto replaceTabs = [](std::string s, const std::string& by) {
    std::string out;
    for (char c : s) c == '\t' ? out += by : out += c;
    return out;
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{path}, "\nTable: T_in\n" + std::string(kHeader) + line1 + line2 + "\n"},
      {{"--fs", ";", path}, "\nTable: T_in\n" + replaceTabs(kHeader, ";") + replaceTabs(line1, ";") +
                                replaceTabs(line2, ";") + "\n"},
      {{"--fs", "%n%s", path}, "\nTable: T_in\n" + replaceTabs(kHeader, "%n%s") + replaceTabs(line1, "%n%s") +
                                   replaceTabs(line2, "%n%s") + "\n"},
      {{"--tf", "%H:%M:%S.%s|%s%%", "--lines", "1", path},
       "\nTable: T_in\n" + std::string(kHeader) +
           "         2\t         2\t         1\t         2\t15:16:18.000000001|000000001%\t    8\t1\t0\tCL2\tEX2\t"
           "8=FIX2\t<null>\t<null>\t<null>\t-2.250000\n\n"},
      {{"--pCN", "--pIFCP", "--fs", ",", "--seq-num-range", "1", "1", path},
       "\nTable: T_in\nConnectionName,IsFromCounterParty," + replaceTabs(kHeader, ",") + "T,Y," +
           replaceTabs(line1, ",") + "\n"},
  };
  for (const Case& c : cases) {
    const admintest::Result r = run(c.args);
    EXPECT_EQ(r.code, 0) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

// The expected ids come from building the same records again in memory and asking a predicate
// about each, so the test does not rely on print to say what the table holds.
TEST_F(PrintTest, FiltersSelectTheirRecordsAndInvertedTheRest) {
  const std::uint32_t count = 30;
  const std::string path = syntheticTable("F_in", count);
  // Must name the same fields in the same order as syntheticTable writes, or makeRecord would
  // build records that differ from the stored ones.
  fdbtest::Layout layout;
  layout.stringNames = {"Account"};
  layout.numericNames = {"Qty"};
  // Record 1's time. Successive records lie 1000123 ns apart, so t0 + 3 steps is record 4 and t0 +
  // 12 steps is record 13; both limits are included.
  const std::int64_t t0 = fdbtest::makeRecord(1, layout).header.timestamp;
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const fdbtest::OwnedRecord&)> wanted;
  };
  // In the predicates strings[0] is ClOrdID and strings[2] is Account, the first string after the
  // two built-in ones. CL99 lies beyond the 30 records and must simply match nothing. In a numeric
  // range NaN selects nulls, ":-5" has no lower limit, and commas join alternatives. The msg-ids
  // options compare the connection message id, not the uniform id.
  const std::vector<Case> cases = {
      {{"--seq-num-range", "5", "9"}, [](auto& r) { return r.header.msgSeqNum >= 5 && r.header.msgSeqNum <= 9; }},
      {{"--starting-time", std::to_string(t0 + 3 * 1000123), "--ending-time", std::to_string(t0 + 12 * 1000123)},
       [](auto& r) { return r.header.msgSeqNum >= 4 && r.header.msgSeqNum <= 13; }},
      {{"--exclude-msg-types", "0,8"}, [](auto& r) { return std::string(r.header.msgType) == "D"; }},
      {{"--is-poss-dup-flag", "TRUE"}, [](auto& r) { return r.header.isPossDupFlag != 0; }},
      {{"--is-poss-dup-flag", "no"}, [](auto& r) { return r.header.isPossDupFlag == 0; }},
      {{"--string-field-values", "ClOrdID", "CL3", "CL17", "CL99"},
       [](auto& r) { return r.strings[0] == "CL3" || r.strings[0] == "CL17"; }},
      {{"--string-field-values", "Account", "F2-5", "F2-21"},
       [](auto& r) { return !r.nulls[2] && (r.strings[2] == "F2-5" || r.strings[2] == "F2-21"); }},
      {{"--string-field-values", "MsgType", "0"}, [](auto& r) { return std::string(r.header.msgType) == "0"; }},
      {{"--numeric-field-range", "Qty", "1:10"},
       [](auto& r) { return r.numerics[0].type == MT_NUMERIC_LONG && r.numerics[0].value.l >= 1 && r.numerics[0].value.l <= 10; }},
      {{"--numeric-field-range", "Qty", "NaN"}, [](auto& r) { return r.numerics[0].type == MT_NUMERIC_NULL; }},
      {{"--numeric-field-range", "Qty", "NaN,:-5"},
       [](auto& r) { return r.numerics[0].type == MT_NUMERIC_NULL || r.numerics[0].value.l <= -5; }},
      {{"--numeric-field-range", "MsgSeqNum", "3,20:22"},
       [](auto& r) { return r.header.msgSeqNum == 3 || (r.header.msgSeqNum >= 20 && r.header.msgSeqNum <= 22); }},
      {{"--starting-msg-ids", "2", "--ending-msg-ids", "6"},
       [](auto& r) { return r.header.connectionMsgId >= 2 && r.header.connectionMsgId <= 6; }},
  };
  for (const Case& c : cases) {
    // Each record goes to exactly one of the two lists, in table order, so the plain and the
    // inverted run together must print the whole table once.
    std::vector<std::uint32_t> wanted, rest;
    for (std::uint32_t i = 1; i <= count; ++i) {
      const fdbtest::OwnedRecord r = fdbtest::makeRecord(i, layout);
      (c.wanted(r) ? wanted : rest).push_back(r.header.uniformId);
    }
    std::vector<std::string> args = c.args;
    // A filter such as --string-field-values takes several values in a row; --table marks where
    // they end, so that the path is not taken for one more.
    args.push_back("--table");
    args.push_back(path);
    const admintest::Result plain = run(args);
    EXPECT_EQ(plain.code, 0) << args[0] << " " << plain.err;
    EXPECT_EQ(printedIds(plain.out), wanted) << args[0] << " " << args[1];
    // Put in front, away from the filter's list of values. It moves the other arguments up by one,
    // so the option's name is args[1] from here on.
    args.insert(args.begin(), "--invert-filter");
    const admintest::Result inverted = run(args);
    EXPECT_EQ(inverted.code, 0) << inverted.err;
    EXPECT_EQ(printedIds(inverted.out), rest) << "inverted " << args[1] << " " << args[2];
  }
}

// Frame 3's minimum MsgSeqNum overwritten with 127 while its maximum stays 9: a filter on 7..9
// must not skip the frame. print reads it, says so and ends with 18; tabledump, which reads
// every frame, reports the same frame.
TEST_F(PrintTest, FooterBoundThatCannotBeTrueHidesNoFrame) {
  const std::string path = syntheticTable("B_in", 12, 3);
  std::string bytes = admintest::readFile(path);
  std::uint32_t headerSize = 0;
  // The header keeps its own size in four bytes at offset 15, which is not aligned for an integer,
  // so it is copied out. The first frame starts at that size.
  std::memcpy(&headerSize, bytes.data() + 15, 4);
  std::int64_t frame = headerSize, length = 0;
  // Each frame begins with its length in 8 bytes. The third pass reads the length without stepping
  // on, which leaves frame at the start of frame 3 (records 7 to 9) and length as that frame's
  // own.
  for (int f = 0; f < 3; ++f) {
    std::memcpy(&length, bytes.data() + frame, 8);
    if (f < 2) frame += length;
  }
  // 140 + 18 + 3768 = 3926 bytes, counted back from the end of the frame. The sum holds for this
  // table's fields only: another indexed string or numeric field changes it.
  const std::int64_t footerSize = 140 + 18 * 1 + 1256 * 3;  // one numeric field, three indexed strings
  // Above the frame's real maximum of 9 and above the wanted range 7 to 9, so a filter that
  // believed the footer would pass the frame by and lose all three records.
  const std::int32_t minSeqNum = 127;
  std::memcpy(bytes.data() + frame + length - footerSize, &minSeqNum, 4);
  admintest::writeFile(path, bytes);
  const std::string warning = "frame at position " + std::to_string(frame) + ": the bounds in its footer cannot be true";
  // One run prints the range from the front; the other asks for its last two records, so the seek
  // for those must not skip the frame either.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--seq-num-range", "7", "9", path},
                                               std::vector<std::string>{"--seq-num-range", "7", "9", "-n", "2", path}}) {
    const admintest::Result r = run(args);
    EXPECT_EQ(r.code, 18) << r.err;
    // The run without -n has four arguments and gives records 7 to 9; the one with -n 2 gives the
    // last two of them.
    EXPECT_EQ(printedIds(r.out), args.size() == 4 ? (std::vector<std::uint32_t>{14, 16, 18})
                                                  : (std::vector<std::uint32_t>{16, 18}));
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  }
  admintest::RunOptions dump;
  dump.program = admintest::tabledumpPath();
  // No filter is given, so all 12 records are expected. The exit code is 1 here, where print ends
  // with 18 for the same warning.
  const admintest::Result r = run({path}, dump);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(printedIds(r.out).size(), 12u);
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
}

// The frames hold records 1-3, 4-6, 7-9 and 10. The last five records therefore begin with record
// 6, at the end of the second frame.
TEST_F(PrintTest, LinesGiveTheLastMatchingRecordsAcrossFrames) {
  const std::string path = syntheticTable("L_in", 10, 3);  // frames of 3, the last one open
  EXPECT_EQ(printedIds(run({"--lines", "5", path}).out), (std::vector<std::uint32_t>{12, 14, 16, 18, 20}));
  // Record 10 (id 20) has type 0. The count applies to records that pass the filter, so the answer
  // reaches back to record 6 instead of giving three lines.
  EXPECT_EQ(printedIds(run({"-n", "4", "--exclude-msg-types", "0", path}).out),
            (std::vector<std::uint32_t>{12, 14, 16, 18}));
  // Asking for more records than the table has gives the whole table, and asking for none is a
  // success with no records, not an error.
  EXPECT_EQ(printedIds(run({"--lines", "50", path}).out).size(), 10u);
  const admintest::Result none = run({"--lines", "0", path});
  EXPECT_EQ(none.code, 0);
  EXPECT_TRUE(printedIds(none.out).empty());
}

// A writer stopped or killed in the middle of a record leaves part of it in the file: --lines
// counts whole records only, so the part never takes the place of one of them.
TEST_F(PrintTest, LinesCountWholeRecordsWhileARecordIsHalfWritten) {
  for (const char* how : {"stop", "die"}) {
    SCOPED_TRACE(how);
    // A new folder for each pass: the second writer must start a new table and not append to the
    // first one's.
    fdbtest::TempDir folder;
    const std::string path = folder.file("H_in");
    // The writer is told to generate 14 records but halts during the tenth append, so records 1 to
    // 9 are whole and the tenth is partial. With "stop" the process still exists while print
    // reads; with "die" it is gone.
    fdbtest::WriterProcess writer("table " + path + " mpf 4 string Account numeric Qty\nopen 2\n" + how +
                                  " append 10 -3\ngen 1 14\nclose\n");
    if (std::string(how) == "stop") {
      ASSERT_TRUE(writer.waitStopped());
    } else {
      // 128 plus the signal number: 9 is SIGKILL, so the writer had no chance to tidy up its file.
      ASSERT_EQ(writer.wait(), 128 + 9);
    }
    const admintest::Result three = run({"--lines", "3", path});
    EXPECT_EQ(three.code, 0) << three.err;
    EXPECT_EQ(printedIds(three.out), (std::vector<std::uint32_t>{14, 16, 18}));
    // Records 7 and 9 have type D, so the last two others are 6 and 8. The partial record must not
    // use up a place when a filter is active either.
    EXPECT_EQ(printedIds(run({"-n", "2", "--exclude-msg-types", "D", path}).out),
              (std::vector<std::uint32_t>{12, 16}));
    EXPECT_TRUE(printedIds(run({"--lines", "0", path}).out).empty());
  }
}

// Following for a reader that has gone (SIGPIPE ignored, so writes fail with EPIPE) ends with
// a failure instead of waiting for records forever.
TEST_F(PrintTest, FollowEndsWhenItsOutputIsGone) {
  const std::string path = syntheticTable("G_in", 3);
  admintest::RunOptions gone;
  gone.outputGone = true;
  const admintest::Result r = run({"--follow", path}, gone);
  // Only failure is required, not a particular code. The message on the error stream is still
  // expected, as only the output has lost its reader.
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("\nExecution failed.\n"), std::string::npos) << r.err;
}

TEST_F(PrintTest, FollowPrintsRecordsAWriterAppendsLater) {
  const std::string path = syntheticTable("W_in", 4, 3);
  admintest::Background follower({"-f", "--lines", "2", path});
  std::vector<std::uint32_t> ids;
  std::string line;
  // Waits for records 3 and 4 before anything is appended. Were the writer started sooner, the
  // follower might work out its last two records from the longer table. Header lines yield no ids,
  // and the loop also ends if readLine fails.
  while (ids.size() < 2 && follower.readLine(&line)) {
    for (std::uint32_t id : printedIds(line + "\n")) ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{6, 8}));
  // Same path and layout, so the writer appends. Records 5 to 9 complete the second frame and fill
  // the third, which makes the follower cross frame boundaries while it waits for data.
  admintest::writeTable("table " + path + " mpf 3 string Account numeric Qty\nopen 1\ngen 5 9\nclose\n");
  while (ids.size() < 7 && follower.readLine(&line)) {
    for (std::uint32_t id : printedIds(line + "\n")) ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{6, 8, 10, 12, 14, 16, 18}));
}

TEST_F(PrintTest, ConnectionMergesItsTablesByUniformId) {
  const std::string c = dir.file("C");
  // Uniform id 4 is stored in both tables, to fix the order of a tie: the record from C_in comes
  // before the one from C_out.
  admintest::writeTable("table " + c + "_in mpf 2\nopen 1\n"
                        "record 1 1 0 1 1000 D 0 0|A1|-|m1|-\nrecord 3 2 0 2 3000 D 0 0|A3|-|m3|-\n"
                        "record 4 3 0 3 4000 D 0 0|A4|-|m4|-\nclose\n");
  admintest::writeTable("table " + c + "_out mpf 2\nopen 1\n"
                        "record 2 1 0 1 2000 8 0 0|B2|-|m2|-\nrecord 4 2 0 2 4000 8 0 0|B4|-|m4|-\nclose\n");
  const admintest::Result r = run({"--pCN", "--pIFCP", "--connection", c});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "") << "a missing C_pend is silent";
  EXPECT_EQ(printedIds(r.out), (std::vector<std::uint32_t>{}));  // lines begin with the connection name
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // Keeps the connection name, the direction and the padded id: the inner find gives the tab
    // after Y or N, the outer one the tab after the id. The title and header lines begin with
    // "Connection", not with C and a tab, and are left out.
    if (line.rfind("C\t", 0) == 0) lines.push_back(line.substr(0, line.find('\t', line.find('\t', 2) + 1)));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"C\tY\t         1", "C\tN\t         2", "C\tY\t         3",
                                             "C\tY\t         4", "C\tN\t         4"}));
  EXPECT_EQ(r.out.find("\nConnection: " + c + "\nConnectionName\tIsFromCounterParty\tUniformMsgId"), 0u);

  // With no table at all, the failures of _in and _out are both reported by path, while the absent
  // _pend still goes unmentioned.
  const admintest::Result missing = run({"--connection", dir.file("none")});
  EXPECT_EQ(missing.code, FDB_OPEN_FAILED);
  EXPECT_NE(missing.err.find(dir.file("none") + "_in: FileDB error (10): "), std::string::npos);
  EXPECT_NE(missing.err.find(dir.file("none") + "_out: FileDB error (10): "), std::string::npos);
  EXPECT_EQ(missing.err.find("none_pend"), std::string::npos);
}

TEST_F(PrintTest, IndexesInterleaveFrameDumpsWithTheirRecords) {
  // Seven records in frames of three: two closed frames and an open one holding record 7, id 14.
  const std::string path = syntheticTable("I_in", 7, 3);
  const admintest::Result r = run({"--indexes", path});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string& o = r.out;
  // The table's index as its index block holds it: saved when frame 2 closed (record 6, id 12),
  // the writer closed the table without a flush.
  const std::size_t tableIndex = o.find("--- TABLE INDEX ---\nLast UniformMsgId = 12\n");
  const std::size_t header = o.find("UniformMsgId\tMsgSeqNum");
  // The dump of a closed frame has a table index of its own, with the last id as of that frame: 6
  // after record 3, while the table's saved one says 12.
  const std::size_t frame1 = o.find("\n=== FRAME #1 (messages: 3) ===\n--- TABLE INDEX ---\nLast UniformMsgId = 6\n");
  const std::size_t record1 = o.find("\n         2\t");
  const std::size_t record3 = o.find("\n         6\t");
  const std::size_t frame2 = o.find("\n=== FRAME #2 (messages: 3) ===\n");
  const std::size_t record4 = o.find("\n         8\t");
  ASSERT_NE(frame2, std::string::npos) << o;
  // The order required is the table index, the column header, then for each frame its dump
  // followed by its records.
  EXPECT_LT(tableIndex, header);
  EXPECT_LT(header, frame1);
  EXPECT_LT(frame1, record1);
  EXPECT_LT(record3, frame2);
  EXPECT_LT(frame2, record4);
  // The bounds of records 1 to 3: ids 2 to 6 and times one to three steps of 1000123 ns after
  // 22:13:20, so the maximum ends in .003000369.
  EXPECT_NE(o.find("--- FRAME INDEX ---\nUniformMsgId Min, Max = 2, 6\nMsgSeqNum Min, Max = 1, 3\n"
                   "App To ConnMsgId Min, Max = 1, 3\nTimestamp Min, Max = 2023-11-14 22:13:20.001000123, "
                   "2023-11-14 22:13:20.003000369\nQty Min, Max = -6, -4\n\n"),
            std::string::npos)
      << o;
  EXPECT_LT(o.find("\n=== FRAME #3 (messages: 1) ===\n"), o.find("\n        14\t")) << "the open frame too";
}

TEST_F(PrintTest, FilterNamingAFieldTheTableLacksFails) {
  const std::string path = goldenTable();
  for (const auto& [option, message] : std::vector<std::pair<std::string, std::string>>{
           {"--string-field-values", "String field 'Foo' does not exist in a table.\n"},
           {"--numeric-field-range", "Numeric field 'Foo' does not exist in a table.\n"}}) {
    // The option itself is well formed; only the table can show that Foo is not one of its fields.
    // The error therefore names the field first and then the table, with code 8.
    const admintest::Result r = run({option, "Foo", "1", "--table", path});
    EXPECT_EQ(r.code, FDB_WRONG_PARAMETER);
    EXPECT_EQ(r.err, message + "FileDB filter error.\n" + path + ": FileDB error (8): " +
                         fdb_getErrorMessage(8) + "\n\nExecution failed.\n");
  }
}

TEST_F(PrintTest, SessionInfoTablePrintsItsTagsAndHasNoSchema) {
  const std::string path = dir.file("C_si");
  {
    // The block ends the tool's life before print runs. Each command is answered with "0", and
    // reading that answer before sending the next one makes sure the table is written and closed
    // by then.
    fdbtest::ChildProcess tool({FDB_SI_TOOL});
    tool.writeLine("open " + path + " 1 3 12");
    ASSERT_EQ(tool.readLine(), "0");
    // Sets field 3 to 77 and field 12 to -5. In print's output 3 appears under a name and 12 as
    // TAG#12.
    tool.writeLine("write 3 77 12 -5");
    ASSERT_EQ(tool.readLine(), "0");
    tool.writeLine("close");
    ASSERT_EQ(tool.readLine(), "0");
  }
  const admintest::Result r = run({path});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "\nTable: C_si\n  IN_MSG_SEQ_NUM        : 77\n  TAG#12                : -5\n\n");

  const admintest::Result schema = run({"schema", path});
  EXPECT_EQ(schema.code, FDB_TYPE_MISMATCH);
  EXPECT_EQ(schema.err, path + ": FileDB error (9): " + fdb_getErrorMessage(9) + "\n\nExecution failed.\n");
}

TEST_F(PrintTest, SchemaOfTablesAndConnections) {
  const std::string path = goldenTable();
  // The built-in fields, listed before the table's own. Some names differ from print's columns
  // (MsgType is the same, UniformMsgId is not), and the message text is not listed.
  const std::string fields =
      "  Field                                : Type\n\n"
      "  ConnectionUniformMessageId           : INT32\n  MsgSeqNum                            : INT32\n"
      "  PrevSeqNum                           : INT32\n  ConnectionMessageId                  : INT32\n"
      "  Timestamp                            : INT64\n  MsgType                              : STRING(5)\n"
      "  PossDupFlag                          : BOOLEAN\n  IsOutOfSequence                      : BOOLEAN\n"
      "  ClOrdID                              : STRING\n  ExecID                               : STRING\n\n";
  // Goes to the error stream, so the output holds the schema alone. A connection of two tables
  // gives it once, as the comparison with c.err below shows.
  const std::string note =
      "Note: fields with types INT32, INT64 and BOOLEAN can be used in a numeric\n"
      "   filter (BOOLEAN type has values 0 and 1).\n";
  const admintest::Result r = run({"schema", path});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "\nTable: " + path + "\n" + fields +
                       "  Account                              : STRING\n"
                       "  Qty                                  : NUMERIC\n"
                       "  Price                                : NUMERIC\n\n");
  EXPECT_EQ(r.err, note);

  // goldenTable has already made T_in, so this second table completes connection T. It has no
  // fields of its own, which leaves just the built-in list in its part of the output.
  admintest::writeTable("table " + dir.file("T_out") + " mpf 2\nopen 1\nclose\n");
  const admintest::Result c = run({"schema", "--connection", dir.file("T")});
  EXPECT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(c.err, note) << "no T_pend: not tried";
  EXPECT_EQ(c.out.find("\nConnection: " + dir.file("T") + "\n\nTable: " + path + "\n"), 0u);
  EXPECT_NE(c.out.find("\nTable: " + dir.file("T_out") + "\n" + fields + "\n\n"), std::string::npos);
}

}  // namespace
