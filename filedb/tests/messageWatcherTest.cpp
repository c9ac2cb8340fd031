// The message watcher over real table files: merging by uniform id, frame boundaries, start
// ids, ties and gaps, growth by a writer process (a record withheld until it is complete, a
// record larger than the buffer) and damaged records.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filedb/messageWatcher.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::placesOf;
using fdbtest::RecordPlaces;
using fdbtest::Table;
using fdbtest::TempDir;

struct Delivered {
  std::int32_t uniformId;
  std::int32_t index;
  std::string wire;  // "<null>" for a null field
  std::uint32_t rawLen;
};

// Collects records; stops at the first idle call once `want` records arrived (or at once when
// want is 0). onIdle runs at every idle call before that.
struct Consumer {
  std::size_t want = 0;
  std::vector<Delivered> records;
  int idleCalls = 0;
  std::function<void(Consumer&)> onIdle;
  fdbErrorCode recordResult = FDB_OK;
  fdbErrorCode idleResult = FDB_OK;

  static fdbErrorCode call(std::int32_t* newCommand, void* context, const mtRecordHeader* header,
                           const mtStringField* wire, const mtStringField*, const void* raw,
                           std::uint32_t rawLen, std::int32_t index) {
    auto* self = static_cast<Consumer*>(context);
    if (header == nullptr) {
      EXPECT_EQ(raw, nullptr);
      ++self->idleCalls;
      if (self->onIdle) self->onIdle(*self);
      if (self->records.size() >= self->want) *newCommand = 1;
      return self->idleResult;
    }
    // The raw form is the whole record: its two length fields are its length.
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, raw, 4);
    std::memcpy(&last, static_cast<const char*>(raw) + rawLen - 4, 4);
    EXPECT_EQ(first, rawLen);
    EXPECT_EQ(last, rawLen);
    self->records.push_back({static_cast<std::int32_t>(header->uniformId), index,
                             wire->data ? std::string(wire->data, wire->length - 1) : "<null>",
                             rawLen});
    return self->recordResult;
  }
};

fdbtest::OwnedRecord recordWithId(std::uint32_t i, std::uint32_t uniformId, const Layout& layout) {
  fdbtest::OwnedRecord r = fdbtest::makeRecord(i, layout);
  r.header.uniformId = uniformId;
  return r;
}

Table writtenTable(const std::string& path, const Layout& layout,
                   const std::vector<std::uint32_t>& ids) {
  Table table(fdbtest::createTable(path, layout));
  EXPECT_EQ(mt_open(table.get(), 2), 0);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    EXPECT_EQ(fdbtest::writeRecord(table.get(), recordWithId(static_cast<std::uint32_t>(k + 1), ids[k], layout)), 0);
  }
  return table;
}

Table readerOf(const std::string& path, const Layout& layout) {
  fdbErrorCode rc = 0;
  Table table(fdbtest::openTable(path, layout, 0, &rc));
  EXPECT_EQ(rc, 0);
  return table;
}

struct WatcherDeleter {
  void operator()(messageWatcher* w) const { messageWatcher_destroy(w); }
};
using Watcher = std::unique_ptr<messageWatcher, WatcherDeleter>;

std::vector<std::int32_t> idsOf(const Consumer& c) {
  std::vector<std::int32_t> ids;
  for (const auto& r : c.records) ids.push_back(r.uniformId);
  return ids;
}

TEST(MessageWatcher, MergesTablesByUniformIdAcrossFrames) {
  TempDir dir;
  Layout layout;
  layout.messagesPerFrame = 2;
  layout.stringNames = {"Account"};
  layout.numericNames = {"Qty"};
  Table writerA = writtenTable(dir.file("a"), layout, {1, 3, 5});
  Table writerB = writtenTable(dir.file("b"), layout, {2, 4, 6});
  Table a = readerOf(dir.file("a"), layout);
  Table b = readerOf(dir.file("b"), layout);
  messageTable* tables[] = {a.get(), b.get()};
  Watcher watcher(messageWatcher_create(tables, 2));
  ASSERT_NE(watcher, nullptr);
  Consumer consumer;
  consumer.want = 6;
  const std::int32_t start[] = {-1, -1};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 2, start, &consumer, Consumer::call), 0);
  EXPECT_EQ(idsOf(consumer), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  for (const auto& r : consumer.records) {
    EXPECT_EQ(r.index, r.uniformId % 2 == 1 ? 0 : 1);
    const std::uint32_t i = static_cast<std::uint32_t>((r.uniformId + 1) / 2);
    const auto expected = fdbtest::makeRecord(i, layout);
    EXPECT_EQ(r.wire, expected.strings[layout.stringFields() - 2]) << r.uniformId;
  }
  // A second call positions every reader afresh from its own start id: the records below a
  // start id are not handed over.
  Consumer again;
  again.want = 3;
  const std::int32_t later[] = {3, 5};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 2, later, &again, Consumer::call), 0);
  EXPECT_EQ(idsOf(again), (std::vector<std::int32_t>{3, 5, 6}));
}

