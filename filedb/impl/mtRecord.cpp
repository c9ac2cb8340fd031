// Records, frame indexes, footers and the frame writer.
//
// Record (all integers in the table's byte order):
//
//   offset  size  field
//   0       4     u32 msgLen: the record's length, both length fields included
//   4       4     u32 uniformId
//   8       4     i32 msgSeqNum
//   12      4     u32 prevSeqNum
//   16      4     i32 connectionMsgId
//   20      8     int64 timestamp (ns since 1970 UTC)
//   28      5     msgType, no NUL
//   33      1     u8 isPossDupFlag
//   34      1     u8 isOutOfSequence
//   35      ...   per numeric field: u8 type, then 8 value bytes for type 1 (double) or 2 (int64)
//           ...   per string field: u32 length L (0 = null), then L bytes
//   end-4   4     u32 msgLen again (so that records can be read backwards)
//
// Frame:
//
//   8        int64 length prefix: 0 while open, the total frame length once closed
//   ...      the records
//   footer   closed frames only: min block, max block (36 + 9 x numericFields each),
//            one 1256-byte Bloom filter per indexed string field, 60 bytes of static indexes,
//            then the int64 frame length again
//
// Frame index block: i32 seqNum, u32 uniformId, int64 timestamp, i32 connMsgId[5], then per
// numeric field u8 type + 8 value bytes whatever the type.
//
// Crash safety rests on the order of the writes: a record (and, when it fills the frame, the
// footer) goes out in one append and is flushed before the prefix is patched; a reader or a
// recovering writer that finds prefix 0 replays at most messagesPerFrame records, so footer
// bytes are never taken for records.

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "filedb/fdbLog.h"
#include "filedb/fileFormat.h"
#include "filedb/mfr.h"

namespace {

std::atomic<mfrHook> g_testHook{nullptr};

template <typename T>
void widen(T& min, T& max, T value) {
  if (min > max) {
    min = value;
    max = value;
  } else {
    if (value < min) min = value;
    if (value > max) max = value;
  }
}

void widenDouble(mtNumericField& min, mtNumericField& max, double value) {
  if (std::isnan(value)) return;
  // A frame whose first value was NaN takes the first real value as both bounds.
  if (min.value.d > max.value.d || std::isnan(min.value.d) || std::isnan(max.value.d)) {
    min.value.d = value;
    max.value.d = value;
  } else {
    if (value < min.value.d) min.value.d = value;
    if (value > max.value.d) max.value.d = value;
  }
}

}  // namespace

void mfr_setTestHook(mfrHook hook) { g_testHook.store(hook); }

void mfrX_callHook(mfrHookPoint point, tableFile* file, const void* data, std::size_t length) {
  mfrHook hook = g_testHook.load(std::memory_order_relaxed);
  if (hook) hook(point, file, data, length);
}

std::uint32_t mfr_minRecordSize(const mtParams* params) {
  return MT_RECORD_FIXED_SIZE + params->numericFields + 4 * params->stringFields + 4;
}

// ---- numeric fields ----

void mtNumericField_write(KOSByteStream* stream, const mtNumericField* field, int fixedSize) {
  byteStream_writeU8(stream, field->type);
  if (field->type == MT_NUMERIC_DOUBLE || field->type == MT_NUMERIC_LONG || fixedSize) {
    // The 8 value bytes travel as one int64 whatever their meaning: a reversed double is the
    // reversed bytes of its bit pattern.
    byteStream_writeI64(stream, field->value.l);
  }
}

fdbErrorCode mtNumericField_read(KOSByteStream* stream, mtNumericField* field, int fixedSize) {
  std::uint8_t type = 0;
  if (byteStream_readU8(stream, &type) < 0) return byteStream_getError(stream);
  if (type > MT_NUMERIC_LONG) return FDB_CONSISTENCY_ERROR;
  field->type = type;
  field->value.l = 0;
  if (type != MT_NUMERIC_NULL || fixedSize) {
    std::int64_t bits = 0;
    if (byteStream_readI64(stream, &bits) < 0) return byteStream_getError(stream);
    field->value.l = bits;
  }
  return FDB_OK;
}

