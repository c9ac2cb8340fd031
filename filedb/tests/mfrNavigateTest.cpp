// Walking a table's frames: forward and backward scans and steps, frame tests, the tolerant
// raw scan and damaged frame lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "filedb/fdbStats.h"
#include "filedb/messageTable.h"
#include "filedb/mtIterator.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::makeRecord;
using fdbtest::TempDir;

using fdbtest::Table;
using fdbtest::Mfr;

// Records the calls a walk makes; answers per the fields set.
struct Recorder {
  std::vector<std::uint32_t> ids;
  int frameCalls = 0;
  int skipFrames = 0;          // answer 2 to every frame test
  std::uint32_t stopAtId = 0;  // answer 1 to this record (0: every record when stopEvery)
  bool stopEvery = false;
};

fdbErrorCode record(int* cmd, void* context, mfr* frame, mtRecordHeader* h, mtStringField*, int,
                    mtNumericField*, int) {
  auto* r = static_cast<Recorder*>(context);
  *cmd = MFR_GO_ON;
  if (frame) {
    ++r->frameCalls;
    if (r->skipFrames) *cmd = MFR_SKIP_FRAME;
    return FDB_OK;
  }
  r->ids.push_back(h->uniformId);
  if (r->stopEvery || h->uniformId == r->stopAtId) *cmd = MFR_STOP;
  return FDB_OK;
}

std::vector<std::uint32_t> idsUpTo(std::uint32_t count, bool reverse) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 1; i <= count; ++i) ids.push_back(2 * i);
  if (reverse) std::reverse(ids.begin(), ids.end());
  return ids;
}

Table writtenTable(const TempDir& dir, const Layout& layout, std::uint32_t count) {
  fdbErrorCode rc = FDB_OK;
  {
    Table writer(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_CREATE, &rc));
    EXPECT_EQ(fdbtest::writeRange(writer.get(), layout, 1, count), FDB_OK);
    EXPECT_EQ(mt_flush(writer.get()), FDB_OK);
  }
  Table reader(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_READ, &rc));
  EXPECT_EQ(rc, FDB_OK);
  return reader;
}

// Counts around frame boundaries: k x mpf - 1, k x mpf, k x mpf + 1, and an empty table.
TEST(Walks, ForwardBackwardAndStepsAtFrameBoundaries) {
  const Layout layout{3, {"A"}, {}};
  for (std::uint32_t count : {0u, 5u, 6u, 7u}) {
    TempDir dir;
    Table t = writtenTable(dir, layout, count);
    ASSERT_TRUE(t);
    ASSERT_EQ(mt_refreshStaticIndexes(t.get()), FDB_OK);
    std::vector<fdbtest::ScannedRecord> scanned;
    ASSERT_EQ(fdbtest::scanAll(t.get(), &scanned, 0), FDB_OK);
    EXPECT_EQ(scanned.size(), count);
    ASSERT_EQ(fdbtest::scanAll(t.get(), &scanned, 1), FDB_OK);
    EXPECT_EQ(scanned.size(), count);

    Mfr frame(mfr_create(t->storage, &t->header.params));
    Recorder forward;
    forward.stopEvery = true;
    std::int64_t pos = 0;
    std::uint32_t index = 0;
    int eof = 0;
    for (;;) {
      ASSERT_EQ(mfr_stepForward(frame.get(), &eof, &pos, &index, record, &forward), FDB_OK);
      if (eof) break;
    }
    EXPECT_EQ(forward.ids, idsUpTo(count, false)) << count;

    Recorder backward;
    backward.stopEvery = true;
    mfr_reset(frame.get());
    pos = t->frameData.openFramePosition;
    index = 0;
    for (;;) {
      ASSERT_EQ(mfr_stepBackward(frame.get(), &eof, &pos, &index, record, &backward), FDB_OK);
      if (eof) break;
    }
    EXPECT_EQ(backward.ids, idsUpTo(count, true)) << count;

    Recorder all;
    ASSERT_EQ(mt_scanFrames(t.get(), record, &all, nullptr, nullptr, 1), FDB_OK);
    EXPECT_EQ(all.ids, idsUpTo(count, true)) << count;
    all = Recorder{};
    ASSERT_EQ(mt_scanFrames(t.get(), record, &all, nullptr, nullptr, 0), FDB_OK);
    EXPECT_EQ(all.ids, idsUpTo(count, false)) << count;
    EXPECT_EQ(all.frameCalls, static_cast<int>((count + 2) / 3));
  }
}

