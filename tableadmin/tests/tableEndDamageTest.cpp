// The open frame, the index block and the header of a small table, damaged byte class by byte
// class (a byte XOR 0xFF, 8, 512 or 4096 bytes zeroed where a lost sector or page lies, a cut),
// on a table closed cleanly (flushed: its index block names every record) and on one left by a
// writer killed inside an append (its index block names the closed frame only, the file ends
// in a torn record), and on one whose writer flushed inside the open frame, appended more
// records and was killed inside an append (its index block names the flushed records, so it
// ends the table inside the open frame, with whole records and a torn one after that end).
// Each damaged copy goes through every reader: the forward and backward iterator, mt_scan, the
// raw scan, the frame walks both ways, the message watcher (from the first record, from the
// first after the damage and from the first past the end the index block names), the seek by
// uniform id, `tableadmin print`, `print --lines K`, `tabledump`; then through a writer that
// opens it (recovering it where its index block does not agree with the file) and appends; and
// through `compact` with and without `--keep-readable`. What holds for every copy:
//
// - the readers agree: each returns the same records, and every whole record up to the end
//   the index block names, also those after damage in the open frame, and the whole records
//   after that end that no damage past it precedes;
// - every record the index block names that no reader returns is reported, with its count
//   (the tools fail: `print` 18, `tabledump` 1; plain `compact` refuses and changes nothing;
//   `compact --keep-readable` says how many it could not copy and keeps the damaged file);
// - a writer that opens the copy keeps every whole record (it may refuse the table, leaving the
//   file byte for byte as it was), and a compacted copy holds exactly what the readers returned;
// - no uniform id is given twice: the id after the last one the writer (or the compacted
//   table) names lies above every id the table ever held.
//
// A header that cannot be read is refused by every reader, the writer and compact with the
// documented code, and nothing changes.
//
// Each failure names the table, the bytes and the mutation, the reader or tool and the check.
// The tools run in this process (tableadmin's own command line) where that is the same code;
// tabledump, a program of its own over the other library build, runs as a process.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "adminTestSupport.h"
#include "filedb/fileFormat.h"
#include "mtTestSupport.h"
#include "readersSupport.h"
#include "testSupport.h"