// ---- records ----

fdbErrorCode mfr_writeRecord(const mtRecordHeader* h, const mtStringField* strings,
                             std::uint32_t stringCount, const mtNumericField* numerics,
                             std::uint32_t numericCount, KOSByteStream* stream) {
  const std::uint32_t start = byteStream_getDataLength(stream);
  byteStream_writeU32(stream, 0);  // msgLen placeholder
  byteStream_writeU32(stream, h->uniformId);
  byteStream_writeI32(stream, h->msgSeqNum);
  byteStream_writeU32(stream, h->prevSeqNum);
  byteStream_writeI32(stream, h->connectionMsgId);
  byteStream_writeI64(stream, h->timestamp);
  byteStream_write(stream, h->msgType, 5);
  byteStream_writeU8(stream, h->isPossDupFlag);
  byteStream_writeU8(stream, h->isOutOfSequence);
  for (std::uint32_t i = 0; i < numericCount; ++i) mtNumericField_write(stream, &numerics[i], 0);
  for (std::uint32_t i = 0; i < stringCount; ++i) {
    const std::uint32_t length = strings[i].data ? strings[i].length : 0;
    byteStream_writeU32(stream, length);
    if (length) byteStream_write(stream, strings[i].data, length);
  }
  const std::uint32_t msgLen = byteStream_getDataLength(stream) - start + 4;
  byteStream_writeU32(stream, msgLen);
  const fdbErrorCode error = byteStream_getError(stream);
  if (error) {
    byteStream_resetWrite(stream, start);  // the partial record disappears
    return error;
  }
  byteStream_resetWrite(stream, start);
  byteStream_writeU32(stream, msgLen);
  byteStream_resetWrite(stream, start + msgLen);
  return FDB_OK;
}

namespace {

// The common case of reading: a whole, well-formed record in this machine's byte order lies
// in the buffer, read forward. It is decoded straight from the bytes (strings point into
// them). Anything else (a record cut short, a length that does not add up, an unknown numeric
// type, another byte order) returns false with the stream untouched, and the field-by-field
// decoder below gives the exact answer.
bool readRecordInPlace(mtRecordHeader* h, mtStringField* strings, std::uint32_t stringCount,
                       mtNumericField* numerics, std::uint32_t numericCount, KOSByteStream* s) {
  if (s->direction != BYTE_STREAM_FORWARD || byteStream_isReversed(s)) return false;
  const std::uint32_t available = s->dataLength - s->readOffset;
  if (available < MT_RECORD_FIXED_SIZE + 4) return false;
  const unsigned char* p = s->buffer + s->readOffset;
  std::uint32_t msgLen = 0;
  std::memcpy(&msgLen, p, 4);
  if (msgLen > available || msgLen < MT_RECORD_FIXED_SIZE + 4) return false;
  const unsigned char* const last = p + msgLen - 4;  // the trailing length
  std::uint32_t trailing = 0;
  std::memcpy(&trailing, last, 4);
  if (trailing != msgLen) return false;
  std::memcpy(&h->uniformId, p + 4, 4);
  std::memcpy(&h->msgSeqNum, p + 8, 4);
  std::memcpy(&h->prevSeqNum, p + 12, 4);
  std::memcpy(&h->connectionMsgId, p + 16, 4);
  std::memcpy(&h->timestamp, p + 20, 8);
  std::memcpy(h->msgType, p + 28, 5);
  h->msgType[5] = 0;
  h->isPossDupFlag = p[33];
  h->isOutOfSequence = p[34];
  const unsigned char* q = p + MT_RECORD_FIXED_SIZE;
  for (std::uint32_t i = 0; i < numericCount; ++i) {
    if (q >= last) return false;
    const std::uint8_t type = *q++;
    if (type > MT_NUMERIC_LONG) return false;
    numerics[i].type = type;
    numerics[i].value.l = 0;
    if (type != MT_NUMERIC_NULL) {
      if (last - q < 8) return false;
      std::memcpy(&numerics[i].value.l, q, 8);
      q += 8;
    }
  }
  for (std::uint32_t i = 0; i < stringCount; ++i) {
    std::uint32_t length = 0;
    if (last - q < 4) return false;
    std::memcpy(&length, q, 4);
    q += 4;
    if (length > static_cast<std::uint32_t>(last - q)) return false;
    strings[i].data = length ? reinterpret_cast<const char*>(q) : nullptr;
    strings[i].length = length;
    q += length;
  }
  if (q != last) return false;
  s->readOffset += msgLen;
  return true;
}

}  // namespace

