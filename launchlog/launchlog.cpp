// launchlog: starts a command with its standard output and standard error going to a file
// (when REDIRECT_EXE_OUTPUT is "true") and returns as soon as the command has started; it
// does not wait for it. All of launchlog's own output goes to standard output.
//
// The command is started from its words, never through a shell: the quoted command-line text
// only appears in messages. Error codes are errno values, which become the exit code.

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LaunchOptions.h"

// A 32-bit program opens (and appends to) a file beyond 2 GB only with 64-bit file offsets.
static_assert(sizeof(off_t) == 8, "launchlog is built with _FILE_OFFSET_BITS=64");

namespace {

[[noreturn]] void showUsageAndExit(const char* argv0) {
  printUsage(stdout, argv0);
  std::fflush(stdout);
  std::exit(0);
}

std::string formatSystemMessage(int code) {
  char buffer[256];
  std::string text = strerror_r(code, buffer, sizeof buffer);  // "Unknown error N" when none
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  return text;
}

// Waits for one key press without echo when standard input is a terminal; otherwise reads
// one byte, which returns at once at the end of the input.
void waitForKey() {
  char key = 0;
  termios saved{};
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    [[maybe_unused]] ssize_t n = read(STDIN_FILENO, &key, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return;
  }
  [[maybe_unused]] ssize_t n = read(STDIN_FILENO, &key, 1);
}

[[noreturn]] void failWithError(int code, const std::string& what, const LaunchOptions& options) {
  std::printf("Error during %s: %s\n", what.c_str(), formatSystemMessage(code).c_str());
  std::fflush(stdout);
  if (!options.noWait) {
    std::printf("Press any key ...\n");
    std::fflush(stdout);
    waitForKey();
  }
  std::exit(code);
}

// Where the program may be: the word itself when it names a path, else each folder of PATH
// in order (the system's default folders when PATH is unset), as execvp searches.
std::vector<std::string> programCandidates(const char* program) {
  if (std::strchr(program, '/') != nullptr) return {program};
  std::vector<std::string> candidates;
  if (*program == '\0') return candidates;
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = end == start ? "." : folders.substr(start, end - start);
    candidates.push_back(folder + "/" + program);
    if (end == folders.size()) break;
    start = end + 1;
  }
  return candidates;
}

// Starts words[0] with the words as its arguments, its standard output and error on
// outputFd (when not -1), and returns 0, or the errno of the failure. The child reports a
// failed exec through a close-on-exec pipe, which closes unwritten when the exec succeeds;
// unlike posix_spawnp's, this report also survives a user-mode emulator (which runs a vfork
// as a fork). A file that is no program is refused (ENOEXEC), never handed to a shell.
int startCommand(char** words, int outputFd) {
  const std::vector<std::string> candidates = programCandidates(words[0]);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    int error = ENOENT;
    // dup2 onto itself would keep close-on-exec: clear it instead.
    const auto redirect = [outputFd](int target) {
      return outputFd == target ? fcntl(target, F_SETFD, 0) : dup2(outputFd, target);
    };
    if (outputFd != -1 && (redirect(STDOUT_FILENO) < 0 || redirect(STDERR_FILENO) < 0)) {
      error = errno;
    } else {
      bool denied = false;
      for (const std::string& candidate : candidates) {
        execv(candidate.c_str(), words);
        error = errno;
        if (error == EACCES) denied = true;
        if (error != ENOENT && error != ENOTDIR && error != EACCES) break;
      }
      if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
    }
    [[maybe_unused]] ssize_t n = write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t n = 0;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n != static_cast<ssize_t>(sizeof error)) return 0;
  waitpid(child, nullptr, 0);  // the child that failed to start
  return error;
}

[[noreturn]] void failWithLastError(const std::string& what, const LaunchOptions& options) {
  failWithError(errno, what, options);
}

}  // namespace

int main(int argc, char** argv) {
  LaunchOptions options;
  const int first = parseCommandLine(argc, argv, &options);
  if (first == 0 || first >= argc) showUsageAndExit(argv[0]);

  const char* redirect = std::getenv("REDIRECT_EXE_OUTPUT");
  const std::string rule = redirect == nullptr ? "" : redirect;
  if (rule != "true") {
    options.mode = NONE;
    options.path = nullptr;
    if (options.verbosity >= 1) {
      std::printf("Ignoring redirection rules since \"REDIRECT_EXE_OUTPUT\" environment variable is set to \"%s\"\n",
                  rule.c_str());
    }
  }

  const std::string commandLine = commandLineText(argc, argv, first);
  int outputFd = -1;
  if (options.path != nullptr) {
    const bool append = options.mode == APPEND;
    if (options.verbosity >= 2) std::printf("using file mode \"%s\"\n", append ? "a" : "w");
    // One open file serves both streams, so their writes keep their order. It is closed on
    // exec; the child keeps only its standard output and error.
    outputFd = open(options.path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (outputFd < 0) failWithLastError(std::string("creating file '") + options.path + "'", options);
    if (options.verbosity >= 1) {
      std::printf("Output redirected to \"%s\" in %s mode\n", options.path, outputModeName(options.mode));
    }
  } else if (options.verbosity >= 1) {
    std::printf("Output not redirected\n");
  }

  errno = 0;
  if (options.verbosity >= 1) std::printf("Using command line: '%s'\n", commandLine.c_str());
  std::fflush(stdout);
  const int rc = startCommand(argv + first, outputFd);
  if (rc != 0) failWithError(rc, "executing '" + commandLine + "'", options);
  return 0;
}
