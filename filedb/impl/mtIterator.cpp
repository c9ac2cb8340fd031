// The message-table iterator: a private frame reader, a walk position (frame position and
// records consumed in that frame) and the current record.

#include "filedb/mtIterator.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "filedb/fdbLog.h"
#include "mtFilterText.h"
#include "mtNumeric.h"

namespace {

// Value sets and excluded types are sorted when their last slot is filled; a caller that
// filled them in another order still gets sorted sets before the first search.
void sortValueSets(mtFilter* f) {
  mtFilterText_sortMsgTypes(f->excludedMsgTypes, f->excludedMsgTypeCount);
  for (fdbListNode* n = f->stringFieldFilters.head; n; n = n->next) {
    auto* e = static_cast<mtFilterStringFieldFilter*>(n->data);
    mtFilterText_sort(e->values, e->valueCount, e->ignoreCase != 0);
  }
}

// Leaves the frame reader at the frame at pos, read for walking forward, with `consumed`
// records passed: the state a forward step resumes from. The record after them (when there
// is one) becomes current again. With the frame in hand (as a backward step or a read left
// it: its records, those of a damaged frame without the damaged ones) it is not read again.
// With no record consumed the frame is read again by the next step, from a reset reader: what
// the reader learnt of the frame in hand (the damaged bytes it left out) must not count twice.
fdbErrorCode positionForward(mtIterator* it, std::int64_t pos, std::uint32_t consumed,
                             bool frameInHand = false) {
  mfr* reader = it->frameReader;
  if (!frameInHand || consumed == 0) mfr_reset(reader);
  it->framePosition = pos;
  it->recordIndex = 0;
  if (consumed == 0) return FDB_OK;
  if (!frameInHand) {
    if (fdbErrorCode rc = mfr_readFrameFromMaster(reader, pos)) return rc;
  }
  KOSByteStream* s = reader->stream;
  byteStream_rewindRead(s, BYTE_STREAM_FORWARD);
  const mtParams* p = reader->params;
  mtRecordHeader h;
  mtStringField strings[kMaxStringFields];
  mtNumericField numerics[kMaxNumericFields];
  for (std::uint32_t i = 0; i < consumed; ++i) {
    if (fdbErrorCode rc = mfr_readRecord(&h, strings, p->stringFields, numerics, p->numericFields, s)) {
      return rc;
    }
  }
  it->recordIndex = consumed;
  const std::uint32_t start = byteStream_getReadOffset(s);
  if (consumed < reader->recordCount &&
      mfr_readRecord(&h, strings, p->stringFields, numerics, p->numericFields, s) == FDB_OK) {
    mtIterator_setCurrent(it, &h, strings, p->stringFields, numerics, p->numericFields);
  }
  byteStream_clearError(s);
  byteStream_resetRead(s, BYTE_STREAM_FORWARD, start);
  return FDB_OK;
}

// Where a backward walk starts: where a forward walk ends (mfr_backwardStart). A table whose
// index data could not be refreshed whole (the footer before the open frame is damaged) is
// still walked, and the walk passes over what it cannot read.
fdbErrorCode backwardStart(mtIterator* it, messageTable* table) {
  const fdbErrorCode rc = mt_refreshStaticIndexes(table);
  if (rc && !(mfr_isDecodeFailure(rc) && table->frameData.openFramePosition != 0)) return rc;
  return mfr_backwardStart(it->frameReader, &it->framePosition);
}

// A walk's test that takes every frame and record and hands none over.
fdbErrorCode passEveryRecord(int* newCommand, void*, mfr*, mtRecordHeader*, mtStringField*, int, mtNumericField*,
                             int) {
  *newCommand = MFR_GO_ON;
  return FDB_OK;
}

// What a following step's check returns when the table was replaced; no FileDB code.
constexpr fdbErrorCode kTableReplaced = -1;

messageTable* currentTable(const mtIterator* it) { return it->replacement ? it->replacement : it->table; }

// The table counts as replaced only when a look for more in the old file that began after
// the path was seen to name another file found nothing: what a writer added to the old file
// before the swap is then all read. The first sight lets the step wait and look once more.
fdbErrorCode checkReplaced(void* context) {
  auto* it = static_cast<mtIterator*>(context);
  if (!mt_isReplaced(currentTable(it))) {
    it->replacementSeen = 0;
    return FDB_OK;
  }
  if (it->replacementSeen) return kTableReplaced;
  it->replacementSeen = 1;
  return FDB_OK;
}

// The iterator's test, after the records of a replaced table's file that the replacement
// holds too are passed over: a record up to passOverThrough, or a closed frame whose records
// all are (by its footer).
fdbErrorCode passOverTest(int* newCommand, void* context, mfr* reader, mtRecordHeader* header,
                          mtStringField* strings, int stringCount, mtNumericField* numerics,
                          int numericCount) {
  auto* it = static_cast<mtIterator*>(context);
  if (it->passingOver) {
    if (reader && static_cast<std::int32_t>(reader->max.uniformId) <= it->passOverThrough) {
      *newCommand = MFR_SKIP_FRAME;
      return FDB_OK;
    }
    if (header && static_cast<std::int32_t>(header->uniformId) <= it->passOverThrough) {
      *newCommand = MFR_GO_ON;
      return FDB_OK;
    }
    if (header) it->passingOver = 0;
  }
  return it->test(newCommand, context, reader, header, strings, stringCount, numerics, numericCount);
}

// The table's path names another file now and the old one holds nothing new: reading goes on
// from the start of the new file, after the records up to the last one of the old file (a
// compaction copies records in their order, so those it kept come first). A table whose path
// names no readable table ends the follow with the code of opening it.
fdbErrorCode followReplacement(mtIterator* it) {
  messageTable* old = currentTable(it);
  std::uint32_t lastId = 0;
  int hadRecords = 0;
  if (fdbErrorCode rc = mt_getLastRecordUniformId(old, &lastId, &hadRecords)) return rc;
  messageTable* next = nullptr;
  if (fdbErrorCode rc = mt_openReplacement(old, &next)) return rc;
  mfr* reader = mfr_create(next->storage, &next->header.params);
  if (!reader) {
    mt_destroy(next);
    return FDB_OUT_OF_MEMORY;
  }
  // What was passed over in the old file stays counted (its positions name the old file).
  reader->damage.frames = it->frameReader->damage.frames;
  reader->damage.lostRecords = it->frameReader->damage.lostRecords;
  mfr_destroy(it->frameReader);
  mt_destroy(it->replacement);
  it->frameReader = reader;
  it->replacement = next;
  it->framePosition = 0;
  it->recordIndex = 0;
  it->passingOver = hadRecords;
  it->passOverThrough = static_cast<std::int32_t>(lastId);
  it->replacementSeen = 0;
  FDB_NOTE("mtIterator_nextFollow", "table %s was replaced: following the new file after uniformId %d\n",
           tableConfig_getMasterPath(tableStorage_getConfig(next->storage)),
           hadRecords ? static_cast<std::int32_t>(lastId) : -1);
  return FDB_OK;
}

const mtStringField* slot(const mtIterator* it, std::uint32_t index) {
  if (!it || !it->hasCurrent || index >= it->stringCount) return nullptr;
  return &it->strings[index];
}

}  // namespace

