// tabledump as a program: usage, options and errors, a golden dump of a table written by the
// table writer process, and the raw scan's view of damaged tables.
#include <fcntl.h>
#include <sys/resource.h>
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

// Debug builds trace the library's NOTE and DEBUG lines on standard error: not the tool's.
std::string toolErrors(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("FileDB/C NOTE: ", 0) == 0 || line.rfind("FileDB/C DEBUG: ", 0) == 0) continue;
    kept += line + (lines.eof() ? "" : "\n");
  }
  return kept;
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
  run.err = toolErrors(slurp(err));
  return run;
}

// How a forked tabledump runs: where its standard output goes ("" = closed), an address-space
// limit (0 = none), and as an unprivileged user when the tests run as root.
struct Setting {
  std::string output = "out";  // a file of the capture folder, or an absolute path
  rlim_t addressSpace = 0;
  bool unprivileged = false;
};

DumpRun tabledumpWith(const std::string& cwd, const std::vector<std::string>& args,
                      const Setting& setting) {
  TempDir capture;
  const std::string err = capture.file("err");
  const bool captured = !setting.output.empty() && setting.output[0] != '/';
  const std::string out = captured ? capture.file(setting.output) : setting.output;
  std::vector<std::string> words{TABLEDUMP_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (setting.unprivileged) chmod(capture.path().c_str(), 0777);
  DumpRun run;
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);  // a tool that blocks fails the test instead of hanging it
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(e, 2);
    if (out.empty()) {
      close(1);
    } else {
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
    }
    if (setting.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(126);
    }
    if (setting.addressSpace) {
      const rlimit limit{setting.addressSpace, setting.addressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(TABLEDUMP_PROGRAM, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (captured) run.out = slurp(out);
  run.err = toolErrors(slurp(err));
  return run;
}

const char* const kUsage =
    "Usage: " TABLEDUMP_PROGRAM " [options] <list of message table files>\n"
    "\t--tf - Allows you plug in your own time formatting rule. Allowed symbols:\n"
    "\t  %Y - year\n\t  %m - month\n\t  %d - day of month\n\t  %H - hour\n\t  %M - minute\n"
    "\t  %S - second\n\t  %s - nanoseconds, nine digits (the first %s; a second one is strftime's\n"
    "\t       seconds since 1970).\n\t  Time is expressed as UTC.\n"
    "\t  If it's not specified it'll be treated as \"%Y-%m-%d %H:%M:%S.%s\".\n\n"
    "\t--pCN - Turns ON printing of connection name field.\n"
    "\t  If it's not specified it'll be treated as \"OFF\".\n\n"
    "\t--pIFCP - Turns ON printing of \"is from counterparty\" field.\n"
    "\t  If it's not specified it'll be treated as \"OFF\".\n\n"
    "\t--fs - Field separator between fields printed.\n"
    "\t  If it's not specified it'll be treated as \"<tab>\".\n\n"
    "Each file is printed as a line \"File: <name>\", a line of column names and a line per\n"
    "record. The columns are UniformMsgId MsgSeqNum PrevSeqNum ConnectionMsgId Timestamp MsgType "
    "IsPossDupFlag isOutOfSequence clOrdId ExecId Msg NonMetadataFields,\n"
    "then the table's configured string and numeric fields by their stored names;\n"
    "--pCN and --pIFCP put ConnectionName and IsFromCounterParty in front.\n"
    "<null> stands for a field that the record does not hold.\n"
    "The exit code is 1 after a parse error or when a file could not be printed, else 0.\n\n"
    "Example: " TABLEDUMP_PROGRAM " --fs \";\" --pCN logs/*_in\n";

TEST(Tabledump, UsageOptionsAndErrors) {
  TempDir dir;
  fdbtest::writeBytes(dir.file("notatable_in"), fdbtest::text("hello, this is no table", false));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {{}, 0, kUsage, ""},
      {{"-h"}, 0, kUsage, ""},
      {{"--pCN", "--help", "notatable_in"}, 0, kUsage, ""},
      {{"--fs"}, 1, "", "parse error: option \"--fs\" require additional parameter.\n"},
      {{"--tf"}, 1, "", "parse error: option \"--tf\" require additional parameter.\n"},
      {{"--xyz", "T"}, 1, "", "parse error: invalid option \"--xyz\"\n"},
      {{"--pCN", "--bad", "--worse"}, 1, "", "parse error: invalid option \"--bad\"\n"},
      {{"nomatch*"}, 0, "", "warning: can not find files with mask \"nomatch*\"\n"},
      {{"/nonexistent/a"}, 0, "", "warning: can not find files with mask \"/nonexistent/a\"\n"},
      {{"notatable_in"}, 1, "",
       "notatable_in: error 5: Invalid table signature. A table might be corrupted or created with "
       "previous FileDB version (or this is not a FileDB table).\n"
       "notatable_in: the file does not begin as a FileDB table does: check that the name is that of a table\n"},
      {{"missing_in_file_*", "--fs"}, 1, "",
       "warning: can not find files with mask \"missing_in_file_*\"\n"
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
  // strftime's %s reads the broken-down time in the local zone: the tool runs under UTC here.
  const char* zone = getenv("TZ");
  const std::string savedZone = zone ? zone : "";
  setenv("TZ", "UTC", 1);
  const DumpRun run = tabledump(dir.path(), {"--fs", "%n%s%n", "--tf", "%s|%s|%%s|%Y", "x"});
  if (zone) setenv("TZ", savedZone.c_str(), 1); else unsetenv("TZ");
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

// A record of a closed frame whose trailing length was damaged is passed over and said to be
// lost; the record after it in that frame is still read, the records of the open frame are
// shown too, and the file fails with 18 after all of them.
TEST(Tabledump, RawModePassesOverADamagedRecordAndShowsTheRest) {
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
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "FileDB/C WARNING: mfr_stepForward(): table ./t_in: frame at position 140: some of its "
            "records are damaged; 1 record(s) could not be read\n"
            "t_in: error 18: Read message failed consistency check. A table is possibly corrupted.\n");
  std::vector<std::string> ids;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 10 && line[0] == ' ') ids.push_back(line.substr(0, 10));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"         2", "         6", "         8", "        10"}));
}

