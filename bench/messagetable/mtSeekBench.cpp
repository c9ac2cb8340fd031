// mt_seekUniformId, the watcher's start on a table, for a random stored id in tables of 1M and
// 10M records (the 300-byte messages of the other message-table benchmarks, rising ids,
// frames of 1000): the seek that steps back over closed frames by
// their footers against the walk back record by record that it replaced (kept as the tests'
// reference, filedb/tests/seekByRecords.h). Aim: at least 100x faster in the 10M table.
//
// The tables (0.4 and 4 GB) are written once per run, in about 30 s, in a scratch folder that
// goes with the program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "bench/messagetable/mtBenchSupport.h"
#include "filedb/fdbLog.h"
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

void BM_SeekByFooters(benchmark::State& state) { runSeeks(state, mt_seekUniformId); }
void BM_SeekByRecords(benchmark::State& state) { runSeeks(state, fdbtest::seekUniformIdByRecords); }

BENCHMARK(BM_SeekByFooters)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekByRecords)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SeekByRecords)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(5);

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
  benchmark::Shutdown();
  return 0;
}
