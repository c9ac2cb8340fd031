// The message filter's setters: the numeric interval builder, per-class id bounds, sorted
// value sets and the setters' codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "filedb/mtFilter.h"

namespace {

// Drives the message filter's setters through table cases and direct calls, then reads the
// filter's own lists and bounds to see what was stored. A test builds a fresh filter, held by a
// smart pointer whose deleter hands it back to mtFilter_destroy, so no state passes from one case
// to the next. Interval results are turned into text first, which lets a table row state order,
// ends and inclusion in one string. The string and excluded-type tests depend on call order: an
// element or a count has to exist before values can be set.
struct FilterDeleter {
  void operator()(mtFilter* f) const { mtFilter_destroy(f); }
};
using Filter = std::unique_ptr<mtFilter, FilterDeleter>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Intervals written as text: "[1,5)" etc., joined by spaces; "" for none.
template <typename T>
std::string describe(const mtFilterNumericFieldFilterOf<T>* e) {
  // Built from the stored flags, not from the input, so a wrong inclusion bit shows up as a wrong
  // bracket. Two intervals (1,5) and (5,8) give "(1,5) (5,8)".
  std::string out;
  for (std::uint32_t i = 0; i < e->intervalCount; ++i) {
    const auto& in = e->intervals[i];
    auto num = [](T v) {
      char buffer[40];
      // The format must match the type of T, hence the compile-time branch. %g prints 1.0 as "1"
      // and keeps six significant digits, so doubles that differ beyond that would look equal
      // here.
      if constexpr (std::is_floating_point_v<T>) {
        std::snprintf(buffer, sizeof buffer, "%g", v);
      } else {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
      }
      return std::string(buffer);
    };
    if (!out.empty()) out += ' ';
    out += (in.flags & MT_INTERVAL_LOW_INCLUDED) ? '[' : '(';
    out += num(in.low) + "," + num(in.high);
    out += (in.flags & MT_INTERVAL_HIGH_INCLUDED) ? ']' : ')';
  }
  return out;
}

// mins[i] pairs with maxs[i] as one range whose ends are excluded; an entry in values is a single
// included point. expected uses the notation of describe.
struct IntervalCase {
  const char* name;
  std::vector<double> mins, maxs, values;
  const char* expected;
};

// A point closes an open end it falls on. With ranges 1 to 5 and 5 to 8, the point 5 fills the gap
// and gives (1,8); without it, 5 belongs to neither range and they stay separate.
TEST(MtFilterIntervals, DoubleBuilderTable) {
  const IntervalCase cases[] = {
      {"overlapping ranges merge", {1, 3}, {5, 8}, {}, "(1,8)"},
      {"values at the merged ends include them", {1, 3}, {5, 8}, {1, 8}, "[1,8]"},
      {"touching ranges fuse at a value", {1, 5}, {5, 8}, {5}, "(1,8)"},
      {"touching ranges stay apart", {1, 5}, {5, 8}, {}, "(1,5) (5,8)"},
      {"an empty range is dropped", {7}, {7}, {}, ""},
      {"a single value", {7}, {7}, {7}, "[7,7]"},
      {"NaN values are dropped", {}, {}, {kNaN, 2.5}, "[2.5,2.5]"},
      {"NaN only gives nothing", {}, {}, {kNaN}, ""},
      {"reversed range dropped", {9}, {3}, {}, ""},
      {"NaN range ends dropped", {kNaN, 1}, {4, kNaN}, {}, ""},
      {"duplicate values once", {}, {}, {3, 1, 3, 1}, "[1,1] [3,3]"},
      {"values around and inside", {10}, {20}, {5, 15, 25, 10}, "[5,5] [10,20) [25,25]"},
      {"unsorted ranges", {30, 1}, {40, 2}, {}, "(1,2) (30,40)"},
      {"contained range", {1, 2}, {10, 3}, {}, "(1,10)"},
      {"three fuse at two values", {1, 2, 3}, {2, 3, 4}, {2, 3}, "(1,4)"},
      {"low end kept through a fuse", {1, 2}, {2, 3}, {1, 2}, "[1,3)"},
      {"nothing at all", {}, {}, {}, ""},
  };
  for (const IntervalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Filter f(mtFilter_create());
    // The table row is const, so the builder gets a copy it may reorder.
    std::vector<double> values = c.values;
    // One count, taken from mins, covers both range arrays, so a new row needs mins and maxs of
    // equal length.
    ASSERT_EQ(mtFilter_addNumericFieldFilter(f.get(), 0, c.mins.data(), c.maxs.data(),
                                             static_cast<std::int32_t>(c.mins.size()), values.data(),
                                             static_cast<std::int32_t>(values.size()), 0),
              FDB_OK);
    auto* e = static_cast<mtFilterNumericFieldFilter*>(f->doubleFieldFilters.head->data);
    EXPECT_EQ(describe(e), c.expected);
    // With no intervals the envelope is inverted, low above high, so no number can lie inside it.
    // Otherwise it spans from the first low to the last high, which relies on the intervals being
    // sorted.
    if (e->intervalCount == 0) {
      EXPECT_GT(e->envelopeLow, e->envelopeHigh);
    } else {
      EXPECT_EQ(e->envelopeLow, e->intervals[0].low);
      EXPECT_EQ(e->envelopeHigh, e->intervals[e->intervalCount - 1].high);
    }
  }
}

TEST(MtFilterIntervals, LongBuilderKeepsExtremesAndSortsCallersValues) {
  Filter f(mtFilter_create());
  const std::int64_t mins[] = {INT64_MIN, 100};
  const std::int64_t maxs[] = {-5, 200};
  std::int64_t values[] = {200, INT64_MAX, -5, 150};
  // The point -5 closes the first range and 200 closes the second, 150 is absorbed by the second,
  // and INT64_MAX becomes an interval of its own. INT64_MIN stays excluded, as it is just a
  // range's open end.
  ASSERT_EQ(mtFilter_addLongNumericFieldFilter(f.get(), 3, mins, maxs, 2, values, 4, 1), FDB_OK);
  auto* e = static_cast<mtFilterLongFieldFilter*>(f->longFieldFilters.head->data);
  EXPECT_EQ(describe(e), "(" + std::to_string(INT64_MIN) + ",-5] (100,200] [" +
                             std::to_string(INT64_MAX) + "," + std::to_string(INT64_MAX) + "]");
  EXPECT_EQ(e->fieldIndex, 3u);
  EXPECT_EQ(e->includeNull, 1);
  EXPECT_EQ(values[0], -5);  // sorted in place
  EXPECT_EQ(values[3], INT64_MAX);
}

TEST(MtFilterIntervals, NegativeCountsAndNullArraysAddAnEmptyElement) {
  Filter f(mtFilter_create());
  // A positive count with null arrays is treated as no ranges, and a negative count as no values.
  // The element is still added, with zero intervals.
  ASSERT_EQ(mtFilter_addNumericFieldFilter(f.get(), 1, nullptr, nullptr, 3, nullptr, -1, 0), FDB_OK);
  auto* e = static_cast<mtFilterNumericFieldFilter*>(f->doubleFieldFilters.head->data);
  EXPECT_EQ(e->intervalCount, 0u);
  EXPECT_EQ(mtFilter_addNumericFieldFilter(nullptr, 1, nullptr, nullptr, 0, nullptr, 0, 0), FDB_NULL_POINTER);
}

// lower and upper are indexed by class slot, and -1 marks a slot with no bound. Slots do not
// follow numeric order: id 5 lands in slot 1, 0x20000000 in slot 0 and 0x40000010 in slot 3.
struct IdRangeCase {
  const char* name;
  std::vector<std::uint32_t> starts, ends;
  std::int32_t lower[5], upper[5];
  std::uint32_t classTest;
};

TEST(MtFilterIds, MessageIdRangesTable) {
  const IdRangeCase cases[] = {
      {"start equals end", {5}, {5}, {-1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1}, 0},
      {"start without end runs to the class end", {5}, {}, {-1, 5, -1, -1, -1},
       {-1, 0x1FFFFFFE, -1, -1, -1}, 1},
      {"end only", {}, {0x40000010}, {-1, -1, -1, -1, -1}, {-1, -1, -1, 0x40000010, -1}, 0},
      {"start at the class's largest id", {0x1FFFFFFE}, {}, {-1, -1, -1, -1, -1},
       {-1, -1, -1, -1, -1}, 0},
      {"two classes, later id wins, negative ignored", {0x20000000, 10, 12, 0xFFFFFFFF},
       {0x20000005, 30}, {0x20000000, 12, -1, -1, -1}, {0x20000005, 30, -1, -1, -1}, 1},
  };
  for (const IdRangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Filter f(mtFilter_create());
    ASSERT_EQ(mtFilter_setMessageIdRanges(f.get(), c.starts.data(),
                                          static_cast<std::uint32_t>(c.starts.size()), c.ends.data(),
                                          static_cast<std::uint32_t>(c.ends.size())),
              FDB_OK);
    // All five slots are compared, so a bound written to the wrong class fails too; the streamed k
    // names the slot.
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(f->lowerBound[k].connectionMsgId, c.lower[k]) << k;
      EXPECT_EQ(f->upperBound[k].connectionMsgId, c.upper[k]) << k;
    }
    EXPECT_EQ(f->classTest, c.classTest);
  }
}

