// The message watcher: one sequential reader per watched table, merged by uniform id.
//
// A reader's buffer holds the file's bytes from readPointer on; nothing before readPointer is
// needed again. Where the next record starts is known from the record number alone: record 1
// follows the first frame's 8-byte prefix, and a record that opens a later frame, ((n - 1) mod
// messagesPerFrame = 0, which also holds for one message per frame), follows the previous
// frame's footer and its own prefix. The prefix's value is never read: it is 0 while the frame
// is open and patched by the writer later.
//
// Every length read from the file is checked before it is trusted (both length fields agree,
// at least the layout's smallest record, at most kWatcherMaxRecordSize, fields inside the
// record, in 64-bit arithmetic), before the record is offered: damaged bytes are never handed
// on. A damaged record of a closed frame hands that frame to the readers' frame reader
// (mfr_stepForward, as the forward iterator reads it), which reads around the damage and
// reports it; the reader then goes on behind that frame. In the open frame it is error 18.

#include "filedb/messageWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "filedb/byteStream.h"
#include "filedb/fdbLog.h"
#include "filedb/mfr.h"
#include "filedb/tableFile.h"

namespace {

void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fdbLog_warningV(format, args);
  va_end(args);
}

// A cursor over part of the reader's unconsumed bytes, in the table file's byte order. Every
// record passes through it field by field, so the reads are plain loads with the bounds
// checked in the caller's code.
struct recordCursor {
  const unsigned char* data;
  std::uint64_t at;
  std::uint64_t end;
  bool reversed;

  bool skip(std::uint64_t n) {
    if (at > end || end - at < n) return false;
    at += n;
    return true;
  }
  template <typename T>
  bool read(T* value) {
    if (at > end || end - at < sizeof(T)) return false;
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, data + at, sizeof(T));
    if (kFdbByteOrderAware && reversed) std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(value, bytes, sizeof(T));
    at += sizeof(T);
    return true;
  }
};

recordCursor cursorOver(const watcherReader* reader, std::uint64_t at, std::uint64_t end) {
  // Every record is parsed through two cursors: the master's byte order is asked for only
  // where it can be other than this machine's.
  const tableFile* master = kFdbByteOrderAware ? mt_getMasterFile(reader->table) : nullptr;
  return recordCursor{reader->readPointer, at, end, master != nullptr && tableFileIsReversed(master) != 0};
}

std::uint32_t frameBytesBefore(const watcherReader* reader) {
  const std::int64_t n = reader->recordNumber;
  const std::int64_t mpf = reader->header.params.messagesPerFrame;
  if (n == 1) return reader->framePrefixSize;
  if (n > 1 && mpf > 0 && (n - 1) % mpf == 0) return reader->footerSize + reader->framePrefixSize;
  return 0;
}

// The sizes and the header copy of the table the reader reads.
void takeLayout(watcherReader* reader, messageTable* table) {
  reader->framePrefixSize = mt_getFramePrefixSize(table);
  reader->footerSize = mt_getFrameFooterSize(table);
  reader->header = *mt_getHeader(table);
  reader->minRecordSize = mfr_minRecordSize(&reader->header.params);
}

}  // namespace

// A damaged closed frame, read through the readers' frame reader. Its records come one step of
// the forward walk at a time; the walk is stopped at the next frame's test, so that the reader
// goes on there with its own reading.
struct watcherPassOver {
  mfr* reader;                  // over the reader's table; its damage counts are kept
  std::int64_t frame;           // the frame being read; 0: none
  std::int64_t pos;             // the walk's frame position
  std::uint32_t recordIndex;    // the walk's place in that frame
  std::uint32_t toSkip;         // records of the frame taken before the damage was met
  std::uint32_t walked;         // records of the frame the walk has returned so far
  std::int32_t firstRecord;     // number of the frame's first record
  bool open;                    // the table's open frame, damaged before the end its index block names
  bool ended;                   // no frame after it can be found
  bool inHand;                  // a record of it, not yet handed over
  mtRecordHeader header;
  mtStringField wire;
  mtStringField nonMetadata;
  const unsigned char* raw;     // in the frame reader's stream
  std::uint32_t rawLen;
};

