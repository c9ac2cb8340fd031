// Reading frames back: loading a frame (footer only, or records replayed when it is open),
// the forward and backward walks, the iterator steps with the follow mode, and the
// comparisons of a filter's bounds with a frame's footer.
//
// Positions are file offsets of frame starts (how frames chain: fileFormat.h, "Frame").
// Readers never trust a stored length blindly: a closed frame is at least prefix + one minimal
// record + footer long (messagesPerFrame records but for one a recovery closed behind damage).

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <type_traits>
#include <vector>

#include "filedb/fdbLog.h"
#include "filedb/fdbStats.h"
#include "filedb/fileFormat.h"
#include "filedb/mfr.h"

fdbErrorCode mfr_readU32At(tableFile* file, std::int64_t pos, std::uint32_t* value) {
  unsigned char bytes[4];
  if (fdbErrorCode rc = tableFileSeekSet(file, pos)) return rc;
  if (fdbErrorCode rc = tableFileReadExact(file, bytes, sizeof bytes)) return rc;
  KOSByteStream s;
  byteStream_init(&s, bytes, sizeof bytes);
  byteStream_resetWrite(&s, sizeof bytes);
  byteStream_setReversed(&s, tableFileIsReversed(file));
  byteStream_readU32(&s, value);
  return byteStream_getError(&s);
}

