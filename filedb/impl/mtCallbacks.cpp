// The message table's storage callbacks: writing a new header, checking an existing one
// against the configuration, loading, recovery and placing the index block. The header's bytes
// (type header, mtHeader, then the 88-byte index block that ends at the header size and is
// rewritten in place) are mapped in fileFormat.h.
//
// Recovery rebuilds the index block by walking the frames: closed frames by their footers, the
// first frame that does not load by replaying its records. Only a decode failure ends the
// walk; a read error aborts recovery before anything is written, so a passing I/O problem
// never costs records.

#include <cstdlib>
#include <cstring>
#include <string>

#include "filedb/fdbLog.h"
#include "filedb/fileFormat.h"
#include "filedb/messageTable.h"

namespace {

messageTable* tableOf(void* owner) { return static_cast<messageTable*>(owner); }

void warnRaw(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warnRaw(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fdbLog_warningV(format, args);
  va_end(args);
}

std::string nameList(const mtHeaderName* names, std::uint32_t count) {
  std::string list;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i) list += ", ";
    const mtHeaderName& n = names[i];
    if (!n.name || n.length <= 1) {
      list += "<null>";
    } else {
      list.append(n.name, strnlen(n.name, n.length));
    }
  }
  return list;
}

void warnMismatch(messageTable* table, const mtHeader& stored, bool strings, const char* what,
                  int index) {
  if (index < 0) {
    fdbLog_warning("mtX_verify", "%s", what);
  } else {
    fdbLog_warning("mtX_verify", what, index);
  }
  const mtHeader& configured = table->header;
  const std::uint32_t configuredCount = strings
                                            ? configured.params.stringFields - kFixedStringFields
                                            : configured.params.numericFields;
  const std::uint32_t storedCount =
      strings ? stored.params.stringFields - kFixedStringFields : stored.params.numericFields;
  std::string configuredNames, storedNames;
  try {
    configuredNames = nameList(strings ? configured.stringNames : configured.numericNames,
                               configuredCount);
    storedNames = nameList(strings ? stored.stringNames : stored.numericNames, storedCount);
  } catch (const std::bad_alloc&) {
    configuredNames = storedNames = "<out of memory>";
  }
  const char* path = tableConfig_getMasterPath(tableStorage_getConfig(table->storage));
  warnRaw("%s:\n", path ? path : "");
  warnRaw("\tread from config: %d (", static_cast<int>(configuredCount));
  warnRaw("%s", configuredNames.c_str());
  warnRaw("),\n\tstored in table : %d (", static_cast<int>(storedCount));
  warnRaw("%s", storedNames.c_str());
  warnRaw(")\n");
}

// A configured name that is absent accepts any stored name.
bool namesDiffer(const mtHeaderName& configured, const mtHeaderName& stored) {
  if (!configured.name) return false;
  if (configured.length != stored.length) return true;
  return configured.length > 0 && stored.name &&
         std::memcmp(configured.name, stored.name, configured.length) != 0;
}

// Reads the stored type header and mtHeader from the stream (positioned at genHeaderEnd):
// names point into the stream.
fdbErrorCode readStoredHeader(KOSByteStream* stream, std::uint32_t genHeaderEnd, mtHeader* stored) {
  if (byteStream_resetRead(stream, BYTE_STREAM_FORWARD, genHeaderEnd) < 0) return FDB_FILE_TOO_SHORT;
  std::uint32_t signLen = 0;
  if (byteStream_readU32(stream, &signLen) < 0) return FDB_FILE_TOO_SHORT;
  if (signLen != kMessageTableSignatureLength) return FDB_TYPE_MISMATCH;
  char signature[kMessageTableSignatureLength];
  if (byteStream_read(stream, signature, sizeof signature) < 0) return FDB_FILE_TOO_SHORT;
  if (std::memcmp(signature, kMessageTableSignature, sizeof signature) != 0) return FDB_TYPE_MISMATCH;
  if (mtHeader_read(stored, stream, 1) != 0) return FDB_FILE_TOO_SHORT;
  return mtHeader_validate(stored);
}

fdbErrorCode readIndexBlock(KOSByteStream* stream, frameData* fd, messageData* md,
                            mthStaticIndexes* si) {
  frameData_read(fd, stream);
  messageData_read(md, stream);
  mthStaticIndexes_read(si, stream);
  return byteStream_getError(stream);
}

