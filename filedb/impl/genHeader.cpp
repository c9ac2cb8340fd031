// General header, type header and index-block codecs (layouts in fileFormat.h).
#include <cstring>

#include "filedb/fdbLog.h"
#include "filedb/fileFormat.h"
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
