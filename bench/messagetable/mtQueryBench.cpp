// Reading a message table of 1M records through filters and iterators:
// - a selective filtered scan (a ClOrdID that is not stored) against a full scan, and against
//   SQLite asked the same question of the same rows without an index on the column and with one;
// - a full scan (mt_scan, and the unfiltered iterator) against reading the same file
//   sequentially with read(2) in 64 KB blocks;
// - the record test on one record;
// - the Bloom filter's false-positive rate against the theoretical rate of its layout.
// Ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "bench/messagetable/mtBenchSupport.h"
#include "filedb/bloomFilter.h"
#include "filedb/fileFormat.h"
#include "filedb/fdbLog.h"
#include "filedb/fdbStats.h"
#include "filedb/mtIterator.h"

#if defined(KOS_BENCH_SQLITE)
#include <sqlite3.h>
#endif

namespace {

using mtbench::bigTable;
using mtbench::countRecords;
using mtbench::createTable;
using mtbench::RecordOf;

mtFilter* clOrdIdFilter(const char* value) {
  mtFilter* f = mtFilter_create();
  mtFilter_addStringFieldFilter(f, 0, 0, 0);
  mtFilter_setStringFieldValueCount(f, 1);
  mtFilter_setStringFieldValue(f, value, 0);
  return f;
}

// Walks an iterator to its end; the number of records it gave.
std::uint64_t drain(messageTable* t, mtFilter* filter) {
  mtIterator* it = nullptr;
  if (mt_getMessages(t, filter, &it) != FDB_OK) return UINT64_MAX;
  std::uint64_t n = 0;
  for (int eof = 0; mtIterator_next(it, &eof) == FDB_OK && !eof;) ++n;
  mtIterator_destroy(it);
  return n;
}

void reportReadWork(benchmark::State& state, const fdbReadStats& before) {
  fdbReadStats after{};
  fdbStats_get(&after);
  const double runs = static_cast<double>(state.iterations());
  state.counters["MB_read"] = static_cast<double>(after.bytesRead - before.bytesRead) / runs / 1e6;
  state.counters["frames_decoded"] = static_cast<double>(after.framesDecoded - before.framesDecoded) / runs;
}

void BM_FilteredScanAbsentClOrdID(benchmark::State& state) {
  messageTable* t = createTable(bigTable().scratch.dir, "big", TABLE_FILE_READ);
  fdbReadStats before{};
  fdbStats_get(&before);
  for (auto _ : state) {
    if (drain(t, clOrdIdFilter("ORD-absent")) != 0) state.SkipWithError("found");
  }
  reportReadWork(state, before);
  mt_destroy(t);
}
BENCHMARK(BM_FilteredScanAbsentClOrdID)->Unit(benchmark::kMillisecond);

void BM_IteratorFullScan(benchmark::State& state) {
  messageTable* t = createTable(bigTable().scratch.dir, "big", TABLE_FILE_READ);
  fdbReadStats before{};
  fdbStats_get(&before);
  for (auto _ : state) {
    if (drain(t, nullptr) != 1000000) state.SkipWithError("count");
  }
  reportReadWork(state, before);
  mt_destroy(t);
}
BENCHMARK(BM_IteratorFullScan)->Unit(benchmark::kMillisecond);

void BM_MtScan(benchmark::State& state) {
  messageTable* t = createTable(bigTable().scratch.dir, "big", TABLE_FILE_READ);
  fdbReadStats before{};
  fdbStats_get(&before);
  for (auto _ : state) {
    std::uint64_t count = 0;
    mt_scan(t, 0, &count, countRecords);
    if (count != 1000000) state.SkipWithError("count");
  }
  reportReadWork(state, before);
  mt_destroy(t);
}
BENCHMARK(BM_MtScan)->Unit(benchmark::kMillisecond);

void BM_Read64KBlocks(benchmark::State& state) {
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    int fd = open(bigTable().path.c_str(), O_RDONLY);
    std::uint64_t total = 0;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::uint64_t>(n);
    benchmark::DoNotOptimize(total);
    close(fd);
  }
}
BENCHMARK(BM_Read64KBlocks)->Unit(benchmark::kMillisecond);

