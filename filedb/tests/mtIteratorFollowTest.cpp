// An iterator following a table that a writer in another process is appending to: every
// record exactly once, in order, never partial, across frame closes, a record that reaches the
// file in two halves, and a writer paused between a frame's footer and its prefix patch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "filedb/impl/fdbSysOps.h"
#include "filedb/mtIterator.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::Table;
using fdbtest::TempDir;

using fdbtest::Iterator;

class IteratorFollow : public testing::Test {
 protected:
  const Layout layout{3, {}, {}};
  TempDir dir;
  const std::string path = dir.file("t");
  Table reader;
  Iterator it;
  std::vector<std::uint32_t> ids;  // written by the follower thread only
  std::vector<std::string> wires;
  std::atomic<std::size_t> received{0};

  void openReader() { openReaderOf(path); }
  void openReaderOf(const std::string& table) { openReaderOf(table, layout); }
  void openReaderOf(const std::string& table, const Layout& tableLayout) {
    fdbErrorCode rc = FDB_OK;
    it.reset();  // an iterator reads through its table
    reader.reset(fdbtest::openTable(table, tableLayout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    mtIterator* raw = nullptr;
    ASSERT_EQ(mt_getMessages(reader.get(), nullptr, &raw), FDB_OK);
    it.reset(raw);
  }

  // Follows until `count` records arrived, or until the record with uniform id `lastId`.
  void follow(std::size_t count, std::uint32_t lastId = 0) {
    while (ids.size() < count && (lastId == 0 || ids.empty() || ids.back() != lastId)) {
      int eof = 1;
      const fdbErrorCode rc = mtIterator_nextFollow(it.get(), &eof, 1);
      if (rc != FDB_OK || eof) {
        ADD_FAILURE() << "follow step: code " << rc << ", eof " << eof;
        return;
      }
      ids.push_back(mtIterator_getHeader(it.get())->uniformId);
      const mtStringField* wire = mtIterator_getWireMessage(it.get());
      wires.emplace_back(wire->data, wire->length);
      received.store(ids.size());
    }
  }

  // Waits (bounded) until the follower holds n records, then a little longer, so that it is
  // waiting on what the writer has not finished.
  void awaitReceived(std::size_t n) {
    for (int i = 0; i < 5000 && received.load() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(received.load(), n);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Steps the iterator (not following) until it finds no further record, keeping the ids.
  void readToEnd(std::vector<std::uint32_t>* seen) {
    for (int eof = 0; !eof;) {
      ASSERT_EQ(mtIterator_next(it.get(), &eof), FDB_OK);
      if (!eof) seen->push_back(mtIterator_getHeader(it.get())->uniformId);
    }
  }

  void expectWholeRecords(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = first; i <= last; ++i) expected.push_back(2 * i);
    EXPECT_EQ(ids, expected);
    for (std::size_t k = 0; k < wires.size() && k < expected.size(); ++k) {
      const auto record = fdbtest::makeRecord(first + static_cast<std::uint32_t>(k), layout);
      EXPECT_EQ(wires[k], record.strings[2] + '\0');
    }
  }
};

// A reader that keeps reaching the end of a table beside a writer that appends (every record
// closes a frame and saves the index block) never takes the table for a cut one: the index
// block names only bytes the file already holds, whatever the moment it is read.
TEST_F(IteratorFollow, ReaderBesideAnAppendingWriterReportsNoCut) {
  const Layout perRecord{1, {}, {}};
  constexpr std::uint32_t kRecords = 20000;
  fdbtest::WriterProcess create(fdbtest::tableLine(path, perRecord) + "open 2\ngen 1 1\nclose\n");
  ASSERT_EQ(create.wait(), 0);
  openReaderOf(path, perRecord);
  fdbtest::LogCapture log;
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, perRecord) + "open 1\ngen 2 " +
                                std::to_string(kRecords) + "\nclose\n");
  std::size_t count = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (count < kRecords && std::chrono::steady_clock::now() < deadline) {
    int eof = 1;
    ASSERT_EQ(mtIterator_next(it.get(), &eof), FDB_OK);
    if (!eof) ++count;
  }
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(count, kRecords);
  EXPECT_EQ(log.warnings(), "");
  EXPECT_EQ(mtIterator_getDamage(it.get())->cut, 0);
}

// What a reader may take from a frame close under way (the system copies a write page by page,
// and a read beside it may get part of it): the prefix patched in its first byte only, the
// index block's table size beyond the file. The writer is stopped right there, holding the
// table: no damage, no cut; the reader stops before the frame and takes it once it is closed.
TEST_F(IteratorFollow, FrameCloseReadHalfWrittenBesideItsWriterIsNoDamage) {
  const Layout perRecord{1, {}, {}};
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, perRecord) +
                                "open 2\ngen 1 2\nstop prefix 1\ngen 3 5\nclose\n");
  ASSERT_TRUE(writer.waitStopped());  // frame 3: its record and footer written, its prefix 0
  ASSERT_GT(fdbtest::halfWriteFrameClose(path, 1), 0);

  fdbtest::LogCapture log;
  openReaderOf(path, perRecord);
  std::vector<std::uint32_t> seen;
  readToEnd(&seen);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4}));
  writer.resume();
  EXPECT_EQ(writer.wait(), 0);
  readToEnd(&seen);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4, 6, 8, 10}));
  EXPECT_EQ(log.warnings(), "");
  EXPECT_EQ(mtIterator_getDamage(it.get())->cut, 0);
  EXPECT_EQ(mtIterator_getDamage(it.get())->frames, 0u);
}

