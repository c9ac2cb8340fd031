/*
 * Gives tests scratch folders, raw access to file bytes, captured log text, child processes and a
 * minimal table to drive the storage layer. The byte functions build expected contents and damage
 * files on purpose, so that a later open has something to detect. The table plugs five callbacks
 * into the storage; they share the TestTable passed as owner, where each one records its call.
 * Opening comes before appending, because afterOpen creates the block that append writes.
 * Appending puts the data in the files first and the committed end in the header second, and
 * verify and recover rely on that order.
 */
#include "testSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fdbtest {

// mkdtemp replaces the six X characters inside the string's own buffer, so path_ is copied only
// after it succeeds.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/filedb-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that can't be opened yields an empty vector, the same as an empty file.
Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void appendBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// XOR with 0xFF inverts all eight bits, so the byte is sure to change (0x4D becomes 0xB2) and a
// second flip restores it. An offset past the end throws from at() before the file is rewritten.
void flipByte(const std::string& path, std::size_t offset) {
  Bytes bytes = readBytes(path);
  bytes.at(offset) ^= 0xFF;
  writeBytes(path, bytes);
}

// A size above the current one extends the file with zero bytes; a failure throws.
void truncateFile(const std::string& path, std::size_t size) { std::filesystem::resize_file(path, size); }

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

namespace {
// The cast keeps the low byte of each shifted value: 0x1234 with n = 2 gives 34 12, and big
// reverses that to 12 34. n must not exceed 8, since shifting a 64-bit value by 64 is undefined.
Bytes little(std::uint64_t v, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return out;
}
Bytes big(std::uint64_t v, int n) {
  Bytes out = little(v, n);
  return Bytes(out.rbegin(), out.rend());
}
}  // namespace

Bytes u16le(std::uint16_t v) { return little(v, 2); }
Bytes u32le(std::uint32_t v) { return little(v, 4); }
Bytes u64le(std::uint64_t v) { return little(v, 8); }
Bytes u16be(std::uint16_t v) { return big(v, 2); }
Bytes u32be(std::uint32_t v) { return big(v, 4); }
Bytes u64be(std::uint64_t v) { return big(v, 8); }

Bytes text(const std::string& s, bool withNul) {
  Bytes out(s.begin(), s.end());
  if (withNul) out.push_back(0);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// base must stay the first member, because captureWrite turns the logSink pointer it receives back
// into a Sink pointer.
struct LogCapture::Sink {
  logSink base;
  std::string text;
};

namespace {
// Text beyond 4095 characters of one formatted message is cut off by vsnprintf.
void captureWrite(logSink* sink, const char* format, va_list args) {
  char buffer[4096];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  reinterpret_cast<LogCapture::Sink*>(sink)->text += buffer;
}
// The facility is a member of LogCapture and its destructor deletes the sinks, so releasing has
// nothing to free.
void releaseNothing(logFacility*) {}
}  // namespace

// The facility's first two sinks share the notes buffer and its last two share the warnings
// buffer.
LogCapture::LogCapture() : warnings_(new Sink{{nullptr, captureWrite}, {}}), notes_(new Sink{{nullptr, captureWrite}, {}}) {
  facility_ = logFacility{releaseNothing, &notes_->base, &notes_->base, &warnings_->base, &warnings_->base};
  fdbLog_setFacility(&facility_);
}

// The default facility goes back first; otherwise a later log line could reach sinks that are
// already deleted.
LogCapture::~LogCapture() {
  fdbLog_setFacility(fdbLog_defaultFacility());
  delete warnings_;
  delete notes_;
}

const std::string& LogCapture::warnings() const { return warnings_->text; }
const std::string& LogCapture::notes() const { return notes_->text; }
void LogCapture::clear() {
  warnings_->text.clear();
  notes_->text.clear();
}

// args[0] must be a path, since execv does not search PATH. O_CLOEXEC closes the child's inherited
// pipe ends at exec, while the dup2 copies on 0 and 1 stay open. Without it the child would hold a
// write end of its own input and never see end of file.
ChildProcess::ChildProcess(const std::vector<std::string>& args) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    execv(argv[0], argv.data());
    // _exit skips exit handlers and stdio buffers inherited from the parent, which would otherwise
    // run or be flushed twice.
    _exit(127);
  }
  // The parent drops the child's ends; with fromChild[1] still open here, reading would never
  // reach end of output.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

