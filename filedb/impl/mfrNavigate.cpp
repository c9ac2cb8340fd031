// Reading frames back: loading a frame (footer only, or records replayed when it is open),
// the forward and backward walks, the iterator steps with the follow mode, and the
// comparisons of a filter's bounds with a frame's footer.
//
// Positions are file offsets of frame starts; the first frame starts at the header size. The
// frame after the one at p starts at p + 8 + data length + footerSize; the frame before it at
// p - (the int64 trailing length stored at p - 8). Readers never trust a stored length
// blindly: a closed frame is at least prefix + messagesPerFrame minimal records + footer long.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "filedb/fdbLog.h"
#include "filedb/fdbStats.h"
#include "filedb/mfr.h"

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

std::int64_t headerSizeOf(const mfr* frame) {
  return static_cast<std::int64_t>(tableStorage_getHeaderSize(frame->storage));
}

tableFile* masterOf(const mfr* frame) { return tableStorage_nextFile(frame->storage, nullptr); }

std::int64_t smallestClosedFrame(const mfr* frame) {
  return static_cast<std::int64_t>(frame->prefixSize) + frame->footerSize +
         static_cast<std::int64_t>(frame->params->messagesPerFrame) *
             mfr_minRecordSize(frame->params);
}

fdbErrorCode decodeForward(mfr* frame, recordSlots& r) {
  return mfr_readRecord(&r.header, r.strings, frame->params->stringFields, r.numerics,
                        frame->params->numericFields, frame->stream);
}

fdbErrorCode decodeBackward(mfr* frame, recordSlots& r) {
  return mfr_readRecordBackward(&r.header, r.strings, frame->params->stringFields, r.numerics,
                                frame->params->numericFields, frame->stream);
}

fdbErrorCode callRecordTest(mfrTest test, int* cmd, void* context, recordSlots& r,
                            const mfr* frame) {
  *cmd = MFR_GO_ON;
  if (!test) {  // no test: every record is wanted
    *cmd = MFR_STOP;
    return FDB_OK;
  }
  return test(cmd, context, nullptr, &r.header, r.strings,
              static_cast<int>(frame->params->stringFields), r.numerics,
              static_cast<int>(frame->params->numericFields));
}

fdbErrorCode callFrameTest(mfrTest test, int* cmd, void* context, mfr* frame) {
  *cmd = MFR_GO_ON;
  if (!test) return FDB_OK;
  return test(cmd, context, frame, nullptr, nullptr, static_cast<int>(frame->params->stringFields),
              nullptr, static_cast<int>(frame->params->numericFields));
}