namespace {

void destroyPassOver(watcherReader* reader) {
  if (reader->passOver == nullptr) return;
  mfr_destroy(reader->passOver->reader);
  delete reader->passOver;
  reader->passOver = nullptr;
}

bool passingOver(const watcherReader* reader) {
  return reader->passOver != nullptr && reader->passOver->frame != 0;
}

// The frame walk's test: goes through the damaged frame and stops at its first record still to
// hand over, and at the test of the next frame (the walk stands there then).
fdbErrorCode passOverTest(int* cmd, void* context, mfr* frame, mtRecordHeader* header,
                          mtStringField* strings, int stringCount, mtNumericField* numerics,
                          int numericCount) {
  auto* p = static_cast<watcherPassOver*>(context);
  if (frame != nullptr) {
    *cmd = p->pos == p->frame ? MFR_GO_ON : MFR_STOP;
    return FDB_OK;
  }
  // The record was decoded up to the stream's read offset; its encoding is as long as its
  // fields make it (a decoded record's lengths agree with them).
  std::uint64_t length = MT_RECORD_FIXED_SIZE + 4;
  for (int i = 0; i < numericCount; ++i) length += numerics[i].type == MT_NUMERIC_NULL ? 1 : 9;
  for (int i = 0; i < stringCount; ++i) length += 4 + std::uint64_t{strings[i].length};
  const std::uint32_t end = byteStream_getReadOffset(p->reader->stream);
  if (length > end || stringCount < 2) return FDB_CONSISTENCY_ERROR;
  p->header = *header;
  p->wire = strings[stringCount - 2];
  p->nonMetadata = strings[stringCount - 1];
  p->raw = byteStream_getBuffer(p->reader->stream) + (end - length);
  p->rawLen = static_cast<std::uint32_t>(length);
  p->inHand = true;
  *cmd = MFR_STOP;
  return FDB_OK;
}

// The reader stands behind the damaged frame, at the next frame the walk found: the next record
// opens a frame. Record numbers count on from the damaged frame's first record; only their
// place in a frame matters, and the footer before the next frame is stepped over as usual.
void resumeBehind(watcherReader* reader) {
  watcherPassOver* p = reader->passOver;
  reader->recordNumber =
      static_cast<std::int32_t>(std::int64_t{p->firstRecord} + reader->header.params.messagesPerFrame);
  reader->filePosition = p->pos - reader->footerSize;
  reader->readPointer = reader->buffer;
  reader->available = 0;
  reader->pendingEnd = 0;
  reader->frameStart = p->pos;
  p->frame = 0;
}

fdbErrorCode frameClosed(watcherReader* reader, std::int64_t start, bool* closed, std::int64_t* bound,
                         std::int64_t* size);

// Takes the next record of the damaged frame (*uniformId), or, when the frame has no more,
// resumes the reader behind it (*resumed). A frame after which the walk finds no frame ends
// the reader's records: nothing more is offered.
fdbErrorCode stepPassedOver(watcherReader* reader, std::int32_t* uniformId, bool* resumed) {
  watcherPassOver* p = reader->passOver;
  *resumed = false;
  while (!p->inHand && !p->ended) {
    int eof = 1;
    if (fdbErrorCode rc = mfr_stepForward(p->reader, &eof, &p->pos, &p->recordIndex, passOverTest, p)) {
      return rc;
    }
    if (!eof) {
      ++p->walked;
      if (p->toSkip > 0) {  // taken before the damage was met
        --p->toSkip;
        p->inHand = false;
      }
    } else if (p->pos != p->frame) {
      resumeBehind(reader);
      *resumed = true;
      return FDB_OK;
    } else if (p->open) {
      // Its records so far are all taken. A writer that opened the table since has closed the
      // frame behind them (its recovery): the walk reads it again as a closed frame, past the
      // records taken, and goes on behind it. Otherwise it looks again at the next peek.
      bool closed = false;
      std::int64_t bound = INT64_MAX;
      std::int64_t size = 0;
      if (fdbErrorCode rc = frameClosed(reader, p->frame, &closed, &bound, &size)) return rc;
      if (!closed) break;
      mfr_reset(p->reader);
      mfr_closeBeforeStoredOpenFrame(p->reader, reader->table->frameData.openFramePosition);
      p->pos = p->frame;
      p->recordIndex = 0;
      p->toSkip = p->walked;
      p->walked = 0;
      p->open = false;
    } else {
      p->ended = true;
      FDB_DEBUG("watcherReader_peekUniformId", "reader %d: no frame after the frame at %lld can be found.\n",
                reader->index, static_cast<long long>(p->frame));
    }
  }
  if (p->inHand) *uniformId = static_cast<std::int32_t>(p->header.uniformId);
  return FDB_OK;
}

// The u32 at a master file position, in the table's byte order.
fdbErrorCode readU32At(watcherReader* reader, std::int64_t pos, std::uint32_t* value) {
  tableFile* master = mt_getMasterFile(reader->table);
  if (master == nullptr) return FDB_MASTER_INACTIVE;
  unsigned char bytes[4];
  if (fdbErrorCode rc = tableFileSeekSet(master, pos)) return rc;
  if (fdbErrorCode rc = tableFileReadExact(master, bytes, sizeof bytes)) return rc;
  recordCursor c{bytes, 0, sizeof bytes, tableFileIsReversed(master) != 0};
  c.read(value);
  return FDB_OK;
}

// Where the frame of the record at readPointer starts; -1 when that cannot be told. A record
// that opens a frame follows its prefix; a frame the reader began inside (a start from a
// uniform id) is found back over the records before it by their trailing lengths.
std::int64_t frameStartOfNext(watcherReader* reader) {
  const std::int64_t at = reader->filePosition - reader->available;
  if (const std::uint32_t skip = frameBytesBefore(reader)) return at + skip - reader->framePrefixSize;
  if (reader->frameStart >= 0) return reader->frameStart;
  const std::int64_t firstRecord =
      static_cast<std::int64_t>(tableStorage_getHeaderSize(reader->table->storage)) + reader->framePrefixSize;
  const std::int64_t mpf = reader->header.params.messagesPerFrame;
  std::int64_t pos = at;
  for (std::int64_t k = mpf > 0 ? (std::int64_t{reader->recordNumber} - 1) % mpf : 0; k > 0; --k) {
    std::uint32_t trailing = 0;
    std::uint32_t leading = 0;
    if (readU32At(reader, pos - 4, &trailing) != FDB_OK || trailing < reader->minRecordSize ||
        trailing > pos - firstRecord || readU32At(reader, pos - trailing, &leading) != FDB_OK ||
        leading != trailing) {
      return -1;
    }
    pos -= trailing;
  }
  reader->frameStart = pos - reader->framePrefixSize;  // the reader is in that frame until it opens the next
  return reader->frameStart;
}

// Whether the frame at `start` is closed, and where it ends at the latest (*bound, INT64_MAX
// when that is not known) in a file of *size bytes. Closed, as every reader takes it: a frame
// before the open frame that the index block names (whatever its prefix reads), or one whose
// prefix is set (a writer sets it once the frame's footer is written).
fdbErrorCode frameClosed(watcherReader* reader, std::int64_t start, bool* closed, std::int64_t* bound,
                         std::int64_t* size) {
  *closed = false;
  *bound = INT64_MAX;
  tableFile* master = mt_getMasterFile(reader->table);
  if (master == nullptr) return FDB_MASTER_INACTIVE;
  // The table's end as the file holds it now, then the file's size: a live writer saves the
  // block after the bytes it names. Only the block is read: the frames before its open frame
  // are not replayed, so a damaged last closed frame does not hide the block.
  mfrTableEnd end;
  const fdbErrorCode read = mfr_readTableEnd(reader->table->storage, &reader->header.params, master, &end);
  if (read != FDB_OK && !mfr_isDecodeFailure(read)) return read;
  if (read != FDB_OK) end.closedBefore = 0;
  if (fdbErrorCode rc = tableFileQuerySize(master, size)) return rc;
  if (start < end.closedBefore && end.closedBefore <= *size) {
    *closed = true;
    *bound = end.closedBefore;
    return FDB_OK;
  }
  std::int64_t prefix = 0;
  const fdbErrorCode rc = mfr_readFrameLengthAt(master, start, &prefix);
  if (rc == FDB_NO_DATA || (rc == FDB_OK && prefix == 0)) return FDB_OK;  // none there yet, or open
  if (rc != FDB_OK) return rc;
  *closed = true;
  const std::int64_t smallest = std::int64_t{reader->framePrefixSize} + reader->footerSize +
                                std::int64_t{reader->header.params.messagesPerFrame} * reader->minRecordSize;
  if (prefix >= smallest && prefix <= *size - start) *bound = start + prefix;
  return FDB_OK;
}

// Whether the record at `at` in the open frame at `start` (ending at claimedEnd by its length,
// or damaged whatever its length says when claimedEnd is -1) is damage by the table's end
// (mfr_readTableEnd): no writer holds the table, its index block names this frame as the open
// one and the table ending after that record's start, and the record cannot end where the table
// does. The walks then pass over it to the records after it, up to that end.
bool openFrameDamaged(watcherReader* reader, std::int64_t start, std::int64_t at, std::int64_t claimedEnd) {
  tableFile* master = mt_getMasterFile(reader->table);
  mfrTableEnd end;
  if (master == nullptr || start < 0 ||
      mfr_readTableEnd(reader->table->storage, &reader->header.params, master, &end) != FDB_OK) {
    return false;
  }
  return end.named && end.openFrame == start && end.size <= end.fileSize && at < end.size &&
         (claimedEnd < 0 || claimedEnd > end.size);
}

// The record at readPointer is damaged (`provable`), or not whole yet (its length read). Damage
// in a closed frame, and a record whose length reaches beyond the end of its closed frame, hand
// that frame to the readers' frame reader (*uniformId: its first record still to hand over;
// *resumed: none, the reader stands behind it). Otherwise nothing changes: a record that is not
// whole is read on or waited for (0); a damaged one in the open frame is 18.
// A frame's end and its closing are read as the readers read them: a read beside a writer
// closing the frame may take its prefix or the index block half written (the system copies a
// write page by page), so damage counts only once the frame is read again from the file, and
// never in a frame that a writer holding the table appends to or closes: that one is waited for.
fdbErrorCode passOverDamage(watcherReader* reader, bool provable, std::int32_t* uniformId, bool* resumed) {
  *resumed = false;
  const std::int64_t at = reader->filePosition - reader->available;
  const std::int64_t start = frameStartOfNext(reader);
  tableFile* master = mt_getMasterFile(reader->table);
  if (master == nullptr) return FDB_MASTER_INACTIVE;
  const std::int64_t claimedEnd =
      provable ? -1 : at + reader->headConsumed - reader->recordHeadSize + std::int64_t{reader->pendingLength};
  bool open = false;
  for (int read = 0; read < 2; ++read) {
    bool closed = false;
    std::int64_t bound = INT64_MAX;
    std::int64_t size = 0;
    if (read > 0) {
      if (fdbErrorCode rc = tableFileRefresh(master)) return rc;
    }
    if (start >= 0) {
      if (fdbErrorCode rc = frameClosed(reader, start, &closed, &bound, &size)) return rc;
    }
    open = !closed && openFrameDamaged(reader, start, at + frameBytesBefore(reader), claimedEnd);
    if (open) continue;
    if (!provable && (!closed || bound == INT64_MAX || claimedEnd <= bound)) return FDB_OK;
    if (!closed) return FDB_CONSISTENCY_ERROR;
  }
  if (reader->passOver == nullptr) {
    auto* p = new (std::nothrow) watcherPassOver{};
    if (p == nullptr) return FDB_OUT_OF_MEMORY;
    p->reader = mfr_create(reader->table->storage, &reader->header.params);
    if (p->reader == nullptr) {
      delete p;
      return FDB_OUT_OF_MEMORY;
    }
    reader->passOver = p;
  }
  watcherPassOver* p = reader->passOver;
  if (mfr_writerAtFrame(p->reader, master, start)) return FDB_OK;  // the writer's frame: waited for
  const std::int64_t mpf = reader->header.params.messagesPerFrame;
  mfr_reset(p->reader);
  mfr_closeBeforeStoredOpenFrame(p->reader, reader->table->frameData.openFramePosition);
  p->frame = start;
  p->pos = start;
  p->recordIndex = 0;
  p->toSkip = static_cast<std::uint32_t>(mpf > 0 ? (std::int64_t{reader->recordNumber} - 1) % mpf : 0);
  p->firstRecord = reader->recordNumber - static_cast<std::int32_t>(p->toSkip);
  p->walked = 0;
  p->open = open;
  p->ended = false;
  p->inHand = false;
  FDB_DEBUG("watcherReader_peekUniformId", "reader %d: record %d in the frame at %lld is damaged.\n",
            reader->index, reader->recordNumber, static_cast<long long>(start));
  return stepPassedOver(reader, uniformId, resumed);
}

}  // namespace

