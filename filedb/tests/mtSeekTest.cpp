// mt_seekUniformId steps back over closed frames by their footers: its answers (code, the id
// and record number it reports, where it leaves the master) are those of the walk record by
// record (seekByRecords.h) on every table shape, wanted id and damaged footer tried here.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "filedb/fileFormat.h"
#include "filedb/messageWatcher.h"
#include "filedb/mtIterator.h"
#include "filedb/tableFile.h"
#include "mtTestSupport.h"
#include "seekByRecords.h"
#include "testSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::Table;
using fdbtest::TempDir;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

using Answer = fdbtest::SeekAnswer;
using fdbtest::seekWith;

}  // namespace

namespace fdbtest {

std::ostream& operator<<(std::ostream& out, const SeekAnswer& a) {
  return out << "{rc " << a.rc << ", id " << a.id << ", number " << a.number << ", at " << a.at << "}";
}

}  // namespace fdbtest

namespace {

// Every stored id, its neighbours, -1, the signed and unsigned extremes and a few random ids.
std::vector<std::uint32_t> wantedIds(const std::vector<std::uint32_t>& stored, std::mt19937* rng) {
  std::set<std::uint32_t> ids{0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, kNone};
  for (std::uint32_t id : stored) ids.insert({id - 1, id, id + 1});
  for (int k = 0; k < 4; ++k) ids.insert(static_cast<std::uint32_t>((*rng)()));
  return {ids.begin(), ids.end()};
}

void expectSameAnswers(messageTable* table, const std::vector<std::uint32_t>& wanted,
                       const std::string& what) {
  for (std::uint32_t id : wanted) {
    const Answer reference = seekWith(fdbtest::seekUniformIdByRecords, table, id);
    const Answer answer = seekWith(mt_seekUniformId, table, id);
    ASSERT_EQ(answer, reference) << what << ", wanted " << id;
  }
}

std::vector<std::uint32_t> idsOf(int pattern, std::uint32_t count, std::mt19937* rng) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 1; i <= count; ++i) {
    switch (pattern) {
      case 0: ids.push_back(2 * i); break;                                   // rising, with gaps
      case 1: ids.push_back(static_cast<std::uint32_t>((*rng)() % 12)); break;  // in any order, repeated
      case 2: ids.push_back(0x7FFFFFF0u + 3 * i); break;                     // across 2^31
      case 3: ids.push_back(0xFFFFFFF0u + i); break;                         // across -1 and 0
      case 4: ids.push_back(1000 - 7 * i); break;                            // falling
      default: ids.push_back(i % 4 == 0 ? 5 * i : 5 * i + 100); break;      // rising with dips
    }
  }
  return ids;
}

void writeIds(messageTable* table, const Layout& layout, const std::vector<std::uint32_t>& ids) {
  for (std::uint32_t i = 1; i <= ids.size(); ++i) {
    fdbtest::OwnedRecord r = fdbtest::makeRecord(i, layout);
    r.header.uniformId = ids[i - 1];
    ASSERT_EQ(fdbtest::writeRecord(table, r), FDB_OK);
  }
}

// Tables of one, two, three and seven records a frame; empty, one record, a frame short of
// full, full, one more, several frames with the last open or closed; ids rising, in any order,
// across 2^31 and across -1; seen by the writer and by a reader.
TEST(SeekUniformId, FootersGiveTheRecordWalksAnswers) {
  std::mt19937 rng(20261218);
  for (std::uint32_t mpf : {1u, 2u, 3u, 7u}) {
    for (std::uint32_t count : {0u, 1u, mpf - 1, mpf, mpf + 1, 4 * mpf, 4 * mpf + 2, 23u}) {
      for (int pattern = 0; pattern < 6; ++pattern) {
        TempDir dir;
        const Layout layout{mpf, {}, {}};
        fdbErrorCode rc = FDB_OK;
        Table writer(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_CREATE, &rc));
        ASSERT_EQ(rc, FDB_OK);
        const std::vector<std::uint32_t> ids = idsOf(pattern, count, &rng);
        writeIds(writer.get(), layout, ids);
        std::ostringstream what;
        what << "mpf " << mpf << ", count " << count << ", pattern " << pattern;
        const std::vector<std::uint32_t> wanted = wantedIds(ids, &rng);
        expectSameAnswers(writer.get(), wanted, what.str() + ", writer");
        Table reader(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_READ, &rc));
        ASSERT_EQ(rc, FDB_OK);
        expectSameAnswers(reader.get(), wanted, what.str() + ", reader");
      }
    }
  }
}

