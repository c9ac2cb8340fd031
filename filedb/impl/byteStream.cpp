/*
 * Moves bytes and numbers through one buffer with two marks: writes append at the data length,
 * reads advance the read offset. The value calls pick a plain or a reversed copy by the stream's
 * byte-order flag, which a read from a file takes from that file. An error stays in the stream and
 * turns later writes into no-ops that return 0, so a caller can issue a run of writes and check
 * the error once. Reads do not look at an earlier error. How a full buffer grows is decided by the
 * extend function set when the stream is made.
 */
#include "filedb/byteStream.h"

#include <bit>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filedb/tableFile.h"

namespace {

// Every operation keeps read offset <= data length <= capacity; the unsigned differences
// below rely on it.
std::uint32_t unreadBytes(const KOSByteStream* s) {
  assert(s->readOffset <= s->dataLength && s->dataLength <= s->capacity);
  return s->dataLength - s->readOffset;
}

// Where the next n unread bytes start: forward from the read mark, or the last n unread bytes.
const unsigned char* unreadStart(const KOSByteStream* s, std::uint32_t n) {
  // With 10 bytes of data, 2 already read and n = 3, the start is 10 - 2 - 3 = 5: bytes 5 to 7,
  // just before the two consumed ones. The caller must have checked n against unreadBytes, or the
  // subtraction wraps.
  if (s->direction == BYTE_STREAM_BACKWARD) return s->buffer + (s->dataLength - s->readOffset - n);
  return s->buffer + s->readOffset;
}

// Room for n more bytes at the write mark; false (error 27) when the stream cannot grow.
bool makeRoom(KOSByteStream* s, std::uint32_t n) {
  assert(s->dataLength <= s->capacity);
  // Comparing n with the free space avoids the sum dataLength + n, which could wrap in 32 bits.
  std::uint32_t free = s->capacity - s->dataLength;
  if (free >= n) return true;
  // The extend function gets only the shortfall: with capacity 16, 12 bytes used and n = 10, 4 are
  // free and it is asked for 6. Any error code it stored is replaced by the one below.
  if (s->extend == nullptr || !s->extend(s, n - free)) {
    s->error = FDB_STREAM_EXTENSION_FAILED;
    return false;
  }
  return true;
}

// The two ranges must not overlap, since source bytes are still being read while target bytes are
// written.
void reverseInto(unsigned char* target, const unsigned char* source, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) target[i] = source[n - 1 - i];
}

bool isReversed(const KOSByteStream* s) { return kFdbByteOrderAware && s->reversed != 0; }

}  // namespace

// The stream owns its buffer and grows by byteStream_grow; the caller releases both with
// byteStream_destroy.
KOSByteStream* byteStream_create(std::uint32_t capacity) {
  if (capacity > kByteStreamMaxCapacity) return nullptr;
  auto* stream = static_cast<KOSByteStream*>(std::malloc(sizeof(KOSByteStream)));
  if (stream == nullptr) return nullptr;
  // malloc(0) may give NULL; a one-byte buffer keeps "NULL means out of memory" true.
  auto* buffer = static_cast<unsigned char*>(std::malloc(capacity == 0 ? 1 : capacity));
  if (buffer == nullptr) {
    std::free(stream);
    return nullptr;
  }
  *stream = KOSByteStream{buffer, BYTE_STREAM_FORWARD, 0, 0, capacity, 0, byteStream_grow, 0};
  return stream;
}

// Wraps memory that stays the caller's: the stream never grows, and byteStream_destroy must not be
// called on it. The data length starts at 0, so bytes already in the buffer become readable only
// after byteStream_resetWrite.
void byteStream_init(KOSByteStream* stream, void* buffer, std::uint32_t capacity) {
  *stream = KOSByteStream{static_cast<unsigned char*>(buffer), BYTE_STREAM_FORWARD, 0, 0, capacity,
                          0, byteStream_noGrow, 0};
}

void byteStream_destroy(KOSByteStream* stream) {
  if (stream == nullptr) return;
  std::free(stream->buffer);
  std::free(stream);
}