#if defined(KOS_BENCH_SQLITE)
// The same 1M rows in SQLite, with or without an index on clordid.
struct SqliteTable {
  mtbench::Scratch scratch;
  sqlite3* db = nullptr;
  explicit SqliteTable(bool indexed) {
    sqlite3_open(scratch.file("db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE m (uid INTEGER PRIMARY KEY, seq INTEGER, ts INTEGER, clordid TEXT, execid TEXT, msg BLOB)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO m VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (std::uint32_t i = 1; i <= 1000000; ++i) {
      RecordOf r(i);
      sqlite3_bind_int64(insert, 1, r.header.uniformId);
      sqlite3_bind_int64(insert, 2, r.header.msgSeqNum);
      sqlite3_bind_int64(insert, 3, r.header.timestamp);
      sqlite3_bind_text(insert, 4, r.clOrdId.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, r.execId.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 6, mtbench::wireMessage().data(), static_cast<int>(mtbench::wireMessage().size()),
                        SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    if (indexed) sqlite3_exec(db, "CREATE INDEX c ON m(clordid)", nullptr, nullptr, nullptr);
  }
  ~SqliteTable() { sqlite3_close(db); }
};

void sqliteLookup(benchmark::State& state, bool indexed) {
  // Kept for the process, and closed and removed at its end.
  static std::unique_ptr<SqliteTable> tables[2];
  if (!tables[indexed]) tables[indexed] = std::make_unique<SqliteTable>(indexed);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(tables[indexed]->db, "SELECT uid, msg FROM m WHERE clordid = ?", -1, &select, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(select, 1, "ORD-absent", -1, SQLITE_STATIC);
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) ++rows;
    sqlite3_reset(select);
    if (rows != 0) state.SkipWithError("found");
  }
  sqlite3_finalize(select);
}

void BM_SqliteLookupNoIndex(benchmark::State& state) { sqliteLookup(state, false); }
BENCHMARK(BM_SqliteLookupNoIndex)->Unit(benchmark::kMillisecond);
void BM_SqliteLookupIndexed(benchmark::State& state) { sqliteLookup(state, true); }
BENCHMARK(BM_SqliteLookupIndexed)->Unit(benchmark::kMillisecond);
#endif

// The record test on one decoded record with a filter of several criteria (time range,
// sequence range, excluded types, a ClOrdID set): the cost per record of a walk that reads
// every frame.
void BM_RecordTest(benchmark::State& state) {
  mtFilter* f = mtFilter_create();
  mtFilter_setStartingTime(f, 1700000000000000000LL);
  mtFilter_setSeqNumRange(f, 1, 2000000);
  mtFilter_setExcludedMsgTypeCount(f, 2);
  mtFilter_setExcludedMsgType(f, "0", 0);
  mtFilter_setExcludedMsgType(f, "A", 1);
  mtFilter_addStringFieldFilter(f, 0, 0, 0);
  mtFilter_setStringFieldValueCount(f, 8);
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::string value = "ORD-" + std::to_string(1000000 + 100 * k);
    mtFilter_setStringFieldValue(f, value.c_str(), k);
  }
  mtIterator holder{};
  holder.filter = f;
  RecordOf r(500);
  mtStringField strings[4] = {r.strings[0], r.strings[1], r.strings[2], r.strings[3]};
  int passed = 0;
  for (auto _ : state) {
    int cmd = 0;
    mtFilter_testRecord(&cmd, &holder, &r.header, strings, 4, nullptr, 0);
    passed += cmd;
    benchmark::DoNotOptimize(passed);
  }
  if (passed != static_cast<int>(state.iterations())) state.SkipWithError("record must pass");
  mtFilter_destroy(f);
}
BENCHMARK(BM_RecordTest);

// False positives of a Bloom filter holding one frame's 1000 values, over 1M absent values:
// random alphanumeric keys (arg 0), and ClOrdIDs numbered in sequence as an engine makes them
// (arg 1; the layout's hashes are correlated on such keys, which set far fewer bits). Reported
// as a "time" in manual-time units (the rate), so that the reporter prints its ratio to the
// theoretical rate (1 - e^(-kn/m))^k for m = 10000 bits, k = 7, n = 1000: 0.82%.
void BM_BloomFalsePositiveMeasured(benchmark::State& state) {
  std::mt19937 rng(7);
  auto randomKey = [&rng] {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(8 + rng() % 8, ' ');
    for (char& c : s) c = kAlphabet[rng() % 62];
    return s;
  };
  const bool sequential = state.range(0) == 1;
  bloomFilter* bloom = bloomFilter_create();
  for (std::uint32_t i = 1; i <= 1000; ++i) {
    const std::string v = sequential ? "ORD-" + std::to_string(1000000 + i) : randomKey();
    bloomFilter_add(bloom, v.c_str());
  }
  std::uint32_t bitsSet = 0;
  for (std::uint32_t w = 0; w < bitSet_wordCount(kBloomFilterBits); ++w) {
    bitsSet += static_cast<std::uint32_t>(__builtin_popcount(bloom->bits->words[w]));
  }
  for (auto _ : state) {
    std::uint64_t hits = 0;
    for (std::uint32_t i = 0; i < 1000000; ++i) {
      const std::string v = sequential ? "ORD-" + std::to_string(2000000 + i) : randomKey();
      hits += static_cast<std::uint64_t>(bloomFilter_contains(bloom, v.c_str()));
    }
    const double rate = static_cast<double>(hits) / 1e6;
    state.counters["false_positive_percent"] = 100 * rate;
    state.SetIterationTime(rate);
  }
  state.counters["bits_set"] = bitsSet;
  bloomFilter_destroy(bloom);
}
BENCHMARK(BM_BloomFalsePositiveMeasured)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1);