namespace {

using admintest::LibraryRead;
using fdbtest::Bytes;

constexpr std::uint32_t kPerFrame = 80;
constexpr std::uint32_t kRecords = 150;  // frame 0 closed, 70 records (about 9 KiB) in the open frame
constexpr std::uint32_t kFlushed = 130;  // the lagging table's last flush: 50 records into the open frame
const fdbtest::Layout kLayout{kPerFrame, {"Account"}, {"Qty"}};

// Index block fields, from its start (fileFormat.h).
constexpr std::size_t kOpenFramePosition = 8, kTableSize = 16, kMessageCount = 24, kAdminToConnMsgId = 28 + 12,
                      kLastUniform = 48;

std::uint32_t idOf(std::uint32_t record) { return fdbtest::makeRecord(record, kLayout).header.uniformId; }

enum TableKind : unsigned { kClean = 1, kKilled = 2, kLagging = 4 };
constexpr unsigned kAllTables = kClean | kKilled | kLagging;

// One table as its writer left it, and where its parts lie.
struct Source {
  unsigned kind = 0;
  Bytes bytes;
  fdbtest::RecordPlaces places;  // records 1..kRecords, frames 0 and 1 (the open one)
  std::size_t header = 0;        // H: the first frame starts there
  std::size_t footer = 0;
  std::uint32_t named = 0;      // records its index block names
  std::uint32_t namedLast = 0;  // the last uniform id its index block names
  std::size_t indexBlock() const { return header - kIndexBlockSize; }
  std::size_t openFrame() const { return places.frame.back(); }
  // Where its index block ends the table: the open frame's start, or the last record it names.
  std::size_t namedEnd() const { return named % kPerFrame == 0 ? openFrame() : end(named); }
  std::size_t start(std::uint32_t record) const { return places.start[record - 1]; }
  std::size_t end(std::uint32_t record) const { return places.end[record - 1]; }
  // Where record's string fields begin (after its one numeric field, null or not).
  std::size_t strings(std::uint32_t record) const {
    return start(record) + 35 + (bytes[start(record) + 35] == MT_NUMERIC_NULL ? 1 : 9);
  }
};

// The tables, written once in a folder of their own: the one closed cleanly here, the others
// by the writer program, which kills itself inside an append.
const Source& source(unsigned kind) {
  static const std::vector<Source> sources = [] {
    fdbtest::TempDir dir;
    const std::string path = dir.file("T_in");
    std::vector<Source> made(3);
    {
      fdbErrorCode rc = FDB_OK;
      fdbtest::Table writer(fdbtest::openTable(path, kLayout, TABLE_FILE_CREATE, &rc));
      EXPECT_EQ(rc, FDB_OK);
      EXPECT_EQ(fdbtest::writeRange(writer.get(), kLayout, 1, kRecords), FDB_OK);
      EXPECT_EQ(mt_flush(writer.get()), FDB_OK);
      EXPECT_EQ(mt_close(writer.get()), FDB_OK);
    }
    made[0].bytes = fdbtest::readBytes(path);
    made[0].kind = kClean;
    made[0].named = kRecords;
    // Written by the writer program (`steps` after its open), then killed while appending the
    // next record, 60 of its bytes written.
    const auto killedAfter = [&](const std::string& steps, Source* out, unsigned kind, std::uint32_t named) {
      std::remove(path.c_str());
      EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, kLayout) + "\nopen 1\n" + steps + "die append 1 60\ngen " +
                                   std::to_string(kRecords + 1) + " " + std::to_string(kRecords + 1) + "\n"),
                128 + SIGKILL);
      out->bytes = fdbtest::readBytes(path);
      out->kind = kind;
      out->named = named;
    };
    killedAfter("gen 1 " + std::to_string(kRecords) + "\n", &made[1], kKilled, kPerFrame);
    // Flushed after kFlushed records: the block lags inside the open frame.
    killedAfter("gen 1 " + std::to_string(kFlushed) + "\nflush\ngen " + std::to_string(kFlushed + 1) + " " +
                    std::to_string(kRecords) + "\n",
                &made[2], kLagging, kFlushed);
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, kLayout, TABLE_FILE_READ, &rc));
    EXPECT_EQ(rc, FDB_OK);
    for (Source& s : made) {
      s.footer = mt_getFrameFooterSize(t.get());
      s.header = tableStorage_getHeaderSize(t->storage);
      s.places = fdbtest::placesOf(s.bytes, s.header, s.footer, kPerFrame, kRecords);
      s.namedLast = idOf(s.named);
    }
    EXPECT_EQ(made[1].bytes.size(), made[1].end(kRecords) + 60);
    EXPECT_EQ(made[2].bytes.size(), made[2].end(kRecords) + 60);
    for (const Source& s : made) {
      std::int64_t openFramePosition = 0;
      std::memcpy(&openFramePosition, s.bytes.data() + s.indexBlock() + kOpenFramePosition, 8);
      std::uint32_t count = 0, lastUniform = 0;
      std::memcpy(&count, s.bytes.data() + s.indexBlock() + kMessageCount, 4);
      std::memcpy(&lastUniform, s.bytes.data() + s.indexBlock() + kLastUniform, 4);
      EXPECT_EQ(s.places.frame.size(), 2u);
      EXPECT_EQ(openFramePosition, static_cast<std::int64_t>(s.openFrame()));
      EXPECT_EQ(count, s.named);
      EXPECT_EQ(lastUniform, s.namedLast);
    }
    return made;
  }();
  return sources[kind == kClean ? 0 : kind == kKilled ? 1 : 2];
}

// The bytes a case changed, [from, to); a cut changes everything from the cut on.
struct Damage {
  std::size_t from, to;
};

Damage xorByte(Bytes& b, std::size_t at) {
  b[at] ^= 0xFF;
  return {at, at + 1};
}

Damage zero(Bytes& b, std::size_t at, std::size_t n) {
  n = std::min(n, b.size() - at);
  std::memset(b.data() + at, 0, n);
  return {at, at + n};
}

Damage cut(Bytes& b, std::size_t at) {
  const Damage d{at, b.size()};
  b.resize(at);
  return d;
}

// The aligned block of `size` bytes that holds position at.
std::size_t blockOf(std::size_t at, std::size_t size) { return at / size * size; }

enum Region { kOpenFrameRecords, kOpenFrameSectors, kCuts, kIndexBlock, kHeader };

struct Case {
  Region region;
  unsigned tables;  // the tables (TableKind bits) it applies to
  const char* what;
  Damage (*apply)(Bytes& b, const Source& s);
  // A header that cannot be read: the code every reader, the writer and compact give (0: none).
  fdbErrorCode refusedWith = FDB_OK;
};

constexpr std::uint32_t kMiddle = kPerFrame + 35;  // a record in the middle of the open frame

