// The open frame, the table's first record, the index block and the header of a small table,
// damaged byte class by byte class (a byte XOR 0xFF, 8, 512 or 4096 bytes zeroed where a lost
// sector or page lies, a cut), on a table closed cleanly (flushed: its index block names every
// record), on one left by a writer killed inside an append (its index block names the closed
// frame only, the file ends in a torn record), and on one whose writer flushed inside the open
// frame, appended more records and was killed inside an append (its index block names the
// flushed records, so it ends the table inside the open frame, with whole records and a torn one
// after that end). Each damaged copy goes through every reader: the forward and backward
// iterator, mt_scan, the raw scan, the frame walks both ways, the message watcher (from the first
// record, from the first after the damage and from the first past the end the index block
// names), the seek by uniform id, `tableadmin print`, `print --lines K`, `tabledump`; then through
// a writer that opens it (recovering it where its index block does not agree with the file) and
// appends; and through `compact` with and without `--keep-readable`. What holds for every copy:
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
#include "damageCheck.h"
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

using Source = admintest::DamageSource;

// The tables, written once: the one closed cleanly here, the others by the writer program, which
// kills itself inside an append.
const Source& source(unsigned kind) {
  static const std::vector<Source> sources = [] {
    std::vector<Source> made{admintest::makeDamageSource(kLayout, kRecords, admintest::WriterEnd::kClosed),
                             admintest::makeDamageSource(kLayout, kRecords, admintest::WriterEnd::kKilledInAppend),
                             admintest::makeDamageSource(kLayout, kRecords,
                                                         admintest::WriterEnd::kLaggingThenKilledInAppend, kFlushed)};
    EXPECT_EQ(made[1].bytes.size(), made[1].end(kRecords) + 60);
    EXPECT_EQ(made[2].bytes.size(), made[2].end(kRecords) + 60);
    for (const Source& s : made) {
      EXPECT_EQ(s.places.frame.size(), 2u);
      EXPECT_EQ(s.openFrame, s.places.frame.back());
    }
    EXPECT_EQ(made[0].named, kRecords);
    EXPECT_EQ(made[1].named, kPerFrame);
    EXPECT_EQ(made[2].named, kFlushed);
    EXPECT_EQ(made[0].namedLast, idOf(kRecords));
    EXPECT_EQ(made[1].namedLast, idOf(kPerFrame));
    EXPECT_EQ(made[2].namedLast, idOf(kFlushed));
    EXPECT_EQ(made[0].namedEnd, made[0].bytes.size());
    EXPECT_EQ(made[1].namedEnd, made[1].openFrame);
    EXPECT_EQ(made[2].namedEnd, made[2].end(kFlushed));
    return made;
  }();
  return sources[kind == kClean ? 0 : kind == kKilled ? 1 : 2];
}

using admintest::Damage;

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

