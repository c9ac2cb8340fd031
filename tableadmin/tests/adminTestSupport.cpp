/*
 * Runs the command-line program for the tests, either as a forked child that writes into pipes or
 * inside the test process with descriptors 1 and 2 redirected to temporary files. Started forks in
 * its constructor and gathers output and exit status in finish(), which run() calls at once;
 * Background hands out lines while its child keeps running. Their destructors kill and reap a
 * child not yet waited for, so an aborted test leaves no process behind. The remaining functions
 * write tables, read files and pick results out of printed text.
 */
#include "adminTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "mtTestSupport.h"
#include "tableadmin/tableadmin.h"

namespace admintest {

std::string programPath() { return TABLEADMIN_PROGRAM; }
std::string tabledumpPath() { return TABLEDUMP_PROGRAM; }

std::string readFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

namespace {

// A debug build of the library also writes its notes and debug lines to standard error.
std::string withoutLibraryTrace(const std::string& text) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 tests only the start of the line, so a line that merely mentions the
    // prefix further on is kept.
    if (line.rfind("FileDB/C NOTE: ", 0) == 0 || line.rfind("FileDB/C DEBUG: ", 0) == 0) continue;
    kept += line + "\n";
  }
  // The loop ends each kept line with a newline, even a last one that had none: "abc" becomes
  // "abc\n" and is cut back to "abc" here.
  if (!text.empty() && text.back() != '\n' && !kept.empty()) kept.pop_back();
  return kept;
}

}  // namespace

// Output goes through pipes, not files: a file-size limit set for the program must not cut it.
Started::Started(const std::vector<std::string>& args, const RunOptions& options) : outputGone_(options.outputGone) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the executed program; dup2 in the child makes
  // copies without the flag. A write end left open elsewhere would keep finish() from seeing the
  // end of the output.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string program = options.program.empty() ? programPath() : options.program;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // An ignored signal stays ignored across execv, so writing to the closed pipe fails with EPIPE
    // instead of killing the program.
    if (options.outputGone) signal(SIGPIPE, SIG_IGN);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // putenv keeps the pointer and does not copy; the strings belong to options, which lives until
    // execv has replaced the process.
    for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
    if (!options.environment.empty()) {
      // A preloaded library comes before the sanitizer's run-time: let it.
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string value = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
      setenv("ASAN_OPTIONS", value.c_str(), 1);
    }
    // The group changes first: once setuid has given up root, setgid would be refused.
    if (options.user >= 0 && (setgid(static_cast<gid_t>(options.user)) != 0 || setuid(static_cast<uid_t>(options.user)) != 0)) {
      _exit(126);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; the test sees code 127, or 126 for a failed step before it.
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
  if (outputGone_) {
    // The child's copy of the read end closes at execv, so after this nobody reads the pipe.
    close(out_);
    out_ = -1;
  }
}

Started::~Started() {
  // Once the child has been reaped its process id may be reused, so ended_ guards the kill.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

bool Started::waitStopped() {
  if (ended_) return false;
  // WUNTRACED makes waitpid return for a stop as well as for an end. After an end, status_ keeps
  // the result for finish(), as the child cannot be waited for twice.
  if (waitpid(pid_, &status_, WUNTRACED) != pid_) return false;
  if (WIFSTOPPED(status_)) return true;
  ended_ = true;
  return false;
}

void Started::resume() { kill(pid_, SIGCONT); }

Result Started::finish() {
  std::string texts[2];
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  for (int open = (out_ >= 0 ? 1 : 0) + (err_ >= 0 ? 1 : 0); open > 0;) {
    // Both pipes are watched together, because a child blocked on a full one would not get to
    // close the other. poll passes over an entry whose descriptor is -1.
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[8192];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[k].append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  out_ = err_ = -1;
  if (!ended_) {
    while (waitpid(pid_, &status_, 0) == pid_ && WIFSTOPPED(status_)) kill(pid_, SIGCONT);
    ended_ = true;
  }
  Result r;
  r.out = texts[0];
  r.err = withoutLibraryTrace(texts[1]);
  // A program killed by SIGKILL (9) gives 137.
  r.code = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  return r;
}

Result run(const std::vector<std::string>& args, const RunOptions& options) { return Started(args, options).finish(); }

namespace {

std::string readAll(std::FILE* file) {
  std::string text;
  // The redirected descriptor shares its file offset with this stream, so after the writes it
  // stands at the end.
  std::rewind(file);
  char buffer[8192];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace

Result runHere(const std::vector<std::string>& args) {
  std::string program = programPath();
  std::vector<std::string> words(args);
  std::vector<char*> argv{program.data()};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (!out || !err) throw std::runtime_error("tmpfile");
  // Text buffered before the call must reach the real output, not the temporary files.
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  dup2(fileno(out), STDOUT_FILENO);
  dup2(fileno(err), STDERR_FILENO);
  Result r;
  r.code = runCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
  // Flushed before the descriptors are restored, or the command's last output would go to the
  // test's own.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  r.out = readAll(out);
  r.err = withoutLibraryTrace(readAll(err));
  std::fclose(out);
  std::fclose(err);
  return r;
}

Background::Background(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string program = programPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Only standard output is piped; standard error stays the test's own.
    dup2(pipeFds[1], 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  out_ = pipeFds[0];
}

Background::~Background() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool Background::readLine(std::string* line, int timeoutMs) {
  for (;;) {
    const std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      *line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    pollfd p{out_, POLLIN, 0};
    // The time limit holds for each wait, not for the whole call. A partial line stays in pending_
    // for the next call, and the end of the output also gives false.
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void writeTable(const std::string& script) {
  if (int rc = fdbtest::runWriter(script)) throw std::runtime_error("writer failed: " + std::to_string(rc));
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (!dir) return names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint32_t> printedIds(const std::string& out) {
  std::vector<std::uint32_t> ids;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::uint32_t id = 0;
    // Only lines that start with a space count: " 12\tx" gives 12, while "12 x" and a heading give
    // nothing.
    if (!line.empty() && line[0] == ' ' && (fields >> id)) ids.push_back(id);
  }
  return ids;
}

}  // namespace admintest
