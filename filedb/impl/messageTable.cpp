// The message table: appends, the index block, static-index queries, seeking by uniform id
// and the scans.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filedb/fdbLog.h"
#include "filedb/fileFormat.h"
#include "filedb/messageTable.h"

namespace {

constexpr std::uint32_t kNoUniformId = 0xFFFFFFFFu;

std::int64_t openFramePositionOf(const messageTable* table) {
  return table->frameData.openFramePosition != 0
             ? table->frameData.openFramePosition
             : static_cast<std::int64_t>(tableStorage_getHeaderSize(table->storage));
}

fdbErrorCode appendRecord(messageTable* table, const mtRecordHeader* header,
                          const mtStringField* strings, const mtNumericField* numerics) {
  std::int64_t newFramePos = 0;
  std::uint32_t bytesWritten = 0;
  if (fdbErrorCode rc = mfr_writeMessage(table->frameWriter, header, strings, numerics,
                                         &newFramePos, &bytesWritten)) {
    return rc;
  }
  if (newFramePos != 0) table->frameData.openFramePosition = newFramePos;
  table->messageData.messageCount += 1;
  table->messageData.tableSize += bytesWritten;
  table->staticIndexes = table->frameWriter->staticIndexes;
  return newFramePos != 0 ? mt_saveIndexBlock(table) : FDB_OK;
}

}  // namespace

messageTable* mt_create(KOSFdbTableConfig* config) {
  FDB_DEBUG("+ mt_create", "(KOSFdbTableConfig*)config=%p\n", static_cast<void*>(config));
  auto* table = static_cast<messageTable*>(std::calloc(1, sizeof(messageTable)));
  if (!table) {
    tableConfig_destroy(config);
    return nullptr;
  }
  mtHeader_fromConfig(&table->header, config);
  frameData_init(&table->frameData);
  messageData_init(&table->messageData);
  mthStaticIndexes_init(&table->staticIndexes);
  table->storage = tableStorage_create(mt_vmt(), table, config);
  if (!table->storage) tableConfig_destroy(config);
  if (table->storage) table->frameWriter = mfr_create(table->storage, &table->header.params);
  if (!table->frameWriter) {
    mt_destroy(table);
    table = nullptr;
  }
  FDB_DEBUG("- mt_create", "returning %p, created = %d\n", static_cast<void*>(table),
            table ? 1 : 0);
  return table;
}

void mt_destroy(messageTable* table) {
  if (!table) return;
  tableStorage_destroy(table->storage);
  tv_destroy(table->indexBlock);
  mfr_destroy(table->frameWriter);
  std::free(table->storedNames);
  std::free(table);
}

fdbErrorCode mt_open(messageTable* table, int mode) {
  if (!table || !table->storage) return FDB_NULL_POINTER;
  // Counts set through the configuration's pointer reach the table unchecked, and names may
  // lie beyond counts reset after them: refused here, before a file is made or a header
  // written, instead of at the first write.
  if (fdbErrorCode rc = mtParams_check(&table->header.params,
                                       tableStorage_getConfig(table->storage))) {
    return rc;
  }
  return tableStorage_init(table->storage, mode);
}

fdbErrorCode mt_close(messageTable* table) {
  if (!table || !table->storage) return FDB_NULL_POINTER;
  return tableStorage_uninit(table->storage);
}

fdbErrorCode mt_flush(messageTable* table) {
  if (!table || !table->indexBlock || !table->storage || !tableStorage_isOpen(table->storage) ||
      tableStorage_getMode(table->storage) != TABLE_FILE_READ_WRITE) {
    return FDB_OK;
  }
  return mt_saveIndexBlock(table);
}

fdbErrorCode mt_drop(messageTable* table) {
  if (!table || !table->storage) return FDB_NULL_POINTER;
  if (tableStorage_getMode(table->storage) != TABLE_FILE_READ_WRITE) return FDB_READ_ONLY;
  if (fdbErrorCode rc = tableStorage_uninit(table->storage)) return rc;
  frameData_init(&table->frameData);
  messageData_init(&table->messageData);
  mthStaticIndexes_init(&table->staticIndexes);
  mfr_reset(table->frameWriter);
  return tableStorage_init(table->storage, TABLE_FILE_CREATE);
}

fdbErrorCode mt_writeMessage(messageTable* table, const mtRecordHeader* header,
                             const mtStringField* strings, std::uint32_t stringCount,
                             const mtNumericField* numerics, std::uint32_t numericCount) {
  if (!table || !table->storage) return FDB_NULL_POINTER;
  if (stringCount != table->header.params.stringFields) return FDB_STRING_FIELD_COUNT_MISMATCH;
  if (numericCount != table->header.params.numericFields) return FDB_NUMERIC_FIELD_COUNT_MISMATCH;
  return appendRecord(table, header, strings, numerics);
}

fdbErrorCode mt_writeRawMessage(messageTable* table, const void* bytes, std::uint32_t length) {
  if (!table || !table->storage || !bytes) return FDB_NULL_POINTER;
  KOSByteStream stream;
  byteStream_init(&stream, const_cast<void*>(bytes), length);
  if (byteStream_resetWrite(&stream, length) < 0) return byteStream_getError(&stream);
  byteStream_setReversed(&stream, tableStorage_isReversed(table->storage));
  mtRecordHeader header;
  mtStringField strings[kMaxStringFields];
  mtNumericField numerics[kMaxNumericFields];
  const mtParams& p = table->header.params;
  if (fdbErrorCode rc = mfr_readRecord(&header, strings, p.stringFields, numerics,
                                       p.numericFields, &stream)) {
    return rc;
  }
  return appendRecord(table, &header, strings, numerics);
}

fdbErrorCode mt_saveIndexBlock(messageTable* table) {
  if (!table || !table->indexBlock) return FDB_NULL_POINTER;
  KOSByteStream* stream = tv_getStream(table->indexBlock, 0);
  byteStream_clear(stream);
  frameData_write(&table->frameData, stream);
  messageData_write(&table->messageData, stream);
  mthStaticIndexes_write(&table->staticIndexes, stream);
  if (fdbErrorCode rc = byteStream_getError(stream)) return rc;
  return tv_saveData(table->indexBlock);
}

mtHeader* mt_getHeader(messageTable* table) { return table ? &table->header : nullptr; }

std::uint32_t mt_getConfiguredStringFieldCount(const messageTable* table) {
  return table->header.params.stringFields - kFixedStringFields;
}

std::uint32_t mt_getNumericFieldCount(const messageTable* table) {
  return table->header.params.numericFields;
}

tableFile* mt_getMasterFile(messageTable* table) {
  if (!table || !table->storage) return nullptr;
  return tableStorage_nextFile(table->storage, nullptr);
}

std::uint32_t mt_getFrameFooterSize(const messageTable* table) {
  return mfr_getFooterSize(table->frameWriter);
}

std::uint32_t mt_getFramePrefixSize(const messageTable* table) {
  return mfr_getPrefixSize(table->frameWriter);
}

// ---- replacement by a compacted copy ----

