// The session-info table and its storage callbacks. The file (general header, tag list, then
// one int64 value per tag at the header size) is mapped in fileFormat.h, "Session-info table".
//
// A complete file is 44 + 12 x n bytes long; a new file ends after the tags until its first
// write. Writes rewrite the value block in place, so once written the file never changes size.
//
// A reader does not keep part of a write under way: it reads the block until two reads in a
// row agree, and the writer writes it in one call without waiting for anyone
// (tableFileReadBlock, tableFileWriteBlock).
//
// Missing value bytes read as 0, whoever meets them: a reader that finds the block cut short
// decodes the complete values and takes 0 for the rest, which is exactly what a writer's
// recovery then stores.

#include "filedb/sessionInfoTable.h"

#include <cstdlib>
#include <cstring>

#include "filedb/fdbLog.h"

namespace {

constexpr std::uint32_t kValueSize = 8;
// Scratch for an encoded value block (32 values take 256 bytes).
constexpr std::uint32_t kValueBufferSize = 1024;
static_assert(kMaxSessionInfoTags * kValueSize <= kValueBufferSize);

siTable* tableOf(void* owner) { return static_cast<siTable*>(owner); }

std::uint32_t valueBlockSize(const siTable* table) { return table->tagCount * kValueSize; }

int findTag(const siTable* table, std::uint32_t tag) {
  for (std::uint32_t i = 0; i < table->tagCount; ++i) {
    if (table->tags[i] == tag) return static_cast<int>(i);
  }
  return -1;
}

// Reads up to the whole value block from the header size on; *got bytes arrived. A reader's
// read is one that two reads in a row agreed on.
fdbErrorCode readValueBlock(siTable* table, tableFile* file, unsigned char* block, std::size_t* got) {
  return tableFileReadBlock(file, tableStorage_getHeaderSize(table->storage), block, valueBlockSize(table), got);
}

// The complete values among `length` bytes of a value block; a value whose bytes are missing is 0.
void decodeValues(siTable* table, unsigned char* block, std::uint32_t length, std::int64_t* values) {
  KOSByteStream stream;
  byteStream_init(&stream, block, length);
  byteStream_resetWrite(&stream, length);
  byteStream_setReversed(&stream, tableStorage_isReversed(table->storage));
  const std::uint32_t complete = length / kValueSize;
  for (std::uint32_t i = 0; i < table->tagCount; ++i) {
    values[i] = 0;
    if (i < complete) byteStream_readI64(&stream, &values[i]);
  }
}

// All cached values into the stream over `buffer` (kValueBufferSize bytes); 8 when it fails.
fdbErrorCode si_encodeValues(siTable* table, KOSByteStream* stream, unsigned char* buffer) {
  byteStream_init(stream, buffer, kValueBufferSize);
  byteStream_setReversed(stream, tableStorage_isReversed(table->storage));
  for (std::uint32_t i = 0; i < table->tagCount; ++i) byteStream_writeI64(stream, table->values[i]);
  return byteStream_getError(stream) != 0 ? FDB_WRONG_PARAMETER : FDB_OK;
}

struct valueWrite {
  KOSByteStream* stream;
  std::uint32_t headerSize;
};

// One file's share of si_write: the block at the header size in one write, then a flush (which
// applies the sync-to-disk policy).
fdbErrorCode si_writeValues(tableFile* file, void* context) {
  auto* write = static_cast<valueWrite*>(context);
  fdbErrorCode rc = byteStream_writeBlockToFile(write->stream, file, write->headerSize);
  if (rc == 0) rc = tableFileFlush(file);
  return rc;
}

// Each (tag, value) pair replaces the cached value of its tag; all or nothing (8).
fdbErrorCode si_mergeValues(siTable* table, std::uint32_t count, const std::uint32_t* tags,
                            const std::int64_t* values) {
  std::int64_t merged[kMaxSessionInfoTags];
  std::memcpy(merged, table->values, sizeof merged);
  for (std::uint32_t i = 0; i < count; ++i) {
    int index = findTag(table, tags[i]);
    if (index < 0) return FDB_WRONG_PARAMETER;
    merged[index] = values[i];
  }
  std::memcpy(table->values, merged, sizeof merged);
  return FDB_OK;
}

// Reloads the cached values from a file. Bytes of the block that are not there read as 0 (a new
// table has none). A reader's read of the block is one that two reads in a row agreed on
// (tableFileReadBlock), also beside the first write, which extends the file.
fdbErrorCode si_loadValues(siTable* table, tableFile* file) {
  unsigned char block[kMaxSessionInfoTags * kValueSize];
  std::size_t got = 0;
  if (fdbErrorCode rc = readValueBlock(table, file, block, &got)) return rc;
  decodeValues(table, block, static_cast<std::uint32_t>(got), table->values);
  return FDB_OK;
}

// The stored type header and tag list: 9 another table type, 24 a bad tag count, 6 when the
// file ends inside them.
fdbErrorCode readStoredHeader(KOSByteStream* stream, std::uint32_t genHeaderEnd, sith* stored) {
  if (byteStream_resetRead(stream, BYTE_STREAM_FORWARD, genHeaderEnd) < 0) return FDB_FILE_TOO_SHORT;
  fdbErrorCode rc = siHeader_read(stored, stream);
  return rc == FDB_STREAM_NOT_ENOUGH_DATA ? FDB_FILE_TOO_SHORT : rc;
}

constexpr vmt kSessionInfoVmt = {siX_writeHeader, siX_verify, siX_load, siX_recover, siX_afterOpen};

}  // namespace