watcherReader* watcherReader_create(messageTable* table, std::int32_t index) {
  if (table == nullptr) return nullptr;
  auto* reader = static_cast<watcherReader*>(std::calloc(1, sizeof(watcherReader)));
  if (reader == nullptr) return nullptr;
  reader->buffer = static_cast<unsigned char*>(std::malloc(kWatcherInitialBuffer));
  if (reader->buffer == nullptr) {
    std::free(reader);
    return nullptr;
  }
  reader->index = index;
  reader->table = table;
  reader->lastUniformId = -1;
  reader->recordNumber = 1;
  reader->capacity = kWatcherInitialBuffer;
  reader->readPointer = reader->buffer;
  reader->available = 0;
  reader->recordHeadSize = MT_RECORD_FIXED_SIZE;
  reader->frameStart = -1;
  takeLayout(reader, table);
  if (tableFile* master = mt_getMasterFile(table)) tableFileTell(master, &reader->filePosition);
  return reader;
}

fdbErrorCode watcherReader_destroy(watcherReader* reader) {
  if (reader == nullptr) return FDB_NULL_POINTER;
  destroyPassOver(reader);
  mt_destroy(reader->ownTable);
  std::free(reader->buffer);
  std::free(reader);
  return FDB_OK;
}

namespace {

// Starting at or before the table's first record (the usual start, -1) needs no search back
// through the whole table: true when the master now stands at the first frame. From -1 that is
// where the watch starts whatever the first record's id reads: a damaged first record is met
// there and passed over with the readers' report, not searched past without a word.
bool seekFirstRecord(watcherReader* reader, std::int32_t wanted, bool fromFirst) {
  tableFile* master = mt_getMasterFile(reader->table);
  if (master == nullptr || tableFileRefresh(master) != FDB_OK) return false;
  const std::int64_t firstFrame = tableStorage_getHeaderSize(reader->table->storage);
  unsigned char head[MFR_PREFIX_SIZE + 8];
  if (tableFileSeekSet(master, firstFrame) != FDB_OK ||
      tableFileReadExact(master, head, sizeof head) != FDB_OK) {
    return false;
  }
  KOSByteStream s;
  byteStream_init(&s, head, sizeof head);
  byteStream_resetWrite(&s, sizeof head);
  byteStream_setReversed(&s, tableFileIsReversed(master));
  std::uint32_t length = 0;
  std::uint32_t firstId = 0;
  byteStream_skip(&s, MFR_PREFIX_SIZE);
  byteStream_readU32(&s, &length);
  byteStream_readU32(&s, &firstId);
  if (byteStream_getError(&s) || (!fromFirst && wanted > static_cast<std::int32_t>(firstId))) return false;
  reader->recordNumber = 1;
  return tableFileSeekSet(master, firstFrame) == FDB_OK;
}

}  // namespace

