// Records, frame indexes, footers and the frame writer. The bytes of a record, a frame and
// its footer, and the write order that keeps a cut at any byte recoverable, are mapped in
// fileFormat.h.
//
// Crash safety rests on that order: a record (and, when it fills the frame, the footer) goes
// out in one append and is flushed before the prefix is patched; a reader or a recovering
// writer that finds prefix 0 replays at most messagesPerFrame records, so footer bytes are
// never taken for records.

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

namespace {

// The common case of writing: this machine's byte order, no error pending and room at hand for
// the whole record. Its length is known before the first byte, so the fields are copied
// straight into the buffer, lengths first and last. Anything else returns false with the
// stream untouched, and the field-by-field encoder below writes the record (growing the
// stream, or reporting why it cannot).
bool writeRecordInPlace(const mtRecordHeader* h, const mtStringField* strings, std::uint32_t stringCount,
                        const mtNumericField* numerics, std::uint32_t numericCount, KOSByteStream* s) {
  if ((kFdbByteOrderAware && s->reversed != 0) || s->error != 0) return false;
  std::uint64_t length = MT_RECORD_FIXED_SIZE + 4;
  for (std::uint32_t i = 0; i < numericCount; ++i) {
    const std::uint8_t type = numerics[i].type;
    length += type == MT_NUMERIC_DOUBLE || type == MT_NUMERIC_LONG ? 9 : 1;
  }
  for (std::uint32_t i = 0; i < stringCount; ++i) length += 4 + (strings[i].data ? strings[i].length : 0);
  if (length > s->capacity - s->dataLength) return false;
  const auto msgLen = static_cast<std::uint32_t>(length);
  unsigned char* q = s->buffer + s->dataLength;
  auto put = [&q](const void* bytes, std::size_t n) {
    std::memcpy(q, bytes, n);
    q += n;
  };
  put(&msgLen, 4);
  put(&h->uniformId, 4);
  put(&h->msgSeqNum, 4);
  put(&h->prevSeqNum, 4);
  put(&h->connectionMsgId, 4);
  put(&h->timestamp, 8);
  put(h->msgType, 5);
  put(&h->isPossDupFlag, 1);
  put(&h->isOutOfSequence, 1);
  for (std::uint32_t i = 0; i < numericCount; ++i) {
    put(&numerics[i].type, 1);
    if (numerics[i].type == MT_NUMERIC_DOUBLE || numerics[i].type == MT_NUMERIC_LONG) put(&numerics[i].value.l, 8);
  }
  for (std::uint32_t i = 0; i < stringCount; ++i) {
    const std::uint32_t n = strings[i].data ? strings[i].length : 0;
    put(&n, 4);
    if (n) put(strings[i].data, n);
  }
  put(&msgLen, 4);
  s->dataLength += msgLen;
  return true;
}

}  // namespace