namespace {

constexpr std::uint32_t kMaxStrings = kMaxStringFields;
constexpr std::uint32_t kMaxNumerics = kMaxNumericFields;
// Bytes read beyond an open frame's last whole record.
constexpr std::int64_t kOpenFrameLookAhead = 64 * 1024;

// Scratch space for one decoded record.
struct recordSlots {
  mtRecordHeader header;
  mtStringField strings[kMaxStrings];
  mtNumericField numerics[kMaxNumerics];
};

std::int64_t headerSizeOf(const mfr* reader) {
  return static_cast<std::int64_t>(tableStorage_getHeaderSize(reader->storage));
}

tableFile* masterOf(const mfr* reader) { return tableStorage_nextFile(reader->storage, nullptr); }

// A closed frame holds messagesPerFrame records, except the one a recovering writer closed
// behind damage in its last frame (mtX_recover), which holds the bytes of one record at least.
std::int64_t smallestClosedFrame(const mfr* reader) {
  return static_cast<std::int64_t>(reader->prefixSize) + reader->footerSize + mfr_minRecordSize(reader->params);
}

fdbErrorCode decodeForward(mfr* reader, recordSlots& r) {
  return mfr_readRecord(&r.header, r.strings, reader->params->stringFields, r.numerics,
                        reader->params->numericFields, reader->stream);
}

fdbErrorCode decodeBackward(mfr* reader, recordSlots& r) {
  return mfr_readRecordBackward(&r.header, r.strings, reader->params->stringFields, r.numerics,
                                reader->params->numericFields, reader->stream);
}

fdbErrorCode callRecordTest(mfrTest test, int* cmd, void* context, recordSlots& r,
                            const mfr* reader) {
  *cmd = MFR_GO_ON;
  if (!test) {  // no test: every record is wanted
    *cmd = MFR_STOP;
    return FDB_OK;
  }
  return test(cmd, context, nullptr, &r.header, r.strings,
              static_cast<int>(reader->params->stringFields), r.numerics,
              static_cast<int>(reader->params->numericFields));
}

fdbErrorCode callFrameTest(mfrTest test, int* cmd, void* context, mfr* reader) {
  *cmd = MFR_GO_ON;
  if (!test) return FDB_OK;
  return test(cmd, context, reader, nullptr, nullptr, static_cast<int>(reader->params->stringFields),
              nullptr, static_cast<int>(reader->params->numericFields));
}

// Checks a trailing frame length read at `pos - 8` before a backward step uses it: it must
// cover at least a whole closed frame and must not reach before the first frame (a damaged 0
// would otherwise never move the walk).
fdbErrorCode previousFramePos(const mfr* reader, tableFile* file, std::int64_t pos,
                              std::int64_t* previous) {
  std::int64_t length = 0;
  if (fdbErrorCode rc = mfr_readFrameLengthAt(file, pos - 8, &length)) return rc;
  if (length < smallestClosedFrame(reader) || length > pos - headerSizeOf(reader)) {
    return FDB_HEADER_CORRUPTED;
  }
  *previous = pos - length;
  return FDB_OK;
}

void sleepBackoff(unsigned* sleepTime) {
  if (*sleepTime == 0) *sleepTime = 1;
  if (*sleepTime > 256) *sleepTime = 256;
  timespec ts{static_cast<time_t>(*sleepTime / 1000),
              static_cast<long>(*sleepTime % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
  *sleepTime *= 2;
}

// Loads the frame at pos; *isOpen tells whether its records are in the stream already
// (open frame replayed) or only its footer was read.
fdbErrorCode loadFrame(mfr* reader, tableFile* file, std::int64_t pos, int allowOpen,
                       bool* isOpen) {
  *isOpen = false;
  byteStream_clear(reader->stream);
  std::int64_t prefix = 0;
  if (fdbErrorCode rc = mfr_readFrameLengthAt(file, pos, &prefix)) return rc;
  if (prefix == 0 && pos < reader->closedBefore && reader->closedBefore <= tableFileCachedSize(file)) {
    return FDB_HEADER_CORRUPTED;  // a closed frame whose prefix was overwritten with 0
  }
  if (prefix == 0) {
    if (!allowOpen) return FDB_NO_DATA;
    *isOpen = true;
    return mfr_readFrame(reader, file, pos);
  }
  if (prefix < smallestClosedFrame(reader)) return FDB_HEADER_CORRUPTED;
  // The size known from the last query serves while the frame lies within it (a reader's
  // file only grows, and the system is asked again when it does not or a read comes short):
  // a walk that skips frames by their footers asks the system once, not once per frame.
  std::int64_t size = tableFileCachedSize(file);
  const bool known = prefix <= size - pos;
  if (!known) {
    if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
    if (prefix > size - pos) return FDB_HEADER_CORRUPTED;
  }
  if (fdbErrorCode rc = tableFileSeekSet(file, pos + prefix - reader->footerSize)) return rc;
  byteStream_rewindRead(reader->stream, 0);
  if (fdbErrorCode rc = byteStream_readFromFile(reader->stream, file, reader->footerSize)) {
    if (rc != FDB_READ_ERROR || !known) return rc;
    // Shorter than it was: a recovering writer cut it.
    if (fdbErrorCode sizeRc = tableFileGetSize(file, &size)) return sizeRc;
    return prefix > size - pos ? FDB_HEADER_CORRUPTED : rc;
  }
  std::int64_t trailing = 0;
  if (fdbErrorCode rc = frameIndex_read(reader, reader->stream, &trailing)) {
    return rc == FDB_STREAM_NOT_ENOUGH_DATA ? FDB_HEADER_CORRUPTED : rc;
  }
  if (trailing != prefix) return FDB_HEADER_CORRUPTED;
  reader->recordCount = reader->params->messagesPerFrame;
  reader->dataLength = prefix - reader->footerSize - reader->prefixSize;
  return FDB_OK;
}

// Decodes records from the read offset into the frame index, at most `limit` in all (0: a
// frame's messagesPerFrame); the first one that does not decode ends the replay. `callback` (may
// be NULL) sees each record after it was added.
fdbErrorCode replayRecords(mfr* reader, mfrTest callback, void* context, std::uint32_t limit = 0) {
  recordSlots r;
  KOSByteStream* s = reader->stream;
  if (limit == 0) limit = reader->params->messagesPerFrame;
  while (byteStream_getReadOffset(s) < byteStream_getDataLength(s) && reader->recordCount < limit) {
    const std::uint32_t start = byteStream_getReadOffset(s);
    if (decodeForward(reader, r) != FDB_OK) {
      byteStream_clearError(s);
      byteStream_resetRead(s, 0, start);
      break;
    }
    frameIndex_add(reader, &r.header, r.strings, r.numerics, byteStream_getReadOffset(s) - start);
    if (callback) {
      int cmd = MFR_GO_ON;
      if (fdbErrorCode rc = callback(&cmd, context, nullptr, &r.header, r.strings,
                                     static_cast<int>(reader->params->stringFields), r.numerics,
                                     static_cast<int>(reader->params->numericFields))) {
        return rc;
      }
    }
  }
  return FDB_OK;
}

// A u32 of the file's bytes at p, in the file's byte order.
std::uint32_t u32Of(const unsigned char* p, bool reversed) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return reversed ? __builtin_bswap32(v) : v;
}

// Reads the bytes of an open frame worth reading into the stream at offset `at` (what the stream
// holds before `at` is kept, whatever it held after is replaced), from file position `start`
// (right after the frame's prefix, or at a record of it) with `available` bytes to the end of
// the file: its records, found by their two length fields and at most messagesPerFrame of them,
// then up to kOpenFrameLookAhead bytes in which a damaged record may still show fields.
// Whatever else follows (zeros that a crash or a full disk left, gigabytes perhaps) is never
// read: memory stays bounded by the frame's records. The file is read in large pieces as the
// records are found (a small read per record would cost a system call each), and only once.
fdbErrorCode readOpenFrame(const mfr* reader, tableFile* file, std::int64_t start, std::int64_t available,
                           KOSByteStream* s, std::uint32_t at) {
  constexpr std::int64_t kPiece = 64 * 1024;
  constexpr std::int64_t kFirstPiece = 256 * 1024;
  const std::int64_t minRecord = mfr_minRecordSize(reader->params);
  const std::int64_t limit = INT32_MAX - kOpenFrameLookAhead - static_cast<std::int64_t>(at);  // 31-bit offsets
  const bool reversed = tableFileIsReversed(file) != 0;
  byteStream_resetWrite(s, at);
  byteStream_setReversed(s, reversed);
  std::int64_t have = 0;  // bytes from `start` in the stream
  auto readUpTo = [&](std::int64_t end) -> fdbErrorCode {
    end = std::min(end, available);
    if (have >= end) return FDB_OK;
    std::int64_t n = std::min(available - have, std::max(end - have, kPiece));
    const std::uint32_t room = s->capacity - s->dataLength;
    if (room < n && (s->extend == nullptr || !s->extend(s, static_cast<std::uint32_t>(n - room)))) {
      return FDB_OUT_OF_MEMORY;
    }
    if (fdbErrorCode rc = tableFileSeekSet(file, start + have)) return rc;
    while (n > 0) {  // straight into the stream
      std::size_t got = 0;
      if (fdbErrorCode rc = tableFileRead(file, s->buffer + s->dataLength, static_cast<std::size_t>(n), &got)) {
        return rc;
      }
      if (got == 0) return FDB_READ_ERROR;  // shorter than it was: cut meanwhile
      s->dataLength += static_cast<std::uint32_t>(got);
      have += static_cast<std::int64_t>(got);
      n -= static_cast<std::int64_t>(got);
    }
    return FDB_OK;
  };
  // The first piece as large as what may well be the frame (one allocation, one read).
  if (fdbErrorCode rc = readUpTo(kFirstPiece)) return rc;
  std::int64_t walked = 0;
  for (std::uint32_t n = 0; n < reader->params->messagesPerFrame && available - walked >= minRecord; ++n) {
    if (fdbErrorCode rc = readUpTo(walked + 4)) return rc;
    const std::uint32_t leading = u32Of(byteStream_getBuffer(s) + at + walked, reversed);
    if (leading < minRecord || leading > available - walked || walked + leading > limit) break;
    // A length that damage made large is checked at its end before its bytes are read.
    const std::int64_t trailingAt = walked + leading - 4;
    std::uint32_t trailing = 0;
    if (trailingAt + 4 <= have + kPiece) {
      if (fdbErrorCode rc = readUpTo(trailingAt + 4)) return rc;
      trailing = u32Of(byteStream_getBuffer(s) + at + trailingAt, reversed);
    } else if (fdbErrorCode rc = mfr_readU32At(file, start + trailingAt, &trailing)) {
      return rc;
    }
    if (trailing != leading) break;
    walked += leading;
  }
  const std::int64_t extent = std::min(available, walked + kOpenFrameLookAhead);
  if (fdbErrorCode rc = readUpTo(extent)) return rc;
  byteStream_resetWrite(s, at + std::min(have, extent));
  return FDB_OK;
}

// Rereads what the file holds from `recordStart` (an offset in the frame's data) on, replacing
// what the stream held there: bytes of a record that a crashed writer left and a recovering
// writer cut away must never be stitched to the bytes that replaced them. Only the bytes worth
// reading are read (readOpenFrame): a reader waiting at a damaged record does not read a tail
// of any length again at every wait.
fdbErrorCode rereadFrom(mfr* reader, std::int64_t pos, std::uint32_t recordStart) {
  KOSByteStream* s = reader->stream;
  byteStream_resetWrite(s, recordStart);
  tableFile* file = masterOf(reader);
  if (!file) return FDB_MASTER_INACTIVE;
  // Looking again: bytes the read buffer kept may have been cut and written anew since.
  if (fdbErrorCode rc = tableFileRefresh(file)) return rc;
  const std::int64_t size = tableFileCachedSize(file);
  const std::int64_t start = pos + reader->prefixSize + recordStart;
  if (start >= size) return FDB_OK;  // nothing there yet, or the file was cut: wait
  if (fdbErrorCode rc = readOpenFrame(reader, file, start, size - start, s, recordStart)) {
    // A read that came short because a recovering writer cut the file meanwhile: wait.
    byteStream_resetWrite(s, recordStart);
    std::int64_t now = size;
    return rc == FDB_READ_ERROR && tableFileQuerySize(file, &now) == FDB_OK && now < size ? FDB_OK : rc;
  }
  return FDB_OK;
}

// ---- damage ----
//
// A reader passes over what it cannot read and goes on with the next frame it can find; it
// never repairs. What it passed over is counted in its mfr (each frame once, however often a
// walk comes by) and reported once as a WARNING naming the table and the frame's position.

const char* tableNameOf(const mfr* reader) {
  const KOSFdbTableConfig* config = reader->storage ? tableStorage_getConfig(reader->storage) : nullptr;
  const char* path = config ? tableConfig_getMasterPath(config) : nullptr;
  return path ? path : "?";
}

// ---- footer bounds ----
//
// Frame tests skip a closed frame by the bounds in its footer, and the format has no checksum:
// bounds that a damaged byte made wrong but that still hold together cannot be seen, and a
// frame they rule out is skipped. Bounds that cannot be true are seen: a closed frame holds
// messagesPerFrame records, so every pair that each record widens is a range (min <= max), a
// connection-message-id class is either the empty pair (0, -1) or a range within the class,
// and a numeric field's two bounds have one type. Such a frame is read and its frame index
// rebuilt from its records, as for a footer that cannot be read. And a record that its frame's
// footer rules out shows those bounds to be wrong (checkFooterByEndRecords).

bool footerBoundsPossible(const mfr* reader) {
  const frameIndexBlock& lo = reader->min;
  const frameIndexBlock& hi = reader->max;
  if (lo.seqNum > hi.seqNum || lo.timestamp > hi.timestamp ||
      static_cast<std::int32_t>(lo.uniformId) > static_cast<std::int32_t>(hi.uniformId)) {
    return false;
  }
  for (int c = 0; c < MSG_ID_CLASS_COUNT; ++c) {
    const std::int32_t min = lo.connMsgId[c];
    const std::int32_t max = hi.connMsgId[c];
    if (min == 0 && max == -1) continue;  // no record of the class
    if (min > max || msgIdClass_of(min) != c || msgIdClass_of(max) != c) return false;
  }
  for (std::uint32_t k = 0; k < reader->params->numericFields; ++k) {
    const mtNumericField& min = lo.numerics[k];
    const mtNumericField& max = hi.numerics[k];
    if (min.type != max.type) return false;
    if (min.type == MT_NUMERIC_LONG && min.value.l > max.value.l) return false;
    if (min.type == MT_NUMERIC_DOUBLE && min.value.d > max.value.d) return false;  // NaN compares false
  }
  return true;
}

// Loads the frame at pos for a walk: a closed frame whose footer bounds cannot be true is
// damaged (24) like one whose footer cannot be read.
fdbErrorCode loadWalkFrame(mfr* reader, tableFile* file, std::int64_t pos, bool* isOpen) {
  const fdbErrorCode rc = loadFrame(reader, file, pos, 1, isOpen);
  if (rc == FDB_OK && !*isOpen && !footerBoundsPossible(reader)) return FDB_HEADER_CORRUPTED;
  return rc;
}

template <typename T>
bool outside(T value, T min, T max) {
  return value < min || value > max;
}

// False when the record lies outside the bounds of the footer loaded for its frame.
bool recordWithinFooter(const mfr* reader, const recordSlots& r) {
  const frameIndexBlock& lo = reader->min;
  const frameIndexBlock& hi = reader->max;
  const mtRecordHeader& h = r.header;
  if (outside(h.msgSeqNum, lo.seqNum, hi.seqNum) || outside(h.timestamp, lo.timestamp, hi.timestamp) ||
      outside(static_cast<std::int32_t>(h.uniformId), static_cast<std::int32_t>(lo.uniformId),
              static_cast<std::int32_t>(hi.uniformId))) {
    return false;
  }
  const int c = msgIdClass_of(h.connectionMsgId);
  if (c >= 0 && outside(h.connectionMsgId, lo.connMsgId[c], hi.connMsgId[c])) return false;
  for (std::uint32_t k = 0; k < reader->params->numericFields; ++k) {
    const mtNumericField& v = r.numerics[k];
    const mtNumericField& min = lo.numerics[k];
    const mtNumericField& max = hi.numerics[k];
    if (v.type == MT_NUMERIC_NULL) continue;
    if (min.type == MT_NUMERIC_NULL) return false;  // the footer says the frame has no value
    if (min.type == MT_NUMERIC_LONG && v.type == MT_NUMERIC_LONG) {
      if (outside(v.value.l, min.value.l, max.value.l)) return false;
      continue;
    }
    const double x = v.type == MT_NUMERIC_DOUBLE ? v.value.d : static_cast<double>(v.value.l);
    const double a = min.type == MT_NUMERIC_DOUBLE ? min.value.d : static_cast<double>(min.value.l);
    const double b = max.type == MT_NUMERIC_DOUBLE ? max.value.d : static_cast<double>(max.value.l);
    if (x < a || x > b) return false;  // NaN on either side rules nothing out
  }
  return true;
}

// `lost` counts the records the frame held (its footer or its length says messagesPerFrame)
// and that could not be read.
void reportDamage(mfr* reader, const char* function, std::int64_t pos, const char* what,
                  std::uint32_t lost) {
  mfrDamage& d = reader->damage;
  for (std::int64_t seen : d.recent) {
    if (seen == pos) return;
  }
  d.recent[d.recentNext++ % std::size(d.recent)] = pos;
  ++d.frames;
  d.lostRecords += lost;
  fdbLog_warning(function, "table %s: frame at position %" PRId64 ": %s; %u record(s) could not be read\n",
                 tableNameOf(reader), pos, what, static_cast<unsigned>(lost));
}

// The index block as the file holds it now (mfr.h, "The table's end").
fdbErrorCode readTableEnd(const mfr* reader, tableFile* file, mfrTableEnd* end) {
  return mfr_readTableEnd(reader->storage, reader->params, file, end);
}

// Where a forward walk ended: the file position after the last records it passed (-1: a
// backward walk, which ends at the first frame), and how many records it passed since the first
// frame (-1: not counted).
struct walkEndPoint {
  std::int64_t pos;
  std::int64_t records;
};

// The records a walk passed and those it counted as lost (-1: not counted).
std::int64_t recordsCounted(const mfr* reader, walkEndPoint walked) {
  return walked.records < 0 ? -1 : walked.records + static_cast<std::int64_t>(reader->damage.lostRecords);
}

// Whether a walk that ended at `walked` fell short of the end of the table, as the file holds it
// now: a file shorter than the table its index block names was cut after those records were
// written (a writer only appends, and saves the block after the bytes it names), so records are
// missing; and a walk that ends before the end the block names (mfr.h, "The table's end"), by
// position or by count (the records it passed and those it counted as lost fewer than the block
// names), did not reach every record the block names. Never while a writer holds the table: a
// read is no snapshot of bytes that are being written (the system copies a write into the file
// page by page, and a read beside it may take part of it), so the block may read half saved.
// The block is read after the writer's lock and before the file's size: a live writer may append
// and save the block between two reads, and a size read first would be older than the block.
bool endMissed(const mfr* reader, tableFile* file, walkEndPoint walked, mfrTableEnd* end) {
  const std::int64_t counted = recordsCounted(reader, walked);
  return readTableEnd(reader, file, end) == FDB_OK && !end->writer &&
         (!end->named || end->size > end->fileSize || (walked.pos >= 0 && walked.pos < end->size) ||
          (counted >= 0 && counted < end->records));
}

// A walk that reached the end of the table and fell short of it (endMissed) reports a cut, once
// per reader. The block is read again from the file before it counts, and only where the file
// has not grown past `seen` since: a size the file had when the walk's reads began, or later (a
// file that grew beyond it was appended to by a writer that may have closed the table before the
// block was read here; the next step reads on).
void reportCut(mfr* reader, const char* function, walkEndPoint walked, std::int64_t seen) {
  if (reader->damage.cut) return;
  tableFile* file = masterOf(reader);
  mfrTableEnd end;
  if (!file) return;
  if (!endMissed(reader, file, walked, &end) || tableFileRefresh(file) != FDB_OK ||
      !endMissed(reader, file, walked, &end)) {
    return;
  }
  if (seen >= 0 && end.fileSize > seen) return;
  reader->damage.cut = 1;
  if (!end.named) {
    fdbLog_warning(function,
                   "table %s: its index block does not hold together (open frame at position %" PRId64
                   ", table size %" PRId64 ", %u record(s), in a file of %" PRId64
                   " bytes) and names no end of the table; the records were read as the file holds them. "
                   "tableadmin compact --keep-readable makes a new one, as a writer opening the table does where it can\n",
                   tableNameOf(reader), end.openFrame, end.size, static_cast<unsigned>(end.records), end.fileSize);
  } else if (end.size > end.fileSize) {
    fdbLog_warning(function,
                   "table %s: the file ends at position %" PRId64 ", before position %" PRId64
                   " where its index block ends the table; records are missing (the index block names %u record(s))\n",
                   tableNameOf(reader), end.fileSize, end.size, static_cast<unsigned>(end.records));
  } else if (walked.pos >= 0 && walked.pos < end.size) {
    fdbLog_warning(function,
                   "table %s: the readable records end at position %" PRId64 ", before position %" PRId64
                   " where its index block ends the table; records are missing (the index block names %u record(s))\n",
                   tableNameOf(reader), walked.pos, end.size, static_cast<unsigned>(end.records));
  } else {
    fdbLog_warning(function,
                   "table %s: %" PRId64 " record(s) were read or counted lost; records are missing (the index block names %u record(s))\n",
                   tableNameOf(reader), recordsCounted(reader, walked), static_cast<unsigned>(end.records));
  }
}

// The first and the last record of a closed frame whose records were just read (read by its
// footer), against that footer. Where MsgSeqNum, uniform id and time stamp rise through a table,
// as they do in a message log, these two records carry the frame's bounds of them, so a bound
// that is wrong but still a range shows here, at the cost of two records a frame. The records
// themselves are read as they are.
void checkFooterByEndRecords(mfr* reader, std::int64_t pos) {
  KOSByteStream* s = reader->stream;
  recordSlots r;
  byteStream_resetRead(s, BYTE_STREAM_FORWARD, 0);
  bool wrong = decodeForward(reader, r) == FDB_OK && !recordWithinFooter(reader, r);
  byteStream_clearError(s);
  byteStream_resetRead(s, BYTE_STREAM_FORWARD, static_cast<std::uint32_t>(reader->dataLength));
  wrong = wrong || (decodeBackward(reader, r) == FDB_OK && !recordWithinFooter(reader, r));
  byteStream_clearError(s);
  byteStream_rewindRead(s, BYTE_STREAM_FORWARD);
  if (wrong) reportDamage(reader, "mfr_readFrame", pos, "the bounds in its footer are wrong", 0);
}

// The records of a closed frame whose data (dataEnd bytes: records only) is in the stream, past
// a damaged one. The records before it [0, headEnd) and after it [tailStart, dataEnd) that are
// already known are extended, forward from headEnd and backward from tailStart by the records'
// trailing lengths, as far as records decode and never beyond messagesPerFrame in all. The tail
// is then moved to headEnd: the stream holds recordCount whole records in dataLength bytes, and
// skippedBytes counts the damaged bytes left out (the frame's end stays where it was). Returns
// headEnd, where the tail now starts.
//
// A damaged region that may hide frame boundaries (`region`: its end was found by searching,
// not read from its lengths) holds the records of its first frame from its start and those of
// its last frame back from its end: each side reads up to messagesPerFrame records, so that a
// damaged boundary between two frames costs only the records the damage covers. Neither side
// reads past a whole frame of records, so footer bytes are never decoded as records. *tailOut
// (may be NULL) gets the records read back from the end.
std::uint32_t salvageRecords(mfr* reader, std::uint32_t dataEnd, std::uint32_t head,
                             std::uint32_t headEnd, std::uint32_t tail, std::uint32_t tailStart,
                             bool region = false, std::uint32_t* tailOut = nullptr) {
  KOSByteStream* s = reader->stream;
  const std::uint32_t mpf = reader->params->messagesPerFrame;
  const std::uint32_t minRecord = mfr_minRecordSize(reader->params);
  const auto headRoom = [&] { return region ? head < mpf : head + tail < mpf; };
  const auto tailRoom = [&] { return region ? tail < mpf : head + tail < mpf; };
  byteStream_resetWrite(s, dataEnd);
  recordSlots r;
  byteStream_resetRead(s, BYTE_STREAM_FORWARD, headEnd);
  while (headRoom() && headEnd < tailStart) {
    if (decodeForward(reader, r) != FDB_OK || byteStream_getReadOffset(s) > tailStart) break;
    headEnd = byteStream_getReadOffset(s);
    ++head;
  }
  byteStream_clearError(s);
  while (tailRoom() && tailStart - headEnd >= minRecord) {
    std::uint32_t length = 0;
    byteStream_resetRead(s, BYTE_STREAM_FORWARD, tailStart - 4);
    byteStream_readU32(s, &length);
    if (byteStream_getError(s) || length < minRecord || length > tailStart - headEnd) break;
    byteStream_resetRead(s, BYTE_STREAM_FORWARD, tailStart - length);
    if (decodeForward(reader, r) != FDB_OK || byteStream_getReadOffset(s) != tailStart) break;
    tailStart -= length;
    ++tail;
  }
  byteStream_clearError(s);
  unsigned char* buffer = byteStream_getBuffer(s);
  if (tailStart > headEnd) std::memmove(buffer + headEnd, buffer + tailStart, dataEnd - tailStart);
  const std::uint32_t kept = headEnd + (dataEnd - tailStart);
  byteStream_resetWrite(s, kept);
  byteStream_resetRead(s, BYTE_STREAM_FORWARD, headEnd);
  reader->skippedBytes += tailStart - headEnd;
  reader->skippedFrom = headEnd;
  reader->recordCount = head + tail;
  reader->dataLength = kept;
  reader->frameDamaged = 1;
  if (tailOut) *tailOut = tail;
  return headEnd;
}

// A closed frame read whole for a backward walk: when its records do not all read forward, the
// damaged ones are left out now (as a forward walk does), so that a position counted from the
// frame's end names the same record forwards (an iterator turns a backward seek around).
void salvageForward(mfr* reader, std::int64_t pos, const char* function) {
  KOSByteStream* s = reader->stream;
  const std::uint32_t mpf = reader->params->messagesPerFrame;
  if (reader->recordCount < mpf || reader->frameDamaged) return;
  const auto dataEnd = static_cast<std::uint32_t>(reader->dataLength);
  byteStream_resetRead(s, BYTE_STREAM_FORWARD, 0);
  recordSlots r;
  for (std::uint32_t n = 0; n < reader->recordCount; ++n) {
    const std::uint32_t start = byteStream_getReadOffset(s);
    if (decodeForward(reader, r) != FDB_OK) {
      byteStream_clearError(s);
      salvageRecords(reader, dataEnd, n, start, 0, dataEnd);
      reportDamage(reader, function, pos, "some of its records are damaged", mpf - reader->recordCount);
      return;
    }
  }
}

// Rebuilds the frame index from the records in the stream (those of a frame whose footer
// cannot be read), so that frame tests judge exactly the records the walk will read.
void reindexRecords(mfr* reader) {
  const std::int64_t skipped = reader->skippedBytes;
  const std::int64_t skippedFrom = reader->skippedFrom;
  const int endUnknown = reader->frameEndUnknown;
  const std::uint32_t pastEnd = reader->pastEndRecords;
  // Whole records only, one after the other: as many as were kept (a region that hid frame
  // boundaries keeps more than one frame holds).
  const std::uint32_t kept = std::max(reader->recordCount, reader->params->messagesPerFrame);
  mfr_resetFrame(reader, 1);
  byteStream_rewindRead(reader->stream, BYTE_STREAM_FORWARD);
  replayRecords(reader, nullptr, nullptr, kept);
  byteStream_rewindRead(reader->stream, BYTE_STREAM_FORWARD);
  reader->skippedBytes = skipped;
  reader->skippedFrom = skippedFrom;
  reader->frameEndUnknown = endUnknown;
  reader->pastEndRecords = pastEnd;
  reader->frameDamaged = 1;
}

// The records a dead writer appended after the table's end its index block names, read into the
// stream after the dataLength bytes of records in hand, as bytes past the end are read on a
// sound table: as far as whole records go (a torn or damaged one ends them), and no more than
// the open frame holds besides the records the block names in it. Counted in recordCount,
// dataLength and pastEndRecords.
fdbErrorCode readPastTableEnd(mfr* reader, tableFile* file, const mfrTableEnd& end) {
  KOSByteStream* s = reader->stream;
  const auto kept = static_cast<std::uint32_t>(reader->dataLength);
  const std::uint32_t mpf = reader->params->messagesPerFrame;
  const std::uint32_t room = mpf - std::min(mpf, std::max(end.openRecords, reader->recordCount));
  if (room == 0 || end.fileSize <= end.size) return FDB_OK;
  if (fdbErrorCode rc = readOpenFrame(reader, file, end.size, end.fileSize - end.size, s, kept)) return rc;
  recordSlots r;
  std::uint32_t past = 0;
  std::uint32_t at = kept;
  byteStream_resetRead(s, BYTE_STREAM_FORWARD, kept);
  while (past < room && at < byteStream_getDataLength(s) && decodeForward(reader, r) == FDB_OK) {
    at = byteStream_getReadOffset(s);
    ++past;
  }
  byteStream_clearError(s);
  byteStream_resetWrite(s, at);
  reader->recordCount += past;
  reader->dataLength = at;
  reader->pastEndRecords = past;
  return FDB_OK;
}

// How many of the records in hand (those of a frame read from its start) end within the first
// `bytes` bytes of its data.
std::uint32_t recordsWithin(mfr* reader, std::int64_t bytes) {
  KOSByteStream* s = reader->stream;
  std::uint32_t n = 0;
  for (std::int64_t at = 0; n < reader->recordCount; ++n) {
    std::uint32_t length = 0;
    byteStream_resetRead(s, BYTE_STREAM_FORWARD, static_cast<std::uint32_t>(at));
    byteStream_readU32(s, &length);
    if (byteStream_getError(s) || at + length > bytes) break;
    at += length;
  }
  byteStream_clearError(s);
  byteStream_rewindRead(s, BYTE_STREAM_FORWARD);
  return n;
}

// The open frame at pos, whose records the reader holds from its start (recordCount of them in
// dataLength bytes). Where no writer holds the table and its index block names this frame as
// the open one, the frame's records end where the block ends the table (mfr.h, "The table's
// end"): records that stop before that end stop at damage, and those after it are read back
// from that end by their trailing lengths, as in a closed frame; the whole records a dead
// writer appended after that end follow them. A frame whose prefix is damaged (not 0) is
// damaged wherever its records end; those of its records that run on past that end are the
// dead writer's too. The frame is reported with the records the block names in
// it that could not be read, and no frame follows it (frameEndUnknown). False where the rule
// does not apply: the frame's records end where they stop, as always.
bool salvageOpenFrame(mfr* reader, tableFile* file, std::int64_t pos, bool prefixDamaged, const char* function,
                      fdbErrorCode* rc) {
  *rc = FDB_OK;
  const std::int64_t recordsEnd = pos + reader->prefixSize + reader->dataLength;
  mfrTableEnd end;
  if (readTableEnd(reader, file, &end) != FDB_OK || !end.named ||
      end.openFrame != pos || end.size > end.fileSize || (end.size <= recordsEnd && !prefixDamaged) ||
      end.size - pos - reader->prefixSize > INT32_MAX) {
    return false;
  }
  if (end.size < recordsEnd) {
    reader->pastEndRecords = reader->recordCount - recordsWithin(reader, end.size - pos - reader->prefixSize);
  }
  if (end.size > recordsEnd) {
    const auto dataEnd = static_cast<std::uint32_t>(end.size - pos - reader->prefixSize);
    const std::uint32_t head = reader->recordCount;
    const auto headEnd = static_cast<std::uint32_t>(reader->dataLength);
    byteStream_clear(reader->stream);
    if ((*rc = tableFileSeekSet(file, pos + reader->prefixSize)) ||
        (*rc = byteStream_readFromFile(reader->stream, file, dataEnd))) {
      return true;
    }
    salvageRecords(reader, dataEnd, head, headEnd, 0, dataEnd);
    if ((*rc = readPastTableEnd(reader, file, end))) return true;
    reindexRecords(reader);
  }
  reader->frameDamaged = 1;
  reader->frameEndUnknown = 1;
  // Bytes left out between the records held one record at least, also where a damaged count in
  // the block names no more records than were found.
  const std::uint32_t named = reader->recordCount - reader->pastEndRecords;
  const std::uint32_t lost = end.openRecords > named ? end.openRecords - named : reader->skippedBytes > 0 ? 1 : 0;
  if (function) {
    reportDamage(reader, function, pos,
                 prefixDamaged ? "the open frame's length cannot be read" : "some of its records are damaged", lost);
  }
  return true;
}

// The open frame at pos just replayed (prefix 0): salvageOpenFrame where its records stop
// before the end of the file. The records in hand may be older than a writer's last bytes (a
// record read half written, which the writer then completed before it saved the index block and
// released the table): where no writer holds the table now, the frame is replayed once more from
// the file as it is, and only records that still stop short are damage.
fdbErrorCode salvageOpenFrameAt(mfr* reader, tableFile* file, std::int64_t pos, const char* function) {
  auto stopsShort = [&] {
    return reader->recordCount < reader->params->messagesPerFrame && !reader->frameDamaged &&
           pos + reader->prefixSize + reader->dataLength < tableFileCachedSize(file);
  };
  if (!stopsShort()) return FDB_OK;
  mfrTableEnd end;
  if (readTableEnd(reader, file, &end) != FDB_OK || !end.named || end.openFrame != pos) return FDB_OK;
  fdbErrorCode rc = tableFileRefresh(file);
  if (rc == FDB_OK) rc = mfr_readFrame(reader, file, pos);
  if (rc == FDB_OK && stopsShort()) salvageOpenFrame(reader, file, pos, false, function, &rc);
  return rc;
}

// True when a closed frame reads whole at pos as far as its lengths tell: a prefix that lies
// within [pos, limit) and that the trailing length at its end repeats.
bool frameLengthsAgreeAt(const mfr* reader, tableFile* file, std::int64_t pos, std::int64_t limit) {
  std::int64_t prefix = 0, trailing = 0;
  return mfr_readFrameLengthAt(file, pos, &prefix) == FDB_OK && prefix >= smallestClosedFrame(reader) &&
         prefix <= limit - pos && mfr_readFrameLengthAt(file, pos + prefix - 8, &trailing) == FDB_OK &&
         trailing == prefix;
}

// True when a whole record starts at file position `start` and ends by `limit` (`ending`: it
// ends right there).
bool wholeRecordAt(const mfr* reader, tableFile* file, std::int64_t start, std::int64_t limit, bool ending) {
  std::uint32_t length = 0;
  if (mfr_readU32At(file, start, &length) != FDB_OK || length < mfr_minRecordSize(reader->params) ||
      length > limit - start || (ending && start + length != limit)) {
    return false;
  }
  std::vector<unsigned char> bytes(length);
  if (tableFileSeekSet(file, start) != FDB_OK || tableFileReadExact(file, bytes.data(), bytes.size()) != FDB_OK) {
    return false;
  }
  KOSByteStream stream;
  byteStream_init(&stream, bytes.data(), length);
  byteStream_resetWrite(&stream, length);
  byteStream_setReversed(&stream, tableFileIsReversed(file));
  recordSlots r;
  return mfr_readRecord(&r.header, r.strings, reader->params->stringFields, r.numerics, reader->params->numericFields,
                        &stream) == FDB_OK &&
         byteStream_getReadOffset(&stream) == length;
}

// True when the frame of `length` bytes at `at` begins or ends with a whole record: two lengths
// that agree may also be those of two other frames of the same length, 8 bytes before a frame
// between them.
bool endRecordReads(const mfr* reader, tableFile* file, std::int64_t at, std::int64_t length) {
  const std::int64_t dataEnd = at + length - reader->footerSize;
  std::uint32_t last = 0;
  return wholeRecordAt(reader, file, at + reader->prefixSize, dataEnd, false) ||
         (mfr_readU32At(file, dataEnd - 4, &last) == FDB_OK && last <= dataEnd - at - reader->prefixSize &&
          wholeRecordAt(reader, file, dataEnd - last, dataEnd, true));
}

// True when `at` is a frame boundary as its two sides read it where each frame lost its other
// length (damage over the first frame's prefix and the second one's end): the trailing length
// before it leads back to a frame start at or after `from`, the prefix after it ends the frame
// by `limit`, and the records on both sides (the last before the footer, the first after the
// prefix) read whole.
bool boundaryReadsAt(const mfr* reader, tableFile* file, std::int64_t at, std::int64_t from, std::int64_t limit) {
  const std::int64_t smallest = smallestClosedFrame(reader);
  std::int64_t before = 0, after = 0;
  if (mfr_readFrameLengthAt(file, at - 8, &before) != FDB_OK || before < smallest || before > at - from ||
      mfr_readFrameLengthAt(file, at, &after) != FDB_OK || after < smallest || after > limit - at) {
    return false;
  }
  const std::int64_t lastEnd = at - reader->footerSize;
  std::uint32_t lastLength = 0;
  return mfr_readU32At(file, lastEnd - 4, &lastLength) == FDB_OK && lastLength <= lastEnd - (at - before) &&
         wholeRecordAt(reader, file, lastEnd - lastLength, lastEnd, true) &&
         wholeRecordAt(reader, file, at + reader->prefixSize, at + after - reader->footerSize, false);
}

// Where the frame after the damaged frame at pos starts when its own lengths do not tell (pos
// before the open frame the index block names, which is a frame boundary as a frame's end is):
// the first place after pos where a frame reads whole by its lengths, or where a boundary reads
// from both of its sides, before the frames that chain back from the open frame by their
// trailing lengths; else the first of those frames.
std::int64_t nextFrameAfterDamage(const mfr* reader, tableFile* file, std::int64_t pos) {
  std::int64_t next = reader->closedBefore;
  for (std::int64_t previous = 0; previousFramePos(reader, file, next, &previous) == FDB_OK && previous > pos;
       next = previous) {
    std::int64_t prefix = 0;
    if (mfr_readFrameLengthAt(file, previous, &prefix) != FDB_OK || prefix != next - previous) break;
  }
  // Read in large pieces: a prefix candidate at every byte, its trailing length read only for
  // a length that fits.
  const bool reversed = tableFileIsReversed(file) != 0;
  const std::int64_t smallest = smallestClosedFrame(reader);
  constexpr std::int64_t kPiece = 64 * 1024;
  std::vector<unsigned char> piece;
  for (std::int64_t from = pos + smallest; from + 8 <= next;) {
    const std::int64_t n = std::min(kPiece + 7, next - from);
    piece.resize(static_cast<std::size_t>(n));
    if (tableFileSeekSet(file, from) != FDB_OK || tableFileReadExact(file, piece.data(), piece.size()) != FDB_OK) break;
    for (std::int64_t i = 0; i + 8 <= n; ++i) {
      std::int64_t length = 0;
      std::memcpy(&length, piece.data() + i, sizeof length);
      if (reversed) length = static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(length)));
      if (length >= smallest && length <= next - from - i &&
          ((frameLengthsAgreeAt(reader, file, from + i, next) && endRecordReads(reader, file, from + i, length)) ||
           boundaryReadsAt(reader, file, from + i, pos, next))) {
        return from + i;
      }
    }
    from += n - 7;
  }
  return next;
}

