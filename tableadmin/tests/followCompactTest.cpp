// Followers of a table that tableadmin compact replaces: the iterator's follow mode (in a
// thread), the message watcher and tableadmin print --follow each follow a table while the
// real compact program swaps its compacted copy in and a writer process then appends to the
// new file. Each must go on in the new file and hand over exactly the new records, once each
// and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adminTestSupport.h"
#include "filedb/messageWatcher.h"
#include "filedb/mtIterator.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// A record the writer can append to whichever file stands in the way of a stuck follower.
constexpr std::uint32_t kReleaseRecord = 999;

class FollowCompaction : public testing::Test {
 protected:
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_out");
  fdbtest::Layout layout{4, {"Account"}, {"Qty"}};

  void append(std::uint32_t first, std::uint32_t last, const std::string& file) {
    admintest::writeTable(fdbtest::tableLine(file, layout) + "\nopen 1\ngen " + std::to_string(first) + " " +
                          std::to_string(last) + "\nclose\n");
  }

  static void compact(const std::vector<std::string>& filter, const std::string& file) {
    std::vector<std::string> args{"compact"};
    args.insert(args.end(), filter.begin(), filter.end());
    args.push_back(file);
    const admintest::Result r = admintest::run(args);
    EXPECT_EQ(r.code, 0) << r.err;
  }

  // Releases a follower that stayed on the old file (now the backup), or waits in the new one
  // for what never comes: every file of the folder gets one more record.
  void release(const fdbtest::TempDir& folder) {
    for (const std::string& name : admintest::listFolder(folder.path())) {
      append(kReleaseRecord, kReleaseRecord, folder.file(name));
    }
  }

  static std::vector<std::uint32_t> idsOf(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = first; i <= last; ++i) ids.push_back(fdbtest::makeRecord(i, fdbtest::Layout{}).header.uniformId);
    return ids;
  }
};

// The old table ends inside a frame or with a closed one; the copy keeps every record, or drops
// some (record 10, the old table's last, among them); the follower read the table from its
// start, or was placed after its end and has handed over nothing before the swap.
struct SwapCase {
  const char* what;
  std::uint32_t before;             // records 1..before exist when the follower starts
  std::vector<std::string> filter;  // the compaction's filter
  bool fromTheEnd;
};

const SwapCase kSwapCases[] = {
    {"open frame, all kept", 6, {}, false},
    {"closed frame, MsgType 0 dropped (the last record too)", 8, {"--exclude-msg-types", "0"}, false},
    {"started at the end, last record dropped", 10, {"--exclude-msg-types", "0"}, true},
};