// Capacity 100 with 10 bytes missing becomes 150 + 10 = 160. The old buffer is freed, so pointers
// taken earlier from byteStream_getBuffer or byteStream_readPointer are stale after a successful
// call.
bool byteStream_grow(KOSByteStream* stream, std::uint32_t missing) {
  // 64-bit arithmetic: half the size plus what the write needs must not wrap past the limit.
  std::uint64_t wanted = std::uint64_t{stream->capacity} * 3 / 2 + missing;
  if (wanted > kByteStreamMaxCapacity) return false;
  auto newCapacity = static_cast<std::uint32_t>(wanted);
  auto* buffer = static_cast<unsigned char*>(std::malloc(newCapacity));
  if (buffer == nullptr) {
    stream->error = FDB_OUT_OF_MEMORY;
    return false;
  }
  if (stream->dataLength != 0) std::memcpy(buffer, stream->buffer, stream->dataLength);
  // The old address is saved first because byteStream_setBuffer overwrites the field without
  // freeing what it held.
  unsigned char* old = stream->buffer;
  byteStream_setBuffer(stream, buffer, newCapacity);  // cannot fail: the buffer only grows
  std::free(old);
  return true;
}

bool byteStream_noGrow(KOSByteStream*, std::uint32_t) { return false; }

std::uint32_t byteStream_getCapacity(const KOSByteStream* s) { return s->capacity; }
std::uint32_t byteStream_getReadOffset(const KOSByteStream* s) { return s->readOffset; }
std::uint32_t byteStream_getDataLength(const KOSByteStream* s) { return s->dataLength; }
fdbErrorCode byteStream_getError(const KOSByteStream* s) { return s->error; }
void byteStream_clearError(KOSByteStream* s) { s->error = 0; }
unsigned char* byteStream_getBuffer(const KOSByteStream* s) { return s->buffer; }
unsigned char* byteStream_readPointer(const KOSByteStream* s) { return s->buffer + s->readOffset; }

void byteStream_setReversed(KOSByteStream* s, int reversed) {
  s->reversed = kFdbByteOrderAware && reversed != 0 ? 1 : 0;
}
int byteStream_isReversed(const KOSByteStream* s) { return isReversed(s) ? 1 : 0; }

// The offset counts bytes already consumed in the given direction: backward with offset 2, the
// next read ends just before the last two bytes. A refused offset leaves direction and mark as
// they were.
int byteStream_resetRead(KOSByteStream* s, int direction, std::int64_t offset) {
  if (offset < 0 || offset > s->dataLength) {
    s->error = FDB_STREAM_INVALID_READ_RESET;
    return -1;
  }
  s->direction = direction;
  s->readOffset = static_cast<std::uint32_t>(offset);
  return 0;
}

int byteStream_rewindRead(KOSByteStream* s, int direction) { return byteStream_resetRead(s, direction, 0); }

// Besides cutting data back, this can declare bytes already placed in the buffer as data, up to
// the capacity. Success also clears the error, which lets writes work again.
int byteStream_resetWrite(KOSByteStream* s, std::int64_t length) {
  if (length < 0 || length > s->capacity) {
    s->error = FDB_STREAM_INVALID_WRITE_RESET;
    return -1;
  }
  s->dataLength = static_cast<std::uint32_t>(length);
  // Keeps the invariant read offset <= data length when data is cut back.
  if (s->readOffset > s->dataLength) s->readOffset = s->dataLength;
  s->error = 0;
  return 0;
}

int byteStream_clear(KOSByteStream* s) { return byteStream_resetWrite(s, 0); }

// Clearing comes first: it empties the stream and drops the error, and offset 0 is then in range
// for either direction.
int byteStream_reset(KOSByteStream* s, int direction) {
  byteStream_clear(s);
  return byteStream_rewindRead(s, direction);
}

// A read takes all n bytes or none: on too little data the mark stays put. A null target only
// advances the mark, which is how byteStream_skip works.
int byteStream_read(KOSByteStream* s, void* target, std::uint32_t n) {
  if (unreadBytes(s) < n) {
    s->error = FDB_STREAM_NOT_ENOUGH_DATA;
    return -1;
  }
  if (target != nullptr && n != 0) std::memcpy(target, unreadStart(s, n), n);
  s->readOffset += n;
  return static_cast<int>(n);
}

int byteStream_skip(KOSByteStream* s, std::uint32_t n) { return byteStream_read(s, nullptr, n); }

int byteStream_write(KOSByteStream* s, const void* source, std::uint32_t n) {
  if (s->error != 0) return 0;
  if (!makeRoom(s, n)) return -1;
  if (n != 0) std::memcpy(s->buffer + s->dataLength, source, n);
  s->dataLength += n;
  return static_cast<int>(n);
}