// The frame at pos, whose footer cannot be loaded (its prefix is not 0): its records are read
// from the data between its prefix and its end when the end is known (knownEnd, from a walk
// that came back from the next frame, or a prefix that the trailing length at its end
// repeats), else like an open frame, where a frame whose messagesPerFrame records all decode
// ends after them and its footer. A frame whose end stays unknown is the last one a forward
// walk can read (frameEndUnknown). The frame index is rebuilt from the records read.
fdbErrorCode loadDamagedFrame(mfr* reader, tableFile* file, std::int64_t pos, std::int64_t knownEnd,
                              const char* function) {
  const std::uint32_t mpf = reader->params->messagesPerFrame;
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
  std::int64_t prefix = 0;
  if (fdbErrorCode rc = mfr_readFrameLengthAt(file, pos, &prefix)) return rc;
  std::int64_t end = -1;
  if (knownEnd > pos) {
    end = knownEnd;
  } else if (prefix >= smallestClosedFrame(reader) && prefix <= size - pos) {  // footer damaged?
    std::int64_t trailing = 0;
    if (mfr_readFrameLengthAt(file, pos + prefix - 8, &trailing) == FDB_OK && trailing == prefix) {
      end = pos + prefix;
    }
  }
  if (end < 0 && pos < reader->closedBefore && reader->closedBefore <= size) {
    // The prefix tells nothing: the frame ends where the trailing lengths, followed back from
    // the open frame, lead to it (as a backward walk comes to it).
    for (std::int64_t at = reader->closedBefore, previous = 0; at > pos; at = previous) {
      if (previousFramePos(reader, file, at, &previous) != FDB_OK || previous < pos) break;
      if (previous == pos) end = at;
    }
  }
  // A footer that reads whole may still hold bounds that cannot be true.
  bool isOpen = false;
  const char* footerWhat = "its footer cannot be read";
  if (loadFrame(reader, file, pos, 0, &isOpen) == FDB_OK && !footerBoundsPossible(reader)) {
    footerWhat = "the bounds in its footer cannot be true";
  }
  // The records between the prefix and the footer of a frame that ends at `end`, read from
  // both ends; false when that data cannot be there. Where the frame's own prefix does not
  // name that end, the bytes up to it may hold several frames whose boundaries the damage
  // hides (salvageRecords, `region`); *tail gets the records read back from the end.
  const char* what = nullptr;
  std::uint32_t tail = 0;
  auto salvageUpTo = [&](std::int64_t end, fdbErrorCode* rc) {
    const std::int64_t dataLength = end - pos - reader->prefixSize - reader->footerSize;
    if (end < 0 || dataLength < 0 || dataLength > INT32_MAX) return false;
    mfr_reset(reader);
    if ((*rc = tableFileSeekSet(file, pos + reader->prefixSize)) ||
        (*rc = byteStream_readFromFile(reader->stream, file, static_cast<std::uint32_t>(dataLength)))) {
      return true;
    }
    salvageRecords(reader, static_cast<std::uint32_t>(dataLength), 0, 0, 0, static_cast<std::uint32_t>(dataLength),
                   prefix != end - pos, &tail);
    what = prefix == end - pos ? footerWhat : "its length cannot be read";
    return true;
  };
  // The frame's end found by searching (nextFrameAfterDamage) may lie several frames further
  // on. Where the records read back from it fill a frame, that frame starts right before them:
  // a boundary the damage hid. The damaged frame ends there, and the walk reads that frame
  // next (its own damaged prefix makes it a damaged frame in turn), so that every frame of the
  // region gives its records from its start and its end.
  auto salvageRegion = [&](std::int64_t end, fdbErrorCode* rc) {
    if (!salvageUpTo(end, rc)) return false;
    while (*rc == FDB_OK && tail == mpf && prefix != end - pos) {
      const std::int64_t tailBytes = reader->dataLength - reader->skippedFrom;
      const std::int64_t lastFrame = end - reader->footerSize - tailBytes - reader->prefixSize;
      if (lastFrame - pos < smallestClosedFrame(reader)) break;
      end = lastFrame;
      salvageUpTo(end, rc);
    }
    return true;
  };
  fdbErrorCode salvaged = FDB_OK;
  mfr_reset(reader);
  if (salvageUpTo(end, &salvaged)) {
    if (salvaged) return salvaged;
  } else {
    // As far as its records go, whatever its damaged prefix claims.
    const std::int64_t available = std::max<std::int64_t>(0, size - pos - reader->prefixSize);
    if (fdbErrorCode rc = readOpenFrame(reader, file, pos + reader->prefixSize, available, reader->stream, 0)) {
      return rc;
    }
    byteStream_rewindRead(reader->stream, BYTE_STREAM_FORWARD);
    mfr_indexRecords(reader);
    byteStream_resetWrite(reader->stream, reader->dataLength);
    const std::int64_t frameEnd = pos + reader->prefixSize + reader->dataLength + reader->footerSize;
    const bool beforeOpen = pos < reader->closedBefore && reader->closedBefore <= size;
    if (reader->recordCount < mpf && !beforeOpen && salvageOpenFrame(reader, file, pos, true, function, &salvaged)) {
      return salvaged;  // the open frame the index block names, its prefix damaged
    }
    if (beforeOpen && (reader->recordCount < mpf || frameEnd > reader->closedBefore) &&
        salvageRegion(nextFrameAfterDamage(reader, file, pos), &salvaged)) {
      // Its end cannot be read, or its records would pass the open frame's start: the frame
      // ends where the next frame is found, and the walk goes on there.
      if (salvaged) return salvaged;
    } else if (reader->recordCount < mpf && prefix >= smallestClosedFrame(reader) && prefix <= size - pos &&
        salvageUpTo(pos + prefix, &salvaged)) {
      // A record does not decode and the trailing length does not confirm the prefix: the
      // prefix is still where the frame ends for the walks that follow the prefixes (a backward
      // walk past a damaged trailing length), so the records behind the damaged one are read
      // back from there, and the walk goes on after it, as those walks do.
      if (salvaged) return salvaged;
    } else if (reader->recordCount < mpf) {
      reader->frameEndUnknown = 1;
      what = prefix > size - pos ? "the file ends inside it"
                                 : "its footer cannot be read and the frames after it cannot be found";
    } else if (frameEnd > size) {
      what = "the file ends inside it";
    } else {
      what = frameEnd - pos == prefix ? "its footer cannot be read" : "its length cannot be read";
    }
  }
  reindexRecords(reader);
  // A region that held more records than one frame holds hid frame boundaries: it held at least
  // as many frames as its records fill. How many more it hid cannot be told from its records,
  // so only what those frames held beyond the records read counts as not read.
  const std::uint32_t frames = std::max<std::uint32_t>(1, (reader->recordCount + mpf - 1) / mpf);
  if (function) reportDamage(reader, function, pos, what, frames * mpf - reader->recordCount);
  return FDB_OK;
}