TEST(MtFilterSetters, DefaultsAndScalarSetters) {
  Filter f(mtFilter_create());
  // A new filter's sequence number bounds start inverted, whereas both timestamps start at 0.
  EXPECT_GT(f->lowerBound[0].msgSeqNum, f->upperBound[0].msgSeqNum);
  EXPECT_EQ(f->lowerBound[0].timestamp, 0);
  EXPECT_EQ(f->upperBound[0].timestamp, 0);
  // The lower bound stores the negated flag and the upper bound the flag itself, so 0 gives 1 and
  // 0. Any nonzero input is reduced to 1 first: 7 gives 0 and 1.
  EXPECT_EQ(mtFilter_setPossDupFlag(f.get(), 0), FDB_OK);
  EXPECT_EQ(f->lowerBound[0].isPossDupFlag, 1);
  EXPECT_EQ(f->upperBound[0].isPossDupFlag, 0);
  EXPECT_EQ(mtFilter_setPossDupFlag(f.get(), 7), FDB_OK);
  EXPECT_EQ(f->lowerBound[0].isPossDupFlag, 0);
  EXPECT_EQ(f->upperBound[0].isPossDupFlag, 1);
  // The single-range setter writes both ids to slot 0 as given. The per-class setter would put an
  // id as small as 3 in slot 1, so the two do not store alike.
  EXPECT_EQ(mtFilter_setMessageIdRange(f.get(), 3, 9), FDB_OK);
  EXPECT_EQ(f->lowerBound[0].connectionMsgId, 3);
  EXPECT_EQ(f->upperBound[0].connectionMsgId, 9);
  EXPECT_EQ(f->classTest, 0u);

  // A null filter yields an error code from these setters, and destroying null is harmless.
  EXPECT_EQ(mtFilter_setInvert(nullptr, 1), FDB_NULL_POINTER);
  EXPECT_EQ(mtFilter_setIterateBackward(nullptr, 1), FDB_NULL_POINTER);
  EXPECT_EQ(mtFilter_setStartingTime(nullptr, 1), FDB_NULL_POINTER);
  EXPECT_EQ(mtFilter_setEndingTime(nullptr, 1), FDB_NULL_POINTER);
  EXPECT_EQ(mtFilter_setSeqNumRange(nullptr, 1, 2), FDB_NULL_POINTER);
  EXPECT_EQ(mtFilter_setPossDupFlag(nullptr, 1), FDB_NULL_POINTER);
  EXPECT_EQ(mtFilter_setMessageIdRanges(nullptr, nullptr, 0, nullptr, 0), FDB_NULL_POINTER);
  EXPECT_EQ(mtFilter_setMessageIdRange(nullptr, 1, 2), FDB_NULL_POINTER);
  EXPECT_EQ(mtFilter_setExcludedMsgTypeCount(nullptr, 1), FDB_NULL_POINTER);
  mtFilter_destroy(nullptr);
}

