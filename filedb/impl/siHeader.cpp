/*
 * Builds, encodes and decodes the type header of a session-info table: the signature with its
 * length, then the tag count and that many tags. siHeader_write and siHeader_read take the fields
 * in the same order, and siHeader_headerSize must agree with both, because the values begin at the
 * offset it gives.
 */
#include "filedb/siHeader.h"

#include <cstring>

#include "filedb/fileFormat.h"

fdbErrorCode siHeader_init(sith* header, std::uint32_t tagCount, const std::uint32_t* tags) {
  if (tagCount < 1 || tagCount > kMaxSessionInfoTags) return FDB_WRONG_PARAMETER;
  *header = sith{};
  header->signLen = kSessionInfoSignatureLength;
  std::memcpy(header->signature, kSessionInfoSignature, kSessionInfoSignatureLength);
  header->tagCount = tagCount;
  std::memcpy(header->tags, tags, tagCount * sizeof(std::uint32_t));
  return 0;
}

fdbErrorCode siHeader_write(const sith* header, KOSByteStream* stream) {
  byteStream_writeU32(stream, header->signLen);
  byteStream_write(stream, header->signature, kSessionInfoSignatureLength);
  byteStream_writeU32(stream, header->tagCount);
  for (std::uint32_t i = 0; i < header->tagCount && i < kMaxSessionInfoTags; ++i) {
    byteStream_writeU32(stream, header->tags[i]);
  }
  return byteStream_getError(stream);
}

fdbErrorCode siHeader_read(sith* header, KOSByteStream* stream) {
  *header = sith{};
  if (byteStream_readU32(stream, &header->signLen) < 0) return byteStream_getError(stream);
  if (header->signLen != kSessionInfoSignatureLength) return FDB_TYPE_MISMATCH;
  if (byteStream_read(stream, header->signature, kSessionInfoSignatureLength) < 0) {
    return byteStream_getError(stream);
  }
  if (std::memcmp(header->signature, kSessionInfoSignature, kSessionInfoSignatureLength) != 0) {
    return FDB_TYPE_MISMATCH;
  }
  if (byteStream_readU32(stream, &header->tagCount) < 0) return byteStream_getError(stream);
  // Checked before the loop, since a damaged count would otherwise run past the tags array. Read
  // errors inside the loop are picked up once, by the return below.
  if (header->tagCount < 1 || header->tagCount > kMaxSessionInfoTags) return FDB_HEADER_CORRUPTED;
  for (std::uint32_t i = 0; i < header->tagCount; ++i) byteStream_readU32(stream, &header->tags[i]);
  return byteStream_getError(stream);
}

// With the six default tags the values start at 44 + 24 = 68.
std::uint32_t siHeader_headerSize(std::uint32_t tagCount) { return 44 + 4 * tagCount; }