// Checks a trailing frame length read at `pos - 8` before a backward step uses it: it must
// cover at least a whole closed frame and must not reach before the first frame (a damaged 0
// would otherwise never move the walk).
fdbErrorCode previousFramePos(const mfr* frame, tableFile* file, std::int64_t pos,
                              std::int64_t* previous) {
  std::int64_t length = 0;
  if (fdbErrorCode rc = mfr_readFrameLengthAt(file, pos - 8, &length)) return rc;
  if (length < smallestClosedFrame(frame) || length > pos - headerSizeOf(frame)) {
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
fdbErrorCode loadFrame(mfr* frame, tableFile* file, std::int64_t pos, int allowOpen,
                       bool* isOpen) {
  *isOpen = false;
  byteStream_clear(frame->stream);
  std::int64_t prefix = 0;
  if (fdbErrorCode rc = mfr_readFrameLengthAt(file, pos, &prefix)) return rc;
  if (prefix == 0) {
    if (!allowOpen) return FDB_NO_DATA;
    *isOpen = true;
    return mfr_readFrame(frame, file, pos);
  }
  if (prefix < smallestClosedFrame(frame)) return FDB_HEADER_CORRUPTED;
  // The size known from the last query serves while the frame lies within it (a reader's
  // file only grows, and the system is asked again when it does not or a read comes short):
  // a walk that skips frames by their footers asks the system once, not once per frame.
  std::int64_t size = tableFileCachedSize(file);
  const bool known = prefix <= size - pos;
  if (!known) {
    if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
    if (prefix > size - pos) return FDB_HEADER_CORRUPTED;
  }
  if (fdbErrorCode rc = tableFileSeekSet(file, pos + prefix - frame->footerSize)) return rc;
  byteStream_rewindRead(frame->stream, 0);
  if (fdbErrorCode rc = byteStream_readFromFile(frame->stream, file, frame->footerSize)) {
    if (rc != FDB_READ_ERROR || !known) return rc;
    // Shorter than it was: a recovering writer cut it.
    if (fdbErrorCode sizeRc = tableFileGetSize(file, &size)) return sizeRc;
    return prefix > size - pos ? FDB_HEADER_CORRUPTED : rc;
  }
  std::int64_t trailing = 0;
  if (fdbErrorCode rc = frameIndex_read(frame, frame->stream, &trailing)) {
    return rc == FDB_STREAM_NOT_ENOUGH_DATA ? FDB_HEADER_CORRUPTED : rc;
  }
  if (trailing != prefix) return FDB_HEADER_CORRUPTED;
  frame->recordCount = frame->params->messagesPerFrame;
  frame->dataLength = prefix - frame->footerSize - frame->prefixSize;
  return FDB_OK;
}

// Decodes records from the read offset into the frame index; the first one that does not
// decode ends the replay. `callback` (may be NULL) sees each record after it was added.
fdbErrorCode replayRecords(mfr* frame, mfrTest callback, void* context) {
  recordSlots r;
  KOSByteStream* s = frame->stream;
  while (byteStream_getReadOffset(s) < byteStream_getDataLength(s) &&
         frame->recordCount < frame->params->messagesPerFrame) {
    const std::uint32_t start = byteStream_getReadOffset(s);
    if (decodeForward(frame, r) != FDB_OK) {
      byteStream_clearError(s);
      byteStream_resetRead(s, 0, start);
      break;
    }
    frameIndex_add(frame, &r.header, r.strings, r.numerics, byteStream_getReadOffset(s) - start);
    if (callback) {
      int cmd = MFR_GO_ON;
      if (fdbErrorCode rc = callback(&cmd, context, nullptr, &r.header, r.strings,
                                     static_cast<int>(frame->params->stringFields), r.numerics,
                                     static_cast<int>(frame->params->numericFields))) {
        return rc;
      }
    }
  }
  return FDB_OK;
}

// Number of string fields to hand over: trailing null fields dropped.
int nonNullStringCount(const mfr* frame, const recordSlots& r) {
  int count = static_cast<int>(frame->params->stringFields);
  while (count > 0 && r.strings[count - 1].length == 0) --count;
  return count;
}

// Rereads everything the file holds from `recordStart` (an offset in the frame's data) on,
// replacing what the stream held there: bytes of a record that a crashed writer left and a
// recovering writer cut away must never be stitched to the bytes that replaced them.
fdbErrorCode rereadFrom(mfr* frame, std::int64_t pos, std::uint32_t recordStart) {
  KOSByteStream* s = frame->stream;
  byteStream_resetWrite(s, recordStart);
  for (;;) {
    std::int64_t got = 0;
    fdbErrorCode rc = mfr_readMore(frame, pos, &got, s);
    if (rc == FDB_SEEK_ERROR) return FDB_OK;  // the file is shorter than what we had: wait
    if (rc) return rc;
    if (got == 0) return FDB_OK;
  }
}

// The u32 at a file position, in the table's byte order.
fdbErrorCode readU32At(tableFile* file, std::int64_t pos, std::uint32_t* value) {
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

// The bytes of an open frame worth reading, from `start` (right after its prefix) with
// `available` bytes to the end of the file: its records, found by their two length fields
// and at most messagesPerFrame of them, then up to kOpenFrameLookAhead bytes in which a
// damaged record may still show fields. Whatever else follows (zeros that a crash or a full
// disk left, gigabytes perhaps) is never read: memory stays bounded by the frame's records.
fdbErrorCode openFrameExtent(const mfr* frame, tableFile* file, std::int64_t start,
                             std::int64_t available, std::int64_t* extent) {
  const std::int64_t minRecord = mfr_minRecordSize(frame->params);
  const std::int64_t limit = INT32_MAX - kOpenFrameLookAhead;  // a stream's offsets are 31-bit
  std::int64_t walked = 0;
  for (std::uint32_t n = 0; n < frame->params->messagesPerFrame && available - walked >= minRecord;
       ++n) {
    std::uint32_t leading = 0, trailing = 0;
    if (fdbErrorCode rc = readU32At(file, start + walked, &leading)) return rc;
    if (leading < minRecord || leading > available - walked || walked + leading > limit) break;
    if (fdbErrorCode rc = readU32At(file, start + walked + leading - 4, &trailing)) return rc;
    if (trailing != leading) break;
    walked += leading;
  }
  *extent = std::min(available, walked + kOpenFrameLookAhead);
  return FDB_OK;
}

}  // namespace

// ---- reading frames ----

fdbErrorCode mfr_readFrameData(mfr* frame, tableFile* file, std::int64_t pos,
                               std::int64_t* frameLength) {
  *frameLength = 0;
  fdbStatsX_addFrameDecoded();
  KOSByteStream* s = frame->stream;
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
  std::int64_t toRead = closed ? prefix - 8 : 0;
  if (!closed) {
    if (fdbErrorCode rc = openFrameExtent(frame, file, pos + 8, available, &toRead)) return rc;
  }
  if (toRead > INT32_MAX) return FDB_HEADER_CORRUPTED;
  if (fdbErrorCode rc = tableFileSeekSet(file, pos + 8)) return rc;
  if (fdbErrorCode rc = byteStream_readFromFile(s, file, static_cast<std::uint32_t>(toRead))) {
    return rc;
  }
  byteStream_rewindRead(s, 0);
  *frameLength = closed ? prefix - 8 : 0;
  return FDB_OK;
}

fdbErrorCode mfr_readFrame(mfr* frame, tableFile* file, std::int64_t pos) {
  byteStream_clear(frame->stream);
  std::int64_t frameLength = 0;
  if (fdbErrorCode rc = mfr_readFrameData(frame, file, pos, &frameLength)) return rc;
  const std::int64_t dataRead = byteStream_getDataLength(frame->stream);
  if (frameLength == 0 || frameLength > dataRead) {
    // Open (or cut short): rebuild the index from the records that are there.
    frame->recordCount = 0;
    frame->dataLength = 0;
    return mfr_indexRecords(frame);
  }
  if (frameLength < static_cast<std::int64_t>(frame->footerSize)) return FDB_HEADER_CORRUPTED;
  frame->recordCount = frame->params->messagesPerFrame;
  frame->dataLength = frameLength - frame->footerSize;
  if (byteStream_resetRead(frame->stream, 0, static_cast<std::uint32_t>(frame->dataLength)) < 0) {
    return byteStream_getError(frame->stream);
  }
  fdbErrorCode rc = frameIndex_read(frame, frame->stream, nullptr);
  byteStream_rewindRead(frame->stream, 0);
  return rc;
}

fdbErrorCode mfr_readFrameFromMaster(mfr* frame, std::int64_t pos) {
  tableFile* file = masterOf(frame);
  if (!file) return FDB_MASTER_INACTIVE;
  return mfr_readFrame(frame, file, pos);
}

fdbErrorCode mfr_indexRecords(mfr* frame) { return replayRecords(frame, nullptr, nullptr); }

fdbErrorCode mfr_loadFrame(mfr* frame, tableFile* file, std::int64_t pos, int allowOpen) {
  bool isOpen = false;
  return loadFrame(frame, file, pos, allowOpen, &isOpen);
}

fdbErrorCode mfr_loadFrameFromMaster(mfr* frame, std::int64_t pos) {
  tableFile* file = masterOf(frame);
  if (!file) return FDB_MASTER_INACTIVE;
  return mfr_loadFrame(frame, file, pos, 1);
}

fdbErrorCode mfr_loadPreviousFrame(mfr* frame, tableFile* file, std::int64_t endPos) {
  if (endPos <= headerSizeOf(frame)) {
    mthStaticIndexes_init(&frame->staticIndexes);
    return FDB_OK;
  }
  std::int64_t start = 0;
  if (fdbErrorCode rc = previousFramePos(frame, file, endPos, &start)) return rc;
  return mfr_loadFrame(frame, file, start, 0);
}

fdbErrorCode mfr_readFrameAsOpen(mfr* frame, std::int64_t pos) {
  tableFile* file = masterOf(frame);
  if (!file) return FDB_MASTER_INACTIVE;
  byteStream_clear(frame->stream);
  std::int64_t frameLength = 0;
  if (fdbErrorCode rc = mfr_readFrameData(frame, file, pos, &frameLength)) return rc;
  frame->recordCount = 0;
  frame->dataLength = 0;
  return mfr_indexRecords(frame);
}

fdbErrorCode mfr_replayFrame(mfr* frame, tableFile* file, std::int64_t pos, mfrTest callback,
                             void* context) {
  byteStream_clear(frame->stream);
  std::int64_t frameLength = 0;
  if (fdbErrorCode rc = mfr_readFrameData(frame, file, pos, &frameLength)) return rc;
  return replayRecords(frame, callback, context);
}

// ---- walks ----

fdbErrorCode mfr_scan(mfr* frame, mfrRecordCallback callback, void* context) {
  if (!masterOf(frame)) return FDB_MASTER_INACTIVE;
  recordSlots r;
  for (std::int64_t pos = headerSizeOf(frame);;) {
    fdbErrorCode rc = mfr_readFrameFromMaster(frame, pos);
    if (rc) return mfr_isDecodeFailure(rc) ? FDB_OK : rc;
    if (frame->recordCount == 0) return FDB_OK;
    byteStream_rewindRead(frame->stream, 0);
    for (std::uint32_t i = 0; i < frame->recordCount; ++i) {
      if (decodeForward(frame, r) != FDB_OK) break;
      int cmd = MFR_GO_ON;
      rc = callback(&cmd, context, &r.header, r.strings,
                    static_cast<int>(frame->params->stringFields), r.numerics,
                    static_cast<int>(frame->params->numericFields));
      if (rc || cmd == MFR_STOP) return rc;
    }
    pos += frame->prefixSize + frame->dataLength + frame->footerSize;
    mfr_reset(frame);
  }
}

fdbErrorCode mfr_scanNonEmpty(mfr* frame, mfrRecordCallback callback, void* context) {
  tableFile* file = masterOf(frame);
  if (!file) return FDB_MASTER_INACTIVE;
  recordSlots r;
  for (std::int64_t pos = headerSizeOf(frame);;) {
    std::int64_t frameLength = 0;
    fdbErrorCode rc = mfr_readFrameData(frame, file, pos, &frameLength);
    if (rc) return mfr_isDecodeFailure(rc) ? FDB_OK : rc;
    for (std::uint32_t i = 0; i < frame->params->messagesPerFrame; ++i) {
      const fdbErrorCode decoded = decodeForward(frame, r);
      byteStream_clearError(frame->stream);
      const int count = nonNullStringCount(frame, r);
      if (count > 0) {
        int cmd = MFR_GO_ON;
        rc = callback(&cmd, context, &r.header, r.strings, count, r.numerics,
                      static_cast<int>(frame->params->numericFields));
        if (rc || cmd == MFR_STOP) return rc;
      }
      if (decoded) break;
    }
    if (frameLength == 0) return FDB_OK;
    pos += frameLength + 8;
    mfr_reset(frame);
  }
}

fdbErrorCode mfr_scanFiltered(mfr* frame, mfrTest test, void* context) {
  // One step that no record test stops is the whole walk; newCommand 1 ends it.
  std::int64_t pos = 0;
  std::uint32_t recordIndex = 0;
  int eof = 1;
  return mfr_stepForward(frame, &eof, &pos, &recordIndex, test, context);
}

fdbErrorCode mfr_scanFilteredBackward(mfr* frame, std::int64_t startPos, mfrTest test,
                                      void* context) {
  tableFile* file = masterOf(frame);
  if (!file) return FDB_MASTER_INACTIVE;
  const std::int64_t headerSize = headerSizeOf(frame);
  recordSlots r;
  for (std::int64_t pos = startPos; pos >= headerSize;) {
    bool isOpen = false;
    fdbErrorCode rc = loadFrame(frame, file, pos, 1, &isOpen);
    if (rc && !mfr_isDecodeFailure(rc)) return rc;
    if (!rc && frame->recordCount > 0) {
      int cmd = MFR_GO_ON;
      if ((rc = callFrameTest(test, &cmd, context, frame)) || cmd == MFR_STOP) return rc;
      if (cmd != MFR_SKIP_FRAME) {
        if (!isOpen) {
          if ((rc = mfr_readFrame(frame, file, pos))) {
            if (!mfr_isDecodeFailure(rc)) return rc;
          }
        }
        if (!rc) {
          byteStream_resetRead(frame->stream, 0, static_cast<std::uint32_t>(frame->dataLength));
          for (std::uint32_t i = 0; i < frame->recordCount; ++i) {
            if (decodeBackward(frame, r) != FDB_OK) break;
            if ((rc = callRecordTest(test, &cmd, context, r, frame)) || cmd == MFR_STOP) return rc;
          }
        }
      }
    }
    if (pos <= headerSize) break;
    if ((rc = previousFramePos(frame, file, pos, &pos))) return rc;
    mfr_reset(frame);
  }
  return FDB_OK;
}

// ---- iterator steps ----

namespace {

// The records of a closed frame whose footer loadFrame has just loaded: only the data between
// the prefix and the footer is read (one large read), the index is kept.
fdbErrorCode readLoadedFrameRecords(mfr* frame, tableFile* file, std::int64_t pos) {
  if (frame->dataLength < 0 || frame->dataLength > INT32_MAX) return FDB_HEADER_CORRUPTED;
  fdbStatsX_addFrameDecoded();
  if (fdbErrorCode rc = tableFileSeekSet(file, pos + frame->prefixSize)) return rc;
  return byteStream_readFromFile(frame->stream, file, static_cast<std::uint32_t>(frame->dataLength));
}

// The forward step. `tolerant` (the follow step) reads a frame whose footer cannot be loaded
// like an open frame and still shows a damaged record before ending its frame; the plain step
// ends the table, or the frame, there.
fdbErrorCode stepForward(mfr* frame, int* eof, std::int64_t* pos, std::uint32_t* recordIndex,
                         mfrTest test, void* context, bool follow, bool tolerant) {
  *eof = 1;
  const std::int64_t headerSize = headerSizeOf(frame);
  if (*pos == 0) *pos = headerSize;
  const std::uint32_t mpf = frame->params->messagesPerFrame;
  unsigned sleepTime = 0;
  recordSlots r;
  for (;;) {
    int cmd = MFR_GO_ON;
    fdbErrorCode rc = FDB_OK;
    if (*recordIndex == 0) {  // a frame to load (a step resumed inside a frame reads no file)
      tableFile* file = masterOf(frame);
      if (!file) return FDB_MASTER_INACTIVE;
      bool isOpen = false;
      rc = loadFrame(frame, file, *pos, 1, &isOpen);
      if (rc == FDB_NO_DATA && follow) {  // not even a prefix there yet
        sleepBackoff(&sleepTime);
        continue;
      }
      if (rc) {
        if (follow || !mfr_isDecodeFailure(rc)) return rc;
        if (!tolerant) return FDB_OK;
        // A frame whose footer cannot be loaded is read like an open frame.
        if ((rc = mfr_readFrameAsOpen(frame, *pos)) || frame->recordCount == 0) {
          return mfr_isDecodeFailure(rc) ? FDB_OK : rc;
        }
        isOpen = true;
      }
      if (frame->recordCount == 0 && !follow) return FDB_OK;  // the end of the table
      if (!(follow && isOpen)) {
        if ((rc = callFrameTest(test, &cmd, context, frame))) return rc;
        if (cmd == MFR_STOP) return FDB_OK;
      }
      if (cmd != MFR_SKIP_FRAME && !isOpen) {
        if ((rc = readLoadedFrameRecords(frame, file, *pos))) {
          if (!mfr_isDecodeFailure(rc)) return rc;
          cmd = MFR_SKIP_FRAME;
        }
      }
      byteStream_rewindRead(frame->stream, 0);
      if (follow && isOpen) frame->dataLength = 0;  // counts the bytes consumed from here on
    }
    if (cmd != MFR_SKIP_FRAME) {
      const std::uint32_t limit = tolerant ? mpf : frame->recordCount;
      while (*recordIndex < limit) {
        KOSByteStream* s = frame->stream;
        const std::uint32_t start = byteStream_getReadOffset(s);
        rc = decodeForward(frame, r);
        if (rc != FDB_OK) {
          byteStream_clearError(s);
          if (follow) {
            const std::uint32_t before = byteStream_getDataLength(s);
            if ((rc = rereadFrom(frame, *pos, start))) return rc;
            if (byteStream_resetRead(s, 0, start) < 0) return byteStream_getError(s);
            if (byteStream_getDataLength(s) <= before) sleepBackoff(&sleepTime);
            continue;
          }
          if (!tolerant || nonNullStringCount(frame, r) == 0) break;  // end of the frame
          // A damaged record is still shown; the frame ends after it.
          ++*recordIndex;
          if ((rc = callRecordTest(test, &cmd, context, r, frame))) {
            *eof = 0;
            return rc;
          }
          if (cmd == MFR_STOP) {
            *eof = 0;
            *recordIndex = limit;
            return FDB_OK;
          }
          break;
        }
        ++*recordIndex;
        if (follow) {
          frame->dataLength = byteStream_getReadOffset(s);
          sleepTime = 0;
        }
        rc = callRecordTest(test, &cmd, context, r, frame);
        if (rc || cmd == MFR_STOP) {
          *eof = 0;
          return rc;
        }
      }
    }
    *pos += frame->prefixSize + frame->dataLength + frame->footerSize;
    mfr_reset(frame);
    *recordIndex = 0;
  }
}

}  // namespace

fdbErrorCode mfr_stepForward(mfr* frame, int* eof, std::int64_t* pos, std::uint32_t* recordIndex,
                             mfrTest test, void* context) {
  return stepForward(frame, eof, pos, recordIndex, test, context, false, false);
}

fdbErrorCode mfr_stepFollow(mfr* frame, int* eof, std::int64_t* pos, std::uint32_t* recordIndex,
                            mfrTest test, void* context, bool follow) {
  return stepForward(frame, eof, pos, recordIndex, test, context, follow, true);
}

fdbErrorCode mfr_stepBackward(mfr* frame, int* eof, std::int64_t* pos,
                              std::uint32_t* recordIndex, mfrTest test, void* context) {
  *eof = 1;
  const std::int64_t headerSize = headerSizeOf(frame);
  recordSlots r;
  while (*pos >= headerSize) {
    tableFile* file = masterOf(frame);
    if (!file) return FDB_MASTER_INACTIVE;
    int cmd = MFR_GO_ON;
    fdbErrorCode rc = FDB_OK;
    bool loaded = true;
    if (*recordIndex == 0) {
      bool isOpen = false;
      rc = loadFrame(frame, file, *pos, 1, &isOpen);
      if (rc && !mfr_isDecodeFailure(rc)) return rc;
      loaded = rc == FDB_OK && frame->recordCount > 0;
      if (loaded) {
        if ((rc = callFrameTest(test, &cmd, context, frame))) return rc;
        if (cmd == MFR_STOP) return FDB_OK;
        if (cmd != MFR_SKIP_FRAME && !isOpen) {
          if ((rc = readLoadedFrameRecords(frame, file, *pos))) {
            if (!mfr_isDecodeFailure(rc)) return rc;
            loaded = false;
          }
        }
        if (loaded && cmd != MFR_SKIP_FRAME) {
          byteStream_resetRead(frame->stream, 0, static_cast<std::uint32_t>(frame->dataLength));
        }
      }
    }
    if (loaded && cmd != MFR_SKIP_FRAME) {
      while (*recordIndex < frame->recordCount) {
        if (decodeBackward(frame, r) != FDB_OK) break;
        ++*recordIndex;
        rc = callRecordTest(test, &cmd, context, r, frame);
        if (rc || cmd == MFR_STOP) {
          *eof = 0;
          return rc;
        }
      }
    }
    if (*pos <= headerSize) return FDB_OK;
    if ((rc = previousFramePos(frame, file, *pos, pos))) return rc;
    mfr_reset(frame);
    *recordIndex = 0;
  }
  return FDB_OK;
}

fdbErrorCode mfr_readMore(mfr* frame, std::int64_t base, std::int64_t* readSize,
                          KOSByteStream* stream) {
  *readSize = 0;
  tableFile* file = masterOf(frame);
  if (!file) return FDB_MASTER_INACTIVE;
  std::int64_t size = 0;
  if (fdbErrorCode rc = tableFileQuerySize(file, &size)) return rc;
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
int compareNumeric(const mfr* frame, T low, T high, int k, const char* function) {
  (void)function;  // NOTE lines exist in debug builds only
  const int n = static_cast<int>(frame->params->numericFields);
  if (k < 0 || k >= n + 7) {
    FDB_NOTE(function, "internal error: index number %d is out of range [0..%d)\n", k, n + 7);
    return 0;
  }
  auto asT = [](const mtNumericField& f) -> T {
    if (f.type == MT_NUMERIC_DOUBLE) return doubleAs<T>(f.value.d);
    return static_cast<T>(f.value.l);
  };
  if (k < n) {
    const mtNumericField& min = frame->min.numerics[k];
    const mtNumericField& max = frame->max.numerics[k];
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
      return rangeCmp<T>(static_cast<T>(static_cast<std::int32_t>(frame->min.uniformId)),
                         static_cast<T>(static_cast<std::int32_t>(frame->max.uniformId)), low, high);
    case 1:
      return rangeCmp<T>(static_cast<T>(frame->min.seqNum), static_cast<T>(frame->max.seqNum), low,
                         high);
    case 3:
      for (int c = 0; c < MSG_ID_CLASS_COUNT; ++c) {
        if (frame->min.connMsgId[c] > frame->max.connMsgId[c]) continue;
        if (rangeCmp<T>(static_cast<T>(frame->min.connMsgId[c]),
                        static_cast<T>(frame->max.connMsgId[c]), low, high) == 0) {
          return 0;
        }
      }
      return MFR_NO_MATCH;
    case 4:
      return rangeCmp<T>(static_cast<T>(frame->min.timestamp), static_cast<T>(frame->max.timestamp),
                         low, high);
    default:  // PrevSeqNum and the two flags have no bounds in the footer
      return 0;
  }
}

}  // namespace

int mfr_compareRange(const mfr* frame, const mtRecordHeader* low, const mtRecordHeader* high,
                     int field) {
  switch (field) {
    case MFR_FIELD_SEQNUM:
      return rangeCmp(frame->min.seqNum, frame->max.seqNum, low->msgSeqNum, high->msgSeqNum);
    case MFR_FIELD_UNIFORM_ID:
      return rangeCmp(static_cast<std::int32_t>(frame->min.uniformId),
                      static_cast<std::int32_t>(frame->max.uniformId),
                      static_cast<std::int32_t>(low->uniformId),
                      static_cast<std::int32_t>(high->uniformId));
    case MFR_FIELD_TIMESTAMP: {
      // A template timestamp of 0 is an open end.
      const std::int64_t lo = low->timestamp == 0 ? frame->min.timestamp : low->timestamp;
      const std::int64_t hi = high->timestamp == 0 ? frame->max.timestamp : high->timestamp;
      return rangeCmp(frame->min.timestamp, frame->max.timestamp, lo, hi);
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
      const std::int32_t min = frame->min.connMsgId[lowClass];
      const std::int32_t max = frame->max.connMsgId[lowClass];
      if (min > max) return MFR_NO_MATCH;
      return rangeCmp(min, max, low->connectionMsgId, high->connectionMsgId);
    }
    default:
      FDB_NOTE("mfr_compareRange", "internal error: unknown field index %d.\n", field);
      return 0;
  }
}

int mfr_compareNumericIndexDouble(const mfr* frame, double low, double high, int k) {
  return compareNumeric<double>(frame, low, high, k, "mfr_compareNumericIndexDouble");
}

int mfr_compareNumericIndexLong(const mfr* frame, std::int64_t low, std::int64_t high, int k) {
  return compareNumeric<std::int64_t>(frame, low, high, k, "mfr_compareNumericIndexLong");
}

int mfr_compareStr(const mfr* frame, const char* value, int k) {
  const int n = static_cast<int>(frame->params->stringFields);
  if (k < 0 || k >= n + 1) {
    FDB_NOTE("mfr_compareStr", "internal error: index number %d is out of range [0..%d)\n", k,
                n + 1);
    return 0;
  }
  if (!value || k >= static_cast<int>(frame->params->indexedStringFields)) return 0;
  return bloomFilter_contains(frame->filters[k], value) ? 0 : -1;
}