// Frame boundaries come from the record number alone, for every frame size, one message per
// frame included.
TEST(MessageWatcher, FindsEveryRecordWhateverTheFrameSize) {
  for (std::uint32_t mpf : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(mpf);
    TempDir dir;
    Layout layout;
    layout.messagesPerFrame = mpf;
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= 8; ++i) ids.push_back(i);
    Table writer = writtenTable(dir.file("t"), layout, ids);
    Table reader = readerOf(dir.file("t"), layout);
    messageTable* tables[] = {reader.get()};
    Watcher watcher(messageWatcher_create(tables, 1));
    Consumer consumer;
    consumer.want = 8;
    const std::int32_t start[] = {-1};
    EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), 0);
    EXPECT_EQ(idsOf(consumer), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Starting inside the table: at a frame's first record and at an id not stored.
    for (auto [from, first] : {std::pair{4, 4}, std::pair{6, 6}}) {
      Consumer part;
      part.want = static_cast<std::size_t>(9 - first);
      const std::int32_t s[] = {from};
      EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, s, &part, Consumer::call), 0);
      ASSERT_FALSE(part.records.empty());
      EXPECT_EQ(part.records.front().uniformId, first);
      EXPECT_EQ(part.records.size(), part.want);
    }
  }
}

// Records written after the writer last saved its index block (a frame's close or a flush)
// are in the file: a watcher started from one of them, or from the last one, hands it over
// first, then the rest.
TEST(MessageWatcher, StartsFromRecordsWrittenSinceTheLastSave) {
  TempDir dir;
  Layout layout;
  layout.messagesPerFrame = 3;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 1; i <= 7; ++i) ids.push_back(2 * i);
  Table writer = writtenTable(dir.file("t"), layout, ids);
  ASSERT_EQ(mt_flush(writer.get()), FDB_OK);
  Table reader = readerOf(dir.file("t"), layout);
  for (std::uint32_t i = 8; i <= 9; ++i) ASSERT_EQ(fdbtest::writeRecord(writer.get(), recordWithId(i, 2 * i, layout)), 0);
  messageTable* tables[] = {reader.get()};
  Watcher watcher(messageWatcher_create(tables, 1));
  ASSERT_NE(watcher, nullptr);
  for (std::int32_t from : {12, 14, 15, 16, 17, 18}) {
    SCOPED_TRACE(from);
    Consumer consumer;
    std::vector<std::int32_t> want;
    for (std::int32_t id = 2; id <= 18; id += 2) {
      if (id >= from) want.push_back(id);
    }
    consumer.want = want.size();
    const std::int32_t start[] = {from};
    EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), 0);
    EXPECT_EQ(idsOf(consumer), want);
  }
}

TEST(MessageWatcher, TiesGoToTheLowerReaderAndGapsAreHandedOver) {
  TempDir dir;
  Layout layout;
  Table w1 = writtenTable(dir.file("a"), layout, {1, 2, 5, 6, 8});
  Table w2 = writtenTable(dir.file("b"), layout, {2, 3});
  Table a = readerOf(dir.file("a"), layout);
  Table b = readerOf(dir.file("b"), layout);
  messageTable* tables[] = {a.get(), b.get()};
  Watcher watcher(messageWatcher_create(tables, 2));
  Consumer consumer;
  consumer.want = 7;
  const std::int32_t start[] = {-1, -1};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 2, start, &consumer, Consumer::call), 0);
  std::vector<std::pair<std::int32_t, std::int32_t>> got;
  for (const auto& r : consumer.records) got.emplace_back(r.uniformId, r.index);
  EXPECT_EQ(got, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                     {1, 0}, {2, 0}, {2, 1}, {3, 1}, {5, 0}, {6, 0}, {8, 0}}));
  EXPECT_EQ(watcherReader_getLastUniformId(watcher->readers[0]), 8);
  EXPECT_EQ(watcherReader_getLastUniformId(watcher->readers[1]), 3);
}

// -1 reads a table from its first record, whatever that record's id: 0 is an id too.
TEST(MessageWatcher, FromMinusOneStartsAtTheFirstRecordWhateverItsId) {
  TempDir dir;
  Layout layout;
  Table writer = writtenTable(dir.file("a"), layout, {0, 1, 2});
  Table a = readerOf(dir.file("a"), layout);
  messageTable* tables[] = {a.get()};
  Watcher watcher(messageWatcher_create(tables, 1));
  ASSERT_NE(watcher, nullptr);
  fdbtest::WatchedIds watched;  // gives up after a dozen idle calls
  watched.want = 3;
  const std::int32_t start[] = {-1};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &watched, fdbtest::WatchedIds::call), 0);
  EXPECT_EQ(watched.ids, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(MessageWatcher, StopFromAnIdleCallAndRefusedArguments) {
  TempDir dir;
  Layout layout;
  Table writer = writtenTable(dir.file("t"), layout, {});
  Table other = writtenTable(dir.file("u"), layout, {});
  Table reader = readerOf(dir.file("t"), layout);
  fdbtest::LogCapture log;
  messageTable* twice[] = {reader.get(), reader.get()};
  EXPECT_EQ(messageWatcher_create(twice, 2), nullptr);
  messageTable* tables[] = {reader.get()};
  Watcher watcher(messageWatcher_create(tables, 1));
  Consumer consumer;
  const std::int32_t start[] = {-1, -1};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 2, start, &consumer, Consumer::call),
            FDB_INDEX_OUT_OF_BOUNDS);
  EXPECT_EQ(consumer.idleCalls, 0);
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), 0);
  EXPECT_EQ(consumer.idleCalls, 1);
  EXPECT_EQ(log.warnings(),
            "FileDB/C: Watcher started from uniformIds = [ -1 ]\n"
            "FileDB/C: Watcher asked to stop. Last sent uniformId = -1\n");
  EXPECT_EQ(watcher->idlePasses, 0);
}

