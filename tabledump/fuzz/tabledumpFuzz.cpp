// tabledump on a table file from outside: the whole program, its record printer included, run
// in this process on the input written to a file, once with the default columns and once with
// every optional column and a time format that uses the nanoseconds twice. What it prints goes
// to /dev/null. The fuzzer runs it with -close_fd_mask=2: the program reports every file it
// cannot read on standard error, and the fuzzer's own report goes elsewhere.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// The program's own source, with its entry point renamed so that libFuzzer's main stays the
// process's.
#define main tabledumpMain
#include "tabledump/tabledump.cpp"
#undef main

#include "filedb/fdbLog.h"

namespace {

std::string gPath;

int dump(std::initializer_list<const char*> options) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("tabledump"));
  for (const char* option : options) argv.push_back(const_cast<char*>(option));
  argv.push_back(gPath.data());
  argv.push_back(nullptr);
  return tabledumpMain(static_cast<int>(argv.size() - 1), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Below the current folder (the fuzz runner's folder for the target): what a finding's abort
  // leaves behind stays with the run.
  char pattern[] = "kos-fuzz-dump-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    std::abort();
  }
  gPath = std::filesystem::absolute(pattern).string() + "/FUZZ_in";
  // The fuzzer ends by exit(): the folder goes with the process.
  std::atexit([] { std::filesystem::remove_all(std::filesystem::path(gPath).parent_path()); });
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
  ::close(null);
  fdbLog_setFacility(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(gPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
  // A file that cannot be read is reported on standard error and ends with exit code 1; the
  // command lines are good, so nothing else may come back.
  if (dump({}) > 1) std::abort();
  if (dump({"--pCN", "--pIFCP", "--fs", ",", "--tf", "%s %Y-%m-%d %s"}) > 1) std::abort();
  return 0;
}