// What a test runs once, right after (or before) the `count`-th read of this process at a file
// position: there a writer goes on and ends, so that the reader goes on with bytes read before
// the writer's last writes.
struct ReadTrigger {
  std::int64_t offset = -1;
  int count = 0;
  std::function<void()> action;
  bool before = false;
};
ReadTrigger readTrigger;

ssize_t readThenTrigger(int fd, void* buffer, std::size_t n, off_t offset) {
  const bool now = offset == readTrigger.offset && readTrigger.count > 0 && --readTrigger.count == 0;
  if (now && readTrigger.before) readTrigger.action();
  const ssize_t got = ::pread(fd, buffer, n, offset);
  if (now && !readTrigger.before) readTrigger.action();
  return got;
}

// Runs the iterator's steps in `body` with readTrigger armed.
void withReadTrigger(const std::function<void()>& body) {
  static fdbSysOps ops;
  ops = fdb_sysOps();
  ops.pread = readThenTrigger;
  fdbTest_setSysOps(&ops);
  body();
  fdbTest_setSysOps(nullptr);
  EXPECT_EQ(readTrigger.count, 0) << "the trigger's read did not come";
}

// The open frame the index block of the table at path names.
std::int64_t openFrameOf(const std::string& path) {
  const fdbtest::Bytes bytes = fdbtest::readBytes(path);
  std::uint32_t headerSize = 0;
  std::int64_t frame = 0;
  std::memcpy(&headerSize, bytes.data() + 15, 4);
  std::memcpy(&frame, bytes.data() + headerSize - 88 + 8, 8);
  return frame;
}

// A reader that took the last record of a table half written (the system copies an append page by
// page, and a read beside it may take the first pages only), whose writer then completes the
// record, closes its frame, saves the index block and closes the table, all before the reader
// looks whether a writer holds the table: the file is whole, so no cut; the record is handed over.
TEST_F(IteratorFollow, RecordCompletedAsItsWriterEndsIsNoCut) {
  const Layout perRecord{1, {}, {}};
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, perRecord) + "open 2\nstop append 3 30\ngen 1 3\nclose\n");
  ASSERT_TRUE(writer.waitStopped());  // record 3: its frame's prefix and 22 of its bytes written
  const std::int64_t third = openFrameOf(path);
  fdbtest::LogCapture log;
  openReaderOf(path, perRecord);
  std::vector<std::uint32_t> seen;
  readTrigger = {third + 8, 1, [&] {  // the read of the frame's records
                   writer.resume();
                   EXPECT_EQ(writer.wait(), 0);
                 }};
  withReadTrigger([&] {
    readToEnd(&seen);
    readToEnd(&seen);
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4, 6}));
  EXPECT_EQ(log.warnings(), "");
  EXPECT_EQ(mtIterator_getDamage(it.get())->cut, 0);
}