// The API's uniform ids are signed 32-bit values: the watcher hands over ids up to 2^31 - 1 and
// stops before the first beyond (after every record below it that its readers hold), with a
// WARNING naming the table, the record and the id, and 20; a start id beyond it (below -1) is
// refused so. Table a: 10 records at 3 a frame, then 20 from id 2147483640; table b: 11 and
// 2147483650. Started from the first records, from an id inside each part, and from beyond.
TEST(MessageWatcher, StopsWithAWarningBeforeTheFirstUniformIdBeyondTheSignedRange) {
  TempDir dir;
  Layout layout;
  layout.messagesPerFrame = 3;
  std::vector<std::uint32_t> idsA;
  for (std::uint32_t i = 1; i <= 10; ++i) idsA.push_back(i);
  for (std::uint32_t i = 0; i < 20; ++i) idsA.push_back(2147483640u + i);
  Table writerA = writtenTable(dir.file("a"), layout, idsA);
  Table writerB = writtenTable(dir.file("b"), layout, {11, 2147483650u});
  Table a = readerOf(dir.file("a"), layout);
  Table b = readerOf(dir.file("b"), layout);
  messageTable* tables[] = {a.get(), b.get()};
  Watcher watcher(messageWatcher_create(tables, 2));
  ASSERT_NE(watcher, nullptr);
  const std::vector<std::int32_t> top{2147483640, 2147483641, 2147483642, 2147483643,
                                      2147483644, 2147483645, 2147483646, 2147483647};
  struct Start {
    std::int32_t a, b;
    std::vector<std::int32_t> ids;
  };
  const Start starts[] = {
      {-1, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {5, -1, {5, 6, 7, 8, 9, 10, 11}},
      {2147483645, 12, {}},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.a);
    std::vector<std::int32_t> want = start.ids;
    for (std::int32_t id : top) {
      if (id >= start.a) want.push_back(id);
    }
    fdbtest::LogCapture log;
    Consumer consumer;
    consumer.want = 1000;  // the watch must end by itself
    consumer.onIdle = [](Consumer& c) {
      if (c.idleCalls > 15) c.want = 0;
    };
    const std::int32_t ids[] = {start.a, start.b};
    EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 2, ids, &consumer, Consumer::call), FDB_INDEX_OUT_OF_BOUNDS);
    EXPECT_EQ(idsOf(consumer), want);
    EXPECT_NE(log.warnings().find("FileDB/C WARNING: messageWatcher_startWatching(): table " + dir.file("a") +
                                  ": record 19 has the uniform id 2147483648, beyond 2147483647, the largest "
                                  "uniform id the watcher hands over: the watch stops before it\n"),
              std::string::npos)
        << log.warnings();
    EXPECT_NE(log.warnings().find("FileDB/C: Watcher stopped due to error 20. Last sent uniformId = 2147483647\n"),
              std::string::npos)
        << log.warnings();
  }
  fdbtest::LogCapture log;
  Consumer consumer;
  const std::int32_t beyond[] = {-1, INT32_MIN};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 2, beyond, &consumer, Consumer::call), FDB_INDEX_OUT_OF_BOUNDS);
  EXPECT_TRUE(consumer.records.empty());
  EXPECT_NE(log.warnings().find("table " + dir.file("b") + ": the start uniform id -2147483648 (2147483648) lies "
                                "beyond 2147483647, the largest uniform id the watcher hands over\n"),
            std::string::npos)
      << log.warnings();
}

// A writer process appends while the watcher runs: the fourth record is stopped half-written
// (it must not be handed over), then completed, then a 40 KB record follows, which the 16 KB
// buffer must grow to hold.
TEST(MessageWatcher, FollowsAWriterProcess) {
  TempDir dir;
  Layout layout;
  layout.messagesPerFrame = 2;
  const std::string path = dir.file("t");
  const std::string big(40 * 1024, 'z');
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, layout) + "\nopen 2\ngen 1 3\n" +
                                "stop append 1 30\ngen 4 4\n" +
                                "record 9 9 0 9 1 8 0 0|CL9|-|" + big + "|end\nclose\n");
  ASSERT_TRUE(writer.waitStopped());
  Table reader = readerOf(path, layout);
  messageTable* tables[] = {reader.get()};
  Watcher watcher(messageWatcher_create(tables, 1));
  Consumer consumer;
  consumer.want = 5;
  bool resumed = false;
  consumer.onIdle = [&](Consumer& c) {
    if (!resumed && c.records.size() == 3) {
      resumed = true;
      writer.resume();
    }
  };
  const std::int32_t start[] = {-1};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), 0);
  EXPECT_TRUE(resumed);
  EXPECT_EQ(idsOf(consumer), (std::vector<std::int32_t>{2, 4, 6, 8, 9}));
  EXPECT_EQ(consumer.records[4].wire, big);
  EXPECT_GT(consumer.records[4].rawLen, 40u * 1024);
  EXPECT_GE(watcher->readers[0]->capacity, 65536u);
  EXPECT_EQ(writer.wait(), 0);
}

