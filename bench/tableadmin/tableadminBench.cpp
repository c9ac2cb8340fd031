// tableadmin's commands over a table of 1M records, run in process with standard output
// going to /dev/null:
// - print --lines 10 against a full print: the tail seeks back from the end, so its cost must
//   not grow with the table;
// - a string filter that selects 1% of the records (10000 ClOrdIDs of consecutive records)
//   against an unfiltered print: the Bloom filters skip the frames that cannot match;
// - compaction (every record kept, the copy's data synced before it replaces the table) against
//   copying the file with coreutils cp as a user runs it (which copies with copy_file_range,
//   in the kernel, and syncs nothing), and against cp followed by `sync --data` of the copy,
//   the like-for-like comparison for a compaction that syncs its copy; aim: at most 3x the
//   time of cp with the sync.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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

// Runs a program found on PATH with its arguments, as a shell would, and waits for it; true
// when it exited with 0.
bool runProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void copyWithCp(benchmark::State& state, bool syncCopy) {
  const std::string copy = adminTable().scratch.file("copy");
  for (auto _ : state) {
    state.PauseTiming();
    unlink(copy.c_str());  // cp makes a new file, as the compaction does
    state.ResumeTiming();
    if (!runProgram({"cp", "--", adminTable().path, copy})) state.SkipWithError("cp failed");
    if (syncCopy && !runProgram({"sync", "--data", "--", copy})) state.SkipWithError("sync failed");
  }
  unlink(copy.c_str());
}

void BM_CoreutilsCp(benchmark::State& state) { copyWithCp(state, false); }
void BM_CoreutilsCpThenSync(benchmark::State& state) { copyWithCp(state, true); }

BENCHMARK(BM_PrintAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintLast10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintOnePercentByClOrdID)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreutilsCp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreutilsCpThenSync)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("full print / print --lines 10 (1M records)", "BM_PrintAll", "BM_PrintLast10");
  reporter.printRatio("1%-selective ClOrdID filter / unfiltered print", "BM_PrintOnePercentByClOrdID", "BM_PrintAll");
  reporter.printRatio("compaction / cp + sync --data of the copy (aim <= 3x)", "BM_CompactAll",
                      "BM_CoreutilsCpThenSync");
  reporter.printRatio("compaction / cp of the same file (no sync)", "BM_CompactAll", "BM_CoreutilsCp");
  benchmark::Shutdown();
  return 0;
}
