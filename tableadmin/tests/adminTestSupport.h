// tableadmin tests: the program run as a separate process, with its output and exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace admintest {

struct Result {
  std::string out;  // standard output
  std::string err;  // standard error, without the library's notes and debug lines
  int code = -1;    // exit code, or 128 + signal
};

struct RunOptions {
  std::string cwd;                  // empty: the test's own
  long fileSizeLimit = -1;          // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); -1: none
  std::string program;              // empty: tableadmin
  bool outputGone = false;          // standard output a pipe nobody reads, SIGPIPE ignored
  std::vector<std::string> environment;  // NAME=VALUE entries added to the program's environment
  int user = -1;                    // run under this user and group id (needs root); -1: ours
};

// Runs the program with the arguments (argv[0] is added).
Result run(const std::vector<std::string>& args, const RunOptions& options = {});
// Runs tableadmin's command line in this process (the program's own code, without a process
// start): its standard output and error go to files for the call. Not for --follow, nor under
// a LogCapture (the library's WARNINGs would go there instead of standard error).
Result runHere(const std::vector<std::string>& args);

// The program started with the arguments and left running: stopped and continued by the
// test (a preload that stops it at a step), then waited for. Its output is collected by
// finish(), so it must not write more than a pipe holds before that.
class Started {
 public:
  Started(const std::vector<std::string>& args, const RunOptions& options = {});
  ~Started();  // kills it when still running
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  // Waits until it has stopped (SIGSTOP); false when it ended instead.
  bool waitStopped();
  void resume();
  Result finish();

 private:
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool outputGone_ = false;
  int status_ = 0;
  bool ended_ = false;
};

std::string programPath();
std::string tabledumpPath();

// tableadmin running in the background (print --follow), its standard output on a pipe.
class Background {
 public:
  explicit Background(const std::vector<std::string>& args);
  ~Background();  // kills it when still running
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // The next line of its output without the newline; false when none came within the time.
  bool readLine(std::string* line, int timeoutMs = 10000);

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// Writes a table with the FileDB writer program: the script lines after "table PATH ...".
void writeTable(const std::string& script);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

// The files in a folder, sorted.
std::vector<std::string> listFolder(const std::string& path);

// The uniform ids of the record lines of a print or dump (lines that begin with a number).
std::vector<std::uint32_t> printedIds(const std::string& out);

}  // namespace admintest
