/*
 * Converts a message table's header and its running indexes to and from a byte stream, and sorts
 * message ids into classes by number range. A header is filled from a table configuration or read
 * from a stream; after a read, mtHeader_validate must follow, because reading can return success
 * on contents that only validation refuses. Reader and writer must keep the same field order. The
 * indexes start from mthStaticIndexes_init and then take in records one at a time, in order.
 */
#include "filedb/mtHeader.h"

#include <cstring>

#include "filedb/fileFormat.h"

namespace {

// Names actually present on disk for given counts; counts beyond the slot model are cut to
// it here so that no loop runs on a corrupt count (mtHeader_validate then refuses it).
std::uint32_t stringNameSlots(const mtParams& params) {
  // Only string fields beyond the fixed ones have stored names. Without this test the unsigned
  // subtraction would wrap to a huge count.
  if (params.stringFields <= kFixedStringFields) return 0;
  std::uint32_t n = params.stringFields - kFixedStringFields;
  return n < kMaxConfiguredStringFields ? n : kMaxConfiguredStringFields;
}

std::uint32_t numericNameSlots(const mtParams& params) {
  return params.numericFields < kMaxNumericFields ? params.numericFields : kMaxNumericFields;
}

void writeName(const mtHeaderName& name, KOSByteStream* stream) {
  byteStream_writeU32(stream, name.length);
  if (name.length != 0) byteStream_write(stream, name.name, name.length);
}

// A stored name is a C string with its NUL (or absent, length 0): its only NUL ends it.
bool isNameText(const char* bytes, std::uint32_t length) {
  // The first NUL must be the last byte: "AB" with its NUL and length 3 passes, while a text of
  // length 4 with a NUL at offset 1 fails.
  return length == 0 || (bytes != nullptr && std::memchr(bytes, '\0', length) == bytes + length - 1);
}

// Reads one name; false where the names after it cannot be found: the stream ended (its error
// is set), or the name is none a writer wrote (longer than a whole header, or not one C string
// with its NUL), which mtHeader_validate then refuses.
bool readName(mtHeaderName* name, KOSByteStream* stream, int withNames) {
  std::uint32_t length = 0;
  if (byteStream_readU32(stream, &length) < 0) return false;
  if (length > kMaxHeaderSize) {
    // The length is kept with a null pointer, a pair that isNameText rejects, so validation sees
    // the damage.
    if (withNames) *name = mtHeaderName{nullptr, length};
    return false;
  }
  const char* bytes = reinterpret_cast<const char*>(byteStream_readPointer(stream));
  // The name is not copied: bytes points into the stream's data and the read position is moved
  // past it. The sum is made in 64 bits so that it cannot wrap.
  if (byteStream_resetRead(stream, BYTE_STREAM_FORWARD,
                           std::int64_t{byteStream_getReadOffset(stream)} + length) != 0) {
    return false;
  }
  if (withNames) *name = mtHeaderName{length != 0 ? bytes : nullptr, length};
  return isNameText(bytes, length);
}

bool nameIsTerminated(const mtHeaderName& name) { return isNameText(name.name, name.length); }

}  // namespace

void mtHeader_fromConfig(mtHeader* header, KOSFdbTableConfig* config) {
  *header = mtHeader{};
  const mtParams* params = tableConfig_getMessageTableParams(config);
  // Without message table parameters the header stays zeroed.
  if (params == nullptr) return;
  header->params = *params;
  for (std::uint32_t i = 0; i < stringNameSlots(header->params); ++i) {
    const char* name = tableConfig_getStringFieldName(config, i);
    // The length includes the NUL, so "Px" has length 3. The header only points at the
    // configuration's text and must not outlive it.
    if (name != nullptr) header->stringNames[i] = {name, static_cast<std::uint32_t>(std::strlen(name) + 1)};
  }
  for (std::uint32_t i = 0; i < numericNameSlots(header->params); ++i) {
    const char* name = tableConfig_getNumericFieldName(config, i);
    if (name != nullptr) header->numericNames[i] = {name, static_cast<std::uint32_t>(std::strlen(name) + 1)};
  }
}

