// Helpers for FileDB tests: temporary folders, file bytes and damage, captured log lines,
// a child process, and a small table type for the storage layer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filedb/fdbLog.h"
#include "filedb/tableStorage.h"

namespace fdbtest {

using Bytes = std::vector<unsigned char>;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);
void appendBytes(const std::string& path, const Bytes& bytes);
void flipByte(const std::string& path, std::size_t offset);
void truncateFile(const std::string& path, std::size_t size);
bool fileExists(const std::string& path);

// Little-endian or big-endian encodings for golden arrays.
Bytes u16le(std::uint16_t v);
Bytes u32le(std::uint32_t v);
Bytes u64le(std::uint64_t v);
Bytes u16be(std::uint16_t v);
Bytes u32be(std::uint32_t v);
Bytes u64be(std::uint64_t v);
Bytes text(const std::string& s, bool withNul);
Bytes concat(std::initializer_list<Bytes> parts);

// Captures WARNING text (warning sink) and NOTE text (info sink, debug builds) apart while it
// lives; the default facility comes back after.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::string& warnings() const;
  const std::string& notes() const;
  void clear();
  struct Sink;

 private:
  Sink* warnings_;
  Sink* notes_;
  logFacility facility_;
};

// A program started with fork/exec, its standard input and output connected to pipes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // One line of its output without the newline; empty at end of output.
  std::string readLine();
  // Sends one line (a newline is added) to its standard input.
  void writeLine(const std::string& line);
  void closeInput();
  // Waits for the end: the exit code, or 128 + signal.
  int wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

// Runs the test helper program with the arguments and returns its exit code.
int runHelper(const std::vector<std::string>& args);
std::string helperPath();

// A small table type for the storage layer. Its header after the general header is the type
// header "MessageTable" and an int64 holding the end of the committed data (0: nothing
// appended). verify answers 6 when the file is longer or shorter than that, recover cuts the
// file back to it. Every callback is recorded by name; a forced result replaces a callback's
// own answer.
struct TestTable {
  tableStorage* storage = nullptr;
  std::vector<std::string> calls;
  fdbErrorCode forceVerify = 0;
  fdbErrorCode forceLoad = 0;
  fdbErrorCode forceRecover = 0;
  std::int64_t committed = 0;
  std::uint32_t extraHeaderBytes = 0;  // pads the header (to test the size limit)
  tvBlock* block = nullptr;

  // Replica roots go into the configuration after the master's root.
  explicit TestTable(const std::string& path, const std::vector<std::string>& replicaRoots = {});
  ~TestTable();
  TestTable(const TestTable&) = delete;
  TestTable& operator=(const TestTable&) = delete;

  fdbErrorCode open(int mode);
  fdbErrorCode close();
  // Appends bytes to every open file, then saves the committed end in the header block.
  fdbErrorCode append(const Bytes& bytes);
};

// The header size of a TestTable file: 19 + 4 + 13 + 8.
inline constexpr std::uint32_t kTestTableHeaderSize = 44;

}  // namespace fdbtest