TEST(Walks, SkippedFramesDecodeNothing) {
  TempDir dir;
  const Layout layout{3, {}, {}};
  Table t = writtenTable(dir, layout, 7);
  Recorder skip;
  skip.skipFrames = 1;
  ASSERT_EQ(mt_scanFrames(t.get(), record, &skip, nullptr, nullptr, 0), FDB_OK);
  EXPECT_EQ(skip.frameCalls, 3);
  EXPECT_TRUE(skip.ids.empty());
  Recorder back;
  back.skipFrames = 1;
  ASSERT_EQ(mt_scanFrames(t.get(), record, &back, nullptr, nullptr, 1), FDB_OK);
  EXPECT_EQ(back.frameCalls, 3);
  EXPECT_TRUE(back.ids.empty());
}

TEST(Walks, StepStopsAtARecordAndResumesAfterIt) {
  TempDir dir;
  const Layout layout{4, {}, {}};
  Table t = writtenTable(dir, layout, 6);
  Mfr frame(mfr_create(t->storage, &t->header.params));
  Recorder r;
  r.stopAtId = 6;  // the third record
  std::int64_t pos = 0;
  std::uint32_t index = 0;
  int eof = 1;
  ASSERT_EQ(mfr_stepForward(frame.get(), &eof, &pos, &index, record, &r), FDB_OK);
  EXPECT_EQ(eof, 0);
  EXPECT_EQ(index, 3u);
  r.stopAtId = 8;
  ASSERT_EQ(mfr_stepForward(frame.get(), &eof, &pos, &index, record, &r), FDB_OK);
  EXPECT_EQ(eof, 0);
  EXPECT_EQ(r.ids, (std::vector<std::uint32_t>{2, 4, 6, 8}));
  EXPECT_EQ(r.frameCalls, 1);  // resumed without a second frame test
  ASSERT_EQ(mfr_stepForward(frame.get(), &eof, &pos, &index, record, &r), FDB_OK);
  EXPECT_EQ(eof, 1);
  EXPECT_EQ(r.ids.size(), 6u);
}

// A closed frame whose trailing length was damaged cannot be loaded (24). A backward walk
// refuses a trailing length of 0 instead of standing still, finds the frame before by the
// frames from the first one, and reads its records, saying so; with that frame's prefix
// damaged too it still comes back to it, by the frames as a forward walk finds them (its
// records lead to its end).
TEST(Walks, DamagedFrameLengths) {
  TempDir dir;
  const Layout layout{3, {}, {}};
  std::int64_t firstFrameEnd = 0;
  {
    fdbErrorCode rc = FDB_OK;
    Table w(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(fdbtest::writeRange(w.get(), layout, 1, 3), FDB_OK);
    firstFrameEnd = w->frameData.openFramePosition;
    ASSERT_EQ(fdbtest::writeRange(w.get(), layout, 4, 4), FDB_OK);
    ASSERT_EQ(mt_flush(w.get()), FDB_OK);
  }
  auto bytes = fdbtest::readBytes(dir.file("t"));
  std::memset(bytes.data() + firstFrameEnd - 8, 0, 8);
  fdbtest::writeBytes(dir.file("t"), bytes);
  fdbErrorCode rc = FDB_OK;
  Table t(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_READ, &rc));
  ASSERT_EQ(rc, FDB_OK);
  const std::int64_t firstFrame = tableStorage_getHeaderSize(t->storage);
  const struct {
    bool prefixDamaged;
    const char* what;
  } cases[] = {{false, "its footer cannot be read"}, {true, "its length cannot be read"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.prefixDamaged) {
      std::memset(bytes.data() + firstFrame, 0xEE, 8);
      fdbtest::writeBytes(dir.file("t"), bytes);
    }
    Mfr frame(mfr_create(t->storage, &t->header.params));
    EXPECT_EQ(mfr_loadFrame(frame.get(), mt_getMasterFile(t.get()), firstFrame, 0), FDB_HEADER_CORRUPTED);
    fdbtest::LogCapture log;
    Recorder back;
    EXPECT_EQ(mfr_scanFilteredBackward(frame.get(), firstFrameEnd, record, &back), FDB_OK);
    EXPECT_EQ(back.ids, (std::vector<std::uint32_t>{8, 6, 4, 2}));
    EXPECT_NE(log.warnings().find("frame at position " + std::to_string(firstFrame) + ": " + c.what +
                                  "; 0 record(s) could not be read"),
              std::string::npos)
        << log.warnings();
  }
}