mtIterator* mtIterator_create(messageTable* table) {
  if (!table || !table->storage) return nullptr;
  auto* it = static_cast<mtIterator*>(std::calloc(1, sizeof(mtIterator)));
  if (!it) return nullptr;
  it->frameReader = mfr_create(table->storage, &table->header.params);
  if (!it->frameReader) {
    std::free(it);
    return nullptr;
  }
  // The frames before the open frame the index block names now stay closed. The table's index
  // block is read again for it: a table object kept open may describe a file that a writer has
  // made anew since (open mode 2 truncates the same file), whose frames lie elsewhere.
  mfr_closeBeforeStoredOpenFrame(it->frameReader,
                                 mt_reloadIndexBlock(table) == FDB_OK ? table->frameData.openFramePosition : 0);
  it->table = table;
  it->step = mfr_stepForward;
  // The plain test without a filter: every record is accepted and becomes current (a walk
  // without any test would accept records without handing them to the iterator).
  it->test = mtX_filterTest;
  return it;
}

void mtIterator_destroy(mtIterator* it) {
  if (!it) return;
  mtFilter_destroy(it->filter);
  mfr_destroy(it->frameReader);
  mt_destroy(it->replacement);
  std::free(it);
}

fdbErrorCode mt_getMessages(messageTable* table, mtFilter* filter, mtIterator** out) {
  if (out) *out = nullptr;
  if (!table || !table->storage || !out) {
    mtFilter_destroy(filter);
    return FDB_NULL_POINTER;
  }
  mtIterator* it = mtIterator_create(table);
  if (!it) {
    mtFilter_destroy(filter);
    return FDB_OUT_OF_MEMORY;
  }
  it->filter = filter;
  it->test = filter && filter->invert ? mtX_invertedFilterTest : mtX_filterTest;
  if (filter) {
    sortValueSets(filter);
    if (filter->iterateBackward) {
      if (fdbErrorCode rc = backwardStart(it, table)) {
        mtIterator_destroy(it);
        return rc;
      }
      it->step = mfr_stepBackward;
    }
  }
  *out = it;
  return FDB_OK;
}

