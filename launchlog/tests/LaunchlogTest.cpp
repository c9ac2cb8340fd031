// The 32-bit launchlog program from the outside: real children (/bin/sh) writing into real
// files. launchlog returns before its child ends, so what the child writes is awaited by
// polling for its last line, within a bound. Where the kernel runs no 32-bit programs,
// launchlog runs under the user-mode emulator (LAUNCHLOG_EMULATOR).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr auto kBound = std::chrono::seconds(20);

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The file's text once it ends with ending, or whatever it holds when the bound runs out.
std::string awaitEnding(const fs::path& path, const std::string& ending) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = readFile(path);
    if (text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return text;
}

// The words that start launchlog: the program itself, or the emulator and the program when
// the kernel refuses the program's format.
std::vector<std::string> launcherWords() {
  static const std::vector<std::string> words = [] {
    char* argv[] = {const_cast<char*>(LAUNCHLOG_PROGRAM), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, LAUNCHLOG_PROGRAM, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
      waitpid(pid, nullptr, 0);
      return std::vector<std::string>{LAUNCHLOG_PROGRAM};
    }
    return std::vector<std::string>{LAUNCHLOG_EMULATOR, LAUNCHLOG_PROGRAM};
  }();
  return words;
}

struct Outcome {
  int exitCode = -1;
  std::string out;  // launchlog's standard output
};

class LaunchlogTest : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "launchlogXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs launchlog with words, REDIRECT_EXE_OUTPUT set to redirect (unset when none), and
  // standard input from stdinFd (else /dev/null); waits for launchlog alone.
  Outcome launch(const std::vector<std::string>& words, std::optional<std::string> redirect = "true", int stdinFd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "REDIRECT_EXE_OUTPUT=", 20) != 0) env.emplace_back(*e);
    }
    if (redirect) env.push_back("REDIRECT_EXE_OUTPUT=" + *redirect);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = launcherWords();
    if (all.front().empty()) {
      ADD_FAILURE() << "this kernel runs no 32-bit programs, and no emulator was found";
      return Outcome{};
    }
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : all) argv.push_back(w.data());
    argv.push_back(nullptr);

    const fs::path out = dir_ / "launchlog.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome run;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start launchlog: " << std::strerror(rc);
      return run;
    }
    // launchlog must return without waiting for its child: bounded, so that a launcher that
    // waits fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "launchlog did not return";
      return run;
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(out);
    return run;
  }

  fs::path dir_;
};

TEST_F(LaunchlogTest, WithoutACommandItPrintsTheUsage) {
  Outcome bare = launch({});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_EQ(bare.out.rfind("\nUsage: launchlog [-v] [-h] [{-a|-o} <outputFilePath>] -c <command>\n", 0), 0u) << bare.out;

  Outcome wrong = launch({"-x", "-c", "true"});
  EXPECT_EQ(wrong.exitCode, 0);
  EXPECT_EQ(wrong.out.rfind("Command line parsing error: option: \"-x\" is invalid\n\nUsage: ", 0), 0u) << wrong.out;
}

