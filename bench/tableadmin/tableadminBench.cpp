// tableadmin's commands over a table of 1M records, run in process with standard output
// going to /dev/null:
// - print --lines 10 against a full print: the tail seeks back from the end, so its cost must
//   not grow with the table;
// - a string filter that selects 1% of the records (10000 ClOrdIDs of consecutive records)
//   against an unfiltered print: the Bloom filters skip the frames that cannot match;
// - compaction (every record kept, the copy synced before it replaces the table) against
//   copying the file as cp does; aim: at most 3x.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "bench/messagetable/mtBenchSupport.h"
#include "tableadmin/tableadmin.h"

namespace {

constexpr std::uint32_t kRecords = 1000000;

struct AdminTable {
  mtbench::Scratch scratch;
  std::string path = scratch.file("T_in");
  AdminTable() {
    messageTable* t = mtbench::createTable(scratch.dir, "T_in", TABLE_FILE_CREATE);
    for (std::uint32_t i = 1; i <= kRecords; ++i) {
      mtbench::RecordOf r(i);
      mt_writeMessage(t, &r.header, r.strings, 4, nullptr, 0);
    }
    mt_flush(t);
    mt_close(t);
    mt_destroy(t);
  }
};

AdminTable& adminTable() {
  static AdminTable table;
  return table;
}

// Standard output and error go to /dev/null while it lives (the reporter writes after).
struct Silenced {
  int out = dup(1);
  int err = dup(2);
  Silenced() {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~Silenced() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
  }
};

params printParams() {
  params p;
  p.timestampFormat = "%Y-%m-%d %H:%M:%S.%s";
  p.separator.assign(1, '\t');
  p.tables = {adminTable().path};
  return p;
}

void runPrint(benchmark::State& state, const params& p) {
  Silenced quiet;
  for (auto _ : state) {
    if (command_print(&p) != 0) state.SkipWithError("print failed");
  }
}

void BM_PrintAll(benchmark::State& state) { runPrint(state, printParams()); }

void BM_PrintLast10(benchmark::State& state) {
  params p = printParams();
  p.linesSet = 1;
  p.lines = 10;
  runPrint(state, p);
}

void BM_PrintOnePercentByClOrdID(benchmark::State& state) {
  params p = printParams();
  stringFieldElement e;
  e.name = "ClOrdID";
  for (std::uint32_t i = 500001; i <= 500000 + kRecords / 100; ++i) e.values.push_back(mtbench::RecordOf(i).clOrdId);
  p.stringFieldValues.push_back(e);
  runPrint(state, p);
}

void BM_CompactAll(benchmark::State& state) {
  params p = printParams();
  p.command = COMMAND_COMPACT;
  Silenced quiet;
  for (auto _ : state) {
    if (command_compact(&p) != 0) state.SkipWithError("compact failed");
    state.PauseTiming();
    // The backups of this run are not kept.
    const std::string removeBackups = "rm -f '" + adminTable().path + "'_2*";
    if (std::system(removeBackups.c_str()) != 0) state.SkipWithError("rm failed");
    state.ResumeTiming();
  }
}

void BM_CopyLikeCp(benchmark::State& state) {
  const std::string copy = adminTable().scratch.file("copy");
  std::vector<char> buffer(128 * 1024);
  for (auto _ : state) {
    const int in = open(adminTable().path.c_str(), O_RDONLY);
    const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;) {
      if (write(out, buffer.data(), static_cast<std::size_t>(n)) != n) state.SkipWithError("write failed");
    }
    close(in);
    close(out);
  }
  unlink(copy.c_str());
}

BENCHMARK(BM_PrintAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintLast10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintOnePercentByClOrdID)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLikeCp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("full print / print --lines 10 (1M records)", "BM_PrintAll", "BM_PrintLast10");
  reporter.printRatio("1%-selective ClOrdID filter / unfiltered print", "BM_PrintOnePercentByClOrdID", "BM_PrintAll");
  reporter.printRatio("compaction / cp of the same file (aim <= 3x)", "BM_CompactAll", "BM_CopyLikeCp");
  benchmark::Shutdown();
  return 0;
}