// Bytes behind the last record that cannot be a record: the watcher reports 18 and hands
// nothing of them over.
TEST(MessageWatcher, DamagedRecordsAreAnError) {
  Layout layout;  // four null string fields, no numerics: the smallest record is 55 bytes
  const fdbtest::Bytes head31(31, 0);
  auto record = [&](std::uint32_t length, std::uint32_t firstString, std::uint32_t trailing) {
    return fdbtest::concat({fdbtest::u32le(length), head31, fdbtest::u32le(firstString),
                            fdbtest::u32le(0), fdbtest::u32le(0), fdbtest::u32le(0),
                            fdbtest::u32le(trailing)});
  };
  const struct {
    const char* what;
    fdbtest::Bytes bytes;
  } cases[] = {
      {"length below the smallest record", record(20, 0, 20)},
      {"length beyond the cap", record(0x40000000, 0, 0x40000000)},
      {"trailing length differs", record(55, 0, 56)},
      {"string runs past the record", record(55, 100, 55)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    { Table writer = writtenTable(dir.file("t"), layout, {1, 2}); }
    fdbtest::appendBytes(dir.file("t"), c.bytes);
    Table reader = readerOf(dir.file("t"), layout);
    messageTable* tables[] = {reader.get()};
    Watcher watcher(messageWatcher_create(tables, 1));
    Consumer consumer;
    consumer.want = 100;
    const std::int32_t start[] = {-1};
    EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call),
              FDB_CONSISTENCY_ERROR);
    EXPECT_EQ(idsOf(consumer), (std::vector<std::int32_t>{1, 2}));
  }
}

// A writer died inside record 3; while the watcher waits for the rest of it, the next writer's
// recovery cuts the partial record away, and only later appends its own record 3. The watcher
// reads on from the end of record 2, in the cut file and after the append alike.
TEST(MessageWatcher, RecoveryCutsThePartialRecordItWaitsFor) {
  const Layout layout{5, {}, {}};
  for (std::size_t partial : {4, 20, 60}) {
    SCOPED_TRACE(partial);
    TempDir dir;
    { Table whole = writtenTable(dir.file("whole"), layout, {1, 2, 3}); }
    const fdbtest::Bytes whole = fdbtest::readBytes(dir.file("whole"));
    { Table writer = writtenTable(dir.file("t"), layout, {1, 2}); }
    const std::size_t end = fdbtest::readBytes(dir.file("t")).size();
    ASSERT_GT(whole.size(), end + partial);
    fdbtest::appendBytes(dir.file("t"), fdbtest::Bytes(whole.begin() + end, whole.begin() + end + partial));
    Table reader = readerOf(dir.file("t"), layout);
    messageTable* tables[] = {reader.get()};
    Watcher watcher(messageWatcher_create(tables, 1));
    Consumer consumer;
    consumer.want = 3;
    consumer.onIdle = [&](Consumer& c) {
      if (c.idleCalls == 1) fdbtest::truncateFile(dir.file("t"), end);  // the recovery's cut
      if (c.idleCalls == 3) fdbtest::appendBytes(dir.file("t"), fdbtest::Bytes(whole.begin() + end, whole.end()));
      if (c.idleCalls > 20) c.want = 0;  // give up
    };
    const std::int32_t start[] = {-1};
    EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), FDB_OK);
    EXPECT_EQ(idsOf(consumer), (std::vector<std::int32_t>{1, 2, 3}));
  }
}

TEST(MessageWatcher, ACallbackErrorEndsTheWatch) {
  TempDir dir;
  Layout layout;
  Table writer = writtenTable(dir.file("t"), layout, {1, 2, 3});
  Table reader = readerOf(dir.file("t"), layout);
  messageTable* tables[] = {reader.get()};
  Watcher watcher(messageWatcher_create(tables, 1));
  Consumer consumer;
  consumer.want = 3;
  consumer.recordResult = FDB_JNI_ERROR;
  const std::int32_t start[] = {-1};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call),
            FDB_JNI_ERROR);
  EXPECT_EQ(idsOf(consumer), (std::vector<std::int32_t>{1}));
  // An idle call's error ends it too; "no data" (22) does not.
  for (fdbErrorCode idle : {FDB_NO_DATA, FDB_JNI_ERROR}) {
    Consumer waiting;
    waiting.want = idle == FDB_NO_DATA ? 3 : 100;
    waiting.idleResult = idle;
    EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &waiting, Consumer::call),
              idle == FDB_NO_DATA ? FDB_OK : FDB_JNI_ERROR);
    EXPECT_EQ(waiting.idleCalls, 1);
  }
}