fdbErrorCode mfr_readRecord(mtRecordHeader* h, mtStringField* strings, std::uint32_t stringCount,
                            mtNumericField* numerics, std::uint32_t numericCount,
                            KOSByteStream* stream) {
  if (readRecordInPlace(h, strings, stringCount, numerics, numericCount, stream)) return FDB_OK;
  const std::uint32_t start = byteStream_getReadOffset(stream);
  std::uint32_t msgLen = 0;
  byteStream_readU32(stream, &msgLen);
  byteStream_readU32(stream, &h->uniformId);
  byteStream_readI32(stream, &h->msgSeqNum);
  byteStream_readU32(stream, &h->prevSeqNum);
  byteStream_readI32(stream, &h->connectionMsgId);
  byteStream_readI64(stream, &h->timestamp);
  std::memset(h->msgType, 0, sizeof h->msgType);
  byteStream_read(stream, h->msgType, 5);
  byteStream_readU8(stream, &h->isPossDupFlag);
  byteStream_readU8(stream, &h->isOutOfSequence);
  for (std::uint32_t i = 0; i < stringCount; ++i) mtStringField_clear(&strings[i]);
  fdbErrorCode rc = byteStream_getError(stream);
  for (std::uint32_t i = 0; rc == FDB_OK && i < numericCount; ++i) {
    rc = mtNumericField_read(stream, &numerics[i], 0);
  }
  if (rc == FDB_CONSISTENCY_ERROR) return rc;
  for (std::uint32_t i = 0; rc == FDB_OK && i < stringCount; ++i) {
    std::uint32_t length = 0;
    if (byteStream_readU32(stream, &length) < 0) break;
    if (length == 0) continue;
    const std::uint32_t unread = byteStream_getDataLength(stream) - byteStream_getReadOffset(stream);
    if (length > unread) {  // runs past the data: stays null, the record is incomplete
      byteStream_read(stream, nullptr, length);
      break;
    }
    strings[i].data = reinterpret_cast<const char*>(byteStream_readPointer(stream));
    strings[i].length = length;
    byteStream_read(stream, nullptr, length);
  }
  std::uint32_t trailing = 0;
  byteStream_readU32(stream, &trailing);
  rc = byteStream_getError(stream);
  if (rc == FDB_STREAM_NOT_ENOUGH_DATA || rc == FDB_STREAM_INVALID_READ_RESET) return FDB_NO_DATA;
  if (rc) return rc;
  if (trailing != msgLen) return FDB_CONSISTENCY_ERROR;
  if (byteStream_getReadOffset(stream) - start != msgLen) return FDB_NO_DATA;
  return FDB_OK;
}

fdbErrorCode mfr_readRecordBackward(mtRecordHeader* h, mtStringField* strings,
                                    std::uint32_t stringCount, mtNumericField* numerics,
                                    std::uint32_t numericCount, KOSByteStream* stream) {
  const std::uint32_t end = byteStream_getReadOffset(stream);
  if (end < 4) return FDB_NO_DATA;
  if (byteStream_resetRead(stream, 0, end - 4) < 0) return byteStream_getError(stream);
  std::uint32_t msgLen = 0;
  if (byteStream_readU32(stream, &msgLen) < 0) return byteStream_getError(stream);
  if (msgLen > end || msgLen < MT_RECORD_FIXED_SIZE + 4) return FDB_CONSISTENCY_ERROR;
  const std::uint32_t start = end - msgLen;
  if (byteStream_resetRead(stream, 0, start) < 0) return byteStream_getError(stream);
  const fdbErrorCode rc = mfr_readRecord(h, strings, stringCount, numerics, numericCount, stream);
  if (rc) return rc;
  byteStream_resetRead(stream, 0, start);
  return FDB_OK;
}

