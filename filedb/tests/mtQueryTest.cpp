// Iterators over real tables: walks in both directions, seeking from either end, the getters
// around the ends, and the filter's criteria on records and frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filedb/fdbStats.h"
#include "filedb/mtIterator.h"
#include "mtTestSupport.h"
#include "tableFiles.h"
#include "testSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::Table;
using fdbtest::TempDir;

using fdbtest::Iterator;

// A table of `count` synthetic records (makeRecord) written by this process and reopened for
// reading: frames of 3 records, one numeric field of each kind.
class Query : public testing::Test {
 protected:
  TempDir dir;
  const std::string path = dir.file("t");
  Layout layout{3, {"Account"}, {"Qty", "Px"}};
  Table table;

  void build(std::uint32_t count) {
    fdbErrorCode rc = FDB_OK;
    {
      Table writer(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
      ASSERT_EQ(rc, FDB_OK);
      ASSERT_EQ(fdbtest::writeRange(writer.get(), layout, 1, count), FDB_OK);
      ASSERT_EQ(mt_flush(writer.get()), FDB_OK);
    }
    table.reset(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
  }

  Iterator iterate(mtFilter* filter) {
    mtIterator* it = nullptr;
    EXPECT_EQ(mt_getMessages(table.get(), filter, &it), FDB_OK);
    return Iterator(it);
  }

  // The uniform ids that the iterator still yields.
  static std::vector<std::uint32_t> drain(mtIterator* it) {
    std::vector<std::uint32_t> ids;
    for (int n = 0; n < 100000; ++n) {
      int eof = 1;
      EXPECT_EQ(mtIterator_next(it, &eof), FDB_OK);
      if (eof) break;
      const mtRecordHeader* h = mtIterator_getHeader(it);
      EXPECT_NE(h, nullptr);
      if (!h) break;
      ids.push_back(h->uniformId);
    }
    return ids;
  }

  std::vector<std::uint32_t> select(mtFilter* filter) { return drain(iterate(filter).get()); }

  // Ids 2i of the synthetic records i in [first, last] for which keep(i).
  template <typename Keep>
  static std::vector<std::uint32_t> ids(std::uint32_t first, std::uint32_t last, Keep keep) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = first; i <= last; ++i) {
      if (keep(i)) out.push_back(2 * i);
    }
    return out;
  }
};

TEST_F(Query, EmptyTableEndsAtOnceInBothDirections) {
  build(0);
  EXPECT_TRUE(select(nullptr).empty());
  mtFilter* backward = mtFilter_create();
  mtFilter_setIterateBackward(backward, 1);
  EXPECT_TRUE(select(backward).empty());
}

TEST_F(Query, ForwardAndBackwardCoverClosedAndOpenFrames) {
  build(8);  // two closed frames and an open one of two records
  const auto all = ids(1, 8, [](std::uint32_t) { return true; });
  EXPECT_EQ(select(nullptr), all);
  mtFilter* backward = mtFilter_create();
  mtFilter_setIterateBackward(backward, 1);
  EXPECT_EQ(select(backward), std::vector<std::uint32_t>(all.rbegin(), all.rend()));
  Iterator plain(mtIterator_create(table.get()));  // no filter given at all
  EXPECT_EQ(drain(plain.get()), all);
}

TEST_F(Query, GettersGiveNothingOutsideARecord) {
  build(2);
  Iterator it = iterate(nullptr);
  char* text = reinterpret_cast<char*>(1);
  double d = 0;
  std::int64_t l = 7;
  auto expectNothing = [&] {
    EXPECT_EQ(mtIterator_getHeader(it.get()), nullptr);
    EXPECT_EQ(mtIterator_getStringFields(it.get()), nullptr);
    EXPECT_EQ(mtIterator_getNumericFields(it.get()), nullptr);
    EXPECT_EQ(mtIterator_getWireMessage(it.get()), nullptr);
    EXPECT_EQ(mtIterator_getNonMetadataFields(it.get()), nullptr);
    EXPECT_EQ(mtIterator_getStringField(it.get(), 0, &text), FDB_NO_DATA);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(mtIterator_getNumericFieldAsDouble(it.get(), 0, &d), FDB_NO_DATA);
    EXPECT_EQ(mtIterator_getNumericFieldAsLong(it.get(), 0, &l), FDB_NO_DATA);
    EXPECT_EQ(l, 0);
  };
  expectNothing();  // before the first record
  EXPECT_EQ(drain(it.get()).size(), 2u);
  expectNothing();  // after the end
}

