/*
 * Builds reproducible records from a number, writes them to message tables here or through a
 * spawned writer process, and reads them back in a form that compares directly with the input.
 * Because makeRecord() depends only on the number and the layout, a test can regenerate what
 * another process wrote. Reading goes from scanAll() through the collect() callback, whose strings
 * match those of stringsOf(). The remaining helpers make a table file look half closed, or compute
 * where its frames and records lie.
 */
#include "mtTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "testSupport.h"

extern char** environ;

namespace fdbtest {

// The entries point into this record's strings, so they hold only while it lives unchanged. A null
// field keeps length 0, while an empty string has length 1 for its NUL.
std::vector<mtStringField> OwnedRecord::fields() const {
  std::vector<mtStringField> out(strings.size());
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (!nulls[i]) out[i] = {strings[i].c_str(), static_cast<std::uint32_t>(strings[i].size() + 1)};
  }
  return out;
}

OwnedRecord makeRecord(std::uint32_t i, const Layout& layout) {
  OwnedRecord r;
  mtRecordHeader& h = r.header;
  h.uniformId = i * 2;  // gaps, so that "not stored" ids exist
  h.msgSeqNum = static_cast<std::int32_t>(i);
  h.prevSeqNum = i % 4 == 0 ? i - 1 : 0;
  h.connectionMsgId = i % 5 == 0 ? 0x3FFFFFFF + static_cast<std::int32_t>(i)  // ADMIN_TO
                                 : static_cast<std::int32_t>(i);                // APP_TO
  h.timestamp = 1700000000LL * 1000000000LL + static_cast<std::int64_t>(i) * 1000123;
  std::snprintf(h.msgType, sizeof h.msgType, "%s", i % 5 == 0 ? "0" : i % 2 ? "D" : "8");
  h.isPossDupFlag = i % 7 == 0;
  h.isOutOfSequence = i % 11 == 0;
  const std::uint32_t n = layout.stringFields();
  r.strings.resize(n);
  r.nulls.assign(n, false);
  const std::string number = std::to_string(i);
  r.strings[0] = std::string("CL").append(number);
  r.strings[1] = std::string("EX").append(number);
  // The text stays in place even for a null field; the flag alone makes fields() and stringsOf()
  // treat it as null.
  r.nulls[1] = i % 3 == 0;
  // Configured fields lie between two fixed ones at each end; with none configured n is 4 and the
  // loop does not run.
  for (std::uint32_t k = 2; k + 2 < n; ++k) {
    r.strings[k] = std::string("F").append(std::to_string(k)).append("-").append(number);
    r.nulls[k] = (i + k) % 4 == 0;
  }
  // The literals are split after \x01 because a hex escape would swallow the digits that follow.
  // The padding varies the length: i = 3 adds 21 bytes, i = 5 none.
  r.strings[n - 2] = std::string("8=FIX.4.4\x01" "35=")
                         .append(h.msgType)
                         .append("\x01" "11=CL")
                         .append(number)
                         .append("\x01")
                         .append((i % 5) * 7, 'x')
                         .append("10=000\x01");
  r.strings[n - 1] = std::string("58=text ").append(number);
  r.nulls[n - 1] = i % 4 == 0;
  // For i = 3, k = 0 gives the long -4, k = 1 the double 0.75 and k = 2 a null.
  for (std::uint32_t k = 0; k < layout.numericFields(); ++k) {
    mtNumericField f{};
    if ((i + k) % 5 == 0) {
      f.type = MT_NUMERIC_NULL;
    } else if (k % 2 == 0) {
      f.type = MT_NUMERIC_LONG;
      f.value.l = static_cast<std::int64_t>(i) * (k + 1) - 7;
    } else {
      f.type = MT_NUMERIC_DOUBLE;
      f.value.d = i / 4.0;
    }
    r.numerics.push_back(f);
  }
  return r;
}

messageTable* createTable(const std::string& path, const Layout& layout) {
  KOSFdbTableConfig* config = tableConfigForPath(path);
  if (!config) return nullptr;
  for (const auto& s : layout.stringNames) tableConfig_addStringFieldName(config, s.c_str());
  for (const auto& s : layout.numericNames) tableConfig_addNumericFieldName(config, s.c_str());
  tableConfig_getMessageTableParams(config)->messagesPerFrame = layout.messagesPerFrame;
  return mt_create(config);
}

messageTable* openTable(const std::string& path, const Layout& layout, int mode, fdbErrorCode* rc) {
  messageTable* table = createTable(path, layout);
  if (!table) {
    *rc = FDB_OUT_OF_MEMORY;
    return nullptr;
  }
  *rc = mt_open(table, mode);
  if (*rc) {
    // A failed open leaves the caller nothing to release; on success the caller owns the table.
    mt_destroy(table);
    return nullptr;
  }
  return table;
}

fdbErrorCode writeRecord(messageTable* table, const OwnedRecord& record) {
  const auto fields = record.fields();
  return mt_writeMessage(table, &record.header, fields.data(),
                         static_cast<std::uint32_t>(fields.size()), record.numerics.data(),
                         static_cast<std::uint32_t>(record.numerics.size()));
}

fdbErrorCode writeRange(messageTable* table, const Layout& layout, std::uint32_t first,
                        std::uint32_t last) {
  // Both ends are included. The first error ends the loop, with the earlier records already
  // written.
  for (std::uint32_t i = first; i <= last; ++i) {
    if (fdbErrorCode rc = writeRecord(table, makeRecord(i, layout))) return rc;
  }
  return FDB_OK;
}