// Where the frame at pos ends as a forward walk finds it: by its footer, or, for a frame whose
// footer cannot be loaded, as the walk reads it (loadDamagedFrame, not reported here: the walk
// that reads the frame reports it). False for the open frame, the end of the table and a frame
// whose end cannot be found. The reader's frame in hand is replaced.
bool forwardFrameEnd(mfr* reader, tableFile* file, std::int64_t pos, std::int64_t* end) {
  bool isOpen = false;
  mfr_reset(reader);
  const fdbErrorCode rc = loadWalkFrame(reader, file, pos, &isOpen);
  if (isOpen || (rc && (!mfr_isDecodeFailure(rc) || rc == FDB_NO_DATA))) return false;
  if (rc && (loadDamagedFrame(reader, file, pos, -1, nullptr) || reader->frameEndUnknown)) return false;
  *end = pos + reader->prefixSize + reader->dataLength + reader->skippedBytes + reader->footerSize;
  return true;
}

// The frame before the frame at pos. The trailing length before pos names it where a frame
// starts there (its prefix repeats that length); else the frames are followed from the first
// one as the forward walk finds them, so that a backward walk comes back through every frame a
// forward walk reads. Where neither leads to pos, a trailing length that lies within the
// table is taken as it reads (a frame whose prefix is damaged too). The frame in hand is
// replaced.
fdbErrorCode previousFrame(mfr* reader, tableFile* file, std::int64_t pos, std::int64_t* previous) {
  const fdbErrorCode rc = previousFramePos(reader, file, pos, previous);
  std::int64_t prefix = 0;
  if (rc == FDB_OK && mfr_readFrameLengthAt(file, *previous, &prefix) == FDB_OK && prefix == pos - *previous) {
    return FDB_OK;
  }
  if (rc && rc != FDB_HEADER_CORRUPTED) return rc;
  const std::int64_t byTrailing = *previous;
  for (std::int64_t at = headerSizeOf(reader), end = 0; at < pos && forwardFrameEnd(reader, file, at, &end) && end <= pos;
       at = end) {
    if (end == pos) {
      *previous = at;
      return FDB_OK;
    }
  }
  *previous = byTrailing;
  return rc;
}

}  // namespace

