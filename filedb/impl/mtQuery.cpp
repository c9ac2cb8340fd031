// The filter tests that the frame walks call: the frame test, which proves from a frame's
// footer (minima, maxima, Bloom filters) that no record of the frame can pass, and the record
// test, which decides every criterion on a decoded record.
//
// Soundness rule of the frame test: a frame may be skipped only when no record in it can pass
// the record test. Every criterion below skips only on a footer comparison that covers every
// value the record test can accept; where the footer does not hold such a range (negative
// connection message ids belong to no class and are not in the footer; PrevSeqNum and the
// flags have no bounds; includeNull, ignoreCase and string ranges; huge doubles in a column
// read as integers) the criterion does not skip.

#include <cmath>
#include <cstring>

#include "filedb/mtIterator.h"
#include "mtFilterText.h"
#include "mtNumeric.h"

namespace {

// First and last id of each class, in msgIdClass order.
constexpr std::int32_t kClassBase[MSG_ID_CLASS_COUNT] = {0x1FFFFFFF, 0, 0x4FFFFFFF, 0x3FFFFFFF,
                                                         0x5FFFFFFF};
constexpr std::int32_t kClassLast[MSG_ID_CLASS_COUNT] = {0x3FFFFFFE, 0x1FFFFFFE, 0x5FFFFFFE,
                                                         0x4FFFFFFE, 0x7FFFFFFF};

// Whether the frame holds ids of class c within [low, high] (both in class c).
bool classMayMeet(const mfr* reader, std::int32_t low, std::int32_t high) {
  mtRecordHeader lowT{}, highT{};
  lowT.connectionMsgId = low;
  highT.connectionMsgId = high;
  return mfr_compareRange(reader, &lowT, &highT, MFR_FIELD_CONN_MSG_ID) == 0;
}

bool idsMayMeet(const mtFilter* f, const mfr* reader) {
  if (f->classTest) {
    // Every class with either bound takes part in the record test: a class given only an end
    // id accepts the ids from its base up to that end.
    for (int c = 0; c < MSG_ID_CLASS_COUNT; ++c) {
      const std::int32_t lower = f->lowerBound[c].connectionMsgId;
      const std::int32_t upper = f->upperBound[c].connectionMsgId;
      if (lower == -1 && upper == -1) continue;
      const std::int32_t low = lower == -1 ? kClassBase[c] : lower;
      const std::int32_t high = upper == -1 ? kClassLast[c] : upper;
      if (low <= high && classMayMeet(reader, low, high)) return true;
    }
    return false;
  }
  const std::int32_t lower = f->lowerBound[0].connectionMsgId;
  const std::int32_t upper = f->upperBound[0].connectionMsgId;
  if (lower == -1) return true;  // no id criterion
  if (lower > upper) return false;
  if (lower < 0) return true;  // ids of no class are not in the footer
  // One range for every record, whatever its class: it may span several classes.
  for (int c = 0; c < MSG_ID_CLASS_COUNT; ++c) {
    const std::int32_t low = lower > kClassBase[c] ? lower : kClassBase[c];
    const std::int32_t high = upper < kClassLast[c] ? upper : kClassLast[c];
    if (low <= high && classMayMeet(reader, low, high)) return true;
  }
  return false;
}

template <typename T>
int compareIndex(const mfr* reader, T low, T high, int k) {
  if constexpr (std::is_same_v<T, double>) {
    return mfr_compareNumericIndexDouble(reader, low, high, k);
  } else {
    return mfr_compareNumericIndexLong(reader, low, high, k);
  }
}

// Whether a numeric element may be met by some record of the frame.
template <typename T>
bool numericMayMeet(const mtFilterNumericFieldFilterOf<T>* e, const mfr* reader) {
  const auto n = static_cast<std::uint32_t>(reader->params->numericFields);
  const std::uint32_t k = e->fieldIndex;
  if (e->includeNull || e->intervalCount == 0 || k >= n + MT_FIXED_FIELD_COUNT) return true;
  if (k == n + MT_FIXED_CONNECTION_MSG_ID && e->envelopeLow < 0) return true;
  if constexpr (!std::is_same_v<T, double>) {
    // A column holding doubles: the record test truncates each value, which is monotone, so
    // the footer's truncated bounds hold them all, except above 2^53, where a long value
    // written into the column may have been rounded up in the footer.
    if (k < n && reader->min.numerics[k].type == MT_NUMERIC_DOUBLE) {
      constexpr double kExact = 9007199254740992.0;
      if (std::fabs(reader->min.numerics[k].value.d) >= kExact ||
          std::fabs(reader->max.numerics[k].value.d) >= kExact) {
        return true;
      }
    }
  }
  const int index = static_cast<int>(k);
  if (e->intervalCount >= 65) {
    return compareIndex<T>(reader, e->envelopeLow, e->envelopeHigh, index) == 0;
  }
  for (std::uint32_t i = 0; i < e->intervalCount; ++i) {
    if (compareIndex<T>(reader, e->intervals[i].low, e->intervals[i].high, index) == 0) return true;
  }
  return false;
}

bool stringMayMeet(const mtFilterStringFieldFilter* e, const mfr* reader) {
  if (e->includeNull || e->ignoreCase || e->rangeBoundCount >= 2) return true;
  const std::uint32_t k = e->fieldIndex;
  if (k >= reader->params->indexedStringFields || !reader->filters) return true;  // no Bloom filter
  bool anyValue = false;
  for (std::uint32_t i = 0; i < e->valueCount; ++i) {
    if (!e->values[i]) continue;
    anyValue = true;
    if (mfr_compareStr(reader, e->values[i], static_cast<int>(k)) == 0) return true;
  }
  return !anyValue;  // an element without values states no criterion
}

// ---- record test helpers ----

template <typename T>
bool isMember(const mtFilterNumericFieldFilterOf<T>* e, T v) {
  if (e->intervalCount == 0) return false;
  auto after = [](const mtFilterIntervalOf<T>& in, T value) {
    return value > in.high || (value == in.high && !(in.flags & MT_INTERVAL_HIGH_INCLUDED));
  };
  std::uint32_t lo = 0;
  std::uint32_t hi = e->intervalCount - 1;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (after(e->intervals[mid], v)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const mtFilterIntervalOf<T>& in = e->intervals[lo];
  const bool before = in.low > v || (v == in.low && !(in.flags & MT_INTERVAL_LOW_INCLUDED));
  return !before && !after(in, v);
}

std::int64_t fixedField(const mtRecordHeader* r, std::uint32_t k) {
  switch (k) {
    case MT_FIXED_UNIFORM_ID: return static_cast<std::int32_t>(r->uniformId);
    case MT_FIXED_MSG_SEQ_NUM: return r->msgSeqNum;
    case MT_FIXED_PREV_SEQ_NUM: return static_cast<std::int32_t>(r->prevSeqNum);
    case MT_FIXED_CONNECTION_MSG_ID: return r->connectionMsgId;
    case MT_FIXED_TIMESTAMP: return r->timestamp;
    case MT_FIXED_POSS_DUP: return r->isPossDupFlag;
    default: return r->isOutOfSequence;
  }
}

// One numeric element against the record; true when it passes. An element left with
// includeNull alone passes the null values only.
template <typename T>
bool numericPasses(const mtFilterNumericFieldFilterOf<T>* e, const mtRecordHeader* r,
                   const mtNumericField* numerics, std::uint32_t numericCount) {
  if (e->intervalCount == 0 && !e->includeNull) return true;  // states nothing: no criterion
  const std::uint32_t f = e->fieldIndex;
  if (f < numericCount) {
    const mtNumericField& v = numerics[f];
    switch (v.type) {
      case MT_NUMERIC_NULL:
        return e->includeNull != 0;
      case MT_NUMERIC_DOUBLE:
        if (std::isnan(v.value.d)) return e->includeNull != 0;
        if constexpr (std::is_same_v<T, double>) {
          return isMember(e, v.value.d);
        } else {
          return isMember(e, mtX_truncateToLong(v.value.d));
        }
      case MT_NUMERIC_LONG:
        return isMember(e, static_cast<T>(v.value.l));
      default:
        return false;
    }
  }
  if (f < numericCount + MT_FIXED_FIELD_COUNT) {
    return isMember(e, static_cast<T>(fixedField(r, f - numericCount)));
  }
  return true;  // another index: ignored
}

bool msgTypeIsExcluded(const mtFilter* f, const char* msgType) {
  const std::uint32_t count = f->excludedMsgTypeCount;
  if (count == 0) return false;
  std::uint32_t lo = 0;
  std::uint32_t hi = count - 1;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    // Filled slots sort before unfilled ones: an unfilled slot is above every type.
    const char* slot = f->excludedMsgTypes[mid];
    if (slot[MT_MSG_TYPE_LENGTH] && std::strncmp(msgType, slot, MT_MSG_TYPE_LENGTH) > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const char* slot = f->excludedMsgTypes[lo];
  return slot[MT_MSG_TYPE_LENGTH] && std::strncmp(msgType, slot, MT_MSG_TYPE_LENGTH) == 0;
}

bool msgTypePasses(const mtFilterStringFieldFilter* e, const char* msgType) {
  // Few values: searched in order, so that a set sorted without case still finds its entries.
  for (std::uint32_t i = 0; i < e->valueCount; ++i) {
    if (e->values[i] && std::strncmp(msgType, e->values[i], MT_MSG_TYPE_LENGTH) == 0) return true;
  }
  for (std::uint32_t i = 0; i + 1 < e->rangeBoundCount; i += 2) {
    const char* low = e->rangeBounds[i];
    const char* high = e->rangeBounds[i + 1];
    if ((!low || std::strncmp(msgType, low, MT_MSG_TYPE_LENGTH) > 0) &&
        (!high || std::strncmp(msgType, high, MT_MSG_TYPE_LENGTH) < 0)) {
      return true;
    }
  }
  return false;
}

bool stringPasses(const mtFilterStringFieldFilter* e, const mtStringField& s) {
  if (s.length == 0 || !s.data) return e->includeNull != 0;
  const bool ignoreCase = e->ignoreCase != 0;
  if (e->valueCount > 0) {
    // Sorted with unfilled slots last; an unfilled slot is above every text.
    std::uint32_t lo = 0;
    std::uint32_t hi = e->valueCount - 1;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      const char* entry = e->values[mid];
      if (entry && mtFilterText_compareField(s.data, s.length, entry, ignoreCase) > 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    const char* entry = e->values[lo];
    if (entry && mtFilterText_compareField(s.data, s.length, entry, ignoreCase) == 0) return true;
  }
  for (std::uint32_t i = 0; i + 1 < e->rangeBoundCount; i += 2) {
    const char* low = e->rangeBounds[i];
    const char* high = e->rangeBounds[i + 1];
    if ((!low || mtFilterText_compareField(s.data, s.length, low, false) > 0) &&
        (!high || mtFilterText_compareField(s.data, s.length, high, false) < 0)) {
      return true;
    }
  }
  return false;
}

// An element with includeNull alone passes the null fields only (none of the MsgType).
bool stringHasCriterion(const mtFilterStringFieldFilter* e) {
  return e->includeNull || e->rangeBoundCount >= 2 || e->filledCount > 0;
}

bool recordPasses(const mtFilter* f, const mtRecordHeader* r, const mtStringField* strings,
                  std::uint32_t stringCount, const mtNumericField* numerics,
                  std::uint32_t numericCount) {
  const std::int32_t id = r->connectionMsgId;
  if (f->classTest) {
    const int c = msgIdClass_of(id);
    if (c < 0) return false;
    if (!(f->lowerBound[c].connectionMsgId <= id && id <= f->upperBound[c].connectionMsgId)) return false;
  } else if (f->lowerBound[0].connectionMsgId != -1) {
    if (!(f->lowerBound[0].connectionMsgId <= id && id <= f->upperBound[0].connectionMsgId)) return false;
  }
  const mtRecordHeader& lower = f->lowerBound[0];
  const mtRecordHeader& upper = f->upperBound[0];
  if (lower.timestamp != 0 && r->timestamp < lower.timestamp) return false;
  if (upper.timestamp != 0 && r->timestamp > upper.timestamp) return false;
  if (lower.msgSeqNum <= upper.msgSeqNum &&
      (r->msgSeqNum < lower.msgSeqNum || r->msgSeqNum > upper.msgSeqNum)) {
    return false;
  }
  if (lower.isPossDupFlag && r->isPossDupFlag != 0) return false;
  if (upper.isPossDupFlag && r->isPossDupFlag == 0) return false;
  for (fdbListNode* n = f->doubleFieldFilters.head; n; n = n->next) {
    if (!numericPasses(static_cast<const mtFilterNumericFieldFilter*>(n->data), r, numerics, numericCount)) {
      return false;
    }
  }
  for (fdbListNode* n = f->longFieldFilters.head; n; n = n->next) {
    if (!numericPasses(static_cast<const mtFilterLongFieldFilter*>(n->data), r, numerics, numericCount)) {
      return false;
    }
  }
  if (msgTypeIsExcluded(f, r->msgType)) return false;
  for (fdbListNode* n = f->stringFieldFilters.head; n; n = n->next) {
    const auto* e = static_cast<const mtFilterStringFieldFilter*>(n->data);
    if (e->fieldIndex > stringCount || !stringHasCriterion(e)) continue;
    const bool passes = e->fieldIndex == stringCount ? msgTypePasses(e, r->msgType)
                                                     : stringPasses(e, strings[e->fieldIndex]);
    if (!passes) return false;
  }
  return true;
}

}  // namespace

fdbErrorCode mtFilter_testFrame(int* newCommand, mtIterator* iterator, mfr* reader) {
  *newCommand = MFR_GO_ON;
  const mtFilter* f = iterator ? iterator->filter : nullptr;
  if (!f) return FDB_OK;
  bool mayMeet = idsMayMeet(f, reader);
  const mtRecordHeader& lower = f->lowerBound[0];
  const mtRecordHeader& upper = f->upperBound[0];
  if (mayMeet && lower.msgSeqNum <= upper.msgSeqNum) {
    mayMeet = mfr_compareRange(reader, &lower, &upper, MFR_FIELD_SEQNUM) == 0;
  }
  if (mayMeet && (lower.timestamp != 0 || upper.timestamp != 0)) {
    mayMeet = mfr_compareRange(reader, &lower, &upper, MFR_FIELD_TIMESTAMP) == 0;
  }
  for (fdbListNode* n = f->doubleFieldFilters.head; mayMeet && n; n = n->next) {
    mayMeet = numericMayMeet(static_cast<const mtFilterNumericFieldFilter*>(n->data), reader);
  }
  for (fdbListNode* n = f->longFieldFilters.head; mayMeet && n; n = n->next) {
    mayMeet = numericMayMeet(static_cast<const mtFilterLongFieldFilter*>(n->data), reader);
  }
  for (fdbListNode* n = f->stringFieldFilters.head; mayMeet && n; n = n->next) {
    mayMeet = stringMayMeet(static_cast<const mtFilterStringFieldFilter*>(n->data), reader);
  }
  if (!mayMeet) *newCommand = MFR_SKIP_FRAME;
  return FDB_OK;
}

fdbErrorCode mtFilter_testRecord(int* newCommand, mtIterator* iterator, mtRecordHeader* header,
                                 mtStringField* strings, int stringCount,
                                 mtNumericField* numerics, int numericCount) {
  const mtFilter* f = iterator ? iterator->filter : nullptr;
  *newCommand = !f || recordPasses(f, header, strings, static_cast<std::uint32_t>(stringCount),
                                   numerics, static_cast<std::uint32_t>(numericCount))
                    ? MFR_STOP
                    : MFR_GO_ON;
  return FDB_OK;
}

fdbErrorCode mtX_filterTest(int* newCommand, void* context, mfr* reader, mtRecordHeader* header,
                            mtStringField* strings, int stringCount, mtNumericField* numerics,
                            int numericCount) {
  auto* it = static_cast<mtIterator*>(context);
  if (reader) {
#if defined(KOS_FDB_BYTE_ORDER_AWARE)
    if (it->frameCallback) it->frameCallback(reader, it->frameCallbackContext);
#endif
    return mtFilter_testFrame(newCommand, it, reader);
  }
  *newCommand = MFR_STOP;
  if (it->filter) mtFilter_testRecord(newCommand, it, header, strings, stringCount, numerics, numericCount);
  if (*newCommand == MFR_STOP) {
    mtIterator_setCurrent(it, header, strings, static_cast<std::uint32_t>(stringCount), numerics,
                          static_cast<std::uint32_t>(numericCount));
  }
  return FDB_OK;
}

fdbErrorCode mtX_invertedFilterTest(int* newCommand, void* context, mfr* reader,
                                    mtRecordHeader* header, mtStringField* strings,
                                    int stringCount, mtNumericField* numerics, int numericCount) {
  auto* it = static_cast<mtIterator*>(context);
  *newCommand = MFR_GO_ON;
  if (reader) return FDB_OK;
  mtFilter_testRecord(newCommand, it, header, strings, stringCount, numerics, numericCount);
  *newCommand = *newCommand == MFR_STOP ? MFR_GO_ON : MFR_STOP;
  if (*newCommand == MFR_STOP) {
    mtIterator_setCurrent(it, header, strings, static_cast<std::uint32_t>(stringCount), numerics,
                          static_cast<std::uint32_t>(numericCount));
  }
  return FDB_OK;
}