void mtIterator_setCurrent(mtIterator* it, const mtRecordHeader* header,
                           const mtStringField* strings, std::uint32_t stringCount,
                           const mtNumericField* numerics, std::uint32_t numericCount) {
  if (stringCount > kMaxStringFields) stringCount = kMaxStringFields;
  if (numericCount > kMaxNumericFields) numericCount = kMaxNumericFields;
  // Element by element: a handful of 16-byte slots, where a sized memcpy costs more than
  // the copy (this runs for every record an iterator returns).
  it->header = *header;
  for (std::uint32_t i = 0; i < stringCount; ++i) it->strings[i] = strings[i];
  for (std::uint32_t i = 0; i < numericCount; ++i) it->numerics[i] = numerics[i];
  it->stringCount = stringCount;
  it->numericCount = numericCount;
  it->hasCurrent = 1;
}

fdbErrorCode mtIterator_next(mtIterator* it, int* eof) {
  if (!it || !eof) return FDB_NULL_POINTER;
  it->hasCurrent = 0;
  const fdbErrorCode rc = it->step(it->frameReader, eof, &it->framePosition, &it->recordIndex,
                                   it->test, it);
  if (rc || *eof) it->hasCurrent = 0;
  return rc;
}

fdbErrorCode mtIterator_nextFollow(mtIterator* it, int* eof, std::uint8_t follow) {
  if (!it || !eof) return FDB_NULL_POINTER;
  it->hasCurrent = 0;
  fdbErrorCode rc = FDB_OK;
  for (;;) {
    rc = mfr_stepFollow(it->frameReader, eof, &it->framePosition, &it->recordIndex,
                        passOverTest, it, follow != 0, follow ? checkReplaced : nullptr, it);
    if (rc != kTableReplaced) break;
    if ((rc = followReplacement(it))) break;
  }
  if (rc || *eof) it->hasCurrent = 0;
  return rc;
}

fdbErrorCode mtIterator_seek(mtIterator* it, messageTable* table, std::uint32_t count,
                             std::uint32_t origin) {
  if (!it || !table || !table->storage) return FDB_NULL_POINTER;
  // An iterator that followed its table into a replacement reads that file.
  if (it->replacement) table = it->replacement;
  if (origin == 0 || origin == 2) it->passingOver = 0;
  it->hasCurrent = 0;
  bool backward = false;
  if (origin == 0) {
    mfr_reset(it->frameReader);
    it->framePosition = 0;
    it->recordIndex = 0;
  } else if (origin == 2) {
    if (fdbErrorCode rc = backwardStart(it, table)) return rc;
    it->recordIndex = 0;
    backward = true;
  } else if (it->step == mfr_stepBackward && it->recordIndex != 0) {
    // A backward position counts records from the frame's end: turn it around first.
    fdbErrorCode rc = positionForward(it, it->framePosition,
                                      it->frameReader->recordCount - it->recordIndex, true);
    if (rc) return rc;
    it->hasCurrent = 0;
  }

  if (count == 0) {
    if (!backward) return FDB_OK;
    // After the last record: the forward walk from the frame where the table ends, run to its
    // end, stands there, the frame's records read as every walk reads them (a damaged one too).
    // The walk starts at the last frame, so it counts none of the records before it (the count
    // the backward start kept is one of a walk back).
    it->frameReader->walkAt = 0;
    int eof = 0;
    const fdbErrorCode rc = mfr_stepForward(it->frameReader, &eof, &it->framePosition, &it->recordIndex,
                                            passEveryRecord, nullptr);
    it->hasCurrent = 0;
    return rc;
  }

  const mtStep step = backward ? mfr_stepBackward : mfr_stepForward;
  int eof = 0;
  std::uint32_t passed = 0;
  for (; passed < count; ++passed) {
    fdbErrorCode rc = step(it->frameReader, &eof, &it->framePosition, &it->recordIndex, it->test, it);
    if (rc) {
      it->hasCurrent = 0;
      return rc;
    }
    if (eof) break;
  }
  if (!backward) {
    if (eof) it->hasCurrent = 0;
    return FDB_OK;
  }
  if (eof) {  // fewer matches than asked for: from the first record
    it->hasCurrent = 0;
    return positionForward(it, 0, 0);
  }
  // The frame reader still holds the frame of the last record found: its record count.
  return positionForward(it, it->framePosition, it->frameReader->recordCount - it->recordIndex, true);
}

const mfrDamage* mtIterator_getDamage(const mtIterator* it) {
  return it ? &it->frameReader->damage : nullptr;
}

mtRecordHeader* mtIterator_getHeader(mtIterator* it) {
  return it && it->hasCurrent ? &it->header : nullptr;
}