// ---- reading frames ----

fdbErrorCode mfr_readFrameData(mfr* reader, tableFile* file, std::int64_t pos,
                               std::int64_t* frameLength) {
  *frameLength = 0;
  fdbStatsX_addFrameDecoded();
  KOSByteStream* s = reader->stream;
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
  byteStream_rewindRead(s, 0);
  if (pos == size) {
    byteStream_clear(s);
    return FDB_OK;
  }
  std::int64_t prefix = 0;
  if (fdbErrorCode rc = mfr_readFrameLengthAt(file, pos, &prefix)) return rc;
  // A stored length is used only when the frame it claims lies within the file. An open frame,
  // or a prefix that cannot be this frame's length, is read as far as its records go.
  const std::int64_t available = size - pos - 8;
  const bool closed = prefix >= 8 && prefix - 8 <= available;
  if (!closed) {
    if (fdbErrorCode rc = readOpenFrame(reader, file, pos + 8, available, s, 0)) return rc;
    byteStream_rewindRead(s, 0);
    return FDB_OK;
  }
  const std::int64_t toRead = prefix - 8;
  if (toRead > INT32_MAX) return FDB_HEADER_CORRUPTED;
  if (fdbErrorCode rc = tableFileSeekSet(file, pos + 8)) return rc;
  if (fdbErrorCode rc = byteStream_readFromFile(s, file, static_cast<std::uint32_t>(toRead))) {
    return rc;
  }
  byteStream_rewindRead(s, 0);
  *frameLength = closed ? prefix - 8 : 0;
  return FDB_OK;
}

fdbErrorCode mfr_readFrame(mfr* reader, tableFile* file, std::int64_t pos) {
  byteStream_clear(reader->stream);
  std::int64_t frameLength = 0;
  if (fdbErrorCode rc = mfr_readFrameData(reader, file, pos, &frameLength)) return rc;
  const std::int64_t dataRead = byteStream_getDataLength(reader->stream);
  if (frameLength == 0 || frameLength > dataRead) {
    // Open (or cut short): rebuild the index from the records that are there.
    reader->recordCount = 0;
    reader->dataLength = 0;
    return mfr_indexRecords(reader);
  }
  if (frameLength < static_cast<std::int64_t>(reader->footerSize)) return FDB_HEADER_CORRUPTED;
  reader->recordCount = reader->params->messagesPerFrame;
  reader->dataLength = frameLength - reader->footerSize;
  if (byteStream_resetRead(reader->stream, 0, static_cast<std::uint32_t>(reader->dataLength)) < 0) {
    return byteStream_getError(reader->stream);
  }
  fdbErrorCode rc = frameIndex_read(reader, reader->stream, nullptr);
  byteStream_rewindRead(reader->stream, 0);
  return rc;
}

fdbErrorCode mfr_readFrameFromMaster(mfr* reader, std::int64_t pos) {
  tableFile* file = masterOf(reader);
  if (!file) return FDB_MASTER_INACTIVE;
  return mfr_readFrame(reader, file, pos);
}

fdbErrorCode mfr_indexRecords(mfr* reader) { return replayRecords(reader, nullptr, nullptr); }

fdbErrorCode mfr_loadFrame(mfr* reader, tableFile* file, std::int64_t pos, int allowOpen) {
  bool isOpen = false;
  return loadFrame(reader, file, pos, allowOpen, &isOpen);
}

fdbErrorCode mfr_loadFrameFromMaster(mfr* reader, std::int64_t pos) {
  tableFile* file = masterOf(reader);
  if (!file) return FDB_MASTER_INACTIVE;
  return mfr_loadFrame(reader, file, pos, 1);
}

fdbErrorCode mfr_loadPreviousFrame(mfr* reader, tableFile* file, std::int64_t endPos) {
  if (endPos <= headerSizeOf(reader)) {
    mthStaticIndexes_init(&reader->staticIndexes);
    return FDB_OK;
  }
  std::int64_t start = 0;
  if (fdbErrorCode rc = previousFramePos(reader, file, endPos, &start)) return rc;
  return mfr_loadFrame(reader, file, start, 0);
}

fdbErrorCode mfr_readFrameAsOpen(mfr* reader, std::int64_t pos) {
  tableFile* file = masterOf(reader);
  if (!file) return FDB_MASTER_INACTIVE;
  byteStream_clear(reader->stream);
  std::int64_t frameLength = 0;
  if (fdbErrorCode rc = mfr_readFrameData(reader, file, pos, &frameLength)) return rc;
  reader->recordCount = 0;
  reader->dataLength = 0;
  return mfr_indexRecords(reader);
}

fdbErrorCode mfr_loadDamagedFrame(mfr* reader, tableFile* file, std::int64_t pos, const char* function) {
  return loadDamagedFrame(reader, file, pos, -1, function);
}

fdbErrorCode mfr_replayFrame(mfr* reader, tableFile* file, std::int64_t pos, mfrTest callback,
                             void* context) {
  // The frame is read as far as its records go, whatever its prefix reads: the last frame a
  // recovery replays may have a damaged prefix that names less than its records.
  KOSByteStream* s = reader->stream;
  byteStream_clear(s);
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
  const std::int64_t available = size - pos - 8;
  if (available > 0) {
    if (fdbErrorCode rc = readOpenFrame(reader, file, pos + 8, available, s, 0)) return rc;
  }
  byteStream_rewindRead(s, 0);
  return replayRecords(reader, callback, context);
}

// ---- walks ----

namespace {

// The plain scans are walks of one step that no record ends: every record goes to the
// callback, whose newCommand 1 or error ends the walk. The raw scan hands over a record without
// its trailing null string fields, and none whose string fields are all null.
struct scanCall {
  mfrRecordCallback callback;
  void* context;
  bool raw;
};

fdbErrorCode scanTest(int* cmd, void* context, mfr* frame, mtRecordHeader* header,
                      mtStringField* strings, int stringCount, mtNumericField* numerics,
                      int numericCount) {
  *cmd = MFR_GO_ON;
  if (frame) return FDB_OK;
  const auto* call = static_cast<const scanCall*>(context);
  int count = stringCount;
  if (call->raw) {
    while (count > 0 && strings[count - 1].length == 0) --count;
    if (count == 0) return FDB_OK;
  }
  int callbackCmd = MFR_GO_ON;
  const fdbErrorCode rc =
      call->callback(&callbackCmd, call->context, header, strings, count, numerics, numericCount);
  if (callbackCmd == MFR_STOP) *cmd = MFR_STOP;
  return rc;
}

}  // namespace

fdbErrorCode mfr_scan(mfr* reader, mfrRecordCallback callback, void* context) {
  if (!masterOf(reader)) return FDB_MASTER_INACTIVE;
  scanCall call{callback, context, false};
  std::int64_t pos = 0;
  std::uint32_t recordIndex = 0;
  int eof = 1;
  return mfr_stepForward(reader, &eof, &pos, &recordIndex, scanTest, &call);
}