fdbErrorCode mtHeader_write(const mtHeader* header, KOSByteStream* stream) {
  const mtParams& p = header->params;
  byteStream_writeU32(stream, p.messagesPerFrame);
  byteStream_writeU32(stream, p.stringFields);
  byteStream_writeU32(stream, p.indexedStringFields);
  byteStream_writeU32(stream, p.numericFields);
  for (std::uint32_t i = 0; i < stringNameSlots(p); ++i) writeName(header->stringNames[i], stream);
  for (std::uint32_t i = 0; i < numericNameSlots(p); ++i) writeName(header->numericNames[i], stream);
  // Single writes are not checked; the stream's error is asked for once, at the end.
  return byteStream_getError(stream);
}

fdbErrorCode mtHeader_read(mtHeader* header, KOSByteStream* stream, int withNames) {
  *header = mtHeader{};
  mtParams& p = header->params;
  byteStream_readU32(stream, &p.messagesPerFrame);
  byteStream_readU32(stream, &p.stringFields);
  byteStream_readU32(stream, &p.indexedStringFields);
  byteStream_readU32(stream, &p.numericFields);
  // Counts no table has (a damaged header) say nothing of where the names lie: none is read,
  // so that mtHeader_validate refuses the counts (24) instead of a name's length running past
  // the bytes held, which would read as a file cut inside its header.
  if (byteStream_getError(stream) == 0 && mtParams_check(&p) != 0) return FDB_OK;
  // Each name is found only through the length of the one before, so the first bad name ends the
  // reading and later ones stay empty. The stream may hold no error then.
  bool goOn = byteStream_getError(stream) == 0;
  for (std::uint32_t i = 0; i < stringNameSlots(p) && goOn; ++i) goOn = readName(&header->stringNames[i], stream, withNames);
  for (std::uint32_t i = 0; i < numericNameSlots(p) && goOn; ++i) goOn = readName(&header->numericNames[i], stream, withNames);
  return byteStream_getError(stream);
}

// Names are checked only if they were read: after a read without names every length is 0, which
// passes.
fdbErrorCode mtHeader_validate(const mtHeader* header) {
  const mtParams& p = header->params;
  if (mtParams_check(&p) != 0) return FDB_HEADER_CORRUPTED;
  for (std::uint32_t i = 0; i < stringNameSlots(p); ++i) {
    if (!nameIsTerminated(header->stringNames[i])) return FDB_HEADER_CORRUPTED;
  }
  for (std::uint32_t i = 0; i < numericNameSlots(p); ++i) {
    if (!nameIsTerminated(header->numericNames[i])) return FDB_HEADER_CORRUPTED;
  }
  return 0;
}

std::uint32_t mtHeader_encodedSize(const mtHeader* header) {
  // The four counts take 16 bytes, and each name adds a 4-byte length and its bytes: a single name
  // "Px" gives 16 + 4 + 3 = 23. Lengths must be loaded, so a header read without names comes out
  // too small.
  std::uint32_t size = 16;
  for (std::uint32_t i = 0; i < stringNameSlots(header->params); ++i) size += 4 + header->stringNames[i].length;
  for (std::uint32_t i = 0; i < numericNameSlots(header->params); ++i) size += 4 + header->numericNames[i].length;
  return size;
}

// The classes are adjoining ranges of the non-negative ids: 0x1FFFFFFE is the last APP_TO and
// 0x1FFFFFFF the first APP_FROM. What lies above 0x5FFFFFFE is RESENT.
int msgIdClass_of(std::int32_t id) {
  if (id < 0) return MSG_ID_CLASS_NONE;
  if (id >= 0x1FFFFFFF && id <= 0x3FFFFFFE) return APP_FROM;
  if (id <= 0x1FFFFFFE) return APP_TO;
  if (id >= 0x4FFFFFFF && id <= 0x5FFFFFFE) return ADMIN_FROM;
  if (id >= 0x3FFFFFFF && id <= 0x4FFFFFFE) return ADMIN_TO;
  return RESENT;
}