int mt_isReplaced(messageTable* table) {
  tableFile* master = mt_getMasterFile(table);
  if (!master) return 0;
  return tableFileIsAtPath(master, tableConfig_getMasterPath(tableStorage_getConfig(table->storage))) == 0;
}

fdbErrorCode mt_createLayoutConfig(messageTable* table, const char* path, KOSFdbTableConfig** out) {
  if (out) *out = nullptr;
  if (!table || !path || !out) return FDB_NULL_POINTER;
  const std::string file = path;
  const std::size_t slash = file.find_last_of('/');
  const std::string root = slash == std::string::npos ? "./" : file.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  KOSFdbTableConfig* config = tableConfig_create(name.c_str(), 1);
  if (!config) return FDB_OUT_OF_MEMORY;
  fdbErrorCode rc = tableConfig_setRoot(config, 0, root.c_str());
  const mtHeader& h = table->header;
  for (std::uint32_t i = 0; rc == FDB_OK && i < mt_getConfiguredStringFieldCount(table); ++i) {
    rc = tableConfig_addStringFieldName(config, h.stringNames[i].length ? h.stringNames[i].name : nullptr);
  }
  for (std::uint32_t i = 0; rc == FDB_OK && i < mt_getNumericFieldCount(table); ++i) {
    rc = tableConfig_addNumericFieldName(config, h.numericNames[i].length ? h.numericNames[i].name : nullptr);
  }
  if (rc != FDB_OK) {
    tableConfig_destroy(config);
    return rc;
  }
  tableConfig_getMessageTableParams(config)->messagesPerFrame = h.params.messagesPerFrame;
  *out = config;
  return FDB_OK;
}

fdbErrorCode mt_openReplacement(messageTable* table, messageTable** out) {
  if (out) *out = nullptr;
  if (!table || !table->storage || !out) return FDB_NULL_POINTER;
  const char* path = tableConfig_getMasterPath(tableStorage_getConfig(table->storage));
  if (!path) return FDB_WRONG_PARAMETER;
  KOSFdbTableConfig* config = nullptr;
  fdbErrorCode rc = mt_createLayoutConfig(table, path, &config);
  if (rc != FDB_OK) return rc;
  tableConfig_adoptStoredFrameSize(config);
  messageTable* next = mt_create(config);  // takes the configuration over
  if (!next) return FDB_OUT_OF_MEMORY;
  if ((rc = mt_open(next, TABLE_FILE_READ)) != FDB_OK) {
    mt_destroy(next);
    return rc;
  }
  *out = next;
  return FDB_OK;
}

fdbErrorCode mt_getLastRecordUniformId(messageTable* table, std::uint32_t* uniformId, int* found) {
  if (!table || !uniformId || !found) return FDB_NULL_POINTER;
  *uniformId = 0;
  *found = 0;
  if (fdbErrorCode rc = mt_refreshStaticIndexes(table)) return rc;
  // The stored count covers the closed frames (and what a flush counted); the frame writer
  // holds the open frame as a reader's refresh replayed it, or as the writer fills it.
  if (table->messageData.messageCount == 0 && table->frameWriter->recordCount == 0) return FDB_OK;
  *uniformId = table->staticIndexes.lastUniform;
  *found = 1;
  return FDB_OK;
}

// ---- static indexes ----

fdbErrorCode mt_reloadIndexBlock(messageTable* table) {
  if (table && table->storage && tableStorage_getMode(table->storage) == TABLE_FILE_READ_WRITE) {
    return FDB_OK;  // the writer's copies are current
  }
  if (!table || !table->indexBlock) return FDB_NULL_POINTER;
  if (fdbErrorCode rc = tv_loadData(table->indexBlock)) return rc;
  KOSByteStream* stream = tv_getStream(table->indexBlock, 0);
  const std::uint32_t countBefore = table->messageData.messageCount;
  frameData_read(&table->frameData, stream);
  messageData_read(&table->messageData, stream);
  mthStaticIndexes_read(&table->staticIndexes, stream);
  if (fdbErrorCode rc = byteStream_getError(stream)) return rc;
  table->frameData.openFramePosition = openFramePositionOf(table);
  // A table's count only grows, except when a writer makes the table anew in the same file
  // (open mode 2, a drop): what was replayed of the old file describes nothing of the new one.
  if (table->messageData.messageCount < countBefore) table->lastMasterSize = -1;
  return FDB_OK;
}

fdbErrorCode mt_refreshStaticIndexes(messageTable* table) {
  if (table && table->storage && tableStorage_getMode(table->storage) == TABLE_FILE_READ_WRITE) {
    return FDB_OK;  // the writer's copies are current
  }
  if (fdbErrorCode rc = mt_reloadIndexBlock(table)) return rc;

  tableFile* master = mt_getMasterFile(table);
  if (!master) return FDB_MASTER_INACTIVE;
  std::int64_t length = 0;
  if (fdbErrorCode rc = tableFileQuerySize(master, &length)) return rc;
  mfr* writer = table->frameWriter;
  const std::int64_t firstFrame = tableStorage_getHeaderSize(table->storage);
  // Where no writer holds the table, the open frame is where the block names it only where a
  // frame starts there (mfrTableEnd::closedBefore).
  bool noFrameThere = false;
  if (table->frameData.openFramePosition <= length && table->frameData.openFramePosition > firstFrame) {
    mfrTableEnd end;
    if (fdbErrorCode rc = mfr_readTableEnd(table->storage, &table->header.params, master, &end)) return rc;
    noFrameThere = end.closedBefore != table->frameData.openFramePosition;
  }
  if (table->frameData.openFramePosition > length || table->frameData.openFramePosition < firstFrame ||
      noFrameThere) {
    // The block names an open frame beyond what the file holds (the file was cut), before the
    // first frame or where no frame starts (the block is damaged): readers start from the last
    // frame that begins within the file.
    std::int64_t last = 0;
    if (fdbErrorCode rc = mfr_lastFrameWithin(writer, master, length, &last)) return rc;
    if (length != table->lastMasterSize) {
      const char* path = tableConfig_getMasterPath(tableStorage_getConfig(table->storage));
      if (table->frameData.openFramePosition > length) {
        fdbLog_warning("mt_refreshStaticIndexes",
                       "table %s: the index block names the open frame at position %" PRId64
                       ", beyond the %" PRId64 " bytes the file holds; reading from the frame at position %" PRId64 "\n",
                       path ? path : "?", table->frameData.openFramePosition, length, last);
      } else {
        fdbLog_warning("mt_refreshStaticIndexes",
                       "table %s: the index block names the open frame at position %" PRId64
                       ", %s; reading from the frame at position %" PRId64 "\n",
                       path ? path : "?", table->frameData.openFramePosition,
                       noFrameThere ? "where no frame starts" : "before the first frame", last);
      }
    }
    table->frameData.openFramePosition = last;
  }
  if (length != table->lastMasterSize) {
    // The block on disk changes only when a frame closes: the open frame's records are
    // replayed on top of the last closed frame's static indexes.
    const std::int64_t ofp = table->frameData.openFramePosition;
    if (fdbErrorCode rc = mfr_loadPreviousFrame(writer, master, ofp)) return rc;
    mfr_resetFrame(writer, 1);
    // A frame whose prefix is still being written holds no record yet.
    fdbErrorCode rc = mfr_readFrame(writer, master, ofp);
    if (rc && !mfr_isDecodeFailure(rc)) return rc;
    table->lastMasterSize = length;
  }
  table->staticIndexes = writer->staticIndexes;
  return FDB_OK;
}

