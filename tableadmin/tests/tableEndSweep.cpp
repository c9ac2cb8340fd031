// tableadmin_damage_sweep: damages the end of five tables at every byte position and holds
// every copy to the invariant of the damage tests (damageCheck.h): every reader, `tableadmin
// print` and `print --lines K`, `tabledump`, a writer's recovery with an append, `compact`
// with and without `--keep-readable`. Not part of the test command (minutes to hours).
//
// The tables (the layout of the damage tests: one configured string field, one numeric):
//   big      2,000 records at 300 a frame, flushed and closed;
//   killed   the same, flushed, then its writer killed inside the next append (60 bytes of it);
//   small    150 records at 80 a frame, flushed and closed;
//   lagging  the same, flushed after 130 records, the last 20 appended, then its writer killed
//            inside the next append (its index block ends the table inside the open frame,
//            whole records after that end);
//   tiny     5 records at 1 a frame (every frame closed, the open frame empty).
// The damages, at every byte position of the index block, of the last closed frame's length
// prefix and footer (its trailing length is the footer's last 8 bytes) and of the open frame:
// the byte XOR 0xFF, XOR 0x01, 8 zero bytes from there, the 512-byte sector and the 4096-byte
// page holding it zeroed. Copies with the same bytes are checked once. Then pairs, on a sample:
// one damage in the index block's open-frame position, table size or message count, one in
// the open frame or the last closed frame.
//
// Run (from the build folder; the tools it runs are the build's own):
//   tests/tableadmin_damage_sweep [--jobs N] [--tables big,killed,small,lagging,tiny] [--stride S]
//                                 [--pairs P] [--report FILE]
// --jobs: worker processes (3); --stride: every S-th position of the footer and the open
// frame only (1: all; the index block and the prefix always whole); --pairs: pairs per table
// (300); --report: where every failing copy is listed (stdout otherwise). A summary
// groups the failures by table, region, damage and broken check; the exit code is 1 where
// any copy broke it.
//
// How long (Release build, 3 workers on a shared 8-core machine): tiny, 8,500 copies, 30 s;
// small and lagging, 35,500 copies each, 4.5 minutes each; big and killed with --stride 16, 13,300 copies, 4
// minutes. Every position of big and killed (about 100,000 copies each) takes about an hour
// and a half; a copy costs 20 (small) to 60 (big) ms of one core. The sources are made first
// (the killed ones by the writer program), then the workers are forked.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "damageCheck.h"
#include "filedb/fileFormat.h"
#include "testSupport.h"

namespace {

using admintest::Damage;
using admintest::DamageSource;
using fdbtest::Bytes;

enum Kind { kXorFF, kXor01, kZero8, kZeroSector, kZeroPage };
const char* const kKindNames[] = {"xor 0xFF", "xor 0x01", "zero 8", "zero sector", "zero page"};

struct Edit {
  Kind kind;
  std::size_t at;
};

// Applies one edit; returns the bytes it may have changed.
Damage apply(Bytes& b, const Edit& e) {
  std::size_t from = e.at, n = 1;
  switch (e.kind) {
    case kXorFF: b[e.at] ^= 0xFF; break;
    case kXor01: b[e.at] ^= 0x01; break;
    case kZero8: n = 8; break;
    case kZeroSector: from = e.at / 512 * 512, n = 512; break;
    case kZeroPage: from = e.at / 4096 * 4096, n = 4096; break;
  }
  n = std::min(n, b.size() - from);
  if (e.kind != kXorFF && e.kind != kXor01) std::memset(b.data() + from, 0, n);
  return {from, from + n};
}

struct Table {
  const char* name;
  DamageSource source;
};

struct SweepCase {
  std::size_t table;
  std::string region;  // of the edit that lies in a frame (or the index block)
  std::vector<Edit> edits;
};

// Where position at lies, by the regions swept.
std::string regionOf(const DamageSource& s, std::size_t at) {
  const std::size_t lastClosed = s.lastClosedFrame();
  if (at < s.header) return at >= s.indexBlock() ? "index block +" + std::to_string(at - s.indexBlock()) : "header";
  if (at < lastClosed + 8) return "last closed frame's prefix";
  if (at + 8 >= s.openFrame && at < s.openFrame) return "last closed frame's trailing length";
  if (at + s.footer >= s.openFrame && at < s.openFrame) return "last closed frame's footer";
  if (at < s.openFrame) return "last closed frame's records";
  if (at < s.openFrame + 8) return "open frame's prefix";
  if (at >= s.end(s.records)) return "torn tail";
  return at >= s.namedEnd ? "records past the named end" : "open frame's records";
}

// The copy an edit list makes: the bytes each edit may have changed, and the damage the check
// places among the records (that in the frames: an edit of the index block changes no record).
struct Made {
  Bytes bytes;
  std::vector<Damage> windows;
  Damage damage{0, 0};
};

Made make(const DamageSource& s, const SweepCase& c) {
  Made m;
  m.bytes = s.bytes;
  for (const Edit& e : c.edits) m.windows.push_back(apply(m.bytes, e));
  m.damage = m.windows.front();
  for (const Damage& d : m.windows) {
    if (d.from >= s.header) m.damage = d;
  }
  return m;
}

// Tells copies apart by the positions they changed and the values there.
std::uint64_t fingerprint(const Bytes& original, const Made& m) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  const auto mix = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  std::set<std::size_t> changed;
  for (const Damage& d : m.windows) {
    for (std::size_t i = d.from; i < d.to; ++i) {
      if (original[i] != m.bytes[i]) changed.insert(i);
    }
  }
  for (std::size_t i : changed) {
    mix(i);
    mix(m.bytes[i]);
  }
  return h;
}

