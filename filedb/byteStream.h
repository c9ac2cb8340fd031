// KOSByteStream: the growable byte buffer through which every FileDB codec reads and writes.
//
// A stream has a write mark (data length), a read mark (bytes consumed, counted from the
// start when reading forward or from the end of the data when reading backward) and a
// sticky error: an encoder writes a whole structure and tests the error once. Invariant:
// 0 <= read offset <= data length <= capacity.
//
// Values are stored as they lie in memory (host byte order, no gaps). A stream marked
// "reversed" byte-reverses every multi-byte value instead; only the byte-order-aware build of
// the library (KOS_FDB_BYTE_ORDER_AWARE, used by tableadmin) ever marks a stream, to read and
// write tables of the other byte order.
#pragma once

#include <cstdint>
#include <cstring>

#include "filedb/fdbError.h"

#if defined(KOS_FDB_BYTE_ORDER_AWARE)
inline constexpr bool kFdbByteOrderAware = true;
#else
inline constexpr bool kFdbByteOrderAware = false;
#endif

struct tableFile;
struct KOSByteStream;

// Makes room for `missing` more bytes; false when it cannot.
typedef bool (*byteStreamExtension)(KOSByteStream* stream, std::uint32_t missing);

enum { BYTE_STREAM_FORWARD = 0, BYTE_STREAM_BACKWARD = 1 };

struct KOSByteStream {
  unsigned char* buffer;      // owned when made by byteStream_create
  std::int32_t direction;     // BYTE_STREAM_FORWARD or BYTE_STREAM_BACKWARD
  std::uint32_t readOffset;   // the read mark
  std::uint32_t dataLength;   // the write mark
  std::uint32_t capacity;
  fdbErrorCode error;         // sticky until cleared
  byteStreamExtension extend;
  std::int32_t reversed;      // multi-byte values are byte-reversed (other byte order)
};

// Largest capacity a stream grows to: marks and results are 32-bit signed.
inline constexpr std::uint32_t kByteStreamMaxCapacity = 0x7FFFFFFF;

// A stream owning a new buffer of `capacity` bytes that grows on demand; NULL when out of memory.
KOSByteStream* byteStream_create(std::uint32_t capacity);
// Sets up a caller's stream record over a caller's fixed buffer; it never grows.
void byteStream_init(KOSByteStream* stream, void* buffer, std::uint32_t capacity);
// Frees a stream made by byteStream_create; NULL accepted.
void byteStream_destroy(KOSByteStream* stream);

bool byteStream_grow(KOSByteStream* stream, std::uint32_t missing);
bool byteStream_noGrow(KOSByteStream* stream, std::uint32_t missing);

std::uint32_t byteStream_getCapacity(const KOSByteStream* stream);
std::uint32_t byteStream_getReadOffset(const KOSByteStream* stream);
std::uint32_t byteStream_getDataLength(const KOSByteStream* stream);
fdbErrorCode byteStream_getError(const KOSByteStream* stream);
void byteStream_clearError(KOSByteStream* stream);
unsigned char* byteStream_getBuffer(const KOSByteStream* stream);
// buffer + read offset; meaningful for forward reading only.
unsigned char* byteStream_readPointer(const KOSByteStream* stream);

// Marks the stream's multi-byte values as byte-reversed; ignored unless the library is the
// byte-order-aware build.
void byteStream_setReversed(KOSByteStream* stream, int reversed);
int byteStream_isReversed(const KOSByteStream* stream);

// 0, or -1 with error FDB_STREAM_INVALID_READ_RESET (28) when offset > data length.
int byteStream_resetRead(KOSByteStream* stream, int direction, std::int64_t offset);
int byteStream_rewindRead(KOSByteStream* stream, int direction);
// Sets the data length and clears the error: 0, or -1 with error FDB_STREAM_INVALID_WRITE_RESET
// (29) when length > capacity.
int byteStream_resetWrite(KOSByteStream* stream, std::int64_t length);
int byteStream_clear(KOSByteStream* stream);
// An empty stream reading in `direction`, error cleared.
int byteStream_reset(KOSByteStream* stream, int direction);

// n, or -1 with error FDB_STREAM_NOT_ENOUGH_DATA (26) when fewer than n unread bytes remain
// (nothing copied, marks kept). A NULL target skips the bytes.
int byteStream_read(KOSByteStream* stream, void* target, std::uint32_t n);
int byteStream_skip(KOSByteStream* stream, std::uint32_t n);
// Appends n bytes: n; 0 when the stream is already in error; -1 with error
// FDB_STREAM_EXTENSION_FAILED (27) when it cannot grow.
int byteStream_write(KOSByteStream* stream, const void* source, std::uint32_t n);
// The same, with the n bytes in reverse order.
int byteStream_readReversed(KOSByteStream* stream, void* target, std::uint32_t n);
int byteStream_writeReversed(KOSByteStream* stream, const void* source, std::uint32_t n);