fdbErrorCode mt_getLastMessageId(messageTable* table, std::uint32_t classBaseId,
                                 std::int32_t* out) {
  if (fdbErrorCode rc = mt_refreshStaticIndexes(table)) return rc;
  const int c = msgIdClass_of(static_cast<std::int32_t>(classBaseId));
  if (c < 0 || c >= MSG_ID_CLASS_COUNT) {
    fdbLog_warning("mt_getLastMessageId", "Connection message id offset (%d) out of bounds\n",
                   static_cast<int>(classBaseId));
    return FDB_INDEX_OUT_OF_BOUNDS;
  }
  const std::int32_t last = table->staticIndexes.lastConnMsgId[c];
  *out = last < 0 ? static_cast<std::int32_t>(classBaseId) : last;
  return FDB_OK;
}

fdbErrorCode mt_getLastGoodMsgSeqNum(messageTable* table, std::int64_t minTimestamp,
                                     std::int32_t* seqNum, std::int64_t* timestamp) {
  if (fdbErrorCode rc = mt_refreshStaticIndexes(table)) return rc;
  const mthSeqEntry& e = table->staticIndexes.lastGood;
  const bool qualifies = e.timestamp >= minTimestamp;
  *seqNum = qualifies ? e.seqNum : 0;
  if (timestamp) *timestamp = qualifies ? e.timestamp : 0;
  return FDB_OK;
}

fdbErrorCode mt_getFirstPendingMsgSeqNum(messageTable* table, std::int64_t minTimestamp,
                                         std::int32_t* seqNum) {
  if (fdbErrorCode rc = mt_refreshStaticIndexes(table)) return rc;
  const mthSeqEntry& e = table->staticIndexes.firstPending;
  *seqNum = (e.timestamp >= minTimestamp ? e.seqNum : 0) - 1;
  return FDB_OK;
}

fdbErrorCode mt_getLastPendingMsgSeqNum(messageTable* table, std::int64_t minTimestamp,
                                        std::int32_t* seqNum) {
  if (fdbErrorCode rc = mt_refreshStaticIndexes(table)) return rc;
  const mthSeqEntry& e = table->staticIndexes.lastPending;
  *seqNum = e.timestamp >= minTimestamp ? e.seqNum : 0;
  return FDB_OK;
}

fdbErrorCode mt_getLastUniformMessageId(messageTable* table, std::uint32_t* out) {
  if (fdbErrorCode rc = mt_refreshStaticIndexes(table)) return rc;
  *out = table->staticIndexes.lastUniform;
  return FDB_OK;
}

fdbErrorCode mt_getStaticIndexes(messageTable* table, mthStaticIndexes* out) {
  if (fdbErrorCode rc = mt_refreshStaticIndexes(table)) return rc;
  *out = table->staticIndexes;
  return FDB_OK;
}

// ---- seeking by uniform id ----

