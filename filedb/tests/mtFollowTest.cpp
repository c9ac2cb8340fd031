// Following a table that another process writes, with the reader's step in a second thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "filedb/fdbStats.h"
#include "filedb/messageTable.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::Table;
using fdbtest::TempDir;

// A reader following the table "t" with its own frame reader; every record it is handed is
// kept as (uniform id, wire message).
class Follow : public testing::Test {
 protected:
  const Layout layout{3, {}, {}};
  TempDir dir;
  const std::string path = dir.file("t");
  Table reader;
  fdbtest::Mfr frame;
  std::int64_t pos = 0;
  std::uint32_t recordIndex = 0;
  std::vector<std::uint32_t> ids;
  std::vector<std::string> wires;

  void openReader() {
    fdbErrorCode rc = FDB_OK;
    reader.reset(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    frame.reset(mfr_create(reader->storage, &reader->header.params));
  }

  static fdbErrorCode keep(int* cmd, void* context, mfr* f, mtRecordHeader* h, mtStringField* s, int,
                           mtNumericField*, int) {
    *cmd = f ? MFR_GO_ON : MFR_STOP;
    if (!f) {
      auto* self = static_cast<Follow*>(context);
      self->ids.push_back(h->uniformId);
      self->wires.emplace_back(s[2].data, s[2].length - 1);
    }
    return FDB_OK;
  }

  // One step in follow mode: blocks until a whole record is there.
  void step() {
    int eof = 1;
    EXPECT_EQ(mfr_stepFollow(frame.get(), &eof, &pos, &recordIndex, keep, this, true), FDB_OK);
    EXPECT_EQ(eof, 0);
  }
};

// A half-written record is not handed over; once complete it is, exactly once.
TEST_F(Follow, HalfWrittenRecordIsReturnedOnceComplete) {
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, layout) +
                                "open 1\nstop append 3 30\ngen 1 4\nflush\n");
  ASSERT_TRUE(writer.waitStopped());
  openReader();
  step();
  step();
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4}));
  std::thread follower([this] { step(); });
  writer.resume();
  follower.join();
  step();
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4, 6, 8}));
  for (const std::string& wire : wires) EXPECT_EQ(wire.substr(wire.size() - 7), "10=000\x01");  // whole
  EXPECT_EQ(writer.wait(), 0);
}

// A follower that read part of a record which the writer never finished (it died) must not
// stitch those bytes to the record a recovering writer puts in its place.
TEST_F(Follow, RereadsARecordThatARecoveringWriterReplaced) {
  fdbtest::WriterProcess first(fdbtest::tableLine(path, layout) + "open 1\nstop append 3 60\ngen 1 3\n");
  ASSERT_TRUE(first.waitStopped());
  openReader();
  step();
  step();
  std::thread follower([this] { step(); });
  first.kill();
  first.wait();
  const std::string script = fdbtest::tableLine(path, layout) + "open 1\n" +
                             "record 6 3 0 3 1700000000000000000 D 0 0|CLx|-|8=FIX.4.4\x01" "35=D\x01"
                             "replaced\x01|-\n";
  EXPECT_EQ(fdbtest::runWriter(script), 0);
  follower.join();
  ASSERT_EQ(wires.size(), 3u);
  EXPECT_EQ(wires[2], "8=FIX.4.4\x01" "35=D\x01" "replaced\x01");
}

// A follower waiting at the end of an open frame behind which a crash left a long run of zeros
// looks again at every wait at what can complete the next record, not at the whole tail; the
// record the recovering writer puts there is handed over.
TEST_F(Follow, WaitingBeforeALongTailDoesNotReadItAtEveryWait) {
  ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 2\ngen 1 2\nflush\n"), 0);
  constexpr std::uint64_t kTail = 16 << 20;
  fdbtest::truncateFile(path, fdbtest::readBytes(path).size() + kTail);
  openReader();
  step();
  step();
  fdbStats_reset();
  std::thread follower([this] { step(); });
  // Long enough for many waits; a follower that rereads the tail has read half of it by then.
  fdbReadStats stats{};
  for (int i = 0; i < 100; ++i) {
    fdbStats_get(&stats);
    if (stats.bytesRead >= kTail / 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 1\ngen 3 3\nflush\n"), 0);
  follower.join();
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4, 6}));
  EXPECT_LT(stats.bytesRead, kTail / 2);
}

}  // namespace