// The raw scan drops trailing null string fields and leaves out all-null records. A record of
// a closed frame whose two lengths differ is left out like every reader leaves it out (and
// said to be lost); the records after it are still read.
TEST(Walks, RawScanPassesOverDamagedRecords) {
  TempDir dir;
  const Layout layout{3, {}, {}};
  const std::string path = dir.file("t");
  std::int64_t thirdRecordEnd = 0;
  {
    fdbErrorCode rc = FDB_OK;
    Table w(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
    auto r = makeRecord(1, layout);
    r.nulls[2] = r.nulls[3] = true;  // last two fields null
    ASSERT_EQ(fdbtest::writeRecord(w.get(), r), FDB_OK);
    auto empty = makeRecord(2, layout);
    empty.nulls.assign(4, true);
    ASSERT_EQ(fdbtest::writeRecord(w.get(), empty), FDB_OK);
    ASSERT_EQ(fdbtest::writeRecord(w.get(), makeRecord(3, layout)), FDB_OK);
    thirdRecordEnd = w->messageData.tableSize - w->frameWriter->footerSize;
    ASSERT_EQ(fdbtest::writeRange(w.get(), layout, 4, 5), FDB_OK);
    ASSERT_EQ(mt_flush(w.get()), FDB_OK);
  }
  fdbtest::flipByte(path, static_cast<std::size_t>(thirdRecordEnd - 4));  // trailing length of record 3
  fdbErrorCode rc = FDB_OK;
  Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  std::vector<fdbtest::ScannedRecord> scanned;
  fdbtest::LogCapture log;
  ASSERT_EQ(fdbtest::scanAll(t.get(), &scanned, 1), FDB_OK);
  ASSERT_EQ(scanned.size(), 3u);
  EXPECT_EQ(scanned[0].header.uniformId, 2u);
  EXPECT_EQ(scanned[0].strings.size(), 2u);
  EXPECT_EQ(scanned[1].header.uniformId, 8u);
  EXPECT_EQ(scanned[2].header.uniformId, 10u);
  EXPECT_NE(log.warnings().find("some of its records are damaged; 1 record(s) could not be read"),
            std::string::npos)
      << log.warnings();
}

}  // namespace

