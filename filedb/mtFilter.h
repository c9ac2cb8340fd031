// mtFilter: which records of a message table a reader wants.
//
// A filter holds ranges of time stamps, sequence numbers and connection message ids, a
// PossDup value, excluded MsgTypes, value sets and ranges for string fields and merged
// intervals for numeric fields, plus two flags: inverted selection and backward walk. It is
// built by one thread with the setters below and then handed to mt_getMessages, whose
// iterator owns it from then on. The tests that apply a filter are in mtIterator.h.
//
// Field indexes. A string-field index 0..stringFields-1 names a record slot (0 ClOrdID,
// 1 ExecID, 2.. configured, then the wire message and the non-metadata fields); the index
// stringFields names the record's MsgType. A numeric-field index 0..numericFields-1 names a
// configured numeric field; numericFields + k names a fixed field (MT_FIXED_*). An element
// with any other index is ignored by the tests.
//
// An element that states nothing at all (a string filter without any filled value, range or
// includeNull; a numeric filter left without interval and without includeNull) is no
// criterion: every record passes it. An element whose only criterion is includeNull (no value,
// no range, or only NaN values and dropped ranges) passes just the records whose field is null;
// a field that is never null (the MsgType, a fixed numeric field) then passes no record.
//
// Value slots (string values, excluded MsgTypes) may be filled in any order: a filled slot
// counts whatever its text, the empty text too; an unfilled slot never matches. A set is sorted
// when its last unfilled slot is filled (and again when a slot is filled after that: its index
// then names a place in the sorted set).
#pragma once

#include <cstdint>

#include "filedb/fdbError.h"
#include "filedb/fdbList.h"
#include "filedb/mtHeader.h"
#include "filedb/mtRecord.h"

// Fixed numeric fields, counted after the configured ones.
enum {
  MT_FIXED_UNIFORM_ID = 0,
  MT_FIXED_MSG_SEQ_NUM = 1,
  MT_FIXED_PREV_SEQ_NUM = 2,
  MT_FIXED_CONNECTION_MSG_ID = 3,
  MT_FIXED_TIMESTAMP = 4,
  MT_FIXED_POSS_DUP = 5,
  MT_FIXED_OUT_OF_SEQUENCE = 6,
  MT_FIXED_FIELD_COUNT = 7
};

// Width of an excluded MsgType: not NUL-terminated when the type has 5 characters.
constexpr std::uint32_t MT_MSG_TYPE_LENGTH = 5;
// An excluded-MsgType slot: the type's 5 characters, then a byte that is 1 once the slot was
// filled (an empty type and an unfilled slot hold the same characters).
constexpr std::uint32_t MT_MSG_TYPE_SLOT_SIZE = MT_MSG_TYPE_LENGTH + 1;

struct mtFilterStringFieldFilter {
  std::uint32_t fieldIndex;
  std::uint32_t valueCount;
  char** values;  // copies, sorted once every slot is filled; an unfilled slot is NULL
  std::uint32_t rangeBoundCount;
  char** rangeBounds;  // pairs (low, high), both ends excluded; NULL = open end
  std::uint8_t includeNull;
  std::uint8_t ignoreCase;
  std::uint32_t filledCount;  // value slots filled so far
};

enum { MT_INTERVAL_LOW_INCLUDED = 1, MT_INTERVAL_HIGH_INCLUDED = 2 };

template <typename T>
struct mtFilterIntervalOf {
  T low;
  T high;
  std::uint32_t flags;  // MT_INTERVAL_LOW_INCLUDED | MT_INTERVAL_HIGH_INCLUDED
};

// Intervals are sorted and disjoint; the envelope spans them all (low > high: no interval).
template <typename T>
struct mtFilterNumericFieldFilterOf {
  std::uint32_t fieldIndex;
  T envelopeLow;
  T envelopeHigh;
  std::uint32_t intervalCount;
  std::uint8_t includeNull;
  mtFilterIntervalOf<T>* intervals;
};

using mtFilterInterval = mtFilterIntervalOf<double>;
using mtFilterLongInterval = mtFilterIntervalOf<std::int64_t>;
using mtFilterNumericFieldFilter = mtFilterNumericFieldFilterOf<double>;
using mtFilterLongFieldFilter = mtFilterNumericFieldFilterOf<std::int64_t>;

