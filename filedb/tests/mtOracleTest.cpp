// Frame skipping proven against the record test: random tables and random filters, the
// iterator's answers against the record test applied to every record of a full scan; and a
// record planted behind a footer that does not know it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filedb/fdbStats.h"
#include "filedb/mtIterator.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::Table;
using fdbtest::TempDir;

using fdbtest::Iterator;

// A record as stored: string bytes exactly as written (with or without a NUL).
struct Stored {
  mtRecordHeader header{};
  std::vector<std::string> strings;
  std::vector<bool> nulls;
  std::vector<mtNumericField> numerics;
  std::vector<mtStringField> fields() const {
    std::vector<mtStringField> out(strings.size());
    for (std::size_t k = 0; k < strings.size(); ++k) {
      if (!nulls[k]) out[k] = {strings[k].data(), static_cast<std::uint32_t>(strings[k].size())};
    }
    return out;
  }
};

const Layout kLayout{4, {"Account"}, {"Qty", "Px"}};  // 5 string fields, 3 with Bloom filters
const std::vector<std::string> kTexts[3] = {{"abc", "ABC", "Abc", "x1", "X1", "zz"},
                                             {"e1", "E1", "e2"},
                                             {"acc", "ACC", "b"}};
const char* const kTypes[] = {"D", "8", "0", "A", "AE", ""};
const std::int32_t kClassBase[] = {0x1FFFFFFF, 0, 0x4FFFFFFF, 0x3FFFFFFF, 0x5FFFFFFF};

class Oracle : public testing::Test {
 protected:
  std::mt19937 rng;
  TempDir dir;
  Table table;
  std::vector<Stored> records;

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
  bool chance(int percent) { return pick(1, 100) <= percent; }

  std::int32_t randomId() {
    if (chance(10)) return -pick(1, 5);
    const int c = pick(0, 4);
    return kClassBase[c] + pick(0, 12);
  }

  mtNumericField randomNumeric() {
    mtNumericField f{};
    switch (pick(0, 4)) {
      case 0: break;  // null
      case 1: f.type = MT_NUMERIC_LONG; f.value.l = pick(-6, 6); break;
      case 2: f.type = MT_NUMERIC_DOUBLE; f.value.d = NAN; break;
      default: f.type = MT_NUMERIC_DOUBLE; f.value.d = pick(-12, 12) / 2.0; break;
    }
    return f;
  }

  Stored randomRecord(std::uint32_t i) {
    Stored r;
    mtRecordHeader& h = r.header;
    h.uniformId = i;
    h.msgSeqNum = pick(-3, 20);
    h.prevSeqNum = static_cast<std::uint32_t>(pick(-2, 5));
    h.connectionMsgId = randomId();
    h.timestamp = pick(1000, 1060);
    std::snprintf(h.msgType, sizeof h.msgType, "%s", kTypes[pick(0, 5)]);
    h.isPossDupFlag = static_cast<std::uint8_t>(pick(0, 1));
    h.isOutOfSequence = static_cast<std::uint8_t>(pick(0, 1));
    for (int k = 0; k < 5; ++k) {
      std::string text = k < 3 ? kTexts[k][static_cast<std::size_t>(pick(0, static_cast<int>(kTexts[k].size()) - 1))]
                               : "8=FIX.4.4";
      if (chance(50)) text.push_back('\0');  // the Java binding's form; raw records have none
      r.strings.push_back(text);
      r.nulls.push_back(chance(20));
    }
    r.numerics = {randomNumeric(), randomNumeric()};
    return r;
  }