namespace {

// Scratch for one record decoded from the master.
struct seekRecord {
  mtRecordHeader header;
  mtStringField strings[kMaxStringFields];
  mtNumericField numerics[kMaxNumericFields];
  std::uint32_t length;  // msgLen
};

// The seek walks back record by record; the bytes come from a window of the file read in one
// go that ends where the walk stands, so that a step back costs no read of its own.
constexpr std::uint32_t kSeekWindow = 64 * 1024;

struct seekWindow {
  std::vector<unsigned char> bytes;
  std::int64_t start = 0;  // file offset of bytes[0]
  std::int64_t length = 0;
};

// The n bytes at `from` into the stream (read offset 0, the file's byte order), as
// byteStream_readFromFile would read them; the window is read again, ending at from + n and
// going back no further than `first` (nor than from), when it does not hold them.
fdbErrorCode loadBytes(tableFile* master, seekWindow* w, KOSByteStream* stream, std::int64_t from,
                       std::uint32_t n, std::int64_t first) {
  const std::int64_t end = from + n;
  if (from < w->start || end > w->start + w->length) {
    w->length = 0;
    w->start = std::min(from, std::max(first, end - std::int64_t{kSeekWindow}));
    w->bytes.resize(static_cast<std::size_t>(end - w->start));
    if (fdbErrorCode rc = tableFileSeekSet(master, w->start)) return rc;
    if (fdbErrorCode rc = tableFileReadExact(master, w->bytes.data(), w->bytes.size())) return rc;
    w->length = end - w->start;
  }
  byteStream_clear(stream);
  if (byteStream_write(stream, w->bytes.data() + (from - w->start), n) < 0) return FDB_OUT_OF_MEMORY;
  byteStream_rewindRead(stream, BYTE_STREAM_FORWARD);
  byteStream_setReversed(stream, tableFileIsReversed(master));
  return FDB_OK;
}

// The record that ends at `end`: its trailing length, checked against the smallest record and
// the bytes before it, then the whole record.
fdbErrorCode readRecordEndingAt(tableFile* master, seekWindow* window, KOSByteStream* stream,
                                const mtParams& p, std::int64_t end, std::int64_t headerSize,
                                seekRecord* r) {
  if (fdbErrorCode rc = loadBytes(master, window, stream, end - 4, 4, headerSize)) return rc;
  byteStream_readU32(stream, &r->length);
  if (r->length < mfr_minRecordSize(&p) || r->length > end - headerSize) return FDB_CONSISTENCY_ERROR;
  if (fdbErrorCode rc = loadBytes(master, window, stream, end - r->length, r->length, headerSize)) {
    return rc;
  }
  return mfr_readRecord(&r->header, r->strings, p.stringFields, r->numerics, p.numericFields, stream);
}

// Ends a seek: reading continues at `position` with the record numbered `number` (1-based),
// whose uniform id is `id`.
fdbErrorCode seekAnswer(tableFile* master, std::int64_t position, std::int64_t number,
                        std::uint32_t id, std::int32_t* recordNumber, std::uint32_t* uniformId) {
  *recordNumber = static_cast<std::int32_t>(number);
  *uniformId = id;
  return tableFileSeekSet(master, position);
}

// The walk back stops at the first record, from the end, whose uniform id equals the wanted
// one or lies below it (signed), and at the table's first record in any case. A closed frame
// whose footer's minimum uniform id (kept signed) lies above the wanted one holds no such
// record: the walk steps over it by its trailing length, without reading its records.
//
// A frame is stepped over only when its footer holds together: a trailing length that covers
// at least a whole closed frame and does not reach before the header, and a minimum not above
// the maximum. Its prefix must equal that length too; it is checked by the read of the footer
// before it, which takes the 8 bytes after that footer as well. A frame that fails a check is
// walked record by record, exactly as if no footer were there.
struct footerSkip {
  tableFile* master;
  const mtParams* params;
  std::int64_t footerSize;
  std::int64_t headerSize;
  std::int64_t smallestFrame;      // prefix + messagesPerFrame smallest records + footer
  std::vector<unsigned char> bytes;  // a footer and the prefix after it
};

// Where the walk back stands before the closed frame it is about to enter: `pos` - 8 is that
// frame's end, `n` its last record. `firstAfter`, when not 0, is the start of record n + 1
// that opens a frame stepped over, whose uniform id is read only if the walk needs it.
struct walkPoint {
  std::int64_t n;
  std::int64_t pos;
  std::int64_t firstAfter;
};

struct footerFacts {
  std::int64_t length;      // the trailing frame length
  std::int32_t minId;
  std::int32_t maxId;
  bool nextKnown;           // the 8 bytes after the footer were there
  std::int64_t nextPrefix;  // and hold this
};

// Reads the footer of the closed frame that ends at frameEnd, with the 8 bytes after it, in
// one read: the walk's cost is one read per frame stepped over (two reads of a few bytes each
// cost more than one of the whole footer).
bool readFooterFacts(footerSkip* s, std::int64_t frameEnd, footerFacts* f) {
  const std::int64_t start = frameEnd - s->footerSize;
  if (start < s->headerSize) return false;
  std::size_t got = 0;
  if (tableFileSeekSet(s->master, start) != FDB_OK ||
      tableFileRead(s->master, s->bytes.data(), s->bytes.size(), &got) != FDB_OK ||
      got < static_cast<std::size_t>(s->footerSize)) {
    return false;
  }
  KOSByteStream stream;
  byteStream_init(&stream, s->bytes.data(), static_cast<std::uint32_t>(got));
  byteStream_resetWrite(&stream, static_cast<std::int64_t>(got));
  byteStream_setReversed(&stream, tableFileIsReversed(s->master));
  // Footer offsets (fileFormat.h): the min block opens it, the max block follows, each with
  // its uniform id at 4; the trailing length ends it.
  const std::uint32_t blockSize = 36 + 9 * s->params->numericFields;
  std::uint32_t minId = 0, maxId = 0;
  byteStream_resetRead(&stream, BYTE_STREAM_FORWARD, 4);
  byteStream_readU32(&stream, &minId);
  byteStream_resetRead(&stream, BYTE_STREAM_FORWARD, blockSize + 4);
  byteStream_readU32(&stream, &maxId);
  byteStream_resetRead(&stream, BYTE_STREAM_FORWARD, s->footerSize - 8);
  byteStream_readI64(&stream, &f->length);
  f->nextKnown = got >= static_cast<std::size_t>(s->footerSize) + MFR_PREFIX_SIZE;
  f->nextPrefix = 0;
  if (f->nextKnown) byteStream_readI64(&stream, &f->nextPrefix);
  f->minId = static_cast<std::int32_t>(minId);
  f->maxId = static_cast<std::int32_t>(maxId);
  return byteStream_getError(&stream) == FDB_OK;
}

// Steps back over the closed frames that cannot hold the stop, from the frame that ends at
// at->pos - 8 (holding records at->n - messagesPerFrame + 1 .. at->n) on. The first frame is
// never stepped over: the walk stops in it in any case. Returns false when the frame it stops
// in shows damage (a footer that does not read or cannot be true, a trailing length that its
// prefix contradicts): the forward walks may not return that frame's records as they read
// backwards.
bool skipClosedFrames(footerSkip* s, std::int32_t wanted, walkPoint* at) {
  const std::int64_t mpf = s->params->messagesPerFrame;
  std::int64_t unchecked = 0;   // length of the frame stepped over last, its prefix unread
  for (;;) {
    const std::int64_t frameEnd = at->pos - MFR_PREFIX_SIZE;
    footerFacts f{};
    const bool read = readFooterFacts(s, frameEnd, &f);
    if (unchecked != 0) {
      // The frame stepped over last starts at frameEnd.
      if (!read || !f.nextKnown || f.nextPrefix != unchecked) return false;
      unchecked = 0;
    }
    if (!read) return false;
    if (f.length < s->smallestFrame || f.length > frameEnd - s->headerSize || f.minId > f.maxId) {
      return false;
    }
    if (at->n <= mpf || f.minId <= wanted) return true;  // the stop lies in this frame
    const std::int64_t frameStart = frameEnd - f.length;
    unchecked = f.length;
    at->n -= mpf;
    at->pos = frameStart + MFR_PREFIX_SIZE;
    at->firstAfter = frameStart + MFR_PREFIX_SIZE;
  }
}

// The record that starts at `start`, read whole: the seek goes on at a record the walks return,
// never at one that does not decode.
fdbErrorCode readRecordStartingAt(tableFile* master, seekWindow* window, KOSByteStream* stream,
                                  const mtParams& p, std::int64_t start, std::int64_t headerSize,
                                  seekRecord* r) {
  if (fdbErrorCode rc = loadBytes(master, window, stream, start, 4, headerSize)) return rc;
  byteStream_readU32(stream, &r->length);
  if (r->length < mfr_minRecordSize(&p) || r->length > tableFileCachedSize(master) - start) {
    return FDB_CONSISTENCY_ERROR;
  }
  if (fdbErrorCode rc = loadBytes(master, window, stream, start, r->length, headerSize)) return rc;
  return mfr_readRecord(&r->header, r->strings, p.stringFields, r->numerics, p.numericFields, stream);
}

// ---- the seek by a forward walk, for tables whose end or records the fast seek cannot trust ----

// A record the forward walk returned: its uniform id, its number (1-based: messagesPerFrame
// per frame of the table before it, whether or not all of a frame's records could be read),
// where reading it begins and where it ends.
struct walkedRecord {
  std::uint32_t id;
  std::int64_t number;
  std::int64_t before;
  std::int64_t end;
  std::int64_t frame;           // the walk's frame count when it returned the record
  bool tail;                    // salvaged past damage, numbered from its frame's end
  std::int64_t unknownBefore;   // damaged places of an unknown number of frames before its frame
};

// The walk back from the end stops at the last record, in file order, whose id is the wanted
// one or lies below it (signed; every record for 0xFFFFFFFF): going forward, only that record,
// the one the walk returns after it and the first record are kept, so the walk's memory does
// not grow with the table.
//
// A damaged region that the walk reads as one frame may hold several, and a stretch it passes
// over without a record holds one at least: where their frames' lengths, read from both ends,
// meet, they tell how many; where they do not, the region counts as one frame until the walk's
// end, where the frames the index block names before its open frame give the rest to the last
// such region (the records from there on are then numbered from the table's end, as a walk back
// from it counts them).
struct forwardSeek {
  mfr* reader;
  tableFile* master;
  const std::int64_t* pos;  // the frame in hand
  std::uint32_t wanted;
  std::int64_t headerSize = 0;
  std::int64_t smallestFrame = 0;  // prefix + one smallest record + footer
  std::int64_t frames = 0;    // frames of the walk with records, the one in hand included
  std::int64_t tableFrames = 0;  // frames of the table before the one in hand (unknown ones as 1)
  std::int64_t framePos = -1;
  std::int64_t frameEnd = 0;  // where the walk goes on after the frame in hand
  bool frameDamaged = false;  // the frame in hand was read past damage
  std::int64_t frameSkipped = 0;  // and the damaged bytes its records leave out
  std::int64_t tailStart = 0;  // where its records salvaged back from its end begin (0: none)
  std::uint32_t tailRecords = 0;
  std::int64_t frameRecords = 0;  // the records the frame in hand holds (those past the table's end left out)
  std::uint32_t inFrame = 0;  // records of the frame in hand returned so far
  std::int64_t lastEnd = 0;   // stream offset where the last record of the frame in hand ends
  std::int64_t returned = 0;  // records the walk returned
  std::int64_t openFrame = 0;  // the open frame the index block names as the table's end (0: none)
  std::uint32_t openRecords = 0;  // and the records it names in it
  std::int64_t closedFrames = 0;  // the closed frames the index block names
  std::int64_t framesAtOpen = -1;  // the table's frames before that open frame, as counted (-1: not reached)
  std::int64_t unknown = 0;        // places of an unknown number of frames passed so far
  std::int64_t unknownAtOpen = 0;  // and those before the open frame
  std::int64_t lastUnknownTail = -1;  // the walk's frame count of the last such region with records
  walkedRecord first{};
  walkedRecord stop{};        // valid when hasStop
  walkedRecord afterStop{};   // valid when hasAfterStop
  bool hasStop = false;
  bool hasAfterStop = false;
};

// How many frames lie one after the other in [from, to), both frame boundaries: the length
// prefixes followed from `from` and the trailing lengths followed back from `to` (the first
// step back may instead be a whole frame of records `tailFrame` found back from `to`; 0: none)
// meet at a boundary. 0 where they do not meet: the lengths cannot tell.
std::int64_t framesWithin(const forwardSeek* s, std::int64_t from, std::int64_t to, std::int64_t tailFrame) {
  if (to - from < s->smallestFrame) return 0;
  std::vector<std::int64_t> forward{from};
  for (std::int64_t at = from, length = 0; at < to; at += length, forward.push_back(at)) {
    if (mfr_readFrameLengthAt(s->master, at, &length) != FDB_OK || length < s->smallestFrame || length > to - at) break;
  }
  if (forward.back() == to) return static_cast<std::int64_t>(forward.size()) - 1;
  for (std::int64_t at = to, back = 0; at >= from; ++back) {
    const auto met = std::find(forward.begin(), forward.end(), at);
    if (met != forward.end()) return (met - forward.begin()) + back;
    std::int64_t length = 0;
    if (mfr_readFrameLengthAt(s->master, at - 8, &length) == FDB_OK && length >= s->smallestFrame &&
        length <= at - from) {
      at -= length;
    } else if (at == to && tailFrame > from && tailFrame < to) {
      at = tailFrame;
    } else {
      break;
    }
  }
  return 0;
}

// A stretch of the table the walk passed that held `count` frames (0: a number the walk cannot
// tell, counted as the `least` frames its records fill, one at least), ending where the frame at
// `next` begins. Records salvaged back from the end of the damaged frame in hand are in its last
// frame: they move on by the frames before that one.
void countFrames(forwardSeek* s, std::int64_t count, bool inHand, std::int64_t least = 1) {
  if (count == 0) {
    ++s->unknown;
    if (inHand && s->tailRecords > 0) s->lastUnknownTail = s->frames;
    count = std::max<std::int64_t>(1, least);
  }
  s->tableFrames += count;
  if (!inHand || count == 1) return;
  const std::int64_t mpf = s->reader->params->messagesPerFrame;
  for (walkedRecord* r : {&s->first, &s->stop, &s->afterStop}) {
    if (r->frame != s->frames || !r->tail) continue;
    r->number += (count - 1) * mpf;
  }
}

// The frame in hand is left: the table's frames it held, and any the walk passed without a
// record between its end and `next` (the next frame with records, or where the walk ended).
void leaveFrame(forwardSeek* s, std::int64_t next) {
  std::int64_t passedFrom = s->headerSize;
  if (s->framePos >= 0) {
    const std::uint32_t mpf = s->reader->params->messagesPerFrame;
    std::int64_t count = 1;
    if (s->frameDamaged && s->framePos != s->openFrame) {  // the open frame is one, the table's last
      const std::int64_t tailFrame = s->tailRecords == mpf ? s->tailStart - MFR_PREFIX_SIZE : 0;
      count = framesWithin(s, s->framePos, s->frameEnd, tailFrame);
      // Records end to end from its prefix to its footer: one frame, whatever its lengths read.
      if (count == 0 && s->frameSkipped == 0) count = 1;
    }
    countFrames(s, count, true, (s->frameRecords + mpf - 1) / mpf);
    passedFrom = s->frameEnd;
  }
  if (next > passedFrom) countFrames(s, framesWithin(s, passedFrom, next, 0), false);
}

void noteWalkedRecord(forwardSeek* s, const walkedRecord& r) {
  if (s->returned++ == 0) s->first = r;
  const bool equal = r.id == s->wanted || s->wanted == kNoUniformId;
  if (equal || static_cast<std::int32_t>(r.id) < static_cast<std::int32_t>(s->wanted)) {
    s->stop = r;
    s->hasStop = true;
    s->hasAfterStop = false;
  } else if (s->hasStop && !s->hasAfterStop) {
    s->afterStop = r;
    s->hasAfterStop = true;
  }
}

// The records as the forward walks return them. Inside a frame whose records were salvaged
// past a damaged one, those after it are the frame's last ones: they are numbered from the
// frame's end (messagesPerFrame records in a closed frame, in the open frame those the index
// block names; the records a dead writer appended past that end come after them) and lie
// skippedBytes further on in the file than in the stream.
fdbErrorCode collectRecord(int* cmd, void* context, mfr* frame, mtRecordHeader* header, mtStringField*,
                           int, mtNumericField*, int) {
  auto* s = static_cast<forwardSeek*>(context);
  *cmd = MFR_GO_ON;
  mfr* reader = s->reader;
  if (*s->pos != s->framePos) {
    leaveFrame(s, *s->pos);
    s->framePos = *s->pos;
    ++s->frames;
    s->inFrame = 0;
    s->lastEnd = 0;
    s->tailRecords = 0;
    s->frameDamaged = false;
    if (s->openFrame != 0 && *s->pos == s->openFrame && s->framesAtOpen < 0) {
      s->framesAtOpen = s->tableFrames;
      s->unknownAtOpen = s->unknown;
    }
  }
  s->frameEnd = *s->pos + reader->prefixSize + reader->dataLength + reader->skippedBytes + reader->footerSize;
  s->frameDamaged = s->frameDamaged || reader->frameDamaged != 0;
  s->frameSkipped = reader->skippedBytes;
  s->frameRecords = reader->recordCount - reader->pastEndRecords;
  if (frame || !header) return FDB_OK;
  const std::uint32_t mpf = reader->params->messagesPerFrame;
  const std::int64_t end = byteStream_getReadOffset(reader->stream);
  const bool tail = reader->skippedBytes > 0 && end > reader->skippedFrom;
  const std::int64_t shift = *s->pos + reader->prefixSize + (tail ? reader->skippedBytes : 0);
  const std::int64_t named = reader->recordCount - reader->pastEndRecords;
  // A closed region that hid frame boundaries holds more records than one frame: those after
  // its damage are still the last ones of its last frame.
  const std::int64_t held = *s->pos == s->openFrame ? std::max<std::int64_t>(s->openRecords, named) : mpf;
  const std::int64_t slot = tail ? held - named + s->inFrame : s->inFrame;
  const std::int64_t number = s->tableFrames * mpf + slot + 1;
  // A record that opens a frame is read from before its prefix and the previous frame's
  // footer; one salvaged back from the end of a damaged region opens the region's last frame.
  std::int64_t before = shift + s->lastEnd;
  if (slot == 0 && tail) {
    before -= reader->prefixSize + reader->footerSize;
  } else if (slot == 0) {
    before = number == 1 ? *s->pos : *s->pos - reader->footerSize;
  }
  if (tail && s->tailRecords++ == 0) s->tailStart = shift + s->lastEnd;
  noteWalkedRecord(s, {header->uniformId, number, before, shift + end, s->frames, tail, s->unknown});
  ++s->inFrame;
  s->lastEnd = end;
  return FDB_OK;
}

// After the walk: the frames the index block names before its open frame that the walk could
// not count lie in the last place whose frames it could not count; the records from there on
// move on by them.
void renumberAfterHiddenFrames(forwardSeek* s, std::uint32_t mpf) {
  if (s->framesAtOpen < 0 || s->unknownAtOpen == 0) return;
  const std::int64_t hidden = s->closedFrames - s->framesAtOpen;
  if (hidden <= 0) return;
  const std::int64_t last = s->unknownAtOpen;  // the records after that place have this many before them
  for (walkedRecord* r : {&s->first, &s->stop, &s->afterStop}) {
    const bool inItsTail = r->tail && r->frame == s->lastUnknownTail && r->unknownBefore == last - 1;
    if (r->unknownBefore >= last || inItsTail) r->number += hidden * mpf;
  }
}

std::atomic<std::uint64_t> forwardWalkSeeks{0};
std::atomic<mtSeekHook> seekHook{nullptr};
void* seekHookContext = nullptr;

// mt_seekUniformId by a walk of the whole table from its first frame, with the forward
// iterator's rule for damage: the answer is the one the seek gives on a sound table, over the
// records that walk returns. Reading goes on only at a record the walk returns: after a record
// below the wanted id, at the next one it returns (a damaged record between them is passed
// over, as every reader passes over it).
fdbErrorCode seekByForwardWalk(messageTable* table, tableFile* master, std::uint32_t* uniformId,
                               std::int32_t* recordNumber) {
  forwardWalkSeeks.fetch_add(1, std::memory_order_relaxed);
  mfr* reader = mfr_create(table->storage, &table->header.params);
  if (!reader) return FDB_OUT_OF_MEMORY;
  mfr_closeBeforeStoredOpenFrame(reader, table->frameData.openFramePosition);
  std::int64_t pos = 0;
  std::uint32_t recordIndex = 0;
  int eof = 1;
  forwardSeek s{reader, master, &pos, *uniformId};
  s.headerSize = tableStorage_getHeaderSize(table->storage);
  s.smallestFrame = MFR_PREFIX_SIZE + mfr_getFooterSize(reader) + mfr_minRecordSize(&table->header.params);
  mfrTableEnd named;
  fdbErrorCode rc = mfr_readTableEnd(table->storage, &table->header.params, master, &named);
  const std::uint32_t mpf = table->header.params.messagesPerFrame;
  if (rc == FDB_OK && named.named) {
    s.openFrame = named.openFrame;
    s.openRecords = named.openRecords;
    s.closedFrames = mpf > 0 ? (named.records - named.openRecords) / mpf : 0;
  }
  if (rc == FDB_OK) rc = mfr_stepForward(reader, &eof, &pos, &recordIndex, collectRecord, &s);
  if (rc == FDB_OK) {
    // The frame in hand, and the frames before an open frame that holds no record the walk found.
    const bool openAfter = s.openFrame != 0 && s.framesAtOpen < 0 && s.openFrame >= std::max(s.frameEnd, s.headerSize);
    leaveFrame(&s, openAfter ? s.openFrame : s.frameEnd);
    if (openAfter) {
      s.framesAtOpen = s.tableFrames;
      s.unknownAtOpen = s.unknown;
    }
  }
  mfr_destroy(reader);
  if (rc) return rc;
  renumberAfterHiddenFrames(&s, mpf);
  if (s.returned == 0) {
    return seekAnswer(master, tableStorage_getHeaderSize(table->storage), 1, kNoUniformId, recordNumber, uniformId);
  }
  if (!s.hasStop) return seekAnswer(master, s.first.before, s.first.number, s.first.id, recordNumber, uniformId);
  const walkedRecord& r = s.stop;
  if (r.id == s.wanted || s.wanted == kNoUniformId) {
    return seekAnswer(master, r.before, r.number, r.id, recordNumber, uniformId);
  }
  if (s.hasAfterStop) {
    const walkedRecord& next = s.afterStop;
    return seekAnswer(master, next.before, next.number, next.id, recordNumber, uniformId);
  }
  return seekAnswer(master, r.end, r.number + 1, kNoUniformId, recordNumber, uniformId);
}

// Whether the walks end where the refresh found the records to end (mtX_recordsEnd: `end`),
// with no writer holding the table: before an open frame that holds records (its prefix still
// 0), else after the last frame. On a sound table one 8-byte read or the file's size tells;
// otherwise the walk from the open frame the block names (mfr_backwardStart) does: a block
// older than the file names an earlier end. A frame at `end` that the walk back starts at and
// whose prefix is not 0 (damaged) may hold records the refresh did not replay: they are the
// forward walk's to number.
fdbErrorCode walksEndAt(messageTable* table, tableFile* master, std::int64_t end, bool* agrees) {
  *agrees = true;
  const std::uint32_t open = table->frameWriter->recordCount;
  const bool inOpenFrame = open > 0 && open < table->header.params.messagesPerFrame;
  const std::int64_t ofp = table->frameData.openFramePosition;
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileQuerySize(master, &size)) return rc;
  if (end <= size) {
    std::int64_t prefix = -1;
    if (!inOpenFrame && end == size) return FDB_OK;
    if (inOpenFrame && mfr_readFrameLengthAt(master, ofp, &prefix) == FDB_OK && prefix == 0) return FDB_OK;
  }
  mfr* reader = mfr_create(table->storage, &table->header.params);
  if (!reader) return FDB_OUT_OF_MEMORY;
  std::int64_t start = 0;
  fdbErrorCode rc = mfr_backwardStart(reader, &start);
  mfr_destroy(reader);
  if (mfr_isDecodeFailure(rc)) {
    *agrees = false;
    return FDB_OK;
  }
  if (rc) return rc;
  std::int64_t prefixAtEnd = -1;
  const bool noRecordsAtEnd = inOpenFrame || size - end < static_cast<std::int64_t>(MFR_PREFIX_SIZE) ||
                              (mfr_readFrameLengthAt(master, end, &prefixAtEnd) == FDB_OK && prefixAtEnd == 0);
  *agrees = end <= size && start == (inOpenFrame ? ofp : end) && noRecordsAtEnd;
  return FDB_OK;
}