struct mtFilter {
  std::uint8_t iterateBackward;
  std::uint8_t invert;
  // Record templates per connection-message class (APP_FROM .. RESENT). Every class's
  // connectionMsgId holds its bounds (-1 = not set); the class-0 templates also hold the
  // single id range of mtFilter_setMessageIdRange, the time stamps (0 = open), the sequence
  // numbers (tested when lower <= upper) and the PossDup test (lower 1: flag must be clear,
  // upper 1: flag must be set).
  mtRecordHeader lowerBound[MSG_ID_CLASS_COUNT];
  mtRecordHeader upperBound[MSG_ID_CLASS_COUNT];
  std::uint32_t classTest;  // 1: the per-class bounds are in force
  std::uint32_t excludedMsgTypeCount;
  char (*excludedMsgTypes)[MT_MSG_TYPE_SLOT_SIZE];  // sorted once every slot is filled
  fdbList stringFieldFilters;  // mtFilterStringFieldFilter*, in the order added
  fdbList doubleFieldFilters;  // mtFilterNumericFieldFilter*
  fdbList longFieldFilters;    // mtFilterLongFieldFilter*
  std::uint32_t excludedMsgTypeFilledCount;  // excluded-MsgType slots filled so far
};

// NULL when out of memory. Destroy accepts NULL and frees everything the filter holds.
mtFilter* mtFilter_create(void);
void mtFilter_destroy(mtFilter* filter);

// Setters: 0; FDB_OUT_OF_MEMORY (1); FDB_NULL_POINTER (2) for a NULL filter (or no string filter
// to apply to); FDB_INDEX_OUT_OF_BOUNDS (20) index out
// of bounds.
fdbErrorCode mtFilter_setIterateBackward(mtFilter* filter, std::uint8_t backward);
fdbErrorCode mtFilter_setInvert(mtFilter* filter, std::uint8_t invert);
// Nanoseconds since 1970 UTC; 0 leaves that end open.
fdbErrorCode mtFilter_setStartingTime(mtFilter* filter, std::int64_t nanoseconds);
fdbErrorCode mtFilter_setEndingTime(mtFilter* filter, std::int64_t nanoseconds);
// Tested only when min <= max.
fdbErrorCode mtFilter_setSeqNumRange(mtFilter* filter, std::int32_t min, std::int32_t max);
// flag != 0: only records with PossDup set pass; 0: only records with it clear.
fdbErrorCode mtFilter_setPossDupFlag(mtFilter* filter, std::uint8_t flag);
// Per-class connection message id bounds: each id goes to its class (negative ids are
// ignored, a later id replaces an earlier one of the same class). A class with a start id and
// no end id ends at the class's largest id; a class whose two bounds are equal takes no part.
fdbErrorCode mtFilter_setMessageIdRanges(mtFilter* filter, const std::uint32_t* startIds,
                                         std::uint32_t startCount, const std::uint32_t* endIds,
                                         std::uint32_t endCount);
// One connection message id range for every record, whatever its class.
fdbErrorCode mtFilter_setMessageIdRange(mtFilter* filter, std::int32_t min, std::int32_t max);
// Replaces the excluded list by count empty slots (count <= 0: no list).
fdbErrorCode mtFilter_setExcludedMsgTypeCount(mtFilter* filter, std::int32_t count);
// Copies up to 5 characters (the empty type too); FDB_NULL_POINTER (2) when the list is empty,
// FDB_INDEX_OUT_OF_BOUNDS (20) when index >= count.
fdbErrorCode mtFilter_setExcludedMsgType(mtFilter* filter, const char* msgType,
                                         std::uint32_t index);
// Appends a string-field filter; the value and range calls below apply to the last one added.
fdbErrorCode mtFilter_addStringFieldFilter(mtFilter* filter, std::uint32_t fieldIndex,
                                           std::uint8_t includeNull, std::uint8_t ignoreCase);
fdbErrorCode mtFilter_setStringFieldValueCount(mtFilter* filter, std::int32_t count);
fdbErrorCode mtFilter_setStringFieldValue(mtFilter* filter, const char* value, std::uint32_t index);
// count bound slots: two per range.
fdbErrorCode mtFilter_setStringFieldRangeCount(mtFilter* filter, std::int32_t count);
// low into slot index, high into index + 1 (NULL: open end); 20 unless index + 1 < count.
fdbErrorCode mtFilter_setStringFieldRange(mtFilter* filter, const char* low, const char* high,
                                          std::uint32_t index);
// Numeric-field filters. Ranges (mins[i], maxs[i]) are kept only when maxs[i] > mins[i], with
// both ends excluded; overlapping ranges merge; each value becomes an included point (a value
// equal to a range's end includes that end and fuses touching ranges). NaN values are
// dropped. The caller's values array is sorted in place.
fdbErrorCode mtFilter_addNumericFieldFilter(mtFilter* filter, std::uint32_t fieldIndex,
                                            const double* mins, const double* maxs,
                                            std::int32_t rangeCount, double* values,
                                            std::int32_t valueCount, std::uint8_t includeNull);
fdbErrorCode mtFilter_addLongNumericFieldFilter(mtFilter* filter, std::uint32_t fieldIndex,
                                                const std::int64_t* mins,
                                                const std::int64_t* maxs,
                                                std::int32_t rangeCount, std::int64_t* values,
                                                std::int32_t valueCount,
                                                std::uint8_t includeNull);