fdbErrorCode watcherReader_seek(watcherReader* reader, std::int32_t startUniformId) {
  std::uint32_t wanted = static_cast<std::uint32_t>(startUniformId == -1 ? 1 : startUniformId);
  if (reader->passOver != nullptr) reader->passOver->frame = 0;
  reader->frameStart = -1;
  reader->pendingEnd = 0;
  const bool atFirst = seekFirstRecord(reader, static_cast<std::int32_t>(wanted), startUniformId == -1);
  fdbErrorCode rc = atFirst ? FDB_OK : mt_seekUniformId(reader->table, &wanted, &reader->recordNumber);
  // The search back orders ids signed: where the table's last id lies beyond the largest the
  // watcher hands over (negative so), it stops there whatever the start id.
  const bool beyond = !atFirst && rc == FDB_OK &&
                      static_cast<std::uint32_t>(reader->table->staticIndexes.lastUniform) >
                          static_cast<std::uint32_t>(kWatcherLargestUniformId);
  if (mfr_isDecodeFailure(rc) || beyond) {
    // The search back from the end met a damaged record (or cannot order the ids): the table is
    // read from its first record, and the records below the start id are taken without being
    // handed over.
    FDB_DEBUG("watcherReader_seek", "reader %d reads from the first record (error %d).\n", reader->index, rc);
    tableFile* master = mt_getMasterFile(reader->table);
    rc = master != nullptr ? tableFileSeekSet(master, tableStorage_getHeaderSize(reader->table->storage))
                           : FDB_MASTER_INACTIVE;
    reader->recordNumber = 1;
  }
  reader->readPointer = reader->buffer;
  reader->available = 0;
  if (rc == FDB_OK) {
    if (tableFile* master = mt_getMasterFile(reader->table)) {
      return tableFileTell(master, &reader->filePosition);
    }
  }
  return rc;
}

fdbErrorCode watcherReader_followReplacement(watcherReader* reader, std::int32_t startUniformId) {
  if (!mt_isReplaced(reader->table)) return FDB_OK;
  messageTable* next = nullptr;
  if (fdbErrorCode rc = mt_openReplacement(reader->table, &next)) return rc;
  messageTable* previous = reader->ownTable;
  destroyPassOver(reader);  // its frame reader reads the old file
  reader->table = next;
  reader->ownTable = next;
  mt_destroy(previous);
  takeLayout(reader, next);
  // A compaction copies records in their order: those it kept from the old file come first,
  // up to the last one taken.
  const std::int32_t from = reader->lastUniformId != -1
                                ? static_cast<std::int32_t>(static_cast<std::uint32_t>(reader->lastUniformId) + 1u)
                                : startUniformId;
  FDB_DEBUG("watcherReader_followReplacement", "reader %d goes on in a new file from uniformId %d.\n",
            reader->index, from);
  return watcherReader_seek(reader, from);
}

fdbErrorCode watcherReader_parseHead(watcherReader* reader) {
  const std::uint32_t skip = frameBytesBefore(reader);
  if (static_cast<std::int64_t>(reader->available) < std::int64_t{reader->recordHeadSize} + skip) {
    return FDB_NO_DATA;
  }
  recordCursor c = cursorOver(reader, skip, static_cast<std::uint64_t>(reader->available));
  mtRecordHeader& h = reader->pendingHeader;
  std::memset(h.msgType, 0, sizeof h.msgType);
  // The available bytes hold the whole head (checked above): these reads cannot fall short.
  c.read(&reader->pendingLength);
  c.read(&h.uniformId);
  c.read(&h.msgSeqNum);
  c.read(&h.prevSeqNum);
  c.read(&h.connectionMsgId);
  c.read(&h.timestamp);
  std::memcpy(h.msgType, c.data + c.at, 5);
  c.skip(5);
  c.read(&h.isPossDupFlag);
  c.read(&h.isOutOfSequence);
  if (reader->pendingLength < reader->minRecordSize ||
      reader->pendingLength > kWatcherMaxRecordSize) {
    FDB_DEBUG("watcherReader_parseHead", "record %d of reader %d has the length %u.\n",
              reader->recordNumber, reader->index, reader->pendingLength);
    return FDB_CONSISTENCY_ERROR;
  }
  reader->headConsumed = static_cast<std::uint32_t>(c.at);
  if (reader->pendingLength > static_cast<std::uint32_t>(reader->available)) return FDB_NO_DATA;
  return FDB_OK;
}

