// mt_seekUniformId, the watcher's start on a table, for a random stored id in tables of 1M and
// 10M records (the 300-byte messages of the other message-table benchmarks, rising ids,
// frames of 1000): the seek that steps back over closed frames by
// their footers against the walk back record by record that it replaced (kept as the tests'
// reference, filedb/tests/seekByRecords.h). Aim: at least 100x faster in the 10M table.
//
// The tables (0.4 and 4 GB) are written once per run, in about 30 s, in a scratch folder that
// goes with the program.
//
// Beside a live writer: a table of 300,000 records at 50 a frame that a writer thread keeps
// appending to (a frame of 50 records, then a pause of 1 ms), sought by a reader as the same
// table without a writer: the two should cost the same, and no seek should walk the table
// forward from its first frame ("forward walks" per seek, 0). The forward walk itself (the
// seek on a damaged table, here one whose index block's record count is not the file's) at
// 100,000 and 300,000 records: its time grows with the table, its memory must not ("peak RSS
// growth").
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "bench/messagetable/mtBenchSupport.h"
#include "filedb/fdbLog.h"
#include "filedb/tableFile.h"
#include "filedb/tests/seekByRecords.h"

namespace {

using mtbench::createTable;

struct SeekTable {
  mtbench::Scratch scratch;
  messageTable* reader = nullptr;
  std::uint32_t records = 0;
  explicit SeekTable(std::uint32_t count) : records(count) {
    messageTable* w = createTable(scratch.dir, "seek", TABLE_FILE_CREATE);
    for (std::uint32_t i = 1; w && i <= count; ++i) {
      mtbench::RecordOf r(i);
      if (mt_writeMessage(w, &r.header, r.strings, 4, nullptr, 0) != FDB_OK) break;
    }
    mt_flush(w);
    mt_destroy(w);
    reader = createTable(scratch.dir, "seek", TABLE_FILE_READ);
  }
  ~SeekTable() { mt_destroy(reader); }
};

SeekTable& tableOf(std::uint32_t count) {
  static std::map<std::uint32_t, std::unique_ptr<SeekTable>> tables;
  auto& t = tables[count];
  if (!t) t = std::make_unique<SeekTable>(count);
  return *t;
}

using SeekFunction = fdbErrorCode (*)(messageTable*, std::uint32_t*, std::int32_t*);

// One seek per iteration, to the next of a fixed run of random stored ids.
void runSeeks(benchmark::State& state, SeekFunction seek) {
  SeekTable& t = tableOf(static_cast<std::uint32_t>(state.range(0)));
  if (t.reader == nullptr) {
    state.SkipWithError("table not written");
    return;
  }
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::uint32_t> pick(1, t.records);
  for (auto _ : state) {
    const std::uint32_t wanted = pick(rng);
    std::uint32_t id = wanted;
    std::int32_t number = 0;
    if (seek(t.reader, &id, &number) != FDB_OK || id != wanted ||
        number != static_cast<std::int32_t>(wanted)) {
      state.SkipWithError("the seek did not find the record");
      break;
    }
  }
}

// ---- beside a live writer, and the forward walk ----

constexpr std::uint32_t kWriterTableRecords = 300000;
constexpr std::uint32_t kWriterTablePerFrame = 50;

messageTable* openFramed(const std::string& dir, int mode) {
  KOSFdbTableConfig* config = tableConfig_create("framed", 1);
  tableConfig_setRoot(config, 0, dir.c_str());
  tableConfig_getMessageTableParams(config)->messagesPerFrame = kWriterTablePerFrame;
  messageTable* table = mt_create(config);
  if (table != nullptr && mt_open(table, mode) != FDB_OK) {
    mt_destroy(table);
    return nullptr;
  }
  return table;
}

// A table of `count` records at 50 a frame in a scratch folder of its own; damaged: the index
// block's record count set to 0, so that the seek cannot take the block for the table's end.
struct FramedTable {
  mtbench::Scratch scratch;
  std::uint32_t records = 0;
  FramedTable(std::uint32_t count, bool damaged) : records(count) {
    messageTable* w = openFramed(scratch.dir, TABLE_FILE_CREATE);
    for (std::uint32_t i = 1; w && i <= count; ++i) {
      mtbench::RecordOf r(i);
      if (mt_writeMessage(w, &r.header, r.strings, 4, nullptr, 0) != FDB_OK) break;
    }
    if (w == nullptr) return;
    const std::int64_t recordCount = tableStorage_getHeaderSize(w->storage) - 88 + 24;  // fileFormat.h
    mt_flush(w);
    mt_destroy(w);
    if (damaged) {
      const std::uint32_t zero = 0;
      FILE* f = std::fopen(scratch.file("framed").c_str(), "r+b");
      if (f != nullptr) {
        std::fseek(f, static_cast<long>(recordCount), SEEK_SET);
        std::fwrite(&zero, sizeof zero, 1, f);
        std::fclose(f);
      }
    }
  }
};

long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Appends frames of 50 records to the table, with a pause of 1 ms after each, until stopped.
class AppendingWriter {
 public:
  AppendingWriter(const std::string& dir, std::uint32_t next) : table_(openFramed(dir, TABLE_FILE_READ_WRITE)) {
    if (table_ != nullptr) thread_ = std::thread([this, next] { run(next); });
  }
  ~AppendingWriter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    mt_destroy(table_);
  }
  bool ok() const { return table_ != nullptr; }

