#include "filedb/tableFile.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "filedb/byteStream.h"
#include "filedb/fdbLog.h"
#include "filedb/fdbStats.h"
#include "filedb/impl/fdbSysOps.h"

namespace {

std::int64_t realMonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

constexpr fdbSysOps kRealOps = {::pwrite, ::fdatasync, realMonotonicSeconds, ::pread};
const fdbSysOps* sysOps = &kRealOps;

// Reads below this size go through the read buffer; larger ones (whole frames) go straight to
// the caller's memory.
constexpr std::size_t kReadBufferSize = 16 * 1024;
// A buffered read takes what was asked and the 8 bytes after it: a frame walk reads a frame's
// length prefix, then either the whole frame (one large read) or only its footer, after which
// the next frame's prefix follows. Reading further ahead would copy bytes that are read again
// by the large read or skipped with the frame.
constexpr std::size_t kReadAhead = 8;

[[maybe_unused]] const char* const kModeNames[] = {"read", "read-write", "create"};

std::string errorText(int error) {
  char text[256];
  return strerror_r(error, text, sizeof text);
}

}  // namespace

const fdbSysOps& fdb_sysOps() { return *sysOps; }
void fdbTest_setSysOps(const fdbSysOps* ops) { sysOps = ops != nullptr ? ops : &kRealOps; }

namespace {
void (*beforeWriterLock)(const char* path) = nullptr;
}  // namespace

void fdbTest_setBeforeWriterLock(void (*hook)(const char* path)) { beforeWriterLock = hook; }

namespace {
void (*insideBlockRead)() = nullptr;
}  // namespace

void fdbTest_setInsideBlockRead(void (*hook)()) { insideBlockRead = hook; }

struct tableFile {
  int fd = -1;
  int mode = TABLE_FILE_READ;
  std::int64_t lowerBound = 0;  // lowest valid position, always 0
  std::int64_t size = 0;        // size as last learnt
  std::int64_t position = 0;    // the virtual position; lowerBound <= position <= size
  std::int32_t flushCount = 0;  // flushes since the last commit
  std::int64_t lastSyncTime = 0;  // monotonic seconds of the last commit (or of opening)
  int reversed = 0;
  // Read buffer: bufferLength bytes of the file starting at bufferStart; empty when 0.
  std::int64_t bufferStart = 0;
  std::size_t bufferLength = 0;
  unsigned char* buffer = nullptr;
  // Write-behind buffer (tableFileSetWriteBuffer): writeLength bytes that belong at
  // writeStart and are not yet in the file; off when writeCapacity is 0.
  unsigned char* writeBuffer = nullptr;
  std::size_t writeCapacity = 0;
  std::int64_t writeStart = 0;
  std::size_t writeLength = 0;
};

namespace {

void invalidateBuffer(tableFile* file) { file->bufferLength = 0; }

// Writes n bytes at offset, retrying short writes; FDB_WRITE_ERROR when the system takes fewer.
fdbErrorCode writeAt(int fd, const void* buffer, std::int64_t n, std::int64_t offset) {
  auto* bytes = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < n) {
    ssize_t put = fdb_sysOps().pwrite(fd, bytes + done, static_cast<std::size_t>(n - done), offset + done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // Taken only in part (or not at all): a failure, never a success. The record of what
      // is valid stays as before the write; the table's recovery cuts the partial bytes.
      // The system's reason (a full disk: ENOSPC) goes with the code to whoever reports it.
      fdbX_setSystemError(FDB_WRITE_ERROR, put < 0 ? errno : 0);
      FDB_DEBUG("tableFileWrite", "write of %lld bytes at %lld stopped after %lld bytes: %s\n",
                static_cast<long long>(n), static_cast<long long>(offset), static_cast<long long>(done),
                put < 0 ? errorText(errno).c_str() : "no space");
      return FDB_WRITE_ERROR;
    }
    done += put;
  }
  fdbX_setSystemError(0, 0);
  return 0;
}