namespace {

// What the buffer holds of the record at readPointer.
enum class buffered { WHOLE, DAMAGED, SHORT_HEAD, SHORT_RECORD };

// Checks the record at readPointer: WHOLE (pendingHeader, pendingEnd and the two string fields
// set), DAMAGED, or not yet whole: SHORT_HEAD before its length is buffered, SHORT_RECORD after.
buffered checkBuffered(watcherReader* reader) {
  reader->pendingEnd = 0;
  const fdbErrorCode head = watcherReader_parseHead(reader);
  if (head == FDB_CONSISTENCY_ERROR) return buffered::DAMAGED;
  if (head != FDB_OK) {
    const std::int64_t headSize = std::int64_t{reader->recordHeadSize} + frameBytesBefore(reader);
    return reader->available < headSize ? buffered::SHORT_HEAD : buffered::SHORT_RECORD;
  }
  const std::uint32_t recordStart = reader->headConsumed - reader->recordHeadSize;
  const std::uint64_t recordEnd = std::uint64_t{recordStart} + reader->pendingLength;
  if (recordEnd > static_cast<std::uint64_t>(reader->available)) return buffered::SHORT_RECORD;
  // Only the record's own bytes: a field that runs past them is damage, not a short read.
  recordCursor c = cursorOver(reader, reader->headConsumed, recordEnd);
  const mtParams& p = reader->header.params;
  for (std::uint32_t i = 0; i < p.numericFields; ++i) {
    std::uint8_t type = 0;
    if (!c.read(&type)) return buffered::DAMAGED;
    if (type > MT_NUMERIC_LONG) return buffered::DAMAGED;
    if (type != MT_NUMERIC_NULL && !c.skip(8)) return buffered::DAMAGED;
  }
  mtStringField last[2] = {};
  for (std::uint32_t i = 0; i < p.stringFields; ++i) {
    std::uint32_t length = 0;
    if (!c.read(&length)) return buffered::DAMAGED;
    const std::uint64_t at = c.at;
    if (!c.skip(length)) return buffered::DAMAGED;
    if (i + 2 >= p.stringFields) {
      last[i + 2 - p.stringFields] =
          mtStringField{length ? reinterpret_cast<const char*>(reader->readPointer + at) : nullptr,
                        length};
    }
  }
  std::uint32_t trailing = 0;
  if (!c.read(&trailing)) return buffered::DAMAGED;
  if (trailing != reader->pendingLength || c.at != recordEnd) return buffered::DAMAGED;
  reader->pendingWire = last[0];
  reader->pendingNonMetadata = last[1];
  reader->pendingEnd = static_cast<std::uint32_t>(recordEnd);
  return buffered::WHOLE;
}

}  // namespace

std::int32_t watcherReader_peekBuffered(watcherReader* reader) {
  if (passingOver(reader)) {
    return reader->passOver->inHand ? static_cast<std::int32_t>(reader->passOver->header.uniformId) : -1;
  }
  if (checkBuffered(reader) != buffered::WHOLE) return -1;
  return static_cast<std::int32_t>(reader->pendingHeader.uniformId);
}

fdbErrorCode watcherReader_fill(watcherReader* reader) {
  reader->pendingEnd = 0;  // the buffered bytes move
  if (static_cast<std::uint32_t>(reader->available) > reader->capacity / 2) {
    const std::uint64_t wanted = std::uint64_t{reader->capacity} * 2;
    if (wanted > kByteStreamMaxCapacity) return FDB_OUT_OF_MEMORY;
    const std::ptrdiff_t offset = reader->readPointer - reader->buffer;
    auto* grown = static_cast<unsigned char*>(std::realloc(reader->buffer, wanted));
    if (grown == nullptr) return FDB_OUT_OF_MEMORY;
    reader->buffer = grown;
    reader->readPointer = grown + offset;
    reader->capacity = static_cast<std::uint32_t>(wanted);
  }
  tableFile* master = mt_getMasterFile(reader->table);
  if (master == nullptr) return FDB_MASTER_INACTIVE;
  // The unconsumed bytes are read again with what follows them: the file may have grown
  // behind them, and they move to the buffer's start. Their place is the reader's own offset,
  // not the file's position: queries and writes through the same table move that between two
  // reads, and a refresh after a recovering writer cut the file inside them (a record its
  // crashed predecessor left half written) moves it back to the end. A reader that has not
  // reached the size known yet (catching up) needs no refresh: its reads go to the file
  // itself (the buffer is larger than the file's read buffer) and see what it holds now.
  if (reader->filePosition >= tableFileCachedSize(master)) {
    if (fdbErrorCode rc = tableFileRefresh(master)) return rc;
  }
  const std::int64_t from = reader->filePosition - reader->available;
  if (fdbErrorCode rc = tableFileSeekSet(master, from)) return rc;
  reader->available = 0;
  reader->filePosition = from;
  reader->readPointer = reader->buffer;
  std::size_t got = 0;
  if (fdbErrorCode rc = tableFileRead(master, reader->buffer, reader->capacity, &got)) return rc;
  reader->filePosition = from + static_cast<std::int64_t>(got);
  if (got == 0) return FDB_NO_DATA;
  reader->available = static_cast<std::int32_t>(got);
  // A full buffer: the table holds more than the buffer takes (the watch catches up over
  // what was written before it). The buffer doubles, up to kWatcherCatchUpBuffer, so that
  // such a table is read in large reads, as the iterator reads whole frames.
  if (got == reader->capacity && reader->capacity < kWatcherCatchUpBuffer) {
    auto* grown = static_cast<unsigned char*>(std::realloc(reader->buffer, std::size_t{reader->capacity} * 2));
    if (grown != nullptr) {
      reader->buffer = grown;
      reader->readPointer = grown;
      reader->capacity *= 2;
    }
  }
  return FDB_OK;
}