TEST_F(Query, GettersOfTheCurrentRecord) {
  build(5);
  Iterator it = iterate(nullptr);
  std::vector<std::uint32_t> seen;
  for (std::uint32_t i = 1; i <= 5; ++i) {
    int eof = 1;
    ASSERT_EQ(mtIterator_next(it.get(), &eof), FDB_OK);
    ASSERT_EQ(eof, 0);
    const auto expected = fdbtest::makeRecord(i, layout);
    char* text = nullptr;
    ASSERT_EQ(mtIterator_getStringField(it.get(), layout.stringFields(), &text), FDB_OK);
    EXPECT_STREQ(text, expected.header.msgType);
    ASSERT_EQ(mtIterator_getStringField(it.get(), 0, &text), FDB_OK);
    EXPECT_STREQ(text, expected.strings[0].c_str());
    ASSERT_EQ(mtIterator_getStringField(it.get(), 1, &text), FDB_OK);
    EXPECT_EQ(text == nullptr, static_cast<bool>(expected.nulls[1]));
    EXPECT_EQ(mtIterator_getStringField(it.get(), layout.stringFields() + 1, &text),
              FDB_INDEX_OUT_OF_BOUNDS);
    EXPECT_STREQ(mtIterator_getWireMessage(it.get())->data, expected.strings[layout.stringFields() - 2].c_str());

    for (std::uint32_t k = 0; k < 2; ++k) {
      double d = 0;
      std::int64_t l = -1;
      ASSERT_EQ(mtIterator_getNumericFieldAsDouble(it.get(), k, &d), FDB_OK);
      ASSERT_EQ(mtIterator_getNumericFieldAsLong(it.get(), k, &l), FDB_OK);
      const mtNumericField& f = expected.numerics[k];
      if (f.type == MT_NUMERIC_NULL) {
        EXPECT_TRUE(std::isnan(d));
        EXPECT_EQ(l, 0);
      } else if (f.type == MT_NUMERIC_LONG) {
        EXPECT_EQ(d, static_cast<double>(f.value.l));
        EXPECT_EQ(l, f.value.l);
      } else {
        EXPECT_EQ(d, f.value.d);
        EXPECT_EQ(l, static_cast<std::int64_t>(f.value.d));
      }
    }
    std::int64_t l = 0;
    ASSERT_EQ(mtIterator_getNumericFieldAsLong(it.get(), 2 + MT_FIXED_CONNECTION_MSG_ID, &l), FDB_OK);
    EXPECT_EQ(l, expected.header.connectionMsgId);
    ASSERT_EQ(mtIterator_getNumericFieldAsLong(it.get(), 2 + MT_FIXED_TIMESTAMP, &l), FDB_OK);
    EXPECT_EQ(l, expected.header.timestamp);
    EXPECT_EQ(mtIterator_getNumericFieldAsLong(it.get(), 2 + MT_FIXED_FIELD_COUNT, &l), FDB_INDEX_OUT_OF_BOUNDS);
  }
}

// seek(N, 2) then forward reads: the last N matches in file order; fewer matches than N give
// all of them; N = 0 gives nothing. Matches here: the odd records (MsgType D), across frames.
TEST_F(Query, SeekFromTheEndThenReadForward) {
  build(10);
  auto odd = [] {
    mtFilter* f = mtFilter_create();
    mtFilter_addStringFieldFilter(f, 5, 0, 0);  // MsgType (stringFields = 5)
    mtFilter_setStringFieldValueCount(f, 1);
    mtFilter_setStringFieldValue(f, "D", 0);
    return f;
  };
  const auto matches = ids(1, 10, [](std::uint32_t i) { return i % 2 == 1 && i % 5 != 0; });
  ASSERT_EQ(matches.size(), 4u);  // 1 3 7 9
  struct Case {
    std::uint32_t n;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {0, {}},
      {1, {18}},
      {3, {6, 14, 18}},
      {4, matches},
      {9, matches},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Iterator it = iterate(odd());
    ASSERT_EQ(mtIterator_seek(it.get(), table.get(), c.n, 2), FDB_OK);
    if (c.n > 0 && c.n <= matches.size()) {
      ASSERT_NE(mtIterator_getHeader(it.get()), nullptr);
      EXPECT_EQ(mtIterator_getHeader(it.get())->uniformId, c.expected.front());
    }
    EXPECT_EQ(drain(it.get()), c.expected);
  }
  // From the start: the records after the first N matches.
  Iterator it = iterate(odd());
  ASSERT_EQ(mtIterator_seek(it.get(), table.get(), 2, 0), FDB_OK);
  EXPECT_EQ(mtIterator_getHeader(it.get())->uniformId, 6u);
  EXPECT_EQ(drain(it.get()), (std::vector<std::uint32_t>{14, 18}));
}