// Both streams share one open file: the child's writes land in the order it made them.
TEST_F(LaunchlogTest, StdoutAndStderrInterleaveInOrder) {
  const fs::path log = dir_ / "run.log";
  Outcome run = launch({"-o", log, "-c", "sh", "-c", "for i in 1 2 3 4 5; do echo out $i; echo err $i >&2; done; echo done"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  std::string expected;
  for (int i = 1; i <= 5; ++i) expected += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  EXPECT_EQ(awaitEnding(log, "done\n"), expected + "done\n");
}

// The file is open in the child as its standard output and error only: the launcher's own
// descriptor does not reach it.
TEST_F(LaunchlogTest, TheChildHoldsTheFileOnlyAsItsStandardStreams) {
  const fs::path log = dir_ / "fds.log";
  Outcome run = launch({"-o", log, "-c", "sh", "-c", "ls -l /proc/$$/fd; echo done"});
  EXPECT_EQ(run.exitCode, 0);
  const std::string listing = awaitEnding(log, "done\n");
  const std::string target = " -> " + log.string() + "\n";
  std::size_t count = 0;
  for (std::size_t at = listing.find(target); at != std::string::npos; at = listing.find(target, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << listing;
  EXPECT_NE(listing.find(" 1 -> " + log.string()), std::string::npos) << listing;
  EXPECT_NE(listing.find(" 2 -> " + log.string()), std::string::npos) << listing;
}

TEST_F(LaunchlogTest, OverwriteTruncatesAndAppendAppends) {
  const std::string old = "an older and much longer first run\n";
  struct Case {
    const char* option;
    std::string expected;
  };
  const Case cases[] = {{"-o", "new\n"}, {"-a", old + "new\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const fs::path log = dir_ / "run.log";
    writeFile(log, old);
    Outcome run = launch({c.option, log, "-c", "echo", "new"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(awaitEnding(log, "new\n"), c.expected);
  }
}

// The option takes effect only when REDIRECT_EXE_OUTPUT is exactly "true"; else the child
// writes where launchlog does, and the file is left alone.
TEST_F(LaunchlogTest, RedirectionNeedsExactlyTrue) {
  const std::optional<std::string> values[] = {std::nullopt, "", "TRUE", "true ", "1", "yes"};
  for (const auto& value : values) {
    SCOPED_TRACE(value.value_or("<unset>"));
    const fs::path log = dir_ / "kept.log";
    writeFile(log, "kept\n");
    Outcome run = launch({"-v", "-o", log, "-c", "echo", "child"}, value);
    EXPECT_EQ(run.exitCode, 0);
    const std::string expected = "Ignoring redirection rules since \"REDIRECT_EXE_OUTPUT\" environment variable is set to \"" +
                                 value.value_or("") +
                                 "\"\n"
                                 "Output not redirected\n"
                                 "Using command line: 'echo child'\n"
                                 "child\n";
    EXPECT_EQ(awaitEnding(dir_ / "launchlog.out", "child\n"), expected);
    EXPECT_EQ(readFile(log), "kept\n");
  }
}

TEST_F(LaunchlogTest, VerboseLinesNameTheFileModeAndCommandLine) {
  const fs::path log = dir_ / "v.log";
  Outcome run = launch({"-v", "-v", "-a", log, "-c", "echo", "a b", "x_1"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "using file mode \"a\"\n"
                     "Output redirected to \"" + log.string() + "\" in APPEND mode\n"
                     "Using command line: 'echo \"a b\" x_1'\n");
  EXPECT_EQ(awaitEnding(log, "\n"), "a b x_1\n");
}

// The words go to the child as they are: no shell splits, expands or runs anything in them.
TEST_F(LaunchlogTest, WordsReachTheChildIntact) {
  const fs::path log = dir_ / "words.log";
  const std::vector<std::string> words = {"a b", "say \"hi\"", "back\\slash", "", "$HOME", "x; touch injected", "*"};
  std::vector<std::string> command = {"-o", log, "-c", "sh", "-c", "printf '[%s]\\n' \"$@\"; echo done", "sh"};
  command.insert(command.end(), words.begin(), words.end());
  Outcome run = launch(command);
  EXPECT_EQ(run.exitCode, 0);
  std::string expected;
  for (const std::string& w : words) expected += "[" + w + "]\n";
  EXPECT_EQ(awaitEnding(log, "done\n"), expected + "done\n");
  EXPECT_FALSE(fs::exists("injected"));
  EXPECT_FALSE(fs::exists(dir_ / "injected"));
}

TEST_F(LaunchlogTest, FailuresExitWithTheirErrorCode) {
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {{"-nw", "-c", "nosuchprogram4711", "x y"},
       ENOENT,
       "Error during executing 'nosuchprogram4711 \"x y\"': No such file or directory\n"},
      // Without -nw it asks for a key, and the end of its input answers at once.
      {{"-c", "nosuchprogram4711"},
       ENOENT,
       "Error during executing 'nosuchprogram4711': No such file or directory\nPress any key ...\n"},
      {{"-nw", "-o", (dir_ / "missing" / "x.log").string(), "-c", "true"},
       ENOENT,
       "Error during creating file '" + (dir_ / "missing" / "x.log").string() + "': No such file or directory\n"},
      {{"-nw", "-c", dir_.string()}, EACCES, "Error during executing '\"" + dir_.string() + "\"': Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Outcome run = launch(c.words);
    EXPECT_EQ(run.exitCode, c.code);
    EXPECT_EQ(run.out, c.out);
  }
}

// launchlog returns while its child still runs, and the child reads launchlog's standard input.
TEST_F(LaunchlogTest, ReturnsWhileTheChildStillRuns) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const fs::path log = dir_ / "wait.log";
  Outcome run = launch({"-o", log, "-c", "sh", "-c", "read line; echo \"got $line\""}, "true", fds[0]);
  close(fds[0]);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readFile(log), "");  // the child is still waiting for its line
  ASSERT_EQ(write(fds[1], "hello\n", 6), 6);
  close(fds[1]);
  EXPECT_EQ(awaitEnding(log, "\n"), "got hello\n");
}

// A 32-bit program opens a file beyond 2 GB only with large-file support.
TEST_F(LaunchlogTest, AppendsToAFileBeyondTwoGigabytes) {
  const fs::path log = dir_ / "big.log";
  const off_t size = off_t{3} << 30;
  {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0) << std::strerror(errno);  // sparse: no disk space taken
    close(fd);
  }
  Outcome run = launch({"-nw", "-a", log, "-c", "echo", "tail"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (fs::file_size(log) < static_cast<std::uintmax_t>(size) + 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(fs::file_size(log), static_cast<std::uintmax_t>(size) + 5);
  char tail[5] = {};
  const int fd = open(log.c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, tail, sizeof tail, size), 5);
  close(fd);
  EXPECT_EQ(std::string(tail, 5), "tail\n");
}

}  // namespace