// The stored bytes 01 02 03 04 arrive as 04 03 02 01; the mark moves as in byteStream_read.
int byteStream_readReversed(KOSByteStream* s, void* target, std::uint32_t n) {
  if (unreadBytes(s) < n) {
    s->error = FDB_STREAM_NOT_ENOUGH_DATA;
    return -1;
  }
  if (target != nullptr) reverseInto(static_cast<unsigned char*>(target), unreadStart(s, n), n);
  s->readOffset += n;
  return static_cast<int>(n);
}

int byteStream_writeReversed(KOSByteStream* s, const void* source, std::uint32_t n) {
  if (s->error != 0) return 0;
  if (!makeRoom(s, n)) return -1;
  reverseInto(s->buffer + s->dataLength, static_cast<const unsigned char*>(source), n);
  s->dataLength += n;
  return static_cast<int>(n);
}

// A single byte has no order, so it takes the plain path even in a reversed stream.
int byteStream_readValue(KOSByteStream* s, void* value, std::uint32_t n) {
  if (n > 1 && isReversed(s)) return byteStream_readReversed(s, value, n);
  return byteStream_read(s, value, n);
}

int byteStream_writeValue(KOSByteStream* s, const void* value, std::uint32_t n) {
  if (n > 1 && isReversed(s)) return byteStream_writeReversed(s, value, n);
  return byteStream_write(s, value, n);
}

// Replaces whatever the stream held with n bytes of the file, and clears an earlier error first.
fdbErrorCode byteStream_readFromFile(KOSByteStream* s, tableFile* file, std::uint32_t n) {
  s->error = 0;
  if (s->capacity < n) {
    // Both marks drop to 0 before growing, so the old contents are not copied and
    // byteStream_setBuffer has no marks to protect.
    s->dataLength = 0;
    s->readOffset = 0;
    if (s->extend == nullptr || !s->extend(s, n)) {
      s->error = FDB_OUT_OF_MEMORY;
      return FDB_OUT_OF_MEMORY;
    }
  }
  fdbErrorCode rc = tableFileReadExact(file, s->buffer, n);
  if (rc != 0) {
    // The buffer may hold part of the block now: none of it counts as data.
    s->dataLength = 0;
    s->readOffset = 0;
    s->error = rc;
    return rc;
  }
  s->dataLength = n;
  s->readOffset = 0;
  // Numbers read from the stream from here on are decoded in the file's byte order.
  byteStream_setReversed(s, tableFileIsReversed(file));
  return 0;
}

namespace {

// Whether the stream's bytes may go into the file: its sticky error, or 8 when its numbers are
// not in the file's own byte order (a mix would corrupt the table).
fdbErrorCode writableTo(const KOSByteStream* s, tableFile* file) {
  if (s->error != 0) return s->error;
  if (byteStream_isReversed(s) != tableFileIsReversed(file)) return FDB_WRONG_PARAMETER;
  return 0;
}

}  // namespace

// Sends everything from the buffer's start to the write mark; the read mark plays no part and does
// not move.
fdbErrorCode byteStream_writeToFile(KOSByteStream* s, tableFile* file) {
  if (fdbErrorCode rc = writableTo(s, file)) return rc;
  return tableFileWrite(file, s->buffer, s->dataLength);
}

fdbErrorCode byteStream_writeBlockToFile(KOSByteStream* s, tableFile* file, std::int64_t offset) {
  if (fdbErrorCode rc = writableTo(s, file)) return rc;
  return tableFileWriteBlock(file, offset, s->buffer, s->dataLength);
}

// Only swaps the pointer and the capacity: the caller must already have copied the data over, and
// remains responsible for the old buffer. A capacity equal to the larger mark is still accepted.
int byteStream_setBuffer(KOSByteStream* s, void* buffer, std::uint32_t capacity) {
  if (capacity < s->readOffset || capacity < s->dataLength) {
    std::printf(
        "internal error: attempt to shrink KOSByteStream's buffer beyond read/write marks range. "
        "Details: (capacity = %d, new capacity = %d, read mark = %d, write mark = %d)\n",
        static_cast<int>(s->capacity), static_cast<int>(capacity), static_cast<int>(s->readOffset),
        static_cast<int>(s->dataLength));
    std::fflush(stdout);
    s->error = FDB_WRONG_PARAMETER;
    return 1;
  }
  s->buffer = static_cast<unsigned char*>(buffer);
  s->capacity = capacity;
  return 0;
}

// These numbers are also the byte-order mark stored in table headers, so changing them would
// change the file format.
int fdb_hostByteOrder(void) { return std::endian::native == std::endian::little ? 1 : 2; }

std::uint64_t fdb_swap64(std::uint64_t value) { return __builtin_bswap64(value); }