// ---- frame index ----

static void frameIndexBlock_clear(frameIndexBlock* block, int base) {
  block->seqNum = base;
  block->uniformId = static_cast<std::uint32_t>(base);
  block->timestamp = base;
  for (auto& id : block->connMsgId) id = base - 1;
  for (auto& n : block->numerics) {
    n.type = MT_NUMERIC_NULL;
    n.value.l = 0;
  }
}

void frameIndex_clear(mfr* frame) {
  // max {0, 0, 0, -1...}, min one above each: every pair starts empty (min > max).
  frameIndexBlock_clear(&frame->max, 0);
  frameIndexBlock_clear(&frame->min, 1);
  for (auto& id : frame->min.connMsgId) id = 0;
}

void frameIndex_add(mfr* frame, const mtRecordHeader* h, const mtStringField* strings,
                    const mtNumericField* numerics, std::uint32_t recordLength) {
  widen(frame->min.seqNum, frame->max.seqNum, h->msgSeqNum);
  // Uniform ids compare as signed 32-bit values.
  std::int32_t minU = static_cast<std::int32_t>(frame->min.uniformId);
  std::int32_t maxU = static_cast<std::int32_t>(frame->max.uniformId);
  widen(minU, maxU, static_cast<std::int32_t>(h->uniformId));
  frame->min.uniformId = static_cast<std::uint32_t>(minU);
  frame->max.uniformId = static_cast<std::uint32_t>(maxU);
  widen(frame->min.timestamp, frame->max.timestamp, h->timestamp);
  const int c = msgIdClass_of(h->connectionMsgId);
  if (c >= 0) widen(frame->min.connMsgId[c], frame->max.connMsgId[c], h->connectionMsgId);

  frame->recordCount += 1;
  frame->dataLength += recordLength;

  const mtParams* p = frame->params;
  for (std::uint32_t i = 0; i < p->indexedStringFields && i < p->stringFields; ++i) {
    if (strings[i].length > 0 && strings[i].data) {
      bloomFilter_addField(frame->filters[i], strings[i].data, strings[i].length);
    }
  }
  for (std::uint32_t k = 0; k < p->numericFields; ++k) {
    mtNumericField& min = frame->min.numerics[k];
    mtNumericField& max = frame->max.numerics[k];
    const mtNumericField& v = numerics[k];
    if (v.type == MT_NUMERIC_NULL) continue;
    if (min.type == MT_NUMERIC_NULL) {
      min = v;
      max = v;
    } else if (min.type == MT_NUMERIC_LONG && v.type == MT_NUMERIC_LONG) {
      widen(min.value.l, max.value.l, v.value.l);
    } else {
      // A column holding longs and doubles keeps its bounds as doubles: every value,
      // converted, lies within them.
      if (min.type == MT_NUMERIC_LONG) {
        min.type = max.type = MT_NUMERIC_DOUBLE;
        min.value.d = static_cast<double>(min.value.l);
        max.value.d = static_cast<double>(max.value.l);
      }
      widenDouble(min, max, v.type == MT_NUMERIC_DOUBLE ? v.value.d : static_cast<double>(v.value.l));
    }
  }
  mthStaticIndexes_update(&frame->staticIndexes, h);
}

void frameIndexBlock_write(const frameIndexBlock* block, KOSByteStream* stream,
                           std::uint32_t numericCount) {
  byteStream_writeI32(stream, block->seqNum);
  byteStream_writeU32(stream, block->uniformId);
  byteStream_writeI64(stream, block->timestamp);
  for (std::int32_t id : block->connMsgId) byteStream_writeI32(stream, id);
  for (std::uint32_t k = 0; k < numericCount; ++k) mtNumericField_write(stream, &block->numerics[k], 1);
}

