// General header, type header and index-block codecs (layouts in fileFormat.h).
#include <cstring>

#include <algorithm>

#include "filedb/fdbLog.h"
#include "filedb/fileFormat.h"
#include "filedb/mtHeader.h"
#include "filedb/siHeader.h"
#include "filedb/tableStorage.h"

namespace {

// The order the process's last verified table was written in; new tables take it. Always 0
// in the normal build, which cannot read another order.
int lastOpenedReversed = 0;

int otherByteOrder(int mark) { return mark == kByteOrderLittleEndian ? kByteOrderBigEndian : kByteOrderLittleEndian; }

bool isKnownMark(int mark) { return mark == kByteOrderLittleEndian || mark == kByteOrderBigEndian; }

}  // namespace

int fdb_lastOpenedByteOrderReversed(void) { return lastOpenedReversed; }

void genHeader_init(genHeader* header, std::uint32_t headerSize) {
  std::memcpy(header->magic, kFdbMagic, kFdbMagicLength);
  header->byteOrder = static_cast<std::uint8_t>(fdb_hostByteOrder());
  header->majorVersion = kFdbMajorVersion;
  header->minorVersion = kFdbMinorVersion;
  header->headerSize = headerSize;
}

fdbErrorCode genHeader_write(const genHeader* header, KOSByteStream* stream) {
  // The mark always names the order the numbers are written in: this machine's, or the
  // other one for a reversed stream.
  int mark = byteStream_isReversed(stream) ? otherByteOrder(fdb_hostByteOrder()) : fdb_hostByteOrder();
  byteStream_write(stream, header->magic, kFdbMagicLength);
  byteStream_writeU8(stream, static_cast<std::uint8_t>(mark));
  byteStream_writeU16(stream, header->majorVersion);
  byteStream_writeU16(stream, header->minorVersion);
  byteStream_writeU32(stream, header->headerSize);
  return byteStream_getError(stream);
}

fdbErrorCode genHeader_read(genHeader* header, KOSByteStream* stream) {
  byteStream_read(stream, header->magic, kFdbMagicLength);
  byteStream_readU8(stream, &header->byteOrder);
  if (byteStream_getError(stream) != 0) return byteStream_getError(stream);
  if (kFdbByteOrderAware && isKnownMark(header->byteOrder)) {
    byteStream_setReversed(stream, header->byteOrder != fdb_hostByteOrder());
  }
  byteStream_readU16(stream, &header->majorVersion);
  byteStream_readU16(stream, &header->minorVersion);
  byteStream_readU32(stream, &header->headerSize);
  return byteStream_getError(stream);
}

fdbErrorCode tsgh_verify(const genHeader* header) {
  if (std::memcmp(header->magic, kFdbMagic, kFdbMagicLength) != 0) return FDB_INVALID_SIGNATURE;
  bool readable = kFdbByteOrderAware ? isKnownMark(header->byteOrder) : header->byteOrder == fdb_hostByteOrder();
  if (!readable) return FDB_BYTE_ORDER_MISMATCH;
  if (header->majorVersion != kFdbMajorVersion || header->minorVersion / 100 != kFdbMinorVersion / 100) {
    fdbLog_warning("tsgh_verify", "Expected table version: %d.%d, actual table version: %d.%d\n",
                   kFdbMajorVersion, kFdbMinorVersion, header->majorVersion, header->minorVersion);
    return FDB_VERSION_MISMATCH;
  }
  if (header->headerSize < kMinHeaderSize || header->headerSize > kMaxHeaderSize) return FDB_HEADER_CORRUPTED;
  return 0;
}

fdbErrorCode genHeader_readAndVerify(genHeader* header, KOSByteStream* stream) {
  fdbErrorCode rc = genHeader_read(header, stream);
  if (rc == 0) rc = tsgh_verify(header);
  if (rc == 0) lastOpenedReversed = byteStream_isReversed(stream);
  return rc;
}

fdbErrorCode genHeader_readChecked(genHeader* header, KOSByteStream* stream) {
  if (genHeader_read(header, stream) != 0) {
    // Too short for the general header: a new table whose header write was cut (6) only when
    // what it holds begins with the magic; anything else is not a FileDB table (5).
    const std::uint32_t held = std::min(byteStream_getDataLength(stream), kFdbMagicLength);
    return std::memcmp(byteStream_getBuffer(stream), kFdbMagic, held) == 0 ? FDB_FILE_TOO_SHORT
                                                                           : FDB_INVALID_SIGNATURE;
  }
  return tsgh_verify(header);
}

