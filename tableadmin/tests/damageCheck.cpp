#include "damageCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "adminTestSupport.h"
#include "readersSupport.h"
#include "testSupport.h"

namespace admintest {

namespace {

using fdbtest::Bytes;

// What one damaged copy showed, a line per broken check: "<reader or tool>: <check>: <detail>".
class Findings {
 public:
  void add(const std::string& who, const std::string& check, const std::string& detail) {
    lines_.push_back(who + ": " + check + ": " + detail);
  }
  void expect(bool ok, const std::string& who, const std::string& check, const std::string& detail = "") {
    if (!ok) add(who, check, detail);
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

std::string text(const std::vector<std::uint32_t>& ids) {
  std::ostringstream out;
  out << ids.size() << " record(s)";
  if (!ids.empty()) out << " [" << ids.front() << ".." << ids.back() << "]";
  std::vector<std::uint32_t> gaps;
  for (std::size_t i = 1; i < ids.size() && gaps.size() < 6; ++i) {
    if (ids[i] != ids[i - 1] + 2) gaps.push_back(ids[i - 1]);
  }
  for (std::uint32_t g : gaps) out << " gap after " << g;
  return out.str();
}

bool isSubsequence(const std::vector<std::uint32_t>& part, const std::vector<std::uint32_t>& whole) {
  auto at = whole.begin();
  for (std::uint32_t id : part) {
    at = std::find(at, whole.end(), id);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

std::vector<std::uint32_t> lastOf(const std::vector<std::uint32_t>& ids, std::size_t n) {
  return std::vector<std::uint32_t>(ids.end() - static_cast<long>(std::min(n, ids.size())), ids.end());
}

struct Named {
  const char* who;
  LibraryRead read;
};

// Every library reader of the file at path (their WARNINGs are not checked here: the tools
// show them).
std::vector<Named> libraryReads(const std::string& path, const fdbtest::Layout& layout) {
  fdbtest::LogCapture log;
  std::vector<Named> reads;
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  if (!t) {
    LibraryRead failed;
    failed.rc = rc;
    reads.push_back({"opening a reader", failed});
    return reads;
  }
  reads.push_back({"forward iterator", admintest::iterate(t.get(), false)});
  reads.push_back({"backward iterator", admintest::iterate(t.get(), true)});
  reads.push_back({"mt_scan", admintest::scan(t.get(), 0)});
  reads.push_back({"raw scan", admintest::scan(t.get(), 1)});
  reads.push_back({"forward frame walk", admintest::scanFrames(t.get(), false)});
  reads.push_back({"backward frame walk", admintest::scanFrames(t.get(), true)});
  fdbtest::Table watched(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  if (watched) reads.push_back({"message watcher", admintest::watchFromFirst(watched.get(), reads[0].read.ids.size())});
  return reads;
}

// The uniform id after the last one a writer of the table at path names, as the engine takes
// it for its next record; 0 with a finding when no writer opens it.
std::uint32_t nextIdOfWriter(const std::string& path, const fdbtest::Layout& layout, Findings* f,
                             const std::string& who) {
  fdbtest::LogCapture log;
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table writer(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
  if (!writer) {
    f->add(who, "a writer opens it", "code " + std::to_string(rc));
    return 0;
  }
  std::uint32_t last = 0;
  f->expect(mt_getLastUniformMessageId(writer.get(), &last) == FDB_OK, who, "names its last uniform id");
  return last + 1;
}

// The seek by uniform id over the table at path (bytes) finds every record the readers
// returned: its id, its number (its place in the table, whatever was lost before it) and the
// master where reading it begins. The watcher started at the first record after the damage and
// at the first one past the end the index block names hands over the readers' records from
// there on. A seek goes by ids in order: where a changed id reads out of order, it is not held
// to this.
void checkSeekAndWatcherStart(const std::string& path, const DamageSource& s, const Bytes& bytes,
                              const Damage& damage, const std::vector<std::uint32_t>& returned,
                              const std::map<std::uint32_t, std::uint32_t>& placeOf, Findings* f) {
  if (std::adjacent_find(returned.begin(), returned.end(), std::greater_equal<std::uint32_t>()) != returned.end()) {
    return;
  }
  // Records read back from the table's end behind damage in the frames are numbered by the
  // block's count: where a changed count still holds together, their numbers follow it.
  const std::size_t count = s.indexBlock() + 24;
  const bool countChanged = damage.from >= s.header && bytes.size() >= count + 4 &&
                            std::memcmp(bytes.data() + count, s.bytes.data() + count, 4) != 0;
  fdbtest::LogCapture log;
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table t(fdbtest::openTable(path, s.layout, TABLE_FILE_READ, &rc));
  if (!t) return;  // the readers say why
  const auto placeOfId = [&](std::uint32_t id) {
    const auto at = placeOf.find(id);
    return at == placeOf.end() ? 0u : at->second;
  };
  for (std::uint32_t id : returned) {
    const std::uint32_t n = placeOfId(id);
    std::uint32_t found = id;
    std::int32_t number = -1;
    const fdbErrorCode sought = mt_seekUniformId(t.get(), &found, &number);
    std::int64_t at = -1;
    tableFileTell(mt_getMasterFile(t.get()), &at);
    const auto before = static_cast<std::int64_t>(n <= 1 ? s.header : s.end(n - 1));
    const bool numbered = number == static_cast<std::int32_t>(n) || (countChanged && n > 0 && s.start(n) >= damage.to);
    f->expect(sought == FDB_OK && found == id && numbered && at == before,
              "mt_seekUniformId", "finds every record the readers return",
              "wanted " + std::to_string(id) + ": code " + std::to_string(sought) + ", id " + std::to_string(found) +
                  ", number " + std::to_string(number) + " (expected " + std::to_string(n) + "), at " +
                  std::to_string(at) + " (expected " + std::to_string(before) + ")");
  }
  std::vector<std::uint32_t> starts;
  const auto afterDamage = std::find_if(returned.begin(), returned.end(), [&](std::uint32_t id) {
    const std::uint32_t n = placeOfId(id);
    return n > 0 && s.start(n) >= damage.to;
  });
  if (afterDamage != returned.end()) starts.push_back(*afterDamage);
  const auto pastEnd =
      s.named < s.records ? std::find(returned.begin(), returned.end(), s.idOf(s.named + 1)) : returned.end();
  if (pastEnd != returned.end()) starts.push_back(*pastEnd);
  for (std::uint32_t id : starts) {
    if (id > 0x7FFFFFFFu) continue;  // no watch starts there
    const auto from = std::find(returned.begin(), returned.end(), id);
    std::vector<std::uint32_t> rest(from, returned.end());
    // The watcher hands over no record beyond 2^31 - 1.
    rest.erase(std::find_if(rest.begin(), rest.end(), [](std::uint32_t r) { return r > 0x7FFFFFFFu; }), rest.end());
    const LibraryRead watched = admintest::watchFrom(t.get(), static_cast<std::int32_t>(id), rest.size());
    f->expect(watched.ids == rest, "message watcher from " + std::to_string(id),
              "hands over the readers' records from there on", text(watched.ids) + ", the readers " + text(rest));
  }
}

}  // namespace

std::size_t DamageSource::strings(std::uint32_t record) const {
  std::size_t at = start(record) + 35;
  for (std::uint32_t i = 0; i < layout.numericFields(); ++i) at += bytes[at] == MT_NUMERIC_NULL ? 1 : 9;
  return at;
}

std::uint32_t DamageSource::idOf(std::uint32_t record) const {
  return fdbtest::makeRecord(record, layout).header.uniformId;
}

std::size_t DamageSource::lastClosedFrame() const {
  std::size_t last = header;
  for (std::size_t f : places.frame) {
    if (f < openFrame) last = f;
  }
  return last;
}

DamageSource makeDamageSource(const fdbtest::Layout& layout, std::uint32_t records, WriterEnd end,
                              std::uint32_t flushed) {
  DamageSource s;
  s.layout = layout;
  s.records = records;
  s.writerEnd = end;
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  const auto fail = [&](const std::string& what, int code) {
    throw std::runtime_error("writing the source table: " + what + " gave " + std::to_string(code));
  };
  if (end == WriterEnd::kClosed) {
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table writer(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
    if (!writer) fail("mt_open", rc);
    if ((rc = fdbtest::writeRange(writer.get(), layout, 1, records)) != FDB_OK) fail("writing", rc);
    if ((rc = mt_flush(writer.get())) != FDB_OK) fail("mt_flush", rc);
    if ((rc = mt_close(writer.get())) != FDB_OK) fail("mt_close", rc);
  } else {
    // Killed while appending the next record, 60 of its bytes written.
    std::string script = fdbtest::tableLine(path, layout) + "\nopen 1\n";
    if (end == WriterEnd::kLaggingThenKilledInAppend) {
      if (flushed == 0 || flushed >= records) fail("the records flushed", static_cast<int>(flushed));
      script += "gen 1 " + std::to_string(flushed) + "\nflush\ngen " + std::to_string(flushed + 1) + " " +
                std::to_string(records) + "\n";
    } else {
      script += "gen 1 " + std::to_string(records) + "\n";
      if (end == WriterEnd::kFlushedThenKilledInAppend) script += "flush\n";
    }
    const std::string next = std::to_string(records + 1);
    const int code = fdbtest::runWriter(script + "die append 1 60\ngen " + next + " " + next + "\n");
    if (code != 128 + SIGKILL) fail("the writer program", code);
  }
  s.bytes = fdbtest::readBytes(path);
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
  if (!t) fail("opening a reader", rc);
  s.footer = mt_getFrameFooterSize(t.get());
  s.header = tableStorage_getHeaderSize(t->storage);
  s.places = fdbtest::placesOf(s.bytes, s.header, s.footer, layout.messagesPerFrame, records);
  std::int64_t openFrame = 0, tableSize = 0;
  std::memcpy(&openFrame, s.bytes.data() + s.indexBlock() + 8, 8);
  std::memcpy(&tableSize, s.bytes.data() + s.indexBlock() + 16, 8);
  std::memcpy(&s.named, s.bytes.data() + s.indexBlock() + 24, 4);
  std::memcpy(&s.namedLast, s.bytes.data() + s.indexBlock() + 48, 4);
  s.openFrame = static_cast<std::size_t>(openFrame);
  s.namedEnd = static_cast<std::size_t>(tableSize);
  return s;
}

std::vector<std::string> checkDamaged(const DamageSource& s, const Bytes& bytes, Damage damage,
                                      fdbErrorCode refusedWith) {
  Findings f;
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  fdbtest::writeBytes(path, bytes);

  // A damaged open-frame position, table size or count names no end that readers could go by.
  const std::size_t tableEnd = s.indexBlock() + 8;
  const bool endDamaged = bytes.size() >= s.header && !std::equal(bytes.begin() + static_cast<long>(tableEnd),
                                                                   bytes.begin() + static_cast<long>(tableEnd + 20),
                                                                   s.bytes.begin() + static_cast<long>(tableEnd));
  // Ground truth: the records the copy still holds whole, and which of them every reader must
  // return (up to the end the index block names; after damage beyond it, only those before).
  std::vector<std::uint32_t> whole, mustReturn;
  for (std::uint32_t i = 1; i <= s.records; ++i) {
    if (s.end(i) > bytes.size() || (s.start(i) < damage.to && s.end(i) > damage.from)) continue;
    whole.push_back(s.idOf(i));
    // Past the end the index block names, only what no damage in the open frame precedes.
    // Where the block names no end, only what no damage in the frames precedes.
    const bool before = damage.to <= s.header || s.start(i) < damage.from;
    if (endDamaged ? before : i <= s.named || !(damage.from < s.start(i) && damage.to > s.namedEnd)) {
      mustReturn.push_back(s.idOf(i));
    }
  }

  // The readers.
  std::vector<Named> reads = libraryReads(path, s.layout);
  const admintest::Result printed = admintest::runHere({"print", path});
  // tabledump reads as the raw scan does, in a process of its own: it runs where its exit code
  // and messages add something (below).
  const auto dump = [&] {
    admintest::RunOptions options;
    options.program = admintest::tabledumpPath();
    // Under AddressSanitizer the leak check at its exit costs most of its run; the scan it makes
    // is checked for leaks in this process (the raw scan above), its own code by its tests.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0");
    return admintest::run({path}, options);
  };
  if (refusedWith != FDB_OK) {
    // Nothing can be read: every reader and tool says why with the documented code.
    for (const Named& r : reads) {
      f.expect(r.read.rc == refusedWith && r.read.ids.empty(), r.who, "refuses with the documented code",
               "code " + std::to_string(r.read.rc) + ", " + text(r.read.ids));
    }
    f.expect(printed.code == refusedWith, "tableadmin print", "refuses with the documented code",
             "exit " + std::to_string(printed.code) + ": " + printed.err);
    const admintest::Result dumped = dump();
    f.expect(dumped.code == 1 && dumped.err.find("error " + std::to_string(refusedWith) + ":") != std::string::npos,
             "tabledump", "fails naming the documented code",
             "exit " + std::to_string(dumped.code) + ": " + dumped.err);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"compact", path}, std::vector<std::string>{"compact", "--keep-readable", path}}) {
      const admintest::Result compact = admintest::runHere(args);
      f.expect(compact.code == refusedWith, "tableadmin " + args[0] + (args.size() > 2 ? " --keep-readable" : ""),
               "refuses with the documented code", "exit " + std::to_string(compact.code) + ": " + compact.err);
      f.expect(
          fdbtest::readBytes(path) == bytes && admintest::listFolder(dir.path()) == std::vector<std::string>{"T_in"},
          "tableadmin " + args[0], "changes nothing");
    }
    fdbErrorCode rc = FDB_OK;
    {
      fdbtest::LogCapture log;
      fdbtest::Table writer(fdbtest::openTable(path, s.layout, TABLE_FILE_READ_WRITE, &rc));
    }
    // A file cut inside its header holds no record: a writer may make it anew.
    if (refusedWith != FDB_FILE_TOO_SHORT) {
      f.expect(rc == refusedWith, "writer", "refuses with the documented code", "code " + std::to_string(rc));
      f.expect(fdbtest::readBytes(path) == bytes, "writer", "a refusal changes nothing");
    }
    return f.lines();
  }

  // The uniform id the copy holds at each record's place: a changed byte there, the record's
  // two lengths still agreeing, reads back as another id that no reader can tell from the
  // right one (the format has no checksum). Records are ordered by their place in the file.
  std::vector<std::uint32_t> idAt(s.records + 1, 0);
  std::map<std::uint32_t, std::uint32_t> placeOf;
  for (std::uint32_t i = s.records; i >= 1; --i) {
    idAt[i] = s.idOf(i);
    if (s.start(i) + 8 <= bytes.size()) std::memcpy(&idAt[i], bytes.data() + s.start(i) + 4, 4);
    placeOf[idAt[i]] = i;
  }
  const auto inFileOrder = [&](std::uint32_t a, std::uint32_t b) {
    const auto pa = placeOf.find(a), pb = placeOf.find(b);
    const std::uint64_t ka = pa == placeOf.end() ? s.records + 1ull + a : pa->second;
    const std::uint64_t kb = pb == placeOf.end() ? s.records + 1ull + b : pb->second;
    return ka < kb;
  };
  // Every record some reader returned: the ids, and the longest list in file order (a
  // damaged id may repeat another, so the ids alone do not give the order).
  const std::vector<std::uint32_t> printedIds = admintest::printedIds(printed.out);
  std::vector<std::uint32_t> returnedById = printedIds;
  std::vector<std::uint32_t> returned = printedIds;
  for (const Named& r : reads) {
    returnedById.insert(returnedById.end(), r.read.ids.begin(), r.read.ids.end());
    if (r.read.ids.size() > returned.size()) returned = r.read.ids;
  }
  std::sort(returnedById.begin(), returnedById.end());
  returnedById.erase(std::unique(returnedById.begin(), returnedById.end()), returnedById.end());
  if (returnedById.size() > returned.size()) {
    returned = returnedById;
    std::stable_sort(returned.begin(), returned.end(), inFileOrder);
  }
  // Those the index block names that nobody returned.
  std::uint32_t missing = 0;
  // The highest uniform id the table ever held: that of a record some reader returned, as its
  // writer gave it, or the one the index block names.
  std::uint32_t highest = s.namedLast;
  // A record is found where its id was returned, but no more records by one id than a reader
  // returned it: a damaged record whose changed id reads as another's is found only where that id
  // came once more. The records outside the damage take theirs first.
  std::map<std::uint32_t, std::size_t> times;
  const auto count = [&](const std::vector<std::uint32_t>& ids) {
    std::map<std::uint32_t, std::size_t> here;
    for (std::uint32_t id : ids) ++here[id];
    for (const auto& t : here) times[t.first] = std::max(times[t.first], t.second);
  };
  count(returned);
  count(printedIds);
  for (const Named& r : reads) count(r.read.ids);
  const auto damaged = [&](std::uint32_t i) {
    return s.end(i) > bytes.size() || (s.start(i) < damage.to && s.end(i) > damage.from);
  };
  std::vector<bool> found(s.records + 1, false);
  for (bool inDamage : {false, true}) {
    for (std::uint32_t i = 1; i <= s.records; ++i) {
      if (damaged(i) != inDamage) continue;
      const auto t = times.find(idAt[i]);
      if (t != times.end() && t->second > 0) {
        --t->second;
        found[i] = true;
      }
    }
  }
  for (std::uint32_t i = 1; i <= s.records; ++i) {
    if (i <= s.named && !found[i]) ++missing;
    if (found[i]) highest = std::max(highest, s.idOf(i));
  }
  // Where the index block names every record, readers can count exactly those they missed.
  const bool namesAll = s.named == s.records && !endDamaged;
  const std::uint32_t unread =
      namesAll && returned.size() < s.records ? s.records - static_cast<std::uint32_t>(returned.size()) : missing;
  const std::string missingText = std::to_string(missing) + " named record(s) nobody returns";

  const bool cutFile = bytes.size() < s.bytes.size();
  // Past the end the index block names (the open frame or torn tail of a killed writer's table),
  // bytes that cannot be a record end the watch with 18.
  const bool beyondNamedEnd =
      (s.namedEnd < s.bytes.size() && damage.to > s.namedEnd) || (endDamaged && damage.to > s.header);
  // The watcher hands over no record beyond 2^31 - 1 and stops there with 20.
  const auto beyondIds = std::find_if(returned.begin(), returned.end(), [](std::uint32_t id) { return id > 0x7FFFFFFFu; });
  for (const Named& r : reads) {
    const bool watcher = std::string(r.who) == "message watcher";
    if (watcher && beyondIds != returned.end()) {
      f.expect(r.read.rc == FDB_INDEX_OUT_OF_BOUNDS &&
                   r.read.ids == std::vector<std::uint32_t>(returned.begin(), beyondIds),
               r.who, "stops with 20 before the first uniform id beyond 2^31 - 1",
               "code " + std::to_string(r.read.rc) + ", " + text(r.read.ids) + ", the others " + text(returned));
      continue;
    }
    f.expect(r.read.rc == FDB_OK || (watcher && beyondNamedEnd && r.read.rc == FDB_CONSISTENCY_ERROR), r.who,
             "ends without error", "code " + std::to_string(r.read.rc));
    f.expect(r.read.ids == returned, r.who, "returns what the other readers return",
             text(r.read.ids) + ", the others " + text(returned));
    std::vector<std::uint32_t> byId = r.read.ids;
    std::sort(byId.begin(), byId.end());
    f.expect(std::includes(byId.begin(), byId.end(), mustReturn.begin(), mustReturn.end()), r.who,
             "returns every whole record up to the end the index block names",
             text(r.read.ids) + ", whole " + text(mustReturn));
    // The frame walks report to the log only; the watcher, which follows a table, reports what
    // it passed over, not the end of a cut file. A watch that ends with 18 there has said so.
    const bool watchEnded = watcher && beyondNamedEnd && r.read.rc == FDB_CONSISTENCY_ERROR;
    if (std::string(r.who).find("frame walk") != std::string::npos || (watcher && cutFile) || watchEnded) continue;
    const bool reported = r.read.cut || r.read.damagedFrames > 0;
    if (missing > 0) f.expect(reported, r.who, "reports the records nobody returns", missingText);
    // What it counts as not read (also where nothing is missing: a damaged length over records
    // that all read loses none): where the block names every record, every record it does not
    // return; else the records the block names that nobody returns. A damaged block names no
    // count to go by: at least one where named records are missing.
    if (reported && !r.read.cut && (!endDamaged || missing > 0)) {
      f.expect(endDamaged ? r.read.lostRecords >= 1 : r.read.lostRecords == (namesAll ? unread : missing), r.who,
               "reports how many could not be read", "says " + std::to_string(r.read.lostRecords) + ", " + missingText);
    }
  }
  // Where a reader reports something or named records are missing.
  const bool anyReport =
      printed.code != 0 || missing > 0 ||
      std::any_of(reads.begin(), reads.end(), [](const Named& r) { return r.read.damagedFrames > 0 || r.read.cut; });
  struct Tool {
    const char* who;
    admintest::Result run;
    int failure;
  };
  std::vector<Tool> tools{{"tableadmin print", printed, FDB_CONSISTENCY_ERROR}};
  if (anyReport) tools.push_back({"tabledump", dump(), 1});
  for (const Tool& tool : tools) {
    f.expect(admintest::printedIds(tool.run.out) == returned, tool.who, "prints what the readers return",
             text(admintest::printedIds(tool.run.out)) + ", the readers " + text(returned));
    if (missing > 0) {
      f.expect(tool.run.code == tool.failure && tool.run.err.find("FileDB/C WARNING: ") != std::string::npos, tool.who,
               "fails with a WARNING for the records nobody returns",
               "exit " + std::to_string(tool.run.code) + ", " + missingText + ": " + tool.run.err);
    }
  }
  checkSeekAndWatcherStart(path, s, bytes, damage, returned, placeOf, &f);
  // The last K: the last record, a walk back over the damage, and every record.
  const std::size_t after =
      static_cast<std::size_t>(std::count_if(returned.begin(), returned.end(), [&](std::uint32_t id) {
        const auto at = placeOf.find(id);
        return at != placeOf.end() && s.start(at->second) >= damage.to;
      }));
  for (std::size_t k : {std::size_t{1}, after + 2, returned.size() + 1}) {
    const std::string who = "tableadmin print --lines " + std::to_string(k);
    const admintest::Result lines = admintest::runHere({"print", "--lines", std::to_string(k), path});
    f.expect(admintest::printedIds(lines.out) == lastOf(returned, k), who, "prints the last K the readers return",
             text(admintest::printedIds(lines.out)) + ", expected " + text(lastOf(returned, k)) + ": " + lines.err);
    if (missing > 0 && k > returned.size()) {
      f.expect(lines.code == FDB_CONSISTENCY_ERROR, who, "fails for the records nobody returns",
               "exit " + std::to_string(lines.code) + ", " + missingText);
    }
  }

  // The writer opens a copy and appends: what the readers returned stays, the new record comes
  // after it with an id never given before.
  {
    const std::string copy = dir.file("W_in");
    fdbtest::writeBytes(copy, bytes);
    fdbErrorCode rc = FDB_OK;
    std::uint32_t next = 0;
    {
      fdbtest::LogCapture log;
      fdbtest::Table writer(fdbtest::openTable(copy, s.layout, TABLE_FILE_READ_WRITE, &rc));
      if (writer) {
        std::uint32_t last = 0;
        f.expect(mt_getLastUniformMessageId(writer.get(), &last) == FDB_OK, "writer", "names its last uniform id");
        next = last + 1;
        fdbtest::OwnedRecord r = fdbtest::makeRecord(s.records + 2, s.layout);
        r.header.uniformId = next;
        f.expect(fdbtest::writeRecord(writer.get(), r) == FDB_OK, "writer", "appends");
      }
    }
    if (rc != FDB_OK) {
      f.expect(fdbtest::readBytes(copy) == bytes, "writer", "a refusal changes nothing", "code " + std::to_string(rc));
    } else {
      f.expect(next > highest, "writer", "gives no uniform id twice",
               "next id " + std::to_string(next) + ", the table held " + std::to_string(highest));
      for (const Named& r : libraryReads(copy, s.layout)) {
        if (std::string(r.who) == "message watcher") continue;
        const std::string who = std::string(r.who) + " after the writer";
        f.expect(r.read.rc == FDB_OK && isSubsequence(returned, r.read.ids) && !r.read.ids.empty() &&
                     r.read.ids.back() == next,
                 who, "returns every record returned before, then the new one",
                 "code " + std::to_string(r.read.rc) + ", " + text(r.read.ids) + ", before " + text(returned));
        f.expect(isSubsequence(whole, r.read.ids), who, "the writer kept every whole record",
                 text(r.read.ids) + ", whole " + text(whole));
      }
    }
  }

  // Compaction.
  const std::vector<std::string> folder = admintest::listFolder(dir.path());
  const admintest::Result plain = admintest::runHere({"compact", path});
  if (missing > 0) {
    f.expect(plain.code == FDB_CONSISTENCY_ERROR, "tableadmin compact", "refuses the table",
             "exit " + std::to_string(plain.code) + ", " + missingText + ": " + plain.err);
  }
  if (plain.code != 0) {
    f.expect(fdbtest::readBytes(path) == bytes && admintest::listFolder(dir.path()) == folder, "tableadmin compact",
             "a refusal changes nothing");
    const admintest::Result kept = admintest::runHere({"compact", "--keep-readable", path});
    const std::string who = "tableadmin compact --keep-readable";
    f.expect(kept.code == 0, who, "compacts", "exit " + std::to_string(kept.code) + ": " + kept.err);
    std::vector<std::string> backups;
    for (const std::string& name : admintest::listFolder(dir.path())) {
      if (std::find(folder.begin(), folder.end(), name) == folder.end()) backups.push_back(name);
    }
    if (missing > 0) {
      const std::string says = "record(s) could not be read; the damaged file is kept as '";
      const std::size_t at = kept.err.find(says);
      const std::size_t number = kept.err.rfind(' ', at == std::string::npos ? 0 : at - 2);
      const std::uint32_t n =
          at == std::string::npos || number == std::string::npos
              ? 0
              : static_cast<std::uint32_t>(std::strtoul(kept.err.c_str() + number + 1, nullptr, 10));
      // Where the block's end is damaged, the count may be unknown: the backup is kept all the same.
      const bool unknown = endDamaged && kept.err.find("how many record(s) could not be read is not known; the damaged "
                                                       "file is kept as '") != std::string::npos;
      f.expect(unknown || (at != std::string::npos && (namesAll ? n == unread : n >= (endDamaged ? 1 : missing))), who,
               "says how many records it could not copy and names the backup", missingText + ": " + kept.err);
      f.expect(backups.size() == 1 && fdbtest::readBytes(dir.file(backups.empty() ? "" : backups[0])) == bytes, who,
               "keeps the damaged file byte for byte");
    }
    const admintest::Result copied = admintest::runHere({"print", path});
    f.expect(admintest::printedIds(copied.out) == returned && copied.code == 0, who,
             "the copy holds what the readers returned",
             text(admintest::printedIds(copied.out)) + ", the readers " + text(returned) + ": " + copied.err);
    if (kept.code == 0) {
      const std::uint32_t next = nextIdOfWriter(path, s.layout, &f, who);
      f.expect(next > highest, who, "gives no uniform id twice",
               "next id " + std::to_string(next) + ", the table held " + std::to_string(highest));
    }
  } else {
    f.expect(admintest::printedIds(admintest::runHere({"print", path}).out) == returned, "tableadmin compact",
             "the copy holds what the readers returned");
    const std::uint32_t next = nextIdOfWriter(path, s.layout, &f, "tableadmin compact");
    f.expect(next > highest, "tableadmin compact", "gives no uniform id twice",
             "next id " + std::to_string(next) + ", the table held " + std::to_string(highest));
  }
  return f.lines();
}

}  // namespace admintest
