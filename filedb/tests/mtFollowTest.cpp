// Following a table that another process writes, with the reader's step in a second thread.
#include <gtest/gtest.h>

#include <thread>

#include "filedb/messageTable.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::Table;
using fdbtest::TempDir;

// Follows a table that another process writes: a half-written record is not handed over; once
// complete it is, exactly once.
TEST(Follow, HalfWrittenRecordIsReturnedOnceComplete) {
  const Layout layout{3, {}, {}};
  TempDir dir;
  const std::string path = dir.file("t");
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, layout) +
                                "open 1\nstop append 3 30\ngen 1 4\nflush\n");
  ASSERT_TRUE(writer.waitStopped());
  fdbErrorCode rc = FDB_OK;
  Table reader(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  ASSERT_EQ(rc, FDB_OK);
  fdbtest::Mfr owner(mfr_create(reader->storage, &reader->header.params));
  mfr* frame = owner.get();
  std::int64_t pos = 0;
  std::uint32_t recordIndex = 0;
  std::vector<std::uint32_t> ids;
  auto test = [](int* cmd, void* context, mfr* f, mtRecordHeader* h, mtStringField* s, int, mtNumericField*,
                 int) -> fdbErrorCode {
    if (f) {
      *cmd = 0;
      return FDB_OK;
    }
    *cmd = 1;
    auto* out = static_cast<std::vector<std::uint32_t>*>(context);
    out->push_back(h->uniformId);
    // The wire message is whole: it ends with the checksum field.
    const std::string wire(s[2].data, s[2].length - 1);
    EXPECT_EQ(wire.substr(wire.size() - 7), "10=000\x01");
    return FDB_OK;
  };
  int eof = 1;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(mfr_stepFollow(frame, &eof, &pos, &recordIndex, test, &ids, true), FDB_OK);
    ASSERT_EQ(eof, 0);
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4}));
  std::thread follower([&] {
    int e = 1;
    EXPECT_EQ(mfr_stepFollow(frame, &e, &pos, &recordIndex, test, &ids, true), FDB_OK);
    EXPECT_EQ(e, 0);
  });
  writer.resume();
  follower.join();
  ASSERT_EQ(mfr_stepFollow(frame, &eof, &pos, &recordIndex, test, &ids, true), FDB_OK);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4, 6, 8}));
  EXPECT_EQ(writer.wait(), 0);
}

// A follower that read part of a record which the writer never finished (it died) must not
// stitch those bytes to the record a recovering writer puts in its place.
TEST(Follow, RereadsARecordThatARecoveringWriterReplaced) {
  const Layout layout{3, {}, {}};
  TempDir dir;
  const std::string path = dir.file("t");
  fdbtest::WriterProcess first(fdbtest::tableLine(path, layout) + "open 1\nstop append 3 60\ngen 1 3\n");
  ASSERT_TRUE(first.waitStopped());
  fdbErrorCode rc = FDB_OK;
  Table reader(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  ASSERT_EQ(rc, FDB_OK);
  fdbtest::Mfr owner(mfr_create(reader->storage, &reader->header.params));
  mfr* frame = owner.get();
  std::int64_t pos = 0;
  std::uint32_t recordIndex = 0;
  std::vector<std::string> wires;
  auto test = [](int* cmd, void* context, mfr* f, mtRecordHeader*, mtStringField* s, int, mtNumericField*,
                 int) -> fdbErrorCode {
    *cmd = f ? 0 : 1;
    if (!f) static_cast<std::vector<std::string>*>(context)->push_back(std::string(s[2].data, s[2].length - 1));
    return FDB_OK;
  };
  int eof = 1;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(mfr_stepFollow(frame, &eof, &pos, &recordIndex, test, &wires, true), FDB_OK);
  std::thread follower([&] {
    int e = 1;
    EXPECT_EQ(mfr_stepFollow(frame, &e, &pos, &recordIndex, test, &wires, true), FDB_OK);
  });
  first.kill();
  first.wait();
  std::string script = fdbtest::tableLine(path, layout) + "open 1\n" +
                       "record 6 3 0 3 1700000000000000000 D 0 0|CLx|-|8=FIX.4.4\x01" "35=D\x01" "replaced\x01|-\n";
  EXPECT_EQ(fdbtest::runWriter(script), 0);
  follower.join();
  ASSERT_EQ(wires.size(), 3u);
  EXPECT_EQ(wires[2], "8=FIX.4.4\x01" "35=D\x01" "replaced\x01");
}

}  // namespace
