// The session-info table (eight tags, sync to disk off), side by side with the system calls
// under it:
// - a reader's si_read, which reloads the value block from the file, against one pread of
//   the block;
// - a writer's si_write, which rewrites the block in place, against one pwrite of it;
// - si_write while four reader threads (each with a table of its own, as a process would have)
//   call si_read without a pause, against si_write alone. Its counters give the readers' reads
//   per second and the writer's writes per second.
// The ratios at the end compare each pair.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchScratch.h"
#include "bench/RatioReporter.h"
#include "filedb/fdbLog.h"
#include "filedb/sessionInfoTable.h"
#include "filedb/tableConfig.h"

namespace {

const std::vector<std::uint32_t> kTags{34, 52, 108, 369, 789, 1128, 1137, 7001};
// Where the values start in a file of eight tags: the header and the tag list.
constexpr off_t kValueOffset = 44 + 4 * 8;
constexpr std::size_t kValueBytes = 8 * 8;

siTable* openTable(const std::string& dir, int mode) {
  KOSFdbTableConfig* config = tableConfig_create("conn_si", 1);
  if (config == nullptr) return nullptr;
  tableConfig_setRoot(config, 0, dir.c_str());
  siParams params{};
  params.tagCount = static_cast<std::uint32_t>(kTags.size());
  for (std::size_t i = 0; i < kTags.size(); ++i) params.tags[i] = kTags[i];
  tableConfig_setParams(config, nullptr, &params);
  siTable* table = si_create(config);
  if (table != nullptr && si_open(table, mode) != 0) {
    si_destroy(table);
    return nullptr;
  }
  return table;
}

// A table written once, in a scratch folder, with its writer still open.
struct WrittenTable {
  benchscratch::Folder folder{"filedb-si-bench"};
  std::string path = folder.file("conn_si");
  siTable* writer = nullptr;
  std::vector<std::int64_t> values = std::vector<std::int64_t>(kTags.size(), 1);

  WrittenTable() {
    fdb_setDoSyncToDisk(false, 0, 0);
    writer = openTable(folder.dir, TABLE_FILE_CREATE);
    if (writer == nullptr || write(1) != 0) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  }
  ~WrittenTable() { si_destroy(writer); }

  fdbErrorCode write(std::int64_t value) {
    values.assign(kTags.size(), value);
    return si_write(writer, static_cast<std::uint32_t>(kTags.size()), kTags.data(), values.data());
  }
};

void BM_SiRead(benchmark::State& state) {
  WrittenTable table;
  siTable* reader = openTable(table.folder.dir, TABLE_FILE_READ);
  std::vector<std::int64_t> values(kTags.size());
  for (auto _ : state) {
    if (si_read(reader, static_cast<std::uint32_t>(kTags.size()), kTags.data(), values.data()) != 0) {
      state.SkipWithError("si_read failed");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  si_destroy(reader);
}
BENCHMARK(BM_SiRead);

void BM_PreadOfTheBlock(benchmark::State& state) {
  WrittenTable table;
  const int fd = open(table.path.c_str(), O_RDONLY);
  unsigned char block[kValueBytes];
  for (auto _ : state) benchmark::DoNotOptimize(pread(fd, block, sizeof block, kValueOffset));
  close(fd);
}
BENCHMARK(BM_PreadOfTheBlock);

void BM_SiWrite(benchmark::State& state) {
  WrittenTable table;
  std::int64_t value = 1;
  for (auto _ : state) {
    if (table.write(++value) != 0) {
      state.SkipWithError("si_write failed");
      break;
    }
  }
}
BENCHMARK(BM_SiWrite);

void BM_PwriteOfTheBlock(benchmark::State& state) {
  WrittenTable table;
  const int fd = open(table.path.c_str(), O_WRONLY);
  std::int64_t block[kValueBytes / 8] = {};
  for (auto _ : state) {
    block[0] += 1;
    benchmark::DoNotOptimize(pwrite(fd, block, sizeof block, kValueOffset));
  }
  close(fd);
}
BENCHMARK(BM_PwriteOfTheBlock);

// si_write with four threads reading the same table all the while.
void BM_SiWriteBesideFourReaders(benchmark::State& state) {
  WrittenTable table;
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      siTable* reader = openTable(table.folder.dir, TABLE_FILE_READ);
      std::vector<std::int64_t> values(kTags.size());
      std::int64_t done = 0;
      while (reader != nullptr && !stop.load(std::memory_order_relaxed)) {
        if (si_read(reader, static_cast<std::uint32_t>(kTags.size()), kTags.data(), values.data()) != 0) break;
        ++done;
      }
      reads += done;
      si_destroy(reader);
    });
  }
  std::int64_t value = 1;
  std::int64_t writes = 0;
  for (auto _ : state) {
    if (table.write(++value) != 0) {
      state.SkipWithError("si_write failed");
      break;
    }
    ++writes;
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  state.counters["reads/s"] = benchmark::Counter(static_cast<double>(reads.load()), benchmark::Counter::kIsRate);
  state.counters["writes/s"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SiWriteBesideFourReaders)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (time of the first over the second; below 1 is faster):\n");
  reporter.printRatio("session-info read / pread of the block", "BM_SiRead", "BM_PreadOfTheBlock");
  reporter.printRatio("session-info write / pwrite of the block", "BM_SiWrite", "BM_PwriteOfTheBlock");
  reporter.printRatio("session-info write beside four readers / alone", "BM_SiWriteBesideFourReaders/real_time",
                      "BM_SiWrite");
  benchmark::Shutdown();
  return 0;
}