std::vector<SweepCase> casesOf(std::size_t t, const DamageSource& s, std::size_t stride, std::size_t pairs) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges{
      {s.indexBlock(), s.header},
      {s.lastClosedFrame(), s.lastClosedFrame() + 8},
      {s.openFrame - s.footer, s.bytes.size()},  // the footer, then the open frame
  };
  std::vector<SweepCase> cases;
  std::set<std::uint64_t> seen;
  const auto add = [&](SweepCase c) {
    Made m = make(s, c);
    if (m.bytes == s.bytes) return;
    if (!seen.insert(fingerprint(s.bytes, m)).second) return;
    cases.push_back(std::move(c));
  };
  for (const auto& [from, to] : ranges) {
    for (std::size_t at = from; at < to; ++at) {
      // The index block and the prefix whole; elsewhere every stride-th byte.
      if (stride > 1 && to - from > 8 + kIndexBlockSize && (at - from) % stride != 0) continue;
      for (Kind k : {kXorFF, kXor01, kZero8, kZeroSector, kZeroPage}) {
        add({t, regionOf(s, at), {{k, at}}});
      }
    }
  }
  // Pairs: the index block's open-frame position, table size or message count, and a byte of
  // the last closed frame or the open frame.
  std::mt19937_64 random(20261218 + t);
  const std::size_t lastClosed = s.lastClosedFrame();
  for (std::size_t i = 0; i < pairs && s.bytes.size() > lastClosed; ++i) {
    const Edit inBlock{static_cast<Kind>(random() % 3), s.indexBlock() + 8 + random() % 20};
    const Edit inFrame{static_cast<Kind>(random() % 5), lastClosed + random() % (s.bytes.size() - lastClosed)};
    add({t, "pair: " + regionOf(s, inBlock.at) + " and " + regionOf(s, inFrame.at), {inBlock, inFrame}});
  }
  return cases;
}

std::string describe(const Table& table, const SweepCase& c, const Made& m) {
  std::ostringstream out;
  out << table.name << ": ";
  for (std::size_t i = 0; i < c.edits.size(); ++i) {
    out << (i ? " + " : "") << kKindNames[c.edits[i].kind] << " at " << c.edits[i].at << " ("
        << regionOf(table.source, c.edits[i].at) << ")";
  }
  out << "; bytes " << m.damage.from << ".." << m.damage.to << " of " << table.source.bytes.size();
  return out.str();
}

// The worker: checks every jobs-th case from `first`, a line per failing check to `out`:
// "<case>\t<finding>".
void work(const std::vector<Table>& tables, const std::vector<SweepCase>& cases, std::size_t first,
          std::size_t jobs, const std::string& out) {
  std::ofstream file(out);
  for (std::size_t i = first; i < cases.size(); i += jobs) {
    const Table& table = tables[cases[i].table];
    const Made m = make(table.source, cases[i]);
    // A zeroed first sector takes the magic: no reader reads such a copy, each says why.
    const bool noMagic =
        std::any_of(m.windows.begin(), m.windows.end(), [](const Damage& d) { return d.from == 0; });
    // A negative message count is a damaged header (fileFormat.h).
    std::int32_t count = 0;
    std::memcpy(&count, m.bytes.data() + table.source.indexBlock() + 24, 4);
    const fdbErrorCode refused = noMagic ? FDB_INVALID_SIGNATURE : count < 0 ? FDB_HEADER_CORRUPTED : FDB_OK;
    for (const std::string& line : admintest::checkDamaged(table.source, m.bytes, m.damage, refused)) {
      std::string flat = line;
      std::replace(flat.begin(), flat.end(), '\n', '|');
      file << i << '\t' << flat << '\n';
    }
    file << i << "\tdone\n";
    file.flush();
  }
}

// What a failure is, for the summary: the check without its details.
std::string checkOf(const std::string& finding) {
  const std::size_t first = finding.find(": ");
  const std::size_t second = first == std::string::npos ? first : finding.find(": ", first + 2);
  return finding.substr(0, second);
}