// A frame close that the reader took half written twice (its prefix patched in its first byte
// only) beside its writer, which then completes the close and closes the table before the reader
// asks whether a writer holds it: the frame is whole, so no damage; its record is handed over.
TEST_F(IteratorFollow, FrameClosedAsItsWriterEndsIsNoDamage) {
  const Layout perRecord{1, {}, {}};
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, perRecord) +
                                "open 2\ngen 1 2\nstop prefix 1\ngen 3 3\nclose\n");
  ASSERT_TRUE(writer.waitStopped());  // frame 3: its record and footer written, its prefix 0
  const std::int64_t third = openFrameOf(path);
  ASSERT_GT(fdbtest::halfWriteFrameClose(path, 1), 0);
  fdbtest::LogCapture log;
  openReaderOf(path, perRecord);
  std::vector<std::uint32_t> seen;
  readTrigger = {third, 2, [&] {  // the frame's prefix read again, still half written
                   writer.resume();
                   EXPECT_EQ(writer.wait(), 0);
                 }};
  withReadTrigger([&] {
    readToEnd(&seen);
    readToEnd(&seen);
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4, 6}));
  EXPECT_EQ(log.warnings(), "");
  EXPECT_EQ(mtIterator_getDamage(it.get())->cut, 0);
  EXPECT_EQ(mtIterator_getDamage(it.get())->frames, 0u);
}

// An iterator at the end of the open frame reads on in it once a writer has appended: the records
// it reads there count among those it passed, so a table that a writer then leaves whole (the
// frame closed, more frames after it, the index block saved) is no cut, wherever the iterator
// was in the frame.
TEST_F(IteratorFollow, RecordsReadOnInTheOpenFrameCountTowardsTheTablesEnd) {
  for (std::uint32_t before = 1; before <= 2; ++before) {
    SCOPED_TRACE(before);
    const std::string table = dir.file(before == 1 ? "one" : "two");
    // A writer of the table in mode `mode` that appends records first..last, flushes and ends.
    auto writer = [&](const char* mode, std::uint32_t first, std::uint32_t last) {
      std::ostringstream script;
      script << fdbtest::tableLine(table, layout) << "open " << mode << "\ngen " << first << ' ' << last
             << "\nflush\nclose\n";
      return fdbtest::runWriter(script.str());
    };
    ASSERT_EQ(writer("2", 1, before), 0);
    fdbtest::LogCapture log;
    openReaderOf(table);
    std::vector<std::uint32_t> seen;
    readToEnd(&seen);
    ASSERT_EQ(writer("1", before + 1, 7), 0);
    readToEnd(&seen);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4, 6, 8, 10, 12, 14}));
    EXPECT_EQ(log.warnings(), "");
    EXPECT_EQ(mtIterator_getDamage(it.get())->cut, 0);
  }
}

// An iterator that loads the open frame with its last record half written, beside a writer that
// then completes the record, saves the index block and closes the table before the iterator looks
// whether the frame's records reach the end the block names: the file holds every record whole,
// so no damage; the record is handed over.
TEST_F(IteratorFollow, OpenFrameCompletedAsItsWriterEndsIsNoDamage) {
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, layout) +
                                "open 2\ngen 1 1\nflush\nstop append 1 20\ngen 2 2\nflush\nclose\n");
  ASSERT_TRUE(writer.waitStopped());  // record 2: 20 of its bytes written
  const std::int64_t first = openFrameOf(path);
  fdbtest::LogCapture log;
  openReader();
  std::vector<std::uint32_t> seen;
  readTrigger = {first + 8, 1, [&] {  // the read of the frame's records
                   writer.resume();
                   EXPECT_EQ(writer.wait(), 0);
                 }};
  withReadTrigger([&] {
    readToEnd(&seen);
    readToEnd(&seen);
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(log.warnings(), "");
  EXPECT_EQ(mtIterator_getDamage(it.get())->cut, 0);
  EXPECT_EQ(mtIterator_getDamage(it.get())->frames, 0u);
}

// An iterator at the end of the open frame looks for records appended since, finds none, and the
// writer then fills the frame, closes it and goes on before the iterator asks whether the frame is
// still open: the iterator reads the rest of the frame from the file before it leaves it, and
// goes on at the next frame (it left the frame where its records in hand ended before, inside the
// frame's footer, where it never found a record again).
TEST_F(IteratorFollow, FrameClosedAfterItWasReadAgainIsReadToItsEnd) {
  ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 2\ngen 1 1\nflush\nclose\n"), 0);
  const std::int64_t first = openFrameOf(path);
  fdbtest::LogCapture log;
  openReader();
  std::vector<std::uint32_t> seen;
  readToEnd(&seen);
  ASSERT_EQ(seen, (std::vector<std::uint32_t>{2}));
  readTrigger = {first, 1, [&] {  // the frame's prefix read to see whether it is still open
                   EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 1\ngen 2 7\nflush\nclose\n"), 0);
                 },
                 true};
  withReadTrigger([&] {
    readToEnd(&seen);
    readToEnd(&seen);
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4, 6, 8, 10, 12, 14}));
  EXPECT_EQ(log.warnings(), "");
  EXPECT_EQ(mtIterator_getDamage(it.get())->cut, 0);
}