enum Region { kOpenFrameRecords, kOpenFrameSectors, kCuts, kIndexBlock, kHeader, kClosedFrame };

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
     [](Bytes& b, const Source& s) { return xorByte(b, s.openFrame); }},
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
    {kOpenFrameRecords, kClean,
     "the second byte of the last record's uniform id XOR 0x01 (no reader can see it: the id reads lower)",
     [](Bytes& b, const Source& s) {
       b[s.start(kRecords) + 5] ^= 0x01;
       return Damage{s.start(kRecords) + 5, s.start(kRecords) + 6};
     }},
    {kOpenFrameRecords, kAllTables, "the leading length of the open frame's last whole record XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.start(kRecords)); }},
    {kOpenFrameRecords, kAllTables, "8 zero bytes over the lengths and uniform id of a record in the open frame",
     [](Bytes& b, const Source& s) { return zero(b, s.start(kMiddle), 8); }},
    // The closed frame.
    {kClosedFrame, kAllTables, "8 zero bytes over the lengths and uniform id of the table's first record",
     [](Bytes& b, const Source& s) { return zero(b, s.start(1), 8); }},
    // Sectors and pages of the open frame read back as zeros.
    {kOpenFrameSectors, kAllTables, "512 zero bytes: the sector in the middle of the open frame",
     [](Bytes& b, const Source& s) { return zero(b, blockOf((s.openFrame + s.end(kRecords)) / 2, 512), 512); }},
    {kOpenFrameSectors, kAllTables,
     "512 zero bytes: the sector over the end of the last closed frame's footer and the open frame's first record",
     [](Bytes& b, const Source& s) {
       std::size_t at = blockOf(s.openFrame, 512);
       if (at + 512 < s.end(kPerFrame + 1)) at = s.openFrame - 256;  // the sector must hold both
       return zero(b, at, 512);
     }},
    {kOpenFrameSectors, kAllTables, "4096 zero bytes: a page inside the open frame, whole records after it",
     [](Bytes& b, const Source& s) { return zero(b, blockOf(s.openFrame + 4096 + 1000, 4096), 4096); }},
    {kOpenFrameSectors, kAllTables, "4096 zero bytes: the file's last page",
     [](Bytes& b, const Source&) { return zero(b, blockOf(b.size() - 1, 4096), 4096); }},
    // Cuts.
    {kCuts, kAllTables, "cut inside a record in the middle of the open frame",
     [](Bytes& b, const Source& s) { return cut(b, s.start(kMiddle) + 50); }},
    {kCuts, kAllTables, "cut at the end of a record in the middle of the open frame",
     [](Bytes& b, const Source& s) { return cut(b, s.end(kMiddle)); }},
    {kCuts, kAllTables, "cut at the start of the open frame",
     [](Bytes& b, const Source& s) { return cut(b, s.openFrame); }},
    {kCuts, kClean, "cut inside the open frame's length prefix",
     [](Bytes& b, const Source& s) { return cut(b, s.openFrame + 4); }},
    // The index block's fields.
    {kIndexBlock, kClean, "index block: the reserved field, its first byte XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.indexBlock()); }},
    {kIndexBlock, kAllTables, "index block: the open-frame position, its low byte XOR 0xFF",
     [](Bytes& b, const Source& s) { return xorByte(b, s.indexBlock() + kOpenFramePosition); }},
    {kIndexBlock, kAllTables, "index block: the open-frame position, 8 zero bytes (reads as the header's end)",
     [](Bytes& b, const Source& s) { return zero(b, s.indexBlock() + kOpenFramePosition, 8); }},
    {kIndexBlock, kAllTables, "index block: the open-frame position moved 16 bytes into the open frame",
     [](Bytes& b, const Source& s) {
       const auto moved = static_cast<std::int64_t>(s.openFrame + 16);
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
    {kIndexBlock, kClean,
     "index block: the message count 30 lower (the block still holds together), and 8 zero bytes over a record "
     "in the middle of the open frame",
     [](Bytes& b, const Source& s) {
       std::uint32_t count = 0;
       std::memcpy(&count, b.data() + s.indexBlock() + kMessageCount, 4);
       count -= 30;
       std::memcpy(b.data() + s.indexBlock() + kMessageCount, &count, 4);
       return zero(b, s.start(kMiddle), 8);
     }},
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

// Every finding but those starting with `leftOut` (nullptr: none) is a failure.
void expectHolds(unsigned table, const Case& c) {
  Bytes bytes = source(table).bytes;
  const Damage d = c.apply(bytes, source(table));
  for (const std::string& line : admintest::checkDamaged(source(table), bytes, d, c.refusedWith)) {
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
  static const char* const kNames[] = {"OpenFrameRecords", "OpenFrameSectors", "Cuts",
                                       "IndexBlock",       "Header",           "ClosedFrame"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Regions, TableEndDamage,
                         ::testing::Values(kOpenFrameRecords, kOpenFrameSectors, kCuts, kIndexBlock, kHeader,
                                           kClosedFrame),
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
  const auto of = static_cast<std::int64_t>(s.openFrame);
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
    // The block names no end: how many records could not be read is not known, and the backup is
    // kept as one that may hold the only copy of some (cleanup leaves it).
    if (!c.countDamaged) {
      EXPECT_NE(kept.err.find("how many record(s) could not be read is not known"), std::string::npos) << kept.err;
    }
    EXPECT_NE(kept.err.find("_damaged'."), std::string::npos) << kept.err;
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