std::string regionClass(const std::string& region) {
  return region.rfind("index block +", 0) == 0 ? "index block" : region;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t jobs = 3, stride = 1, pairs = 300;
  std::string only = "big,killed,small,lagging,tiny", report;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--jobs") jobs = std::max<std::size_t>(1, std::stoul(value));
    else if (arg == "--stride") stride = std::max<std::size_t>(1, std::stoul(value));
    else if (arg == "--pairs") pairs = std::stoul(value);
    else if (arg == "--tables") only = value;
    else if (arg == "--report") report = value;
    else {
      std::cerr << "unknown option " << arg << '\n';
      return 2;
    }
  }
  const fdbtest::Layout big{300, {"Account"}, {"Qty"}}, small{80, {"Account"}, {"Qty"}}, tiny{1, {"Account"}, {"Qty"}};
  using admintest::WriterEnd;
  std::vector<Table> tables;
  const auto want = [&](const char* name) { return ("," + only + ",").find(std::string(",") + name + ",") != std::string::npos; };
  if (want("big")) tables.push_back({"big", admintest::makeDamageSource(big, 2000, WriterEnd::kClosed)});
  if (want("killed")) {
    tables.push_back({"killed", admintest::makeDamageSource(big, 2000, WriterEnd::kFlushedThenKilledInAppend)});
  }
  if (want("small")) tables.push_back({"small", admintest::makeDamageSource(small, 150, WriterEnd::kClosed)});
  if (want("lagging")) {
    tables.push_back(
        {"lagging", admintest::makeDamageSource(small, 150, WriterEnd::kLaggingThenKilledInAppend, 130)});
  }
  if (want("tiny")) tables.push_back({"tiny", admintest::makeDamageSource(tiny, 5, WriterEnd::kClosed)});

  std::vector<SweepCase> cases;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const DamageSource& s = tables[t].source;
    const std::vector<SweepCase> more = casesOf(t, s, stride, pairs);
    std::cerr << tables[t].name << ": " << s.bytes.size() << " bytes, open frame at " << s.openFrame
              << ", last closed frame at " << s.lastClosedFrame() << ", index block names " << s.named
              << " record(s) and ends the table at " << s.namedEnd << "; " << more.size() << " copies\n";
    cases.insert(cases.end(), more.begin(), more.end());
  }

  fdbtest::TempDir outputs;
  const auto started = std::chrono::steady_clock::now();
  std::vector<pid_t> workers;
  for (std::size_t k = 0; k < jobs; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      work(tables, cases, k, jobs, outputs.file("worker" + std::to_string(k)));
      std::fflush(nullptr);
      _exit(0);
    }
    workers.push_back(pid);
  }
  for (pid_t pid : workers) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cerr << "worker " << pid << " ended with " << status << '\n';
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::map<std::size_t, std::vector<std::string>> failures;
  std::size_t done = 0;
  for (std::size_t k = 0; k < jobs; ++k) {
    std::ifstream in(outputs.file("worker" + std::to_string(k)));
    for (std::string line; std::getline(in, line);) {
      const std::size_t tab = line.find('\t');
      const std::size_t i = std::stoul(line.substr(0, tab));
      const std::string finding = line.substr(tab + 1);
      if (finding == "done") ++done;
      else failures[i].push_back(finding);
    }
  }
  std::ofstream reportFile;
  if (!report.empty()) reportFile.open(report);
  std::ostream& out = report.empty() ? std::cout : reportFile;
  // table, region, damage kinds, check -> count and the first case.
  std::map<std::string, std::pair<std::size_t, std::size_t>> groups;
  for (const auto& [i, findings] : failures) {
    const SweepCase& c = cases[i];
    const Made m = make(tables[c.table].source, c);
    out << describe(tables[c.table], c, m) << '\n';
    std::string kinds;
    for (const Edit& e : c.edits) kinds += std::string(kinds.empty() ? "" : " + ") + kKindNames[e.kind];
    std::set<std::string> checks;
    for (const std::string& f : findings) {
      out << "    " << f.substr(0, 600) << '\n';
      checks.insert(checkOf(f));
    }
    for (const std::string& check : checks) {
      auto& g = groups[std::string(tables[c.table].name) + " | " + regionClass(c.region) + " | " + kinds + " | " + check];
      if (g.first++ == 0) g.second = i;
    }
  }
  std::cout << done << " of " << cases.size() << " copies checked in " << static_cast<long>(seconds) << " s; "
            << failures.size() << " break the invariant\n";
  for (const auto& [key, g] : groups) {
    std::cout << g.first << "x  " << key << "\n      e.g. " << describe(tables[cases[g.second].table], cases[g.second],
                                                                    make(tables[cases[g.second].table].source, cases[g.second]))
              << '\n';
  }
  return failures.empty() && done == cases.size() ? 0 : 1;
}