// Numeric fields move the max block within the footer.
TEST(SeekUniformId, FootersWithNumericFields) {
  std::mt19937 rng(7);
  TempDir dir;
  const Layout layout{4, {"Account"}, {"Qty", "Px"}};
  fdbErrorCode rc = FDB_OK;
  Table writer(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_CREATE, &rc));
  ASSERT_EQ(rc, FDB_OK);
  for (int pattern : {0, 5}) {
    ASSERT_EQ(mt_drop(writer.get()), FDB_OK);
    const std::vector<std::uint32_t> ids = idsOf(pattern, 30, &rng);
    writeIds(writer.get(), layout, ids);
    expectSameAnswers(writer.get(), wantedIds(ids, &rng), "pattern " + std::to_string(pattern));
  }
}

// A footer that does not hold together is not trusted: every record still reads, and the
// answers stay the intact file's (also for the last closed frame, whose footer the index
// refresh cannot read). Each closed frame in turn gets a damaged trailing length, a prefix
// that no longer agrees, or a minimum above its maximum.
TEST(SeekUniformId, DamagedFootersFallBackToTheRecords) {
  std::mt19937 rng(11);
  TempDir dir;
  const std::string path = dir.file("t");
  const Layout layout{3, {}, {}};
  std::int64_t headerSize = 0;
  std::uint32_t footerSize = 0;
  const std::vector<std::uint32_t> ids = idsOf(0, 20, &rng);  // six closed frames, two open records
  {
    fdbErrorCode rc = FDB_OK;
    Table writer(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    headerSize = writer->frameData.openFramePosition;
    footerSize = writer->frameWriter->footerSize;
    writeIds(writer.get(), layout, ids);
  }
  const fdbtest::Bytes good = fdbtest::readBytes(path);
  std::vector<std::size_t> starts;  // of the closed frames
  for (std::size_t at = static_cast<std::size_t>(headerSize); at + 8 <= good.size();) {
    std::int64_t length = 0;
    std::memcpy(&length, good.data() + at, 8);
    if (length == 0) break;
    starts.push_back(at);
    at += static_cast<std::size_t>(length);
  }
  ASSERT_EQ(starts.size(), 6u);
  const std::vector<std::uint32_t> wanted = wantedIds(ids, &rng);
  std::vector<Answer> intact;
  {
    fdbErrorCode rc = FDB_OK;
    Table reader(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    for (std::uint32_t id : wanted) intact.push_back(seekWith(fdbtest::seekUniformIdByRecords, reader.get(), id));
  }
  for (std::size_t frame = 0; frame < starts.size(); ++frame) {
    const std::size_t start = starts[frame];
    std::int64_t length = 0;
    std::memcpy(&length, good.data() + start, 8);
    const std::size_t end = start + static_cast<std::size_t>(length);
    for (int damage = 0; damage < 4; ++damage) {
      fdbtest::Bytes bytes = good;
      const std::int64_t longer = length + 8, zero = 0;
      const std::uint32_t highMin = 0x7FFFFFFF;
      switch (damage) {
        case 0: std::memcpy(bytes.data() + end - 8, &longer, 8); break;
        case 1: std::memcpy(bytes.data() + end - 8, &zero, 8); break;
        case 2: std::memcpy(bytes.data() + start, &longer, 8); break;
        default: std::memcpy(bytes.data() + end - footerSize + 4, &highMin, 4); break;
      }
      fdbtest::writeBytes(path, bytes);
      fdbErrorCode rc = FDB_OK;
      Table reader(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
      ASSERT_EQ(rc, FDB_OK);
      for (std::size_t k = 0; k < wanted.size(); ++k) {
        EXPECT_EQ(seekWith(mt_seekUniformId, reader.get(), wanted[k]), intact[k])
            << "frame " << frame << ", damage " << damage << ", wanted " << wanted[k];
      }
    }
  }
}

// A writer's index block counts records only when a frame closes and on a flush; records
// written since are in the file, and every walk returns them. A reader's seek finds them too:
// its answers are the writer's, whose counts are current, for every wanted id (-1 included).
TEST(SeekUniformId, FindsRecordsWrittenSinceTheLastSave) {
  std::mt19937 rng(12);
  struct Shape {
    std::uint32_t saved;  // records when the block was last saved (a flush, or a frame's close)
    std::uint32_t count;  // records written
  };
  // Frames of 3: an open frame partly flushed, one never flushed, a frame filled since.
  for (const Shape shape : {Shape{7, 8}, Shape{6, 8}, Shape{4, 6}, Shape{0, 2}}) {
    const std::string what = "saved " + std::to_string(shape.saved) + " of " + std::to_string(shape.count);
    TempDir dir;
    const Layout layout{3, {}, {}};
    fdbErrorCode rc = FDB_OK;
    Table writer(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    const std::vector<std::uint32_t> ids = idsOf(0, shape.count, &rng);
    writeIds(writer.get(), layout, std::vector<std::uint32_t>(ids.begin(), ids.begin() + shape.saved));
    ASSERT_EQ(mt_flush(writer.get()), FDB_OK);
    Table reader(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    for (std::uint32_t i = shape.saved + 1; i <= shape.count; ++i) {
      fdbtest::OwnedRecord r = fdbtest::makeRecord(i, layout);
      r.header.uniformId = ids[i - 1];
      ASSERT_EQ(fdbtest::writeRecord(writer.get(), r), FDB_OK);
    }
    for (std::uint32_t id : wantedIds(ids, &rng)) {
      const Answer current = seekWith(mt_seekUniformId, writer.get(), id);
      ASSERT_EQ(seekWith(mt_seekUniformId, reader.get(), id), current) << what << ", wanted " << id;
      ASSERT_EQ(seekWith(fdbtest::seekUniformIdByRecords, reader.get(), id), current) << what << ", wanted " << id;
    }
    const Answer last = seekWith(mt_seekUniformId, reader.get(), kNone);
    EXPECT_EQ(last.id, ids.back()) << what;
    EXPECT_EQ(last.number, static_cast<std::int32_t>(shape.count)) << what;
  }
}

}  // namespace

namespace {

// A reader's seek beside a live writer: between the seek's refresh and its walk back, the
// writer appends records that close the open frame (its prefix set, the index block saved
// naming a later open frame), or fill an empty one. The seek answers over the records the
// refresh found, as the writer did just before it appended, and never walks the whole table
// forward: the table is sound.
struct AppendDuringSeek {
  messageTable* writer;
  Layout layout;
  std::uint32_t next;   // the number of the next record to append
  std::uint32_t count;  // how many to append, once
  static void call(messageTable*, void* context) {
    auto* self = static_cast<AppendDuringSeek*>(context);
    for (; self->count > 0; --self->count, ++self->next) {
      fdbtest::OwnedRecord r = fdbtest::makeRecord(self->next, self->layout);
      r.header.uniformId = 2 * self->next;
      ASSERT_EQ(fdbtest::writeRecord(self->writer, r), FDB_OK);
    }
  }
};

TEST(SeekUniformId, BesideAnAppendingWriterAnswersFromTheRefreshWithoutWalkingForward) {
  const Layout layout{3, {}, {}};
  struct Shape {
    std::uint32_t written;   // before the seek: the open frame then holds written mod 3 records
    std::uint32_t appended;  // during it
  };
  for (const Shape shape : {Shape{7, 2}, Shape{8, 1}, Shape{8, 4}, Shape{6, 1}, Shape{6, 3}, Shape{1, 5}, Shape{0, 3}}) {
    std::vector<std::uint32_t> wanted{kNone, 1, 2 * shape.written + 2, 2 * shape.written + 3};
    for (std::uint32_t i = 1; i <= shape.written; ++i) wanted.push_back(2 * i);
    for (std::uint32_t id : wanted) {
      const std::string what = std::to_string(shape.written) + " records, " + std::to_string(shape.appended) +
                               " appended, wanted " + std::to_string(id);
      TempDir dir;
      fdbErrorCode rc = FDB_OK;
      Table writer(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_CREATE, &rc));
      ASSERT_EQ(rc, FDB_OK);
      std::vector<std::uint32_t> ids;
      for (std::uint32_t i = 1; i <= shape.written; ++i) ids.push_back(2 * i);
      writeIds(writer.get(), layout, ids);
      Table reader(fdbtest::openTable(dir.file("t"), layout, TABLE_FILE_READ, &rc));
      ASSERT_EQ(rc, FDB_OK);
      const Answer before = seekWith(mt_seekUniformId, writer.get(), id);
      AppendDuringSeek append{writer.get(), layout, shape.written + 1, shape.appended};
      const std::uint64_t walks = mtX_seekForwardWalks();
      mtX_setSeekTestHook(AppendDuringSeek::call, &append);
      const Answer answer = seekWith(mt_seekUniformId, reader.get(), id);
      mtX_setSeekTestHook(nullptr, nullptr);
      EXPECT_EQ(append.count, 0u) << what;
      EXPECT_EQ(answer, before) << what;
      EXPECT_EQ(mtX_seekForwardWalks(), walks) << what;
    }
  }
}

}  // namespace

namespace {

// The uniform ids the forward iterator returns.
std::vector<std::uint32_t> walkedIds(messageTable* table) {
  std::vector<std::uint32_t> ids;
  mtIterator* raw = nullptr;
  EXPECT_EQ(mt_getMessages(table, nullptr, &raw), FDB_OK);
  fdbtest::Iterator it(raw);
  for (int eof = 0; it;) {
    if (mtIterator_next(it.get(), &eof) != FDB_OK || eof) break;
    ids.push_back(mtIterator_getHeader(it.get())->uniformId);
  }
  return ids;
}

// Damaged tables whose records the walks return all the same, or pass over: the seek, the
// watcher's start and the iterator's seek from the end find exactly those records, where the
// intact table's seek finds them. A table of one record whose open frame's length prefix reads
// 0x15; the index block's record count set to 0 (the file contradicts it: nobody may take it
// for the table's end), also where the open frame is empty and the block still holds
// together; one byte of a record's string length zeroed, in the middle of a frame
// and in the open frame. Records have the ids 2, 4, 6, ..., three a frame, the block saved
// after the last one.
TEST(SeekUniformId, OnDamagedTablesFindsExactlyTheRecordsTheWalksReturn) {
  const Layout layout{3, {}, {}};
  struct Case {
    const char* what;
    std::uint32_t records;
    std::size_t at;            // the byte changed: from the first frame, or (below) from the header
    bool inIndexBlock;         // `at` counts from the index block's start
    std::uint32_t damagedRecord;  // 0: at counts from the first frame; else from that record's start
    std::uint8_t value;
    std::vector<std::uint32_t> walked;
  };
  const Case cases[] = {
      {"one record, the open frame's prefix reads 0x15", 1, 0, false, 0, 0x15, {2}},
      {"the index block's count 7 set to 0", 7, 24, true, 0, 0, {2, 4, 6, 8, 10, 12, 14}},
      {"the index block's count 6 set to 0, the open frame empty", 6, 24, true, 0, 0, {2, 4, 6, 8, 10, 12}},
      {"record 5's first string length, low byte zeroed", 7, 35, false, 5, 0, {2, 4, 6, 8, 12, 14}},
      {"record 8's first string length, in the open frame", 9, 35, false, 8, 0, {2, 4, 6, 8, 10, 12, 14, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("t");
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= c.records; ++i) ids.push_back(2 * i);
    std::size_t headerSize = 0, footerSize = 0;
    {
      fdbErrorCode rc = FDB_OK;
      Table writer(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
      ASSERT_EQ(rc, FDB_OK);
      writeIds(writer.get(), layout, ids);
      ASSERT_EQ(mt_flush(writer.get()), FDB_OK);
      headerSize = static_cast<std::size_t>(tableStorage_getHeaderSize(writer->storage));
      footerSize = mt_getFrameFooterSize(writer.get());
    }
    const std::uint32_t none = kNone;
    std::vector<std::uint32_t> wanted{none};
    for (std::uint32_t id = 0; id <= 2 * c.records + 2; ++id) wanted.push_back(id);
    // The answers of the intact table.
    std::vector<Answer> intact;
    fdbtest::Bytes bytes = fdbtest::readBytes(path);
    {
      fdbErrorCode rc = FDB_OK;
      Table reader(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
      ASSERT_EQ(rc, FDB_OK);
      for (std::uint32_t id : wanted) intact.push_back(seekWith(mt_seekUniformId, reader.get(), id));
    }
    auto intactAnswer = [&](std::uint32_t id) { return intact[id == none ? 0 : id + 1]; };
    std::size_t at = c.inIndexBlock ? headerSize - kIndexBlockSize + c.at : headerSize + c.at;
    if (c.damagedRecord != 0) {
      const fdbtest::RecordPlaces places = fdbtest::placesOf(bytes, headerSize, footerSize, 3, c.records);
      at = places.start[c.damagedRecord - 1] + c.at;
    }
    ASSERT_NE(bytes[at], c.value);
    bytes[at] = c.value;
    fdbtest::writeBytes(path, bytes);

    fdbErrorCode rc = FDB_OK;
    Table reader(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    ASSERT_EQ(walkedIds(reader.get()), c.walked);
    for (std::uint32_t id : wanted) {
      // The record the seek must find: the last one the walks return, the first of them at or
      // after the wanted id, or none (the end).
      std::uint32_t found = id;
      if (id == none) {
        found = c.walked.back();
      } else {
        const auto next = std::lower_bound(c.walked.begin(), c.walked.end(), id);
        if (next != c.walked.end()) found = *next;
      }
      EXPECT_EQ(seekWith(mt_seekUniformId, reader.get(), id), intactAnswer(found)) << "wanted " << id;
    }
    // The watcher started from each record the walks return hands over the walks' records
    // from that one on.
    for (std::size_t k = 0; k < c.walked.size(); ++k) {
      messageTable* tables[] = {reader.get()};
      messageWatcher* watcher = messageWatcher_create(tables, 1);
      ASSERT_NE(watcher, nullptr);
      fdbtest::WatchedIds watch;
      watch.want = c.walked.size() - k;
      const std::int32_t start[] = {static_cast<std::int32_t>(c.walked[k])};
      EXPECT_EQ(messageWatcher_startWatching(watcher, 1, start, &watch, fdbtest::WatchedIds::call), FDB_OK);
      EXPECT_EQ(watch.ids, std::vector<std::uint32_t>(c.walked.begin() + static_cast<long>(k), c.walked.end()))
          << "from " << c.walked[k];
      messageWatcher_destroy(watcher);
    }
    // The iterator's seek back from the end: count 0 starts after the table's end, count 1 at
    // its last record.
    for (std::uint32_t count : {0u, 1u}) {
      fdbtest::Iterator it(mtIterator_create(reader.get()));
      ASSERT_EQ(mtIterator_seek(it.get(), reader.get(), count, 2), FDB_OK);
      std::vector<std::uint32_t> after;
      for (int eof = 0;;) {
        if (mtIterator_next(it.get(), &eof) != FDB_OK || eof) break;
        after.push_back(mtIterator_getHeader(it.get())->uniformId);
      }
      EXPECT_EQ(after, count == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{c.walked.back()})
          << "count " << count;
    }
  }
}

}  // namespace

namespace {

// Two damaged regions in one table, each hiding whole frames from the walks (the bytes where
// one frame ends and the next begins are gone, so no walk can tell where the frame between
// them starts): the walks return every record the damage left whole, those of the frames on
// both sides of a hidden boundary too; the seek numbers every record they return by its place
// in the table (messagesPerFrame per frame before it, as on the intact table) and leaves the
// master where reading it begins, for the records before, between and after the regions. Tables of 10
// records a frame, 12 closed frames and an open one, closed cleanly (the index block names
// all 125 records) or left by a writer killed inside an append (it names the 120 of the
// closed frames).
constexpr std::uint32_t kHiddenPerFrame = 10;
constexpr std::uint32_t kHiddenRecords = 125;

struct HiddenFramesTable {
  fdbtest::Bytes bytes;
  fdbtest::RecordPlaces places;
  std::size_t footer = 0;
};

HiddenFramesTable hiddenFramesTable(const std::string& path, bool killed) {
  const Layout layout{kHiddenPerFrame, {}, {}};
  if (killed) {
    EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "\nopen 2\ngen 1 " + std::to_string(kHiddenRecords) +
                                 "\ndie append 1 60\ngen 126 126\n"),
              128 + SIGKILL);
  } else {
    fdbErrorCode rc = FDB_OK;
    Table writer(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
    EXPECT_EQ(rc, FDB_OK);
    EXPECT_EQ(fdbtest::writeRange(writer.get(), layout, 1, kHiddenRecords), FDB_OK);
    EXPECT_EQ(mt_flush(writer.get()), FDB_OK);
  }
  HiddenFramesTable t;
  t.bytes = fdbtest::readBytes(path);
  fdbErrorCode rc = FDB_OK;
  Table reader(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  EXPECT_EQ(rc, FDB_OK);
  if (!reader) return t;
  t.footer = mt_getFrameFooterSize(reader.get());
  t.places = fdbtest::placesOf(t.bytes, static_cast<std::size_t>(tableStorage_getHeaderSize(reader->storage)), t.footer,
                               kHiddenPerFrame, kHiddenRecords);
  return t;
}

// Zeros from the middle of the last record of `frame` to the middle of the first record of the
// frame `frames` further on: its last record, footer and trailing length, the frames between,
// and that frame's prefix and first record.
void zeroFrameBoundary(HiddenFramesTable& t, std::uint32_t frame, std::uint32_t frames = 1) {
  const std::uint32_t last = (frame + 1) * kHiddenPerFrame;  // 1-based record numbers
  const std::uint32_t first = (frame + frames) * kHiddenPerFrame + 1;
  const std::size_t from = (t.places.start[last - 1] + t.places.end[last - 1]) / 2;
  const std::size_t to = (t.places.start[first - 1] + t.places.end[first - 1]) / 2;
  std::fill(t.bytes.begin() + static_cast<long>(from), t.bytes.begin() + static_cast<long>(to), 0);
}

void putLength(HiddenFramesTable& t, std::size_t at, std::uint64_t value) { std::memcpy(t.bytes.data() + at, &value, 8); }

// The length prefix and first record length of `frame`, and the length prefix and trailing
// length of the next frame: no length leads to where that next frame starts.
void hideByLengths(HiddenFramesTable& t, std::uint32_t frame) {
  const std::size_t start = t.places.frame[frame], next = t.places.frame[frame + 1], after = t.places.frame[frame + 2];
  putLength(t, start, 0xEEEEEEEEEEEEEEEEull);
  const std::uint32_t seven = 7;
  std::memcpy(t.bytes.data() + t.places.start[frame * kHiddenPerFrame], &seven, 4);
  putLength(t, next, 0xEEEEEEEEEEEEEEEEull);
  putLength(t, after - 8, 0x0102030401020304ull);
}

// Where a seek that finds record n leaves the master: after the record before it (before that
// frame's footer and the next prefix when n opens a frame), at the first frame for record 1.
std::int64_t standBefore(const HiddenFramesTable& t, std::uint32_t n) {
  return static_cast<std::int64_t>(n == 1 ? t.places.frame[0] : t.places.end[n - 2]);
}

TEST(SeekUniformId, NumbersRecordsAfterTwoRegionsThatHideFrames) {
  struct Case {
    const char* what;
    void (*damage)(HiddenFramesTable& t);
    // Records [countedFrom, countedTo) lie after a region whose frames no length counts, before
    // the last such region: they are numbered as if it held one frame, `uncounted` short.
    std::uint32_t countedFrom = 0, countedTo = 0, uncounted = 0;
  };
  const Case cases[] = {
      {"zeros over the ends of frames 2 and 7",
       [](HiddenFramesTable& t) {
         zeroFrameBoundary(t, 2);
         zeroFrameBoundary(t, 7);
       }},
      {"zeros over the ends of frames 0 and 2: one region of four frames, frame 2 not whole",
       [](HiddenFramesTable& t) {
         zeroFrameBoundary(t, 0);
         zeroFrameBoundary(t, 2);
       }},
      {"zeros over the ends of frames 3 and 10",
       [](HiddenFramesTable& t) {
         zeroFrameBoundary(t, 3);
         zeroFrameBoundary(t, 10);
       }},
      {"lengths of frames 2 and 3, and of frames 6 and 7",
       [](HiddenFramesTable& t) {
         hideByLengths(t, 2);
         hideByLengths(t, 6);
       }},
      {"zeros over the end of frame 1, lengths of frames 5 and 6",
       [](HiddenFramesTable& t) {
         zeroFrameBoundary(t, 1);
         hideByLengths(t, 5);
       }},
      {"zeros over the ends of frames 1, 4 and 8",
       [](HiddenFramesTable& t) {
         zeroFrameBoundary(t, 1);
         zeroFrameBoundary(t, 4);
         zeroFrameBoundary(t, 8);
       }},
      // No length tells where frame 3 starts: the frames the index block names give the count.
      {"zeros from the end of frame 1 over frame 2 to the start of frame 3, and over the end of frame 7",
       [](HiddenFramesTable& t) {
         zeroFrameBoundary(t, 1, 2);
         zeroFrameBoundary(t, 7);
       }},
      {"zeros over the end of frame 2, and from the end of frame 7 over frames 8 and 9",
       [](HiddenFramesTable& t) {
         zeroFrameBoundary(t, 2);
         zeroFrameBoundary(t, 7, 3);
       }},
      // Two such regions of three frames each, whose records fill two: records 32 (the first of
      // frame 3 after the damage, salvaged back from the region's end) to 69 (frame 6, before the
      // second region's damage) are numbered one frame short.
      {"zeros from the end of frame 1 to the start of frame 3, and from the end of frame 6 to the start of frame 8",
       [](HiddenFramesTable& t) {
         zeroFrameBoundary(t, 1, 2);
         zeroFrameBoundary(t, 6, 2);
       },
       32, 70, 1},
  };
  const Layout layout{kHiddenPerFrame, {}, {}};
  for (bool killed : {false, true}) {
    TempDir dir;
    const std::string path = dir.file("t");
    const HiddenFramesTable intact = hiddenFramesTable(path, killed);
    ASSERT_EQ(intact.places.frame.size(), 13u);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (killed ? ", killed writer" : ", closed cleanly"));
      HiddenFramesTable t = intact;
      c.damage(t);
      fdbtest::writeBytes(path, t.bytes);
      fdbtest::LogCapture log;
      fdbErrorCode rc = FDB_OK;
      Table reader(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
      ASSERT_EQ(rc, FDB_OK);
      const std::vector<std::uint32_t> walked = walkedIds(reader.get());
      ASSERT_GT(walked.size(), 2u * kHiddenPerFrame);
      // The walks return every record the damage left whole, frames hidden or not.
      std::vector<std::uint32_t> whole;
      for (std::uint32_t n = 1; n <= kHiddenRecords; ++n) {
        const auto from = static_cast<long>(t.places.start[n - 1]), to = static_cast<long>(t.places.end[n - 1]);
        if (std::equal(t.bytes.begin() + from, t.bytes.begin() + to, intact.bytes.begin() + from)) whole.push_back(2 * n);
      }
      std::vector<std::uint32_t> missed;
      std::set_difference(whole.begin(), whole.end(), walked.begin(), walked.end(), std::back_inserter(missed));
      EXPECT_EQ(walked, whole) << "whole records no walk returns: " << ::testing::PrintToString(missed);
      // Record n of the intact table is found as record `numbered(n)`, where reading it begins.
      auto found = [&](std::uint32_t n) {
        const bool shortOf = n >= c.countedFrom && n < c.countedTo;
        const auto number = static_cast<std::int32_t>(n - (shortOf ? c.uncounted * kHiddenPerFrame : 0));
        return Answer{FDB_OK, 2 * n, number, standBefore(t, n)};
      };
      for (std::uint32_t id : walked) {
        EXPECT_EQ(seekWith(mt_seekUniformId, reader.get(), id), found(id / 2)) << "wanted " << id;
      }
      const std::uint32_t last = walked.back() / 2;
      EXPECT_EQ(seekWith(mt_seekUniformId, reader.get(), kNone), found(last));
      // An id not stored goes on at the next record the walks return; one past them all at the
      // end of the last one.
      for (std::size_t k = 0; k < walked.size(); ++k) {
        const std::uint32_t wanted = k == 0 ? 1 : walked[k - 1] + 1;
        EXPECT_EQ(seekWith(mt_seekUniformId, reader.get(), wanted), found(walked[k] / 2)) << "wanted " << wanted;
      }
      EXPECT_EQ(seekWith(mt_seekUniformId, reader.get(), walked.back() + 1),
                (Answer{FDB_OK, kNone, static_cast<std::int32_t>(last + 1), static_cast<std::int64_t>(t.places.end[last - 1])}));
      // The watcher started from each of them hands over the walks' records from that one on.
      for (std::size_t k = 0; k < walked.size(); ++k) {
        messageTable* tables[] = {reader.get()};
        messageWatcher* watcher = messageWatcher_create(tables, 1);
        ASSERT_NE(watcher, nullptr);
        fdbtest::WatchedIds watch;
        watch.want = walked.size() - k;
        const std::int32_t start[] = {static_cast<std::int32_t>(walked[k])};
        EXPECT_EQ(messageWatcher_startWatching(watcher, 1, start, &watch, fdbtest::WatchedIds::call), FDB_OK);
        EXPECT_EQ(watch.ids, std::vector<std::uint32_t>(walked.begin() + static_cast<long>(k), walked.end()))
            << "from " << walked[k];
        messageWatcher_destroy(watcher);
      }
    }
  }
}

}  // namespace