// An iterator that reached the end of the table inside the open frame goes on from there when
// the writer appends: the records added to that frame, then those of the frames after it, each
// once. Plain steps, tolerant steps without follow, and after a seek to the end.
TEST_F(Query, IteratorAtTheEndReturnsTheRecordsAppendedLater) {
  struct Case {
    const char* how;
    std::uint32_t before;  // records written before the first read (3: the open frame is empty)
    int seekToEnd;
    int tolerant;
  };
  const Case cases[] = {
      {"next, open frame of 1", 4, 0, 0},          {"next, empty open frame", 3, 0, 0},
      {"nextFollow 0, open frame of 2", 5, 0, 1},  {"seek to the end, next", 4, 1, 0},
      {"seek to the end, nextFollow 0", 5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir caseDir;
    const std::string file = caseDir.file("t");
    fdbErrorCode rc = FDB_OK;
    Table writer(fdbtest::openTable(file, layout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    ASSERT_EQ(fdbtest::writeRange(writer.get(), layout, 1, c.before), FDB_OK);
    ASSERT_EQ(mt_flush(writer.get()), FDB_OK);
    Table reader(fdbtest::openTable(file, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    mtIterator* raw = nullptr;
    ASSERT_EQ(mt_getMessages(reader.get(), nullptr, &raw), FDB_OK);
    Iterator it(raw);
    if (c.seekToEnd) {
      ASSERT_EQ(mtIterator_seek(it.get(), reader.get(), 0, 2), FDB_OK);
    }
    auto rest = [&] {
      std::vector<std::uint32_t> got;
      for (int n = 0; n < 100; ++n) {
        int eof = 1;
        EXPECT_EQ(c.tolerant ? mtIterator_nextFollow(it.get(), &eof, 0) : mtIterator_next(it.get(), &eof),
                  FDB_OK);
        if (eof) break;
        got.push_back(mtIterator_getHeader(it.get())->uniformId);
      }
      return got;
    };
    EXPECT_EQ(rest(), ids(1, c.seekToEnd ? 0 : c.before, [](std::uint32_t) { return true; }));
    EXPECT_TRUE(rest().empty()) << "the end stays the end";
    std::uint32_t written = c.before;
    for (std::uint32_t more : {1u, 5u, 3u}) {  // within the open frame, across closes, to a close
      SCOPED_TRACE(written);
      ASSERT_EQ(fdbtest::writeRange(writer.get(), layout, written + 1, written + more), FDB_OK);
      ASSERT_EQ(mt_flush(writer.get()), FDB_OK);
      EXPECT_EQ(rest(), ids(written + 1, written + more, [](std::uint32_t) { return true; }));
      written += more;
    }
  }
}

TEST_F(Query, GetMessagesOwnsTheFilterAlsoOnFailure) {
  build(1);
  mtIterator* it = reinterpret_cast<mtIterator*>(1);
  EXPECT_EQ(mt_getMessages(nullptr, mtFilter_create(), &it), FDB_NULL_POINTER);  // no leak
  EXPECT_EQ(it, nullptr);
  EXPECT_EQ(mt_getMessages(table.get(), mtFilter_create(), nullptr), FDB_NULL_POINTER);
  mtIterator_destroy(nullptr);
}

// Criteria against the synthetic records (i = 1..12; see makeRecord), each a case of the
// record test; the walk goes through the frame test too.
TEST_F(Query, CriteriaTable) {
  build(12);
  struct Case {
    const char* name;
    mtFilter* (*make)();
    bool (*keep)(std::uint32_t i);
  };
  const Case cases[] = {
      {"sequence numbers", [] { auto* f = mtFilter_create(); mtFilter_setSeqNumRange(f, 4, 7); return f; },
       [](std::uint32_t i) { return i >= 4 && i <= 7; }},
      {"PossDup clear only", [] { auto* f = mtFilter_create(); mtFilter_setPossDupFlag(f, 0); return f; },
       [](std::uint32_t i) { return i % 7 != 0; }},
      {"PossDup set only", [] { auto* f = mtFilter_create(); mtFilter_setPossDupFlag(f, 1); return f; },
       [](std::uint32_t i) { return i % 7 == 0; }},
      {"time range", [] {
         auto* f = mtFilter_create();
         mtFilter_setStartingTime(f, fdbtest::makeRecord(3, Layout{}).header.timestamp);
         mtFilter_setEndingTime(f, fdbtest::makeRecord(9, Layout{}).header.timestamp);
         return f; },
       [](std::uint32_t i) { return i >= 3 && i <= 9; }},
      {"excluded MsgType 8", [] {
         auto* f = mtFilter_create();
         mtFilter_setExcludedMsgTypeCount(f, 1);
         mtFilter_setExcludedMsgType(f, "8", 0);
         return f; },
       [](std::uint32_t i) { return !(i % 5 != 0 && i % 2 == 0); }},
      {"APP_TO only by class bounds", [] {
         auto* f = mtFilter_create();
         const std::uint32_t start[] = {2};
         const std::uint32_t end[] = {11};
         mtFilter_setMessageIdRanges(f, start, 1, end, 1);
         return f; },
       [](std::uint32_t i) { return i % 5 != 0 && i >= 2 && i <= 11; }},
      {"ADMIN_TO given only an end id, APP_TO from 8", [] {
         auto* f = mtFilter_create();
         const std::uint32_t start[] = {8};
         const std::uint32_t end[] = {0x3FFFFFFF + 5};
         mtFilter_setMessageIdRanges(f, start, 1, end, 1);
         return f; },
       [](std::uint32_t i) { return i % 5 == 0 ? i <= 5 : i >= 8; }},
      {"one id range over two classes", [] {
         auto* f = mtFilter_create();
         mtFilter_setMessageIdRange(f, 7, 0x3FFFFFFF + 10);
         return f; },
       [](std::uint32_t i) { return i % 5 == 0 ? i <= 10 : i >= 7; }},
      {"string range (CL2, CL4) excludes its ends", [] {
         auto* f = mtFilter_create();
         mtFilter_addStringFieldFilter(f, 0, 0, 0);
         mtFilter_setStringFieldRangeCount(f, 2);
         mtFilter_setStringFieldRange(f, "CL2", "CL4", 0);
         return f; },
       [](std::uint32_t i) { return i == 3; }},
      {"values found case-insensitively", [] {
         auto* f = mtFilter_create();
         mtFilter_addStringFieldFilter(f, 0, 0, 1);
         mtFilter_setStringFieldValueCount(f, 3);
         mtFilter_setStringFieldValue(f, "cl11", 0);
         mtFilter_setStringFieldValue(f, "Cl2", 1);
         mtFilter_setStringFieldValue(f, "CL5", 2);
         return f; },
       [](std::uint32_t i) { return i == 2 || i == 5 || i == 11; }},
      {"null ExecID only with includeNull", [] {
         auto* f = mtFilter_create();
         mtFilter_addStringFieldFilter(f, 1, 1, 0);
         mtFilter_setStringFieldValueCount(f, 1);
         mtFilter_setStringFieldValue(f, "EX4", 0);
         return f; },
       [](std::uint32_t i) { return i % 3 == 0 || i == 4; }},
      {"empty string criterion states none", [] {
         auto* f = mtFilter_create();
         mtFilter_addStringFieldFilter(f, 1, 0, 0);
         mtFilter_setStringFieldValueCount(f, 2);
         return f; },
       [](std::uint32_t) { return true; }},
      {"empty numeric criterion states none", [] {
         auto* f = mtFilter_create();
         double nan = NAN;
         mtFilter_addNumericFieldFilter(f, 0, nullptr, nullptr, 0, &nan, 1, 0);
         return f; },
       [](std::uint32_t) { return true; }},
      // An element whose only criterion is includeNull keeps the null fields; the MsgType and
      // the fixed fields are never null.
      {"null ExecID only", [] {
         auto* f = mtFilter_create();
         mtFilter_addStringFieldFilter(f, 1, 1, 0);
         return f; },
       [](std::uint32_t i) { return i % 3 == 0; }},
      {"null ExecID only, value slots left unfilled", [] {
         auto* f = mtFilter_create();
         mtFilter_addStringFieldFilter(f, 1, 1, 1);
         mtFilter_setStringFieldValueCount(f, 2);
         return f; },
       [](std::uint32_t i) { return i % 3 == 0; }},
      {"null MsgType only", [] {
         auto* f = mtFilter_create();
         mtFilter_addStringFieldFilter(f, 5, 1, 0);
         return f; },
       [](std::uint32_t) { return false; }},
      {"null long Qty only", [] {
         auto* f = mtFilter_create();
         mtFilter_addLongNumericFieldFilter(f, 0, nullptr, nullptr, 0, nullptr, 0, 1);
         return f; },
       [](std::uint32_t i) { return i % 5 == 0; }},
      {"null double Qty only, its range dropped", [] {
         auto* f = mtFilter_create();
         const double lo[] = {3};
         mtFilter_addNumericFieldFilter(f, 0, lo, lo, 1, nullptr, 0, 1);
         return f; },
       [](std::uint32_t i) { return i % 5 == 0; }},
      {"null Px only, its value NaN", [] {
         auto* f = mtFilter_create();
         double nan = NAN;
         mtFilter_addNumericFieldFilter(f, 1, nullptr, nullptr, 0, &nan, 1, 1);
         return f; },
       [](std::uint32_t i) { return (i + 1) % 5 == 0; }},
      {"null fixed MsgSeqNum only", [] {
         auto* f = mtFilter_create();
         mtFilter_addLongNumericFieldFilter(f, 2 + MT_FIXED_MSG_SEQ_NUM, nullptr, nullptr, 0, nullptr, 0, 1);
         return f; },
       [](std::uint32_t) { return false; }},
      {"long Qty values (null fails)", [] {
         auto* f = mtFilter_create();
         std::int64_t values[] = {1 * 1 - 7, 6 * 1 - 7};  // Qty = i - 7
         mtFilter_addLongNumericFieldFilter(f, 0, nullptr, nullptr, 0, values, 2, 0);
         return f; },
       [](std::uint32_t i) { return i == 1 || i == 6; }},
      {"double Px range, null included", [] {
         auto* f = mtFilter_create();
         const double lo[] = {0.5};
         const double hi[] = {1.5};
         mtFilter_addNumericFieldFilter(f, 1, lo, hi, 1, nullptr, 0, 1);
         return f; },
       [](std::uint32_t i) { return (i + 1) % 5 == 0 || (i > 2 && i < 6); }},
      {"fixed field uniform id as double", [] {
         auto* f = mtFilter_create();
         double values[] = {4, 20, 22};
         mtFilter_addNumericFieldFilter(f, 2 + MT_FIXED_UNIFORM_ID, nullptr, nullptr, 0, values, 3, 0);
         return f; },
       [](std::uint32_t i) { return i == 2 || i == 10 || i == 11; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = ids(1, 12, c.keep);
    EXPECT_EQ(select(c.make()), expected);
    mtFilter* inverted = c.make();
    mtFilter_setInvert(inverted, 1);
    EXPECT_EQ(select(inverted), ids(1, 12, [&](std::uint32_t i) { return !c.keep(i); }));
  }
}

// Value slots filled in any order all count, the empty text too; an unfilled one never
// matches, not even an empty MsgType.
TEST_F(Query, FilledSlotsCountInAnyOrderAndWithAnyText) {
  fdbErrorCode rc = FDB_OK;
  {
    Table writer(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    for (std::uint32_t i = 1; i <= 7; ++i) {
      fdbtest::OwnedRecord r = fdbtest::makeRecord(i, layout);  // D 8 D 8 0 8 D
      if (i == 4) r.header.msgType[0] = 0;
      ASSERT_EQ(fdbtest::writeRecord(writer.get(), r), FDB_OK);
    }
  }
  table.reset(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  ASSERT_EQ(rc, FDB_OK);
  struct Case {
    const char* name;
    std::vector<const char*> slots;  // nullptr: left unfilled
    std::vector<std::uint32_t> order;
    bool excluded;  // excluded MsgTypes, else ClOrdID values
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"the empty MsgType excluded", {""}, {0}, true, {1, 2, 3, 5, 6, 7}},
      {"excluded types filled 2, 0, 1", {"8", "", "0"}, {2, 0, 1}, true, {1, 3, 7}},
      {"an unfilled excluded slot excludes nothing", {nullptr, "D"}, {1}, true, {2, 4, 5, 6}},
      {"values filled 2, 0, 1", {"CL1", "CL3", "CL5"}, {2, 0, 1}, false, {1, 3, 5}},
      {"values filled 1, 0 of 3", {"CL6", "CL2", nullptr}, {1, 0}, false, {2, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&c] {
      mtFilter* f = mtFilter_create();
      const auto count = static_cast<std::int32_t>(c.slots.size());
      if (c.excluded) {
        mtFilter_setExcludedMsgTypeCount(f, count);
      } else {
        mtFilter_addStringFieldFilter(f, 0, 0, 0);
        mtFilter_setStringFieldValueCount(f, count);
      }
      for (std::uint32_t k : c.order) {
        EXPECT_EQ(c.excluded ? mtFilter_setExcludedMsgType(f, c.slots[k], k)
                             : mtFilter_setStringFieldValue(f, c.slots[k], k),
                  FDB_OK);
      }
      return f;
    };
    const auto want = ids(1, 7, [&](std::uint32_t i) {
      return std::find(c.expected.begin(), c.expected.end(), i) != c.expected.end();
    });
    EXPECT_EQ(select(make()), want);
    mtFilter* inverted = make();
    mtFilter_setInvert(inverted, 1);
    EXPECT_EQ(select(inverted), ids(1, 7, [&](std::uint32_t i) {
                return std::find(c.expected.begin(), c.expected.end(), i) == c.expected.end();
              }));
  }
}

// Frames skipped by their footers are never read; filters that cannot use the footer read
// every frame.
TEST_F(Query, FooterSkipsFramesAndCountsShowIt) {
  build(30);  // ten closed frames
  auto framesFor = [&](mtFilter* f, std::size_t* found) {
    fdbStats_reset();
    *found = select(f).size();
    fdbReadStats stats{};
    fdbStats_get(&stats);
    return stats.framesDecoded;
  };
  std::size_t found = 0;
  {
    mtFilter* f = mtFilter_create();
    mtFilter_setStartingTime(f, fdbtest::makeRecord(13, Layout{}).header.timestamp);
    mtFilter_setEndingTime(f, fdbtest::makeRecord(15, Layout{}).header.timestamp);
    EXPECT_EQ(framesFor(f, &found), 1u);
    EXPECT_EQ(found, 3u);
  }
  auto clOrdId = [](const char* value, std::uint8_t includeNull, std::uint8_t ignoreCase) {
    mtFilter* f = mtFilter_create();
    mtFilter_addStringFieldFilter(f, 0, includeNull, ignoreCase);
    mtFilter_setStringFieldValueCount(f, 1);
    mtFilter_setStringFieldValue(f, value, 0);
    return f;
  };
  EXPECT_EQ(framesFor(clOrdId("CL20", 0, 0), &found), 1u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(framesFor(clOrdId("absent", 0, 0), &found), 0u);
  EXPECT_EQ(framesFor(clOrdId("cl20", 0, 1), &found), 10u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(framesFor(clOrdId("CL20", 1, 0), &found), 10u);
  {
    // 65 intervals: only their envelope is compared. Qty = i - 7: 30 records give -6..23.
    std::vector<double> values;
    for (int v = 100; v < 165; ++v) values.push_back(v);
    mtFilter* f = mtFilter_create();
    mtFilter_addNumericFieldFilter(f, 0, nullptr, nullptr, 0, values.data(), 65, 0);
    EXPECT_EQ(framesFor(f, &found), 0u);
    values.assign({-6.0});
    for (int v = 100; v < 164; ++v) values.push_back(v);
    f = mtFilter_create();
    mtFilter_addNumericFieldFilter(f, 0, nullptr, nullptr, 0, values.data(), 65, 0);
    EXPECT_EQ(framesFor(f, &found), 10u);  // the envelope meets every frame
    EXPECT_EQ(found, 1u);
  }
  {
    mtFilter* f = mtFilter_create();
    mtFilter_setStartingTime(f, fdbtest::makeRecord(13, Layout{}).header.timestamp);
    mtFilter_setInvert(f, 1);
    EXPECT_EQ(framesFor(f, &found), 10u);  // inverted: every frame is read
    EXPECT_EQ(found, 12u);
  }
}

// A damaged footer bound must not hide a frame from a filter. Frame 3 holds records 7..9; one
// of its footer's bounds is overwritten so that it cannot be true (a minimum above its maximum,
// a message-id pair outside its class, a numeric pair of two types): walks in both directions
// read the frame's records instead of skipping it, find those the filter asks for and report
// the frame. A bound that is wrong but still a range is seen only by a walk that reads the
// frame, where the frame's first or last record lies outside it.
TEST_F(Query, FooterBoundsThatCannotBeTrueAreDamage) {
  struct Patch {
    std::uint32_t offset;  // from the footer's start: min block at 0, max block at 36 + 9N
    std::vector<unsigned char> bytes;
  };
  auto le = [](std::uint64_t v, int n) {
    std::vector<unsigned char> out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return out;
  };
  const std::uint32_t maxBlock = 36 + 9 * 2;
  const std::int64_t t7 = fdbtest::makeRecord(7, Layout{}).header.timestamp;
  const std::int64_t t9 = fdbtest::makeRecord(9, Layout{}).header.timestamp;
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::function<mtFilter*()> make;
    const char* what;
    std::vector<std::uint32_t> want;  // uniform ids
  };
  const std::vector<std::uint32_t> frame3{14, 16, 18}, record8{16};
  auto seqNums = [] { auto* f = mtFilter_create(); mtFilter_setSeqNumRange(f, 7, 9); return f; };
  auto qtyOf8 = [] {
    std::int64_t qty[] = {1};  // record 8: Qty = i - 7
    auto* f = mtFilter_create();
    mtFilter_addLongNumericFieldFilter(f, 0, nullptr, nullptr, 0, qty, 1, 0);
    return f;
  };
  const char* impossible = "the bounds in its footer cannot be true; 0 record(s)";
  const Case cases[] = {
      {"MsgSeqNum minimum above the maximum", {{0, le(127, 4)}}, seqNums, impossible, frame3},
      {"MsgSeqNum maximum below the minimum", {{maxBlock, le(static_cast<std::uint32_t>(-5), 4)}}, seqNums,
       impossible, frame3},
      {"uniform id minimum above the maximum", {{4, le(0x7FFFFFFF, 4)}},
       [] {
         std::int64_t id[] = {16};  // the uniform id: field numericCount + 0
         auto* f = mtFilter_create();
         mtFilter_addLongNumericFieldFilter(f, 2, nullptr, nullptr, 0, id, 1, 0);
         return f;
       },
       impossible, record8},
      {"time stamp maximum below the minimum", {{maxBlock + 8, le(static_cast<std::uint64_t>(t7 - 1), 8)}},
       [=] {
         auto* f = mtFilter_create();
         mtFilter_setStartingTime(f, t7);
         mtFilter_setEndingTime(f, t9);
         return f;
       },
       impossible, frame3},
      {"message id pair beyond its class", {{16 + 4 * APP_TO, le(0x3FFFFFFF, 4)}},
       [] {
         const std::uint32_t start[] = {7}, end[] = {9};
         auto* f = mtFilter_create();
         mtFilter_setMessageIdRanges(f, start, 1, end, 1);
         return f;
       },
       impossible, frame3},
      {"long numeric minimum above the maximum", {{36 + 1, le(100, 8)}}, qtyOf8, impossible, record8},
      {"double numeric minimum above the maximum", {{36 + 9 + 1, le(0x4197D78400000000ULL, 8)}},  // 1e8
       [] {
         double px[] = {2.0};  // record 8: Px = i / 4
         auto* f = mtFilter_create();
         mtFilter_addNumericFieldFilter(f, 1, nullptr, nullptr, 0, px, 1, 0);
         return f;
       },
       impossible, record8},
      {"numeric minimum that says no value", {{36, {MT_NUMERIC_NULL}}}, qtyOf8, impossible, record8},
      {"MsgSeqNum minimum wrong but a range", {{0, le(8, 4)}}, seqNums,
       "the bounds in its footer are wrong; 0 record(s)", frame3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.reset();
    build(12);
    std::int64_t third = tableStorage_getHeaderSize(table->storage);
    auto bytes = fdbtest::readBytes(path);
    std::int64_t length = 0;
    for (int f = 0; f < 3; ++f) {
      std::memcpy(&length, bytes.data() + third, 8);
      if (f < 2) third += length;
    }
    const std::int64_t footer = third + length - mfr_getFooterSize(table->frameWriter);
    for (const Patch& patch : c.patches) {
      std::copy(patch.bytes.begin(), patch.bytes.end(), bytes.begin() + footer + patch.offset);
    }
    fdbtest::writeBytes(path, bytes);
    const std::string warning = "frame at position " + std::to_string(third) + ": " + c.what;
    for (bool backward : {false, true}) {
      SCOPED_TRACE(backward ? "backward" : "forward");
      fdbtest::LogCapture log;
      mtFilter* f = c.make();
      mtFilter_setIterateBackward(f, backward);
      Iterator it = iterate(f);
      std::vector<std::uint32_t> got = drain(it.get());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(mtIterator_getDamage(it.get())->frames, 1u);
      EXPECT_NE(log.warnings().find(warning), std::string::npos) << log.warnings();
    }
  }
}

// A reader's table that stays open while a writer makes the table anew in the same file (open
// mode 2: the file is truncated, its inode stays): a new iterator reads the new file's frames,
// in both directions, and takes none of them for damage.
TEST_F(Query, TableMadeAnewUnderAnOpenReader) {
  for (std::uint32_t count : {2u, 4u}) {  // only an open frame; a closed frame and an open one
    SCOPED_TRACE(count);
    ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 2\ngen 1 10\nclose\n"), 0);
    fdbErrorCode rc = FDB_OK;
    table.reset(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    EXPECT_EQ(select(nullptr).size(), 10u);
    ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 2\ngen 1 " + std::to_string(count) +
                                 "\nflush\n"),
              0);
    const auto all = ids(1, count, [](std::uint32_t) { return true; });
    for (bool backward : {false, true}) {
      fdbtest::LogCapture log;
      mtFilter* f = mtFilter_create();
      mtFilter_setIterateBackward(f, backward);
      Iterator it = iterate(f);
      EXPECT_EQ(drain(it.get()), backward ? std::vector<std::uint32_t>(all.rbegin(), all.rend()) : all);
      EXPECT_EQ(mtIterator_getDamage(it.get())->frames, 0u);
      EXPECT_EQ(log.warnings(), "");
    }
  }
}

// A column written with long and double values in one frame: the footer bounds hold both, so
// a filter on either kind finds its record.
TEST_F(Query, MixedNumericColumnIsComparedAsDoubles) {
  layout = Layout{3, {}, {"Qty"}};
  fdbErrorCode rc = FDB_OK;
  {
    Table writer(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    // Per frame: a double first, then a long (the order that once left the footer's bounds
    // in the wrong representation), then another value.
    const mtNumericField qty[] = {{MT_NUMERIC_DOUBLE, {.d = -100.5}}, {MT_NUMERIC_LONG, {.l = 5}},
                                  {MT_NUMERIC_DOUBLE, {.d = 0.5}},    {MT_NUMERIC_DOUBLE, {.d = 1e6}},
                                  {MT_NUMERIC_LONG, {.l = 3}},        {MT_NUMERIC_DOUBLE, {.d = -2.5}}};
    for (std::uint32_t i = 1; i <= 6; ++i) {
      auto r = fdbtest::makeRecord(i, layout);
      r.numerics[0] = qty[i - 1];
      ASSERT_EQ(fdbtest::writeRecord(writer.get(), r), FDB_OK);
    }
  }
  table.reset(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  ASSERT_EQ(rc, FDB_OK);
  auto byDouble = [](double v) {
    mtFilter* f = mtFilter_create();
    mtFilter_addNumericFieldFilter(f, 0, nullptr, nullptr, 0, &v, 1, 0);
    return f;
  };
  auto byLong = [](std::int64_t v) {
    mtFilter* f = mtFilter_create();
    mtFilter_addLongNumericFieldFilter(f, 0, nullptr, nullptr, 0, &v, 1, 0);
    return f;
  };
  EXPECT_EQ(select(byDouble(5)), std::vector<std::uint32_t>{4});
  EXPECT_EQ(select(byDouble(1e6)), std::vector<std::uint32_t>{8});
  EXPECT_EQ(select(byLong(1000000)), std::vector<std::uint32_t>{8});
  EXPECT_EQ(select(byLong(3)), std::vector<std::uint32_t>{10});
  EXPECT_EQ(select(byLong(-2)), std::vector<std::uint32_t>{12});  // -2.5 truncated
  EXPECT_EQ(select(byLong(-100)), std::vector<std::uint32_t>{2});
}

// Doubles beyond the int64 range and NaN read as int64 saturate or give 0; a long filter
// compares them saturated and never lets NaN through.
TEST_F(Query, DoublesOutsideTheLongRange) {
  layout = Layout{3, {}, {"Qty"}};
  fdbErrorCode rc = FDB_OK;
  {
    Table writer(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    const double qty[] = {1e300, -1e300, NAN, -INFINITY};
    for (std::uint32_t i = 1; i <= 4; ++i) {
      auto r = fdbtest::makeRecord(i, layout);
      r.numerics[0] = mtNumericField{MT_NUMERIC_DOUBLE, {.d = qty[i - 1]}};
      ASSERT_EQ(fdbtest::writeRecord(writer.get(), r), FDB_OK);
    }
  }
  table.reset(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  ASSERT_EQ(rc, FDB_OK);
  Iterator it = iterate(nullptr);
  const std::int64_t expected[] = {INT64_MAX, INT64_MIN, 0, INT64_MIN};
  for (std::int64_t want : expected) {
    int eof = 1;
    ASSERT_EQ(mtIterator_next(it.get(), &eof), FDB_OK);
    ASSERT_EQ(eof, 0);
    std::int64_t l = 1;
    ASSERT_EQ(mtIterator_getNumericFieldAsLong(it.get(), 0, &l), FDB_OK);
    EXPECT_EQ(l, want);
  }
  auto byLong = [](std::int64_t low, std::int64_t high, std::uint8_t includeNull) {
    mtFilter* f = mtFilter_create();
    std::int64_t values[] = {low, high};
    mtFilter_addLongNumericFieldFilter(f, 0, &low, &high, 1, values, 2, includeNull);
    return f;
  };
  EXPECT_EQ(select(byLong(INT64_MAX - 1, INT64_MAX, 0)), std::vector<std::uint32_t>{2});
  EXPECT_EQ(select(byLong(INT64_MIN, 0, 0)), (std::vector<std::uint32_t>{4, 8}));
  EXPECT_EQ(select(byLong(INT64_MIN, 0, 1)), (std::vector<std::uint32_t>{4, 6, 8}));  // NaN as null
}

#if defined(KOS_FDB_BYTE_ORDER_AWARE)
// tableadmin reads tables of the other byte order: records, footers and Bloom words reversed.
TEST_F(Query, ForeignByteOrderTableIsFilteredAlike) {
  if (fdb_hostByteOrder() != 1) GTEST_SKIP() << "the foreign table here is big-endian";
  // Loading a configuration from a big-endian table makes the next new table big-endian.
  auto loadOrder = [&](bool big) {
    const std::string name = big ? "seed_big" : "seed_little";
    fdbtest::writeBytes(dir.file(name), fdbtest::messageTableHeader({}, big));
    KOSFdbTableConfig* config = tableConfig_create(name.c_str(), 1);
    tableConfig_setRoot(config, 0, dir.path().c_str());
    int type = TABLE_TYPE_ANY;
    EXPECT_EQ(tableConfig_loadFromTable(config, &type), FDB_OK);
    tableConfig_destroy(config);
  };
  loadOrder(true);
  build(9);
  loadOrder(false);  // the process-wide order goes back for the tests after this one
  ASSERT_EQ(fdbtest::readBytes(path).at(10), 2) << "written big-endian";

  const auto all = ids(1, 9, [](std::uint32_t) { return true; });
  EXPECT_EQ(select(nullptr), all);
  mtFilter* backward = mtFilter_create();
  mtFilter_setIterateBackward(backward, 1);
  EXPECT_EQ(select(backward), std::vector<std::uint32_t>(all.rbegin(), all.rend()));
  mtFilter* f = mtFilter_create();
  mtFilter_addStringFieldFilter(f, 0, 0, 0);
  mtFilter_setStringFieldValueCount(f, 1);
  mtFilter_setStringFieldValue(f, "CL5", 0);
  fdbStats_reset();
  EXPECT_EQ(select(f), std::vector<std::uint32_t>{10});
  fdbReadStats stats{};
  fdbStats_get(&stats);
  EXPECT_EQ(stats.framesDecoded, 1u);  // the Bloom filters of the other two ruled them out
  f = mtFilter_create();
  std::int64_t qty[] = {2 - 7, 8 - 7};  // Qty = i - 7
  mtFilter_addLongNumericFieldFilter(f, 0, nullptr, nullptr, 0, qty, 2, 0);
  EXPECT_EQ(select(f), (std::vector<std::uint32_t>{4, 16}));
}

// tableadmin: the frame callback sees every frame the plain walk reaches, skipped or not,
// and none with an inverted filter.
TEST_F(Query, FrameCallbackSeesEveryFrameOfThePlainWalk) {
  build(9);
  int frames = 0;
  auto count = [](mfr*, void* context) { ++*static_cast<int*>(context); };
  mtFilter* f = mtFilter_create();
  mtFilter_setSeqNumRange(f, 100, 200);  // skips every frame
  Iterator it = iterate(f);
  mtIterator_setFrameCallback(it.get(), count, &frames);
  EXPECT_TRUE(drain(it.get()).empty());
  EXPECT_EQ(frames, 3);
  frames = 0;
  f = mtFilter_create();
  mtFilter_setInvert(f, 1);
  it = iterate(f);
  mtIterator_setFrameCallback(it.get(), count, &frames);
  EXPECT_TRUE(drain(it.get()).empty());
  EXPECT_EQ(frames, 0);
}
#endif

}  // namespace
