// Message tables side by side with what an engine could use instead:
// - appending a 300-byte wire message with two indexed string values (default layout, sync
//   off) against raw write(2) of the same record bytes, QuickFIX's FileStore::set and SQLite in
//   WAL mode with synchronous=OFF and one insert per transaction;
// - the same append with the sync rule committing every flush against write + fdatasync;
// - opening a table of 1M records, and scanning it against reading the file sequentially.
// Ratios at the end (rate of the first over the second: above 1 is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "bench/messagetable/mtBenchSupport.h"
#include "filedb/fdbLog.h"
#include "filedb/messageTable.h"

#if defined(KOS_BENCH_QUICKFIX)
#include "quickfixPeer.h"
#endif
#if defined(KOS_BENCH_SQLITE)
#include <sqlite3.h>
#endif

namespace {

using mtbench::bigTable;
using mtbench::countRecords;
using mtbench::BigTable;
using mtbench::createTable;
using mtbench::RecordOf;
using mtbench::Scratch;
using mtbench::wireMessage;

void appendLoop(benchmark::State& state) {
  Scratch scratch;
  messageTable* table = createTable(scratch.dir, "t", TABLE_FILE_CREATE);
  // The caller's records are ready before the clock runs: only the append is measured.
  std::vector<std::unique_ptr<RecordOf>> pool;  // a record's fields point into itself
  for (std::uint32_t k = 0; k < 1024; ++k) pool.push_back(std::make_unique<RecordOf>(k + 1));
  std::uint32_t i = 0;
  for (auto _ : state) {
    RecordOf& r = *pool[i % pool.size()];
    r.header.uniformId = ++i;
    if (mt_writeMessage(table, &r.header, r.strings, 4, nullptr, 0) != FDB_OK) {
      state.SkipWithError("write failed");
      break;
    }
  }
  mt_destroy(table);
}

void BM_MessageTableAppend(benchmark::State& state) {
  fdb_setDoSyncToDisk(false, 0, 0);
  appendLoop(state);
}
BENCHMARK(BM_MessageTableAppend);

// The bytes a record takes, written with one write(2) each: the floor of any appender.
std::vector<unsigned char> encodedRecord() {
  RecordOf r(1);
  KOSByteStream* s = byteStream_create(512);
  mfr_writeRecord(&r.header, r.strings, 4, nullptr, 0, s);
  std::vector<unsigned char> bytes(byteStream_getBuffer(s), byteStream_getBuffer(s) + byteStream_getDataLength(s));
  byteStream_destroy(s);
  return bytes;
}

void writeLoop(benchmark::State& state, bool sync) {
  Scratch scratch;
  int fd = open(scratch.file("raw").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const auto bytes = encodedRecord();
  for (auto _ : state) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
    if (sync) fdatasync(fd);
  }
  close(fd);
}

void BM_RawWrite(benchmark::State& state) { writeLoop(state, false); }
BENCHMARK(BM_RawWrite);

void BM_MessageTableAppendSyncEveryFlush(benchmark::State& state) {
  fdb_setDoSyncToDisk(true, 0, 0);
  appendLoop(state);
  fdb_setDoSyncToDisk(false, 0, 0);
}
BENCHMARK(BM_MessageTableAppendSyncEveryFlush);

void BM_RawWriteFdatasync(benchmark::State& state) { writeLoop(state, true); }
BENCHMARK(BM_RawWriteFdatasync);

#if defined(KOS_BENCH_QUICKFIX)
void BM_QuickFixFileStoreSet(benchmark::State& state) {
  Scratch scratch;
  QuickFixStore* store = quickfixStore_open(scratch.dir);
  int seq = 0;
  for (auto _ : state) quickfixStore_set(store, ++seq, wireMessage());
  quickfixStore_close(store);
}
BENCHMARK(BM_QuickFixFileStoreSet);
#endif

#if defined(KOS_BENCH_SQLITE)
void BM_SqliteWalInsert(benchmark::State& state) {
  Scratch scratch;
  sqlite3* db = nullptr;
  sqlite3_open(scratch.file("db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE m (uid INTEGER PRIMARY KEY, seq INTEGER, ts INTEGER, clordid TEXT, "
               "execid TEXT, msg BLOB); CREATE INDEX c ON m(clordid); CREATE INDEX e ON m(execid);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO m VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
  std::uint32_t i = 0;
  for (auto _ : state) {
    RecordOf r(++i);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_int64(insert, 1, r.header.uniformId);
    sqlite3_bind_int64(insert, 2, r.header.msgSeqNum);
    sqlite3_bind_int64(insert, 3, r.header.timestamp);
    sqlite3_bind_text(insert, 4, r.clOrdId.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, r.execId.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 6, wireMessage().data(), static_cast<int>(wireMessage().size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert");
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteWalInsert);
#endif

void BM_Open1MRecordTable(benchmark::State& state) {
  BigTable& big = bigTable();
  for (auto _ : state) {
    messageTable* t = createTable(big.scratch.dir, "big", TABLE_FILE_READ_WRITE);
    if (!t) state.SkipWithError("open");
    mt_destroy(t);
  }
}
BENCHMARK(BM_Open1MRecordTable)->Unit(benchmark::kMillisecond);

void BM_Scan1MRecordTable(benchmark::State& state) {
  BigTable& big = bigTable();
  messageTable* t = createTable(big.scratch.dir, "big", TABLE_FILE_READ);
  for (auto _ : state) {
    std::uint64_t count = 0;
    mt_scan(t, 0, &count, countRecords);
    if (count != 1000000) state.SkipWithError("count");
  }
  mt_destroy(t);
}
BENCHMARK(BM_Scan1MRecordTable)->Unit(benchmark::kMillisecond);

void BM_ReadFileSequentially(benchmark::State& state) {
  BigTable& big = bigTable();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    int fd = open(big.path.c_str(), O_RDONLY);
    std::uint64_t total = 0;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::uint64_t>(n);
    benchmark::DoNotOptimize(total);
    close(fd);
  }
}
BENCHMARK(BM_ReadFileSequentially)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  fdbLog_setFacility(nullptr);  // recovery warnings are not part of what is measured
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates, ours over theirs (above 1 is faster): the time of theirs over the time of ours.
  std::printf("\nrates (ours over theirs; above 1 is faster):\n");
  reporter.printRatio("append / raw write(2) (aim >= 0.6x)", "BM_RawWrite", "BM_MessageTableAppend");
  reporter.printRatio("append / QuickFIX FileStore::set (aim >= 4x)", "BM_QuickFixFileStoreSet",
                      "BM_MessageTableAppend");
  reporter.printRatio("append / SQLite WAL insert (aim >= 5x)", "BM_SqliteWalInsert", "BM_MessageTableAppend");
  reporter.printRatio("append, sync every flush / write + fdatasync (aim >= 0.9x)", "BM_RawWriteFdatasync",
                      "BM_MessageTableAppendSyncEveryFlush");
  reporter.printRatio("scan 1M records / sequential read (aim: close to 1)", "BM_ReadFileSequentially",
                      "BM_Scan1MRecordTable");
  benchmark::Shutdown();
  return 0;
}