const char* const kOpenFailed =
    "error 10: Unable to open a table file. The file might not exist or process might not have "
    "permission.\n";

// A FIFO (named, or matched by a mask) fails alone and at once; the table next to it is dumped.
TEST(Tabledump, NonRegularFilesFailWithoutBlocking) {
  TempDir dir;
  writeGoldenTable(dir, "t_in");
  ASSERT_EQ(mkfifo(dir.file("f_in").c_str(), 0600), 0);
  for (const auto& args : {std::vector<std::string>{"*_in"}, {"f_in", "t_in"}}) {
    const DumpRun run = tabledumpWith(dir.path(), args, Setting{});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, std::string("FileDB/C WARNING: tableFileOpen(): fopen() failed: not a regular "
                                   "file\nf_in: ") + kOpenFailed);
    EXPECT_NE(run.out.find("File: t_in\n"), std::string::npos);
    EXPECT_EQ(run.out.find("f_in"), std::string::npos);
  }
}

// A file the user may not read says so: no writer holds it.
TEST(Tabledump, PermissionDeniedIsReportedAsSuch) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  writeGoldenTable(dir, "p_in");
  chmod(dir.file("p_in").c_str(), 0);
  Setting unprivileged;
  unprivileged.unprivileged = true;
  const DumpRun run = tabledumpWith(dir.path(), {"p_in"}, unprivileged);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, std::string("FileDB/C WARNING: tableFileOpen(): fopen() failed: Permission "
                                 "denied\np_in: ") + kOpenFailed);
}

// Output that cannot be written is an error, never data silently lost.
TEST(Tabledump, FailedOutputEndsWithAnErrorAndNonZeroExit) {
  TempDir dir;
  writeGoldenTable(dir, "t_in");
  struct Case {
    std::string output;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"/dev/full", {"t_in", "t_in"}, "write error: No space left on device\n"},
      {"/dev/full", {}, "write error: No space left on device\n"},  // the usage
      {"", {"t_in"}, "write error: Bad file descriptor\n"},          // standard output closed
  };
  for (const Case& c : cases) {
    Setting setting;
    setting.output = c.output;
    const DumpRun run = tabledumpWith(dir.path(), c.args, setting);
    EXPECT_EQ(run.exitCode, 1) << c.output;
    EXPECT_EQ(run.err, c.err) << c.output;
  }
}

// A file whose open frame holds one record of 300 MiB (sparse on disk) cannot be read under a
// 192 MiB address space: that file fails with the out-of-memory line, the next one is dumped.
TEST(Tabledump, OutOfMemoryFailsOnlyThatFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  TempDir dir;
  const fdbtest::Layout layout{3, {}, {}};
  const std::string big = dir.file("a_in");
  {
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(big, layout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 1), FDB_OK);
  }
  const std::uint32_t length = 300u << 20;
  const std::uint32_t clOrdIdLength = length - 35 - 4 * 4 - 4;
  fdbtest::appendBytes(big, fdbtest::concat({fdbtest::u32le(length), fdbtest::u32le(2),
                                             fdbtest::u32le(2), fdbtest::u32le(1),
                                             fdbtest::u32le(2), fdbtest::u64le(1), fdbtest::text("D", false),
                                             fdbtest::Bytes(4 + 2, 0), fdbtest::u32le(clOrdIdLength)}));
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(fdbtest::readBytes(big).size()) + clOrdIdLength), 0);
  fdbtest::appendBytes(big, fdbtest::concat({fdbtest::Bytes(12, 0), fdbtest::u32le(length)}));
  writeGoldenTable(dir, "b_in");

  Setting limited;
  limited.addressSpace = rlim_t{192} << 20;
  const DumpRun run = tabledumpWith(dir.path(), {"*_in"}, limited);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "allocation failed - out of memory!\na_in: error 1: Out of memory.\n");
  EXPECT_NE(run.out.find("File: b_in\n"), std::string::npos);
  EXPECT_NE(run.out.find("8=FIX4"), std::string::npos);
}

}  // namespace