// Where the walk back starts: the end of the table's last record (the end of its footer when
// the last frame is closed) in *end and the records up to it in *count, as the walks find
// them; *trusted false where only the forward walk can answer. `refreshed`: the table's index
// data was refreshed whole. The table's end is the rule (mfr_readTableEnd):
// - a writer holding the table appends only and keeps its block current: the end the refresh
//   found stands, whatever it appended or closed since;
// - with none, the index block names the end. The refresh's end counts where it reaches the
//   named one and the walks end there too (records appended after the block was saved lie
//   beyond it); where the refresh stopped short of it (damage in the open frame, a footer
//   before it that cannot be read) the walk back starts at the named end itself, as long as
//   nothing follows it in the file. A block that cannot be a table's end (a count the file
//   contradicts), or names more than the file holds, is left to the forward walk.
fdbErrorCode seekStart(messageTable* table, tableFile* master, bool refreshed, std::int64_t* end,
                       std::int64_t* count, bool* trusted) {
  *trusted = false;
  if (refreshed) {
    if (fdbErrorCode rc = mtX_recordsEnd(table, end, count)) return rc;
  }
  if (tableStorage_getMode(table->storage) == TABLE_FILE_READ_WRITE) {  // its own counts
    *trusted = refreshed;
    return FDB_OK;
  }
  mfrTableEnd named;
  if (fdbErrorCode rc = mfr_readTableEnd(table->storage, &table->header.params, master, &named)) return rc;
  if (named.writer) {
    *trusted = refreshed;
    return FDB_OK;
  }
  if (!named.named || named.size > named.fileSize) return FDB_OK;
  if (refreshed && mfr_tableEndReached(&named, *end, *count)) return walksEndAt(table, master, *end, trusted);
  if (named.size != named.fileSize) return FDB_OK;
  *end = named.size;
  *count = named.records;
  *trusted = true;
  return FDB_OK;
}

}  // namespace