// The order the watcher hands records over in, against the rule it keeps: of the tables' next
// records, the lowest uniform id first (signed), ties to the lower reader index. Random tables,
// ids repeated within and across tables and not increasing, frames of 1 to 5 records; with the
// kernel's notifications and with the back-off alone.
TEST(MessageWatcher, OrderOverManyTablesFollowsTheRule) {
  for (int notifications : {1, 0}) {
    SCOPED_TRACE(notifications);
    messageWatcher_setNotifications(notifications);
    std::mt19937 random(2024);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      TempDir dir;
      Layout layout;
      layout.messagesPerFrame = 1 + random() % 5;
      const std::size_t tableCount = 1 + random() % 6;
      std::vector<std::vector<std::uint32_t>> ids(tableCount);
      std::vector<Table> writers;
      std::vector<Table> readers;
      std::vector<messageTable*> tables;
      std::size_t total = 0;
      for (std::size_t t = 0; t < tableCount; ++t) {
        for (std::uint32_t n = random() % 25; n > 0; --n) ids[t].push_back(1 + random() % 40);
        total += ids[t].size();
        char name[32];
        std::snprintf(name, sizeof name, "t%zu", t);
        const std::string path = dir.file(name);
        writers.push_back(writtenTable(path, layout, ids[t]));
        readers.push_back(readerOf(path, layout));
        tables.push_back(readers.back().get());
      }
      std::vector<std::pair<std::int32_t, std::int32_t>> expected;
      std::vector<std::size_t> next(tableCount, 0);
      while (expected.size() < total) {
        std::size_t best = tableCount;
        for (std::size_t t = 0; t < tableCount; ++t) {
          if (next[t] < ids[t].size() && (best == tableCount || ids[t][next[t]] < ids[best][next[best]])) best = t;
        }
        expected.emplace_back(ids[best][next[best]++], static_cast<std::int32_t>(best));
      }
      Watcher watcher(messageWatcher_create(tables.data(), static_cast<std::int32_t>(tableCount)));
      ASSERT_NE(watcher, nullptr);
      Consumer consumer;
      consumer.want = total;
      const std::vector<std::int32_t> start(tableCount, -1);
      EXPECT_EQ(messageWatcher_startWatching(watcher.get(), static_cast<std::int32_t>(tableCount), start.data(),
                                             &consumer, Consumer::call),
                0);
      std::vector<std::pair<std::int32_t, std::int32_t>> got;
      for (const auto& r : consumer.records) got.emplace_back(r.uniformId, r.index);
      EXPECT_EQ(got, expected);
    }
  }
  messageWatcher_setNotifications(1);
}

void putBytes(fdbtest::Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t n) {
  std::memcpy(bytes.data() + at, &value, n);
}

std::vector<std::int32_t> iteratedIds(messageTable* table) {
  std::vector<std::int32_t> ids;
  mtIterator* raw = nullptr;
  EXPECT_EQ(mt_getMessages(table, nullptr, &raw), FDB_OK);
  fdbtest::Iterator it(raw);
  for (int eof = 0; it;) {
    if (mtIterator_next(it.get(), &eof) != FDB_OK || eof) break;
    ids.push_back(static_cast<std::int32_t>(mtIterator_getHeader(it.get())->uniformId));
  }
  return ids;
}

// A closed frame with a damaged record: the watcher hands over every record the forward
// iterator reads, passes over the rest with the iterator's WARNING and goes on, with the
// records of the other tables it watches too. Started again from the last id it took + 1, it
// goes on from there. Records 1..11 at 3 a frame (frames 0-2 closed, 10 and 11 in the open one)
// beside an intact table holding 20 and 21.
TEST(MessageWatcher, PassesOverDamageInClosedFramesAsTheIteratorDoes) {
  Layout layout;
  layout.stringNames = {"Account"};
  constexpr std::uint32_t kRecords = 11;
  const struct {
    const char* what;
    void (*damage)(fdbtest::Bytes& bytes, const RecordPlaces& p, std::size_t footerSize);
    std::vector<std::int32_t> lost;
    std::size_t frame;  // the damaged frame the WARNING names
  } cases[] = {
      {"a record's length",
       [](fdbtest::Bytes& b, const RecordPlaces& p, std::size_t) { putBytes(b, p.start[4], 7, 4); }, {5}, 1},
      {"64 zero bytes from the middle of a record",
       [](fdbtest::Bytes& b, const RecordPlaces& p, std::size_t) {
         std::memset(b.data() + (p.start[4] + p.end[4]) / 2, 0, 64);
       },
       {5, 6}, 1},
      {"64 zero bytes over a frame's start (its prefix and its first record)",
       [](fdbtest::Bytes& b, const RecordPlaces& p, std::size_t) { std::memset(b.data() + p.frame[1], 0, 64); },
       {4}, 1},
      {"the length of the last closed frame's first record, reaching beyond the file",
       [](fdbtest::Bytes& b, const RecordPlaces& p, std::size_t) { putBytes(b, p.start[6], 1u << 20, 4); }, {7}, 2},
      {"a field length and the frame's trailing length",
       [](fdbtest::Bytes& b, const RecordPlaces& p, std::size_t) {
         putBytes(b, p.start[4] + 35, 0x10000000u, 4);
         putBytes(b, p.frame[2] - 8, 0x01020304u, 4);
       },
       {5}, 1},
      {"records in two frames",
       [](fdbtest::Bytes& b, const RecordPlaces& p, std::size_t) {
         putBytes(b, p.start[1], 7, 4);
         putBytes(b, p.start[7], 7, 4);
       },
       {2, 8}, 0},
  };
  TempDir dir;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 1; i <= kRecords; ++i) ids.push_back(i);
  { Table writer = writtenTable(dir.file("t"), layout, ids); }
  { Table other = writtenTable(dir.file("u"), layout, {20, 21}); }
  const fdbtest::Bytes intact = fdbtest::readBytes(dir.file("t"));
  std::size_t headerSize = 0;
  std::size_t footerSize = 0;
  {
    Table t = readerOf(dir.file("t"), layout);
    headerSize = tableStorage_getHeaderSize(t->storage);
    footerSize = mt_getFrameFooterSize(t.get());
  }
  const RecordPlaces places = placesOf(intact, headerSize, footerSize, layout.messagesPerFrame, kRecords);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fdbtest::Bytes bytes = intact;
    c.damage(bytes, places, footerSize);
    fdbtest::writeBytes(dir.file("t"), bytes);
    std::vector<std::int32_t> readable;
    for (std::int32_t i = 1; i <= static_cast<std::int32_t>(kRecords); ++i) {
      if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end()) readable.push_back(i);
    }
    Table t = readerOf(dir.file("t"), layout);
    Table u = readerOf(dir.file("u"), layout);
    EXPECT_EQ(iteratedIds(t.get()), readable);
    std::vector<std::int32_t> expected = readable;
    expected.insert(expected.end(), {20, 21});
    messageTable* tables[] = {t.get(), u.get()};
    Watcher watcher(messageWatcher_create(tables, 2));
    ASSERT_NE(watcher, nullptr);
    fdbtest::LogCapture log;
    Consumer consumer;
    consumer.want = expected.size();
    consumer.onIdle = [](Consumer& self) {
      if (self.idleCalls > 12) self.want = 0;  // gives up: a watch that halted
    };
    const std::int32_t start[] = {-1, -1};
    EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 2, start, &consumer, Consumer::call), FDB_OK);
    EXPECT_EQ(idsOf(consumer), expected);
    for (const auto& r : consumer.records) {
      if (r.index != 0) continue;
      const auto written = fdbtest::makeRecord(static_cast<std::uint32_t>(r.uniformId), layout);
      EXPECT_EQ(r.wire, written.strings[layout.stringFields() - 2]) << r.uniformId;
    }
    EXPECT_NE(log.warnings().find("table " + dir.file("t") + ": frame at position " +
                                  std::to_string(places.frame[c.frame]) + ": "),
              std::string::npos)
        << log.warnings();
    EXPECT_NE(log.warnings().find("record(s) could not be read"), std::string::npos) << log.warnings();
    EXPECT_NE(log.warnings().find("Watcher asked to stop"), std::string::npos) << log.warnings();
    const mfrDamage* damage = watcherReader_getDamage(watcher->readers[0]);
    ASSERT_NE(damage, nullptr);
    EXPECT_EQ(damage->lostRecords, c.lost.size());

    // Started again from the last uniform id it took + 1 (the first record lost), it goes on.
    Consumer again;
    const std::int32_t from[] = {c.lost.front(), -1};
    again.want = 0;
    for (std::int32_t id : expected) again.want += id >= c.lost.front() ? 1u : 0u;
    again.onIdle = consumer.onIdle;
    EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 2, from, &again, Consumer::call), FDB_OK);
    std::vector<std::int32_t> rest;
    for (std::int32_t id : expected) {
      if (id >= c.lost.front()) rest.push_back(id);
    }
    EXPECT_EQ(idsOf(again), rest);
  }
}

