#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "filedb/fdbLog.h"
#include "filedb/impl/fdbSysOps.h"
#include "filedb/tableFile.h"
#include "testSupport.h"

namespace {

using fdbtest::Bytes;

struct FileCloser {
  tableFile* file = nullptr;
  ~FileCloser() {
    if (file != nullptr) tableFileClose(file);
  }
};

class TableFileTest : public testing::Test {
 protected:
  fdbtest::TempDir dir;
  std::string path = dir.file("table");
};

TEST_F(TableFileTest, OpenModesCreateOnlyWhenAskedOrMissing) {
  fdbtest::LogCapture log;
  FileCloser reader;
  EXPECT_EQ(tableFileOpen(&reader.file, path.c_str(), TABLE_FILE_READ, nullptr), FDB_OPEN_FAILED);
  EXPECT_EQ(reader.file, nullptr);
  EXPECT_EQ(log.warnings(), "FileDB/C WARNING: tableFileOpen(): fopen() failed: No such file or directory\n");

  FileCloser writer;
  int created = -1;
  ASSERT_EQ(tableFileOpen(&writer.file, path.c_str(), TABLE_FILE_READ_WRITE, &created), 0);
  EXPECT_EQ(created, 1) << "a missing file is created";
  EXPECT_EQ(tableFileGetMode(writer.file), TABLE_FILE_CREATE);
  ASSERT_EQ(tableFileWrite(writer.file, "abc", 3), 0);
  tableFileClose(writer.file);
  writer.file = nullptr;

  ASSERT_EQ(tableFileOpen(&writer.file, path.c_str(), TABLE_FILE_READ_WRITE, &created), 0);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(tableFileCachedSize(writer.file), 3);
  tableFileClose(writer.file);
  writer.file = nullptr;

  ASSERT_EQ(tableFileOpen(&writer.file, path.c_str(), TABLE_FILE_CREATE, &created), 0);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(tableFileCachedSize(writer.file), 0) << "mode 2 empties the file";

  EXPECT_EQ(tableFileOpen(&reader.file, nullptr, TABLE_FILE_READ, nullptr), FDB_WRONG_PARAMETER);
  EXPECT_EQ(tableFileOpen(&reader.file, path.c_str(), 3, nullptr), FDB_WRONG_PARAMETER);
}

// A FIFO would block an open until a writer comes; a table is only ever a regular file. The
// alarm turns a blocked open into a failure instead of a hung test.
TEST_F(TableFileTest, OnlyRegularFilesOpenAndNothingBlocks) {
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  struct Case {
    std::string path;
    int mode;
    std::string reason;
  } cases[] = {
      {dir.file("fifo"), TABLE_FILE_READ, "not a regular file"},
      {dir.file("fifo"), TABLE_FILE_READ_WRITE, "not a regular file"},
      {"/dev/null", TABLE_FILE_READ, "not a regular file"},
      {dir.file("folder"), TABLE_FILE_READ, "not a regular file"},
      {dir.file("folder"), TABLE_FILE_READ_WRITE, "Is a directory"},
  };
  alarm(20);
  for (const Case& c : cases) {
    fdbtest::LogCapture log;
    FileCloser file;
    EXPECT_EQ(tableFileOpen(&file.file, c.path.c_str(), c.mode, nullptr), FDB_OPEN_FAILED) << c.path;
    EXPECT_EQ(log.warnings(), "FileDB/C WARNING: tableFileOpen(): fopen() failed: " + c.reason + "\n")
        << c.path;
  }
  alarm(0);
}

TEST_F(TableFileTest, ReaderCannotWriteOrTruncate) {
  fdbtest::writeBytes(path, {1, 2, 3});
  FileCloser reader;
  ASSERT_EQ(tableFileOpen(&reader.file, path.c_str(), TABLE_FILE_READ, nullptr), 0);
  EXPECT_EQ(tableFileWrite(reader.file, "x", 1), FDB_READ_ONLY);
  EXPECT_EQ(tableFileTruncate(reader.file, 0), FDB_READ_ONLY);
  EXPECT_EQ(fdbtest::readBytes(path), (Bytes{1, 2, 3}));
}

TEST_F(TableFileTest, VirtualSeeksStayWithinTheFile) {
  fdbtest::writeBytes(path, Bytes(10, 7));
  FileCloser writer;
  ASSERT_EQ(tableFileOpen(&writer.file, path.c_str(), TABLE_FILE_READ_WRITE, nullptr), 0);
  std::int64_t pos = -1;
  EXPECT_EQ(tableFileSeekSet(writer.file, 10), 0);
  EXPECT_EQ(tableFileSeekSet(writer.file, 11), FDB_VSEEK_ERROR);
  EXPECT_EQ(tableFileSeekSet(writer.file, -1), FDB_VSEEK_ERROR);
  EXPECT_EQ(tableFileSeek(writer.file, -4, 2), 0);
  EXPECT_EQ(tableFileSeekCur(writer.file, 2), 0);
  tableFileTell(writer.file, &pos);
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(tableFileSeek(writer.file, 0, 3), FDB_WRONG_PARAMETER);
  // Offsets whose sum leaves the int64 range (a damaged stored length) fail like any other.
  EXPECT_EQ(tableFileSeekCur(writer.file, INT64_MAX), FDB_VSEEK_ERROR);
  EXPECT_EQ(tableFileSeekEnd(writer.file, INT64_MAX), FDB_VSEEK_ERROR);
  EXPECT_EQ(tableFileSeekCur(writer.file, INT64_MIN), FDB_VSEEK_ERROR);
  tableFileTell(writer.file, &pos);
  EXPECT_EQ(pos, 8);

  // Truncating above the position keeps it; below, it moves to the new end.
  EXPECT_EQ(tableFileTruncate(writer.file, 9), 0);
  tableFileTell(writer.file, &pos);
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(tableFileTruncate(writer.file, 5), 0);
  tableFileTell(writer.file, &pos);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(tableFileCachedSize(writer.file), 5);
  EXPECT_EQ(fdbtest::readBytes(path).size(), 5u);
}

TEST_F(TableFileTest, ReadAfterWriteAtTheSamePositionSeesTheNewBytes) {
  fdbtest::writeBytes(path, {'a', 'b', 'c', 'd'});
  FileCloser writer;
  ASSERT_EQ(tableFileOpen(&writer.file, path.c_str(), TABLE_FILE_READ_WRITE, nullptr), 0);
  char got[4] = {};
  ASSERT_EQ(tableFileReadExact(writer.file, got, 4), 0);  // fills the read buffer
  tableFileSeekSet(writer.file, 1);
  ASSERT_EQ(tableFileWrite(writer.file, "XY", 2), 0);
  tableFileSeekSet(writer.file, 0);
  ASSERT_EQ(tableFileReadExact(writer.file, got, 4), 0);
  EXPECT_EQ(std::string(got, 4), "aXYd");
  EXPECT_EQ(tableFileReadExact(writer.file, got, 1), FDB_READ_ERROR) << "nothing after the end";
}

TEST_F(TableFileTest, ReaderFollowsAnotherProcessAppendingAndRewritingInPlace) {
  fdbtest::writeBytes(path, {'0', '1', '2', '3'});
  FileCloser reader;
  ASSERT_EQ(tableFileOpen(&reader.file, path.c_str(), TABLE_FILE_READ, nullptr), 0);
  char got[8] = {};
  ASSERT_EQ(tableFileReadExact(reader.file, got, 4), 0);
  EXPECT_EQ(tableFileSeekSet(reader.file, 5), FDB_VSEEK_ERROR);

  ASSERT_EQ(fdbtest::runHelper({"append", path, "4567"}), 0);
  EXPECT_EQ(tableFileSeekSet(reader.file, 5), 0) << "a seek beyond the known size looks again";
  EXPECT_EQ(tableFileCachedSize(reader.file), 8);
  ASSERT_EQ(tableFileReadExact(reader.file, got, 3), 0);
  EXPECT_EQ(std::string(got, 3), "567");

  ASSERT_EQ(fdbtest::runHelper({"rewrite", path, "0", "ab"}), 0);
  ASSERT_EQ(tableFileRefresh(reader.file), 0);
  tableFileSeekSet(reader.file, 0);
  ASSERT_EQ(tableFileReadExact(reader.file, got, 8), 0);
  EXPECT_EQ(std::string(got, 8), "ab234567");
}

TEST_F(TableFileTest, SecondWriterIsRefusedInAnotherProcessAndInThisOneAndTheFileIsUntouched) {
  fdbtest::writeBytes(path, {'k', 'e', 'e', 'p'});
  fdbtest::ChildProcess holder({fdbtest::helperPath(), "hold", path, "1"});
  ASSERT_EQ(holder.readLine(), "opened 0");

  EXPECT_EQ(fdbtest::runHelper({"open", path, "1"}), FDB_OPEN_FAILED);
  EXPECT_EQ(fdbtest::runHelper({"open", path, "2"}), FDB_OPEN_FAILED);
  EXPECT_EQ(fdbtest::runHelper({"open", path, "0"}), 0) << "readers take no lock";
  {
    fdbtest::LogCapture log;
    FileCloser second;
    EXPECT_EQ(tableFileOpen(&second.file, path.c_str(), TABLE_FILE_READ_WRITE, nullptr), FDB_OPEN_FAILED);
    EXPECT_EQ(tableFileOpen(&second.file, path.c_str(), TABLE_FILE_CREATE, nullptr), FDB_OPEN_FAILED);
    EXPECT_EQ(log.warnings(),
              "FileDB/C WARNING: tableFileOpen(): fopen() failed: the file is open for writing by "
              "another writer\n"
              "FileDB/C WARNING: tableFileOpen(): fopen() failed: the file is open for writing by "
              "another writer\n");
  }
  EXPECT_EQ(fdbtest::readBytes(path), (Bytes{'k', 'e', 'e', 'p'}));

  holder.closeInput();
  EXPECT_EQ(holder.wait(), 0);
  // The lock ends with the writer's process: the next writer gets in.
  FileCloser next;
  EXPECT_EQ(tableFileOpen(&next.file, path.c_str(), TABLE_FILE_READ_WRITE, nullptr), 0);
}

TEST_F(TableFileTest, TwoWritersInOneProcessAreRefusedUntilTheFirstCloses) {
  FileCloser first;
  ASSERT_EQ(tableFileOpen(&first.file, path.c_str(), TABLE_FILE_READ_WRITE, nullptr), 0);
  ASSERT_EQ(tableFileWrite(first.file, "data", 4), 0);
  fdbtest::LogCapture log;
  FileCloser second;
  EXPECT_EQ(tableFileOpen(&second.file, path.c_str(), TABLE_FILE_READ_WRITE, nullptr), FDB_OPEN_FAILED);
  EXPECT_EQ(tableFileOpen(&second.file, path.c_str(), TABLE_FILE_CREATE, nullptr), FDB_OPEN_FAILED);
  EXPECT_EQ(fdbtest::readBytes(path).size(), 4u);
  tableFileClose(first.file);
  first.file = nullptr;
  EXPECT_EQ(tableFileOpen(&second.file, path.c_str(), TABLE_FILE_READ_WRITE, nullptr), 0);
}

// A child process holds the descriptors it inherited, and so the writer's lock, from fork until
// it executes its program: a table reopened for writing right after it was closed waits for
// that moment instead of failing as if another writer had it. The child executes its program
// only once the reopen is about to take the lock, so without the wait the reopen always fails.
int g_releaseChild = -1;

void releaseChild(const char*) {
  fdbTest_setBeforeWriterLock(nullptr);
  const char byte = 1;
  if (write(g_releaseChild, &byte, 1) != 1) std::abort();
}

// Opens the file as a writer, forks a child that holds the descriptor until released, closes
// the file and reopens it; the reopen's code.
fdbErrorCode reopenWhileAChildHoldsTheDescriptor(const std::string& path) {
  FileCloser writer;
  if (tableFileOpen(&writer.file, path.c_str(), TABLE_FILE_READ_WRITE, nullptr) != 0) return -1;
  int forked[2];
  int release[2];
  if (pipe2(forked, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    char byte = 1;
    if (write(forked[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1) _exit(1);
    execl("/bin/true", "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(forked[1]);
  close(release[0]);
  char byte = 0;
  const bool started = read(forked[0], &byte, 1) == 1;
  close(forked[0]);
  tableFileClose(writer.file);
  writer.file = nullptr;
  g_releaseChild = release[1];
  fdbTest_setBeforeWriterLock(releaseChild);
  const fdbErrorCode rc = started ? tableFileOpen(&writer.file, path.c_str(), TABLE_FILE_READ_WRITE, nullptr) : -1;
  fdbTest_setBeforeWriterLock(nullptr);
  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? rc : -1;
}

TEST_F(TableFileTest, ReopenRightAfterCloseWaitsForAChildThatHasNotExecutedYet) {
  // The child must get the processor within the wait (50 ms): on a machine so loaded that it
  // did not, the next try counts.
  fdbErrorCode rc = -1;
  for (int attempt = 0; attempt < 3 && rc != 0; ++attempt) rc = reopenWhileAChildHoldsTheDescriptor(path);
  EXPECT_EQ(rc, 0);
}

// Writes through a write-behind buffer leave the file as the same writes made one by one:
// appends that fill it and go beyond it, patches inside it and before it, writes far from it,
// writes that overlap it from before and run past its end, and a read in between; the size
// the system is asked for after each write is the same too.
TEST_F(TableFileTest, WriteBufferLeavesTheBytesOfTheSameWritesMadeOneByOne) {
  const struct {
    std::int64_t at;  // -1: at the end
    std::string text;
  } writes[] = {{-1, "0123456789"}, {-1, "abcdef"}, {2, "XY"}, {-1, "ghijklmnopqrstuvwxyz"}, {0, "<"},
                {-1, "tail"}, {12, "PQ"}, {10, "wxyz"}, {30, "-----"}, {-1, "01234567890123456789012345"},
                {5, "#"}, {20, "ab"}, {21, "0123456789ABCDEFGH"}};
  std::string results[2];
  std::vector<std::int64_t> sizes[2];
  for (int buffered = 0; buffered < 2; ++buffered) {
    const std::string name = dir.file(buffered ? "buffered" : "plain");
    FileCloser f;
    ASSERT_EQ(tableFileOpen(&f.file, name.c_str(), TABLE_FILE_CREATE, nullptr), 0);
    if (buffered) {
      ASSERT_EQ(tableFileSetWriteBuffer(f.file, 16), 0);
    }
    for (const auto& w : writes) {
      ASSERT_EQ(w.at < 0 ? tableFileSeekEnd(f.file, 0) : tableFileSeekSet(f.file, w.at), 0);
      ASSERT_EQ(tableFileWrite(f.file, w.text.data(), static_cast<std::int64_t>(w.text.size())), 0);
      std::int64_t size = -1;
      ASSERT_EQ(tableFileQuerySize(f.file, &size), 0);
      sizes[buffered].push_back(size);
      if (w.text == "tail") {
        char got[3] = {};
        ASSERT_EQ(tableFileSeekSet(f.file, 1), 0);
        ASSERT_EQ(tableFileReadExact(f.file, got, 3), 0);
        EXPECT_EQ(std::string(got, 3), "1XY") << "a read sees what the buffer holds";
      }
    }
    ASSERT_EQ(tableFileCommit(f.file), 0);
    EXPECT_EQ(tableFileClose(f.file), 0);
    f.file = nullptr;
    const Bytes bytes = fdbtest::readBytes(name);
    results[buffered].assign(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(sizes[1], sizes[0]);
  EXPECT_EQ(results[1], results[0]);
}

// Test doubles for the system calls.
std::int64_t fakeNow = 1000;
int commits = 0;
int commitResult = 0;
long writeAccepts = -1;  // bytes the next pwrite accepts; -1: all of them

std::int64_t fakeClock() { return fakeNow; }
int countingCommit(int) {
  ++commits;
  return commitResult;
}
ssize_t limitedWrite(int fd, const void* buffer, std::size_t n, off_t offset) {
  if (writeAccepts < 0) return pwrite(fd, buffer, n, offset);
  if (writeAccepts == 0) {
    errno = ENOSPC;
    return -1;
  }
  std::size_t take = n < static_cast<std::size_t>(writeAccepts) ? n : static_cast<std::size_t>(writeAccepts);
  writeAccepts -= static_cast<long>(take);
  return pwrite(fd, buffer, take, offset);
}
const fdbSysOps kFakeOps = {limitedWrite, countingCommit, fakeClock, ::pread};

class SysOpsTest : public TableFileTest {
 protected:
  void SetUp() override {
    fakeNow = 1000;
    commits = 0;
    commitResult = 0;
    writeAccepts = -1;
    fdbTest_setSysOps(&kFakeOps);
  }
  void TearDown() override {
    fdbTest_setSysOps(nullptr);
    fdb_setDoSyncToDisk(false, 0, 0);
  }
};

struct SyncCase {
  bool enabled;
  int seconds;
  int count;
  int flushes;
  int elapsed;  // seconds between opening and the flushes
  int commits;
};

TEST_F(SysOpsTest, SyncRuleCommitsAsTheTableSays) {
  const SyncCase cases[] = {
      {false, 0, 0, 5, 100, 0},  // disabled (the default): never
      {true, 0, 0, 3, 0, 3},     // both zero: every flush
      {true, 0, 5, 9, 0, 0},     // count 5 means 10 flushes
      {true, 0, 5, 10, 0, 1},
      {true, 0, 5, 20, 0, 2},    // counting starts again after a commit
      {true, 10, 0, 3, 9, 0},
      {true, 10, 0, 3, 10, 1},   // the first flush commits, the next ones are 0 s later
      {true, 10, 5, 10, 0, 1},
      {true, 10, 5, 4, 30, 1},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " seconds " << c.seconds << " count " << c.count
                                    << " flushes " << c.flushes << " elapsed " << c.elapsed);
    fdb_setDoSyncToDisk(c.enabled, c.seconds, c.count);
    commits = 0;
    FileCloser writer;
    ASSERT_EQ(tableFileOpen(&writer.file, path.c_str(), TABLE_FILE_CREATE, nullptr), 0);
    fakeNow += c.elapsed;
    for (int i = 0; i < c.flushes; ++i) ASSERT_EQ(tableFileFlush(writer.file), 0);
    EXPECT_EQ(commits, c.commits);
  }
}

TEST_F(SysOpsTest, FailedCommitIsReported) {
  fdb_setDoSyncToDisk(true, 0, 0);
  commitResult = -1;
  FileCloser writer;
  ASSERT_EQ(tableFileOpen(&writer.file, path.c_str(), TABLE_FILE_CREATE, nullptr), 0);
  EXPECT_EQ(tableFileFlush(writer.file), FDB_FLUSH_ERROR);
  EXPECT_EQ(tableFileCommit(writer.file), FDB_FLUSH_ERROR);
}

TEST_F(SysOpsTest, WriteTakenInPartIsAFailureAndTheSizeStays) {
  FileCloser writer;
  ASSERT_EQ(tableFileOpen(&writer.file, path.c_str(), TABLE_FILE_CREATE, nullptr), 0);
  ASSERT_EQ(tableFileWrite(writer.file, "head", 4), 0);
  writeAccepts = 3;
  EXPECT_EQ(tableFileWrite(writer.file, "record", 6), FDB_WRITE_ERROR);
  EXPECT_EQ(tableFileCachedSize(writer.file), 4);
  std::int64_t pos = 0;
  tableFileTell(writer.file, &pos);
  EXPECT_EQ(pos, 4);
  writeAccepts = 0;
  EXPECT_EQ(tableFileWrite(writer.file, "x", 1), FDB_WRITE_ERROR);
}

}  // namespace