namespace {

// The type header and the table header after it, read from the bytes the stream holds: 0 when
// they end where the header size says the header ends, FDB_HEADER_CORRUPTED otherwise (also
// where the bytes run out: the caller tells a cut file from a damaged header).
fdbErrorCode checkTableLayout(KOSByteStream* stream, std::uint32_t headerSize, int* type) {
  if (typeHeader_read(stream, type) != 0) return FDB_HEADER_CORRUPTED;
  if (*type == TABLE_TYPE_MESSAGE) {
    mtHeader stored;
    if (mtHeader_read(&stored, stream, 1) != 0 || mtHeader_validate(&stored) != 0) return FDB_HEADER_CORRUPTED;
    const std::uint64_t end = std::uint64_t{byteStream_getReadOffset(stream)} + kIndexBlockSize;
    return end == headerSize ? FDB_OK : FDB_HEADER_CORRUPTED;
  }
  std::uint32_t tagCount = 0;
  if (byteStream_readU32(stream, &tagCount) < 0) return FDB_HEADER_CORRUPTED;
  if (tagCount < 1 || tagCount > kMaxSessionInfoTags) return FDB_HEADER_CORRUPTED;
  return siHeader_headerSize(tagCount) == headerSize ? FDB_OK : FDB_HEADER_CORRUPTED;
}

}  // namespace

fdbErrorCode tableHeader_check(KOSByteStream* stream, std::int64_t fileSize, int rememberByteOrder,
                               genHeader* header, int* type) {
  if (byteStream_resetRead(stream, BYTE_STREAM_FORWARD, 0) != 0) return byteStream_getError(stream);
  byteStream_setReversed(stream, 0);
  if (fdbErrorCode rc = genHeader_readChecked(header, stream)) return rc;
  const std::uint32_t genHeaderEnd = byteStream_getReadOffset(stream);
  fdbErrorCode rc = checkTableLayout(stream, header->headerSize, type);
  byteStream_clearError(stream);
  byteStream_resetRead(stream, BYTE_STREAM_FORWARD, genHeaderEnd);
  // A header that reads whole but runs past the end of the file, or whose bytes run out before
  // it ends, was cut while it was made (the writer writes it in one write, before any record).
  if (fileSize < header->headerSize) return FDB_FILE_TOO_SHORT;
  if (rc == FDB_OK && rememberByteOrder) lastOpenedReversed = byteStream_isReversed(stream);
  return rc;
}

fdbErrorCode typeHeader_read(KOSByteStream* stream, int* type) {
  std::uint32_t length = 0;
  if (byteStream_readU32(stream, &length) < 0) return byteStream_getError(stream);
  const char* expected = nullptr;
  if (length == kMessageTableSignatureLength) {
    expected = kMessageTableSignature;
    *type = TABLE_TYPE_MESSAGE;
  } else if (length == kSessionInfoSignatureLength) {
    expected = kSessionInfoSignature;
    *type = TABLE_TYPE_SESSION_INFO;
  } else {
    return FDB_INVALID_SIGNATURE;
  }
  char signature[kSessionInfoSignatureLength];
  if (byteStream_read(stream, signature, length) < 0) return byteStream_getError(stream);
  // Compared with the terminating NUL.
  if (std::memcmp(signature, expected, length) != 0) return FDB_INVALID_SIGNATURE;
  return 0;
}

fdbErrorCode typeHeader_write(KOSByteStream* stream, int type) {
  bool message = type == TABLE_TYPE_MESSAGE;
  std::uint32_t length = message ? kMessageTableSignatureLength : kSessionInfoSignatureLength;
  byteStream_writeU32(stream, length);
  byteStream_write(stream, message ? kMessageTableSignature : kSessionInfoSignature, length);
  return byteStream_getError(stream);
}

void frameData_init(frameData* data) { *data = frameData{0, 0}; }

fdbErrorCode frameData_write(const frameData* data, KOSByteStream* stream) {
  byteStream_writeI64(stream, data->reserved);
  byteStream_writeI64(stream, data->openFramePosition);
  return byteStream_getError(stream);
}

fdbErrorCode frameData_read(frameData* data, KOSByteStream* stream) {
  byteStream_readI64(stream, &data->reserved);
  byteStream_readI64(stream, &data->openFramePosition);
  return byteStream_getError(stream);
}

fdbErrorCode frameData_check(const frameData* data, tableFile* file) {
  std::int64_t size = 0;
  fdbErrorCode rc = tableFileGetSize(file, &size);
  if (rc != 0) return rc;
  return data->openFramePosition > size ? FDB_FILE_TOO_SHORT : 0;
}

void messageData_init(messageData* data) { *data = messageData{0, 0}; }

fdbErrorCode messageData_write(const messageData* data, KOSByteStream* stream) {
  byteStream_writeI64(stream, data->tableSize);
  byteStream_writeU32(stream, data->messageCount);
  return byteStream_getError(stream);
}

fdbErrorCode messageData_read(messageData* data, KOSByteStream* stream) {
  byteStream_readI64(stream, &data->tableSize);
  byteStream_readU32(stream, &data->messageCount);
  return byteStream_getError(stream);
}

fdbErrorCode messageData_check(const messageData* data, tableFile* file) {
  std::int64_t size = 0;
  fdbErrorCode rc = tableFileGetSize(file, &size);
  if (rc != 0) return rc;
  if (data->tableSize != size) return FDB_FILE_TOO_SHORT;
  // The count is stored unsigned but read as a signed 32-bit number by its users.
  if (static_cast<std::int32_t>(data->messageCount) < 0) return FDB_HEADER_CORRUPTED;
  return 0;
}