namespace {

fdbErrorCode ignoreRecord(int* cmd, void*, mtRecordHeader*, mtStringField*, int, mtNumericField*, int) {
  *cmd = 0;
  return FDB_OK;
}

// Damaged bytes anywhere after the header (a flipped byte, a zeroed run) are bad input: every
// walk, a reader's queries and a writer's recovery must end with a result, never read out of
// bounds or loop (the sanitizer builds run this too).
TEST(Walks, DamagedBytesAreHandledSafely) {
  TempDir dir;
  const Layout layout{3, {"A"}, {"N"}};
  const std::string path = dir.file("t");
  std::int64_t headerSize = 0;
  {
    fdbErrorCode rc = FDB_OK;
    Table w(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
    headerSize = w->frameData.openFramePosition;
    ASSERT_EQ(fdbtest::writeRange(w.get(), layout, 1, 8), FDB_OK);
    ASSERT_EQ(mt_flush(w.get()), FDB_OK);
  }
  const fdbtest::Bytes good = fdbtest::readBytes(path);
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  fdbtest::LogCapture quiet;
  for (int round = 0; round < 400; ++round) {
    fdbtest::Bytes bytes = good;
    const std::size_t at = static_cast<std::size_t>(headerSize) + next() % (bytes.size() - headerSize);
    if (round % 2) {
      bytes[at] ^= static_cast<unsigned char>(1u << (next() % 8));
    } else {
      for (std::size_t k = at; k < bytes.size() && k < at + 8; ++k) bytes[k] = 0;
    }
    fdbtest::writeBytes(path, bytes);
    fdbErrorCode rc = FDB_OK;
    {
      Table r(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
      if (r) {
        mt_scan(r.get(), 0, nullptr, ignoreRecord);
        mt_scan(r.get(), 1, nullptr, ignoreRecord);
        Recorder back;
        mt_scanFrames(r.get(), record, &back, nullptr, nullptr, 1);
        std::uint32_t id = 0xFFFFFFFFu;
        std::int32_t number = 0;
        mt_seekUniformId(r.get(), &id, &number);
      }
    }
    EXPECT_TRUE(fdbtest::readBytes(path) == bytes) << "a reader changed the file";
    Table w(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
    if (w) {
      std::vector<fdbtest::ScannedRecord> scanned;
      EXPECT_EQ(fdbtest::scanAll(w.get(), &scanned, 0), FDB_OK) << "round " << round;
      EXPECT_EQ(fdbtest::writeRecord(w.get(), makeRecord(9, layout)), FDB_OK) << "round " << round;
    }
  }
}

// A reader that reads on where the file ended gets what the file holds now: not bytes its read
// buffer kept from before a recovering writer cut the file, whether or not other bytes were
// written there since.
TEST(Follow, ReadMoreGivesWhatTheFileHoldsNowAfterACut) {
  TempDir dir;
  const Layout layout{3, {}, {}};
  Table t = writtenTable(dir, layout, 2);
  const std::string path = dir.file("t");
  const std::size_t end = fdbtest::readBytes(path).size();
  fdbtest::appendBytes(path, fdbtest::Bytes(2000, 'a'));
  Mfr frame(mfr_create(t->storage, &t->header.params));
  KOSByteStream* stream = byteStream_create(16);
  ASSERT_NE(stream, nullptr);
  const std::int64_t base = static_cast<std::int64_t>(end) - 8;  // data at `end`
  std::int64_t got = 0;
  ASSERT_EQ(mfr_readMore(frame.get(), base, &got, stream), FDB_OK);
  ASSERT_EQ(got, 1024);
  EXPECT_EQ(stream->buffer[0], 'a');

  fdbtest::truncateFile(path, end);  // cut
  byteStream_resetWrite(stream, 0);
  ASSERT_EQ(mfr_readMore(frame.get(), base, &got, stream), FDB_OK);
  EXPECT_EQ(got, 0) << "nothing is there any more";

  fdbtest::appendBytes(path, fdbtest::Bytes(1500, 'b'));  // and written anew
  byteStream_resetWrite(stream, 0);
  ASSERT_EQ(mfr_readMore(frame.get(), base, &got, stream), FDB_OK);
  ASSERT_EQ(got, 1024);
  EXPECT_EQ(std::count(stream->buffer, stream->buffer + 1024, 'b'), 1024);
  byteStream_destroy(stream);
}

// An open frame whose last records never reached the disk, with zeros behind them (a crash,
// or a file system that extended the file first): a reader at the end of that frame looks at
// the zeros it needs to see that no record starts there, not at the whole tail, at every step.
TEST(Follow, ReaderAtTheEndOfADamagedOpenFrameDoesNotReadTheWholeTail) {
  TempDir dir;
  const Layout layout{3, {}, {}};
  Table t = writtenTable(dir, layout, 2);
  const std::string path = dir.file("t");
  constexpr std::size_t kTail = 8 << 20;
  fdbtest::truncateFile(path, fdbtest::readBytes(path).size() + kTail);
  mtIterator* raw = nullptr;
  ASSERT_EQ(mt_getMessages(t.get(), nullptr, &raw), FDB_OK);
  fdbtest::Iterator it(raw);
  for (std::uint32_t id : {2u, 4u}) {
    int eof = 1;
    ASSERT_EQ(mtIterator_next(it.get(), &eof), FDB_OK);
    ASSERT_EQ(eof, 0);
    EXPECT_EQ(mtIterator_getHeader(it.get())->uniformId, id);
  }
  fdbStats_reset();
  for (int step = 0; step < 3; ++step) {
    int eof = 0;
    ASSERT_EQ(mtIterator_next(it.get(), &eof), FDB_OK);
    EXPECT_EQ(eof, 1);
  }
  fdbReadStats stats{};
  fdbStats_get(&stats);
  EXPECT_LT(stats.bytesRead, kTail / 4);
}

}  // namespace

namespace {

struct Walked {
  fdbErrorCode rc = FDB_OK;
  std::vector<std::uint32_t> ids;
  std::uint64_t lost = 0;
};

Walked iterateAll(messageTable* t, bool backward) {
  Walked w;
  mtFilter* filter = mtFilter_create();
  mtFilter_setIterateBackward(filter, backward ? 1 : 0);
  mtIterator* raw = nullptr;
  if ((w.rc = mt_getMessages(t, filter, &raw))) return w;
  fdbtest::Iterator it(raw);
  for (int eof = 0; (w.rc = mtIterator_next(it.get(), &eof)) == FDB_OK && !eof;) {
    w.ids.push_back(mtIterator_getHeader(it.get())->uniformId);
  }
  w.lost = mtIterator_getDamage(it.get())->lostRecords;
  if (backward) std::reverse(w.ids.begin(), w.ids.end());
  return w;
}

fdbErrorCode collectId(int* cmd, void* context, mtRecordHeader* h, mtStringField*, int, mtNumericField*, int) {
  *cmd = MFR_GO_ON;
  if (h) static_cast<std::vector<std::uint32_t>*>(context)->push_back(h->uniformId);
  return FDB_OK;
}

// The records of an open frame that no writer holds end where its index block ends the table:
// a sector or a page read back as zeros in the middle of them (a bad sector, a page the machine
// lost) hides none of the records after it. Every walk returns the records outside the zeros,
// reports the frame and counts the records the zeros hid.
TEST(Walks, ZeroedSectorInTheOpenFrameHidesNoRecordAfterIt) {
  const Layout layout{1000, {"A"}, {}};
  constexpr std::uint32_t kCount = 150;
  for (std::size_t sector : {std::size_t{512}, std::size_t{4096}}) {
    SCOPED_TRACE(sector);
    TempDir dir;
    const std::string path = dir.file("t");
    std::size_t header = 0, footer = 0;
    {
      fdbErrorCode rc = FDB_OK;
      Table w(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
      ASSERT_EQ(fdbtest::writeRange(w.get(), layout, 1, kCount), FDB_OK);
      ASSERT_EQ(mt_flush(w.get()), FDB_OK);
      header = tableStorage_getHeaderSize(w->storage);
      footer = mt_getFrameFooterSize(w.get());
    }
    fdbtest::Bytes bytes = fdbtest::readBytes(path);
    const fdbtest::RecordPlaces places = fdbtest::placesOf(bytes, header, footer, layout.messagesPerFrame, kCount);
    const std::size_t from = bytes.size() / 2 / sector * sector;
    std::memset(bytes.data() + from, 0, sector);
    fdbtest::writeBytes(path, bytes);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 1; i <= kCount; ++i) {
      if (places.end[i - 1] <= from || places.start[i - 1] >= from + sector) expected.push_back(2 * i);
    }
    ASSERT_LT(expected.size(), kCount);
    ASSERT_GT(expected.back(), 2 * (kCount - 10));
    const std::uint64_t hidden = kCount - expected.size();

    fdbErrorCode rc = FDB_OK;
    Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    fdbtest::LogCapture log;
    for (bool backward : {false, true}) {
      const Walked w = iterateAll(t.get(), backward);
      EXPECT_EQ(w.rc, FDB_OK);
      EXPECT_EQ(w.ids, expected) << "backward " << backward;
      EXPECT_EQ(w.lost, hidden) << "backward " << backward;
    }
    std::vector<std::uint32_t> scanned;
    mfrDamage damage{};
    EXPECT_EQ(mt_scanReport(t.get(), 0, &scanned, collectId, &damage), FDB_OK);
    EXPECT_EQ(scanned, expected);
    EXPECT_EQ(damage.lostRecords, hidden);
    for (int backward : {0, 1}) {
      Recorder all;
      EXPECT_EQ(mt_scanFrames(t.get(), record, &all, nullptr, nullptr, backward), FDB_OK);
      if (backward) std::reverse(all.ids.begin(), all.ids.end());
      EXPECT_EQ(all.ids, expected) << "frames backward " << backward;
    }
    EXPECT_NE(log.warnings().find("frame at position " + std::to_string(header) + ": some of its records are damaged; " +
                                  std::to_string(hidden) + " record(s) could not be read"),
              std::string::npos)
        << log.warnings();
  }
}

// Damage in the open frame is passed over only where no writer holds the table: beside a live
// writer the index block lags behind what it appends, and bytes that do not read as a record
// are one being written, so the walks end there for now, silently; once the writer is gone the
// same bytes are damage within the end the block names.
TEST(Walks, OpenFrameDamageIsPassedOverOnlyWhenNoWriterHoldsTheTable) {
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{10, {"A"}, {}};
  fdbErrorCode rc = FDB_OK;
  Table writer(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
  ASSERT_EQ(fdbtest::writeRange(writer.get(), layout, 1, 14), FDB_OK);  // 4 in the open frame
  ASSERT_EQ(mt_flush(writer.get()), FDB_OK);
  const std::size_t header = tableStorage_getHeaderSize(writer->storage);
  fdbtest::Bytes bytes = fdbtest::readBytes(path);
  const fdbtest::RecordPlaces places =
      fdbtest::placesOf(bytes, header, mt_getFrameFooterSize(writer.get()), layout.messagesPerFrame, 14);
  bytes[places.start[11] + 35] ^= 0xFF;  // record 12's first string length
  fdbtest::writeBytes(path, bytes);
  const std::vector<std::uint32_t> before = idsUpTo(11, false);
  std::vector<std::uint32_t> after = idsUpTo(14, false);
  after.erase(after.begin() + 11);
  for (bool writerHolds : {true, false}) {
    SCOPED_TRACE(writerHolds ? "beside the writer" : "after it");
    if (!writerHolds) writer.reset();
    Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    fdbtest::LogCapture log;
    for (bool backward : {false, true}) {
      const Walked w = iterateAll(t.get(), backward);
      EXPECT_EQ(w.rc, FDB_OK);
      EXPECT_EQ(w.ids, writerHolds ? before : after) << "backward " << backward;
      EXPECT_EQ(w.lost, writerHolds ? 0u : 1u) << "backward " << backward;
    }
    EXPECT_EQ(log.warnings().empty(), writerHolds) << log.warnings();
  }
}

}  // namespace