fdbErrorCode mfr_scanNonEmpty(mfr* reader, mfrRecordCallback callback, void* context) {
  if (!masterOf(reader)) return FDB_MASTER_INACTIVE;
  scanCall call{callback, context, true};
  std::int64_t pos = 0;
  std::uint32_t recordIndex = 0;
  int eof = 1;
  return mfr_stepFollow(reader, &eof, &pos, &recordIndex, scanTest, &call, false);
}

fdbErrorCode mfr_scanFiltered(mfr* reader, mfrTest test, void* context) {
  // One step that no record test stops is the whole walk; newCommand 1 ends it.
  std::int64_t pos = 0;
  std::uint32_t recordIndex = 0;
  int eof = 1;
  return mfr_stepForward(reader, &eof, &pos, &recordIndex, test, context);
}

fdbErrorCode mfr_scanFilteredBackward(mfr* reader, std::int64_t startPos, mfrTest test,
                                      void* context) {
  if (!masterOf(reader)) return FDB_MASTER_INACTIVE;
  // One step that no record test stops is the whole walk; newCommand 1 ends it.
  std::int64_t pos = startPos;
  std::uint32_t recordIndex = 0;
  int eof = 1;
  return mfr_stepBackward(reader, &eof, &pos, &recordIndex, test, context);
}

// ---- iterator steps ----

namespace {

// The records of a closed frame whose footer loadFrame has just loaded: only the data between
// the prefix and the footer is read (one large read), the index is kept.
fdbErrorCode readLoadedFrameRecords(mfr* reader, tableFile* file, std::int64_t pos) {
  if (reader->dataLength < 0 || reader->dataLength > INT32_MAX) return FDB_HEADER_CORRUPTED;
  fdbStatsX_addFrameDecoded();
  if (fdbErrorCode rc = tableFileSeekSet(file, pos + reader->prefixSize)) return rc;
  if (fdbErrorCode rc = byteStream_readFromFile(reader->stream, file, static_cast<std::uint32_t>(reader->dataLength))) {
    return rc;
  }
  checkFooterByEndRecords(reader, pos);
  return FDB_OK;
}

// A forward step and its modes. The plain step (mfr_stepForward) ends the table at a frame
// that cannot be loaded and a frame at a record that does not decode. `tolerant` (both forms
// of mfr_stepFollow) reads a frame whose footer cannot be loaded like an open frame. `follow` (tolerant too) waits for a growing
// file instead of ending: for the next frame's prefix and for the rest of a record.
struct forwardStep {
  mfr* reader;
  int* eof;
  std::int64_t* pos;
  std::uint32_t* recordIndex;  // records consumed in the frame at *pos; 0: still to be loaded
  mfrTest test;
  void* context;
  bool follow;
  bool tolerant;
  unsigned sleepTime;  // the follow wait, for this step call only
  mfrFollowCheck check;
  void* checkContext;
  std::int64_t rereadAt = -1;  // the frame that did not read whole and was read again
  std::int64_t settledAt = -1;  // ... and read once more after it was found to be no writer's
};

// A following step waits for the file to grow; its check may end the step instead.
fdbErrorCode followWait(forwardStep& step) {
  if (step.check) {
    if (fdbErrorCode rc = step.check(step.checkContext)) return rc;
  }
  sleepBackoff(&step.sleepTime);
  return FDB_OK;
}

// What a phase of a forward step asks the step to do next.
enum class stepNext { READ_RECORDS, RETRY, NEXT_FRAME, RETURN };

// Loads and tests the frame at *pos: its footer for a closed frame (then its records unless
// the test skips it), its records replayed for an open one. *cmd is the frame test's answer;
// with RETURN, *rc is the step's result.
}  // namespace

// A frame that does not read whole at or after the open frame its index block names, while a
// writer holds the table: the frame the writer is appending to or closing, read in the middle of
// a write (a prefix patched in one page and not yet in the next), not damage. A frame before
// the open frame is closed and no longer written, and one without a writer is as it stays.
bool mfr_writerAtFrame(const mfr* reader, tableFile* file, std::int64_t pos) {
  mfrTableEnd end;
  return tableFileHasWriter(file) && tableFileRefresh(file) == FDB_OK && readTableEnd(reader, file, &end) == FDB_OK &&
         end.writer && pos >= end.openFrame;
}