void mtX_setSeekTestHook(mtSeekHook hook, void* context) {
  seekHookContext = context;
  seekHook.store(hook);
}

std::uint64_t mtX_seekForwardWalks(void) { return forwardWalkSeeks.load(); }

fdbErrorCode mtX_recordsEnd(messageTable* table, std::int64_t* end, std::int64_t* count) {
  *end = table->messageData.tableSize;
  *count = table->messageData.messageCount;
  if (tableStorage_getMode(table->storage) == TABLE_FILE_READ_WRITE) return FDB_OK;  // current
  tableFile* master = mt_getMasterFile(table);
  if (!master) return FDB_MASTER_INACTIVE;
  // A block that names more than the file holds (a cut file) is left to the reads to find out.
  if (*end > tableFileCachedSize(master)) return FDB_OK;
  // The block is saved when a frame closes and on a flush: its count covers the closed frames
  // before its open frame whole, and of the open frame what the last flush saw.
  const std::int64_t mpf = table->header.params.messagesPerFrame;
  const mfr* open = table->frameWriter;  // the frame at the open-frame position, replayed
  const std::int64_t ofp = table->frameData.openFramePosition;
  *count = *count / mpf * mpf + open->recordCount;
  *end = open->recordCount == 0 ? ofp : ofp + open->prefixSize + open->dataLength;
  // A full frame there ends with its footer, whether or not its prefix was set yet.
  if (open->recordCount >= mpf) *end += open->footerSize;
  return FDB_OK;
}

