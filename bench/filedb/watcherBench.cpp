// The message watcher: how soon it hands over a record that a writer in another process
// appends, what it costs while nothing comes, and how fast it catches up over many tables.
// - BM_DeliveryLatency/RATE/NOTIFY: a writer process appends RATE records a second, each
//   stamped with the monotonic clock just before its write; the watcher's consumer takes the
//   time when the record reaches it. NOTIFY 1 is the watch as it runs (woken by the kernel when
//   the file grows), 0 the back-off alone (what a watch had before, and still has where the
//   kernel gives no notifications). The figures printed at the end are the median and the 99th
//   percentile of the deliveries of each repetition, as the range over the repetitions, and
//   the ratio of the medians of the back-off alone to those woken by the kernel.
// - BM_IdleWatcherCpu/NOTIFY: CPU time of a watch over a table nothing is written to, for 2 s.
// - BM_WatcherCatchUp/TABLES: a watch started at the first record of TABLES tables that hold
//   100,000 records together (uniform ids dealt round-robin), until every record is handed
//   over; BM_LinearSearchCatchUp/100 does the same by searching every table for the next id
//   before each record, as the watcher did before its heap.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/RatioReporter.h"
#include "bench/messagetable/mtBenchSupport.h"
#include "filedb/fdbLog.h"
#include "filedb/messageWatcher.h"