fdbErrorCode frameIndexBlock_read(frameIndexBlock* block, KOSByteStream* stream,
                                  std::uint32_t numericCount) {
  byteStream_readI32(stream, &block->seqNum);
  byteStream_readU32(stream, &block->uniformId);
  byteStream_readI64(stream, &block->timestamp);
  for (std::int32_t& id : block->connMsgId) byteStream_readI32(stream, &id);
  if (fdbErrorCode rc = byteStream_getError(stream)) return rc;
  for (std::uint32_t k = 0; k < numericCount; ++k) {
    if (fdbErrorCode rc = mtNumericField_read(stream, &block->numerics[k], 1)) return rc;
  }
  return FDB_OK;
}

void frameIndex_write(const mfr* frame, KOSByteStream* stream) {
  const mtParams* p = frame->params;
  frameIndexBlock_write(&frame->min, stream, p->numericFields);
  frameIndexBlock_write(&frame->max, stream, p->numericFields);
  for (std::uint32_t i = 0; i < p->indexedStringFields; ++i) bloomFilter_write(frame->filters[i], stream);
  mthStaticIndexes_write(&frame->staticIndexes, stream);
}

fdbErrorCode frameIndex_read(mfr* frame, KOSByteStream* stream, std::int64_t* frameLength) {
  const mtParams* p = frame->params;
  if (fdbErrorCode rc = frameIndexBlock_read(&frame->min, stream, p->numericFields)) return rc;
  if (fdbErrorCode rc = frameIndexBlock_read(&frame->max, stream, p->numericFields)) return rc;
  for (std::uint32_t i = 0; i < p->indexedStringFields; ++i) {
    if (fdbErrorCode rc = bloomFilter_read(frame->filters[i], stream)) return rc;
  }
  mthStaticIndexes_read(&frame->staticIndexes, stream);
  if (frameLength) byteStream_readI64(stream, frameLength);
  return byteStream_getError(stream);
}

fdbErrorCode mfr_writeFooter(const mfr* frame, KOSByteStream* stream) {
  frameIndex_write(frame, stream);
  byteStream_writeI64(stream, frame->dataLength + frame->prefixSize + frame->footerSize);
  return byteStream_getError(stream);
}

// ---- footer size ----

std::uint32_t mfrX_footerSize(const mtParams* params) {
  FDB_NOTE("+ mfrX_footerSize", "config=%p\n", static_cast<const void*>(params));
  // Computed arithmetically from the layout; the encoder of an empty index gives the same
  // (checked by the tests): 2 x (36 + 9 n) + 1256 k + 60 + 8.
  const std::uint32_t size = 2 * (36 + 9 * params->numericFields) +
                             (4 + bitSet_byteSize(kBloomFilterBits)) * params->indexedStringFields +
                             kStaticIndexesSize + 8;
  FDB_NOTE("- mfrX_footerSize", "size = %d\n", static_cast<int>(size));
  return size;
}

std::uint32_t mfr_footerSizeOf(tableStorage* storage, const mtParams* params) {
  if (!storage) return mfrX_footerSize(params);
  std::uint32_t size = tableStorage_getFooterSize(storage);
  if (size == 0) {
    size = mfrX_footerSize(params);
    tableStorage_setFooterSize(storage, size);
  }
  return size;
}

// ---- the mfr ----