fdbErrorCode mt_seekUniformId(messageTable* table, std::uint32_t* uniformId,
                              std::int32_t* recordNumber) {
  tableFile* master = mt_getMasterFile(table);
  if (!master) return FDB_MASTER_INACTIVE;
  // A footer the refresh could not read is damage the walks pass over.
  const fdbErrorCode refreshed = mt_refreshStaticIndexes(table);
  if (refreshed && !mfr_isDecodeFailure(refreshed)) return refreshed;
  if (mtSeekHook hook = seekHook.load()) hook(table, seekHookContext);
  const std::int64_t footerSize = mfr_getFooterSize(table->frameWriter);
  const std::int64_t prefix = MFR_PREFIX_SIZE;
  const std::uint32_t mpf = table->header.params.messagesPerFrame;
  const std::int64_t headerSize = tableStorage_getHeaderSize(table->storage);
  const std::uint32_t wanted = *uniformId;

  std::int64_t pos = 0;
  std::int64_t n = 0;
  bool trusted = false;
  if (fdbErrorCode rc = seekStart(table, master, refreshed == FDB_OK, &pos, &n, &trusted)) return rc;
  // No record: the table ends where its first frame starts, or the count is not the file's.
  if (!trusted || (n == 0 && pos != headerSize)) return seekByForwardWalk(table, master, uniformId, recordNumber);
  if (fdbErrorCode rc = tableFileSeekSet(master, pos)) return rc;
  if (n == 0) {
    *recordNumber = 1;
    *uniformId = kNoUniformId;
    return FDB_OK;
  }
  KOSByteStream* stream = byteStream_create(2048);
  if (!stream) return FDB_OUT_OF_MEMORY;
  const mtParams& p = table->header.params;
  footerSkip skip{master, &p, footerSize, headerSize,
                  prefix + footerSize + std::int64_t{mpf} * mfr_minRecordSize(&p), {}};
  skip.bytes.resize(static_cast<std::size_t>(footerSize + prefix));
  seekRecord r;
  seekWindow window;
  std::uint32_t previousId = kNoUniformId;  // id of the record after the one in hand
  std::int64_t previousAt = 0;  // when not 0, that record opens a frame stepped over: read it there
  fdbErrorCode rc = FDB_OK;
  // The id of the record after the one in hand, for an answer that names it.
  auto following = [&](std::uint32_t* id) -> fdbErrorCode {
    *id = previousId;
    if (previousAt == 0) return FDB_OK;
    seekRecord next;
    const fdbErrorCode read = readRecordStartingAt(master, &window, stream, p, previousAt, headerSize, &next);
    if (read == FDB_OK) *id = next.header.uniformId;
    return read;
  };
  // From the last record backwards; pos is the end of record n.
  if (n % mpf == 0) pos += prefix;  // the last frame is closed: step back over its footer only
  for (; n >= 1; --n) {
    if (n % mpf == 0) {
      if (wanted != kNoUniformId) {
        walkPoint at{n, pos, previousAt};
        if (!skipClosedFrames(&skip, static_cast<std::int32_t>(wanted), &at)) {
          rc = FDB_HEADER_CORRUPTED;
          break;
        }
        n = at.n;
        pos = at.pos;
        previousAt = at.firstAfter;
      }
      pos -= footerSize + prefix;
    }
    if ((rc = readRecordEndingAt(master, &window, stream, p, pos, headerSize, &r))) break;
    const std::uint32_t id = r.header.uniformId;
    const bool below = static_cast<std::int32_t>(id) < static_cast<std::int32_t>(wanted);
    if (n == 1) {  // the first record: reading starts before it or, below the wanted id, after it
      // It opens the first frame, or the count the walk went by is not the file's.
      if (pos - r.length != headerSize + prefix) {
        rc = FDB_CONSISTENCY_ERROR;
        break;
      }
      std::uint32_t after = kNoUniformId;
      if (wanted != kNoUniformId && below) {
        if (!(rc = following(&after))) rc = seekAnswer(master, pos, 2, after, recordNumber, uniformId);
      } else {
        rc = seekAnswer(master, pos - prefix - r.length, 1, id, recordNumber, uniformId);
      }
      break;
    }
    if (id == wanted || wanted == kNoUniformId) {
      // A record that opens a frame is preceded by the previous frame's footer and its own
      // prefix: stand before them. (n - 1) mod mpf also holds for messagesPerFrame 1.
      if ((n - 1) % mpf == 0) pos -= footerSize + prefix;
      rc = seekAnswer(master, pos - r.length, n, id, recordNumber, uniformId);
      break;
    }
    if (below) {  // the wanted id is not stored: continue after this record
      std::uint32_t after = kNoUniformId;
      if (!(rc = following(&after))) rc = seekAnswer(master, pos, n + 1, after, recordNumber, uniformId);
      break;
    }
    previousId = id;
    previousAt = 0;
    pos -= r.length;
  }
  byteStream_destroy(stream);
  // A record between the end and the one wanted that does not read: the forward walk passes
  // over it as every reader does.
  if (mfr_isDecodeFailure(rc)) {
    *uniformId = wanted;
    return seekByForwardWalk(table, master, uniformId, recordNumber);
  }
  return rc;
}