// The typed reads and writes below in full: byte order, errors, growth (n = 1, 2, 4 or 8).
int byteStream_readValue(KOSByteStream* stream, void* value, std::uint32_t n);
int byteStream_writeValue(KOSByteStream* stream, const void* value, std::uint32_t n);

namespace byteStreamInline {

// Every record passes through the typed helpers field by field, so the common case (this
// machine's order, no error, data or room at hand) is a copy in the caller; anything else
// goes to the full rules.
template <typename T>
inline int read(KOSByteStream* s, T* value) {
  const bool hostOrder = sizeof(T) == 1 || !kFdbByteOrderAware || s->reversed == 0;
  if (hostOrder && s->direction == BYTE_STREAM_FORWARD && s->dataLength - s->readOffset >= sizeof(T)) {
    if (value != nullptr) std::memcpy(value, s->buffer + s->readOffset, sizeof(T));
    s->readOffset += sizeof(T);
    return sizeof(T);
  }
  return byteStream_readValue(s, value, sizeof(T));
}

template <typename T>
inline int write(KOSByteStream* s, T value) {
  const bool hostOrder = sizeof(T) == 1 || !kFdbByteOrderAware || s->reversed == 0;
  if (hostOrder && s->error == 0 && s->capacity - s->dataLength >= sizeof(T)) {
    std::memcpy(s->buffer + s->dataLength, &value, sizeof(T));
    s->dataLength += sizeof(T);
    return sizeof(T);
  }
  return byteStream_writeValue(s, &value, sizeof(T));
}

}  // namespace byteStreamInline

// Typed values: the rules of byteStream_read / byteStream_write with n = 1, 2, 4 or 8; the
// multi-byte ones honour the stream's byte order. Every codec is built from these.
inline int byteStream_readU8(KOSByteStream* s, std::uint8_t* v) { return byteStreamInline::read(s, v); }
inline int byteStream_readU16(KOSByteStream* s, std::uint16_t* v) { return byteStreamInline::read(s, v); }
inline int byteStream_readU32(KOSByteStream* s, std::uint32_t* v) { return byteStreamInline::read(s, v); }
inline int byteStream_readI32(KOSByteStream* s, std::int32_t* v) { return byteStreamInline::read(s, v); }
inline int byteStream_readI64(KOSByteStream* s, std::int64_t* v) { return byteStreamInline::read(s, v); }
inline int byteStream_readDouble(KOSByteStream* s, double* v) { return byteStreamInline::read(s, v); }
inline int byteStream_writeU8(KOSByteStream* s, std::uint8_t v) { return byteStreamInline::write(s, v); }
inline int byteStream_writeU16(KOSByteStream* s, std::uint16_t v) { return byteStreamInline::write(s, v); }
inline int byteStream_writeU32(KOSByteStream* s, std::uint32_t v) { return byteStreamInline::write(s, v); }
inline int byteStream_writeI32(KOSByteStream* s, std::int32_t v) { return byteStreamInline::write(s, v); }
inline int byteStream_writeI64(KOSByteStream* s, std::int64_t v) { return byteStreamInline::write(s, v); }
inline int byteStream_writeDouble(KOSByteStream* s, double v) { return byteStreamInline::write(s, v); }

// Reads exactly n bytes at the file's position into the stream's start: the stream then holds n
// bytes, read offset 0 in its direction, and takes the file's byte order. FDB_READ_ERROR (12) when
// fewer arrive, FDB_OUT_OF_MEMORY (1) when the stream cannot hold n bytes.
fdbErrorCode byteStream_readFromFile(KOSByteStream* stream, tableFile* file, std::uint32_t n);
// Writes the data at the file's position: the sticky error when set (nothing written),
// FDB_WRONG_PARAMETER (8) when the stream's byte order is not the file's, else the write's result.
fdbErrorCode byteStream_writeToFile(KOSByteStream* stream, tableFile* file);
// The same at offset, as the writer of a block that readers read while it is rewritten
// (tableFileWriteBlock).
fdbErrorCode byteStream_writeBlockToFile(KOSByteStream* stream, tableFile* file, std::int64_t offset);

// Replaces the buffer (the caller frees the old one): 0, or 1 with error FDB_WRONG_PARAMETER (8)
// when the new capacity is below a mark.
int byteStream_setBuffer(KOSByteStream* stream, void* buffer, std::uint32_t capacity);

// Byte order of this machine as stored in table headers: 1 little-endian, 2 big-endian.
int fdb_hostByteOrder(void);
std::uint64_t fdb_swap64(std::uint64_t value);