fdbErrorCode watcherReader_peekUniformId(watcherReader* reader, std::int32_t* uniformId) {
  *uniformId = -1;
  bool resumed = false;
  if (passingOver(reader)) {
    if (fdbErrorCode rc = stepPassedOver(reader, uniformId, &resumed)) return rc;
    if (!resumed) return FDB_OK;
  }
  bool filled = false;  // read from the file since the reader last moved
  bool grew = false;    // and that read brought more
  bool sized = false;   // a record that needs a larger buffer was held to its frame's end
  for (;;) {
    const buffered state = checkBuffered(reader);
    if (state == buffered::WHOLE) {
      *uniformId = static_cast<std::int32_t>(reader->pendingHeader.uniformId);
      return FDB_OK;
    }
    if (state == buffered::SHORT_RECORD && !sized && reader->pendingLength > reader->capacity / 2) {
      // Before the buffer grows for it: a damaged length must not make it read far beyond its
      // frame (up to kWatcherMaxRecordSize bytes).
      sized = true;
      if (fdbErrorCode rc = passOverDamage(reader, false, uniformId, &resumed)) return rc;
      if (passingOver(reader)) return FDB_OK;
      if (resumed) {
        filled = grew = sized = false;
        continue;
      }
    }
    if (state != buffered::DAMAGED && (!filled || grew)) {
      const std::int32_t before = reader->available;
      const fdbErrorCode rc = watcherReader_fill(reader);
      if (rc != FDB_OK && rc != FDB_NO_DATA) return rc;
      filled = true;
      grew = reader->available > before;
      continue;
    }
    // A damaged record, or the file holds no more of it. A head not yet whole is waited for:
    // every record's head lies before its frame's footer, so it cannot be damage.
    if (state == buffered::SHORT_HEAD) return FDB_OK;
    if (fdbErrorCode rc = passOverDamage(reader, state == buffered::DAMAGED, uniformId, &resumed)) return rc;
    if (!resumed) return FDB_OK;
    filled = grew = sized = false;
  }
}

fdbErrorCode watcherReader_extract(watcherReader* reader, mtRecordHeader* header,
                                   mtStringField* wireMessage, mtStringField* nonMetadataFields,
                                   const void** rawData, std::uint32_t* rawLen) {
  if (passingOver(reader)) {
    watcherPassOver* p = reader->passOver;
    if (!p->inHand) return FDB_STREAM_NOT_ENOUGH_DATA;
    *header = p->header;
    *wireMessage = p->wire;
    *nonMetadataFields = p->nonMetadata;
    *rawData = p->raw;
    *rawLen = p->rawLen;
    p->inHand = false;
    reader->lastUniformId = static_cast<std::int32_t>(header->uniformId);
    return FDB_OK;
  }
  if (reader->pendingEnd == 0) {
    const buffered state = checkBuffered(reader);
    if (state == buffered::DAMAGED) return FDB_CONSISTENCY_ERROR;
    if (state != buffered::WHOLE) return FDB_STREAM_NOT_ENOUGH_DATA;
  }
  const std::uint32_t recordStart = reader->headConsumed - reader->recordHeadSize;
  if (const std::uint32_t skip = frameBytesBefore(reader)) {  // the record opens a frame
    reader->frameStart = reader->filePosition - reader->available + skip - reader->framePrefixSize;
  }
  *header = reader->pendingHeader;
  *wireMessage = reader->pendingWire;
  *nonMetadataFields = reader->pendingNonMetadata;
  *rawData = reader->readPointer + recordStart;
  *rawLen = reader->pendingLength;
  reader->readPointer += reader->pendingEnd;
  reader->available -= static_cast<std::int32_t>(reader->pendingEnd);
  reader->pendingEnd = 0;
  reader->lastUniformId = static_cast<std::int32_t>(header->uniformId);
  reader->recordNumber += 1;
  return FDB_OK;
}

std::int32_t watcherReader_getLastUniformId(const watcherReader* reader) {
  return reader->lastUniformId;
}

const mfrDamage* watcherReader_getDamage(const watcherReader* reader) {
  static const mfrDamage none{};
  return reader != nullptr && reader->passOver != nullptr ? &reader->passOver->reader->damage : &none;
}

namespace {

std::atomic<bool> notificationsWanted{true};

// watcherReader_peekUniformId, telling a record whose id reads as -1 (0xFFFFFFFF) from none.
fdbErrorCode peekWhole(watcherReader* reader, std::int32_t* id, bool* whole) {
  const fdbErrorCode rc = watcherReader_peekUniformId(reader, id);
  *whole = rc == FDB_OK && (*id != -1 || (passingOver(reader) ? reader->passOver->inHand : reader->pendingEnd != 0));
  return rc;
}

const char* pathOf(const watcherReader* reader) {
  const char* path = tableConfig_getMasterPath(tableStorage_getConfig(reader->table->storage));
  return path != nullptr ? path : "?";
}

// A reader's place in the order of the next records: its complete record's uniform id, then
// its index (ties go to the lower index). A min-heap on this pair gives the record the linear
// search of findNextUniformId would choose, in logarithmic time. Ids are compared unsigned, so
// that those beyond kWatcherLargestUniformId (negative as the API's signed ids) come after
// every other: the watch hands over all it can before it stops at the first of them.
struct queuedRecord {
  std::uint32_t uniformId;
  std::int32_t index;
  bool operator>(const queuedRecord& other) const {
    return uniformId != other.uniformId ? uniformId > other.uniformId : index > other.index;
  }
};

// What a watch keeps of each reader besides the reader itself.
struct readerWatch {
  bool changed = true;   // its file may have grown (or been cut) since it was last read
  bool replaced = true;  // its path may name another file now (a compaction's copy)
  int fileWatch = -1;    // inotify watch on the file read, -1 without one
  int folderWatch = -1;  // inotify watch on the file's folder
  std::string name;      // the file's name in that folder
};

// One call of messageWatcher_startWatching: the readers with a complete record in a heap, the
// others in a list, and the kernel's change notifications (inotify) on the watched files and
// their folders, so that a wait ends as soon as a file grows or a file is renamed onto a
// watched path. A reader without a file watch, or every reader where inotify cannot be had,
// is read again at every pass as before, and a wait then lasts the whole back-off.
class watchPass {
 public:
  std::vector<queuedRecord> queue;  // min-heap

  watchPass(messageWatcher* watcher, const std::int32_t* startUniformIds)
      : watcher_(watcher), startUniformIds_(startUniformIds) {
    try {
      const auto n = static_cast<std::size_t>(watcher->readerCount);
      readers_.resize(n);
      queue.reserve(n);
      waiting_.reserve(n);
      for (std::int32_t i = 0; i < watcher->readerCount; ++i) waiting_.push_back(i);
      ready_ = true;
    } catch (const std::bad_alloc&) {
      return;
    }
    if (notificationsWanted.load()) notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (std::int32_t i = 0; notify_ >= 0 && i < watcher->readerCount; ++i) watchFiles(i);
  }
  ~watchPass() {
    if (notify_ >= 0) close(notify_);
  }
  watchPass(const watchPass&) = delete;
  watchPass& operator=(const watchPass&) = delete;

  bool ready() const { return ready_; }