mfr* mfr_create(tableStorage* storage, const mtParams* params) {
  FDB_DEBUG("+ mfr_create", "storage=%p, config=%p.\n", static_cast<void*>(storage),
            static_cast<const void*>(params));
  mfr* frame = static_cast<mfr*>(std::calloc(1, sizeof(mfr)));
  bool ok = frame != nullptr;
  if (ok) {
    frame->storage = storage;
    frame->params = params;
    frame->prefixSize = MFR_PREFIX_SIZE;
    frame->footerSize = storage ? mfr_footerSizeOf(storage, params) : 0;
    frame->stream = byteStream_create(params->indexedStringFields * 1250 + 2048);
    ok = frame->stream != nullptr;
  }
  if (ok && params->indexedStringFields > 0) {
    frame->filters =
        static_cast<bloomFilter**>(std::calloc(params->indexedStringFields, sizeof(bloomFilter*)));
    ok = frame->filters != nullptr;
    for (std::uint32_t i = 0; ok && i < params->indexedStringFields; ++i) {
      frame->filters[i] = bloomFilter_create();
      ok = frame->filters[i] != nullptr;
    }
  }
  if (!ok) {
    mfr_destroy(frame);
    frame = nullptr;
  } else {
    mfr_reset(frame);
  }
  FDB_DEBUG("- mfr_create", "self=%p, inited=%d.\n", static_cast<void*>(frame), ok ? 1 : 0);
  return frame;
}

void mfr_destroy(mfr* frame) {
  if (!frame) return;
  byteStream_destroy(frame->stream);
  if (frame->filters) {
    for (std::uint32_t i = 0; i < frame->params->indexedStringFields; ++i) {
      bloomFilter_destroy(frame->filters[i]);
    }
    std::free(frame->filters);
  }
  std::free(frame);
}

void mfr_resetFrame(mfr* frame, int keepStaticIndexes) {
  frame->recordCount = 0;
  frame->dataLength = 0;
  frameIndex_clear(frame);
  for (std::uint32_t i = 0; i < frame->params->indexedStringFields; ++i) {
    bloomFilter_clear(frame->filters[i]);
  }
  if (!keepStaticIndexes) mthStaticIndexes_init(&frame->staticIndexes);
}

void mfr_reset(mfr* frame) { mfr_resetFrame(frame, 0); }

int mfr_isFrameFull(const mfr* frame) {
  return frame->recordCount >= frame->params->messagesPerFrame;
}

std::uint32_t mfr_getFooterSize(const mfr* frame) { return frame->footerSize; }
std::uint32_t mfr_getPrefixSize(const mfr* frame) { return frame->prefixSize; }

bool mfr_isDecodeFailure(fdbErrorCode rc) {
  switch (rc) {
    case FDB_CONSISTENCY_ERROR:           // 18: the two lengths differ, unknown numeric type
    case FDB_NO_DATA:                     // 22: incomplete
    case FDB_HEADER_CORRUPTED:            // 24: footer and prefix disagree, impossible length
    case FDB_VSEEK_ERROR:                 // 17: a stored length points beyond the file
    case FDB_STREAM_NOT_ENOUGH_DATA:      // 26
    case FDB_STREAM_INVALID_READ_RESET:   // 28
      return true;
    default:
      return false;
  }
}

// ---- frame lengths at file positions ----

fdbErrorCode mfr_readFrameLengthAt(tableFile* file, std::int64_t pos, std::int64_t* length) {
  *length = 0;
  // The size known from the last query serves while the 8 bytes lie within it; the system is
  // asked when they do not, and again when the read comes short (a recovering writer cut the
  // file): a frame walk asks once, not at every frame.
  std::int64_t size = tableFileCachedSize(file);
  const bool known = pos >= 0 && pos <= size - 8;
  if (!known) {
    if (fdbErrorCode rc = tableFileGetSize(file, &size)) return rc;
    if (pos < 0 || pos > size - 8) return FDB_NO_DATA;
  }
  if (fdbErrorCode rc = tableFileSeekSet(file, pos)) return rc;
  const fdbErrorCode rc = tableFileReadInt64(file, length);
  if (rc == FDB_READ_ERROR && known) {
    if (fdbErrorCode sizeRc = tableFileGetSize(file, &size)) return sizeRc;
    if (pos > size - 8) return FDB_NO_DATA;
  }
  return rc;
}

fdbErrorCode mfr_writeFrameLengthAt(tableFile* file, std::int64_t pos, std::int64_t length) {
  if (fdbErrorCode rc = tableFileSeekSet(file, pos)) return rc;
  return tableFileWriteInt64(file, length);
}

// ---- appending ----