fdbErrorCode mfr_writeRecord(const mtRecordHeader* h, const mtStringField* strings,
                             std::uint32_t stringCount, const mtNumericField* numerics,
                             std::uint32_t numericCount, KOSByteStream* stream) {
  if (writeRecordInPlace(h, strings, stringCount, numerics, numericCount, stream)) return FDB_OK;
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

void frameIndex_clear(mfr* rw) {
  // max {0, 0, 0, -1...}, min one above each: every pair starts empty (min > max).
  frameIndexBlock_clear(&rw->max, 0);
  frameIndexBlock_clear(&rw->min, 1);
  for (auto& id : rw->min.connMsgId) id = 0;
}

void frameIndex_add(mfr* rw, const mtRecordHeader* h, const mtStringField* strings,
                    const mtNumericField* numerics, std::uint32_t recordLength) {
  widen(rw->min.seqNum, rw->max.seqNum, h->msgSeqNum);
  // Uniform ids compare as signed 32-bit values.
  std::int32_t minU = static_cast<std::int32_t>(rw->min.uniformId);
  std::int32_t maxU = static_cast<std::int32_t>(rw->max.uniformId);
  widen(minU, maxU, static_cast<std::int32_t>(h->uniformId));
  rw->min.uniformId = static_cast<std::uint32_t>(minU);
  rw->max.uniformId = static_cast<std::uint32_t>(maxU);
  widen(rw->min.timestamp, rw->max.timestamp, h->timestamp);
  const int c = msgIdClass_of(h->connectionMsgId);
  if (c >= 0) widen(rw->min.connMsgId[c], rw->max.connMsgId[c], h->connectionMsgId);

  rw->recordCount += 1;
  rw->dataLength += recordLength;

  const mtParams* p = rw->params;
  for (std::uint32_t i = 0; i < p->indexedStringFields && i < p->stringFields; ++i) {
    if (strings[i].length > 0 && strings[i].data) {
      bloomFilter_addField(rw->filters[i], strings[i].data, strings[i].length);
    }
  }
  for (std::uint32_t k = 0; k < p->numericFields; ++k) {
    mtNumericField& min = rw->min.numerics[k];
    mtNumericField& max = rw->max.numerics[k];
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
  mthStaticIndexes_update(&rw->staticIndexes, h);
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

void frameIndex_write(const mfr* writer, KOSByteStream* stream) {
  const mtParams* p = writer->params;
  frameIndexBlock_write(&writer->min, stream, p->numericFields);
  frameIndexBlock_write(&writer->max, stream, p->numericFields);
  for (std::uint32_t i = 0; i < p->indexedStringFields; ++i) bloomFilter_write(writer->filters[i], stream);
  mthStaticIndexes_write(&writer->staticIndexes, stream);
}

fdbErrorCode frameIndex_read(mfr* reader, KOSByteStream* stream, std::int64_t* frameLength) {
  const mtParams* p = reader->params;
  if (fdbErrorCode rc = frameIndexBlock_read(&reader->min, stream, p->numericFields)) return rc;
  if (fdbErrorCode rc = frameIndexBlock_read(&reader->max, stream, p->numericFields)) return rc;
  for (std::uint32_t i = 0; i < p->indexedStringFields; ++i) {
    if (fdbErrorCode rc = bloomFilter_read(reader->filters[i], stream)) return rc;
  }
  mthStaticIndexes_read(&reader->staticIndexes, stream);
  if (frameLength) byteStream_readI64(stream, frameLength);
  return byteStream_getError(stream);
}

fdbErrorCode mfr_writeFooter(const mfr* writer, KOSByteStream* stream) {
  frameIndex_write(writer, stream);
  byteStream_writeI64(stream, writer->dataLength + writer->prefixSize + writer->footerSize);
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
  mfr* rw = static_cast<mfr*>(std::calloc(1, sizeof(mfr)));
  bool ok = rw != nullptr;
  if (ok) {
    rw->storage = storage;
    rw->params = params;
    rw->prefixSize = MFR_PREFIX_SIZE;
    rw->footerSize = storage ? mfr_footerSizeOf(storage, params) : 0;
    rw->stream = byteStream_create(params->indexedStringFields * 1250 + 2048);
    ok = rw->stream != nullptr;
  }
  if (ok && params->indexedStringFields > 0) {
    rw->filters =
        static_cast<bloomFilter**>(std::calloc(params->indexedStringFields, sizeof(bloomFilter*)));
    ok = rw->filters != nullptr;
    for (std::uint32_t i = 0; ok && i < params->indexedStringFields; ++i) {
      rw->filters[i] = bloomFilter_create();
      ok = rw->filters[i] != nullptr;
    }
  }
  if (!ok) {
    mfr_destroy(rw);
    rw = nullptr;
  } else {
    mfr_reset(rw);
  }
  FDB_DEBUG("- mfr_create", "self=%p, inited=%d.\n", static_cast<void*>(rw), ok ? 1 : 0);
  return rw;
}

void mfr_destroy(mfr* rw) {
  if (!rw) return;
  byteStream_destroy(rw->stream);
  if (rw->filters) {
    for (std::uint32_t i = 0; i < rw->params->indexedStringFields; ++i) {
      bloomFilter_destroy(rw->filters[i]);
    }
    std::free(rw->filters);
  }
  std::free(rw);
}

void mfr_resetFrame(mfr* rw, int keepStaticIndexes) {
  rw->recordCount = 0;
  rw->dataLength = 0;
  rw->frameDamaged = 0;
  rw->skippedBytes = 0;
  rw->skippedFrom = 0;
  rw->frameEndUnknown = 0;
  rw->pastEndRecords = 0;
  frameIndex_clear(rw);
  for (std::uint32_t i = 0; i < rw->params->indexedStringFields; ++i) {
    bloomFilter_clear(rw->filters[i]);
  }
  if (!keepStaticIndexes) mthStaticIndexes_init(&rw->staticIndexes);
}

void mfr_reset(mfr* rw) { mfr_resetFrame(rw, 0); }

int mfr_isFrameFull(const mfr* rw) {
  return rw->recordCount >= rw->params->messagesPerFrame;
}

std::uint32_t mfr_getFooterSize(const mfr* rw) { return rw->footerSize; }
std::uint32_t mfr_getPrefixSize(const mfr* rw) { return rw->prefixSize; }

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
  mfr* writer;
  std::int64_t frameLength;  // nonzero when this write closes the frame
  std::int64_t* newFramePos;
  std::uint32_t* bytesWritten;
};

// One file's part of an append: the stream's bytes at the end, a flush, and for a closing
// write the prefix patch with its own flush. The prefix is patched only after the footer is
// flushed, so a frame whose prefix is set is always complete.
fdbErrorCode appendToFile(tableFile* file, void* context) {
  auto* a = static_cast<appendContext*>(context);
  KOSByteStream* stream = a->writer->stream;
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

fdbErrorCode mfr_writeMessage(mfr* writer, const mtRecordHeader* header,
                              const mtStringField* strings, const mtNumericField* numerics,
                              std::int64_t* newFramePos, std::uint32_t* bytesWritten) {
  const mtParams* p = writer->params;
  KOSByteStream* stream = writer->stream;
  byteStream_reset(stream, BYTE_STREAM_FORWARD);
  byteStream_setReversed(stream, tableStorage_isReversed(writer->storage));
  if (writer->recordCount == 0) byteStream_writeI64(stream, 0);  // the new frame's prefix
  const std::uint32_t recordStart = byteStream_getDataLength(stream);
  if (fdbErrorCode rc = byteStream_getError(stream)) return rc;
  if (fdbErrorCode rc = mfr_writeRecord(header, strings, p->stringFields, numerics,
                                        p->numericFields, stream)) {
    return rc;
  }
  const std::uint32_t recordLength = byteStream_getDataLength(stream) - recordStart;

  // The index is updated before the write, as the footer must include this record. Should
  // every file fail, the table has no open file left and nothing more can be appended.
  std::int64_t frameLength = 0;
  if (writer->recordCount + 1 < p->messagesPerFrame) {
    frameIndex_add(writer, header, strings, numerics, recordLength);  // the frame stays open
  } else {
    // Should the footer not encode, the record was not written and must not be counted: the
    // frame in hand goes back to what it was (bits the record set in a Bloom filter stay,
    // which only costs a frame test a false "may hold").
    const std::uint32_t recordCount = writer->recordCount;
    const std::int64_t dataLength = writer->dataLength;
    const frameIndexBlock min = writer->min;
    const frameIndexBlock max = writer->max;
    const mthStaticIndexes staticIndexes = writer->staticIndexes;
    frameIndex_add(writer, header, strings, numerics, recordLength);
    if (fdbErrorCode rc = mfr_writeFooter(writer, stream)) {
      byteStream_resetWrite(stream, 0);
      writer->recordCount = recordCount;
      writer->dataLength = dataLength;
      writer->min = min;
      writer->max = max;
      writer->staticIndexes = staticIndexes;
      return rc;
    }
    frameLength = writer->prefixSize + writer->dataLength + writer->footerSize;
    mfr_resetFrame(writer, 1);
  }

  appendContext append{writer, frameLength, newFramePos, bytesWritten};
  return tableStorage_writeEachFile(writer->storage, "mfr_writeMessage", appendToFile, &append);
}

