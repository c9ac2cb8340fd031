// Session-info type header (sith): the type header and tag list of a session-info table.
#pragma once

#include <cstdint>

#include "filedb/byteStream.h"
#include "filedb/fdbError.h"
#include "filedb/tableConfig.h"

// Right after the general header (layout: fileFormat.h, "Session-info table"). The general
// header's header size is 44 + 4 x tagCount; the int64 values follow.
struct sith {
  std::uint32_t signLen;
  char signature[17];
  std::uint32_t tagCount;
  std::uint32_t tags[kMaxSessionInfoTags];  // slots beyond tagCount hold 0
};

// From a tag list: FDB_WRONG_PARAMETER (8) when tagCount is outside 1..32.
fdbErrorCode siHeader_init(sith* header, std::uint32_t tagCount, const std::uint32_t* tags);
// The disk form; the stream's error.
fdbErrorCode siHeader_write(const sith* header, KOSByteStream* stream);
// Decodes from the stream's read offset (the start of the type header): FDB_TYPE_MISMATCH (9) when
// the signature is not "SessionInfoTable", FDB_HEADER_CORRUPTED (24) for a tag count outside 1..32,
// the stream's error when the data ends first.
fdbErrorCode siHeader_read(sith* header, KOSByteStream* stream);
// Header size of a session-info table with tagCount tags: 44 + 4 x tagCount.
std::uint32_t siHeader_headerSize(std::uint32_t tagCount);
