// Session-info tables on real files: the layout a writer produces, the codes of refused tags and
// files, repair of a cut value block, tables of the other byte order, and a second process
// writing or reading the same table.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filedb/messageTable.h"
#include "filedb/sessionInfoTable.h"
#include "siTestSupport.h"
#include "tableFiles.h"
#include "testSupport.h"

namespace {

using fdbtest::Bytes;
using fdbtest::SiTable;
using Tags = std::vector<std::uint32_t>;
using Values = std::vector<std::int64_t>;

const bool kHostBig = fdb_hostByteOrder() == 2;

// A table file in this machine's order.
Bytes siFile(const Tags& tags, const Values& values) { return fdbtest::sessionInfoTable(tags, values, kHostBig); }

SiTable openSi(const std::string& path, const Tags& tags, int mode, fdbErrorCode expected = FDB_OK) {
  SiTable table(fdbtest::createSessionInfoTable(path, tags));
  EXPECT_TRUE(table);
  if (table) {
    EXPECT_EQ(si_open(table.get(), mode), expected);
  }
  return table;
}

fdbErrorCode readValues(siTable* table, const Tags& tags, Values* out) {
  out->assign(tags.size(), 0);
  return si_read(table, static_cast<std::uint32_t>(tags.size()), tags.data(), out->data());
}

Values valuesOf(siTable* table, const Tags& tags) {
  Values values;
  EXPECT_EQ(readValues(table, tags, &values), FDB_OK);
  return values;
}

fdbErrorCode writeValues(siTable* table, const Tags& tags, const Values& values) {
  return si_write(table, static_cast<std::uint32_t>(tags.size()), tags.data(), values.data());
}

Tags tagsOf(const siTable* table) { return Tags(table->tags, table->tags + table->tagCount); }

class SessionInfoTable : public testing::Test {
 protected:
  fdbtest::TempDir dir;
  const std::string path = dir.file("conn_si");
};

TEST_F(SessionInfoTable, NewTableGrowsByItsValueBlockOnTheFirstWriteOnly) {
  const Tags tags{3, 4, 5, 6};
  SiTable writer = openSi(path, tags, TABLE_FILE_READ_WRITE);
  EXPECT_EQ(fdbtest::readBytes(path), siFile(tags, {}));
  EXPECT_EQ(fdbtest::readBytes(path).size(), 44u + 16u);
  EXPECT_EQ(valuesOf(writer.get(), {3}), Values{0});

  ASSERT_EQ(writeValues(writer.get(), {3}, {42}), FDB_OK);
  EXPECT_EQ(fdbtest::readBytes(path), siFile(tags, {42, 0, 0, 0}));
  EXPECT_EQ(fdbtest::readBytes(path).size(), 44u + 16u + 32u);
  ASSERT_EQ(writeValues(writer.get(), {6, 3}, {INT64_MIN, 43}), FDB_OK);
  EXPECT_EQ(fdbtest::readBytes(path), siFile(tags, {43, 0, 0, INT64_MIN}));
  EXPECT_EQ(valuesOf(writer.get(), {6, 3, 6}), (Values{INT64_MIN, 43, INT64_MIN}));
  ASSERT_EQ(si_close(writer.get()), FDB_OK);

  for (int mode : {TABLE_FILE_READ, TABLE_FILE_READ_WRITE}) {
    SiTable again = openSi(path, tags, mode);
    EXPECT_EQ(valuesOf(again.get(), tags), (Values{43, 0, 0, INT64_MIN})) << "mode " << mode;
  }
  SiTable emptied = openSi(path, tags, TABLE_FILE_CREATE);
  EXPECT_EQ(valuesOf(emptied.get(), tags), (Values{0, 0, 0, 0}));
  EXPECT_EQ(fdbtest::readBytes(path), siFile(tags, {}));
}

TEST_F(SessionInfoTable, UnknownTagsChangeNothing) {
  const Tags tags{3, 4};
  SiTable writer = openSi(path, tags, TABLE_FILE_READ_WRITE);
  ASSERT_EQ(writeValues(writer.get(), tags, {30, 40}), FDB_OK);
  const Bytes before = fdbtest::readBytes(path);

  Values out{-1, -2};
  const Tags asked{3, 99};
  EXPECT_EQ(si_read(writer.get(), 2, asked.data(), out.data()), FDB_NO_DATA);
  EXPECT_EQ(out, (Values{-1, -2})) << "the caller's values stay as they were";

  EXPECT_EQ(writeValues(writer.get(), {3, 99}, {31, 1}), FDB_WRONG_PARAMETER);
  EXPECT_EQ(valuesOf(writer.get(), tags), (Values{30, 40}));
  EXPECT_EQ(fdbtest::readBytes(path), before);
  ASSERT_EQ(writeValues(writer.get(), {4}, {41}), FDB_OK) << "a refused write leaves no half merge behind";
  EXPECT_EQ(fdbtest::readBytes(path), siFile(tags, {30, 41}));

  SiTable reader = openSi(path, tags, TABLE_FILE_READ);
  out = {-1, -2};
  EXPECT_EQ(si_read(reader.get(), 2, asked.data(), out.data()), FDB_NO_DATA);
  EXPECT_EQ(out, (Values{-1, -2}));
}

TEST_F(SessionInfoTable, RefusedArguments) {
  const std::uint32_t tag = 3;
  std::int64_t value = 0;
  EXPECT_EQ(si_open(nullptr, TABLE_FILE_READ), FDB_NULL_POINTER);
  EXPECT_EQ(si_close(nullptr), FDB_NULL_POINTER);
  EXPECT_EQ(si_read(nullptr, 1, &tag, &value), FDB_NULL_POINTER);
  EXPECT_EQ(si_write(nullptr, 1, &tag, &value), FDB_NULL_POINTER);
  EXPECT_EQ(si_drop(nullptr), FDB_NULL_POINTER);
  si_destroy(nullptr);

  // A table configured with no tag (or more than fit) is refused before any file is made: its
  // header could never be read back.
  Tags tooMany(33);
  for (std::uint32_t i = 0; i < 33; ++i) tooMany[i] = i + 1;
  for (const Tags& tags : {Tags{}, tooMany}) {
    SiTable table = openSi(path, tags, TABLE_FILE_READ_WRITE, FDB_WRONG_PARAMETER);
    EXPECT_FALSE(fdbtest::fileExists(path)) << tags.size() << " tags";
  }
  Tags all(tooMany.begin(), tooMany.end() - 1);
  SiTable full = openSi(path, all, TABLE_FILE_READ_WRITE);
  EXPECT_EQ(fdbtest::readBytes(path).size(), 44u + 4u * 32u);
  EXPECT_EQ(si_open(full.get(), TABLE_FILE_READ_WRITE), FDB_WRONG_PARAMETER) << "already open";

  EXPECT_EQ(si_read(full.get(), 1, nullptr, &value), FDB_NULL_POINTER);
  EXPECT_EQ(si_write(full.get(), 1, &tag, nullptr), FDB_NULL_POINTER);
  EXPECT_EQ(si_read(full.get(), 0, nullptr, nullptr), FDB_OK);

  ASSERT_EQ(si_close(full.get()), FDB_OK);
  SiTable reader = openSi(path, all, TABLE_FILE_READ);
  ASSERT_EQ(si_close(reader.get()), FDB_OK);
  EXPECT_EQ(si_read(reader.get(), 1, &tag, &value), FDB_MASTER_INACTIVE);
  SiTable missing = openSi(dir.file("none"), {3}, TABLE_FILE_READ, FDB_OPEN_FAILED);
}

TEST_F(SessionInfoTable, StoredTagListReplacesTheConfiguredOne) {
  Tags stored;
  Values values;
  for (std::uint32_t tag = 1; tag <= 11; ++tag) {
    stored.push_back(tag);
    values.push_back(100 + tag);
  }
  for (int mode : {TABLE_FILE_READ, TABLE_FILE_READ_WRITE}) {
    fdbtest::writeBytes(path, siFile(stored, values));
    SiTable table = openSi(path, {4, 3}, mode);
    EXPECT_EQ(tagsOf(table.get()), stored);
    EXPECT_EQ(valuesOf(table.get(), {3, 4, 11}), (Values{103, 104, 111}));
    EXPECT_EQ(fdbtest::readBytes(path), siFile(stored, values)) << "mode " << mode;
  }
}

// The configuration a tool builds from the file itself opens the table.
TEST_F(SessionInfoTable, ConfigurationLoadedFromTheFileOpensIt) {
  fdbtest::writeBytes(path, siFile({9, 3}, {-9, 3}));
  KOSFdbTableConfig* config = tableConfig_create("conn_si", 1);
  ASSERT_NE(config, nullptr);
  tableConfig_setRoot(config, 0, dir.path().c_str());
  int type = TABLE_TYPE_ANY;
  ASSERT_EQ(tableConfig_loadFromTable(config, &type), FDB_OK);
  EXPECT_EQ(type, TABLE_TYPE_SESSION_INFO);
  SiTable table(si_create(config));
  ASSERT_EQ(si_open(table.get(), TABLE_FILE_READ), FDB_OK);
  EXPECT_EQ(valuesOf(table.get(), tagsOf(table.get())), (Values{-9, 3}));
}

TEST_F(SessionInfoTable, FilesThatAreNotOpened) {
  if (kHostBig) GTEST_SKIP() << "the damaged header size is patched little-endian";
  fdbtest::MessageTableLayout layout;
  Bytes wrongHeaderSize = siFile({3, 4}, {1, 2});
  wrongHeaderSize[15] += 8;  // the general header's header size, low byte
  Bytes cutInTags = siFile({3, 4}, {});
  cutInTags.resize(cutInTags.size() - 2);
  Bytes badSignature = siFile({3}, {0});
  badSignature[24] = 'X';
  struct Case {
    const char* name;
    Bytes file;
    Tags configured;
    fdbErrorCode code;
    std::string warning;
  };
  const Case cases[] = {
      {"configured tag missing", siFile({3, 4}, {1, 2}), {3, 12}, FDB_CONFIGURATION_MISMATCH,
       "FileDB/C WARNING: siX_verify(): Field with tag 12 is missing in session info table\n"},
      {"message table", fdbtest::messageTableHeader(layout, kHostBig), {3}, FDB_TYPE_MISMATCH, ""},
      // A signature of neither type is a damaged header, not a table of another type.
      {"damaged signature", badSignature, {3}, FDB_HEADER_CORRUPTED, ""},
      {"no tags stored", fdbtest::sessionInfoTable({}, {}, kHostBig), {3}, FDB_HEADER_CORRUPTED, ""},
      {"header size past the tags", wrongHeaderSize, {3}, FDB_HEADER_CORRUPTED, ""},
      // Only the value block is ever repaired: a writer must not write values into a header.
      {"cut in the tag list", cutInTags, {3}, FDB_FILE_TOO_SHORT, ""},
  };
  for (const Case& c : cases) {
    for (int mode : {TABLE_FILE_READ, TABLE_FILE_READ_WRITE}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
      fdbtest::writeBytes(path, c.file);
      fdbtest::LogCapture log;
      SiTable table = openSi(path, c.configured, mode, c.code);
      if (!c.warning.empty()) {
        EXPECT_EQ(log.warnings(), c.warning);
      }
      EXPECT_EQ(fdbtest::readBytes(path), c.file) << "the file is untouched";
    }
  }
  // And a session-info table is no message table.
  fdbtest::writeBytes(path, siFile({3}, {0}));
  KOSFdbTableConfig* config = tableConfig_create("conn_si", 1);
  tableConfig_setRoot(config, 0, dir.path().c_str());
  messageTable* table = mt_create(config);
  EXPECT_EQ(mt_open(table, TABLE_FILE_READ), FDB_TYPE_MISMATCH);
  mt_destroy(table);
}

// Bytes of the value block that are not there read as 0, for a reader (which leaves the file
// alone) and for a writer (which stores exactly that and restores the length).
TEST_F(SessionInfoTable, ValueBlockOfTheWrongLength) {
  const Tags tags{3, 4, 5, 6};
  const Bytes whole = siFile(tags, {1, -2, 3, 4});
  const std::size_t header = 44 + 16;
  struct Case {
    const char* name;
    Bytes file;
    Values values;
  };
  const Case cases[] = {
      {"two values and a half", Bytes(whole.begin(), whole.begin() + header + 20), {1, -2, 0, 0}},
      {"one byte short", Bytes(whole.begin(), whole.end() - 1), {1, -2, 3, 0}},
      {"no value block", Bytes(whole.begin(), whole.begin() + header), {0, 0, 0, 0}},
      {"bytes after it", fdbtest::concat({whole, {7, 7, 7}}), {1, -2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fdbtest::writeBytes(path, c.file);
    SiTable reader = openSi(path, {3}, TABLE_FILE_READ);
    EXPECT_EQ(valuesOf(reader.get(), tags), c.values);
    EXPECT_EQ(fdbtest::readBytes(path), c.file);

    fdbtest::LogCapture log;
    SiTable writer = openSi(path, {3}, TABLE_FILE_READ_WRITE);
    EXPECT_EQ(valuesOf(writer.get(), tags), c.values);
    EXPECT_EQ(fdbtest::readBytes(path), siFile(tags, c.values));
    EXPECT_EQ(log.warnings(), "FileDB/C WARNING: tsX_openReplica(): Table " + path + " was recovered, old size: " +
                                  std::to_string(c.file.size()) + ", new size: " + std::to_string(whole.size()) + "\n");
    EXPECT_EQ(valuesOf(reader.get(), tags), c.values) << "the reader sees the repaired block";
  }
}

TEST_F(SessionInfoTable, DropWritesZeroForEveryTag) {
  const Tags tags{1, 2, 3};
  fdbtest::writeBytes(path, siFile(tags, {5, 6, 7}));
  SiTable reader = openSi(path, tags, TABLE_FILE_READ);
  SiTable writer = openSi(path, tags, TABLE_FILE_READ_WRITE);
  ASSERT_EQ(si_drop(writer.get()), FDB_OK);
  EXPECT_EQ(fdbtest::readBytes(path), siFile(tags, {0, 0, 0}));
  EXPECT_EQ(valuesOf(writer.get(), tags), (Values{0, 0, 0}));
  EXPECT_EQ(valuesOf(reader.get(), tags), (Values{0, 0, 0}));
}

// A reader that writes reopens as a writer and merges into the file's current values.
TEST_F(SessionInfoTable, ReaderThatWritesBecomesAWriter) {
  const Tags tags{3, 4};
  fdbtest::writeBytes(path, siFile(tags, {10, 20}));
  SiTable table = openSi(path, tags, TABLE_FILE_READ);
  fdbtest::writeBytes(path, siFile(tags, {11, 21}));
  ASSERT_EQ(writeValues(table.get(), {3}, {12}), FDB_OK);
  EXPECT_EQ(tableStorage_getMode(table->storage), TABLE_FILE_READ_WRITE);
  EXPECT_EQ(fdbtest::readBytes(path), siFile(tags, {12, 21}));
  SiTable second = openSi(path, tags, TABLE_FILE_READ_WRITE, FDB_OPEN_FAILED);
}

// Lowers this process's file size limit (soft only, so it can be raised again) for a scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(SessionInfoTable, FileThatCannotBeWrittenIsClosed) {
  const Tags tags{3, 4};
  SiTable writer = openSi(path, tags, TABLE_FILE_READ_WRITE);
  fdbtest::LogCapture log;
  {
    FileSizeLimit limit(fdbtest::readBytes(path).size());
    EXPECT_EQ(writeValues(writer.get(), {3}, {1}), FDB_WRITE_ERROR);
    EXPECT_EQ(log.warnings(),
              "FileDB/C WARNING: si_write(): Replica 0 closed due to file write error: "
              "I/O error: unable to write to a file (File too large)\n")
        << "the system's reason follows the code's text";
  }
  EXPECT_FALSE(tableStorage_isOpen(writer->storage));
  EXPECT_EQ(writeValues(writer.get(), {3}, {2}), FDB_WRITE_ERROR) << "no file is left to write";
  EXPECT_EQ(fdbtest::readBytes(path), siFile(tags, {}));
}

// Tables from a machine of the other byte order: the aware build reads and writes them in
// their own order, the normal one refuses them.
TEST_F(SessionInfoTable, OtherByteOrder) {
  const Tags tags{3, 4};
  fdbtest::writeBytes(path, fdbtest::sessionInfoTable(tags, {5, -6}, !kHostBig));
  if (!kFdbByteOrderAware) {
    SiTable table = openSi(path, tags, TABLE_FILE_READ, FDB_BYTE_ORDER_MISMATCH);
    return;
  }
  SiTable table = openSi(path, tags, TABLE_FILE_READ);
  EXPECT_EQ(valuesOf(table.get(), tags), (Values{5, -6}));
  ASSERT_EQ(writeValues(table.get(), {4}, {7}), FDB_OK);
  EXPECT_EQ(fdbtest::readBytes(path), fdbtest::sessionInfoTable(tags, {5, 7}, !kHostBig));
}

// The same table in a second process, driven line by line (filedb_si_tool).
class SessionInfoProcesses : public SessionInfoTable {
 protected:
  fdbtest::ChildProcess tool{{FDB_SI_TOOL}};

  std::string ask(const std::string& command) {
    tool.writeLine(command);
    return tool.readLine();
  }
};

TEST_F(SessionInfoProcesses, ReaderSeesEveryWriteOfAnotherProcess) {
  const Tags tags{3, 4, 5};
  ASSERT_EQ(ask("open " + path + " 1 3 4 5"), "0");
  SiTable reader = openSi(path, tags, TABLE_FILE_READ);
  EXPECT_EQ(valuesOf(reader.get(), tags), (Values{0, 0, 0})) << "nothing written yet";
  SiTable secondWriter = openSi(path, tags, TABLE_FILE_READ_WRITE, FDB_OPEN_FAILED);
  for (std::int64_t i = 1; i <= 20; ++i) {
    const std::int64_t big = i * 1000000007LL * 1000;
    ASSERT_EQ(ask("write 3 " + std::to_string(i) + " 5 " + std::to_string(-big)), "0");
    EXPECT_EQ(valuesOf(reader.get(), tags), (Values{i, 0, -big})) << "write " << i;
  }
  ASSERT_EQ(ask("drop"), "0");
  EXPECT_EQ(valuesOf(reader.get(), tags), (Values{0, 0, 0}));
  ASSERT_EQ(ask("close"), "0");
  SiTable writer = openSi(path, tags, TABLE_FILE_READ_WRITE);
  EXPECT_TRUE(writer) << "the other process's lock is gone with its file";
}

TEST_F(SessionInfoProcesses, ReaderProcessSeesThisWriter) {
  const Tags tags{7, 8};
  SiTable writer = openSi(path, tags, TABLE_FILE_READ_WRITE);
  ASSERT_EQ(ask("open " + path + " 0 8"), "0");
  EXPECT_EQ(ask("read 7 8"), "0 0 0");
  ASSERT_EQ(writeValues(writer.get(), {8, 7}, {-1, 9}), FDB_OK);
  EXPECT_EQ(ask("read 8 7"), "0 -1 9");
  ASSERT_EQ(writeValues(writer.get(), {7}, {10}), FDB_OK);
  EXPECT_EQ(ask("read 7 8 7"), "0 10 -1 10");
  EXPECT_EQ(ask("read 7 6"), "22 0 0");
  EXPECT_EQ(ask("write 7 1"), "10") << "the reader cannot become a second writer";
  EXPECT_EQ(valuesOf(writer.get(), {7}), Values{10});
}

// Whether process pid is stopped (state T in /proc/<pid>/stat), waiting up to 10 s for it.
bool waitUntilStopped(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Ten writes of 2, ..., 11 to every tag, timed in milliseconds. When they are not done after
// 5 s, `release` runs (it frees whatever keeps the writer waiting), so that a writer that waits
// fails the test instead of hanging it. The bound the tests set (1 s) is one that a loaded
// machine keeps easily: a write takes microseconds.
std::int64_t tenWritesMilliseconds(siTable* writer, const Tags& tags, const std::function<void()>& release) {
  std::mutex mutex;
  std::condition_variable written;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!written.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) release();
  });
  const auto start = std::chrono::steady_clock::now();
  fdbErrorCode rc = FDB_OK;
  for (std::int64_t v = 2; v <= 11 && rc == FDB_OK; ++v) rc = writeValues(writer, tags, Values(tags.size(), v));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  written.notify_one();
  watchdog.join();
  EXPECT_EQ(rc, FDB_OK);
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// A reader process stops itself (as Ctrl-Z or a debugger stops a program) in the middle of its
// read of the value block; the watchdog kills it. Once resumed, the reader finishes its read
// with one whole write's values.
TEST_F(SessionInfoProcesses, WriterIsNotHeldUpByAReaderStoppedInsideItsRead) {
  const Tags tags{1, 2, 3, 4};
  SiTable writer = openSi(path, tags, TABLE_FILE_READ_WRITE);
  ASSERT_EQ(writeValues(writer.get(), tags, {1, 1, 1, 1}), FDB_OK);
  ASSERT_EQ(ask("open " + path + " 0 1 2 3 4"), "0");
  tool.writeLine("read-stopping 1 2 3 4");
  const pid_t reader = static_cast<pid_t>(std::stol(tool.readLine()));
  ASSERT_TRUE(waitUntilStopped(reader));

  EXPECT_LT(tenWritesMilliseconds(writer.get(), tags, [&] { kill(reader, SIGKILL); }), 1000)
      << "ten writes beside a stopped reader";
  kill(reader, SIGCONT);
  const std::string read = tool.readLine();
  EXPECT_TRUE(read == "0 1 1 1 1" || read == "0 11 11 11 11") << read;
}

// The writer shares the value block and the byte after it as a record lock, which readers of
// 1.0.0 take for each read; so any process that may read the file can hold that lock, stopped
// or on purpose. The writer's writes must not wait for it; the watchdog drops the lock.
TEST_F(SessionInfoTable, WriterIsNotHeldUpByARecordLockOnTheValueBlock) {
  const Tags tags{1, 2, 3, 4};
  SiTable writer = openSi(path, tags, TABLE_FILE_READ_WRITE);
  ASSERT_EQ(writeValues(writer.get(), tags, {1, 1, 1, 1}), FDB_OK);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 44 + 4 * 4;
  lock.l_len = 8 * 4 + 1;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

  std::atomic<int> held{fd};
  EXPECT_LT(tenWritesMilliseconds(writer.get(), tags, [&] { close(held.exchange(-1)); }), 1000)
      << "ten writes beside a lock on the value block";
  if (held.load() >= 0) close(held.load());
  SiTable reader = openSi(path, tags, TABLE_FILE_READ);
  EXPECT_EQ(valuesOf(reader.get(), tags), (Values{11, 11, 11, 11}));
}

// A writer in one process rewrites the value block (8 tags, 64 bytes) in one call, all values
// alike each time, while readers in four other processes read it: a read whose values are not
// all alike holds part of one write and part of another. A read of the block in one call is
// not enough (such readers met a torn read within a few thousand reads); no read may be torn.
TEST_F(SessionInfoTable, ReadersBesideAWriterInOtherProcessesNeverGetAMixOfTwoWrites) {
  const std::string tags = "1 2 3 4 5 6 7 8";
  fdbtest::ChildProcess writer{{FDB_SI_TOOL}};
  writer.writeLine("open " + path + " 1 " + tags);
  ASSERT_EQ(writer.readLine(), "0");
  std::vector<std::unique_ptr<fdbtest::ChildProcess>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::make_unique<fdbtest::ChildProcess>(std::vector<std::string>{FDB_SI_TOOL}));
    readers.back()->writeLine("open " + path + " 0 " + tags);
    ASSERT_EQ(readers.back()->readLine(), "0");
  }
  writer.writeLine("spin-write " + tags);
  for (auto& reader : readers) reader->writeLine("spin-read 50000 " + tags);
  for (auto& reader : readers) EXPECT_EQ(reader->readLine(), "0 50000 0") << "code, reads, torn";
  writer.writeLine("stop");
  const std::string written = writer.readLine();
  EXPECT_EQ(written.substr(0, 2), "0 ") << written;
}

}  // namespace