// ---- scans ----

namespace {

struct idListConditions {
  const std::int32_t* ids;
  std::uint32_t count;
  std::int32_t smallest[MSG_ID_CLASS_COUNT];
  std::int32_t largest[MSG_ID_CLASS_COUNT];
  void* context;
  mfrRecordCallback callback;
};

fdbErrorCode mtX_idListTest(int* newCommand, void* context, mfr* reader, mtRecordHeader* header,
                            mtStringField* strings, int stringCount, mtNumericField* numerics,
                            int numericCount) {
  auto* c = static_cast<idListConditions*>(context);
  *newCommand = MFR_GO_ON;
  if (reader) {
    for (int k = 0; k < MSG_ID_CLASS_COUNT; ++k) {
      if (c->smallest[k] < 0) continue;
      mtRecordHeader low{}, high{};
      low.connectionMsgId = c->smallest[k];
      high.connectionMsgId = c->largest[k];
      if (mfr_compareRange(reader, &low, &high, MFR_FIELD_CONN_MSG_ID) == 0) return FDB_OK;
    }
    *newCommand = MFR_SKIP_FRAME;
    return FDB_OK;
  }
  for (std::uint32_t i = 0; i < c->count; ++i) {
    if (c->ids[i] == header->connectionMsgId) {
      return c->callback(newCommand, c->context, header, strings, stringCount, numerics,
                         numericCount);
    }
  }
  return FDB_OK;
}

}  // namespace

fdbErrorCode mt_scanFrames(messageTable* table, mfrTest test, void* testContext,
                           mfrRecordCallback callback, void* context, int backward) {
  if (!table || !table->storage) return FDB_NULL_POINTER;
  // A footer that the refresh could not read is one the walk passes over and reports; the
  // open frame's position, where a backward walk starts, was read before it.
  if (fdbErrorCode rc = mt_refreshStaticIndexes(table); rc && !mfr_isDecodeFailure(rc)) return rc;
  mfr* reader = mfr_create(table->storage, &table->header.params);
  if (!reader) return FDB_OUT_OF_MEMORY;
  fdbErrorCode rc = FDB_OK;
  if (backward) {
    std::int64_t start = 0;
    rc = mfr_backwardStart(reader, &start);
    if (rc == FDB_OK) rc = mfr_scanFilteredBackward(reader, start, test, testContext);
  } else {
    mfr_closeBeforeStoredOpenFrame(reader, table->frameData.openFramePosition);
    rc = mfr_scanFiltered(reader, test, testContext);
  }
  if (rc == FDB_OK && callback) {
    int cmd = MFR_GO_ON;
    rc = callback(&cmd, context, nullptr, nullptr, 0, nullptr, 0);
  }
  mfr_destroy(reader);
  return rc;
}

fdbErrorCode mt_readMessages(messageTable* table, const std::int32_t* ids, std::uint32_t count,
                             void* context, mfrRecordCallback callback) {
  idListConditions c{};
  c.ids = ids;
  c.count = count;
  c.context = context;
  c.callback = callback;
  for (int k = 0; k < MSG_ID_CLASS_COUNT; ++k) c.smallest[k] = c.largest[k] = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const int k = msgIdClass_of(ids[i]);
    if (k < 0) continue;
    if (c.smallest[k] < 0 || ids[i] < c.smallest[k]) c.smallest[k] = ids[i];
    if (c.largest[k] < 0 || ids[i] > c.largest[k]) c.largest[k] = ids[i];
  }
  return mt_scanFrames(table, mtX_idListTest, &c, callback, context, 0);
}

fdbErrorCode mt_scan(messageTable* table, std::uint32_t rawMode, void* context,
                     mfrRecordCallback callback) {
  return mt_scanReport(table, rawMode, context, callback, nullptr);
}

fdbErrorCode mt_scanReport(messageTable* table, std::uint32_t rawMode, void* context,
                           mfrRecordCallback callback, mfrDamage* damage) {
  if (damage) *damage = mfrDamage{};
  if (!table || !table->storage) return FDB_NULL_POINTER;
  mfr* reader = mfr_create(table->storage, &table->header.params);
  if (!reader) return FDB_OUT_OF_MEMORY;
  // The walk starts at the first frame and needs nothing of the index data: a footer that the
  // refresh could not read is one the walk passes over and reports.
  fdbErrorCode rc = mt_refreshStaticIndexes(table);
  if (mfr_isDecodeFailure(rc)) rc = FDB_OK;
  mfr_closeBeforeStoredOpenFrame(reader, table->frameData.openFramePosition);
  if (rc == FDB_OK) {
    rc = rawMode ? mfr_scanNonEmpty(reader, callback, context) : mfr_scan(reader, callback, context);
  }
  if (rc == FDB_OK) {
    int cmd = MFR_GO_ON;
    rc = callback(&cmd, context, nullptr, nullptr, 0, nullptr, 0);
  }
  if (damage) *damage = reader->damage;
  mfr_destroy(reader);
  return rc;
}
