// Making a backward iterator and reading its first record (the table's last) in a table of 1M
// records: 999 closed frames of 1000 and 500 records in the open frame, the 300-byte messages
// of the other message-table benchmarks. This is what a resend of the last messages costs
// before it reads anything else: finding where the walk back starts and reading the open
// frame. Reported with the bytes read per iterator. Aim: within 1.1x of the time (and the
// bytes) of the build before backward walks first found where a forward walk ends, which read
// the open frame once.
//
// The forward iterator's first record is measured beside it, as the cost of an iterator with no
// start to find.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/RatioReporter.h"
#include "bench/messagetable/mtBenchSupport.h"
#include "filedb/fdbLog.h"
#include "filedb/fdbStats.h"
#include "filedb/mtIterator.h"

namespace {

constexpr std::uint32_t kRecords = 999500;

struct BackwardTable {
  mtbench::Scratch scratch;
  messageTable* reader = nullptr;
  BackwardTable() {
    messageTable* w = mtbench::createTable(scratch.dir, "backward", TABLE_FILE_CREATE);
    for (std::uint32_t i = 1; w && i <= kRecords; ++i) {
      mtbench::RecordOf r(i);
      if (mt_writeMessage(w, &r.header, r.strings, 4, nullptr, 0) != FDB_OK) break;
    }
    mt_flush(w);
    mt_destroy(w);
    reader = mtbench::createTable(scratch.dir, "backward", TABLE_FILE_READ);
  }
  ~BackwardTable() { mt_destroy(reader); }
};

BackwardTable& table() {
  static BackwardTable t;
  return t;
}

void firstRecord(benchmark::State& state, bool backward, std::uint32_t expected) {
  messageTable* t = table().reader;
  if (!t) {
    state.SkipWithError("table not written");
    return;
  }
  fdbReadStats before{};
  fdbStats_get(&before);
  for (auto _ : state) {
    mtFilter* filter = mtFilter_create();
    mtFilter_setIterateBackward(filter, backward ? 1 : 0);
    mtIterator* it = nullptr;
    int eof = 1;
    if (mt_getMessages(t, filter, &it) != FDB_OK || mtIterator_next(it, &eof) != FDB_OK || eof ||
        mtIterator_getHeader(it)->uniformId != expected) {
      state.SkipWithError("wrong first record");
    }
    mtIterator_destroy(it);
  }
  fdbReadStats after{};
  fdbStats_get(&after);
  state.counters["bytes_read"] =
      static_cast<double>(after.bytesRead - before.bytesRead) / static_cast<double>(state.iterations());
}

void BM_BackwardIteratorFirstRecord(benchmark::State& state) { firstRecord(state, true, kRecords); }
BENCHMARK(BM_BackwardIteratorFirstRecord)->Unit(benchmark::kMicrosecond);

void BM_ForwardIteratorFirstRecord(benchmark::State& state) { firstRecord(state, false, 1); }
BENCHMARK(BM_ForwardIteratorFirstRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  fdbLog_setFacility(nullptr);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntimes (ours over theirs; below 1 is faster):\n");
  reporter.printRatio("backward iterator, last record / forward iterator, first record", "BM_BackwardIteratorFirstRecord",
                      "BM_ForwardIteratorFirstRecord");
  benchmark::Shutdown();
  return 0;
}