const Case kCases[] = {
    // The open frame's records, their lengths and the frame's prefix.
    {kOpenFrameRecords, kAllTables, "the open frame's length prefix, its first byte XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.openFrame()); }},
    {kOpenFrameRecords, kAllTables, "the leading length of the open frame's first record, its low byte XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.start(kPerFrame + 1)); }},
    {kOpenFrameRecords, kAllTables, "the numeric type byte of the open frame's second record XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.start(kPerFrame + 2) + 35); }},
    {kOpenFrameRecords, kAllTables,
     "the first string length of a record in the middle of the open frame XOR 0xFF (its two lengths agree)",
     [](Bytes& b, const Source& s) { return xorByte(b, s.strings(kMiddle)); }},
    {kOpenFrameRecords, kAllTables,
     "the leading length of a record in the middle of the open frame, its high byte XOR 0xFF (over-long)",
     [](Bytes& b, const Source& s) { return xorByte(b, s.start(kMiddle) + 3); }},
    {kOpenFrameRecords, kAllTables, "the trailing length of a record in the middle of the open frame XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.end(kMiddle) - 4); }},
    {kOpenFrameRecords, kClean,
     "a byte of the wire message of a record in the open frame XOR 0xFF (no reader can see it)",
     [](Bytes& b, const Source& s) { return xorByte(b, s.end(kMiddle) - 24); }},
    {kOpenFrameRecords, kAllTables, "the leading length of the open frame's last whole record XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.start(kRecords)); }},
    {kOpenFrameRecords, kAllTables, "8 zero bytes over the lengths and uniform id of a record in the open frame",
     [](Bytes& b, const Source& s) { return zero(b, s.start(kMiddle), 8); }},
    // Sectors and pages of the open frame read back as zeros.
    {kOpenFrameSectors, kAllTables, "512 zero bytes: the sector in the middle of the open frame",
     [](Bytes& b, const Source& s) { return zero(b, blockOf((s.openFrame() + s.end(kRecords)) / 2, 512), 512); }},
    {kOpenFrameSectors, kAllTables,
     "512 zero bytes: the sector over the end of the last closed frame's footer and the open frame's first record",
     [](Bytes& b, const Source& s) {
       std::size_t at = blockOf(s.openFrame(), 512);
       if (at + 512 < s.end(kPerFrame + 1)) at = s.openFrame() - 256;  // the sector must hold both
       return zero(b, at, 512);
     }},
    {kOpenFrameSectors, kAllTables, "4096 zero bytes: a page inside the open frame, whole records after it",
     [](Bytes& b, const Source& s) { return zero(b, blockOf(s.openFrame() + 4096 + 1000, 4096), 4096); }},
    {kOpenFrameSectors, kAllTables, "4096 zero bytes: the file's last page",
     [](Bytes& b, const Source&) { return zero(b, blockOf(b.size() - 1, 4096), 4096); }},
    // Cuts.
    {kCuts, kAllTables, "cut inside a record in the middle of the open frame",
     [](Bytes& b, const Source& s) { return cut(b, s.start(kMiddle) + 50); }},
    {kCuts, kAllTables, "cut at the end of a record in the middle of the open frame",
     [](Bytes& b, const Source& s) { return cut(b, s.end(kMiddle)); }},
    {kCuts, kAllTables, "cut at the start of the open frame",
     [](Bytes& b, const Source& s) { return cut(b, s.openFrame()); }},
    {kCuts, kClean, "cut inside the open frame's length prefix",
     [](Bytes& b, const Source& s) { return cut(b, s.openFrame() + 4); }},
    // The index block's fields.
    {kIndexBlock, kClean, "index block: the reserved field, its first byte XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.indexBlock()); }},
    {kIndexBlock, kAllTables, "index block: the open-frame position, its low byte XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.indexBlock() + kOpenFramePosition); }},
    {kIndexBlock, kAllTables, "index block: the open-frame position, 8 zero bytes (reads as the header's end)",
     [](Bytes& b, const Source& s) { return zero(b, s.indexBlock() + kOpenFramePosition, 8); }},
    {kIndexBlock, kAllTables, "index block: the open-frame position moved 16 bytes into the open frame",
     [](Bytes& b, const Source& s) {
       const auto moved = static_cast<std::int64_t>(s.openFrame() + 16);
       std::memcpy(b.data() + s.indexBlock() + kOpenFramePosition, &moved, 8);
       return Damage{s.indexBlock() + kOpenFramePosition, s.indexBlock() + kOpenFramePosition + 8};
     }},
    {kIndexBlock, kClean, "index block: the open-frame position, byte 5 XOR 0xFF (past the file)",
     [](Bytes& b, const Source& s) { return xorByte(b, s.indexBlock() + kOpenFramePosition + 5); }},
    {kIndexBlock, kAllTables, "index block: the table size, its low byte XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.indexBlock() + kTableSize); }},
    {kIndexBlock, kClean, "index block: the table size, byte 5 XOR 0xFF (past the file)",
     [](Bytes& b, const Source& s) { return xorByte(b, s.indexBlock() + kTableSize + 5); }},
    {kIndexBlock, kAllTables, "index block: the message count, its low byte XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.indexBlock() + kMessageCount); }},
    {kIndexBlock, kClean, "index block: the message count, 4 zero bytes",
     [](Bytes& b, const Source& s) { return zero(b, s.indexBlock() + kMessageCount, 4); }},
    {kIndexBlock, kAllTables, "index block: the last uniform id, 4 zero bytes",
     [](Bytes& b, const Source& s) { return zero(b, s.indexBlock() + kLastUniform, 4); }},
    {kIndexBlock, kClean, "index block: the last uniform id, its low byte XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.indexBlock() + kLastUniform); }},
    {kIndexBlock, kClean, "index block: the last ADMIN_TO connection message id, its low byte XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.indexBlock() + kAdminToConnMsgId); }},
    {kIndexBlock, kAllTables, "index block: all 88 bytes zero",
     [](Bytes& b, const Source& s) { return zero(b, s.indexBlock(), kIndexBlockSize); }},
    // The header before the index block.
    {kHeader, kClean, "header: the magic's first byte XOR 0xFF", [](Bytes& b, const Source&) { return xorByte(b, 0); },
     FDB_INVALID_SIGNATURE},
    {kHeader, kClean, "header: the minor version's low byte XOR 0xFF",
     [](Bytes& b, const Source&) { return xorByte(b, 13); }, FDB_VERSION_MISMATCH},
    {kHeader, kClean, "header: the header size's low byte XOR 0xFF",
     [](Bytes& b, const Source&) { return xorByte(b, 15); }, FDB_HEADER_CORRUPTED},
    {kHeader, kClean, "header: byte 40, the string field count, XOR 0xFF",
     [](Bytes& b, const Source&) { return xorByte(b, 40); }, FDB_HEADER_CORRUPTED},
    {kHeader, kClean, "header: byte 52, the first name's length, XOR 0xFF",
     [](Bytes& b, const Source&) { return xorByte(b, 52); }, FDB_HEADER_CORRUPTED},
    {kHeader, kClean, "header: 512 zero bytes, the file's first sector",
     [](Bytes& b, const Source&) { return zero(b, 0, 512); }, FDB_INVALID_SIGNATURE},
    {kHeader, kClean, "cut inside the header, at byte 40", [](Bytes& b, const Source&) { return cut(b, 40); },
     FDB_FILE_TOO_SHORT},
    {kHeader, kClean, "cut inside the index block",
     [](Bytes& b, const Source& s) { return cut(b, s.indexBlock() + 40); }, FDB_FILE_TOO_SHORT},
};

std::string tableName(unsigned table) {
  return table == kClean    ? "table closed cleanly"
         : table == kKilled ? "table of a killed writer"
                            : "table of a killed writer whose index block lags inside the open frame";
}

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
std::vector<Named> libraryReads(const std::string& path) {
  fdbtest::LogCapture log;
  std::vector<Named> reads;
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table t(fdbtest::openTable(path, kLayout, TABLE_FILE_READ, &rc));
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
  fdbtest::Table watched(fdbtest::openTable(path, kLayout, TABLE_FILE_READ, &rc));
  if (watched) reads.push_back({"message watcher", admintest::watchFromFirst(watched.get(), reads[0].read.ids.size())});
  return reads;
}

// The seek by uniform id over the table at path finds every record the readers returned: its
// id, its number (its place in the table, whatever was lost before it) and the master where
// reading it begins. The watcher started at the first record after the damage and at the first
// one past the end the index block names hands over the readers' records from there on.
void checkSeekAndWatcherStart(const std::string& path, const Source& s, const Damage& damage,
                              const std::vector<std::uint32_t>& returned, Findings* f) {
  fdbtest::LogCapture log;
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table t(fdbtest::openTable(path, kLayout, TABLE_FILE_READ, &rc));
  if (!t) return;  // the readers above say why
  for (std::uint32_t id : returned) {
    const std::uint32_t n = id / 2;
    std::uint32_t found = id;
    std::int32_t number = -1;
    const fdbErrorCode sought = mt_seekUniformId(t.get(), &found, &number);
    std::int64_t at = -1;
    tableFileTell(mt_getMasterFile(t.get()), &at);
    const auto before = static_cast<std::int64_t>(n == 1 ? s.header : s.end(n - 1));
    f->expect(sought == FDB_OK && found == id && number == static_cast<std::int32_t>(n) && at == before,
              "mt_seekUniformId", "finds every record the readers return",
              "wanted " + std::to_string(id) + ": code " + std::to_string(sought) + ", id " + std::to_string(found) +
                  ", number " + std::to_string(number) + " (expected " + std::to_string(n) + "), at " +
                  std::to_string(at) + " (expected " + std::to_string(before) + ")");
  }
  std::vector<std::uint32_t> starts;
  const auto afterDamage = std::find_if(returned.begin(), returned.end(),
                                        [&](std::uint32_t id) { return s.start(id / 2) >= damage.to; });
  if (afterDamage != returned.end()) starts.push_back(*afterDamage);
  const auto pastEnd = std::find(returned.begin(), returned.end(), idOf(s.named + 1));
  if (s.named < kRecords && pastEnd != returned.end()) starts.push_back(*pastEnd);
  for (std::uint32_t id : starts) {
    const auto from = std::find(returned.begin(), returned.end(), id);
    const std::vector<std::uint32_t> rest(from, returned.end());
    const LibraryRead watched = admintest::watchFrom(t.get(), static_cast<std::int32_t>(id), rest.size());
    f->expect(watched.ids == rest, "message watcher from " + std::to_string(id),
              "hands over the readers' records from there on", text(watched.ids) + ", the readers " + text(rest));
  }
}

// The uniform id after the last one a writer of the table at path names, as the engine takes
// it for its next record; 0 with a finding when no writer opens it.
std::uint32_t nextIdOfWriter(const std::string& path, Findings* f, const std::string& who) {
  fdbtest::LogCapture log;
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table writer(fdbtest::openTable(path, kLayout, TABLE_FILE_READ_WRITE, &rc));
  if (!writer) {
    f->add(who, "a writer opens it", "code " + std::to_string(rc));
    return 0;
  }
  std::uint32_t last = 0;
  EXPECT_EQ(mt_getLastUniformMessageId(writer.get(), &last), FDB_OK);
  return last + 1;
}

// Runs one damaged copy through everything; the findings name what broke.
std::vector<std::string> check(unsigned table, const Case& c) {
  const Source& s = source(table);
  Findings f;
  Bytes bytes = s.bytes;
  const Damage damage = c.apply(bytes, s);
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  fdbtest::writeBytes(path, bytes);

  // Ground truth: the records the copy still holds whole, and which of them every reader must
  // return: up to the end the index block names, and past it those that no damage past that
  // end precedes (such damage is a torn tail to the readers).
  std::vector<std::uint32_t> whole, mustReturn;
  for (std::uint32_t i = 1; i <= kRecords; ++i) {
    if (s.end(i) > bytes.size() || (s.start(i) < damage.to && s.end(i) > damage.from)) continue;
    whole.push_back(idOf(i));
    if (i <= s.named || !(damage.from < s.start(i) && damage.to > s.namedEnd())) mustReturn.push_back(idOf(i));
  }

  // The readers.
  std::vector<Named> reads = libraryReads(path);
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
  if (c.refusedWith != FDB_OK) {
    // Nothing can be read: every reader and tool says why with the documented code.
    for (const Named& r : reads) {
      f.expect(r.read.rc == c.refusedWith && r.read.ids.empty(), r.who, "refuses with the documented code",
               "code " + std::to_string(r.read.rc) + ", " + text(r.read.ids));
    }
    f.expect(printed.code == c.refusedWith, "tableadmin print", "refuses with the documented code",
             "exit " + std::to_string(printed.code) + ": " + printed.err);
    const admintest::Result dumped = dump();
    f.expect(dumped.code == 1 && dumped.err.find("error " + std::to_string(c.refusedWith) + ":") != std::string::npos,
             "tabledump", "fails naming the documented code",
             "exit " + std::to_string(dumped.code) + ": " + dumped.err);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"compact", path}, std::vector<std::string>{"compact", "--keep-readable", path}}) {
      const admintest::Result compact = admintest::runHere(args);
      f.expect(compact.code == c.refusedWith, "tableadmin " + args[0] + (args.size() > 2 ? " --keep-readable" : ""),
               "refuses with the documented code", "exit " + std::to_string(compact.code) + ": " + compact.err);
      f.expect(
          fdbtest::readBytes(path) == bytes && admintest::listFolder(dir.path()) == std::vector<std::string>{"T_in"},
          "tableadmin " + args[0], "changes nothing");
    }
    fdbErrorCode rc = FDB_OK;
    {
      fdbtest::LogCapture log;
      fdbtest::Table writer(fdbtest::openTable(path, kLayout, TABLE_FILE_READ_WRITE, &rc));
    }
    // A file cut inside its header holds no record: a writer may make it anew.
    if (c.refusedWith != FDB_FILE_TOO_SHORT) {
      f.expect(rc == c.refusedWith, "writer", "refuses with the documented code", "code " + std::to_string(rc));
      f.expect(fdbtest::readBytes(path) == bytes, "writer", "a refusal changes nothing");
    }
    return f.lines();
  }

  // Every record some reader returned.
  std::vector<std::uint32_t> returned;
  for (const Named& r : reads) returned.insert(returned.end(), r.read.ids.begin(), r.read.ids.end());
  const std::vector<std::uint32_t> printedIds = admintest::printedIds(printed.out);
  returned.insert(returned.end(), printedIds.begin(), printedIds.end());
  std::sort(returned.begin(), returned.end());
  returned.erase(std::unique(returned.begin(), returned.end()), returned.end());
  // Those the index block names that nobody returned (ids ascend with the record numbers).
  std::uint32_t missing = 0;
  for (std::uint32_t i = 1; i <= s.named; ++i) {
    if (!std::binary_search(returned.begin(), returned.end(), idOf(i))) ++missing;
  }
  const std::uint32_t unread = s.kind == kClean && returned.size() < kRecords ? kRecords - returned.size() : missing;
  const std::string missingText = std::to_string(missing) + " named record(s) nobody returns";

  const bool cutFile = bytes.size() < s.bytes.size();
  // Past the end the index block names (in the open frame of a killed writer's table), bytes
  // that cannot be a record end the watch with 18.
  const bool beyondNamedEnd = s.kind != kClean && damage.to > s.namedEnd();
  for (const Named& r : reads) {
    const bool watcher = std::string(r.who) == "message watcher";
    f.expect(r.read.rc == FDB_OK || (watcher && beyondNamedEnd && r.read.rc == FDB_CONSISTENCY_ERROR), r.who,
             "ends without error", "code " + std::to_string(r.read.rc));
    f.expect(r.read.ids == returned, r.who, "returns what the other readers return",
             text(r.read.ids) + ", the others " + text(returned));
    f.expect(std::includes(r.read.ids.begin(), r.read.ids.end(), mustReturn.begin(), mustReturn.end()), r.who,
             "returns every whole record up to the end the index block names",
             text(r.read.ids) + ", whole " + text(mustReturn));
    // The frame walks report to the log only; the watcher, which follows a table, reports what
    // it passed over, not the end of a cut file.
    if (std::string(r.who).find("frame walk") != std::string::npos || (watcher && cutFile)) continue;
    const bool reported = r.read.cut || r.read.damagedFrames > 0;
    if (missing > 0) f.expect(reported, r.who, "reports the records nobody returns", missingText);
    // What it counts as not read (also where nothing is missing: a damaged length over records
    // that all read loses none): every record of the table closed cleanly that it does not
    // return; the records the index block names that nobody returns.
    if (reported && !r.read.cut) {
      f.expect(r.read.lostRecords == (s.kind == kClean ? unread : missing), r.who, "reports how many could not be read",
               "says " + std::to_string(r.read.lostRecords) + ", " + missingText);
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
  checkSeekAndWatcherStart(path, s, damage, returned, &f);
  // The last K: the last record, a walk back over the damage, and every record.
  const std::size_t after =
      static_cast<std::size_t>(std::count_if(returned.begin(), returned.end(), [&](std::uint32_t id) {
        return id / 2 >= 1 && id / 2 <= kRecords && s.start(id / 2) >= damage.to;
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
  const std::uint32_t highest = std::max(returned.empty() ? 0u : returned.back(), s.namedLast);

  // The writer opens a copy and appends: what the readers returned stays, the new record comes
  // after it with an id never given before.
  {
    const std::string copy = dir.file("W_in");
    fdbtest::writeBytes(copy, bytes);
    fdbErrorCode rc = FDB_OK;
    std::uint32_t next = 0;
    {
      fdbtest::LogCapture log;
      fdbtest::Table writer(fdbtest::openTable(copy, kLayout, TABLE_FILE_READ_WRITE, &rc));
      if (writer) {
        std::uint32_t last = 0;
        EXPECT_EQ(mt_getLastUniformMessageId(writer.get(), &last), FDB_OK);
        next = last + 1;
        fdbtest::OwnedRecord r = fdbtest::makeRecord(kRecords + 2, kLayout);
        r.header.uniformId = next;
        f.expect(fdbtest::writeRecord(writer.get(), r) == FDB_OK, "writer", "appends");
      }
    }
    if (rc != FDB_OK) {
      f.expect(fdbtest::readBytes(copy) == bytes, "writer", "a refusal changes nothing", "code " + std::to_string(rc));
    } else {
      f.expect(next > highest, "writer", "gives no uniform id twice",
               "next id " + std::to_string(next) + ", the table held " + std::to_string(highest));
      for (const Named& r : libraryReads(copy)) {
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
      f.expect(at != std::string::npos && (s.kind == kClean ? n == unread : n >= missing), who,
               "says how many records it could not copy and names the backup", missingText + ": " + kept.err);
      f.expect(backups.size() == 1 && fdbtest::readBytes(dir.file(backups.empty() ? "" : backups[0])) == bytes, who,
               "keeps the damaged file byte for byte");
    }
    const admintest::Result copied = admintest::runHere({"print", path});
    f.expect(admintest::printedIds(copied.out) == returned && copied.code == 0, who,
             "the copy holds what the readers returned",
             text(admintest::printedIds(copied.out)) + ", the readers " + text(returned) + ": " + copied.err);
    if (kept.code == 0) {
      const std::uint32_t next = nextIdOfWriter(path, &f, who);
      f.expect(next > highest, who, "gives no uniform id twice",
               "next id " + std::to_string(next) + ", the table held " + std::to_string(highest));
    }
  } else {
    f.expect(admintest::printedIds(admintest::runHere({"print", path}).out) == returned, "tableadmin compact",
             "the copy holds what the readers returned");
    const std::uint32_t next = nextIdOfWriter(path, &f, "tableadmin compact");
    f.expect(next > highest, "tableadmin compact", "gives no uniform id twice",
             "next id " + std::to_string(next) + ", the table held " + std::to_string(highest));
  }
  return f.lines();
}

// Every finding but those starting with `leftOut` (nullptr: none) is a failure.
void expectHolds(unsigned table, const Case& c) {
  Bytes bytes = source(table).bytes;
  const Damage d = c.apply(bytes, source(table));
  for (const std::string& line : check(table, c)) {
    ADD_FAILURE() << tableName(table) << ", " << c.what << " (bytes " << d.from << ".." << d.to << " of "
                  << source(table).bytes.size() << "): " << line;
  }
}

class TableEndDamage : public ::testing::TestWithParam<Region> {};

TEST_P(TableEndDamage, EveryReaderWriterAndCompactionKeepsWhatTheReadersReturn) {
  for (unsigned table : {kClean, kKilled, kLagging}) {
    for (const Case& c : kCases) {
      if (c.region != GetParam() || !(c.tables & table)) continue;
      expectHolds(table, c);
    }
  }
}

std::string regionName(const ::testing::TestParamInfo<Region>& info) {
  static const char* const kNames[] = {"OpenFrameRecords", "OpenFrameSectors", "Cuts", "IndexBlock", "Header"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Regions, TableEndDamage,
                         ::testing::Values(kOpenFrameRecords, kOpenFrameSectors, kCuts, kIndexBlock, kHeader),
                         regionName);

}  // namespace

// An index block whose fields contradict each other or the file, on the table closed cleanly:
// every record is still there, but the block names no end of the table. Every tool reads every
// record and reports the block once, naming the way out, and fails as for damage; a writer that
// opens the table writes the block anew, after which nothing is reported.
TEST(IndexBlockThatDoesNotHoldTogether, IsReportedOnceByEveryToolAndMendedByAWriter) {
  const Source& s = source(kClean);
  const auto put64 = [](Bytes& b, std::size_t at, std::int64_t v) { std::memcpy(b.data() + at, &v, 8); };
  const auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  const std::size_t block = s.indexBlock();
  const auto of = static_cast<std::int64_t>(s.openFrame());
  const auto size = static_cast<std::int64_t>(s.bytes.size());
  struct Case {
    const char* what;
    std::function<void(Bytes&)> apply;
    bool countDamaged = false;  // compact --keep-readable then counts the records it names as lost
  };
  const std::vector<Case> cases{
      {"open-frame position past the file", [&](Bytes& b) { b[block + kOpenFramePosition + 2] ^= 0xFF; }},
      {"open-frame position inside the closed frame", [&](Bytes& b) { put64(b, block + kOpenFramePosition, of - 100); }},
      // Inside the open frame: no reader may take that frame for a damaged closed one.
      {"open-frame position inside the open frame's first record", [&](Bytes& b) { put64(b, block + kOpenFramePosition, of + 16); }},
      {"open-frame position at the open frame's second record",
       [&](Bytes& b) { put64(b, block + kOpenFramePosition, static_cast<std::int64_t>(s.start(kPerFrame + 2))); }},
      {"open-frame position inside the open frame's last record",
       [&](Bytes& b) { put64(b, block + kOpenFramePosition, static_cast<std::int64_t>(s.start(kRecords)) + 20); }},
      {"open-frame position before the first frame",
       [&](Bytes& b) { put64(b, block + kOpenFramePosition, static_cast<std::int64_t>(s.header) - 8); }},
      {"table size before the open frame", [&](Bytes& b) { put64(b, block + kTableSize, of - 1); }},
      {"table size at the open frame, which holds records", [&](Bytes& b) { put64(b, block + kTableSize, of); }},
      {"record count more frames than fit", [&](Bytes& b) { put32(b, block + kMessageCount, kPerFrame * 40); }, true},
  };
  std::vector<std::uint32_t> all;
  for (std::uint32_t i = 1; i <= kRecords; ++i) all.push_back(idOf(i));
  const std::string says = "index block does not hold together";
  const auto times = [&](const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find(says); at != std::string::npos; at = err.find(says, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = s.bytes;
    c.apply(bytes);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(size));
    fdbtest::TempDir dir;
    const std::string path = dir.file("T_in");
    fdbtest::writeBytes(path, bytes);

    const admintest::Result printed = admintest::runHere({"print", path});
    EXPECT_EQ(printed.code, FDB_CONSISTENCY_ERROR) << printed.err;
    EXPECT_EQ(admintest::printedIds(printed.out), all);
    EXPECT_EQ(times(printed.err), 1u) << printed.err;
    EXPECT_EQ(printed.err.find("could not be read"), std::string::npos) << printed.err;
    EXPECT_NE(printed.err.find("tableadmin compact --keep-readable makes a new one"), std::string::npos);
    admintest::RunOptions options;
    options.program = admintest::tabledumpPath();
    const admintest::Result dumped = admintest::run({path}, options);
    EXPECT_EQ(dumped.code, 1) << dumped.err;
    EXPECT_EQ(admintest::printedIds(dumped.out), all);
    EXPECT_EQ(times(dumped.err), 1u) << dumped.err;
    EXPECT_EQ(dumped.err.find("could not be read"), std::string::npos) << dumped.err;

    const admintest::Result plain = admintest::runHere({"compact", path});
    EXPECT_EQ(plain.code, FDB_CONSISTENCY_ERROR) << plain.err;
    EXPECT_EQ(fdbtest::readBytes(path), bytes);
    const std::string copy = dir.file("K_in");
    fdbtest::writeBytes(copy, bytes);
    const admintest::Result kept = admintest::runHere({"compact", "--keep-readable", copy});
    EXPECT_EQ(kept.code, 0) << kept.err;
    if (!c.countDamaged) {
      EXPECT_NE((kept.out + kept.err).find(": 0 record(s) could not be read"), std::string::npos) << kept.out << kept.err;
    }
    const admintest::Result compacted = admintest::runHere({"print", copy});
    EXPECT_EQ(compacted.code, 0) << compacted.err;
    EXPECT_EQ(admintest::printedIds(compacted.out), all);

    fdbErrorCode rc = FDB_OK;
    {
      fdbtest::LogCapture log;
      fdbtest::Table writer(fdbtest::openTable(path, kLayout, TABLE_FILE_READ_WRITE, &rc));
    }
    EXPECT_EQ(rc, FDB_OK);
    if (rc != FDB_OK) continue;
    const admintest::Result after = admintest::runHere({"print", path});
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_EQ(admintest::printedIds(after.out), all);
    EXPECT_EQ(after.err.find("WARNING"), std::string::npos) << after.err;
  }
}