// A damaged length that claims 192 MiB, early in a large closed frame: the reader does not read
// the table into a buffer grown for it, but passes over the record at once.
TEST(MessageWatcher, ADamagedLengthDoesNotGrowTheBufferBeyondItsFrame) {
  Layout layout;
  layout.messagesPerFrame = 5000;
  constexpr std::uint32_t kRecords = 5001;
  TempDir dir;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 1; i <= kRecords; ++i) ids.push_back(i);
  { Table writer = writtenTable(dir.file("t"), layout, ids); }
  fdbtest::Bytes bytes = fdbtest::readBytes(dir.file("t"));
  Table t = readerOf(dir.file("t"), layout);
  const RecordPlaces places = placesOf(bytes, tableStorage_getHeaderSize(t->storage),
                                       mt_getFrameFooterSize(t.get()), layout.messagesPerFrame, 5);
  ASSERT_GT(bytes.size(), 2 * std::size_t{kWatcherCatchUpBuffer});
  putBytes(bytes, places.start[4], 0x0C000000u, 4);
  fdbtest::writeBytes(dir.file("t"), bytes);
  std::vector<std::int32_t> expected;
  for (std::int32_t i = 1; i <= static_cast<std::int32_t>(kRecords); ++i) {
    if (i != 5) expected.push_back(i);
  }
  EXPECT_EQ(iteratedIds(t.get()), expected);
  messageTable* tables[] = {t.get()};
  Watcher watcher(messageWatcher_create(tables, 1));
  fdbtest::LogCapture log;
  Consumer consumer;
  consumer.want = expected.size();
  consumer.onIdle = [](Consumer& self) {
    if (self.idleCalls > 12) self.want = 0;
  };
  const std::int32_t start[] = {-1};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), FDB_OK);
  EXPECT_EQ(idsOf(consumer), expected);
  EXPECT_LE(watcher->readers[0]->capacity, kWatcherCatchUpBuffer);
  EXPECT_NE(log.warnings().find("1 record(s) could not be read"), std::string::npos) << log.warnings();
}

// A watch started inside the open frame (from uniform id 5: records 4 and 5 there, at 3 a frame)
// meets a damaged record once the writer has closed that frame: it finds the frame's start back
// over the records before it, passes over the damaged record and goes on behind the frame.
TEST(MessageWatcher, PassesOverDamageInAFrameItStartedInside) {
  Layout layout;
  TempDir dir;
  const std::string path = dir.file("t");
  Table writer = writtenTable(path, layout, {1, 2, 3, 4, 5});
  ASSERT_EQ(mt_flush(writer.get()), FDB_OK);  // the index block names record 5: the start finds it
  Table t = readerOf(path, layout);
  const std::size_t headerSize = tableStorage_getHeaderSize(t->storage);
  const std::size_t footerSize = mt_getFrameFooterSize(t.get());
  messageTable* tables[] = {t.get()};
  Watcher watcher(messageWatcher_create(tables, 1));
  fdbtest::LogCapture log;
  Consumer consumer;
  consumer.want = 2;
  consumer.onIdle = [&](Consumer& self) {
    if (self.idleCalls == 1) {
      for (std::uint32_t i : {6u, 7u}) EXPECT_EQ(fdbtest::writeRecord(writer.get(), recordWithId(i, i, layout)), 0);
      const RecordPlaces places = placesOf(fdbtest::readBytes(path), headerSize, footerSize, 3, 6);
      const int fd = open(path.c_str(), O_WRONLY);
      const std::uint32_t damaged = 7;
      EXPECT_EQ(pwrite(fd, &damaged, 4, static_cast<off_t>(places.start[5])), 4);
      close(fd);
    }
    if (self.idleCalls > 12) self.want = 0;
  };
  const std::int32_t start[] = {5};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), FDB_OK);
  EXPECT_EQ(idsOf(consumer), (std::vector<std::int32_t>{5, 7}));
  EXPECT_NE(log.warnings().find("1 record(s) could not be read"), std::string::npos) << log.warnings();
}