// Points the table's header names at copies of the stored ones (the stream is reused).
fdbErrorCode adoptStoredNames(messageTable* table, const mtHeader& stored) {
  std::size_t total = 0;
  for (const mtHeaderName& n : stored.stringNames) total += n.name ? n.length : 0;
  for (const mtHeaderName& n : stored.numericNames) total += n.name ? n.length : 0;
  char* copies = static_cast<char*>(std::malloc(total + 1));
  if (!copies) return FDB_OUT_OF_MEMORY;
  char* next = copies;
  auto adopt = [&next](mtHeaderName* to, const mtHeaderName* from, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      to[i] = mtHeaderName{nullptr, 0};
      if (!from[i].name || from[i].length == 0) continue;
      std::memcpy(next, from[i].name, from[i].length);
      to[i] = mtHeaderName{next, from[i].length};
      next += from[i].length;
    }
  };
  adopt(table->header.stringNames, stored.stringNames, kMaxConfiguredStringFields);
  adopt(table->header.numericNames, stored.numericNames, kMaxNumericFields);
  std::free(table->storedNames);
  table->storedNames = copies;
  return FDB_OK;
}

fdbErrorCode countRecord(int* newCommand, void* context, mfr*, mtRecordHeader* header,
                         mtStringField*, int, mtNumericField*, int) {
  messageTable* table = tableOf(context);
  *newCommand = MFR_GO_ON;
  table->messageData.messageCount += 1;
  mthStaticIndexes_update(&table->staticIndexes, header);
  return FDB_OK;
}

// Rebuilds the frame writer of a writer from the file: the last closed frame's static
// indexes, then the open frame's records. The index block is trusted only when the open frame
// it names is really the file's last frame: prefix 0, fewer than messagesPerFrame records,
// and its records end exactly at the end of the file. Otherwise 6 asks for recovery.
fdbErrorCode rebuildFrameWriter(messageTable* table, tableFile* file) {
  mfr* writer = table->frameWriter;
  const std::int64_t ofp = table->frameData.openFramePosition != 0
                               ? table->frameData.openFramePosition
                               : static_cast<std::int64_t>(tableStorage_getHeaderSize(table->storage));
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
  fdbErrorCode rc = mfr_loadPreviousFrame(writer, file, ofp);
  if (rc == FDB_OK) {
    mfr_resetFrame(writer, 1);
    std::int64_t prefix = 0;
    if (ofp < size) rc = mfr_readFrameLengthAt(file, ofp, &prefix);
    if (rc == FDB_OK && prefix != 0) rc = FDB_FILE_TOO_SHORT;
    if (rc == FDB_OK) rc = mfr_readFrame(writer, file, ofp);
  }
  if (rc == FDB_OK) {
    const std::int64_t end =
        writer->recordCount > 0 ? ofp + writer->prefixSize + writer->dataLength : ofp;
    if (end != size || writer->recordCount >= table->header.params.messagesPerFrame) {
      rc = FDB_FILE_TOO_SHORT;
    }
  }
  if (rc != FDB_OK) {
    mfr_reset(writer);
    return mfr_isDecodeFailure(rc) ? FDB_FILE_TOO_SHORT : rc;
  }
  table->staticIndexes = writer->staticIndexes;
  return FDB_OK;
}

// Writes the footer of a frame that holds messagesPerFrame records but was never closed, then
// patches its prefix: the same order as the writer, so a crash here leaves a recoverable file.
fdbErrorCode closeFrame(mfr* reader, tableFile* file, std::int64_t pos, std::int64_t frameLength,
                        KOSByteStream* stream) {
  byteStream_reset(stream, BYTE_STREAM_FORWARD);
  byteStream_setReversed(stream, tableFileIsReversed(file));
  if (fdbErrorCode rc = mfr_writeFooter(reader, stream)) return rc;
  if (fdbErrorCode rc = tableFileSeekSet(file, pos + reader->prefixSize + reader->dataLength)) return rc;
  if (fdbErrorCode rc = byteStream_writeToFile(stream, file)) return rc;
  if (fdbErrorCode rc = tableFileFlush(file)) return rc;
  if (fdbErrorCode rc = mfr_writeFrameLengthAt(file, pos, frameLength)) return rc;
  return tableFileFlush(file);
}

}  // namespace

const vmt* mt_vmt(void) {
  static const vmt callbacks = {mtX_writeHeader, mtX_verify, mtX_load, mtX_recover, mtX_afterOpen};
  return &callbacks;
}

