// The message filter: its record, the setters, and the preparation of sorted value sets and
// merged numeric intervals that the record and frame tests (mtQuery.cpp) search.

#include "filedb/mtFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "mtFilterText.h"

namespace {

// The caller owns the copy. It comes from malloc because freeTexts and fillSlot release texts with
// std::free. text must not be NULL, which fillSlot checks first; NULL comes back when memory runs
// out.
char* copyText(const char* text) {
  const std::size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Slots never filled are NULL, which std::free accepts, so a partly filled array can be released
// too.
void freeTexts(char** texts, std::uint32_t count) {
  if (!texts) return;
  for (std::uint32_t i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
}

void freeStringFilter(mtFilterStringFieldFilter* e) {
  if (!e) return;
  freeTexts(e->values, e->valueCount);
  freeTexts(e->rangeBounds, e->rangeBoundCount);
  std::free(e);
}

template <typename T>
void freeNumericFilter(mtFilterNumericFieldFilterOf<T>* e) {
  if (!e) return;
  std::free(e->intervals);
  std::free(e);
}

mtFilterStringFieldFilter* lastStringFilter(mtFilter* filter) {
  // The value and range setters take no filter handle: they act on the tail of the list, the
  // string filter added last. NULL here means there is none yet, and those setters turn it into
  // FDB_NULL_POINTER.
  if (!filter || !filter->stringFieldFilters.tail) return nullptr;
  return static_cast<mtFilterStringFieldFilter*>(filter->stringFieldFilters.tail->data);
}

// count empty text slots (count <= 0: none); false when out of memory.
bool makeSlots(char*** slots, std::uint32_t* slotCount, std::int32_t count) {
  *slots = nullptr;
  *slotCount = 0;
  if (count <= 0) return true;
  *slots = static_cast<char**>(std::calloc(static_cast<std::size_t>(count), sizeof(char*)));
  // The pointer is NULL and the count 0 at this point, so after a failed allocation the element
  // still reads as an empty set and can be destroyed or given a new count.
  if (!*slots) return false;
  *slotCount = static_cast<std::uint32_t>(count);
  return true;
}

// Replaces slot i by a copy of text (NULL stays NULL); false when out of memory.
bool fillSlot(char** slots, std::uint32_t i, const char* text) {
  char* copy = nullptr;
  // The copy is made before the old text is freed: a failure leaves the slot as it was, and text
  // may even be the slot's own string.
  if (text && !(copy = copyText(text))) return false;
  std::free(slots[i]);
  slots[i] = copy;
  return true;
}

template <typename T>
bool isNaN(T v) {
  // Integer types have no NaN, so for them the test is settled at compile time.
  if constexpr (std::is_floating_point_v<T>) {
    return std::isnan(v);
  } else {
    (void)v;
    return false;
  }
}

// Builds the element's sorted, disjoint intervals from ranges and values: stated ranges keep
// their ends excluded unless a value equal to an end was also given; two ranges that touch at
// such a value fuse into one.
template <typename T>
fdbErrorCode buildIntervals(mtFilterNumericFieldFilterOf<T>* e, const T* mins, const T* maxs,
                            std::int32_t rangeCount, T* values, std::int32_t valueCount) {
  using Interval = mtFilterIntervalOf<T>;
  // A negative count or a missing array means no ranges, and likewise no values below; neither is
  // an error.
  if (rangeCount < 0 || !mins || !maxs) rangeCount = 0;
  if (valueCount < 0 || !values) valueCount = 0;

  Interval* ranges = nullptr;
  std::uint32_t r = 0;
  if (rangeCount > 0) {
    ranges = static_cast<Interval*>(std::malloc(sizeof(Interval) * static_cast<std::size_t>(rangeCount)));
    if (!ranges) return FDB_OUT_OF_MEMORY;
    for (std::int32_t i = 0; i < rangeCount; ++i) {
      // A range whose ends are equal or reversed is dropped without an error. Kept ranges start
      // with flags 0, that is with both ends excluded.
      if (maxs[i] > mins[i]) ranges[r++] = Interval{mins[i], maxs[i], 0};  // NaN ends fail too
    }
  }
  std::sort(ranges, ranges + r, [](const Interval& a, const Interval& b) { return a.low < b.low; });
  // Merge ranges that overlap (only touching ones stay apart).
  std::uint32_t merged = 0;
  for (std::uint32_t i = 0; i < r;) {
    Interval cur = ranges[i++];
    // The strict < is what keeps touching ranges apart. (1,5), (3,8) and (8,10) become (1,8) and
    // (8,10): 3 lies below 5, but 8 does not lie below 8, so the point 8 stays outside until a
    // value supplies it.
    while (i < r && ranges[i].low < cur.high) {
      // A range may lie wholly inside the current one, so the larger end is kept rather than the
      // later one.
      cur.high = std::max(cur.high, ranges[i].high);
      ++i;
    }
    ranges[merged++] = cur;
  }
  r = merged;

  std::uint32_t v = 0;
  for (std::int32_t i = 0; i < valueCount; ++i) {
    // NaN has to go before the sort: it compares false with everything, which breaks the ordering
    // std::sort requires. The compaction and the sort work in the caller's own array.
    if (!isNaN(values[i])) values[v++] = values[i];
  }
  std::sort(values, values + v);
  v = static_cast<std::uint32_t>(std::unique(values, values + v) - values);

  // Each range and each distinct value yields at most one interval, so out cannot overflow.
  const std::uint32_t capacity = r + v;
  Interval* out = nullptr;
  if (capacity > 0) {
    out = static_cast<Interval*>(std::malloc(sizeof(Interval) * capacity));
    if (!out) {
      std::free(ranges);
      return FDB_OUT_OF_MEMORY;
    }
  }
  std::uint32_t n = 0;
  std::uint32_t j = 0;
  const std::uint32_t both = MT_INTERVAL_LOW_INCLUDED | MT_INTERVAL_HIGH_INCLUDED;
  // One pass over both sorted lists, with j as the next unused value. Ranges (1,8) and (8,10) with
  // values 1, 8 and 12: 1 includes the low end, 8 fuses the two ranges into one from 1 to 10 with
  // only the low end included, and 12 is left over as the single point 12..12.
  for (std::uint32_t i = 0; i < r; ++i) {
    Interval cur = ranges[i];
    // Values below the range that no earlier range took become single-point intervals with both
    // ends included, written first to keep the output ascending.
    for (; j < v && values[j] < cur.low; ++j) out[n++] = Interval{values[j], values[j], both};
    if (j < v && values[j] == cur.low) {
      cur.flags |= MT_INTERVAL_LOW_INCLUDED;
      ++j;
    }
    bool fused = false;
    // Values strictly inside the range are consumed without output, since the range already covers
    // them.
    while (j < v && values[j] <= cur.high) {
      if (values[j++] == cur.high) {
        cur.flags |= MT_INTERVAL_HIGH_INCLUDED;
        if (i + 1 < r && ranges[i + 1].low == cur.high) {
          // The fused range is carried into the next one instead of being written, so a chain of
          // touching ranges can grow step by step. Only the low flag goes along: the shared end is
          // now an inner point, and the value equal to the old low end is already consumed.
          ranges[i + 1].low = cur.low;
          ranges[i + 1].flags = cur.flags & MT_INTERVAL_LOW_INCLUDED;
          fused = true;
        }
        break;  // values are distinct: none further lies in this range
      }
    }
    if (!fused) out[n++] = cur;
  }
  for (; j < v; ++j) out[n++] = Interval{values[j], values[j], both};
  std::free(ranges);

  e->intervals = out;
  e->intervalCount = n;
  // With no intervals the envelope keeps the 0..-1 set by addNumericFilter, whose low end above
  // its high end marks it as empty.
  if (n > 0) {
    e->envelopeLow = out[0].low;
    e->envelopeHigh = out[n - 1].high;
  }
  return FDB_OK;
}

template <typename T>
fdbErrorCode addNumericFilter(fdbList* list, std::uint32_t fieldIndex, const T* mins,
                              const T* maxs, std::int32_t rangeCount, T* values,
                              std::int32_t valueCount, std::uint8_t includeNull) {
  auto* e = static_cast<mtFilterNumericFieldFilterOf<T>*>(
      std::calloc(1, sizeof(mtFilterNumericFieldFilterOf<T>)));
  if (!e) return FDB_OUT_OF_MEMORY;
  // The element joins the list before its intervals are built. From here on the filter owns it, so
  // a later failure in buildIntervals must not free it: it stays listed without intervals until
  // mtFilter_destroy.
  if (!fdbList_append(list, e)) {
    std::free(e);
    return FDB_OUT_OF_MEMORY;
  }
  e->fieldIndex = fieldIndex;
  e->includeNull = includeNull;
  e->envelopeLow = 0;
  e->envelopeHigh = -1;
  return buildIntervals(e, mins, maxs, rangeCount, values, valueCount);
}

}  // namespace

// Zeroed memory supplies the other defaults: no excluded types, no inversion, forward iteration.
// Returns NULL when out of memory; the caller releases the filter with mtFilter_destroy.
mtFilter* mtFilter_create(void) {
  auto* filter = static_cast<mtFilter*>(std::calloc(1, sizeof(mtFilter)));
  if (!filter) return nullptr;
  for (int c = 0; c < MSG_ID_CLASS_COUNT; ++c) {
    // -1 stands for "no bound", because 0 is itself a valid id (msgIdClass_of puts it in APP_TO).
    filter->lowerBound[c].connectionMsgId = -1;
    filter->upperBound[c].connectionMsgId = -1;
  }
  filter->lowerBound[0].msgSeqNum = 0;
  filter->upperBound[0].msgSeqNum = -1;  // lower > upper: no sequence-number test
  fdbList_init(&filter->stringFieldFilters);
  fdbList_init(&filter->doubleFieldFilters);
  fdbList_init(&filter->longFieldFilters);
  return filter;
}

// The lists hold untyped pointers, so each element is freed through its own type while the nodes
// are still linked; the lists are cleared afterwards. NULL is accepted.
void mtFilter_destroy(mtFilter* filter) {
  if (!filter) return;
  std::free(filter->excludedMsgTypes);
  for (fdbListNode* n = fdbList_head(&filter->stringFieldFilters); n; n = n->next) {
    freeStringFilter(static_cast<mtFilterStringFieldFilter*>(n->data));
  }
  for (fdbListNode* n = fdbList_head(&filter->doubleFieldFilters); n; n = n->next) {
    freeNumericFilter(static_cast<mtFilterNumericFieldFilter*>(n->data));
  }
  for (fdbListNode* n = fdbList_head(&filter->longFieldFilters); n; n = n->next) {
    freeNumericFilter(static_cast<mtFilterLongFieldFilter*>(n->data));
  }
  fdbList_clear(&filter->stringFieldFilters);
  fdbList_clear(&filter->doubleFieldFilters);
  fdbList_clear(&filter->longFieldFilters);
  std::free(filter);
}

fdbErrorCode mtFilter_setIterateBackward(mtFilter* filter, std::uint8_t backward) {
  if (!filter) return FDB_NULL_POINTER;
  filter->iterateBackward = backward;
  return FDB_OK;
}

fdbErrorCode mtFilter_setInvert(mtFilter* filter, std::uint8_t invert) {
  if (!filter) return FDB_NULL_POINTER;
  filter->invert = invert;
  return FDB_OK;
}

fdbErrorCode mtFilter_setStartingTime(mtFilter* filter, std::int64_t nanoseconds) {
  if (!filter) return FDB_NULL_POINTER;
  // Bounds are kept in the form of record headers. Time, sequence number and duplicate flag use
  // element 0 alone; the further elements are written only for the per-class message ids.
  filter->lowerBound[0].timestamp = nanoseconds;
  return FDB_OK;
}

fdbErrorCode mtFilter_setEndingTime(mtFilter* filter, std::int64_t nanoseconds) {
  if (!filter) return FDB_NULL_POINTER;
  filter->upperBound[0].timestamp = nanoseconds;
  return FDB_OK;
}

fdbErrorCode mtFilter_setSeqNumRange(mtFilter* filter, std::int32_t min, std::int32_t max) {
  if (!filter) return FDB_NULL_POINTER;
  // The pair is stored unchecked. A min above max, such as the default 0 and -1, switches the
  // sequence-number test off.
  filter->lowerBound[0].msgSeqNum = min;
  filter->upperBound[0].msgSeqNum = max;
  return FDB_OK;
}

fdbErrorCode mtFilter_setPossDupFlag(mtFilter* filter, std::uint8_t flag) {
  if (!filter) return FDB_NULL_POINTER;
  // A nonzero flag stores the bounds 0..1, zero stores the crossed pair 1..0. A new filter has
  // 0..0, a third state that this setter cannot restore.
  filter->lowerBound[0].isPossDupFlag = flag ? 0 : 1;
  filter->upperBound[0].isPossDupFlag = flag ? 1 : 0;
  return FDB_OK;
}

// Sorts the given ids into one lower and one upper bound for each id class. Every call replaces
// all earlier id bounds, and of several ids in one class the last one counts.
fdbErrorCode mtFilter_setMessageIdRanges(mtFilter* filter, const std::uint32_t* startIds,
                                         std::uint32_t startCount, const std::uint32_t* endIds,
                                         std::uint32_t endCount) {
  if (!filter) return FDB_NULL_POINTER;
  for (int c = 0; c < MSG_ID_CLASS_COUNT; ++c) {
    filter->lowerBound[c].connectionMsgId = -1;
    filter->upperBound[c].connectionMsgId = -1;
  }
  auto place = [](mtRecordHeader* bounds, const std::uint32_t* ids, std::uint32_t count) {
    // A NULL array counts as empty whatever its count says.
    for (std::uint32_t i = 0; ids && i < count; ++i) {
      // An id above 0x7FFFFFFF turns negative here, gets no class from msgIdClass_of and is passed
      // over.
      const auto id = static_cast<std::int32_t>(ids[i]);
      const int c = msgIdClass_of(id);
      if (c >= 0) bounds[c].connectionMsgId = id;
    }
  };
  place(filter->lowerBound, startIds, startCount);
  place(filter->upperBound, endIds, endCount);
  filter->classTest = 0;
  for (int c = 0; c < MSG_ID_CLASS_COUNT; ++c) {
    std::int32_t& lower = filter->lowerBound[c].connectionMsgId;
    std::int32_t& upper = filter->upperBound[c].connectionMsgId;
    // A start without an end runs to the last id of its class: start 100 alone gets the end
    // 0x1FFFFFFE, the top of APP_TO.
    if (lower != -1 && upper == -1) upper = msgIdClass_maxId(lower);
    if (lower == upper) lower = upper = -1;
    if (lower != -1) filter->classTest = 1;
  }
  return FDB_OK;
}

fdbErrorCode mtFilter_setMessageIdRange(mtFilter* filter, std::int32_t min, std::int32_t max) {
  if (!filter) return FDB_NULL_POINTER;
  // A plain range over all ids uses element 0 with classTest off, while with classTest on the same
  // element holds the bounds of class 0. The flag and the bounds must therefore change together.
  filter->classTest = 0;
  filter->lowerBound[0].connectionMsgId = min;
  filter->upperBound[0].connectionMsgId = max;
  return FDB_OK;
}

fdbErrorCode mtFilter_setExcludedMsgTypeCount(mtFilter* filter, std::int32_t count) {
  if (!filter) return FDB_NULL_POINTER;
  // Setting the count discards the types given so far. Pointer and counts are reset before the
  // allocation, so a failure or a count of 0 or less leaves a consistent empty set.
  std::free(filter->excludedMsgTypes);
  filter->excludedMsgTypes = nullptr;
  filter->excludedMsgTypeCount = 0;
  filter->excludedMsgTypeFilledCount = 0;
  if (count <= 0) return FDB_OK;
  filter->excludedMsgTypes = static_cast<char(*)[MT_MSG_TYPE_SLOT_SIZE]>(
      std::calloc(static_cast<std::size_t>(count), MT_MSG_TYPE_SLOT_SIZE));
  if (!filter->excludedMsgTypes) return FDB_OUT_OF_MEMORY;
  filter->excludedMsgTypeCount = static_cast<std::uint32_t>(count);
  return FDB_OK;
}

fdbErrorCode mtFilter_setExcludedMsgType(mtFilter* filter, const char* msgType,
                                         std::uint32_t index) {
  if (!filter || !msgType || filter->excludedMsgTypeCount == 0) return FDB_NULL_POINTER;
  if (index >= filter->excludedMsgTypeCount) return FDB_INDEX_OUT_OF_BOUNDS;
  char* slot = filter->excludedMsgTypes[index];
  // The byte after the characters marks a filled slot, so writing the same slot twice counts once.
  if (!slot[MT_MSG_TYPE_LENGTH]) ++filter->excludedMsgTypeFilledCount;
  // Clearing first removes the rest of a longer earlier type and pads a short one with zeros. A
  // type longer than the slot is cut to MT_MSG_TYPE_LENGTH characters.
  std::memset(slot, 0, MT_MSG_TYPE_LENGTH);
  std::memcpy(slot, msgType, strnlen(msgType, MT_MSG_TYPE_LENGTH));
  slot[MT_MSG_TYPE_LENGTH] = 1;
  // Sorting waits until every slot is filled. It moves the slots, so index names the order of
  // entry only up to that moment.
  if (filter->excludedMsgTypeFilledCount == filter->excludedMsgTypeCount) {
    mtFilterText_sortMsgTypes(filter->excludedMsgTypes, filter->excludedMsgTypeCount);
  }
  return FDB_OK;
}

fdbErrorCode mtFilter_addStringFieldFilter(mtFilter* filter, std::uint32_t fieldIndex,
                                           std::uint8_t includeNull, std::uint8_t ignoreCase) {
  if (!filter) return FDB_NULL_POINTER;
  auto* e = static_cast<mtFilterStringFieldFilter*>(std::calloc(1, sizeof(mtFilterStringFieldFilter)));
  if (!e) return FDB_OUT_OF_MEMORY;
  if (!fdbList_append(&filter->stringFieldFilters, e)) {
    std::free(e);
    return FDB_OUT_OF_MEMORY;
  }
  // As the new tail of the list, this element is now the target of the value and range setters.
  // The zeroed memory gives it no values and no range bounds.
  e->fieldIndex = fieldIndex;
  e->includeNull = includeNull;
  e->ignoreCase = ignoreCase;
  return FDB_OK;
}

fdbErrorCode mtFilter_setStringFieldValueCount(mtFilter* filter, std::int32_t count) {
  mtFilterStringFieldFilter* e = lastStringFilter(filter);
  if (!e) return FDB_NULL_POINTER;
  // makeSlots overwrites the pointer and the count even when it fails, so the freed array is not
  // referred to again.
  freeTexts(e->values, e->valueCount);
  e->filledCount = 0;
  return makeSlots(&e->values, &e->valueCount, count) ? FDB_OK : FDB_OUT_OF_MEMORY;
}

fdbErrorCode mtFilter_setStringFieldValue(mtFilter* filter, const char* value, std::uint32_t index) {
  mtFilterStringFieldFilter* e = lastStringFilter(filter);
  if (!e) return FDB_NULL_POINTER;
  if (index >= e->valueCount) return FDB_INDEX_OUT_OF_BOUNDS;
  // filledCount follows the change of state, not the calls: replacing a text leaves it alone, and
  // passing NULL empties the slot and lowers it.
  const bool wasFilled = e->values[index] != nullptr;
  if (!fillSlot(e->values, index, value)) return FDB_OUT_OF_MEMORY;
  if (!wasFilled && e->values[index]) ++e->filledCount;
  if (wasFilled && !e->values[index]) --e->filledCount;
  // The order depends on ignoreCase, which is fixed when the filter is added, so a search has to
  // compare with the same setting. As with the message types, the sort moves the slots.
  if (e->filledCount == e->valueCount) mtFilterText_sort(e->values, e->valueCount, e->ignoreCase != 0);
  return FDB_OK;
}

fdbErrorCode mtFilter_setStringFieldRangeCount(mtFilter* filter, std::int32_t count) {
  mtFilterStringFieldFilter* e = lastStringFilter(filter);
  if (!e) return FDB_NULL_POINTER;
  freeTexts(e->rangeBounds, e->rangeBoundCount);
  return makeSlots(&e->rangeBounds, &e->rangeBoundCount, count) ? FDB_OK : FDB_OUT_OF_MEMORY;
}

fdbErrorCode mtFilter_setStringFieldRange(mtFilter* filter, const char* low, const char* high,
                                          std::uint32_t index) {
  mtFilterStringFieldFilter* e = lastStringFilter(filter);
  if (!e) return FDB_NULL_POINTER;
  // The count is of bounds, not of ranges: with 4 bounds, index 2 writes slots 2 and 3, and index
  // 3 is refused. The first test also covers the largest index, where index + 1 wraps to 0 and
  // would pass the second.
  if (index >= e->rangeBoundCount || index + 1 >= e->rangeBoundCount) {
    return FDB_INDEX_OUT_OF_BOUNDS;
  }
  // Each bound is copied on its own, and NULL leaves that side's slot empty.
  if (!fillSlot(e->rangeBounds, index, low) || !fillSlot(e->rangeBounds, index + 1, high)) {
    return FDB_OUT_OF_MEMORY;
  }
  return FDB_OK;
}

// values is not const because the array is filtered and sorted in place; mins and maxs are only
// read.
fdbErrorCode mtFilter_addNumericFieldFilter(mtFilter* filter, std::uint32_t fieldIndex,
                                            const double* mins, const double* maxs,
                                            std::int32_t rangeCount, double* values,
                                            std::int32_t valueCount, std::uint8_t includeNull) {
  if (!filter) return FDB_NULL_POINTER;
  return addNumericFilter<double>(&filter->doubleFieldFilters, fieldIndex, mins, maxs, rangeCount,
                                  values, valueCount, includeNull);
}

fdbErrorCode mtFilter_addLongNumericFieldFilter(mtFilter* filter, std::uint32_t fieldIndex,
                                                const std::int64_t* mins,
                                                const std::int64_t* maxs,
                                                std::int32_t rangeCount, std::int64_t* values,
                                                std::int32_t valueCount,
                                                std::uint8_t includeNull) {
  if (!filter) return FDB_NULL_POINTER;
  // 64-bit integers have their own list and interval type, since a double cannot hold every
  // integer beyond 2^53.
  return addNumericFilter<std::int64_t>(&filter->longFieldFilters, fieldIndex, mins, maxs,
                                        rangeCount, values, valueCount, includeNull);
}