namespace {

stepNext loadForwardFrame(forwardStep& step, int* cmd, fdbErrorCode* rc) {
  mfr* reader = step.reader;
  tableFile* file = masterOf(reader);
  if (!file) {
    *rc = FDB_MASTER_INACTIVE;
    return stepNext::RETURN;
  }
  bool isOpen = false;
  *rc = loadWalkFrame(reader, file, *step.pos, &isOpen);
  if (*rc == FDB_NO_DATA && step.follow) {  // not even a prefix there yet
    if ((*rc = followWait(step))) return stepNext::RETURN;
    if ((*rc = tableFileRefresh(file))) return stepNext::RETURN;  // and look again
    return stepNext::RETRY;
  }
  if (*rc) {
    if (!mfr_isDecodeFailure(*rc)) return stepNext::RETURN;
    if (*rc == FDB_NO_DATA) {  // no frame starts there: the end of the table
      *rc = FDB_OK;
      return stepNext::RETURN;
    }
    if (step.rereadAt != *step.pos) {
      // Read again from the file once before it counts: bytes taken in the middle of a write
      // (or kept in the read buffer from before it) are not what the frame holds.
      step.rereadAt = *step.pos;
      if ((*rc = tableFileRefresh(file))) return stepNext::RETURN;
      return stepNext::RETRY;
    }
    if (mfr_writerAtFrame(reader, file, *step.pos)) {  // the writer's last frame, read half written
      if ((*rc = tableFileRefresh(file))) return stepNext::RETURN;
      if (!step.follow) return stepNext::RETURN;  // the end for now; the next step reads it again
      if ((*rc = followWait(step))) return stepNext::RETURN;
      return stepNext::RETRY;
    }
    if (step.settledAt != *step.pos) {
      // No writer is at the frame now, but one may have been at both reads: a writer that was
      // closing it has closed it since (it saves the index block, and releases the table, only
      // after the frame's bytes). The frame counts as damaged only as a read from now on finds it.
      step.settledAt = *step.pos;
      if ((*rc = tableFileRefresh(file))) return stepNext::RETURN;
      return stepNext::RETRY;
    }
    // A closed frame whose footer cannot be loaded: its records as far as they can be read.
    if ((*rc = loadDamagedFrame(reader, file, *step.pos, -1, "mfr_stepForward"))) return stepNext::RETURN;
    isOpen = true;
  } else if (isOpen && !step.follow && (*rc = salvageOpenFrameAt(reader, file, *step.pos, "mfr_stepForward"))) {
    return stepNext::RETURN;
  }
  if (reader->recordCount == 0 && (reader->frameDamaged || !step.follow)) {
    *rc = FDB_OK;
    // The end of the table, unless the frame is a damaged one that the walk passes over.
    return reader->frameDamaged ? stepNext::NEXT_FRAME : stepNext::RETURN;
  }
  const bool followingOpenFrame = step.follow && isOpen && !reader->frameDamaged;
  if (!followingOpenFrame) {  // a followed open frame has no footer to test yet
    if ((*rc = callFrameTest(step.test, cmd, step.context, reader))) return stepNext::RETURN;
    if (*cmd == MFR_STOP) return stepNext::RETURN;
  }
  if (*cmd != MFR_SKIP_FRAME && !isOpen) {
    if ((*rc = readLoadedFrameRecords(reader, file, *step.pos))) {
      if (!mfr_isDecodeFailure(*rc)) return stepNext::RETURN;
      *cmd = MFR_SKIP_FRAME;
    }
  }
  byteStream_rewindRead(reader->stream, 0);
  if (followingOpenFrame) reader->dataLength = 0;  // counts the bytes consumed from here on
  *rc = FDB_OK;
  return *cmd == MFR_SKIP_FRAME ? stepNext::NEXT_FRAME : stepNext::READ_RECORDS;
}

// Following: a record at `start` is not complete yet. Rereads what the file holds from there
// and waits when nothing new arrived; the record is then decoded again.
fdbErrorCode awaitRecord(forwardStep& step, std::uint32_t start) {
  KOSByteStream* s = step.reader->stream;
  const std::uint32_t before = byteStream_getDataLength(s);
  if (fdbErrorCode rc = rereadFrom(step.reader, *step.pos, start)) return rc;
  if (byteStream_resetRead(s, 0, start) < 0) return byteStream_getError(s);
  if (byteStream_getDataLength(s) <= before) return followWait(step);
  return FDB_OK;
}

// Hands a record to the record test; a hit (or an error) makes it the step's current record.
stepNext offerRecord(forwardStep& step, recordSlots& r, int* cmd, fdbErrorCode* rc) {
  *rc = callRecordTest(step.test, cmd, step.context, r, step.reader);
  if (*rc || *cmd == MFR_STOP) {
    *step.eof = 0;
    return stepNext::RETURN;
  }
  return stepNext::READ_RECORDS;
}

// True when the frame at pos still has the prefix of an open frame (0).
bool frameStillOpen(const mfr* reader, std::int64_t pos) {
  tableFile* file = masterOf(reader);
  std::int64_t prefix = -1;
  return file && mfr_readFrameLengthAt(file, pos, &prefix) == FDB_OK && prefix == 0;
}

// Decodes the records of the frame in hand from *recordIndex on and tests each. A tolerant
// step decodes up to messagesPerFrame records (an open frame's count is not known), and shows
// a damaged record that still holds data before it ends the frame.
//
// A frame replayed with fewer than messagesPerFrame records was open when it was read, and its
// end is only where the writer had got to: the records appended since are read from the file
// before the frame is left, and while its prefix is still 0 the step ends there (eof) instead
// of moving past it, so that the next step resumes with the next record the writer adds. The
// position after such a frame is not known until the frame is closed.
stepNext readForwardRecords(forwardStep& step, recordSlots& r, fdbErrorCode* rc) {
  mfr* reader = step.reader;
  KOSByteStream* s = reader->stream;
  const std::uint32_t mpf = reader->params->messagesPerFrame;
  const bool open = !step.follow && reader->recordCount < mpf && !reader->frameDamaged;
  // A damaged frame holds the records read from it and no more will come.
  std::uint32_t limit = (step.tolerant || open) && !reader->frameDamaged ? mpf : reader->recordCount;
  bool reread = false;         // the frame's records read again from the file
  bool rereadClosed = false;   // ... and once more after the frame was found closed
  int cmd = MFR_GO_ON;
  // What the file holds from the record at `start` on, in place of what the stream held there.
  auto readAgainFrom = [&](std::uint32_t start) {
    if ((*rc = rereadFrom(reader, *step.pos, start))) return false;
    if (byteStream_resetRead(s, 0, start) < 0) {
      *rc = byteStream_getError(s);
      return false;
    }
    return true;
  };
  while (*step.recordIndex < limit) {
    const std::uint32_t start = byteStream_getReadOffset(s);
    if (decodeForward(reader, r) != FDB_OK) {
      byteStream_clearError(s);
      if (reader->recordCount >= mpf && !reader->frameDamaged) {
        // A closed frame (the stream holds its records, the frame's end is theirs): the
        // records after the damaged one are found from that end.
        const std::uint32_t dataEnd = byteStream_getDataLength(s);
        salvageRecords(reader, dataEnd, *step.recordIndex, start, 0, dataEnd);
        reportDamage(reader, "mfr_stepForward", *step.pos, "some of its records are damaged",
                     mpf - reader->recordCount);
        limit = reader->recordCount;
        continue;
      }
      if (step.follow) {
        if ((*rc = awaitRecord(step, start))) return stepNext::RETURN;
        continue;
      }
      if (open && !reread) {  // what the writer appended since the frame was read
        reread = true;
        if (!readAgainFrom(start)) return stepNext::RETURN;
        continue;
      }
      // The end of the frame. A record that does not decode (one being written, or one a
      // writer died in or a cut left half) is never handed out as if it were whole.
      if (open && frameStillOpen(reader, *step.pos)) {
        byteStream_resetRead(s, 0, start);
        *rc = FDB_OK;
        return stepNext::RETURN;
      }
      if (open && !rereadClosed) {
        // Closed since it was read again: the writer filled it and closed it meanwhile, and it
        // sets a frame's prefix only once the frame's records and footer are in the file. Its
        // end is theirs, not where the records in hand end.
        rereadClosed = true;
        if (!readAgainFrom(start)) return stepNext::RETURN;
        continue;
      }
      break;
    }
    ++*step.recordIndex;
    if (step.follow || open) reader->dataLength = byteStream_getReadOffset(s);
    if (step.follow) step.sleepTime = 0;
    if (offerRecord(step, r, &cmd, rc) == stepNext::RETURN) return stepNext::RETURN;
  }
  return stepNext::NEXT_FRAME;
}

// The records of the frame in hand that a walk passes: those it loaded, and those of an open frame
// that it read on after them (recordIndex of the frame's records consumed), which the frame in
// hand does not count.
std::uint32_t recordsOfFrameInHand(const mfr* reader, std::uint32_t recordIndex) {
  return std::max(reader->recordCount, recordIndex);
}

fdbErrorCode stepToEnd(mfr* reader, int* eof, std::int64_t* pos, std::uint32_t* recordIndex,
                       mfrTest test, void* context, bool follow, bool tolerant,
                       mfrFollowCheck check, void* checkContext) {
  *eof = 1;
  if (*pos == 0) *pos = headerSizeOf(reader);
  if (*pos == headerSizeOf(reader) && *recordIndex == 0) {
    reader->walkRecords = 0;
    reader->walkAt = *pos;
  } else if (*pos != reader->walkAt) {
    reader->walkAt = 0;  // a walk that began elsewhere: the records before it are not known
  }
  forwardStep step{reader, eof, pos, recordIndex, test, context, follow, tolerant, 0, check, checkContext};
  recordSlots r;
  for (;;) {
    fdbErrorCode rc = FDB_OK;
    stepNext next = stepNext::READ_RECORDS;
    if (*recordIndex == 0) {  // a frame to load (a step resumed inside a frame reads no file)
      int cmd = MFR_GO_ON;
      next = loadForwardFrame(step, &cmd, &rc);
    }
    if (next == stepNext::RETRY) continue;
    if (next == stepNext::READ_RECORDS) next = readForwardRecords(step, r, &rc);
    if (next == stepNext::RETURN) return rc;
    // Nothing after a damaged frame whose end is not known can be found; and an open frame
    // ends where its writer has got to: the step stays there (eof) and the next one resumes.
    if (reader->frameEndUnknown) return FDB_OK;
    if (!follow && reader->recordCount < reader->params->messagesPerFrame && !reader->frameDamaged &&
        frameStillOpen(reader, *pos)) {
      return FDB_OK;
    }
    *pos += reader->prefixSize + reader->dataLength + reader->skippedBytes + reader->footerSize;
    if (reader->walkAt != 0) {
      reader->walkRecords += recordsOfFrameInHand(reader, *recordIndex);
      reader->walkAt = *pos;
    }
    mfr_reset(reader);
    *recordIndex = 0;
  }
}

// Where a forward walk that ended in the frame at pos (recordIndex records of it consumed) ended:
// in the file, after the records of the frame in hand (those read, and the damaged bytes passed
// over), or at pos where no frame was found there; and the records it passed since the first
// frame (-1: not counted).
walkEndPoint walkEnd(const mfr* reader, std::int64_t pos, std::uint32_t recordIndex) {
  const bool inHand = reader->recordCount != 0 || reader->frameDamaged;
  const std::int64_t records =
      reader->walkAt == pos ? static_cast<std::int64_t>(reader->walkRecords + recordsOfFrameInHand(reader, recordIndex))
                            : -1;
  return {inHand ? pos + reader->prefixSize + reader->dataLength + reader->skippedBytes : pos, records};
}

// A walk (stepToEnd, not following) that found no further record, checked against the table's
// end: where it ended short of that end (endMissed) while no writer holds the table, it goes on
// once more from the file as it is now, and *seen is the file's size when the table was found
// without a writer (else -1: nothing to report). The walk's reads may be older than a writer's
// last bytes: a record read half written (the system copies an append page by page), which the
// writer then completed, closing its frame, saving the block and releasing the table, all before
// the walk looked for a writer; or a frame the walk found a writer closing, which the writer then
// closed. Every read of the second walk comes after the table was found without a writer, so one
// that still ends short, in a file that has not grown since, ended where the table does.
fdbErrorCode walkOnWhereShort(mfr* reader, int* eof, std::int64_t* pos, std::uint32_t* recordIndex, mfrTest test,
                              void* context, bool tolerant, std::int64_t* seen) {
  *seen = -1;
  tableFile* file = masterOf(reader);
  mfrTableEnd end;
  if (reader->damage.cut || !file || !endMissed(reader, file, walkEnd(reader, *pos, *recordIndex), &end)) return FDB_OK;
  if (fdbErrorCode rc = tableFileRefresh(file)) return rc;  // no byte read before is kept
  *seen = end.fileSize;
  return stepToEnd(reader, eof, pos, recordIndex, test, context, false, tolerant, nullptr, nullptr);
}

// A step; one that found no further record (without following) reached the end of the table.
fdbErrorCode stepForward(mfr* reader, int* eof, std::int64_t* pos, std::uint32_t* recordIndex,
                         mfrTest test, void* context, bool follow, bool tolerant,
                         mfrFollowCheck check = nullptr, void* checkContext = nullptr) {
  fdbErrorCode rc = stepToEnd(reader, eof, pos, recordIndex, test, context, follow, tolerant, check, checkContext);
  if (rc != FDB_OK || !*eof || follow) return rc;
  std::int64_t seen = -1;
  rc = walkOnWhereShort(reader, eof, pos, recordIndex, test, context, tolerant, &seen);
  if (rc == FDB_OK && *eof && seen >= 0) reportCut(reader, "mfr_stepForward", walkEnd(reader, *pos, *recordIndex), seen);
  return rc;
}

// The walk of mfr_backwardStart: every frame is passed over; `last` is where the last frame
// with records began.
struct frameSkip {
  const std::int64_t* pos;
  std::int64_t last;
};

fdbErrorCode skipEveryFrame(int* cmd, void* context, mfr* frame, mtRecordHeader*, mtStringField*, int,
                            mtNumericField*, int) {
  auto* skip = static_cast<frameSkip*>(context);
  if (frame) skip->last = *skip->pos;
  *cmd = frame ? MFR_SKIP_FRAME : MFR_GO_ON;
  return FDB_OK;
}

// True when a frame starts at pos as far as the frame before it tells: pos is the first frame,
// or the trailing length before pos leads back to a frame whose length prefix repeats it. An
// index block whose open-frame position was damaged may name a place inside a frame's data.
bool frameBoundaryAt(const mfr* reader, tableFile* file, std::int64_t pos) {
  if (pos == headerSizeOf(reader)) return true;
  std::int64_t previous = 0, prefix = 0;
  return previousFramePos(reader, file, pos, &previous) == FDB_OK &&
         mfr_readFrameLengthAt(file, previous, &prefix) == FDB_OK && prefix == pos - previous;
}

// A walk back from the frame at pos, where a forward walk ends, counts the records it passes.
void startCount(mfr* reader, std::int64_t pos) {
  reader->walkRecords = 0;
  reader->walkAt = pos;
}

// True when a forward walk that comes to the frame at pos ends there, as far as the lengths
// around it tell without reading its records: the file ends before a prefix there, or the
// prefix reads 0 (an open frame) and the file does not end in that frame's footer (a frame
// whose last record was written but whose prefix not yet set, which the walk passes).
bool walkEndsAt(const mfr* reader, tableFile* file, std::int64_t pos, std::int64_t size) {
  if (size - pos < static_cast<std::int64_t>(reader->prefixSize)) return true;
  std::int64_t prefix = -1, trailing = 0;
  if (mfr_readFrameLengthAt(file, pos, &prefix) != FDB_OK || prefix != 0) return false;
  return size - pos < smallestClosedFrame(reader) ||
         (mfr_readFrameLengthAt(file, size - 8, &trailing) == FDB_OK && trailing != size - pos);
}

}  // namespace

void mfr_closeBeforeStoredOpenFrame(mfr* reader, std::int64_t fallback) {
  tableFile* file = masterOf(reader);
  mfrTableEnd end;
  reader->closedBefore = file && readTableEnd(reader, file, &end) == FDB_OK ? end.closedBefore : fallback;
}

fdbErrorCode mfr_backwardStart(mfr* reader, std::int64_t* pos) {
  tableFile* file = masterOf(reader);
  if (!file) return FDB_MASTER_INACTIVE;
  mfrTableEnd stored;
  if (fdbErrorCode rc = readTableEnd(reader, file, &stored)) return rc;
  std::int64_t size = stored.fileSize;
  reader->closedBefore = stored.closedBefore;
  // The walk passes over the frames before the open frame the block names only where a frame
  // is seen to end there; else it starts at the first frame, as the forward walk does.
  const bool fromStored = stored.openFrame >= headerSizeOf(reader) && stored.openFrame <= size &&
                      frameBoundaryAt(reader, file, stored.openFrame);
  std::int64_t at = fromStored ? stored.openFrame : headerSizeOf(reader);
  if (fromStored && walkEndsAt(reader, file, at, size)) {
    // The walk back reads the open frame; a walk forward to find it would read it twice.
    mfr_reset(reader);
    reportCut(reader, "mfr_stepBackward", {-1, -1}, tableFileCachedSize(file));
    *pos = at;
    startCount(reader, at);
    return FDB_OK;
  }
  frameSkip skip{&at, at};
  std::uint32_t recordIndex = 0;
  int eof = 1;
  mfr_reset(reader);
  fdbErrorCode rc = stepToEnd(reader, &eof, &at, &recordIndex, skipEveryFrame, &skip, false, false, nullptr, nullptr);
  std::int64_t seen = -1;
  if (rc == FDB_OK) rc = walkOnWhereShort(reader, &eof, &at, &recordIndex, skipEveryFrame, &skip, false, &seen);
  const walkEndPoint end = walkEnd(reader, at, recordIndex);
  mfr_reset(reader);
  if (rc) return rc;
  if (seen >= 0) {  // walked on from the file as it was then
    reportCut(reader, "mfr_stepBackward", end, seen);
    size = seen;
  }
  // A last frame that the file ends inside: the walk back starts at that frame.
  *pos = at > size ? skip.last : at;
  startCount(reader, *pos);
  return FDB_OK;
}

fdbErrorCode mfr_stepForward(mfr* reader, int* eof, std::int64_t* pos, std::uint32_t* recordIndex,
                             mfrTest test, void* context) {
  return stepForward(reader, eof, pos, recordIndex, test, context, false, false);
}

fdbErrorCode mfr_stepFollow(mfr* reader, int* eof, std::int64_t* pos, std::uint32_t* recordIndex,
                            mfrTest test, void* context, bool follow, mfrFollowCheck check,
                            void* checkContext) {
  return stepForward(reader, eof, pos, recordIndex, test, context, follow, true, check, checkContext);
}