fdbErrorCode mtX_writeHeader(void* owner, KOSByteStream* stream) {
  messageTable* table = tableOf(owner);
  typeHeader_write(stream, TABLE_TYPE_MESSAGE);
  mtHeader_write(&table->header, stream);
  table->indexOffset = byteStream_getDataLength(stream);
  frameData_write(&table->frameData, stream);
  const std::uint32_t afterFrameData = byteStream_getDataLength(stream);
  messageData_write(&table->messageData, stream);
  if (fdbErrorCode rc = byteStream_getError(stream)) return rc;
  // The stored table size of a new file is its header size.
  table->messageData.tableSize = afterFrameData + kMessageDataSize + kStaticIndexesSize;
  table->messageData.messageCount = 0;
  byteStream_resetWrite(stream, afterFrameData);
  messageData_write(&table->messageData, stream);
  mthStaticIndexes_write(&table->staticIndexes, stream);
  return byteStream_getError(stream);
}

fdbErrorCode mtX_verify(void* owner, tableFile* file, KOSByteStream* stream,
                        std::uint32_t genHeaderEnd) {
  messageTable* table = tableOf(owner);
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
  if (size - genHeaderEnd <= 0) return FDB_FILE_TOO_SHORT;
  mtHeader stored;
  if (fdbErrorCode rc = readStoredHeader(stream, genHeaderEnd, &stored)) return rc;

  const mtParams& c = table->header.params;
  const mtParams& s = stored.params;
  if (c.stringFields != s.stringFields) {
    warnMismatch(table, stored, true, "Configured string fields count mismatch in ", -1);
    return FDB_STRING_FIELD_COUNT_MISMATCH;
  }
  if (c.numericFields != s.numericFields) {
    warnMismatch(table, stored, false, "Configured numeric fields count mismatch in ", -1);
    return FDB_NUMERIC_FIELD_COUNT_MISMATCH;
  }
  if (c.indexedStringFields != s.indexedStringFields || c.messagesPerFrame != s.messagesPerFrame) {
    return FDB_CONFIGURATION_MISMATCH;
  }
  for (std::uint32_t i = 0; i + kFixedStringFields < c.stringFields; ++i) {
    if (namesDiffer(table->header.stringNames[i], stored.stringNames[i])) {
      warnMismatch(table, stored, true, "Configured string field %d name mismatch in ",
                   static_cast<int>(i));
      return FDB_STRING_FIELD_NAMES_MISMATCH;
    }
  }
  for (std::uint32_t i = 0; i < c.numericFields; ++i) {
    if (namesDiffer(table->header.numericNames[i], stored.numericNames[i])) {
      warnMismatch(table, stored, false, "Configured numeric field %d name mismatch in ",
                   static_cast<int>(i));
      return FDB_NUMERIC_FIELD_NAMES_MISMATCH;
    }
  }
  frameData fd;
  messageData md;
  mthStaticIndexes si;
  if (readIndexBlock(stream, &fd, &md, &si) != 0) return FDB_FILE_TOO_SHORT;  // header cut short
  if (fdbErrorCode rc = frameData_check(&fd, file)) return rc;
  if (fdbErrorCode rc = messageData_check(&md, file)) return rc;
  return mthStaticIndexes_check(&si);
}

fdbErrorCode mtX_load(void* owner, tableFile* file, KOSByteStream* stream,
                      std::uint32_t genHeaderEnd) {
  messageTable* table = tableOf(owner);
  mtHeader stored;
  if (fdbErrorCode rc = readStoredHeader(stream, genHeaderEnd, &stored)) return rc;
  // The counts and names are the stored ones (verify compared them with the configuration's):
  // a drop rewrites the header as it was stored. Nothing of the table points into this stream.
  table->header.params = stored.params;
  if (fdbErrorCode rc = adoptStoredNames(table, stored)) return rc;
  table->indexOffset = byteStream_getReadOffset(stream);
  if (fdbErrorCode rc = readIndexBlock(stream, &table->frameData, &table->messageData,
                                       &table->staticIndexes)) {
    return rc;
  }
  if (tableStorage_getMode(table->storage) != TABLE_FILE_READ_WRITE) return FDB_OK;
  return rebuildFrameWriter(table, file);
}