// Input is closed before waiting, so that a child reading until end of file can finish.
ChildProcess::~ChildProcess() {
  closeInput();
  if (pid_ > 0) wait();
  if (out_ >= 0) close(out_);
}

// Bytes read past the newline stay in pending_ for the next call: after "ab\ncd" arrives, "ab" is
// returned and "cd" is kept. A last line without a newline is returned when output ends.
std::string ChildProcess::readLine() {
  for (;;) {
    std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    char buffer[256];
    ssize_t got = read(out_, buffer, sizeof buffer);
    if (got <= 0) {
      std::string rest = pending_;
      pending_.clear();
      return rest;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

// write may accept only part of the data, so done tracks the position and the loop sends the rest.
void ChildProcess::writeLine(const std::string& line) {
  const std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t put = write(in_, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw std::runtime_error("write to child");
    done += static_cast<std::size_t>(put);
  }
}

// Setting in_ to -1 makes a second call harmless, which matters because the destructor calls this
// again.
void ChildProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// The pid is cleared once collected, so a repeated call returns -1 and the destructor doesn't wait
// again. A child killed by signal 9 gives 137.
int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

std::string helperPath() { return FDB_TEST_HELPER; }

// Closing input at once lets a helper that reads standard input see end of file.
int runHelper(const std::vector<std::string>& args) {
  std::vector<std::string> all{helperPath()};
  all.insert(all.end(), args.begin(), args.end());
  ChildProcess child(all);
  child.closeInput();
  return child.wait();
}

namespace {

// This is 36, the place of the committed end. recover needs the constant because it gets no
// genHeaderEnd; afterOpen computes genHeaderEnd + 4 + 13, which agrees when the general header
// ends at 19.
constexpr std::uint32_t kCommittedOffset = 19 + 4 + 13;

TestTable* self(void* owner) { return static_cast<TestTable*>(owner); }

// Padding follows the committed end, so extra header bytes don't move that field.
fdbErrorCode writeHeader(void* owner, KOSByteStream* stream) {
  TestTable* table = self(owner);
  table->calls.push_back("writeHeader");
  typeHeader_write(stream, TABLE_TYPE_MESSAGE);
  byteStream_writeI64(stream, 0);
  for (std::uint32_t i = 0; i < table->extraHeaderBytes; ++i) byteStream_writeU8(stream, 0);
  table->committed = 0;
  return byteStream_getError(stream);
}

fdbErrorCode decodeCommitted(KOSByteStream* stream, std::uint32_t genHeaderEnd, std::int64_t* committed) {
  byteStream_resetRead(stream, BYTE_STREAM_FORWARD, genHeaderEnd);
  int type = -1;
  fdbErrorCode rc = typeHeader_read(stream, &type);
  if (rc != 0) return rc;
  if (type != TABLE_TYPE_MESSAGE) return FDB_TYPE_MISMATCH;
  if (byteStream_readI64(stream, committed) < 0) return FDB_HEADER_CORRUPTED;
  return 0;
}

// Zero stands for "nothing appended", so the data then ends where the header does.
std::int64_t committedEnd(const TestTable* table, std::int64_t committed) {
  return committed != 0 ? committed : tableStorage_getHeaderSize(table->storage);
}

// With a 44-byte header and 10 bytes appended, the committed end is 54; a file of 50 or of 60
// bytes is refused alike. The decoded value stays local, leaving table->committed to load or
// recover.
fdbErrorCode verify(void* owner, tableFile* file, KOSByteStream* stream, std::uint32_t genHeaderEnd) {
  TestTable* table = self(owner);
  table->calls.push_back("verify");
  if (table->forceVerify != 0) return table->forceVerify;
  std::int64_t committed = 0;
  fdbErrorCode rc = decodeCommitted(stream, genHeaderEnd, &committed);
  if (rc != 0) return rc;
  return committedEnd(table, committed) != tableFileCachedSize(file) ? FDB_FILE_TOO_SHORT : 0;
}

fdbErrorCode load(void* owner, tableFile*, KOSByteStream* stream, std::uint32_t genHeaderEnd) {
  TestTable* table = self(owner);
  table->calls.push_back("load");
  if (table->forceLoad != 0) return table->forceLoad;
  return decodeCommitted(stream, genHeaderEnd, &table->committed);
}

// Reads the committed end straight from the file, then drops whatever lies beyond it.
fdbErrorCode recover(void* owner, tableFile* file) {
  TestTable* table = self(owner);
  table->calls.push_back("recover");
  if (table->forceRecover != 0) return table->forceRecover;
  std::int64_t committed = 0;
  fdbErrorCode rc = tableFileSeekSet(file, kCommittedOffset);
  if (rc == 0) rc = tableFileReadInt64(file, &committed);
  if (rc != 0) return rc;
  table->committed = committed;
  return tableFileTruncate(file, committedEnd(table, committed));
}

// The block covers just the 8 bytes of the committed end, so append can save that field alone. An
// earlier block is destroyed first, since the table may be opened again.
fdbErrorCode afterOpen(void* owner, tableFile*, std::int64_t, std::uint32_t, std::uint32_t genHeaderEnd) {
  TestTable* table = self(owner);
  table->calls.push_back("afterOpen");
  tv_destroy(table->block);
  table->block = tv_create(table->storage, 8);
  if (table->block == nullptr) return FDB_OUT_OF_MEMORY;
  return tv_setRange(table->block, genHeaderEnd + 4 + 13, 8);
}

// The initializers are positional and must follow the field order of vmt.
constexpr vmt kTestVmt = {writeHeader, verify, load, recover, afterOpen};

fdbErrorCode appendToFile(tableFile* file, void* context) {
  const Bytes* bytes = static_cast<const Bytes*>(context);
  fdbErrorCode rc = tableFileSeekEnd(file, 0);
  if (rc == 0) rc = tableFileWrite(file, bytes->data(), static_cast<std::int64_t>(bytes->size()));
  if (rc == 0) rc = tableFileFlush(file);
  return rc;
}

}  // namespace

// path needs a slash: "/tmp/x/t" splits into folder "/tmp/x" and name "t". Root 0 is the master's,
// so replicaRoots[0] becomes root 1.
TestTable::TestTable(const std::string& path, const std::vector<std::string>& replicaRoots) {
  std::string dir = path.substr(0, path.find_last_of('/'));
  std::string name = path.substr(path.find_last_of('/') + 1);
  auto roots = static_cast<std::uint32_t>(1 + replicaRoots.size());
  KOSFdbTableConfig* config = tableConfig_create(name.c_str(), roots);
  tableConfig_setRoot(config, 0, dir.c_str());
  for (std::uint32_t i = 1; i < roots; ++i) tableConfig_setRoot(config, i, replicaRoots[i - 1].c_str());
  storage = tableStorage_create(&kTestVmt, this, config);
}

// The block was created from the storage, so it goes first.
TestTable::~TestTable() {
  tv_destroy(block);
  tableStorage_destroy(storage);
}

// Clearing calls leaves only the callbacks made since this open began.
fdbErrorCode TestTable::open(int mode) {
  calls.clear();
  return tableStorage_init(storage, mode);
}

fdbErrorCode TestTable::close() { return tableStorage_uninit(storage); }

// Needs a successful open. If writing any file fails, the header keeps the old committed end, so
// recover can cut off the partial data. The copy exists because the callback context is a
// non-const pointer.
fdbErrorCode TestTable::append(const Bytes& bytes) {
  Bytes copy = bytes;
  fdbErrorCode rc = tableStorage_writeEachFile(storage, "TestTable::append", appendToFile, &copy);
  if (rc != 0) return rc;
  tableFile* master = tableStorage_nextFile(storage, nullptr);
  committed = tableFileCachedSize(master);
  KOSByteStream* stream = tv_getStream(block, 0);
  byteStream_clear(stream);
  byteStream_writeI64(stream, committed);
  return tv_saveData(block);
}

}  // namespace fdbtest