siTable* si_create(KOSFdbTableConfig* config) {
  auto* table = static_cast<siTable*>(std::calloc(1, sizeof(siTable)));
  if (!table) {
    tableConfig_destroy(config);
    return nullptr;
  }
  if (const siParams* params = tableConfig_getSessionInfoParams(config)) {
    // A count beyond the slots is kept as it is, so that si_open refuses it.
    table->tagCount = params->tagCount;
    const std::uint32_t copied = params->tagCount < kMaxSessionInfoTags ? params->tagCount : kMaxSessionInfoTags;
    std::memcpy(table->tags, params->tags, copied * sizeof(std::uint32_t));
  }
  table->storage = tableStorage_create(si_vmt(), table, config);
  if (!table->storage) {
    tableConfig_destroy(config);
    std::free(table);
    return nullptr;
  }
  return table;
}

void si_destroy(siTable* table) {
  if (!table) return;
  tableStorage_destroy(table->storage);
  std::free(table);
}

fdbErrorCode si_open(siTable* table, int mode) {
  if (!table || !table->storage) return FDB_NULL_POINTER;
  // A table without tags could not be read back (its header would be refused), and an open
  // table must keep the values it caches.
  if (table->tagCount < 1 || table->tagCount > kMaxSessionInfoTags) return FDB_WRONG_PARAMETER;
  if (tableStorage_isOpen(table->storage)) return FDB_WRONG_PARAMETER;
  std::memset(table->values, 0, sizeof table->values);
  return tableStorage_init(table->storage, mode);
}

fdbErrorCode si_close(siTable* table) {
  if (!table || !table->storage) return FDB_NULL_POINTER;
  return tableStorage_uninit(table->storage);
}

fdbErrorCode si_read(siTable* table, std::uint32_t count, const std::uint32_t* tags,
                     std::int64_t* values) {
  if (!table || !table->storage) return FDB_NULL_POINTER;
  if (count > 0 && (!tags || !values)) return FDB_NULL_POINTER;
  if (tableStorage_getMode(table->storage) == TABLE_FILE_READ) {
    tableFile* master = tableStorage_nextFile(table->storage, nullptr);
    if (!master) return FDB_MASTER_INACTIVE;
    if (fdbErrorCode rc = si_loadValues(table, master)) return rc;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (findTag(table, tags[i]) < 0) return FDB_NO_DATA;
  }
  for (std::uint32_t i = 0; i < count; ++i) values[i] = table->values[findTag(table, tags[i])];
  return FDB_OK;
}

fdbErrorCode si_write(siTable* table, std::uint32_t count, const std::uint32_t* tags,
                      const std::int64_t* values) {
  if (!table || !table->storage) return FDB_NULL_POINTER;
  if (count > 0 && (!tags || !values)) return FDB_NULL_POINTER;
  if (fdbErrorCode rc = tableStorage_ensureMode(table->storage, TABLE_FILE_READ_WRITE)) return rc;
  if (fdbErrorCode rc = si_mergeValues(table, count, tags, values)) return rc;
  KOSByteStream stream;
  unsigned char buffer[kValueBufferSize];
  if (fdbErrorCode rc = si_encodeValues(table, &stream, buffer)) return rc;
  valueWrite write{&stream, tableStorage_getHeaderSize(table->storage)};
  return tableStorage_writeEachFile(table->storage, "si_write", si_writeValues, &write);
}