fdbErrorCode mtX_afterOpen(void* owner, tableFile* masterFile, std::int64_t masterSize,
                           std::uint32_t headerSize, std::uint32_t genHeaderEnd) {
  (void)masterFile;
  (void)masterSize;
  (void)genHeaderEnd;
  messageTable* table = tableOf(owner);
  // The index block ends at the header size; any other size is a damaged header, not a size
  // to write with.
  if (headerSize < table->indexOffset || headerSize - table->indexOffset != kIndexBlockSize) {
    return FDB_HEADER_CORRUPTED;
  }
  tv_destroy(table->indexBlock);  // a reopen (mt_drop) replaces the previous block
  table->indexBlock = tv_create(table->storage, kIndexBlockSize);
  if (!table->indexBlock) return FDB_OUT_OF_MEMORY;
  if (fdbErrorCode rc = tv_setRange(table->indexBlock, table->indexOffset, kIndexBlockSize)) {
    return rc;
  }
  if (table->frameData.openFramePosition == 0) table->frameData.openFramePosition = headerSize;
  return tv_loadData(table->indexBlock);
}

namespace {

// The steps of mtX_recover. They rebuild the table's frameData, messageData and static indexes
// from the frames, in the order the writer wrote them.

// The stored type header and mtHeader from the start of the file; the frames start right
// after the index block, even when the block itself was cut short.
fdbErrorCode readHeaderForRecovery(messageTable* table, tableFile* file, KOSByteStream* stream,
                                   std::int64_t length, std::uint32_t genHeaderEnd,
                                   std::int64_t* dataStart) {
  fdbErrorCode rc = tableFileSeekSet(file, 0);
  if (!rc) rc = byteStream_readFromFile(stream, file, static_cast<std::uint32_t>(std::min<std::int64_t>(length, kMaxHeaderSize)));
  mtHeader stored;
  if (!rc) rc = readStoredHeader(stream, genHeaderEnd, &stored);
  if (!rc) {
    table->header.params = stored.params;
    table->indexOffset = byteStream_getReadOffset(stream);
    *dataStart = table->indexOffset + kIndexBlockSize;
    if (*dataStart != tableStorage_getHeaderSize(table->storage)) rc = FDB_HEADER_CORRUPTED;
  }
  return rc;
}

// Counts one whole frame (records, prefix and footer) into the table and moves the open-frame
// position behind it.
void countFrame(messageTable* table, const mfr* reader) {
  const std::int64_t frameLength = reader->footerSize + reader->dataLength + reader->prefixSize;
  table->messageData.tableSize += frameLength;
  table->frameData.openFramePosition += frameLength;
}

// Walks the closed frames from the open-frame position by their footers, taking each one's
// records and static indexes. Stops with 0 at the first frame that does not load (open or
// damaged); a read error is returned, with nothing written yet.
fdbErrorCode scanClosedFrames(messageTable* table, mfr* reader, tableFile* file) {
  for (;;) {
    mfr_resetFrame(reader, 1);
    fdbErrorCode load = mfr_loadFrame(reader, file, table->frameData.openFramePosition, 0);
    if (load != FDB_OK) return mfr_isDecodeFailure(load) ? FDB_OK : load;
    countFrame(table, reader);
    table->messageData.messageCount += reader->recordCount;
    table->staticIndexes = reader->staticIndexes;
  }
}

// Replays the records of the frame at the open-frame position, from the static indexes reached
// so far, counting each one; the first record that does not decode ends it (not even a whole
// prefix: no record there).
fdbErrorCode replayOpenFrame(messageTable* table, mfr* reader, tableFile* file) {
  mfr_reset(reader);
  reader->staticIndexes = table->staticIndexes;
  fdbErrorCode rc = mfr_replayFrame(reader, file, table->frameData.openFramePosition, countRecord, table);
  return rc && !mfr_isDecodeFailure(rc) ? rc : FDB_OK;
}

// A frame that holds messagesPerFrame records but was never closed: its footer and prefix are
// written, and the walk goes on behind it.
fdbErrorCode closeFullFrame(messageTable* table, mfr* reader, tableFile* file, KOSByteStream* stream) {
  const std::int64_t frameLength = reader->footerSize + reader->dataLength + reader->prefixSize;
  if (fdbErrorCode rc = closeFrame(reader, file, table->frameData.openFramePosition, frameLength, stream)) {
    return rc;
  }
  countFrame(table, reader);
  return FDB_OK;
}

// Whether the frame at the open-frame position, which neither loads as a closed frame nor holds
// messagesPerFrame records, is a closed frame that was damaged rather than the frame a writer
// died in: its prefix names a closed frame that the file holds whole. A writer sets the prefix
// only once the frame's footer is on disk, so the frame a writer died in has a prefix of 0 or
// one that reaches beyond a file cut inside it. Cutting such a frame would cut away every frame
// after it too.
bool damagedClosedFrame(const messageTable* table, const mfr* reader, tableFile* file, std::int64_t length) {
  const std::int64_t pos = table->frameData.openFramePosition;
  std::int64_t prefix = 0;
  if (mfr_readFrameLengthAt(file, pos, &prefix) != FDB_OK) return false;
  const std::int64_t smallest = std::int64_t{reader->prefixSize} + reader->footerSize +
                                std::int64_t{reader->params->messagesPerFrame} * mfr_minRecordSize(reader->params);
  return prefix >= smallest && prefix <= length - pos;
}

// The frame that stays open: its prefix is made 0 (whatever a crash left there) and its whole
// records are counted into the table size; what follows them is cut away later.
fdbErrorCode keepOpenFrame(messageTable* table, const mfr* reader, tableFile* file) {
  if (reader->recordCount == 0) return FDB_OK;
  if (fdbErrorCode rc = mfr_writeFrameLengthAt(file, table->frameData.openFramePosition, 0)) return rc;
  table->messageData.tableSize += reader->dataLength + reader->prefixSize;
  return FDB_OK;
}

// Writes the rebuilt index block, cuts the file behind the last whole record and loads the
// table from the repaired file. Only the index block changes in the header: the stored type
// header and mtHeader stay as they are.
fdbErrorCode saveRecoveredIndexBlock(messageTable* table, tableFile* file, KOSByteStream* stream,
                                     std::uint32_t genHeaderEnd) {
  byteStream_reset(stream, BYTE_STREAM_FORWARD);
  byteStream_setReversed(stream, tableFileIsReversed(file));
  frameData_write(&table->frameData, stream);
  messageData_write(&table->messageData, stream);
  mthStaticIndexes_write(&table->staticIndexes, stream);
  fdbErrorCode rc = byteStream_getError(stream);
  if (!rc) rc = tableFileSeekSet(file, table->indexOffset);
  if (!rc) rc = byteStream_writeToFile(stream, file);
  if (!rc) rc = tableFileFlush(file);
  if (!rc) rc = tableFileTruncate(file, table->messageData.tableSize);
  if (!rc) rc = tableFileSeekSet(file, 0);
  if (!rc) {
    rc = byteStream_readFromFile(stream, file,
                                 static_cast<std::uint32_t>(std::min<std::int64_t>(
                                     table->messageData.tableSize, kMaxHeaderSize)));
  }
  if (!rc) rc = mtX_load(table, file, stream, genHeaderEnd);
  return rc;
}

}  // namespace