const char* msgIdClass_name(int idClass) {
  switch (idClass) {
    case APP_FROM: return "app message from counterparty";
    case APP_TO: return "app message to counterparty";
    case ADMIN_FROM: return "admin message from counterparty";
    case ADMIN_TO: return "admin message to counterparty";
    case RESENT: return "resent message";
    default: return "unknown message class";
  }
}

// These ends must match the ranges in msgIdClass_of; mtFilter_setMessageIdRanges uses them to
// close a range given without an end.
std::int32_t msgIdClass_maxId(std::int32_t id) {
  switch (msgIdClass_of(id)) {
    case APP_FROM: return 0x3FFFFFFE;
    case APP_TO: return 0x1FFFFFFE;
    case ADMIN_FROM: return 0x5FFFFFFE;
    case ADMIN_TO: return 0x4FFFFFFE;
    case RESENT: return 0x7FFFFFFF;
    default: return -1;
  }
}

void mthStaticIndexes_init(mthStaticIndexes* indexes) {
  *indexes = mthStaticIndexes{};
  // -1 lies below every valid id, so even a first record with id 0 passes the comparison in
  // mthStaticIndexes_update.
  for (std::int32_t& id : indexes->lastConnMsgId) id = -1;
}

namespace {

void writeEntry(const mthSeqEntry& entry, KOSByteStream* stream) {
  byteStream_writeI32(stream, entry.seqNum);
  byteStream_writeI64(stream, entry.timestamp);
}

void readEntry(mthSeqEntry* entry, KOSByteStream* stream) {
  byteStream_readI32(stream, &entry->seqNum);
  byteStream_readI64(stream, &entry->timestamp);
}

}  // namespace

// mthStaticIndexes_read takes the fields back in exactly this order; a change here needs the same
// change there.
fdbErrorCode mthStaticIndexes_write(const mthStaticIndexes* indexes, KOSByteStream* stream) {
  for (std::int32_t id : indexes->lastConnMsgId) byteStream_writeI32(stream, id);
  byteStream_writeU32(stream, indexes->lastUniform);
  writeEntry(indexes->firstPending, stream);
  writeEntry(indexes->lastPending, stream);
  writeEntry(indexes->lastGood, stream);
  return byteStream_getError(stream);
}

fdbErrorCode mthStaticIndexes_read(mthStaticIndexes* indexes, KOSByteStream* stream) {
  for (std::int32_t& id : indexes->lastConnMsgId) byteStream_readI32(stream, &id);
  byteStream_readU32(stream, &indexes->lastUniform);
  readEntry(&indexes->firstPending, stream);
  readEntry(&indexes->lastPending, stream);
  readEntry(&indexes->lastGood, stream);
  return byteStream_getError(stream);
}

void mthStaticIndexes_update(mthStaticIndexes* indexes, const mtRecordHeader* h) {
  int c = msgIdClass_of(h->connectionMsgId);
  // Keeps the highest id seen in each class. The class test comes first because MSG_ID_CLASS_NONE
  // is no index into the array.
  if (c != MSG_ID_CLASS_NONE && indexes->lastConnMsgId[c] < h->connectionMsgId) {
    indexes->lastConnMsgId[c] = h->connectionMsgId;
  }
  indexes->lastUniform = h->uniformId;  // the last record's id, not a maximum
  // The entry takes prevSeqNum, not the record's own number: an APP_TO record with msgSeqNum 12
  // and prevSeqNum 9 stores 9. The same record can also set lastGood below.
  if (h->msgSeqNum > 0 && h->prevSeqNum != 0 && c == APP_TO && h->isPossDupFlag == 0) {
    indexes->firstPending = {static_cast<std::int32_t>(h->prevSeqNum), h->timestamp};
  }
  // The negative number is stored with its sign, and each later match replaces the entry.
  if (h->msgSeqNum < 0 && h->isOutOfSequence == 0 && c == APP_TO) {
    indexes->lastPending = {h->msgSeqNum, h->timestamp};
  }
  if (h->msgSeqNum > 0 && h->isOutOfSequence == 0 && c != RESENT) {
    indexes->lastGood = {h->msgSeqNum, h->timestamp};
  }
}

fdbErrorCode mthStaticIndexes_check(const mthStaticIndexes*) { return 0; }