  // count random records over frames of 4, the last frame left open; a reader opened on it.
  void build(std::uint32_t count) {
    const std::string path = dir.file("t");
    fdbErrorCode rc = FDB_OK;
    Table writer(fdbtest::openTable(path, kLayout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    records.clear();
    for (std::uint32_t i = 1; i <= count; ++i) {
      records.push_back(randomRecord(i));
      const auto fields = records.back().fields();
      ASSERT_EQ(mt_writeMessage(writer.get(), &records.back().header, fields.data(), 5,
                                records.back().numerics.data(), 2),
                FDB_OK);
    }
    ASSERT_EQ(mt_flush(writer.get()), FDB_OK);
    table.reset(fdbtest::openTable(path, kLayout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    // The full scan sees what was written.
    std::vector<fdbtest::ScannedRecord> scanned;
    ASSERT_EQ(fdbtest::scanAll(table.get(), &scanned), FDB_OK);
    ASSERT_EQ(scanned.size(), records.size());
  }

  // The order in which a set's slots are filled: ascending, or shuffled.
  std::vector<std::uint32_t> fillOrder(std::size_t count) {
    std::vector<std::uint32_t> order(count);
    for (std::uint32_t k = 0; k < count; ++k) order[k] = k;
    if (chance(50)) std::shuffle(order.begin(), order.end(), rng);
    return order;
  }

  // A random filter, as the steps that build it (applied to every copy alike).
  std::function<void(mtFilter*)> randomFilter() {
    std::vector<std::function<void(mtFilter*)>> steps;
    if (chance(25)) {
      const int a = pick(-3, 20), b = pick(-3, 20);
      steps.push_back([=](mtFilter* f) { mtFilter_setSeqNumRange(f, a, b); });
    }
    if (chance(25)) {
      const int a = chance(30) ? 0 : pick(1000, 1060), b = chance(30) ? 0 : pick(1000, 1060);
      steps.push_back([=](mtFilter* f) {
        mtFilter_setStartingTime(f, a);
        mtFilter_setEndingTime(f, b);
      });
    }
    if (chance(15)) {
      const int flag = pick(0, 1);
      steps.push_back([=](mtFilter* f) { mtFilter_setPossDupFlag(f, static_cast<std::uint8_t>(flag)); });
    }
    if (chance(20)) {
      const std::int32_t a = randomId(), b = chance(50) ? randomId() : a + pick(0, 8);
      steps.push_back([=](mtFilter* f) { mtFilter_setMessageIdRange(f, a, b); });
    } else if (chance(25)) {
      std::vector<std::uint32_t> starts, ends;
      for (int n = pick(0, 2); n > 0; --n) starts.push_back(static_cast<std::uint32_t>(randomId()));
      for (int n = pick(0, 2); n > 0; --n) ends.push_back(static_cast<std::uint32_t>(randomId()));
      steps.push_back([=](mtFilter* f) {
        mtFilter_setMessageIdRanges(f, starts.data(), static_cast<std::uint32_t>(starts.size()),
                                    ends.data(), static_cast<std::uint32_t>(ends.size()));
      });
    }
    if (chance(15)) {
      std::vector<const char*> types;
      for (int n = pick(1, 3); n > 0; --n) types.push_back(kTypes[pick(0, 5)]);
      const auto order = fillOrder(types.size());
      steps.push_back([=](mtFilter* f) {
        mtFilter_setExcludedMsgTypeCount(f, static_cast<std::int32_t>(types.size()));
        for (std::uint32_t k : order) mtFilter_setExcludedMsgType(f, types[k], k);
      });
    }
    for (int n = chance(60) ? pick(1, 2) : 0; n > 0; --n) {
      const int field = pick(0, 6);  // 5: MsgType, 6: no such field
      const bool nullOnly = chance(15);  // includeNull and no value or range at all
      const auto includeNull = static_cast<std::uint8_t>(nullOnly || chance(20));
      const auto ignoreCase = static_cast<std::uint8_t>(chance(25));
      const std::vector<std::string>& vocab = field < 3 ? kTexts[field] : kTexts[0];
      std::vector<std::string> values;
      for (int v = nullOnly ? 0 : pick(0, 3); v > 0; --v) {
        values.push_back(field == 5 ? kTypes[pick(0, 5)] : chance(10) ? "absent" : vocab[static_cast<std::size_t>(pick(0, static_cast<int>(vocab.size()) - 1))]);
      }
      std::vector<std::string> range;
      if (!nullOnly && chance(20)) range = {chance(30) ? "" : vocab[0], chance(30) ? "" : vocab[1]};
      const auto order = fillOrder(values.size());
      const int unfilledSlots = nullOnly && chance(50) ? pick(1, 2) : 0;
      steps.push_back([=](mtFilter* f) {
        mtFilter_addStringFieldFilter(f, static_cast<std::uint32_t>(field), includeNull, ignoreCase);
        mtFilter_setStringFieldValueCount(f, static_cast<std::int32_t>(values.size()) + unfilledSlots);
        for (std::uint32_t k : order) mtFilter_setStringFieldValue(f, values[k].c_str(), k);
        if (!range.empty()) {
          mtFilter_setStringFieldRangeCount(f, 2);
          mtFilter_setStringFieldRange(f, range[0].empty() ? nullptr : range[0].c_str(),
                                       range[1].empty() ? nullptr : range[1].c_str(), 0);
        }
      });
    }
    for (int n = chance(50) ? pick(1, 2) : 0; n > 0; --n) {
      const int field = pick(0, 9);  // 2..8: the fixed fields, 9: no such field
      const bool asLong = chance(50);
      // includeNull alone: no range, a dropped one, or NaN values only.
      const int nullOnly = chance(15) ? pick(1, 3) : 0;
      const auto includeNull = static_cast<std::uint8_t>(nullOnly || chance(20));
      auto value = [&](int k) -> double {
        if (k >= 2 && k <= 8) {
          const int fixed = k - 2;
          if (fixed == MT_FIXED_CONNECTION_MSG_ID) return randomId();
          if (fixed == MT_FIXED_TIMESTAMP) return pick(1000, 1060);
          return pick(-3, 20);
        }
        return chance(10) ? NAN : pick(-12, 12) / 2.0;
      };
      std::vector<double> mins, maxs, values;
      for (int r = nullOnly ? 0 : pick(0, 2); r > 0; --r) {
        mins.push_back(value(field));
        maxs.push_back(chance(70) ? mins.back() + pick(0, 8) : value(field));
      }
      for (int v = nullOnly ? 0 : pick(0, 3); v > 0; --v) values.push_back(value(field));
      if (nullOnly == 2) {
        mins.push_back(value(field));
        maxs.push_back(chance(50) ? mins.back() : mins.back() - 1);
      }
      if (nullOnly == 3 && !asLong) values.assign(static_cast<std::size_t>(pick(1, 2)), NAN);
      steps.push_back([=](mtFilter* f) {
        std::vector<double> vs = values;
        if (!asLong) {
          mtFilter_addNumericFieldFilter(f, static_cast<std::uint32_t>(field), mins.data(), maxs.data(),
                                         static_cast<std::int32_t>(mins.size()), vs.data(),
                                         static_cast<std::int32_t>(vs.size()), includeNull);
          return;
        }
        auto toLong = [](const std::vector<double>& in) {
          std::vector<std::int64_t> out;
          for (double d : in) out.push_back(std::isnan(d) ? 0 : static_cast<std::int64_t>(std::floor(d)));
          return out;
        };
        auto lmins = toLong(mins), lmaxs = toLong(maxs), lvalues = toLong(vs);
        mtFilter_addLongNumericFieldFilter(f, static_cast<std::uint32_t>(field), lmins.data(), lmaxs.data(),
                                           static_cast<std::int32_t>(lmins.size()), lvalues.data(),
                                           static_cast<std::int32_t>(lvalues.size()), includeNull);
      });
    }
    return [steps](mtFilter* f) {
      for (const auto& step : steps) step(f);
    };
  }

  std::vector<std::uint32_t> run(const std::function<void(mtFilter*)>& make, bool backward, bool invert) {
    mtFilter* f = mtFilter_create();
    make(f);
    mtFilter_setIterateBackward(f, backward);
    mtFilter_setInvert(f, invert);
    mtIterator* raw = nullptr;
    EXPECT_EQ(mt_getMessages(table.get(), f, &raw), FDB_OK);
    Iterator it(raw);
    std::vector<std::uint32_t> ids;
    for (std::size_t n = 0; n <= records.size(); ++n) {
      int eof = 1;
      EXPECT_EQ(mtIterator_next(it.get(), &eof), FDB_OK);
      if (eof) break;
      ids.push_back(mtIterator_getHeader(it.get())->uniformId);
    }
    return ids;
  }

  // The record test applied to every record written, in file order.
  std::vector<std::uint32_t> expected(const std::function<void(mtFilter*)>& make, bool pass) {
    mtFilter* f = mtFilter_create();
    make(f);
    mtIterator holder{};
    holder.filter = f;
    std::vector<std::uint32_t> ids;
    for (Stored& r : records) {
      auto fields = r.fields();
      int cmd = 0;
      mtFilter_testRecord(&cmd, &holder, &r.header, fields.data(), 5, r.numerics.data(), 2);
      if ((cmd == MFR_STOP) == pass) ids.push_back(r.header.uniformId);
    }
    mtFilter_destroy(f);
    return ids;
  }
};

TEST_F(Oracle, IteratorsAgreeWithTheRecordTestOnAFullScan) {
  std::uint64_t framesRead = 0, framesOffered = 0;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    rng.seed(seed);
    build(45);  // 11 closed frames and an open one
    if (HasFatalFailure()) return;
    for (int n = 0; n < 250; ++n) {
      const auto make = randomFilter();
      SCOPED_TRACE("seed " + std::to_string(seed) + ", filter " + std::to_string(n));
      const auto want = expected(make, true);
      fdbStats_reset();
      const auto forward = run(make, false, false);
      fdbReadStats stats{};
      fdbStats_get(&stats);
      framesRead += stats.framesDecoded;
      framesOffered += 12;
      ASSERT_EQ(forward, want);
      ASSERT_EQ(run(make, true, false), std::vector<std::uint32_t>(want.rbegin(), want.rend()));
      ASSERT_EQ(run(make, false, true), expected(make, false));
    }
  }
  // The footers did their work: a fair share of frames was never read.
  EXPECT_LT(framesRead, framesOffered * 3 / 4);
}

// A record changed behind its frame's back (footer untouched) to match a filter: a filter
// that may skip by the footer never sees it, one that cannot skip (ignoreCase, includeNull)
// does.
TEST(PlantedRecord, SkippedFrameIsNeverDecoded) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{3, {}, {}};
  fdbErrorCode rc = FDB_OK;
  {
    Table writer(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    for (std::uint32_t i = 1; i <= 7; ++i) {
      auto r = fdbtest::makeRecord(i, layout);
      char id[16];
      std::snprintf(id, sizeof id, "ORD-%04u", i);
      r.strings[0] = id;
      r.nulls[0] = false;
      ASSERT_EQ(fdbtest::writeRecord(writer.get(), r), FDB_OK);
    }
  }
  // ORD-0002 lies in the first closed frame; it becomes ZZZ-0002.
  auto bytes = fdbtest::readBytes(path);
  const std::string from = "ORD-0002", to = "ZZZ-0002";
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end());
  std::copy(to.begin(), to.end(), at);
  fdbtest::writeBytes(path, bytes);

  Table table(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  ASSERT_EQ(rc, FDB_OK);
  auto select = [&](const char* value, std::uint8_t includeNull, std::uint8_t ignoreCase) {
    mtFilter* f = mtFilter_create();
    mtFilter_addStringFieldFilter(f, 0, includeNull, ignoreCase);
    mtFilter_setStringFieldValueCount(f, 1);
    mtFilter_setStringFieldValue(f, value, 0);
    mtIterator* raw = nullptr;
    EXPECT_EQ(mt_getMessages(table.get(), f, &raw), FDB_OK);
    Iterator it(raw);
    std::vector<std::uint32_t> ids;
    for (int n = 0; n < 10; ++n) {
      int eof = 1;
      EXPECT_EQ(mtIterator_next(it.get(), &eof), FDB_OK);
      if (eof) break;
      ids.push_back(mtIterator_getHeader(it.get())->uniformId);
    }
    return ids;
  };
  EXPECT_TRUE(select("ZZZ-0002", 0, 0).empty());
  EXPECT_EQ(select("zzz-0002", 0, 1), std::vector<std::uint32_t>{4});
  EXPECT_EQ(select("ZZZ-0002", 1, 0), std::vector<std::uint32_t>{4});
  // The open frame has no footer: a record planted there is found by the plain filter.
  EXPECT_EQ(select("ORD-0007", 0, 0), std::vector<std::uint32_t>{14});
}

}  // namespace