TEST_F(IteratorFollow, RecordsArriveOnceInOrderAcrossFrameClosesAndPauses) {
  // Record 2 reaches the file in two halves; frame 2's close pauses after its footer, before
  // the prefix is patched; frames close at records 3, 6 and 9.
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, layout) +
                                "open 2\nstop append 2 30\ngen 1 4\nstop prefix 1\ngen 5 10\nflush\n");
  ASSERT_TRUE(writer.waitStopped());
  openReader();
  std::thread follower([this] { follow(10); });
  awaitReceived(1);  // record 1; record 2 is half there
  writer.resume();
  ASSERT_TRUE(writer.waitStopped());
  awaitReceived(6);  // frame 2 is full, its footer written, its prefix still 0
  writer.resume();
  follower.join();
  EXPECT_EQ(writer.wait(), 0);
  expectWholeRecords(1, 10);
}

TEST_F(IteratorFollow, SeekToTheEndThenFollowGivesOnlyNewRecords) {
  ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 2\ngen 1 4\nflush\n"), 0);
  openReader();
  ASSERT_EQ(mtIterator_seek(it.get(), reader.get(), 0, 2), FDB_OK);
  EXPECT_EQ(mtIterator_getHeader(it.get()), nullptr);
  std::thread follower([this] { follow(4); });
  EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 1\ngen 5 8\nflush\n"), 0);
  follower.join();
  expectWholeRecords(5, 8);
}

// A follower that passed over a damaged frame and then goes on in the file put in its table's
// place (as a compaction puts its copy there) still counts that frame: what the iterator passed
// over covers every file it read.
TEST_F(IteratorFollow, DamageCountsLastIntoTheFileThatReplacedTheTable) {
  ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 2\ngen 1 7\nclose\n"), 0);
  const std::string copy = dir.file("copy");
  ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(copy, layout) + "open 2\ngen 1 8\nclose\n"), 0);
  fdbtest::Bytes bytes = fdbtest::readBytes(path);
  std::uint32_t headerSize = 0;
  std::memcpy(&headerSize, bytes.data() + 15, 4);
  std::int64_t frameLength = 0;
  std::memcpy(&frameLength, bytes.data() + headerSize, 8);
  bytes[headerSize + static_cast<std::size_t>(frameLength) - 5] ^= 0x5a;  // the first footer's length
  fdbtest::writeBytes(path, bytes);
  openReader();
  testing::internal::CaptureStderr();
  follow(7);
  const mfrDamage before = *mtIterator_getDamage(it.get());
  ASSERT_EQ(before.frames, 1u);
  ASSERT_EQ(std::rename(copy.c_str(), path.c_str()), 0);
  follow(8);
  testing::internal::GetCapturedStderr();
  expectWholeRecords(1, 8);
  EXPECT_EQ(mtIterator_getDamage(it.get())->frames, before.frames);
  EXPECT_EQ(mtIterator_getDamage(it.get())->lostRecords, before.lostRecords);
}

// What a test runs once, in the next read of this process that reaches the end of a file: a
// follower waiting for the rest of a record reads up to the end of the file, then checks
// whether its table was replaced, then waits.
std::function<void()> atEmptyRead;
std::atomic<bool> emptyReadArmed{false};

ssize_t readThenAct(int fd, void* buffer, std::size_t n, off_t offset) {
  const ssize_t got = ::pread(fd, buffer, n, offset);
  if (got == 0 && emptyReadArmed.exchange(false)) atEmptyRead();
  return got;
}