TEST_F(FollowCompaction, IteratorGoesOnInTheCompactedTable) {
  for (const SwapCase& c : kSwapCases) {
    SCOPED_TRACE(c.what);
    fdbtest::TempDir caseDir;
    const std::string table = caseDir.file("T_out");
    append(1, c.before, table);
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table reader(fdbtest::openTable(table, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    mtIterator* raw = nullptr;
    ASSERT_EQ(mt_getMessages(reader.get(), nullptr, &raw), FDB_OK);
    fdbtest::Iterator it(raw);
    if (c.fromTheEnd) {
      ASSERT_EQ(mtIterator_seek(it.get(), reader.get(), 0, 2), FDB_OK);
    }

    const std::uint32_t last = c.before + 5;
    std::vector<std::uint32_t> expected = idsOf(c.fromTheEnd ? c.before + 1 : 1, last);
    std::vector<std::uint32_t> got;  // the follower's own until it is joined
    std::atomic<std::size_t> received{0};
    std::thread follower([&] {
      while (got.size() < expected.size() && (got.empty() || got.back() != 2 * kReleaseRecord)) {
        int eof = 1;
        const fdbErrorCode step = mtIterator_nextFollow(it.get(), &eof, 1);
        if (step != FDB_OK || eof) {
          ADD_FAILURE() << "follow step: code " << step << ", eof " << eof;
          return;
        }
        got.push_back(mtIterator_getHeader(it.get())->uniformId);
        received.store(got.size());
      }
    });
    const std::size_t old = c.fromTheEnd ? 0 : c.before;
    for (int i = 0; i < 5000 && received.load() < old; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the follower waits for more
    compact(c.filter, table);
    append(c.before + 1, last, table);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (received.load() < expected.size() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (received.load() < expected.size()) release(caseDir);
    follower.join();
    EXPECT_EQ(got, expected);
  }
}

// Collects what the watcher hands over; at its first idle call after a step's number of
// records it runs the step (a compaction and the appends), and it stops at an idle call once
// every record arrived or a few seconds after the last step.
struct Collector {
  std::vector<std::pair<std::size_t, std::function<void()>>> steps;
  std::size_t stepsRun = 0;
  std::size_t want = 0;
  Clock::time_point deadline{};
  std::vector<std::uint32_t> ids;

  static fdbErrorCode call(std::int32_t* newCommand, void* context, const mtRecordHeader* header,
                           const mtStringField*, const mtStringField*, const void*, std::uint32_t,
                           std::int32_t) {
    auto* self = static_cast<Collector*>(context);
    if (header) {
      self->ids.push_back(header->uniformId);
      return FDB_OK;
    }
    if (self->stepsRun < self->steps.size() && self->ids.size() == self->steps[self->stepsRun].first) {
      self->steps[self->stepsRun++].second();
      self->deadline = Clock::now() + std::chrono::seconds(5);
    }
    if (self->ids.size() >= self->want || (self->stepsRun > 0 && Clock::now() > self->deadline)) *newCommand = 1;
    return FDB_OK;
  }
};

// Two watched tables, one of them compacted: the watcher goes on with the new file of that one
// and keeps merging by uniform id (the other table's records interleave with the new ones).
TEST_F(FollowCompaction, WatcherGoesOnInTheCompactedTable) {
  for (const SwapCase& c : kSwapCases) {
    SCOPED_TRACE(c.what);
    fdbtest::TempDir caseDir;
    const std::string table = caseDir.file("T_out");
    const std::string other = caseDir.file("U_out");
    append(1, c.before, table);
    admintest::writeTable(fdbtest::tableLine(other, layout) + "\nopen 1\nrecord 1001 1 0 1 5 D 0 0|X|-|-|m|-|-\nclose\n");
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table reader(fdbtest::openTable(table, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    fdbtest::Table otherReader(fdbtest::openTable(other, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    messageTable* tables[] = {reader.get(), otherReader.get()};
    messageWatcher* watcher = messageWatcher_create(tables, 2);
    ASSERT_NE(watcher, nullptr);

    const std::uint32_t last = c.before + 5;
    // The other table's record 1001 follows the old records (its id is larger) and is handed
    // over before the swap; the new records come after it, although their ids are smaller.
    std::vector<std::uint32_t> expected = c.fromTheEnd ? std::vector<std::uint32_t>{} : idsOf(1, c.before);
    expected.push_back(1001);
    for (std::uint32_t id : idsOf(c.before + 1, last)) expected.push_back(id);
    Collector collector;
    collector.want = expected.size();
    collector.steps.emplace_back((c.fromTheEnd ? 0 : c.before) + 1, [&] {
      compact(c.filter, table);
      append(c.before + 1, last, table);
    });
    // Started at the end: from the id after the last record's, which is not stored.
    const std::int32_t start[] = {c.fromTheEnd ? static_cast<std::int32_t>(2 * c.before + 1) : -1, -1};
    EXPECT_EQ(messageWatcher_startWatching(watcher, 2, start, &collector, Collector::call), FDB_OK);
    messageWatcher_destroy(watcher);
    EXPECT_EQ(collector.stepsRun, 1u);
    EXPECT_EQ(collector.ids, expected);
  }
}

// Two compactions, each followed by appends: the watcher follows the table from the old file
// into the first copy and from there into the second.
TEST_F(FollowCompaction, WatcherFollowsOneCompactionAfterAnother) {
  append(1, 4, path);
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table reader(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  ASSERT_EQ(rc, FDB_OK);
  messageTable* tables[] = {reader.get()};
  messageWatcher* watcher = messageWatcher_create(tables, 1);
  ASSERT_NE(watcher, nullptr);
  Collector collector;
  collector.want = 12;
  collector.steps.emplace_back(4, [&] {
    compact({}, path);
    append(5, 8, path);
  });
  collector.steps.emplace_back(8, [&] {
    compact({"--exclude-msg-types", "0"}, path);
    append(9, 12, path);
  });
  const std::int32_t start[] = {-1};
  EXPECT_EQ(messageWatcher_startWatching(watcher, 1, start, &collector, Collector::call), FDB_OK);
  messageWatcher_destroy(watcher);
  EXPECT_EQ(collector.stepsRun, 2u);
  EXPECT_EQ(collector.ids, idsOf(1, 12));
}

// The ids of the record lines among the lines read (a record line begins with a space).
void collectIds(const std::string& line, std::vector<std::uint32_t>* ids) {
  std::istringstream fields(line);
  std::uint32_t id = 0;
  if (!line.empty() && line[0] == ' ' && (fields >> id)) ids->push_back(id);
}

TEST_F(FollowCompaction, PrintFollowGoesOnInTheCompactedTable) {
  append(1, 6, path);
  admintest::Background follower({"-f", "--lines", "10", path});
  std::vector<std::uint32_t> ids;
  std::string line;
  while (ids.size() < 6 && follower.readLine(&line)) collectIds(line, &ids);
  ASSERT_EQ(ids, idsOf(1, 6));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  compact({"--exclude-msg-types", "0"}, path);
  append(7, 11, path);
  while (ids.size() < 11 && follower.readLine(&line, 3000)) collectIds(line, &ids);
  EXPECT_EQ(ids, idsOf(1, 11));
}

}  // namespace

namespace {

// Writers killed at random moments (fixed seed) while the iterator follows: after each kill
// compact swaps in a copy while the next writer is starting (it may lock the old file just
// after the swap, wait for the lock, or find it held and be started again), and that writer
// recovers the table and appends on from the last whole record. The follower hands over every
// record of the final table once, in order, and nothing else (no record a kill cut short).
TEST_F(FollowCompaction, WritersKilledAtRandomMomentsWhileCompactionsSwapTheTable) {
  append(1, 5, path);
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table reader(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  ASSERT_EQ(rc, FDB_OK);
  mtIterator* raw = nullptr;
  ASSERT_EQ(mt_getMessages(reader.get(), nullptr, &raw), FDB_OK);
  fdbtest::Iterator it(raw);
  constexpr std::uint32_t kLast = 10000000;  // the record that ends the test
  std::vector<std::int32_t> got;           // the follower's own until it is joined
  std::atomic<bool> done{false};
  std::thread follower([&] {
    while (got.size() < 200000 && (got.empty() || got.back() < static_cast<std::int32_t>(kLast))) {
      int eof = 1;
      const fdbErrorCode step = mtIterator_nextFollow(it.get(), &eof, 1);
      if (step != FDB_OK || eof) {
        ADD_FAILURE() << "follow step: code " << step << ", eof " << eof;
        return;
      }
      got.push_back(mtIterator_getHeader(it.get())->msgSeqNum);
    }
    done.store(true);
  });
  // The last whole record of the table as a reader sees it now.
  auto lastRecord = [&] {
    fdbErrorCode openRc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &openRc));
    std::vector<fdbtest::ScannedRecord> records;
    EXPECT_EQ(openRc, FDB_OK);
    if (openRc == FDB_OK) {
      EXPECT_EQ(fdbtest::scanAll(t.get(), &records), FDB_OK);
    }
    return records.empty() ? 0u : static_cast<std::uint32_t>(records.back().header.msgSeqNum);
  };
  std::mt19937 rng(20261218);
  const std::string table = fdbtest::tableLine(path, layout) + "\nopen 1\n";
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint32_t next = lastRecord() + 1;
    {
      fdbtest::WriterProcess writer(table + "gen " + std::to_string(next) + " " + std::to_string(next + 1000000) + "\nclose\n");
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 10000));
      writer.kill();
      EXPECT_EQ(writer.wait(), 128 + 9);
    }
    // A compaction and the next writer at once; the writer ends at a whole record.
    std::thread compaction([&] {
      const admintest::Result r = admintest::run({"compact", path});
      EXPECT_TRUE(r.code == 0 || r.code == FDB_SYSTEM_ERROR) << r.err;  // the writer held the table
    });
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    for (int attempt = 0;; ++attempt) {
      const std::uint32_t from = lastRecord() + 1;
      if (fdbtest::runWriter(table + "gen " + std::to_string(from) + " " + std::to_string(from + 2) + "\nclose\n") == 0) break;
      ASSERT_LT(attempt, 500) << "the writer never got the table";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    compaction.join();
  }
  append(kLast, kLast, path);
  std::vector<std::int32_t> expected;
  {
    fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    std::vector<fdbtest::ScannedRecord> records;
    ASSERT_EQ(fdbtest::scanAll(t.get(), &records), FDB_OK);
    for (const auto& r : records) expected.push_back(r.header.msgSeqNum);
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  while (!done.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!done.load()) {  // a follower left behind on another file: fail instead of hanging
    for (const std::string& name : admintest::listFolder(dir.path())) append(kLast, kLast, dir.file(name));
  }
  follower.join();
  EXPECT_EQ(got, expected);
  for (std::size_t i = 1; i < expected.size(); ++i) ASSERT_LT(expected[i - 1], expected[i]);
}

}  // namespace