namespace {

struct appendContext {
  mfr* frame;
  std::int64_t frameLength;  // nonzero when this write closes the frame
  std::int64_t* newFramePos;
  std::uint32_t* bytesWritten;
};

// One file's part of an append: the stream's bytes at the end, a flush, and for a closing
// write the prefix patch with its own flush. The prefix is patched only after the footer is
// flushed, so a frame whose prefix is set is always complete.
fdbErrorCode appendToFile(tableFile* file, void* context) {
  auto* a = static_cast<appendContext*>(context);
  KOSByteStream* stream = a->frame->stream;
  if (fdbErrorCode rc = tableFileSeekEnd(file, 0)) return rc;
  mfrX_callHook(MFR_HOOK_BEFORE_APPEND, file, byteStream_getBuffer(stream),
                byteStream_getDataLength(stream));
  if (fdbErrorCode rc = byteStream_writeToFile(stream, file)) return rc;
  *a->bytesWritten = byteStream_getDataLength(stream);
  if (fdbErrorCode rc = tableFileFlush(file)) return rc;
  if (a->frameLength == 0) return FDB_OK;
  mfrX_callHook(MFR_HOOK_BEFORE_PREFIX_PATCH, file, nullptr, 0);
  std::int64_t end = 0;
  if (fdbErrorCode rc = tableFileTell(file, &end)) return rc;
  *a->newFramePos = end;
  if (fdbErrorCode rc = mfr_writeFrameLengthAt(file, end - a->frameLength, a->frameLength)) {
    return rc;
  }
  if (fdbErrorCode rc = tableFileFlush(file)) return rc;
  mfrX_callHook(MFR_HOOK_AFTER_PREFIX_PATCH, file, nullptr, 0);
  return FDB_OK;
}

}  // namespace

fdbErrorCode mfr_writeMessage(mfr* frame, const mtRecordHeader* header,
                              const mtStringField* strings, const mtNumericField* numerics,
                              std::int64_t* newFramePos, std::uint32_t* bytesWritten) {
  const mtParams* p = frame->params;
  KOSByteStream* stream = frame->stream;
  byteStream_reset(stream, BYTE_STREAM_FORWARD);
  byteStream_setReversed(stream, tableStorage_isReversed(frame->storage));
  if (frame->recordCount == 0) byteStream_writeI64(stream, 0);  // the new frame's prefix
  const std::uint32_t recordStart = byteStream_getDataLength(stream);
  if (fdbErrorCode rc = byteStream_getError(stream)) return rc;
  if (fdbErrorCode rc = mfr_writeRecord(header, strings, p->stringFields, numerics,
                                        p->numericFields, stream)) {
    return rc;
  }
  const std::uint32_t recordLength = byteStream_getDataLength(stream) - recordStart;

  // The index is updated before the write, as the footer must include this record. Should
  // every file fail, the table has no open file left and nothing more can be appended.
  // Should the footer not encode, the record was not written and must not be counted: the
  // frame in hand goes back to what it was (bits the record set in a Bloom filter stay, which
  // only costs a frame test a false "may hold").
  const std::uint32_t recordCount = frame->recordCount;
  const std::int64_t dataLength = frame->dataLength;
  const frameIndexBlock min = frame->min;
  const frameIndexBlock max = frame->max;
  const mthStaticIndexes staticIndexes = frame->staticIndexes;
  frameIndex_add(frame, header, strings, numerics, recordLength);
  std::int64_t frameLength = 0;
  if (mfr_isFrameFull(frame)) {
    if (fdbErrorCode rc = mfr_writeFooter(frame, stream)) {
      byteStream_resetWrite(stream, 0);
      frame->recordCount = recordCount;
      frame->dataLength = dataLength;
      frame->min = min;
      frame->max = max;
      frame->staticIndexes = staticIndexes;
      return rc;
    }
    frameLength = frame->prefixSize + frame->dataLength + frame->footerSize;
    mfr_resetFrame(frame, 1);
  }

  appendContext append{frame, frameLength, newFramePos, bytesWritten};
  return tableStorage_writeEachFile(frame->storage, "mfr_writeMessage", appendToFile, &append);
}