// A watch that passed over damage in the open frame of a table no writer held (the index block
// names all 11 records at 3 a frame; record 10, the open frame's first, damaged) waits behind
// record 11. A writer process then opens the table (its recovery closes the damaged frame with
// a footer and starts a new one) and appends records 12 and 13: the watcher hands them over.
TEST(MessageWatcher, FollowsAWriterThatRecoveredTheDamagedOpenFrameItPassedOver) {
  Layout layout;
  layout.stringNames = {"Account"};
  const struct {
    const char* what;
    std::size_t offset;  // from record 10's start
    std::uint32_t value;
  } cases[] = {{"record 10's length", 0, 7}, {"record 10's first string length", 35, 0x10000000u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("t");
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= 11; ++i) ids.push_back(2 * i);
    {
      Table writer = writtenTable(path, layout, ids);
      ASSERT_EQ(mt_flush(writer.get()), FDB_OK);
    }
    fdbtest::Bytes bytes = fdbtest::readBytes(path);
    {
      Table t = readerOf(path, layout);
      const RecordPlaces places = placesOf(bytes, tableStorage_getHeaderSize(t->storage),
                                           mt_getFrameFooterSize(t.get()), layout.messagesPerFrame, 11);
      putBytes(bytes, places.start[9] + c.offset, c.value, 4);
    }
    fdbtest::writeBytes(path, bytes);
    Table t = readerOf(path, layout);
    messageTable* tables[] = {t.get()};
    Watcher watcher(messageWatcher_create(tables, 1));
    ASSERT_NE(watcher, nullptr);
    fdbtest::LogCapture log;
    Consumer consumer;
    consumer.want = 12;
    int writerCode = -1;
    consumer.onIdle = [&](Consumer& self) {
      if (writerCode == -1 && self.records.size() == 10) {
        fdbtest::WriterProcess writer(fdbtest::tableLine(path, layout) + "\nopen 1\ngen 12 13\nclose\n");
        writerCode = writer.wait();
      }
      if (self.idleCalls > 40) self.want = 0;  // gives up: a watch that halted
    };
    const std::int32_t start[] = {-1};
    EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), FDB_OK);
    EXPECT_EQ(writerCode, 0);
    EXPECT_EQ(idsOf(consumer), (std::vector<std::int32_t>{2, 4, 6, 8, 10, 12, 14, 16, 18, 22, 24, 26}));
    EXPECT_NE(log.warnings().find("1 record(s) could not be read"), std::string::npos) << log.warnings();
  }
}

// The descriptors of inotify instances this process holds.
int notificationDescriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (const dirent* e = fds ? readdir(fds) : nullptr) {
    char link[300];
    char target[64] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
    if (readlink(link, target, sizeof target - 1) > 0 && std::strcmp(target, "anon_inode:inotify") == 0) ++count;
  }
  if (fds) closedir(fds);
  return count;
}

// A watch asks for notifications once and gives them back on every way out: asked to stop,
// a record callback's error, an idle call's error, a damaged record.
TEST(MessageWatcher, NotificationsAreTakenOncePerWatchAndReleasedOnEveryWayOut) {
  TempDir dir;
  Layout layout;
  { Table writer = writtenTable(dir.file("t"), layout, {1, 2}); }
  { Table writer = writtenTable(dir.file("u"), layout, {3}); }
  fdbtest::appendBytes(dir.file("u"), fdbtest::Bytes(60, 0xFF));  // no record can start so
  Table t = readerOf(dir.file("t"), layout);
  Table u = readerOf(dir.file("u"), layout);
  const int before = notificationDescriptors();
  struct WayOut {
    const char* what;
    messageTable* table;
    fdbErrorCode recordResult;
    fdbErrorCode idleResult;
    fdbErrorCode result;
  } ways[] = {
      {"asked to stop", t.get(), FDB_OK, FDB_OK, FDB_OK},
      {"record callback error", t.get(), FDB_JNI_ERROR, FDB_OK, FDB_JNI_ERROR},
      {"idle call error", t.get(), FDB_OK, FDB_JNI_ERROR, FDB_JNI_ERROR},
      {"damaged record", u.get(), FDB_OK, FDB_OK, FDB_CONSISTENCY_ERROR},
  };
  for (const WayOut& w : ways) {
    SCOPED_TRACE(w.what);
    messageTable* tables[] = {w.table};
    Watcher watcher(messageWatcher_create(tables, 1));
    Consumer consumer;
    consumer.want = 2;
    consumer.recordResult = w.recordResult;
    consumer.idleResult = w.idleResult;
    int during = -1;
    consumer.onIdle = [&](Consumer&) { during = notificationDescriptors(); };
    const std::int32_t start[] = {-1};
    EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), w.result);
    if (w.table == t.get() && w.recordResult == FDB_OK) {  // these watches make idle calls
      EXPECT_EQ(during, before + 1);
    }
    EXPECT_EQ(notificationDescriptors(), before);
  }
}

}  // namespace