TEST(MtFilterSetters, ExcludedMsgTypesAreSortedOnTheLastSlot) {
  Filter f(mtFilter_create());
  EXPECT_EQ(mtFilter_setExcludedMsgType(f.get(), "8", 0), FDB_NULL_POINTER);  // no list yet
  ASSERT_EQ(mtFilter_setExcludedMsgTypeCount(f.get(), 3), FDB_OK);
  EXPECT_EQ(mtFilter_setExcludedMsgType(f.get(), "D", 3), FDB_INDEX_OUT_OF_BOUNDS);
  // Slots are filled in the order D, ABCDEFG, 8. Writing slot 2, the last of three, triggers the
  // sort, leaving 8, ABCDE, D, so a caller should write the last slot last.
  EXPECT_EQ(mtFilter_setExcludedMsgType(f.get(), "D", 0), FDB_OK);
  EXPECT_EQ(mtFilter_setExcludedMsgType(f.get(), "ABCDEFG", 1), FDB_OK);  // 5 characters kept
  EXPECT_EQ(mtFilter_setExcludedMsgType(f.get(), "8", 2), FDB_OK);
  // The explicit lengths read just the expected characters, so the check does not rely on a
  // terminator.
  EXPECT_EQ(std::string(f->excludedMsgTypes[0], 1), "8");
  EXPECT_EQ(std::string(f->excludedMsgTypes[1], 5), "ABCDE");
  EXPECT_EQ(std::string(f->excludedMsgTypes[2], 1), "D");
  ASSERT_EQ(mtFilter_setExcludedMsgTypeCount(f.get(), 0), FDB_OK);
  EXPECT_EQ(f->excludedMsgTypeCount, 0u);
}