mtStringField* mtIterator_getStringFields(mtIterator* it) {
  return it && it->hasCurrent ? it->strings : nullptr;
}

mtNumericField* mtIterator_getNumericFields(mtIterator* it) {
  return it && it->hasCurrent ? it->numerics : nullptr;
}

mtStringField* mtIterator_getWireMessage(mtIterator* it) {
  if (!it || !it->hasCurrent || it->stringCount < 2) return nullptr;
  return &it->strings[it->stringCount - 2];
}

mtStringField* mtIterator_getNonMetadataFields(mtIterator* it) {
  if (!it || !it->hasCurrent || it->stringCount < 1) return nullptr;
  return &it->strings[it->stringCount - 1];
}

fdbErrorCode mtIterator_getStringField(mtIterator* it, std::uint32_t index, char** out) {
  if (!it || !out) return FDB_NULL_POINTER;
  *out = nullptr;
  if (!it->hasCurrent) return FDB_NO_DATA;
  if (index == it->stringCount) {
    *out = it->header.msgType;
    return FDB_OK;
  }
  const mtStringField* s = slot(it, index);
  if (!s) return FDB_INDEX_OUT_OF_BOUNDS;
  *out = s->length ? const_cast<char*>(s->data) : nullptr;
  return FDB_OK;
}

namespace {

// The field as int64 or double; false for an index outside the fields.
bool numericField(const mtIterator* it, std::uint32_t index, bool* isNull, bool* isDouble,
                  double* d, std::int64_t* l) {
  *isNull = false;
  *isDouble = false;
  if (index < it->numericCount) {
    const mtNumericField& f = it->numerics[index];
    *isNull = f.type != MT_NUMERIC_DOUBLE && f.type != MT_NUMERIC_LONG;
    *isDouble = f.type == MT_NUMERIC_DOUBLE;
    *d = f.value.d;
    *l = f.value.l;
    return true;
  }
  if (index >= it->numericCount + MT_FIXED_FIELD_COUNT) return false;
  const mtRecordHeader& h = it->header;
  switch (index - it->numericCount) {
    case MT_FIXED_UNIFORM_ID: *l = static_cast<std::int32_t>(h.uniformId); break;
    case MT_FIXED_MSG_SEQ_NUM: *l = h.msgSeqNum; break;
    case MT_FIXED_PREV_SEQ_NUM: *l = static_cast<std::int32_t>(h.prevSeqNum); break;
    case MT_FIXED_CONNECTION_MSG_ID: *l = h.connectionMsgId; break;
    case MT_FIXED_TIMESTAMP: *l = h.timestamp; break;
    case MT_FIXED_POSS_DUP: *l = h.isPossDupFlag; break;
    default: *l = h.isOutOfSequence; break;
  }
  return true;
}

}  // namespace

namespace {

// The accessors' shared rules: the current record's field at index as double and as int64.
fdbErrorCode currentNumeric(const mtIterator* it, std::uint32_t index, bool* isNull, bool* isDouble,
                            double* d, std::int64_t* l) {
  if (!it->hasCurrent) return FDB_NO_DATA;
  return numericField(it, index, isNull, isDouble, d, l) ? FDB_OK : FDB_INDEX_OUT_OF_BOUNDS;
}

}  // namespace

fdbErrorCode mtIterator_getNumericFieldAsDouble(mtIterator* it, std::uint32_t index, double* out) {
  if (!it || !out) return FDB_NULL_POINTER;
  *out = std::numeric_limits<double>::quiet_NaN();
  bool isNull = false, isDouble = false;
  double d = 0;
  std::int64_t l = 0;
  const fdbErrorCode rc = currentNumeric(it, index, &isNull, &isDouble, &d, &l);
  if (rc == FDB_OK && !isNull) *out = isDouble ? d : static_cast<double>(l);
  return rc;
}

fdbErrorCode mtIterator_getNumericFieldAsLong(mtIterator* it, std::uint32_t index, std::int64_t* out) {
  if (!it || !out) return FDB_NULL_POINTER;
  *out = 0;
  bool isNull = false, isDouble = false;
  double d = 0;
  std::int64_t l = 0;
  const fdbErrorCode rc = currentNumeric(it, index, &isNull, &isDouble, &d, &l);
  if (rc == FDB_OK && !isNull) *out = isDouble ? mtX_truncateToLong(d) : l;
  return rc;
}

#if defined(KOS_FDB_BYTE_ORDER_AWARE)
void mtIterator_setFrameCallback(mtIterator* it, mtFrameCallback callback, void* context) {
  if (!it) return;
  it->frameCallback = callback;
  it->frameCallbackContext = context;
}
#endif