namespace {

constexpr char kWriterFlag[] = "--watcher-bench-writer";

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

std::int64_t threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The writer process: appends `count` records to the table at dir/name, `rate` a second, each
// with the monotonic time of its write in its time stamp.
int runWriter(const std::string& dir, const std::string& name, int rate, int count) {
  messageTable* table = mtbench::createTable(dir, name, TABLE_FILE_READ_WRITE);
  if (table == nullptr) return 1;
  const std::int64_t start = monotonicNs() + 50000000;  // the watcher is waiting by then
  for (int k = 0; k < count; ++k) {
    const std::int64_t due = start + std::int64_t{k} * 1000000000 / rate;
    const timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    mtbench::RecordOf r(static_cast<std::uint32_t>(k + 1));
    r.header.timestamp = monotonicNs();
    if (mt_writeMessage(table, &r.header, r.strings, 4, nullptr, 0) != FDB_OK) return 1;
  }
  mt_close(table);
  mt_destroy(table);
  return 0;
}

std::string selfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

pid_t startWriter(const std::string& dir, const std::string& name, int rate, int count) {
  const std::string self = selfPath();
  const std::string rateText = std::to_string(rate);
  const std::string countText = std::to_string(count);
  const pid_t pid = fork();
  if (pid == 0) {
    execl(self.c_str(), self.c_str(), kWriterFlag, dir.c_str(), name.c_str(), rateText.c_str(),
          countText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

struct Deliveries {
  int want = 0;
  std::vector<std::int64_t> latencies;  // ns
  std::int64_t deadline = 0;            // monotonic ns; 0: none
  int idleCalls = 0;
};

fdbErrorCode takeRecord(std::int32_t* newCommand, void* context, const mtRecordHeader* header,
                        const mtStringField*, const mtStringField*, const void*, std::uint32_t,
                        std::int32_t) {
  auto* d = static_cast<Deliveries*>(context);
  const std::int64_t now = monotonicNs();
  if (header != nullptr) {
    d->latencies.push_back(now - header->timestamp);
  } else {
    ++d->idleCalls;
  }
  if (static_cast<int>(d->latencies.size()) >= d->want || (d->deadline != 0 && now > d->deadline)) *newCommand = 1;
  return FDB_OK;
}

// The latencies of each run of a configuration, for the figures printed at the end.
std::map<std::pair<int, int>, std::vector<std::vector<std::int64_t>>>& latencyRuns() {
  static std::map<std::pair<int, int>, std::vector<std::vector<std::int64_t>>> runs;
  return runs;
}

int slowRecordCount() {
  const char* text = std::getenv("KOS_WATCHER_BENCH_SLOW_RECORDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 10;
}

// A reader of the new, empty table "t" of the scratch folder.
messageTable* emptyTableReader(const mtbench::Scratch& scratch) {
  messageTable* created = mtbench::createTable(scratch.dir, "t", TABLE_FILE_CREATE);
  mt_close(created);
  mt_destroy(created);
  return mtbench::createTable(scratch.dir, "t", TABLE_FILE_READ);
}

void BM_DeliveryLatency(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int notify = static_cast<int>(state.range(1));
  const int count = rate == 1 ? slowRecordCount() : 3 * rate;
  messageWatcher_setNotifications(notify);
  for (auto _ : state) {
    mtbench::Scratch scratch;
    messageTable* reader = emptyTableReader(scratch);
    messageWatcher* watcher = messageWatcher_create(&reader, 1);
    Deliveries d;
    d.want = count;
    d.deadline = monotonicNs() + (std::int64_t{count} * 1000000000 / rate + 30000000000);
    const pid_t writer = startWriter(scratch.dir, "t", rate, count);
    const std::int32_t start = -1;
    const fdbErrorCode rc = messageWatcher_startWatching(watcher, 1, &start, &d, takeRecord);
    int status = 0;
    waitpid(writer, &status, 0);
    messageWatcher_destroy(watcher);
    mt_destroy(reader);
    if (rc != FDB_OK || static_cast<int>(d.latencies.size()) != count || status != 0) {
      state.SkipWithError("the watcher did not get every record");
      break;
    }
    std::vector<std::int64_t> sorted = d.latencies;
    std::sort(sorted.begin(), sorted.end());
    state.SetIterationTime(static_cast<double>(sorted[sorted.size() / 2]) / 1e9);
    latencyRuns()[{rate, notify}].push_back(std::move(sorted));
  }
  messageWatcher_setNotifications(1);
}
BENCHMARK(BM_DeliveryLatency)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_IdleWatcherCpu(benchmark::State& state) {
  messageWatcher_setNotifications(static_cast<int>(state.range(0)));
  mtbench::Scratch scratch;
  messageTable* reader = emptyTableReader(scratch);
  messageWatcher* watcher = messageWatcher_create(&reader, 1);
  for (auto _ : state) {
    Deliveries d;
    d.want = 1;
    d.deadline = monotonicNs() + 2000000000;
    const std::int64_t before = threadCpuNs();
    const std::int32_t start = -1;
    messageWatcher_startWatching(watcher, 1, &start, &d, takeRecord);
    state.SetIterationTime(static_cast<double>(threadCpuNs() - before) / 1e9);
    state.counters["idle_passes"] = d.idleCalls;
  }
  messageWatcher_destroy(watcher);
  mt_destroy(reader);
  messageWatcher_setNotifications(1);
}
BENCHMARK(BM_IdleWatcherCpu)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t kCatchUpRecords = 100000;

// Built by append: g++ 12 at -O3 warns falsely (-Wrestrict) on "t" + std::to_string(t) here.
std::string tableName(int t) {
  std::string name = "t";
  name += std::to_string(t);
  return name;
}

// TABLES tables holding records 1..kCatchUpRecords together, record i in table (i - 1) mod TABLES.
struct TableSet {
  mtbench::Scratch scratch;
  std::vector<messageTable*> readers;
  explicit TableSet(int tables) {
    std::vector<messageTable*> writers;
    for (int t = 0; t < tables; ++t) {
      writers.push_back(mtbench::createTable(scratch.dir, tableName(t), TABLE_FILE_CREATE));
    }
    for (std::uint32_t i = 1; i <= kCatchUpRecords; ++i) {
      mtbench::RecordOf r(i);
      mt_writeMessage(writers[(i - 1) % writers.size()], &r.header, r.strings, 4, nullptr, 0);
    }
    for (int t = 0; t < tables; ++t) {
      mt_close(writers[t]);
      mt_destroy(writers[t]);
      readers.push_back(mtbench::createTable(scratch.dir, tableName(t), TABLE_FILE_READ));
    }
  }
  ~TableSet() {
    for (messageTable* t : readers) mt_destroy(t);
  }
};

TableSet& tableSet(int tables) {
  static std::map<int, std::unique_ptr<TableSet>> sets;
  std::unique_ptr<TableSet>& set = sets[tables];
  if (!set) set = std::make_unique<TableSet>(tables);
  return *set;
}

void BM_WatcherCatchUp(benchmark::State& state) {
  TableSet& set = tableSet(static_cast<int>(state.range(0)));
  const auto count = static_cast<std::int32_t>(set.readers.size());
  messageWatcher* watcher = messageWatcher_create(set.readers.data(), count);
  const std::vector<std::int32_t> start(set.readers.size(), -1);
  for (auto _ : state) {
    Deliveries d;
    d.want = static_cast<int>(kCatchUpRecords);
    d.latencies.reserve(kCatchUpRecords);
    if (messageWatcher_startWatching(watcher, count, start.data(), &d, takeRecord) != FDB_OK ||
        d.latencies.size() != kCatchUpRecords) {
      state.SkipWithError("the watcher did not hand over every record");
    }
  }
  messageWatcher_destroy(watcher);
  state.SetItemsProcessed(state.iterations() * kCatchUpRecords);
}
BENCHMARK(BM_WatcherCatchUp)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_LinearSearchCatchUp(benchmark::State& state) {
  TableSet& set = tableSet(static_cast<int>(state.range(0)));
  const auto count = static_cast<std::int32_t>(set.readers.size());
  messageWatcher* watcher = messageWatcher_create(set.readers.data(), count);
  for (auto _ : state) {
    for (std::int32_t i = 0; i < count; ++i) watcherReader_seek(watcher->readers[i], -1);
    std::uint32_t seen = 0;
    for (;;) {
      std::int32_t next = -1;
      std::int32_t index = count;
      if (findNextUniformId(watcher, &next, &index) != FDB_OK || index == count) break;
      mtRecordHeader header;
      mtStringField wire;
      mtStringField nonMetadata;
      const void* raw = nullptr;
      std::uint32_t rawLen = 0;
      if (watcherReader_extract(watcher->readers[index], &header, &wire, &nonMetadata, &raw, &rawLen) != FDB_OK) break;
      ++seen;
    }
    if (seen != kCatchUpRecords) state.SkipWithError("the search did not find every record");
  }
  messageWatcher_destroy(watcher);
  state.SetItemsProcessed(state.iterations() * kCatchUpRecords);
}
BENCHMARK(BM_LinearSearchCatchUp)->Arg(100)->Unit(benchmark::kMillisecond);

// The median and the 99th percentile of each run's deliveries, as the range over the runs.
void printLatencies() {
  for (const auto& [config, runs] : latencyRuns()) {
    double medianLow = 0, medianHigh = 0, p99Low = 0, p99High = 0;
    std::size_t records = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const std::vector<std::int64_t>& sorted = runs[k];
      const double median = static_cast<double>(sorted[sorted.size() / 2]) / 1e6;
      const double p99 = static_cast<double>(sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)]) / 1e6;
      medianLow = k == 0 ? median : std::min(medianLow, median);
      medianHigh = k == 0 ? median : std::max(medianHigh, median);
      p99Low = k == 0 ? p99 : std::min(p99Low, p99);
      p99High = k == 0 ? p99 : std::max(p99High, p99);
      records = sorted.size();
    }
    if (runs.empty()) continue;
    std::printf("delivery latency, writer at %4d records/s, %-22s median %.3f-%.3f ms (aim <= 2), "
                "p99 %.3f-%.3f ms (aim <= 20); %zu runs of %zu records\n",
                config.first, config.second ? "woken by the kernel:" : "back-off alone:", medianLow, medianHigh,
                p99Low, p99High, runs.size(), records);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], kWriterFlag) == 0) {
    return runWriter(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  }
  benchmark::Initialize(&argc, argv);
  fdbLog_setFacility(nullptr);  // no start and stop lines of every watch
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  printLatencies();
  // Speed-ups: the back-off's median latency over that of a watch woken by the kernel.
  reporter.printRatio("delivery latency median at 1 record/s: back-off alone / woken by the kernel",
                      "BM_DeliveryLatency/1/0/iterations:1/manual_time", "BM_DeliveryLatency/1/1/iterations:1/manual_time");
  reporter.printRatio("delivery latency median at 1000 records/s: back-off alone / woken by the kernel",
                      "BM_DeliveryLatency/1000/0/iterations:1/manual_time",
                      "BM_DeliveryLatency/1000/1/iterations:1/manual_time");
  reporter.printRatio("idle watcher CPU, woken by the kernel / back-off alone (aim <= 1)",
                      "BM_IdleWatcherCpu/1/iterations:1/manual_time", "BM_IdleWatcherCpu/0/iterations:1/manual_time");
  reporter.printRatio("catch-up speed, 100 tables / one table (aim >= 0.5)", "BM_WatcherCatchUp/1",
                      "BM_WatcherCatchUp/100");
  reporter.printRatio("catch-up over 100 tables, heap speed / linear search speed", "BM_LinearSearchCatchUp/100",
                      "BM_WatcherCatchUp/100");
  return 0;
}