// Hands the write-behind buffer's bytes to the system; the buffer is empty afterwards, also
// when that failed (the failure is the caller's, and the file is then not to be trusted).
fdbErrorCode flushWriteBuffer(tableFile* file) {
  if (file->writeLength == 0) return 0;
  const std::size_t n = file->writeLength;
  file->writeLength = 0;
  if (fdbErrorCode rc = writeAt(file->fd, file->writeBuffer, static_cast<std::int64_t>(n), file->writeStart)) {
    return rc;
  }
  // The file is committed as a whole at the end: its blocks start on their way to the disk
  // now, while the next ones are prepared, so that the commit waits for the last few only.
  sync_file_range(file->fd, file->writeStart, static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
  return 0;
}

fdbErrorCode systemSize(tableFile* file, std::int64_t* size) {
  struct stat info {};
  if (fstat(file->fd, &info) != 0) return FDB_SYSTEM_ERROR;
  *size = info.st_size;
  return 0;
}

// Makes a new directory entry durable: without it a crash can lose a created table.
void syncDirectoryOf(const char* path) {
  std::string dir = path;
  std::size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// How long a writer's open waits for a lock that is held. A child process that this process
// started holds the descriptors it inherited, with their locks (an OFD lock belongs to the open
// file description, which the child shares), from its fork until it executes its program: a
// table reopened right after it was closed can find its lock still held for that moment. A
// real writer still holds it after the wait.
constexpr std::int64_t kLockWaitNanoseconds = 50 * 1000 * 1000;
constexpr long kLockPollNanoseconds = 1000 * 1000;

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Tries `attempt` (true: taken; false: errno tells why) until it succeeds, for at most the
// lock wait while the lock is held by another. false with *error EWOULDBLOCK when another
// holder kept it for the whole wait, or with the system's error.
template <typename Attempt>
bool takeWithinWait(Attempt attempt, int* error) {
  const std::int64_t deadline = monotonicNanoseconds() + kLockWaitNanoseconds;
  for (;;) {
    if (attempt()) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK) {
      *error = errno;
      return false;
    }
    if (monotonicNanoseconds() >= deadline) {
      *error = EWOULDBLOCK;
      return false;
    }
    const timespec pause{0, kLockPollNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

// Takes the lock of the given type (F_WRLCK: a writer's; F_RDLCK: kept by a process that may
// only read the file, and as good at keeping writers out) on the whole file, also beyond its
// current end. An OFD lock belongs to the open file description, so it also keeps out a second
// writer of this same process.
bool lockWholeFile(int fd, short type, int* error) {
  return takeWithinWait(
      [&] {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        return fcntl(fd, F_OFD_SETLK, &lock) == 0;
      },
      error);
}

// The compaction lock: an exclusive flock(2) of the file, which only compactions take. Unlike
// the writer's lock it can be had on a descriptor open for reading only, so two compactions of
// a file that neither may write (both holding the writer's lock shared) still exclude each
// other. flock and record locks do not meet, so it leaves writers and readers alone.
bool lockForCompaction(int fd, int* error) {
  return takeWithinWait([&] { return flock(fd, LOCK_EX | LOCK_NB) == 0; }, error);
}

// True when path still names the file open on fd. A compaction renames its copy over the table
// while it holds the lock: a writer that opened the table before that rename and got the lock
// after it holds the old file, which is only the backup by now.
// 1 when path names the file open on fd (same device and inode), 0 when it names another,
// -1 when either cannot be examined.
int pathNamesDescriptor(const char* path, int fd) {
  struct stat byPath {};
  struct stat byDescriptor {};
  if (stat(path, &byPath) != 0 || fstat(fd, &byDescriptor) != 0) return -1;
  return byPath.st_dev == byDescriptor.st_dev && byPath.st_ino == byDescriptor.st_ino ? 1 : 0;
}

bool pathNamesFile(const char* path, int fd) { return pathNamesDescriptor(path, fd) == 1; }

// How often an open starts again when the path came to name another file meanwhile; each
// time a compaction must have replaced the table under it.
constexpr int kReopenAttempts = 100;

// `locked`: another writer holds the file; `notRegular`: a FIFO, device or directory;
// `replaced`: the path names another file than the one locked.
enum class OpenResult { ok, missing, failed, locked, notRegular, replaced };

// Opens the descriptor for one mode. A writer's file is truncated (mode 2) only after its
// lock is held, and only when the path still names the file locked, so a refused writer never
// damages the file of the one that holds it, nor a backup a compaction left under another
// name. The open never blocks (a FIFO would wait for a writer for ever) and only a regular
// file is kept.
OpenResult openDescriptor(const char* path, int mode, bool exclusiveCreate, int* fdOut, int* error) {
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (mode == TABLE_FILE_READ ? O_RDONLY : O_RDWR);
  if (mode == TABLE_FILE_CREATE) flags |= O_CREAT | (exclusiveCreate ? O_EXCL : 0);
  int fd = open(path, flags, 0666);
  if (fd < 0) {
    *error = errno;
    return errno == ENOENT || errno == EEXIST ? OpenResult::missing : OpenResult::failed;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = errno;
    close(fd);
    return OpenResult::notRegular;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (mode != TABLE_FILE_READ) {
    if (beforeWriterLock != nullptr) beforeWriterLock(path);
    if (!lockWholeFile(fd, F_WRLCK, error)) {
      close(fd);
      return *error == EWOULDBLOCK ? OpenResult::locked : OpenResult::failed;
    }
    if (!pathNamesFile(path, fd)) {
      close(fd);
      return OpenResult::replaced;
    }
    if (mode == TABLE_FILE_CREATE && ftruncate(fd, 0) != 0) {
      *error = errno;
      close(fd);
      return OpenResult::failed;
    }
  }
  *fdOut = fd;
  return OpenResult::ok;
}

// The open of one mode as tableFileOpen asks it: mode 1 creates a missing file (then *mode is
// 2), and an open whose path came to name another file starts again.
OpenResult openForMode(const char* path, int* mode, int* fd, int* error) {
  const int asked = *mode;
  OpenResult result = OpenResult::replaced;
  for (int attempt = 0; attempt < kReopenAttempts && result == OpenResult::replaced; ++attempt) {
    *mode = asked;
    result = openDescriptor(path, *mode, false, fd, error);
    if (*mode == TABLE_FILE_READ_WRITE && result == OpenResult::missing) {
      // Only a missing file is created: exclusively, so that a file made meanwhile by another
      // process is opened as an existing file, never emptied.
      *mode = TABLE_FILE_CREATE;
      result = openDescriptor(path, *mode, true, fd, error);
      if (result == OpenResult::missing) {
        *mode = TABLE_FILE_READ_WRITE;
        result = openDescriptor(path, *mode, false, fd, error);
      }
    }
  }
  return result;
}

std::string openFailureText(OpenResult result, int error) {
  if (result == OpenResult::locked) return "the file is open for writing by another writer";
  if (result == OpenResult::notRegular) return "not a regular file";
  if (result == OpenResult::replaced) return "the file was replaced by another one while it was opened";
  return errorText(error);
}

// Reads n bytes at offset with pread, retrying short reads; the number read (short only at the
// end of the file), or -1.
ssize_t readAt(int fd, void* buffer, std::size_t n, std::int64_t offset) {
  auto* const readOp = fdb_sysOps().pread != nullptr ? fdb_sysOps().pread : ::pread;
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = readOp(fd, static_cast<char*>(buffer) + done, n - done, offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  fdbStatsX_addBytesRead(done);
  return static_cast<ssize_t>(done);
}

// base + offset; a sum beyond the int64 range (an offset taken from a damaged file) stands
// for a position outside every file, so the seek fails with 17 instead of overflowing.
std::int64_t offsetFrom(std::int64_t base, std::int64_t offset) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(base, offset, &sum)) return offset < 0 ? -1 : INT64_MAX;
  return sum;
}

fdbErrorCode virtualSeek(tableFile* file, std::int64_t offset, std::int64_t newPos,
                         const char* function) {
  if (file->mode == TABLE_FILE_READ && newPos > file->size) {
    std::int64_t size = 0;
    if (systemSize(file, &size) == 0 && size != file->size) {
      FDB_DEBUG(function, "file size change was detected: old size=%lld, new size=%lld.\n",
                static_cast<long long>(file->size), static_cast<long long>(size));
      file->size = size;
    }
  }
  if (newPos < file->lowerBound || newPos > file->size) {
    FDB_DEBUG(function,
              "offset=%lld: can't seek to newPos=%lld when ranges are [%lld..%lld]. Returning "
              "VSEEK_ERROR.\n",
              static_cast<long long>(offset), static_cast<long long>(newPos),
              static_cast<long long>(file->lowerBound), static_cast<long long>(file->size));
    (void)offset;
    (void)function;
    return FDB_VSEEK_ERROR;
  }
  file->position = newPos;
  return 0;
}

fdbErrorCode sys_ftruncate(tableFile* file, std::int64_t size) {
  if (ftruncate(file->fd, size) != 0) {
    FDB_DEBUG("sys_ftruncate", "truncating failed: %s.\n", errorText(errno).c_str());
    return FDB_TRUNCATE_ERROR;
  }
  return 0;
}

}  // namespace

fdbErrorCode tableFileOpen(tableFile** out, const char* path, int mode, int* created) {
  if (out == nullptr) return FDB_NULL_POINTER;
  *out = nullptr;
  if (created != nullptr) *created = 0;
  if (path == nullptr || mode < TABLE_FILE_READ || mode > TABLE_FILE_CREATE) return FDB_WRONG_PARAMETER;
  auto* file = new (std::nothrow) tableFile;
  if (file == nullptr) return FDB_OUT_OF_MEMORY;
  file->buffer = static_cast<unsigned char*>(std::malloc(kReadBufferSize));
  if (file->buffer == nullptr) {
    delete file;
    return FDB_OUT_OF_MEMORY;
  }

  FDB_DEBUG("tableFileOpen", "opening file '%s' in mode %d (%s)\n", path, mode, kModeNames[mode]);
  int fd = -1;
  int error = 0;
  const OpenResult result = openForMode(path, &mode, &fd, &error);
  if (result != OpenResult::ok) {
    fdbLog_warning("tableFileOpen", "fopen() failed: %s\n", openFailureText(result, error).c_str());
    std::free(file->buffer);
    delete file;
    return FDB_OPEN_FAILED;
  }
  if (mode == TABLE_FILE_CREATE) syncDirectoryOf(path);

  file->fd = fd;
  file->mode = mode;
  file->lastSyncTime = fdb_sysOps().monotonicSeconds();
  if (systemSize(file, &file->size) != 0) {
    tableFileClose(file);
    return FDB_SYSTEM_ERROR;
  }
  if (created != nullptr) *created = mode == TABLE_FILE_CREATE ? 1 : 0;
  FDB_DEBUG("tableFileOpen", "returning OK (fd=%d)\n", fd);
  *out = file;
  return 0;
}

fdbErrorCode tableFileHoldWriterLock(const char* path, int* fdOut, int* systemError) {
  if (path == nullptr || fdOut == nullptr || systemError == nullptr) return FDB_NULL_POINTER;
  *fdOut = -1;
  *systemError = 0;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    short type = F_WRLCK;
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      type = F_RDLCK;
      fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    }
    if (fd < 0) {
      *systemError = errno;
      return FDB_OPEN_FAILED;
    }
    if (!lockWholeFile(fd, type, systemError) || !lockForCompaction(fd, systemError)) {
      close(fd);
      return FDB_OPEN_FAILED;
    }
    if (pathNamesFile(path, fd)) {
      *fdOut = fd;
      return 0;
    }
    close(fd);
  }
  *systemError = ESTALE;
  return FDB_OPEN_FAILED;
}

int tableFileHoldsPath(const char* path, int fd) { return path != nullptr && pathNamesFile(path, fd) ? 1 : 0; }

fdbErrorCode tableFileClose(tableFile* file) {
  if (file == nullptr) return FDB_NULL_POINTER;
  FDB_DEBUG("tableFileClose", "closing file (fd=%d)\n", file->fd);
  const fdbErrorCode written = flushWriteBuffer(file);
  // On Linux the descriptor is released even when close reports an error (never retried: the
  // number may already belong to another file); the error still means data may be lost.
  int rc = close(file->fd);
  int error = errno;
  std::free(file->buffer);
  std::free(file->writeBuffer);
  delete file;
  if (written != 0) return written;
  if (rc != 0 && error != EINTR) {
    FDB_DEBUG("tableFileClose", "fclose() failed: %s.\n", errorText(error).c_str());
    return FDB_SYSTEM_ERROR;
  }
  FDB_DEBUG("tableFileClose", "returning OK\n");
  return 0;
}

fdbErrorCode tableFileSeekSet(tableFile* file, std::int64_t offset) {
  if (file == nullptr) return FDB_NULL_POINTER;
  return virtualSeek(file, offset, offset, "tableFileSeekSet");
}

fdbErrorCode tableFileSeekCur(tableFile* file, std::int64_t offset) {
  if (file == nullptr) return FDB_NULL_POINTER;
  return virtualSeek(file, offset, offsetFrom(file->position, offset), "tableFileSeekCur");
}

fdbErrorCode tableFileSeekEnd(tableFile* file, std::int64_t offset) {
  if (file == nullptr) return FDB_NULL_POINTER;
  return virtualSeek(file, offset, offsetFrom(file->size, offset), "tableFileSeekEnd");
}

fdbErrorCode tableFileSeek(tableFile* file, std::int64_t offset, int origin) {
  switch (origin) {
    case 0: return tableFileSeekSet(file, offset);
    case 1: return tableFileSeekCur(file, offset);
    case 2: return tableFileSeekEnd(file, offset);
    default: return file == nullptr ? FDB_NULL_POINTER : FDB_WRONG_PARAMETER;
  }
}

fdbErrorCode tableFileTell(tableFile* file, std::int64_t* position) {
  if (file == nullptr || position == nullptr) return FDB_NULL_POINTER;
  *position = file->position;
  return 0;
}

fdbErrorCode tableFileRead(tableFile* file, void* buffer, std::size_t n, std::size_t* got) {
  if (file == nullptr || got == nullptr) return FDB_NULL_POINTER;
  *got = 0;
  if (n == 0) return 0;
  if (fdbErrorCode rc = flushWriteBuffer(file)) return rc;
  std::int64_t pos = file->position;
  if (n + kReadAhead > kReadBufferSize) {
    // Large reads (whole frames) go straight to the file.
    ssize_t done = readAt(file->fd, buffer, n, pos);
    if (done < 0) return FDB_READ_ERROR;
    *got = static_cast<std::size_t>(done);
  } else {
    bool buffered = file->bufferLength != 0 && pos >= file->bufferStart &&
                    pos + static_cast<std::int64_t>(n) <= file->bufferStart + static_cast<std::int64_t>(file->bufferLength);
    if (!buffered) {
      invalidateBuffer(file);
      ssize_t done = readAt(file->fd, file->buffer, n + kReadAhead, pos);
      if (done < 0) return FDB_READ_ERROR;
      file->bufferStart = pos;
      file->bufferLength = static_cast<std::size_t>(done);
    }
    std::size_t available = static_cast<std::size_t>(file->bufferStart + file->bufferLength - pos);
    *got = n < available ? n : available;
    std::memcpy(buffer, file->buffer + (pos - file->bufferStart), *got);
  }
  file->position += static_cast<std::int64_t>(*got);
  // A reader may read past the size it knew (the file grew); the position must stay valid.
  if (file->position > file->size) file->size = file->position;
  return 0;
}

fdbErrorCode tableFileReadExact(tableFile* file, void* buffer, std::size_t n) {
  std::size_t got = 0;
  std::int64_t start = file != nullptr ? file->position : 0;
  fdbErrorCode rc = tableFileRead(file, buffer, n, &got);
  if (rc != 0) return rc;
  if (got != n) {
    FDB_DEBUG("tableFileReadExact",
              "fread %lld bytes from pos %lld failed: only %lld bytes read. Returning "
              "FILE_READ_ERROR.\n",
              static_cast<long long>(n), static_cast<long long>(start), static_cast<long long>(got));
    (void)start;
    return FDB_READ_ERROR;
  }
  return 0;
}

fdbErrorCode tableFileWrite(tableFile* file, const void* buffer, std::int64_t n) {
  if (file == nullptr) return FDB_NULL_POINTER;
  if (file->mode == TABLE_FILE_READ) return FDB_READ_ONLY;
  if (n < 0) return FDB_WRONG_PARAMETER;
  invalidateBuffer(file);
  const std::int64_t pos = file->position;
  if (file->writeCapacity != 0) {
    // Into the write-behind buffer when the bytes continue it or lie inside it; bytes
    // elsewhere go straight to the file, after the buffer when they overlap what it holds.
    if (file->writeLength == 0) file->writeStart = pos;
    const std::int64_t start = file->writeStart;
    const std::int64_t end = start + static_cast<std::int64_t>(file->writeLength);
    const std::int64_t capacity = static_cast<std::int64_t>(file->writeCapacity);
    if (pos >= start && pos <= end && pos - start + n <= capacity) {
      std::memcpy(file->writeBuffer + (pos - start), buffer, static_cast<std::size_t>(n));
      if (pos + n > end) file->writeLength = static_cast<std::size_t>(pos + n - start);
    } else {
      const bool overlaps = pos < end && pos + n > start;
      const bool continues = pos == end;
      if (overlaps || continues) {
        if (fdbErrorCode rc = flushWriteBuffer(file)) return rc;
      }
      if (continues && n < capacity) {
        file->writeStart = pos;
        file->writeLength = static_cast<std::size_t>(n);
        std::memcpy(file->writeBuffer, buffer, static_cast<std::size_t>(n));
      } else if (fdbErrorCode rc = writeAt(file->fd, buffer, n, pos)) {
        return rc;
      }
    }
  } else if (fdbErrorCode rc = writeAt(file->fd, buffer, n, pos)) {
    return rc;
  }
  file->position += n;
  if (file->position > file->size) file->size = file->position;
  return 0;
}

fdbErrorCode tableFileSetWriteBuffer(tableFile* file, std::size_t bytes) {
  if (file == nullptr) return FDB_NULL_POINTER;
  if (file->mode == TABLE_FILE_READ) return FDB_READ_ONLY;
  if (fdbErrorCode rc = flushWriteBuffer(file)) return rc;
  unsigned char* buffer = nullptr;
  if (bytes != 0) {
    buffer = static_cast<unsigned char*>(std::malloc(bytes));
    if (buffer == nullptr) return FDB_OUT_OF_MEMORY;
  }
  std::free(file->writeBuffer);
  file->writeBuffer = buffer;
  file->writeCapacity = bytes;
  return 0;
}

fdbErrorCode tableFileCommit(tableFile* file) {
  if (file == nullptr) return FDB_NULL_POINTER;
  if (fdbErrorCode rc = flushWriteBuffer(file)) return rc;
  if (fdb_sysOps().fdatasync(file->fd) == 0) return 0;
  fdbX_setSystemError(FDB_FLUSH_ERROR, errno);
  return FDB_FLUSH_ERROR;
}

fdbErrorCode tableFileFlush(tableFile* file) {
  if (file == nullptr) return FDB_NULL_POINTER;
  // Writes go straight to the system, so there is nothing to hand over; what remains is the
  // commit rule. The count threshold is twice the configured count.
  // Counted also while the policy is off, as the rule says; saturated, because a process
  // that never commits would otherwise overflow the count after 2^31 flushes.
  if (file->flushCount < INT32_MAX) file->flushCount += 1;
  if (!fdb_isSyncToDiskEnabled()) return 0;
  std::int64_t seconds = fdb_getSyncSeconds();
  std::int64_t count = 2 * static_cast<std::int64_t>(fdb_getSyncCount());
  std::int64_t now = fdb_sysOps().monotonicSeconds();
  std::int64_t elapsed = now - file->lastSyncTime;
  bool commit = (seconds != 0 && elapsed >= seconds) || (count != 0 && file->flushCount >= count) ||
                (seconds == 0 && count == 0);
  if (!commit) return 0;
  fdbErrorCode rc = tableFileCommit(file);
  FDB_DEBUG("tableFileFlush", "physical sync performed: timeSinceFlush = %lld, flushesCount = %d\n",
            static_cast<long long>(elapsed), file->flushCount);
  file->flushCount = 0;
  file->lastSyncTime = now;
  return rc;
}

fdbErrorCode tableFileTruncate(tableFile* file, std::int64_t size) {
  if (file == nullptr) return FDB_NULL_POINTER;
  if (file->mode == TABLE_FILE_READ) return FDB_READ_ONLY;
  if (size < 0) return FDB_WRONG_PARAMETER;
  invalidateBuffer(file);
  if (fdbErrorCode rc = flushWriteBuffer(file)) return rc;
  if (fdbErrorCode rc = sys_ftruncate(file, size)) return rc;
  std::int64_t actual = 0;
  if (systemSize(file, &actual) != 0) return FDB_SYSTEM_ERROR;
  file->size = actual;
  if (file->position > actual) file->position = actual;
  FDB_DEBUG("tableFileTruncate", "requested file size = %lld, actual file size = %lld.\n",
            static_cast<long long>(size), static_cast<long long>(actual));
  return 0;
}

fdbErrorCode tableFileRefresh(tableFile* file) {
  if (file == nullptr) return FDB_NULL_POINTER;
  if (file->mode != TABLE_FILE_READ) return 0;
  invalidateBuffer(file);
  std::int64_t size = 0;
  if (systemSize(file, &size) != 0) return FDB_SYSTEM_ERROR;
  // A writer's recovery may have cut the file: the position must stay inside it.
  file->size = size;
  if (file->position > size) file->position = size;
  return 0;
}

namespace {

// The largest block tableFileReadBlock reads: one page, the unit in which the system copies a
// write into the file.
constexpr std::size_t kMaxBlockBytes = 4096;

// One read of the block: the bytes that arrived (short at the end of the file) in *got.
fdbErrorCode readBlockOnce(tableFile* file, std::int64_t offset, void* buffer, std::size_t n, std::size_t* got) {
  const ssize_t done = readAt(file->fd, buffer, n, offset);
  if (done < 0) return FDB_READ_ERROR;
  *got = static_cast<std::size_t>(done);
  return 0;
}

}  // namespace

fdbErrorCode tableFileShareBlock(tableFile* file, std::int64_t offset, std::int64_t length) {
  if (file == nullptr) return FDB_NULL_POINTER;
  if (file->mode == TABLE_FILE_READ || offset < 0 || length <= 0) return 0;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length + 1;
  return fcntl(file->fd, F_OFD_SETLK, &lock) == 0 ? 0 : FDB_SYSTEM_ERROR;
}

fdbErrorCode tableFileWriteBlock(tableFile* file, std::int64_t offset, const void* buffer, std::int64_t n) {
  if (file == nullptr) return FDB_NULL_POINTER;
  if (file->mode == TABLE_FILE_READ) return FDB_READ_ONLY;
  fdbErrorCode rc = tableFileSeekSet(file, offset);
  if (rc != 0 || n <= 0) return rc;
  return tableFileWrite(file, buffer, n);
}

fdbErrorCode tableFileReadBlock(tableFile* file, std::int64_t offset, void* buffer, std::size_t n, std::size_t* got) {
  if (file == nullptr || got == nullptr || (buffer == nullptr && n != 0)) return FDB_NULL_POINTER;
  *got = 0;
  if (offset < 0) return FDB_VSEEK_ERROR;
  if (n > kMaxBlockBytes) return FDB_WRONG_PARAMETER;
  if (n == 0) return 0;
  if (fdbErrorCode rc = flushWriteBuffer(file)) return rc;
  std::size_t have = 0;
  if (fdbErrorCode rc = readBlockOnce(file, offset, buffer, n, &have)) return rc;
  // A writer's own file changes only by its own writes; a reader's may be in the middle of
  // one: it reads again until a read returns what the one before it did.
  if (file->mode == TABLE_FILE_READ) {
    if (insideBlockRead != nullptr) insideBlockRead();
    unsigned char again[kMaxBlockBytes];
    for (int attempt = 1;; ++attempt) {
      std::size_t haveAgain = 0;
      if (fdbErrorCode rc = readBlockOnce(file, offset, again, n, &haveAgain)) return rc;
      if (haveAgain == have && std::memcmp(again, buffer, have) == 0) break;
      std::memcpy(buffer, again, haveAgain);
      have = haveAgain;
      // A writer that rewrites the block without a pause: let it run between two reads.
      if (attempt >= 8) sched_yield();
    }
  }
  *got = have;
  const std::int64_t end = offset + static_cast<std::int64_t>(have);
  if (end > file->size) file->size = end;
  file->position = end;
  return 0;
}

int tableFileIsAtPath(const tableFile* file, const char* path) {
  if (file == nullptr || path == nullptr) return -1;
  return pathNamesDescriptor(path, file->fd);
}

int tableFileHasWriter(const tableFile* file) {
  if (file == nullptr) return 0;
  struct flock lock {};
  lock.l_type = F_RDLCK;  // what a writer's F_WRLCK keeps out
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (fcntl(file->fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_WRLCK) return 0;
  // A compaction holds the writer's lock too, and its compaction lock besides; it writes
  // nothing into the table.
  if (flock(file->fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK ? 0 : 1;
  flock(file->fd, LOCK_UN);
  return 1;
}

int tableFileAddWatch(const tableFile* file, int notifyFd, std::uint32_t mask) {
  if (file == nullptr || notifyFd < 0) return -1;
  // The descriptor's link in /proc names the open file even after its path names another.
  const std::string self = "/proc/self/fd/" + std::to_string(file->fd);
  return inotify_add_watch(notifyFd, self.c_str(), mask);
}

std::int64_t tableFileCachedSize(const tableFile* file) { return file != nullptr ? file->size : 0; }

fdbErrorCode tableFileQuerySize(tableFile* file, std::int64_t* size) {
  if (file == nullptr || size == nullptr) return FDB_NULL_POINTER;
  // The system knows only what it was handed: the write-behind buffer's bytes go first.
  if (fdbErrorCode rc = flushWriteBuffer(file)) return rc;
  fdbErrorCode rc = systemSize(file, &file->size);
  if (rc != 0) return rc;
  if (file->position > file->size) file->position = file->size;
  *size = file->size;
  return 0;
}

fdbErrorCode tableFileGetSize(tableFile* file, std::int64_t* size) {
  if (file == nullptr || size == nullptr) return FDB_NULL_POINTER;
  if (file->mode != TABLE_FILE_READ) {
    *size = file->size;
    return 0;
  }
  return tableFileQuerySize(file, size);
}

int tableFileGetMode(const tableFile* file) { return file != nullptr ? file->mode : -1; }

void tableFileSetReversed(tableFile* file, int reversed) {
  file->reversed = kFdbByteOrderAware && reversed != 0 ? 1 : 0;
}

int tableFileIsReversed(const tableFile* file) { return file->reversed; }

fdbErrorCode tableFileReadInt64(tableFile* file, std::int64_t* value) {
  std::uint64_t raw = 0;
  fdbErrorCode rc = tableFileReadExact(file, &raw, sizeof raw);
  if (rc != 0) return rc;
  if (file->reversed) raw = fdb_swap64(raw);
  *value = static_cast<std::int64_t>(raw);
  return 0;
}

fdbErrorCode tableFileWriteInt64(tableFile* file, std::int64_t value) {
  if (file == nullptr) return FDB_NULL_POINTER;
  auto raw = static_cast<std::uint64_t>(value);
  if (file->reversed) raw = fdb_swap64(raw);
  return tableFileWrite(file, &raw, sizeof raw);
}