TEST(MtFilterSetters, StringValuesAndRanges) {
  Filter f(mtFilter_create());
  EXPECT_EQ(mtFilter_setStringFieldValueCount(f.get(), 2), FDB_NULL_POINTER);  // no element
  EXPECT_EQ(mtFilter_setStringFieldRangeCount(f.get(), 2), FDB_NULL_POINTER);
  // The count and value setters take no element argument; they act on the most recently added one,
  // at the list's tail.
  ASSERT_EQ(mtFilter_addStringFieldFilter(f.get(), 0, 0, 1), FDB_OK);
  ASSERT_EQ(mtFilter_setStringFieldValueCount(f.get(), 3), FDB_OK);
  EXPECT_EQ(mtFilter_setStringFieldValue(f.get(), "x", 3), FDB_INDEX_OUT_OF_BOUNDS);
  EXPECT_EQ(mtFilter_setStringFieldValue(f.get(), "b", 0), FDB_OK);
  EXPECT_EQ(mtFilter_setStringFieldValue(f.get(), "A", 1), FDB_OK);
  EXPECT_EQ(mtFilter_setStringFieldValue(f.get(), "a", 2), FDB_OK);
  auto* e = static_cast<mtFilterStringFieldFilter*>(f->stringFieldFilters.tail->data);
  // Case folded: A and a are equal and both sort before b.
  EXPECT_EQ(std::string(e->values[2]), "b");

  ASSERT_EQ(mtFilter_addStringFieldFilter(f.get(), 2, 1, 0), FDB_OK);
  // The count is in bounds, not pairs: 4 holds two ranges, and the index names the low bound's
  // position. Index 2 fills entries 2 and 3, while index 3 is refused because its high bound would
  // need entry 4.
  ASSERT_EQ(mtFilter_setStringFieldRangeCount(f.get(), 4), FDB_OK);
  EXPECT_EQ(mtFilter_setStringFieldRange(f.get(), "A", "C", 3), FDB_INDEX_OUT_OF_BOUNDS);
  EXPECT_EQ(mtFilter_setStringFieldRange(f.get(), nullptr, "C", 2), FDB_OK);
  // The second add moved the tail, so e is fetched again. A null low bound is stored as null,
  // leaving that side without a string.
  e = static_cast<mtFilterStringFieldFilter*>(f->stringFieldFilters.tail->data);
  EXPECT_EQ(e->rangeBounds[2], nullptr);
  EXPECT_EQ(std::string(e->rangeBounds[3]), "C");
  EXPECT_EQ(e->fieldIndex, 2u);
  EXPECT_EQ(e->includeNull, 1);
  // Replacing the counts frees what was there (checked by the sanitizer builds).
  ASSERT_EQ(mtFilter_setStringFieldRangeCount(f.get(), -1), FDB_OK);
  // A negative count acts as zero. The element itself stays in the list, so e can still be read.
  EXPECT_EQ(e->rangeBoundCount, 0u);
}

}  // namespace