fdbErrorCode mtX_recover(void* owner, tableFile* file) {
  messageTable* table = tableOf(owner);
  const std::uint32_t genHeaderEnd = tableStorage_getGenHeaderEnd(table->storage);
  std::int64_t length = 0;
  if (fdbErrorCode rc = tableFileGetSize(file, &length)) return rc;
  if (length <= genHeaderEnd) return FDB_FILE_TOO_SHORT;
  KOSByteStream* stream = byteStream_create(kMaxHeaderSize);
  if (!stream) return FDB_OUT_OF_MEMORY;
  mfr* reader = nullptr;

  std::int64_t dataStart = 0;
  fdbErrorCode rc = readHeaderForRecovery(table, file, stream, length, genHeaderEnd, &dataStart);
  if (!rc) {
    frameData_init(&table->frameData);
    messageData_init(&table->messageData);
    mthStaticIndexes_init(&table->staticIndexes);
    table->messageData.tableSize = dataStart;
    table->frameData.openFramePosition = dataStart;
    reader = mfr_create(table->storage, &table->header.params);
    if (!reader) rc = FDB_OUT_OF_MEMORY;
  }
  const std::uint32_t mpf = table->header.params.messagesPerFrame;
  while (!rc) {
    if ((rc = scanClosedFrames(table, reader, file))) break;
    if ((rc = replayOpenFrame(table, reader, file))) break;
    if (reader->recordCount != mpf) {
      // A damaged closed frame is no crash to repair: the table is left as it is.
      rc = damagedClosedFrame(table, reader, file, length) ? FDB_CONSISTENCY_ERROR : keepOpenFrame(table, reader, file);
      break;
    }
    rc = closeFullFrame(table, reader, file, stream);
  }
  if (!rc) rc = saveRecoveredIndexBlock(table, file, stream, genHeaderEnd);
  mfr_destroy(reader);
  byteStream_destroy(stream);
  return rc;
}