fdbErrorCode mfr_stepBackward(mfr* reader, int* eof, std::int64_t* pos,
                              std::uint32_t* recordIndex, mfrTest test, void* context) {
  *eof = 1;
  const std::int64_t headerSize = headerSizeOf(reader);
  const std::uint32_t mpf = reader->params->messagesPerFrame;
  std::int64_t knownEnd = -1;  // the end of the frame at *pos once the walk came from the next one
  if (*pos != reader->walkAt) reader->walkAt = 0;  // not from where a forward walk ends: not counted
  recordSlots r;
  while (*pos >= headerSize) {
    tableFile* file = masterOf(reader);
    if (!file) return FDB_MASTER_INACTIVE;
    int cmd = MFR_GO_ON;
    fdbErrorCode rc = FDB_OK;
    bool loaded = true;
    if (*recordIndex == 0) {
      bool isOpen = false;
      rc = loadWalkFrame(reader, file, *pos, &isOpen);
      if (rc && !mfr_isDecodeFailure(rc)) return rc;
      if (rc && rc != FDB_NO_DATA) {  // a closed frame whose footer cannot be loaded
        if ((rc = loadDamagedFrame(reader, file, *pos, knownEnd, "mfr_stepBackward"))) return rc;
        isOpen = true;
      } else if (rc == FDB_OK && isOpen && (rc = salvageOpenFrameAt(reader, file, *pos, "mfr_stepBackward"))) {
        return rc;
      }
      loaded = rc == FDB_OK && reader->recordCount > 0;
      if (loaded) {
        if ((rc = callFrameTest(test, &cmd, context, reader))) return rc;
        if (cmd == MFR_STOP) return FDB_OK;
        if (cmd != MFR_SKIP_FRAME && !isOpen) {
          if ((rc = readLoadedFrameRecords(reader, file, *pos))) {
            if (!mfr_isDecodeFailure(rc)) return rc;
            loaded = false;
          }
        }
        if (loaded && cmd != MFR_SKIP_FRAME) {
          if (!isOpen) salvageForward(reader, *pos, "mfr_stepBackward");
          byteStream_resetRead(reader->stream, 0, static_cast<std::uint32_t>(reader->dataLength));
        }
      }
    }
    if (loaded && cmd != MFR_SKIP_FRAME) {
      while (*recordIndex < reader->recordCount) {
        const std::uint32_t end = byteStream_getReadOffset(reader->stream);
        if (decodeBackward(reader, r) != FDB_OK) {
          byteStream_clearError(reader->stream);
          if (reader->recordCount < mpf || reader->frameDamaged) break;
          // A closed frame: the records before the damaged one are found from the frame's start.
          const std::uint32_t junction = salvageRecords(
              reader, static_cast<std::uint32_t>(reader->dataLength), 0, 0, *recordIndex, end);
          reportDamage(reader, "mfr_stepBackward", *pos, "some of its records are damaged",
                       mpf - reader->recordCount);
          byteStream_resetRead(reader->stream, 0, junction);
          continue;
        }
        ++*recordIndex;
        rc = callRecordTest(test, &cmd, context, r, reader);
        if (rc || cmd == MFR_STOP) {
          *eof = 0;
          return rc;
        }
      }
    }
    const bool counted = reader->walkAt != 0 && reader->walkAt == *pos;
    if (*pos <= headerSize) {
      const auto records = static_cast<std::int64_t>(reader->walkRecords + reader->recordCount);
      reportCut(reader, "mfr_stepBackward", {-1, counted ? records : -1}, tableFileCachedSize(file));
      return FDB_OK;
    }
    knownEnd = *pos;
    const std::uint32_t passed = reader->recordCount;
    if ((rc = previousFrame(reader, file, *pos, pos))) return rc;
    if (counted) {
      reader->walkRecords += passed;
      reader->walkAt = *pos;
    }
    mfr_reset(reader);
    *recordIndex = 0;
  }
  return FDB_OK;
}

fdbErrorCode mfr_readMore(mfr* reader, std::int64_t base, std::int64_t* readSize,
                          KOSByteStream* stream) {
  *readSize = 0;
  tableFile* file = masterOf(reader);
  if (!file) return FDB_MASTER_INACTIVE;
  // Looking again: bytes the read buffer kept may have been cut and written anew since.
  if (fdbErrorCode rc = tableFileRefresh(file)) return rc;
  const std::int64_t size = tableFileCachedSize(file);
  const std::int64_t start = base + byteStream_getDataLength(stream) + 8;
  if (start > size) return FDB_SEEK_ERROR;
  if (fdbErrorCode rc = tableFileSeekSet(file, start)) return rc;
  char buffer[1024];
  std::size_t got = 0;
  if (fdbErrorCode rc = tableFileRead(file, buffer, sizeof buffer, &got)) return rc;
  byteStream_clearError(stream);
  if (got) byteStream_write(stream, buffer, static_cast<std::uint32_t>(got));
  *readSize = static_cast<std::int64_t>(got);
  return byteStream_getError(stream);
}

fdbErrorCode mfr_lastFrameWithin(mfr* reader, tableFile* file, std::int64_t size, std::int64_t* pos) {
  std::int64_t p = headerSizeOf(reader);
  while (size - p >= 8) {
    std::int64_t prefix = 0;
    if (fdbErrorCode rc = mfr_readFrameLengthAt(file, p, &prefix)) return rc;
    // An open frame, one cut short or one whose length cannot be read is the last one.
    if (prefix < smallestClosedFrame(reader) || prefix > size - p) break;
    p += prefix;
  }
  *pos = p;
  return FDB_OK;
}

// ---- footer comparisons ----

namespace {

template <typename T>
int rangeCmp(T min, T max, T low, T high) {
  if (high < min) return -1;
  if (low > max) return 1;
  return 0;
}

// A footer's double as T. Towards int64 it truncates and saturates: the bytes come from a file,
// and converting a value outside the int64 range is undefined.
template <typename T>
T doubleAs(double value) {
  if constexpr (std::is_same_v<T, double>) {
    return value;
  } else {
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value < -9223372036854775808.0) return INT64_MIN;
    return static_cast<T>(value);
  }
}

// Bounds of the footer for numeric index k as T; false when the frame has no value there.
template <typename T>
int compareNumeric(const mfr* reader, T low, T high, int k, const char* function) {
  (void)function;  // NOTE lines exist in debug builds only
  const int n = static_cast<int>(reader->params->numericFields);
  if (k < 0 || k >= n + 7) {
    FDB_NOTE(function, "internal error: index number %d is out of range [0..%d)\n", k, n + 7);
    return 0;
  }
  auto asT = [](const mtNumericField& f) -> T {
    if (f.type == MT_NUMERIC_DOUBLE) return doubleAs<T>(f.value.d);
    return static_cast<T>(f.value.l);
  };
  if (k < n) {
    const mtNumericField& min = reader->min.numerics[k];
    const mtNumericField& max = reader->max.numerics[k];
    if (min.type == MT_NUMERIC_NULL) return MFR_NO_MATCH;
    // A NaN bound (a frame whose first value was NaN) overlaps everything, as in the double
    // comparison.
    if ((min.type == MT_NUMERIC_DOUBLE && std::isnan(min.value.d)) ||
        (max.type == MT_NUMERIC_DOUBLE && std::isnan(max.value.d))) {
      return 0;
    }
    return rangeCmp<T>(asT(min), asT(max), low, high);
  }
  switch (k - n) {
    case 0:
      return rangeCmp<T>(static_cast<T>(static_cast<std::int32_t>(reader->min.uniformId)),
                         static_cast<T>(static_cast<std::int32_t>(reader->max.uniformId)), low, high);
    case 1:
      return rangeCmp<T>(static_cast<T>(reader->min.seqNum), static_cast<T>(reader->max.seqNum), low,
                         high);
    case 3:
      for (int c = 0; c < MSG_ID_CLASS_COUNT; ++c) {
        if (reader->min.connMsgId[c] > reader->max.connMsgId[c]) continue;
        if (rangeCmp<T>(static_cast<T>(reader->min.connMsgId[c]),
                        static_cast<T>(reader->max.connMsgId[c]), low, high) == 0) {
          return 0;
        }
      }
      return MFR_NO_MATCH;
    case 4:
      return rangeCmp<T>(static_cast<T>(reader->min.timestamp), static_cast<T>(reader->max.timestamp),
                         low, high);
    default:  // PrevSeqNum and the two flags have no bounds in the footer
      return 0;
  }
}

}  // namespace

int mfr_compareRange(const mfr* reader, const mtRecordHeader* low, const mtRecordHeader* high,
                     int field) {
  switch (field) {
    case MFR_FIELD_SEQNUM:
      return rangeCmp(reader->min.seqNum, reader->max.seqNum, low->msgSeqNum, high->msgSeqNum);
    case MFR_FIELD_UNIFORM_ID:
      return rangeCmp(static_cast<std::int32_t>(reader->min.uniformId),
                      static_cast<std::int32_t>(reader->max.uniformId),
                      static_cast<std::int32_t>(low->uniformId),
                      static_cast<std::int32_t>(high->uniformId));
    case MFR_FIELD_TIMESTAMP: {
      // A template timestamp of 0 is an open end.
      const std::int64_t lo = low->timestamp == 0 ? reader->min.timestamp : low->timestamp;
      const std::int64_t hi = high->timestamp == 0 ? reader->max.timestamp : high->timestamp;
      return rangeCmp(reader->min.timestamp, reader->max.timestamp, lo, hi);
    }
    case MFR_FIELD_CONN_MSG_ID: {
      const int lowClass = msgIdClass_of(low->connectionMsgId);
      const int highClass = msgIdClass_of(high->connectionMsgId);
      if (lowClass != highClass) {
        FDB_NOTE("mfr_compareRange",
                    "error: lowerConnMsgId=%d and upperConnMsgId=%d belong to different classes "
                    "('%s' and '%s'). Cannot perform comparison, assuming no messages match "
                    "against such request.\n",
                    low->connectionMsgId, high->connectionMsgId, msgIdClass_name(lowClass),
                    msgIdClass_name(highClass));
        return MFR_NO_MATCH;
      }
      if (lowClass < 0) return MFR_NO_MATCH;
      const std::int32_t min = reader->min.connMsgId[lowClass];
      const std::int32_t max = reader->max.connMsgId[lowClass];
      if (min > max) return MFR_NO_MATCH;
      return rangeCmp(min, max, low->connectionMsgId, high->connectionMsgId);
    }
    default:
      FDB_NOTE("mfr_compareRange", "internal error: unknown field index %d.\n", field);
      return 0;
  }
}

int mfr_compareNumericIndexDouble(const mfr* reader, double low, double high, int k) {
  return compareNumeric<double>(reader, low, high, k, "mfr_compareNumericIndexDouble");
}

int mfr_compareNumericIndexLong(const mfr* reader, std::int64_t low, std::int64_t high, int k) {
  return compareNumeric<std::int64_t>(reader, low, high, k, "mfr_compareNumericIndexLong");
}

int mfr_compareStr(const mfr* reader, const char* value, int k) {
  const int n = static_cast<int>(reader->params->stringFields);
  if (k < 0 || k >= n + 1) {
    FDB_NOTE("mfr_compareStr", "internal error: index number %d is out of range [0..%d)\n", k,
                n + 1);
    return 0;
  }
  if (!value || k >= static_cast<int>(reader->params->indexedStringFields)) return 0;
  return bloomFilter_contains(reader->filters[k], value) ? 0 : -1;
}