void BM_BloomFalsePositiveTheoretical(benchmark::State& state) {
  const double rate = std::pow(1 - std::exp(-7.0 * 1000 / 10000), 7);
  for (auto _ : state) state.SetIterationTime(rate);
  state.counters["false_positive_percent"] = 100 * rate;
}
BENCHMARK(BM_BloomFalsePositiveTheoretical)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  fdbLog_setFacility(nullptr);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nrates (ours over theirs; above 1 is faster):\n");
  reporter.printRatio("filtered scan, absent ClOrdID / full scan (aim >= 30x)", "BM_IteratorFullScan",
                      "BM_FilteredScanAbsentClOrdID");
  reporter.printRatio("filtered scan / SQLite without index", "BM_SqliteLookupNoIndex", "BM_FilteredScanAbsentClOrdID");
  reporter.printRatio("unfiltered iterator / mt_scan (aim >= 0.8x)", "BM_MtScan", "BM_IteratorFullScan");
  std::printf("\ntimes (ours over theirs; below 1 is faster):\n");
  reporter.printRatio("mt_scan / read(2) in 64 KB blocks (aim <= 1.5x)", "BM_MtScan", "BM_Read64KBlocks");
  reporter.printRatio("filtered scan / SQLite with an index on the column", "BM_FilteredScanAbsentClOrdID",
                      "BM_SqliteLookupIndexed");
  reporter.printRatio("unfiltered iterator / read(2) in 64 KB blocks", "BM_IteratorFullScan", "BM_Read64KBlocks");
  reporter.printRatio("Bloom false positives, random keys / theoretical 0.82%",
                      "BM_BloomFalsePositiveMeasured/0/iterations:1/manual_time",
                      "BM_BloomFalsePositiveTheoretical/iterations:1/manual_time");
  reporter.printRatio("Bloom false positives, sequential ClOrdIDs / theoretical 0.82%",
                      "BM_BloomFalsePositiveMeasured/1/iterations:1/manual_time",
                      "BM_BloomFalsePositiveTheoretical/iterations:1/manual_time");
  benchmark::Shutdown();
  return 0;
}