std::int64_t halfWriteFrameClose(const std::string& path, std::size_t prefixBytes) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  std::uint32_t headerSize = 0;
  std::int64_t frame = 0;
  std::int64_t length = 0;
  // Each value is checked before it serves as an offset: headerSize > 88 keeps the subtraction
  // from wrapping, and the frame must start past the header and inside the file. If a check fails,
  // nothing is written and the result is 0.
  if (prefixBytes <= 8 && ::fstat(fd, &st) == 0 && ::pread(fd, &headerSize, 4, 15) == 4 && headerSize > 88 &&
      ::pread(fd, &frame, 8, headerSize - 88 + 8) == 8 && frame > headerSize && frame < st.st_size) {
    length = st.st_size - frame;
    const std::int64_t beyond = st.st_size + 1000;
    // On a little-endian host, a 600-byte frame (0x258) with prefixBytes 1 gets only 0x58 over its
    // zero prefix, so a reader sees 88.
    if (::pwrite(fd, &length, prefixBytes, frame) != static_cast<ssize_t>(prefixBytes) ||
        ::pwrite(fd, &beyond, 8, headerSize - 88 + 16) != 8) {
      length = 0;
    }
  }
  ::close(fd);
  return length;
}

namespace {

fdbErrorCode collect(int* newCommand, void* context, mtRecordHeader* h, mtStringField* strings,
                     int stringCount, mtNumericField* numerics, int numericCount) {
  *newCommand = 0;
  // A call without a header carries no record, so nothing is added.
  if (!h) return FDB_OK;
  auto* out = static_cast<std::vector<ScannedRecord>*>(context);
  ScannedRecord r;
  r.header = *h;
  for (int k = 0; k < stringCount; ++k) {
    // The length counts the stored NUL; strnlen drops it and stays within the field if there is
    // none.
    r.strings.push_back(strings[k].length ? std::string(strings[k].data, strnlen(strings[k].data, strings[k].length))
                                          : "<null>");
  }
  r.numerics.assign(numerics, numerics + numericCount);
  out->push_back(r);
  return FDB_OK;
}

}  // namespace

fdbErrorCode scanAll(messageTable* table, std::vector<ScannedRecord>* out, std::uint32_t rawMode) {
  out->clear();
  return mt_scan(table, rawMode, out, collect);
}

std::vector<std::string> stringsOf(const OwnedRecord& record) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < record.strings.size(); ++i) {
    out.push_back(record.nulls[i] ? "<null>" : record.strings[i]);
  }
  return out;
}

// The writer splits this line at whitespace, so the path and names must contain none.
std::string tableLine(const std::string& path, const Layout& layout) {
  std::string line = "table " + path + " mpf " + std::to_string(layout.messagesPerFrame);
  for (const auto& s : layout.stringNames) line += " string " + s;
  for (const auto& s : layout.numericNames) line += " numeric " + s;
  return line + "\n";
}

WriterProcess::WriterProcess(const std::string& script) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // If the child kept a copy of the write end, its standard input would never reach end of file.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char program[] = FDB_MT_WRITER;
  char* argv[] = {program, nullptr};
  if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  const char* p = script.data();
  std::size_t left = script.size();
  while (left > 0) {
    ssize_t n = write(fds[1], p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // End of file ends the writer's command loop.
  close(fds[1]);
  // Thrown only after both descriptors are closed, since the destructor does not run when a
  // constructor throws.
  if (pid_ < 0) throw std::runtime_error("cannot start " FDB_MT_WRITER);
}

WriterProcess::~WriterProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed writer so that no zombie remains.
    waitpid(pid_, nullptr, 0);
  }
}

bool WriterProcess::waitStopped() {
  int status = 0;
  // WUNTRACED makes waitpid report a stop as well as an end.
  if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
  if (WIFSTOPPED(status)) return true;
  // The writer is already reaped here, so the destructor must not signal its old pid.
  pid_ = -1;
  return false;
}

void WriterProcess::resume() { ::kill(pid_, SIGCONT); }

// Leaves pid_ set, so that wait() can still reap the writer and return 137 (128 + 9).
void WriterProcess::kill() { ::kill(pid_, SIGKILL); }

int WriterProcess::wait() {
  int status = 0;
  for (;;) {
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The script must not stop the writer: wait() returns only at its end, and nothing here resumes
// it.
int runWriter(const std::string& script) {
  WriterProcess writer(script);
  return writer.wait();
}

RecordPlaces placesOf(const Bytes& bytes, std::size_t headerSize, std::size_t footerSize,
                      std::uint32_t mpf, std::uint32_t records) {
  RecordPlaces p;
  std::size_t pos = headerSize;
  for (std::uint32_t i = 1; i <= records; ++i) {
    // With headerSize 200, footerSize 50, mpf 3 and 40-byte records, record 1 starts at 208 and
    // record 3 ends at 328; the second frame then starts at 378 and record 4 at 386.
    if ((i - 1) % mpf == 0) {
      if (i > 1) pos += footerSize;
      p.frame.push_back(pos);
      pos += 8;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + pos, 4);
    p.start.push_back(pos);
    pos += length;
    p.end.push_back(pos);
  }
  return p;
}

}  // namespace fdbtest
