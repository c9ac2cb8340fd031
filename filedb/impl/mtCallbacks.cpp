// The message table's storage callbacks: writing a new header, checking an existing one
// against the configuration, loading, recovery and placing the index block. The header's bytes
// (type header, mtHeader, then the 88-byte index block that ends at the header size and is
// rewritten in place) are mapped in fileFormat.h.
//
// Recovery rebuilds the index block by walking the frames: closed frames by their footers, the
// first frame that does not load by replaying its records. Only a decode failure ends the
// walk; a read error aborts recovery before anything is written, so a passing I/O problem
// never costs records.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
// indexes (or `before`, those a recovery rebuilt from the frames, when that frame's footer may
// be damaged), then the open frame's records. The index block is trusted only when the open
// frame it names is really the file's last frame: prefix 0, fewer than messagesPerFrame
// records, and its records end exactly at the end of the file, and only when it holds together
// (mfr_readTableEnd), its size and count naming that frame. Otherwise 6 asks for recovery.
fdbErrorCode rebuildFrameWriter(messageTable* table, tableFile* file, const mthStaticIndexes* before) {
  mfr* writer = table->frameWriter;
  const std::int64_t ofp = table->frameData.openFramePosition != 0
                               ? table->frameData.openFramePosition
                               : static_cast<std::int64_t>(tableStorage_getHeaderSize(table->storage));
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
  fdbErrorCode rc = FDB_OK;
  if (before) {
    writer->staticIndexes = *before;
  } else {
    rc = mfr_loadPreviousFrame(writer, file, ofp);
  }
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
  if (rc == FDB_OK) {
    // A block whose fields contradict each other or the file names no end: recovered as well.
    mfrTableEnd named;
    rc = mfr_readTableEnd(table->storage, &table->header.params, file, &named);
    if (rc == FDB_OK && (!named.named || named.size != size || named.openRecords != writer->recordCount)) {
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

namespace {

// Whether uniform id a was given after b: ids rise by small steps and may pass 2^31 (and 2^32),
// so a lies ahead of b within half the id space.
bool uniformAbove(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}

// mtX_load; a recovery hands over the static indexes it rebuilt up to the open frame.
fdbErrorCode loadTable(messageTable* table, tableFile* file, KOSByteStream* stream, std::uint32_t genHeaderEnd,
                       const mthStaticIndexes* before) {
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
  const std::uint32_t blockLastUniform = table->staticIndexes.lastUniform;
  if (fdbErrorCode rc = rebuildFrameWriter(table, file, before)) return rc;
  // The block may name a later uniform id than the last record (a compaction that could not
  // copy the table's last records carries it over): the writer gives the next id after it.
  if (uniformAbove(blockLastUniform, table->staticIndexes.lastUniform)) {
    table->staticIndexes.lastUniform = blockLastUniform;
    table->frameWriter->staticIndexes.lastUniform = blockLastUniform;
  }
  return FDB_OK;
}

}  // namespace

fdbErrorCode mtX_load(void* owner, tableFile* file, KOSByteStream* stream,
                      std::uint32_t genHeaderEnd) {
  return loadTable(tableOf(owner), file, stream, genHeaderEnd, nullptr);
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
// from the frames, in the order the writer wrote them. The frames are walked by the readers'
// rule (mfr_loadFrame and mfr_loadDamagedFrame): a frame that starts before the open frame the
// index block names is closed whatever its bytes read, and a damaged frame whose end is found
// is passed over with the readers' WARNING and kept as it is. Only the last frame, the one a
// writer died in, is replayed; it keeps every whole record in it (closed behind damage where
// whole records follow it) and loses only a torn tail. The whole walk is made before anything
// is written: a table recovery refuses is left byte for byte as it was.

const char* pathOf(const messageTable* table) {
  const char* path = tableConfig_getMasterPath(tableStorage_getConfig(table->storage));
  return path ? path : "?";
}

// What the index block names, read before the recovery rewrites it (fileFormat.h, "Index
// block"): where the open frame starts, the record count, where the table ends and the last
// uniform id. A block that cannot be read names nothing (-1, false).
struct storedBlock {
  std::int64_t closedBefore = 0;  // mfrTableEnd::closedBefore: every frame before it is closed
  std::int64_t count = -1;
  std::int64_t end = -1;
  bool hasLastUniform = false;
  std::uint32_t lastUniform = 0;
};

// The stored type header and mtHeader from the start of the file; the frames start right
// after the index block, even when the block itself was cut short.
fdbErrorCode readHeaderForRecovery(messageTable* table, tableFile* file, KOSByteStream* stream,
                                   std::int64_t length, std::uint32_t genHeaderEnd,
                                   std::int64_t* dataStart, storedBlock* block) {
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
  frameData fd;
  messageData md;
  mthStaticIndexes si;
  *block = storedBlock{};
  if (!rc && readIndexBlock(stream, &fd, &md, &si) == FDB_OK) {
    block->count = md.messageCount;
    block->end = md.tableSize;
    block->hasLastUniform = true;
    block->lastUniform = si.lastUniform;
  }
  byteStream_clearError(stream);
  // The frames before the open frame the block names are closed only where a frame starts
  // there: a damaged position inside the open frame would make it a damaged closed frame.
  mfrTableEnd end;
  if (!rc && mfr_readTableEnd(table->storage, &table->header.params, file, &end) == FDB_OK) {
    block->closedBefore = end.closedBefore;
  }
  return rc;
}

// A uniform id once given is never given again: the last uniform id is at least the one the
// index block named.
void keepLastUniform(mthStaticIndexes* indexes, const storedBlock& block) {
  if (block.hasLastUniform && uniformAbove(block.lastUniform, indexes->lastUniform)) {
    indexes->lastUniform = block.lastUniform;
  }
}

// A frame that holds messagesPerFrame records but was never closed (or whose footer was cut):
// its footer, encoded from the replaying reader, goes out after its records, then its prefix.
// A damaged last frame is closed the same way behind the last bytes it keeps; the torn bytes
// after them are cut first (at cutTo), so that its footer goes out behind the file's end and a
// recovery that dies while writing it finds exactly the start of what it writes there.
struct pendingClose {
  std::int64_t pos;
  std::int64_t frameLength;
  std::int64_t footerPos;
  std::vector<unsigned char> footer;
  std::int64_t cutTo = -1;
};

// What recovery will write, found before anything is written.
struct recoveryPlan {
  std::vector<pendingClose> closes;
  bool zeroOpenPrefix = false;          // the open frame's prefix is made 0
  mthStaticIndexes beforeOpen{};        // as of the end of the last closed frame
  std::int64_t refusedAt = -1;          // a refusal: the frame's position and why
  std::string why;
  std::uint32_t unfilled = 0;           // slots of a frame closed short, counted but never written
};

// Counts one whole frame (records, prefix and footer) into the table and moves the open-frame
// position behind it.
void advanceFrame(messageTable* table, std::int64_t frameLength) {
  table->messageData.tableSize += frameLength;
  table->frameData.openFramePosition += frameLength;
}

// The records a damaged frame still gives (whole, one after the other in the reader's stream)
// update the table's static indexes, as the writer did when it wrote them.
void applyRecords(messageTable* table, mfr* reader) {
  mtRecordHeader header;
  mtStringField strings[kMaxStringFields];
  mtNumericField numerics[kMaxNumericFields];
  KOSByteStream* s = reader->stream;
  byteStream_resetRead(s, BYTE_STREAM_FORWARD, 0);
  for (std::uint32_t i = 0; i < reader->recordCount; ++i) {
    if (mfr_readRecord(&header, strings, reader->params->stringFields, numerics, reader->params->numericFields, s)) {
      break;
    }
    mthStaticIndexes_update(&table->staticIndexes, &header);
  }
  byteStream_clearError(s);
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

std::uint32_t u32Of(const unsigned char* p, bool reversed) {
  unsigned char bytes[4];
  std::memcpy(bytes, p, sizeof bytes);
  KOSByteStream s;
  byteStream_init(&s, bytes, sizeof bytes);
  byteStream_resetWrite(&s, sizeof bytes);
  byteStream_setReversed(&s, reversed);
  std::uint32_t value = 0;
  byteStream_readU32(&s, &value);
  return value;
}

// Bytes of the file read in pieces, for scans that look at every position.
class fileWindow {
 public:
  fileWindow(tableFile* file, std::int64_t length) : file_(file), length_(length) {}
  // Makes [pos, pos + n) readable (n no more than the piece size): bytes(pos) then points at them.
  fdbErrorCode cover(std::int64_t pos, std::int64_t n) {
    if (pos >= at_ && pos + n <= at_ + static_cast<std::int64_t>(bytes_.size())) return FDB_OK;
    at_ = pos;
    bytes_.resize(static_cast<std::size_t>(std::min<std::int64_t>(kPiece, length_ - pos)));
    if (fdbErrorCode rc = tableFileSeekSet(file_, pos)) return rc;
    return tableFileReadExact(file_, bytes_.data(), bytes_.size());
  }
  const unsigned char* bytes(std::int64_t pos) const { return bytes_.data() + (pos - at_); }
  std::int64_t end() const { return at_ + static_cast<std::int64_t>(bytes_.size()); }
  static constexpr std::int64_t kPiece = 64 * 1024;

 private:
  tableFile* file_;
  std::int64_t length_;
  std::int64_t at_ = 0;
  std::vector<unsigned char> bytes_;
};

// The whole records (two lengths that agree, fields that decode) found in the file from `from`
// on, one after the other or behind damaged bytes, at every position where one can start; each
// is added to `frame`'s index in file order. More than `room` of them cannot belong to the
// frame (overflow): the scan stops there.
struct wholeRecords {
  std::uint32_t count = 0;
  std::int64_t end = -1;  // where the last one ends
  bool overflow = false;
};

fdbErrorCode findWholeRecords(mfr* frame, tableFile* file, std::int64_t from, std::int64_t length,
                              std::uint32_t room, wholeRecords* out) {
  const bool reversed = tableFileIsReversed(file) != 0;
  const std::int64_t minRecord = mfr_minRecordSize(frame->params);
  fileWindow window(file, length);
  std::vector<unsigned char> record;
  mtRecordHeader header;
  mtStringField strings[kMaxStringFields];
  mtNumericField numerics[kMaxNumericFields];
  for (std::int64_t p = from; length - p >= minRecord;) {
    if (fdbErrorCode rc = window.cover(p, 4)) return rc;
    const unsigned char* at = window.bytes(p);
    if ((at[0] | at[1] | at[2] | at[3]) == 0) {
      // A record's length is never 0: a run of zeros (never written, or lost) holds no start
      // but in its last three bytes.
      const unsigned char* q = at;
      const unsigned char* last = window.bytes(window.end());
      while (q < last && *q == 0) ++q;
      p = std::max(p + 1, window.end() - (last - q) - 3);
      continue;
    }
    const std::uint32_t leading = u32Of(at, reversed);
    if (leading < minRecord || leading > length - p) {
      ++p;
      continue;
    }
    std::uint32_t trailing = 0;
    if (p + leading <= window.end()) {
      trailing = u32Of(window.bytes(p + leading - 4), reversed);
    } else if (fdbErrorCode rc = mfr_readU32At(file, p + leading - 4, &trailing)) {
      return rc;
    }
    if (trailing != leading) {
      ++p;
      continue;
    }
    record.resize(leading);
    if (p + leading <= window.end()) {
      std::memcpy(record.data(), window.bytes(p), leading);
    } else {
      if (fdbErrorCode rc = tableFileSeekSet(file, p)) return rc;
      if (fdbErrorCode rc = tableFileReadExact(file, record.data(), leading)) return rc;
    }
    KOSByteStream s;
    byteStream_init(&s, record.data(), leading);
    byteStream_resetWrite(&s, leading);
    byteStream_setReversed(&s, reversed);
    if (mfr_readRecord(&header, strings, frame->params->stringFields, numerics, frame->params->numericFields, &s) !=
        FDB_OK) {
      ++p;
      continue;
    }
    if (out->count == room) {
      out->overflow = true;
      return FDB_OK;
    }
    frameIndex_add(frame, &header, strings, numerics, leading);
    ++out->count;
    out->end = p + leading;
    p += leading;
  }
  return FDB_OK;
}

// Whether the bytes from `from` (behind the last whole record of the last frame, with no whole
// record after them) to the end of the file are what a writer that died there leaves: nothing,
// the start of the record it was writing (shorter than its stored length, with the footer it
// would have closed the frame with), bytes that were never written (zeros), or the start of
// what this recovery writes there to close the frame (a recovery that died while it did).
fdbErrorCode leftByADyingWriter(const mfr* frame, tableFile* file, std::int64_t from, std::int64_t length,
                                const std::vector<unsigned char>& footer, bool* died) {
  *died = true;
  if (length - from < 4) return FDB_OK;
  std::uint32_t leading = 0;
  if (fdbErrorCode rc = mfr_readU32At(file, from, &leading)) return rc;
  if (leading >= mfr_minRecordSize(frame->params) && length - from < std::int64_t{leading} + frame->footerSize) {
    return FDB_OK;
  }
  fileWindow window(file, length);
  bool zeros = true;
  bool ourFooter = length - from <= static_cast<std::int64_t>(footer.size());
  for (std::int64_t p = from; p < length && (zeros || ourFooter); p = window.end()) {
    if (fdbErrorCode rc = window.cover(p, std::min(fileWindow::kPiece, length - p))) return rc;
    const unsigned char* bytes = window.bytes(p);
    const auto n = static_cast<std::size_t>(window.end() - p);
    zeros = zeros && std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
    ourFooter = ourFooter && std::memcmp(bytes, footer.data() + (p - from), n) == 0;
  }
  *died = zeros || ourFooter;
  return FDB_OK;
}

// Whether [from, to), behind the last whole record in a file of `length` bytes, holds no place
// where a record a writer finished ends: it lies inside the record that starts at `from` (its
// stored length reaches past `to`), or it is all zeros.
fdbErrorCode holdsNoRecordEnd(const mfr* frame, tableFile* file, std::int64_t from, std::int64_t to,
                              std::int64_t length, bool* none) {
  *none = false;
  if (length - from >= 4) {
    std::uint32_t leading = 0;
    if (fdbErrorCode rc = mfr_readU32At(file, from, &leading)) return rc;
    if (leading >= mfr_minRecordSize(frame->params) && from + leading > to) {
      *none = true;
      return FDB_OK;
    }
  }
  fileWindow window(file, to);
  bool zeros = true;
  for (std::int64_t p = from; p < to && zeros; p = window.end()) {
    if (fdbErrorCode rc = window.cover(p, std::min(fileWindow::kPiece, to - p))) return rc;
    const unsigned char* bytes = window.bytes(p);
    zeros = std::all_of(bytes, bytes + (window.end() - p), [](unsigned char b) { return b == 0; });
  }
  *none = zeros;
  return FDB_OK;
}

// The frame at the open-frame position holds messagesPerFrame whole records (the reader has
// indexed them from the table's static indexes on) but no footer that can be read: the footer
// is encoded now and written, then the prefix, once the whole walk is done.
fdbErrorCode planClose(messageTable* table, const mfr* reader, tableFile* file, KOSByteStream* stream,
                       recoveryPlan* plan) {
  const std::int64_t pos = table->frameData.openFramePosition;
  const std::int64_t frameLength = reader->footerSize + reader->dataLength + reader->prefixSize;
  byteStream_reset(stream, BYTE_STREAM_FORWARD);
  byteStream_setReversed(stream, tableFileIsReversed(file));
  if (fdbErrorCode rc = mfr_writeFooter(reader, stream)) return rc;
  const unsigned char* bytes = byteStream_getBuffer(stream);
  plan->closes.push_back(pendingClose{pos, frameLength, pos + reader->prefixSize + reader->dataLength,
                                      std::vector<unsigned char>(bytes, bytes + byteStream_getDataLength(stream))});
  table->staticIndexes = reader->staticIndexes;
  advanceFrame(table, frameLength);
  return FDB_OK;
}

void refuse(recoveryPlan* plan, std::int64_t pos, std::string why) {
  plan->refusedAt = pos;
  plan->why = std::move(why);
}

std::string refusalAfter(std::uint32_t records, std::int64_t at, std::string what) {
  return "after its record " + std::to_string(records) + " (at position " + std::to_string(at) + ") " + what;
}

// The frame at the open-frame position is the last one the walk reaches: replayed from its
// start, and closed when it holds messagesPerFrame records (*full). Otherwise the bytes behind
// its last whole record decide:
// - only a torn write there (bytes with no whole record after them, past where the index block
//   ends the table, or, where the block names no end within the file, what a writer that died
//   there leaves): the torn bytes are cut and the frame stays open;
// - whole records behind damaged bytes, damaged bytes the index block names, or records the
//   block names that are gone (its last uniform id above every id found): the frame is closed
//   with its footer behind the last of those bytes, the damage inside as in any damaged closed
//   frame the readers pass over, and the writer starts a new frame; only torn bytes after them
//   are cut. Every whole record stays where it is.
// A damaged frame that the index block names closed, more whole records than one frame holds
// (a closed frame whose start was damaged may lie there), or bytes that neither the block nor
// a dying writer accounts for are not what a writer that died in its last frame leaves: refused.
fdbErrorCode planLastFrame(messageTable* table, mfr* reader, tableFile* file, std::int64_t length,
                           KOSByteStream* stream, bool damaged, const storedBlock& block, recoveryPlan* plan,
                           bool* full) {
  const std::int64_t pos = table->frameData.openFramePosition;
  const std::uint32_t mpf = reader->params->messagesPerFrame;
  const mthStaticIndexes before = table->staticIndexes;
  *full = false;
  if (fdbErrorCode rc = replayOpenFrame(table, reader, file)) return rc;
  if (reader->recordCount == mpf) {
    *full = true;
    return planClose(table, reader, file, stream, plan);
  }
  const std::int64_t closedBefore = block.closedBefore;
  if (damaged && pos < closedBefore && closedBefore <= length) {
    refuse(plan, pos, "it is closed, its end cannot be found, and the frames after it would be cut away");
    return FDB_OK;
  }
  const std::uint32_t head = reader->recordCount;
  const std::int64_t headEnd = pos + reader->prefixSize + reader->dataLength;
  wholeRecords behind;
  if (fdbErrorCode rc = findWholeRecords(reader, file, headEnd, length, mpf - head - 1, &behind)) return rc;
  if (behind.overflow) {
    refuse(plan, pos, refusalAfter(head, headEnd, "whole records follow, more than the frame holds: a closed frame "
                                                 "whose start was damaged may lie there"));
    return FDB_OK;
  }
  const std::uint32_t records = head + behind.count;
  const std::int64_t lastWhole = behind.count ? behind.end : headEnd;
  // Where the index block ends the table, when that lies within the file: the bytes before it
  // were whole when the block was saved, those after it were written since.
  std::int64_t blockEnd =
      block.end >= static_cast<std::int64_t>(tableStorage_getHeaderSize(table->storage)) && block.end <= length
          ? block.end
          : -1;
  // A writer saves the block only behind whole records: an end that falls inside the record that
  // starts behind the last whole one (its stored length reaches past that end), or inside zeros
  // there (a record's length is never 0), names no record a reader can read (its table size was
  // damaged, or the bytes it names were torn or lost since). Kept up to it, those bytes would
  // stand between the last whole record and the footer, where readers read a closed frame's
  // records back from: the block names no end then, and the bytes are judged as a dying writer's.
  if (blockEnd > lastWhole) {
    bool noRecord = false;
    if (fdbErrorCode rc = holdsNoRecordEnd(reader, file, lastWhole, blockEnd, length, &noRecord)) return rc;
    if (noRecord) blockEnd = -1;
  }
  const std::int64_t keep = std::max(lastWhole, blockEnd);
  // The index block names a later uniform id than the last record found: records it names are gone.
  const bool lost = block.hasLastUniform && uniformAbove(block.lastUniform, reader->staticIndexes.lastUniform);
  // What the recovery writes behind `keep` when it closes the frame: zeros up to the bytes of
  // one record (a closed frame holds one at least: readers take a shorter one for a damaged
  // length), then the footer.
  std::vector<unsigned char> written;
  if (behind.count > 0 || keep > lastWhole || lost) {
    const std::int64_t dataEnd = std::max(keep, pos + reader->prefixSize + mfr_minRecordSize(reader->params));
    keepLastUniform(&reader->staticIndexes, block);
    reader->dataLength = dataEnd - pos - reader->prefixSize;
    table->messageData.messageCount += mpf - head;
    plan->unfilled += mpf - records;
    if (fdbErrorCode rc = planClose(table, reader, file, stream, plan)) return rc;
    pendingClose& close = plan->closes.back();
    written.assign(static_cast<std::size_t>(dataEnd - keep), 0);
    written.insert(written.end(), close.footer.begin(), close.footer.end());
    close.cutTo = keep;
    close.footerPos = keep;
    close.footer = written;
    plan->beforeOpen = table->staticIndexes;
  }
  if (blockEnd < 0 && keep < length) {
    bool died = true;
    if (fdbErrorCode rc = leftByADyingWriter(reader, file, keep, length, written, &died)) return rc;
    if (!died) {
      refuse(plan, pos, refusalAfter(records, keep, std::to_string(length - keep) +
                                                         " bytes cannot be read, more than a writer that died "
                                                         "there can have left"));
      return FDB_OK;
    }
  }
  if (!written.empty()) return FDB_OK;
  plan->beforeOpen = before;
  if (head > 0) {
    plan->zeroOpenPrefix = true;
    table->messageData.tableSize += reader->dataLength + reader->prefixSize;
  }
  return FDB_OK;
}

// Walks the frames from the first one as the readers do and plans the repair.
fdbErrorCode planRecovery(messageTable* table, mfr** readerSlot, tableFile* file, std::int64_t length,
                          KOSByteStream* stream, const storedBlock& block, recoveryPlan* plan) {
  const std::uint32_t mpf = table->header.params.messagesPerFrame;
  const std::int64_t closedBefore = block.closedBefore;
  for (;;) {
    mfr* reader = *readerSlot;
    const std::int64_t pos = table->frameData.openFramePosition;
    if (length - pos < reader->prefixSize) {  // nothing, or the prefix of a frame a writer began
      plan->beforeOpen = table->staticIndexes;
      return FDB_OK;
    }
    mfr_resetFrame(reader, 1);
    reader->closedBefore = closedBefore;
    fdbErrorCode rc = mfr_loadFrame(reader, file, pos, 0);
    if (rc == FDB_OK) {
      advanceFrame(table, reader->footerSize + reader->dataLength + reader->prefixSize);
      table->messageData.messageCount += reader->recordCount;
      table->staticIndexes = reader->staticIndexes;
      continue;
    }
    if (!mfr_isDecodeFailure(rc)) return rc;
    const bool damaged = rc != FDB_NO_DATA;  // 22: an open frame (prefix 0) where one may be
    if (damaged) {
      if ((rc = mfr_loadDamagedFrame(reader, file, pos, "mtX_recover"))) return rc;
      const std::int64_t end =
          pos + reader->prefixSize + reader->dataLength + reader->skippedBytes + reader->footerSize;
      const bool whole = reader->recordCount == mpf && reader->skippedBytes == 0 &&
                         end == pos + reader->prefixSize + reader->dataLength + reader->footerSize;
      if (whole && end <= length) {
        // Its records are all there, one after the other: its footer and prefix are written
        // anew from them.
        mfr_resetFrame(reader, 1);
        reader->staticIndexes = table->staticIndexes;
        byteStream_rewindRead(reader->stream, BYTE_STREAM_FORWARD);
        mfr_indexRecords(reader);
        if (reader->recordCount == mpf) {
          table->messageData.messageCount += mpf;
          if ((rc = planClose(table, reader, file, stream, plan))) return rc;
          continue;
        }
        reader->frameEndUnknown = 1;  // not as it was read: replayed below as the last frame
      }
      if (!reader->frameEndUnknown && end <= length) {
        // A closed frame, passed over as the readers pass over it; it keeps its bytes and
        // counts as the messagesPerFrame records it was closed with.
        applyRecords(table, reader);
        table->messageData.messageCount += mpf;
        advanceFrame(table, end - pos);
        continue;
      }
    }
    // The frame a writer died in, or the frame the file ends inside: a fresh reader replays it.
    mfr* replay = mfr_create(table->storage, &table->header.params);
    if (!replay) return FDB_OUT_OF_MEMORY;
    mfr_destroy(*readerSlot);
    *readerSlot = replay;
    bool full = false;
    if ((rc = planLastFrame(table, replay, file, length, stream, damaged, block, plan, &full))) return rc;
    if (!full) return FDB_OK;
  }
}

// Writes what the plan found missing, in the writer's order: the footer of each full frame and
// then its prefix (a damaged last frame: its torn bytes cut, then its footer appended, then its
// prefix), the open frame's prefix 0.
fdbErrorCode applyPlan(messageTable* table, tableFile* file, const recoveryPlan& plan) {
  KOSByteStream bytes;
  for (const pendingClose& c : plan.closes) {
    if (c.cutTo >= 0) {
      if (fdbErrorCode rc = tableFileTruncate(file, c.cutTo)) return rc;
      if (fdbErrorCode rc = tableFileFlush(file)) return rc;
    }
    byteStream_init(&bytes, const_cast<unsigned char*>(c.footer.data()), static_cast<std::uint32_t>(c.footer.size()));
    byteStream_resetWrite(&bytes, static_cast<std::uint32_t>(c.footer.size()));
    if (fdbErrorCode rc = tableFileSeekSet(file, c.footerPos)) return rc;
    if (fdbErrorCode rc = byteStream_writeToFile(&bytes, file)) return rc;
    if (fdbErrorCode rc = tableFileFlush(file)) return rc;
    if (fdbErrorCode rc = mfr_writeFrameLengthAt(file, c.pos, c.frameLength)) return rc;
    if (fdbErrorCode rc = tableFileFlush(file)) return rc;
  }
  if (plan.zeroOpenPrefix) return mfr_writeFrameLengthAt(file, table->frameData.openFramePosition, 0);
  return FDB_OK;
}

// Writes the rebuilt index block, cuts the file behind the last whole record and loads the
// table from the repaired file. Only the index block changes in the header: the stored type
// header and mtHeader stay as they are.
fdbErrorCode saveRecoveredIndexBlock(messageTable* table, tableFile* file, KOSByteStream* stream,
                                     std::uint32_t genHeaderEnd, const mthStaticIndexes& beforeOpen) {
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
  if (!rc) rc = loadTable(table, file, stream, genHeaderEnd, &beforeOpen);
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
  storedBlock block;
  fdbErrorCode rc = readHeaderForRecovery(table, file, stream, length, genHeaderEnd, &dataStart, &block);
  if (!rc) {
    frameData_init(&table->frameData);
    messageData_init(&table->messageData);
    mthStaticIndexes_init(&table->staticIndexes);
    table->messageData.tableSize = dataStart;
    table->frameData.openFramePosition = dataStart;
    reader = mfr_create(table->storage, &table->header.params);
    if (!reader) rc = FDB_OUT_OF_MEMORY;
  }
  recoveryPlan plan;
  if (!rc) rc = planRecovery(table, &reader, file, length, stream, block, &plan);
  if (!rc && plan.refusedAt >= 0) {
    fdbLog_warning("mtX_recover", "table %s: frame at position %lld: %s; the file is left as it is\n", pathOf(table),
                   static_cast<long long>(plan.refusedAt), plan.why.c_str());
    rc = FDB_CONSISTENCY_ERROR;
  }
  const std::int64_t found = static_cast<std::int64_t>(table->messageData.messageCount) - plan.unfilled;
  if (!rc && block.count > found) {
    fdbLog_warning("mtX_recover", "table %s: the index block names %lld record(s), %lld of them could not be found "
                   "in the file\n", pathOf(table), static_cast<long long>(block.count),
                   static_cast<long long>(block.count - found));
  }
  keepLastUniform(&table->staticIndexes, block);
  if (!rc) rc = applyPlan(table, file, plan);
  if (!rc) rc = saveRecoveredIndexBlock(table, file, stream, genHeaderEnd, plan.beforeOpen);
  if (!rc) {
    // The writer gives the next uniform id after the highest the table named.
    keepLastUniform(&table->staticIndexes, block);
    keepLastUniform(&table->frameWriter->staticIndexes, block);
  }
  mfr_destroy(reader);
  byteStream_destroy(stream);
  return rc;
}