  // Reads again the readers without a complete record whose files changed (all of them
  // without notifications), follows a table into the file that replaced it, and queues every
  // reader that now has a complete record. Waiting readers are looked at in index order, so
  // that the first damaged one is the one reported, as in a linear search.
  fdbErrorCode lookAgain() {
    // Reading the notifications costs a system call: only after a wait that they ended, or
    // when they can tell something (a reader that is taken from is read again anyway; the
    // rest keep until a later pass).
    if (pending_ || std::any_of(waiting_.begin(), waiting_.end(), [this](std::int32_t i) {
          return readers_[i].fileWatch >= 0 && !readers_[i].changed;
        })) {
      readNotifications();
    }
    for (std::size_t k = 0; k < waiting_.size();) {
      const std::int32_t i = waiting_[k];
      readerWatch& w = readers_[i];
      watcherReader* reader = watcher_->readers[i];
      std::int32_t id = -1;
      bool whole = false;
      if (w.changed || w.fileWatch < 0) {
        w.changed = false;
        if (fdbErrorCode rc = peekWhole(reader, &id, &whole)) return rc;
      }
      if (!whole && w.replaced) {
        w.replaced = false;
        const messageTable* before = reader->table;
        if (fdbErrorCode rc = watcherReader_followReplacement(reader, startUniformIds_[i])) return rc;
        if (reader->table != before) {
          watchFiles(i);
          if (fdbErrorCode rc = peekWhole(reader, &id, &whole)) return rc;
        }
      }
      if (!whole) {
        ++k;
        continue;
      }
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(k));
      queue.push_back({static_cast<std::uint32_t>(id), i});
      std::push_heap(queue.begin(), queue.end(), std::greater<>{});
    }
    return FDB_OK;
  }

  // The front record is taken: its reader waits until its next record is complete.
  void take() {
    std::pop_heap(queue.begin(), queue.end(), std::greater<>{});
    const std::int32_t i = queue.back().index;
    queue.pop_back();
    readers_[i].changed = true;  // the rest of its buffer, or the file after it, is read next
    waiting_.insert(std::upper_bound(waiting_.begin(), waiting_.end(), i), i);
  }

  // The first ten idle passes do not wait; then (n + 1) x 20 + 50 ms at most, ended early by a
  // change of a watched file. A wait that no notification ended has every waiting reader read
  // again and its path checked (a file system that sends no notifications still works).
  void backOff() {
    const std::int32_t n = watcher_->idlePasses;
    watcher_->idlePasses = n + 1;
    if (n < 10) return;
    const std::int64_t ms = std::int64_t{n + 1} * 20 + 50;
    if (notify_ >= 0) {
      pollfd p{notify_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min<std::int64_t>(ms, INT32_MAX))) > 0) {
        pending_ = true;
        return;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    for (readerWatch& w : readers_) {
      w.changed = true;
      w.replaced = true;
    }
  }

 private:
  // Watches the reader's open file for growth and its folder for a file renamed onto its path.
  void watchFiles(std::int32_t i) {
    readerWatch& w = readers_[i];
    messageTable* table = watcher_->readers[i]->table;
    const int previous = w.fileWatch;
    w.fileWatch = tableFileAddWatch(mt_getMasterFile(table), notify_, IN_MODIFY);
    if (previous >= 0 && previous != w.fileWatch && !sharedFileWatch(previous)) {
      inotify_rm_watch(notify_, previous);
    }
    const char* path = tableConfig_getMasterPath(tableStorage_getConfig(table->storage));
    if (path == nullptr || w.folderWatch >= 0) return;
    const std::string master = path;
    const std::size_t slash = master.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : master.substr(0, slash);
    w.name = slash == std::string::npos ? master : master.substr(slash + 1);
    w.folderWatch = inotify_add_watch(notify_, folder.c_str(), IN_MOVED_TO | IN_CREATE | IN_ONLYDIR);
  }

  bool sharedFileWatch(int watch) const {
    for (const readerWatch& w : readers_) {
      if (w.fileWatch == watch) return true;
    }
    return false;
  }

  void readNotifications() {
    pending_ = false;
    if (notify_ < 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(notify_, buffer, sizeof buffer);
      if (got <= 0) return;  // EAGAIN: nothing more
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        noteEvent(*e);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  void noteEvent(const inotify_event& e) {
    for (readerWatch& w : readers_) {
      if (e.mask & IN_Q_OVERFLOW) {  // events were lost: anything may have changed
        w.changed = true;
        w.replaced = true;
      } else if (e.wd == w.fileWatch) {
        w.changed = true;
        if (e.mask & IN_IGNORED) w.fileWatch = -1;  // the watch is gone: read at every pass
      } else if (e.wd == w.folderWatch && e.len > 0 && w.name == e.name) {
        w.changed = true;
        w.replaced = true;
      } else if (e.wd == w.folderWatch && (e.mask & IN_IGNORED)) {
        w.folderWatch = -1;
      }
    }
  }

  messageWatcher* watcher_;
  const std::int32_t* startUniformIds_;
  std::vector<readerWatch> readers_;
  std::vector<std::int32_t> waiting_;  // readers without a complete record, in index order
  int notify_ = -1;
  bool pending_ = false;  // a wait ended with notifications not yet read
  bool ready_ = false;
};

}  // namespace

void messageWatcher_setNotifications(int enabled) { notificationsWanted.store(enabled != 0); }

messageWatcher* messageWatcher_create(messageTable* const* tables, std::int32_t count) {
  if (tables == nullptr || count <= 0) return nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    for (std::int32_t j = 0; j < i; ++j) {
      if (tables[i] == tables[j]) return nullptr;
    }
  }
  auto* watcher = static_cast<messageWatcher*>(std::calloc(1, sizeof(messageWatcher)));
  if (watcher == nullptr) return nullptr;
  watcher->readers = static_cast<watcherReader**>(std::calloc(count, sizeof(watcherReader*)));
  if (watcher->readers == nullptr) {
    std::free(watcher);
    return nullptr;
  }
  watcher->readerCount = count;
  for (std::int32_t i = 0; i < count; ++i) {
    watcher->readers[i] = watcherReader_create(tables[i], i);
    if (watcher->readers[i] == nullptr) {
      messageWatcher_destroy(watcher);
      return nullptr;
    }
  }
  watcher->idlePasses = 0;
  return watcher;
}