// A writer completes record 7 in the old file (the record its predecessor died in) and a
// compaction swaps in a copy (to which a writer has added record 8 since) after the follower
// read the old file for the rest of record 7 and before it checks whether the path names
// another file: record 7 is still handed over, from the old file, before the follower goes on
// in the new one.
TEST_F(IteratorFollow, RecordCompletedJustBeforeTheSwapIsNotPassedOver) {
  ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 2\ndie append 7 10\ngen 1 7\n"), 128 + 9);
  const std::string copy = dir.file("copy");
  atEmptyRead = [&] {
    EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, layout) + "open 1\ngen 7 7\nclose\n"), 0);
    EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(copy, layout) + "open 2\ngen 1 8\nclose\n"), 0);
    EXPECT_EQ(std::rename(copy.c_str(), path.c_str()), 0);
  };
  static fdbSysOps ops;
  ops = fdb_sysOps();
  ops.pread = readThenAct;
  fdbTest_setSysOps(&ops);
  openReader();
  std::thread follower([this] { follow(8, 16); });
  awaitReceived(6);  // and waiting for the rest of record 7
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  emptyReadArmed.store(true);
  for (int i = 0; i < 3000 && emptyReadArmed.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (emptyReadArmed.exchange(false)) {  // the follower never read: it ends all the same
    ADD_FAILURE() << "the follower did not read the end of the file while it waited";
    atEmptyRead();
  }
  follower.join();
  fdbTest_setSysOps(nullptr);
  expectWholeRecords(1, 8);
}

// A follower of a new, empty table in a directory of its own, and a check of what it was handed
// against the records the table holds in the end.
class FollowRecovery : public IteratorFollow {
 protected:
  std::unique_ptr<TempDir> caseDir;
  std::string file;

  void startOnEmptyTable() {
    it.reset();
    reader.reset();
    ids.clear();
    wires.clear();
    received.store(0);
    caseDir = std::make_unique<TempDir>();
    file = caseDir->file("t");
    ASSERT_EQ(fdbtest::runWriter(fdbtest::tableLine(file, layout) + "open 2\nflush\n"), 0);
    openReaderOf(file);
  }

  // Recovers the table, appends records 1001..1006 and waits until the follower has the last.
  void recoverAndFinish(std::thread& follower) {
    EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(file, layout) + "open 1\ngen 1001 1006\nflush\n"), 0);
    follower.join();
    it.reset();
    fdbErrorCode rc = FDB_OK;
    Table recovered(fdbtest::openTable(file, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    std::vector<fdbtest::ScannedRecord> inFile;
    ASSERT_EQ(fdbtest::scanAll(recovered.get(), &inFile), FDB_OK);
    std::vector<std::uint32_t> fileIds;
    std::vector<std::string> fileWires;
    for (const auto& r : inFile) {
      fileIds.push_back(r.header.uniformId);
      fileWires.push_back(r.strings[2] + '\0');
    }
    EXPECT_EQ(ids, fileIds);
    EXPECT_EQ(wires, fileWires);
  }

  std::thread followToTheEnd() {
    return std::thread([this] { follow(SIZE_MAX, 2 * 1006); });
  }
};

// A writer stopped inside a write (part of a record, of a frame's prefix or footer on disk) or
// between a frame's footer and its prefix patch is killed while the iterator follows; a second
// writer recovers the table and appends. The follower must hand out exactly the records of the
// recovered file, once each and in order: a record the recovery cut is never handed out, and
// one it kept is never handed out twice.
TEST_F(FollowRecovery, KilledWriterAndItsRecoveryWhileFollowing) {
  struct KillCase {
    const char* stop;      // the writer's stop command
    std::size_t received;  // records the follower holds before the kill
  };
  const KillCase cases[] = {
      {"stop append 1 4", 0},   {"stop append 1 20", 0}, {"stop append 2 30", 1},
      {"stop append 2 -4", 1},  {"stop append 3 -8", 3}, {"stop append 3 30", 2},
      {"stop append 4 6", 3},   {"stop append 4 40", 3}, {"stop append 5 -1", 4},
      {"stop prefix 1", 3},     {"stop index 1", 3},     {"stop prefix 2", 6},
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.stop);
    startOnEmptyTable();
    fdbtest::WriterProcess first(fdbtest::tableLine(file, layout) + "open 1\n" + c.stop + "\ngen 1 8\n");
    ASSERT_TRUE(first.waitStopped());
    std::thread follower = followToTheEnd();
    awaitReceived(c.received);
    first.kill();
    first.wait();
    recoverAndFinish(follower);
  }
}

// The same with writers killed at random moments of a long run of appends (fixed seed).
TEST_F(FollowRecovery, WriterKilledAtRandomMomentsWhileFollowing) {
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    startOnEmptyTable();
    std::thread follower = followToTheEnd();
    {
      fdbtest::WriterProcess first(fdbtest::tableLine(file, layout) + "open 1\ngen 1 1000\n");
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
      first.kill();
      first.wait();
    }
    recoverAndFinish(follower);
  }
}

}  // namespace