 private:
  void run(std::uint32_t next) {
    while (!stop_) {
      for (std::uint32_t k = 0; k < kWriterTablePerFrame; ++k, ++next) {
        mtbench::RecordOf r(next);
        if (mt_writeMessage(table_, &r.header, r.strings, 4, nullptr, 0) != FDB_OK) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  messageTable* table_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Seeks of random ids stored before the run, with a writer appending meanwhile or without one.
void BM_SeekBesideWriter(benchmark::State& state) {
  const bool writing = state.range(0) != 0;
  FramedTable t(kWriterTableRecords, false);
  messageTable* reader = openFramed(t.scratch.dir, TABLE_FILE_READ);
  if (reader == nullptr) {
    state.SkipWithError("table not written");
    return;
  }
  std::unique_ptr<AppendingWriter> writer;
  if (writing) {
    writer = std::make_unique<AppendingWriter>(t.scratch.dir, kWriterTableRecords + 1);
    if (!writer->ok()) state.SkipWithError("no writer");
  }
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::uint32_t> pick(1, t.records);
  const std::uint64_t walksBefore = mtX_seekForwardWalks();
  const long rssBefore = peakRssKb();
  for (auto _ : state) {
    const std::uint32_t wanted = pick(rng);
    std::uint32_t id = wanted;
    std::int32_t number = 0;
    if (mt_seekUniformId(reader, &id, &number) != FDB_OK || id != wanted ||
        number != static_cast<std::int32_t>(wanted)) {
      state.SkipWithError("the seek did not find the record");
      break;
    }
  }
  state.counters["forward walks per seek"] =
      benchmark::Counter(static_cast<double>(mtX_seekForwardWalks() - walksBefore), benchmark::Counter::kAvgIterations);
  state.counters["peak RSS growth MB"] = static_cast<double>(peakRssKb() - rssBefore) / 1024.0;
  writer.reset();
  mt_destroy(reader);
}

// The seek by the forward walk: the table's index block names no end the seek can trust.
void BM_SeekByForwardWalk(benchmark::State& state) {
  FramedTable t(static_cast<std::uint32_t>(state.range(0)), true);
  messageTable* reader = openFramed(t.scratch.dir, TABLE_FILE_READ);
  if (reader == nullptr) {
    state.SkipWithError("table not written");
    return;
  }
  const long rssBefore = peakRssKb();
  const std::uint64_t walksBefore = mtX_seekForwardWalks();
  std::uint32_t wanted = 1;
  for (auto _ : state) {
    std::uint32_t id = wanted;
    std::int32_t number = 0;
    if (mt_seekUniformId(reader, &id, &number) != FDB_OK || id != wanted) {
      state.SkipWithError("the seek did not find the record");
      break;
    }
    wanted = 1 + (wanted + 7919) % t.records;
  }
  state.counters["forward walks per seek"] =
      benchmark::Counter(static_cast<double>(mtX_seekForwardWalks() - walksBefore), benchmark::Counter::kAvgIterations);
  state.counters["peak RSS growth MB"] = static_cast<double>(peakRssKb() - rssBefore) / 1024.0;
  mt_destroy(reader);
}

void BM_SeekByFooters(benchmark::State& state) { runSeeks(state, mt_seekUniformId); }
void BM_SeekByRecords(benchmark::State& state) { runSeeks(state, fdbtest::seekUniformIdByRecords); }

BENCHMARK(BM_SeekByFooters)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekByRecords)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SeekByRecords)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SeekBesideWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_SeekByForwardWalk)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  fdbLog_setFacility(nullptr);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nspeed-ups (the record walk's time over the footer walk's):\n");
  reporter.printRatio("seek, random id, 10M records: footers / record walk (aim >= 100x)",
                      "BM_SeekByRecords/10000000/iterations:5", "BM_SeekByFooters/10000000");
  reporter.printRatio("seek, random id, 1M records: footers / record walk",
                      "BM_SeekByRecords/1000000/iterations:20", "BM_SeekByFooters/1000000");
  reporter.printRatio("seek, random id, 300k records at 50 a frame: beside an appending writer / without one",
                      "BM_SeekBesideWriter/1/iterations:300", "BM_SeekBesideWriter/0/iterations:300");
  benchmark::Shutdown();
  return 0;
}