void messageWatcher_destroy(messageWatcher* watcher) {
  if (watcher == nullptr) return;
  for (std::int32_t i = 0; i < watcher->readerCount && watcher->readers[i] != nullptr; ++i) {
    watcherReader_destroy(watcher->readers[i]);
  }
  std::free(watcher->readers);
  std::free(watcher);
}

fdbErrorCode findNextUniformId(messageWatcher* watcher, std::int32_t* nextUniformId,
                               std::int32_t* index) {
  FDB_DEBUG("findNextUniformId", "looking for nextUniformId...\n");
  fdbErrorCode rc = FDB_OK;
  for (std::int32_t i = 0; i < watcher->readerCount; ++i) {
    std::int32_t id = -1;
    // The reader's own code goes up: a damaged record must not read as "out of memory".
    if ((rc = watcherReader_peekUniformId(watcher->readers[i], &id))) break;
    if (id == -1) continue;
    if (*nextUniformId == -1 || id < *nextUniformId) {
      *nextUniformId = id;
      *index = i;
    }
  }
  FDB_DEBUG("findNextUniformId", "found nextUniformId = %d at reader %d, error code = %d.\n",
            *nextUniformId, *index, rc);
  return rc;
}

fdbErrorCode messageWatcher_startWatching(messageWatcher* watcher, std::int32_t count,
                                          const std::int32_t* startUniformIds, void* context,
                                          messageWatcherCallback callback) {
  if (watcher == nullptr || callback == nullptr) return FDB_NULL_POINTER;
  if (startUniformIds == nullptr || count != watcher->readerCount) {
    return FDB_INDEX_OUT_OF_BOUNDS;
  }
  FDB_DEBUG("messageWatcher_startWatching", "Watcher started from uniformIds = [ ");
#if defined(KOS_DEBUG_BUILD)
  for (std::int32_t i = 0; i < count; ++i) fdbLog_trace("%d ", startUniformIds[i]);
  fdbLog_trace("]\n");
#endif
  warn("FileDB/C: Watcher started from uniformIds = [ ");
  for (std::int32_t i = 0; i < count; ++i) warn("%d ", startUniformIds[i]);
  warn("]\n");

  fdbErrorCode err = FDB_OK;
  for (std::int32_t i = 0; i < count && err == FDB_OK; ++i) {
    if (startUniformIds[i] < -1) {
      fdbLog_warning("messageWatcher_startWatching",
                     "table %s: the start uniform id %d (%u) lies beyond %d, the largest uniform id the "
                     "watcher hands over\n",
                     pathOf(watcher->readers[i]), startUniformIds[i], static_cast<std::uint32_t>(startUniformIds[i]),
                     kWatcherLargestUniformId);
      err = FDB_INDEX_OUT_OF_BOUNDS;
    }
  }
  for (std::int32_t i = 0; i < watcher->readerCount && err == FDB_OK; ++i) {
    err = watcherReader_seek(watcher->readers[i], startUniformIds[i]);
  }
  std::int32_t previousUniformId = -1;
  std::int32_t lastSentUniformId = -1;
  std::int32_t newCommand = 0;
  watchPass pass(watcher, startUniformIds);  // released on every way out
  if (err == FDB_OK && !pass.ready()) err = FDB_OUT_OF_MEMORY;
  while ((err == FDB_OK || err == FDB_NO_DATA) && newCommand == 0) {
    if ((err = pass.lookAgain())) break;
    if (pass.queue.empty()) {
      // Idle: the consumer may stop the watcher. An error it reports ends the watch: a consumer
      // that gathers records hands them on in these calls, and failing to must not go unseen.
      const fdbErrorCode idle = callback(&newCommand, context, nullptr, nullptr, nullptr, nullptr, 0, 0);
      if (idle != FDB_OK && idle != FDB_NO_DATA) {
        err = idle;
        break;
      }
      if (newCommand == 1) break;
      pass.backOff();
      continue;
    }
    const queuedRecord next = pass.queue.front();
    if (next.uniformId > static_cast<std::uint32_t>(kWatcherLargestUniformId)) {
      // Every record below it that the readers hold is handed over by now.
      fdbLog_warning("messageWatcher_startWatching",
                     "table %s: record %d has the uniform id %u, beyond %d, the largest uniform id the "
                     "watcher hands over: the watch stops before it\n",
                     pathOf(watcher->readers[next.index]), watcher->readers[next.index]->recordNumber,
                     next.uniformId, kWatcherLargestUniformId);
      err = FDB_INDEX_OUT_OF_BOUNDS;
      break;
    }
    const std::int32_t nextUniformId = static_cast<std::int32_t>(next.uniformId);
    const std::int32_t index = next.index;
    if (previousUniformId == -1 || std::int64_t{nextUniformId} - previousUniformId == 1) {
      previousUniformId = nextUniformId;
      watcher->idlePasses = 0;
      FDB_DEBUG("messageWatcher_startWatching", "uniformId = %d, reader src = %d.\n",
                nextUniformId, index);
      pass.take();
      watcherReader* reader = watcher->readers[index];
      mtRecordHeader header;
      mtStringField wire;
      mtStringField nonMetadata;
      const void* raw = nullptr;
      std::uint32_t rawLen = 0;
      if ((err = watcherReader_extract(reader, &header, &wire, &nonMetadata, &raw, &rawLen))) break;
      if (startUniformIds[index] <= static_cast<std::int32_t>(header.uniformId)) {
        err = callback(&newCommand, context, &header, &wire, &nonMetadata, raw, rawLen, index);
      }
      lastSentUniformId = nextUniformId;
    } else {
      FDB_DEBUG("messageWatcher_startWatching",
                "uniform id gap occured: prevUniformId = %d, nextUniformId = %d\n",
                previousUniformId, nextUniformId);
      previousUniformId = -1;
    }
  }
  if (newCommand == 1) {
    warn("FileDB/C: Watcher asked to stop. Last sent uniformId = %d\n", lastSentUniformId);
  } else {
    warn("FileDB/C: Watcher stopped due to error %d. Last sent uniformId = %d\n", err,
         lastSentUniformId);
  }
  watcher->idlePasses = 0;
  return err;
}
