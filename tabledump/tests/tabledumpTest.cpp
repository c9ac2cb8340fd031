// tabledump as a program: usage, options and errors, a golden dump of a table written by the
// table writer process, and the raw scan's view of damaged tables.
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "filedb/tests/mtTestSupport.h"
#include "filedb/tests/testSupport.h"

extern char** environ;

namespace {

using fdbtest::TempDir;

struct DumpRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

DumpRun tabledump(const std::string& cwd, const std::vector<std::string>& args) {
  TempDir capture;
  const std::string out = capture.file("out"), err = capture.file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> words{TABLEDUMP_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  DumpRun run;
  if (posix_spawn(&pid, TABLEDUMP_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = slurp(out);
  // Debug builds trace the library's NOTE and DEBUG lines on standard error: not the tool's.
  std::istringstream lines(slurp(err));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("FileDB/C NOTE: ", 0) == 0 || line.rfind("FileDB/C DEBUG: ", 0) == 0) continue;
    run.err += line + (lines.eof() ? "" : "\n");
  }
  return run;
}

const char* const kUsage =
    "Usage: " TABLEDUMP_PROGRAM " [options] <list of message table files>\n"
    "\t--tf - Allows you plug in your own time formatting rule. Allowed symbols:\n"
    "\t  %Y - year\n\t  %m - month\n\t  %d - day of month\n\t  %H - hour\n\t  %M - minute\n"
    "\t  %S - second\n\t  %s - millisecond.\n\n\n"
    "\t  If it's not specified it'll be treated as \"%Y-%m-%d %H:%M:%S.%s\".\n\n"
    "\t--pCN - Turns ON printing of connection name field.\n"
    "\t  If it's not specified it'll be treated as \"OFF\".\n\n"
    "\t--pIFCP - Turns ON printing of \"is from counterparty\" field.\n"
    "\t  If it's not specified it'll be treated as \"OFF\".\n\n"
    "\t--fs - Field separator between fields printed.\n"
    "\t  If it's not specified it'll be treated as \"<tab>\".\n\n";

TEST(Tabledump, UsageOptionsAndErrors) {
  TempDir dir;
  fdbtest::writeBytes(dir.file("notatable_in"), fdbtest::text("hello, this is no table", false));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {{}, 0, kUsage, ""},
      {{"--fs"}, 1, "", "parse error: option \"--fs\" require additional parameter.\n"},
      {{"--tf"}, 1, "", "parse error: option \"--tf\" require additional parameter.\n"},
      {{"--xyz", "T"}, 1, "", "parse error: invalid option \"--xyz\"\n"},
      {{"--pCN", "--bad", "--worse"}, 1, "", "parse error: invalid option \"--bad\"\n"},
      {{"nomatch*"}, 0, "", "warning: can not find files with mask \"nomatch*\"\n."},
      {{"notatable_in"}, 0, "",
       "notatable_in: error 5: Invalid table signature. A table might be corrupted or created with "
       "previous FileDB version (or this is not a FileDB table).\n"},
      {{"missing_in_file_*", "--fs"}, 1, "",
       "warning: can not find files with mask \"missing_in_file_*\"\n."
       "parse error: option \"--fs\" require additional parameter.\n"},
  };
  for (const Case& c : cases) {
    const DumpRun run = tabledump(dir.path(), c.args);
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(run.exitCode, c.exitCode) << what;
    EXPECT_EQ(run.out, c.out) << what;
    EXPECT_EQ(run.err, c.err) << what;
  }
}

// The table of the golden dumps, written by the table writer process: a configured string and
// two numeric fields, two records per frame (so the last record is in an open frame), a record
// whose string fields are all null (never shown by the raw scan).
std::string writeGoldenTable(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  const std::string script = "table " + path + " mpf 2 string Acct numeric Px numeric Qty\nopen 1\n"
      "record 1 1 0 1 1700000000123456789 D 0 0|CL1|EX1|ACC|8=FIX|-|l:42|d:1.5\n"
      "record 2 2 1 1073741823 1700000000500000000 0 1 0|-|-|-|8=FIX2|58=hi|-|-\n"
      "record 3 -3 0 5 0 A 1 1|-|-|-|-|-|-|-\n"
      "record 4 4 0 536870911 1700000001000000000 8 0 1|CL4|-|A4|8=FIX4|-|l:-7|-\n"
      "flush\n";
  EXPECT_EQ(fdbtest::runWriter(script), 0);
  return path;
}

TEST(Tabledump, GoldenDumpWithOptions) {
  TempDir dir;
  writeGoldenTable(dir, "conn1_in");
  const DumpRun run = tabledump(dir.path(), {"--pCN", "--pIFCP", "--fs", ";", "*_in"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "File: conn1_in\n"
            "ConnectionName;IsFromCounterParty;UniformMsgId;MsgSeqNum;PrevSeqNum;ConnectionMsgId;"
            "Timestamp;MsgType;IsPossDupFlag;isOutOfSequence;clOrdId;ExecId;Msg;NonMetadataFields;"
            "Acct;Px;Qty\n"
            "conn1;Y;         1;         1;         0;         1;2023-11-14 22:13:20.123456789;    D;0;0;"
            "CL1;EX1;8=FIX;<null>;ACC;42;1.500000\n"
            "conn1;Y;         2;         2;         1;1073741823;2023-11-14 22:13:20.500000000;    0;1;0;"
            "<null>;<null>;8=FIX2;58=hi;<null>;<null>;<null>\n"
            "conn1;Y;         4;         4;         0; 536870911;2023-11-14 22:13:21.000000000;    8;0;1;"
            "CL4;<null>;8=FIX4;<null>;A4;-7;<null>\n");
}

TEST(Tabledump, SeparatorAndTimeFormatAreNeverPrintfFormats) {
  TempDir dir;
  writeGoldenTable(dir, "x");
  const DumpRun run = tabledump(dir.path(), {"--fs", "%n%s%n", "--tf", "%s|%s|%%s|%Y", "x"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("UniformMsgId%n%s%nMsgSeqNum"), std::string::npos) << run.out;
  // The first %s is the nanoseconds, the second is strftime's (seconds since 1970).
  EXPECT_NE(run.out.find("%n%s%n123456789|1700000000|%s|2023%n%s%n"), std::string::npos) << run.out;
}

TEST(Tabledump, MaskKeepsItsDirectoryAndSortsItsMatches) {
  TempDir dir;
  mkdir(dir.file("logs").c_str(), 0700);
  writeGoldenTable(dir, "logs/b_in");
  writeGoldenTable(dir, "logs/a_in");
  writeGoldenTable(dir, "logs/c_out");
  mkdir(dir.file("logs/dir_in").c_str(), 0700);
  const DumpRun run = tabledump(dir.path(), {"--pCN", "logs/*_in"});
  EXPECT_EQ(run.exitCode, 0);
  const auto a = run.out.find("File: logs/a_in\n");
  const auto b = run.out.find("File: logs/b_in\n");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_EQ(run.out.find("c_out"), std::string::npos);
  EXPECT_EQ(run.out.find("dir_in"), std::string::npos);
  EXPECT_NE(run.out.find("\na\t         1\t"), std::string::npos) << run.out;
}

// A record whose trailing length was damaged is still shown; the records of the open frame
// are shown too.
TEST(Tabledump, RawModeShowsDamagedRecordAndOpenFrame) {
  TempDir dir;
  const fdbtest::Layout layout{3, {}, {}};
  const std::string path = dir.file("t_in");
  std::int64_t secondRecordEnd = 0;
  {
    fdbErrorCode rc = FDB_OK;
    messageTable* t = fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc);
    ASSERT_EQ(rc, FDB_OK);
    ASSERT_EQ(fdbtest::writeRange(t, layout, 1, 2), FDB_OK);
    secondRecordEnd = t->messageData.tableSize;
    ASSERT_EQ(fdbtest::writeRange(t, layout, 3, 5), FDB_OK);  // 4 and 5 in the open frame
    ASSERT_EQ(mt_flush(t), FDB_OK);
    mt_destroy(t);
  }
  fdbtest::flipByte(path, static_cast<std::size_t>(secondRecordEnd - 2));
  const DumpRun run = tabledump(dir.path(), {"t_in"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> ids;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 10 && line[0] == ' ') ids.push_back(line.substr(0, 10));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"         2", "         4", "         8", "        10"}));
}

}  // namespace