namespace {

// Found by the readers fuzz target: the last closed frame's length prefix and its first
// record's length are damaged (records 1..6 at 3 a frame, none in the open frame). The watcher
// still takes the frame for closed by the index block, as every reader does, and hands over
// the frame's other records instead of waiting for record 4 forever.
TEST(MessageWatcher, PassesOverTheLastClosedFrameWhosePrefixIsDamaged) {
  Layout layout;
  layout.messagesPerFrame = 3;
  TempDir dir;
  { Table writer = writtenTable(dir.file("t"), layout, {1, 2, 3, 4, 5, 6}); }
  fdbtest::Bytes bytes = fdbtest::readBytes(dir.file("t"));
  std::size_t headerSize = 0;
  std::size_t footerSize = 0;
  {
    Table t = readerOf(dir.file("t"), layout);
    headerSize = tableStorage_getHeaderSize(t->storage);
    footerSize = static_cast<std::size_t>(mfr_getFooterSize(t->frameWriter));
  }
  const RecordPlaces p = placesOf(bytes, headerSize, footerSize, 3, 6);
  std::memset(bytes.data() + p.frame[1] + 4, 0x0e, 8);  // the prefix's high half, record 4's length
  fdbtest::writeBytes(dir.file("t"), bytes);
  Table reader = readerOf(dir.file("t"), layout);
  ASSERT_EQ(iteratedIds(reader.get()), (std::vector<std::int32_t>{1, 2, 3, 5, 6}));
  Table watched = readerOf(dir.file("t"), layout);
  messageTable* tables[] = {watched.get()};
  Watcher watcher(messageWatcher_create(tables, 1));
  ASSERT_NE(watcher, nullptr);
  Consumer consumer;
  consumer.want = 5;
  consumer.onIdle = [](Consumer& c) {
    if (c.idleCalls > 10) c.want = 0;  // halted short of them
  };
  const std::int32_t start[] = {-1};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), 0);
  EXPECT_EQ(idsOf(consumer), (std::vector<std::int32_t>{1, 2, 3, 5, 6}));
}

}  // namespace

namespace {

// What a watcher may take from a frame close under way beside it (the system copies a write
// page by page, and a read beside it may get part of it): the length prefix of the frame the
// writer is closing patched in its first two bytes only, the index block's table size beyond
// the file. The frame holds one record larger than the watcher's buffer, so the watcher asks
// where the frame ends before it grows the buffer. The writer is stopped right there, holding
// the table: the record is whole in the file and comes as it is; no damage, no record passed
// over, no stall; once the writer goes on, the rest comes once, in order.
TEST(MessageWatcher, FrameCloseReadHalfWrittenBesideItsWriterIsNoDamage) {
  const Layout perRecord{1, {}, {}};
  TempDir dir;
  const std::string path = dir.file("t");
  const std::string big(70 * 1024, 'b');
  fdbtest::WriterProcess writer(fdbtest::tableLine(path, perRecord) + "\nopen 2\ngen 1 2\nstop prefix 1\n" +
                                "record 6 6 0 6 1 8 0 0|CL6|-|" + big + "|end\ngen 4 5\nclose\n");
  ASSERT_TRUE(writer.waitStopped());  // frame 3: its record and footer written, its prefix 0
  const std::int64_t length = fdbtest::halfWriteFrameClose(path, 2);
  ASSERT_GT(static_cast<std::uint16_t>(length), 1024);  // a length a frame can have, short of the record
  ASSERT_GT(length, 65536);

  Table reader = readerOf(path, perRecord);
  messageTable* tables[] = {reader.get()};
  Watcher watcher(messageWatcher_create(tables, 1));
  ASSERT_NE(watcher, nullptr);
  fdbtest::LogCapture log;
  Consumer consumer;
  consumer.want = 5;
  bool resumed = false;
  std::vector<std::int32_t> beforeResume;
  std::chrono::steady_clock::time_point giveUp;
  consumer.onIdle = [&](Consumer& c) {
    if (!resumed && c.idleCalls == 3) {
      beforeResume = idsOf(c);
      resumed = true;
      writer.resume();
      giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    }
    if (resumed && std::chrono::steady_clock::now() > giveUp) c.want = 0;  // stalled
  };
  const std::int32_t start[] = {-1};
  EXPECT_EQ(messageWatcher_startWatching(watcher.get(), 1, start, &consumer, Consumer::call), FDB_OK);
  EXPECT_TRUE(resumed);
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(beforeResume, (std::vector<std::int32_t>{2, 4, 6}));
  EXPECT_EQ(idsOf(consumer), (std::vector<std::int32_t>{2, 4, 6, 8, 10}));
  EXPECT_EQ(log.warnings().find("table "), std::string::npos) << log.warnings();
  EXPECT_EQ(watcherReader_getDamage(watcher->readers[0])->frames, 0u);
  EXPECT_EQ(watcherReader_getDamage(watcher->readers[0])->cut, 0);
}

}  // namespace