fdbErrorCode si_drop(siTable* table) {
  if (!table || !table->storage) return FDB_NULL_POINTER;
  const std::int64_t zeros[kMaxSessionInfoTags] = {};
  std::uint32_t tags[kMaxSessionInfoTags];
  std::memcpy(tags, table->tags, sizeof tags);
  return si_write(table, table->tagCount, tags, zeros);
}

const vmt* si_vmt(void) { return &kSessionInfoVmt; }

fdbErrorCode siX_writeHeader(void* owner, KOSByteStream* stream) {
  siTable* table = tableOf(owner);
  sith header;
  if (fdbErrorCode rc = siHeader_init(&header, table->tagCount, table->tags)) return rc;
  return siHeader_write(&header, stream);
}

fdbErrorCode siX_verify(void* owner, tableFile* file, KOSByteStream* stream, std::uint32_t genHeaderEnd) {
  siTable* table = tableOf(owner);
  sith stored;
  if (fdbErrorCode rc = readStoredHeader(stream, genHeaderEnd, &stored)) return rc;
  for (std::uint32_t i = 0; i < table->tagCount; ++i) {
    bool found = false;
    for (std::uint32_t j = 0; j < stored.tagCount && !found; ++j) found = stored.tags[j] == table->tags[i];
    if (!found) {
      fdbLog_warning("siX_verify", "Field with tag %d is missing in session info table\n",
                     static_cast<int>(table->tags[i]));
      return FDB_CONFIGURATION_MISMATCH;
    }
  }
  table->tagCount = stored.tagCount;
  std::memcpy(table->tags, stored.tags, sizeof table->tags);
  // The values start at the general header's header size: one that is not the tag list's end
  // would put them inside the header or after a gap.
  const std::uint32_t headerSize = tableStorage_getHeaderSize(table->storage);
  if (headerSize != siHeader_headerSize(stored.tagCount)) return FDB_HEADER_CORRUPTED;
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
  return size == static_cast<std::int64_t>(headerSize + valueBlockSize(table)) ? FDB_OK : FDB_FILE_TOO_SHORT;
}

fdbErrorCode siX_load(void* owner, tableFile* file, KOSByteStream* stream, std::uint32_t genHeaderEnd) {
  siTable* table = tableOf(owner);
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
  if (size <= genHeaderEnd) return FDB_FILE_TOO_SHORT;
  sith stored;
  if (fdbErrorCode rc = readStoredHeader(stream, genHeaderEnd, &stored)) return rc;
  return si_loadValues(table, file);
}

fdbErrorCode siX_recover(void* owner, tableFile* file) {
  siTable* table = tableOf(owner);
  const std::uint32_t headerSize = tableStorage_getHeaderSize(table->storage);
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
  // Only the value block is repaired. A header that is not whole (the file ends inside it, or
  // it was never verified) is no place to write values into.
  if (headerSize != siHeader_headerSize(table->tagCount) || size < headerSize) return FDB_FILE_TOO_SHORT;
  unsigned char block[kMaxSessionInfoTags * kValueSize];
  std::size_t got = 0;
  if (fdbErrorCode rc = readValueBlock(table, file, block, &got)) return rc;
  decodeValues(table, block, static_cast<std::uint32_t>(got), table->values);
  KOSByteStream stream;
  unsigned char buffer[kValueBufferSize];
  if (fdbErrorCode rc = si_encodeValues(table, &stream, buffer)) return rc;
  valueWrite write{&stream, headerSize};
  if (fdbErrorCode rc = si_writeValues(file, &write)) return rc;
  return tableFileTruncate(file, headerSize + valueBlockSize(table));
}

// A writer shares the value block's record lock, once, for readers of 1.0.0 (tableFileShareBlock).
fdbErrorCode siX_afterOpen(void* owner, tableFile* masterFile, std::int64_t, std::uint32_t headerSize, std::uint32_t) {
  return tableFileShareBlock(masterFile, headerSize, valueBlockSize(tableOf(owner)));
}
