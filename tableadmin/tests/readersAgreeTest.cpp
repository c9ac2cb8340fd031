// Damaged and cut table files run through every reader: the forward and backward iterator,
// mt_scan and the raw scan, the frame walks both ways, tabledump, tableadmin print, print
// --lines K for every K, and compact. Every reader passes over what it cannot read, goes on with
// the next frame it can find and returns the same records as the others; each says what it
// passed over (a WARNING naming the table and the frame, or the end the index block names beyond
// a cut file), the tools end with a non-zero exit code after printing every record they could,
// and compact refuses the table. The cases live in one table (kCases, prepared by
// damagedFiles): tests of further readers iterate the same cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "adminTestSupport.h"
#include "filedb/fileFormat.h"
#include "filedb/messageWatcher.h"
#include "filedb/mtIterator.h"
#include "filedb/tableFile.h"
#include "mtTestSupport.h"
#include "readersSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Bytes;

constexpr std::uint32_t kRecords = 20;
constexpr std::uint32_t kPerFrame = 3;

// Where the records and frames of the intact file lie.
struct FileLayout {
  std::vector<std::size_t> recordStart, recordEnd;  // record i at index i - 1
  std::vector<std::size_t> frameStart;              // frame f (0-based); the last one is open
  std::size_t footerSize = 0;
  Bytes staleIndexBlock;  // the index block as it was after record 12 (frame 3 closed)
};

// The layout of the intact table at path (kRecords records, kPerFrame a frame, one string field).
FileLayout layoutOf(const std::string& path, const Bytes& bytes) {
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table t(fdbtest::openTable(path, fdbtest::Layout{kPerFrame, {"Account"}, {}}, TABLE_FILE_READ, &rc));
  EXPECT_EQ(rc, FDB_OK);
  FileLayout l;
  if (!t) return l;
  l.footerSize = mt_getFrameFooterSize(t.get());
  fdbtest::RecordPlaces places =
      fdbtest::placesOf(bytes, tableStorage_getHeaderSize(t->storage), l.footerSize, kPerFrame, kRecords);
  l.recordStart = std::move(places.start);
  l.recordEnd = std::move(places.end);
  l.frameStart = std::move(places.frame);
  return l;
}

std::vector<std::uint32_t> idsOf(std::uint32_t first, std::uint32_t last, std::vector<std::uint32_t> except = {}) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = first; i <= last; ++i) {
    if (std::find(except.begin(), except.end(), i) == except.end()) ids.push_back(2 * i);
  }
  return ids;
}

struct DamageCase {
  const char* what;
  // Damages the bytes; gives the uniform ids every reader must return.
  std::vector<std::uint32_t> (*apply)(Bytes& bytes, const FileLayout& l);
  bool damaged;          // readers must report it
  const char* warning;   // a piece of the WARNING
  int lost = -1;         // records the damaged frames held and lost; -1: those missing of 20
  // The table was flushed before it was closed: its index block names all 20 records (else the
  // 18 of the closed frames, as a writer that died while filling the open frame leaves it).
  bool flushed = false;
  int frames = -1;       // damaged frames reported; -1: 1 when damaged
  bool cut = false;      // the file ends before the table its index block names
  // The walks that pass every frame find fewer records than the index block names and report
  // it as a cut; one that reads only the last records cannot tell.
  bool counted = false;
  // The index block does not hold together (a field contradicts the others or the file): every
  // walk reports it once, as it does a cut, with a WARNING of its own.
  bool blockDamaged = false;
};

using admintest::put;

// The index block of an earlier moment of the table (a power cut let the data reach the disk,
// not the block saved after it).
void putStaleIndexBlock(Bytes& bytes, const FileLayout& l) {
  std::memcpy(bytes.data() + l.frameStart[0] - l.staleIndexBlock.size(), l.staleIndexBlock.data(),
              l.staleIndexBlock.size());
}

constexpr const char* kCutWarning = "records are missing (the index block names 20 record(s))";

const DamageCase kCases[] = {
    {"footer: the first Bloom filter's size in frame 2",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[2] - l.footerSize + 2 * 36, 0xFFFFFFFFu, 4);
       return idsOf(1, kRecords);
     },
     true, "its footer cannot be read; 0 record(s) could not be read"},
    {"footer: the trailing frame length of frame 2",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[2] - 8, 0x01020304u, 4);
       return idsOf(1, kRecords);
     },
     true, "its footer cannot be read; 0 record(s) could not be read"},
    {"footer: the last closed frame's, before the open frame",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[6] - l.footerSize + 2 * 36, 0xFFFFFFFFu, 4);
       return idsOf(1, kRecords);
     },
     true, "its footer cannot be read; 0 record(s) could not be read"},
    {"records: 64 zero bytes from the middle of record 8",
     [](Bytes& b, const FileLayout& l) {
       const std::size_t at = (l.recordStart[7] + l.recordEnd[7]) / 2;
       std::memset(b.data() + at, 0, 64);
       std::vector<std::uint32_t> lost;
       for (std::uint32_t i = 1; i <= kRecords; ++i) {
         if (l.recordStart[i - 1] < at + 64 && l.recordEnd[i - 1] > at) lost.push_back(i);
       }
       return idsOf(1, kRecords, lost);
     },
     true, "some of its records are damaged"},
    {"records: the first record of frame 1 (its length)",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.recordStart[3], 7, 4);
       return idsOf(1, kRecords, {4});
     },
     true, "some of its records are damaged; 1 record(s) could not be read"},
    {"records and footer: a field length in record 5 and the trailing length of its frame",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.recordStart[4] + 35, 0x10000000u, 4);  // the first string runs past the record
       put(b, l.frameStart[2] - 8, 0x01020304u, 4);
       return idsOf(1, kRecords, {5});
     },
     true, "its footer cannot be read; 1 record(s) could not be read"},
    // A backward step by a trailing length that leads where no frame starts goes back by the
    // frames a forward walk finds.
    {"footer: the trailing frame length of frame 2 one more than its length",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[3] - 8, l.frameStart[3] - l.frameStart[2] + 1, 8);
       return idsOf(1, kRecords);
     },
     true, "its footer cannot be read; 0 record(s) could not be read"},
    {"prefix and footer: bit 32 of the last closed frame's length, in both",
     [](Bytes& b, const FileLayout& l) {
       b[l.frameStart[5] + 4] ^= 1;
       b[l.frameStart[6] - 8 + 4] ^= 1;
       return idsOf(1, kRecords);
     },
     true, "its length cannot be read; 0 record(s) could not be read"},
    {"prefix and footer: bit 0 of the last closed frame's length, in both",
     [](Bytes& b, const FileLayout& l) {
       b[l.frameStart[5]] ^= 1;
       b[l.frameStart[6] - 8] ^= 1;
       return idsOf(1, kRecords);
     },
     true, "its length cannot be read; 0 record(s) could not be read"},
    {"prefix: frame 3's length overwritten",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[3], 0xEEEEEEEEEEEEEEEEull, 8);
       return idsOf(1, kRecords);
     },
     true, "its length cannot be read; 0 record(s) could not be read"},
    {"prefix: frame 3's length overwritten with 0 (as the open frame's reads)",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[3], 0, 8);
       return idsOf(1, kRecords);
     },
     true, "its length cannot be read; 0 record(s) could not be read"},
    {"prefix and record: frame 3's length and the length of its first record, record 10",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[3], 0xEEEEEEEEEEEEEEEEull, 8);
       put(b, l.recordStart[9], 7, 4);
       return idsOf(1, kRecords, {10});
     },
     true, "its length cannot be read; 1 record(s) could not be read"},
    {"prefix: frame 3's length overwritten with one shorter than its first record",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[3], 40, 8);
       return idsOf(1, kRecords);
     },
     true, "its length cannot be read; 0 record(s) could not be read"},
    {"cut: inside record 14 of closed frame 4 (the index block names a later frame)",
     [](Bytes& b, const FileLayout& l) {
       b.resize(l.recordStart[13] + 30);
       return idsOf(1, 13);
     },
     true, "the file ends inside it; 2 record(s) could not be read", 2, false, 1, true},
    {"cut: inside the footer of the last closed frame",
     [](Bytes& b, const FileLayout& l) {
       b.resize(l.frameStart[6] - l.footerSize / 2);
       return idsOf(1, 18);
     },
     true, "the file ends inside it; 0 record(s) could not be read", 0, false, 1, true},
    {"cut: after the last closed frame (no damage)",
     [](Bytes& b, const FileLayout& l) {
       b.resize(l.frameStart[6]);
       return idsOf(1, 18);
     },
     false, nullptr, 0},
    {"cut: inside the fixed part of the open frame's last record (no damage: a writer died there)",
     [](Bytes& b, const FileLayout& l) {
       b.resize(l.recordStart[19] + 20);
       return idsOf(1, 19);
     },
     false, nullptr, 0},
    {"cut: inside the last field of the open frame's last record (no damage: a writer died there)",
     [](Bytes& b, const FileLayout& l) {
       b.resize(l.recordEnd[19] - 6);
       return idsOf(1, 19);
     },
     false, nullptr, 0},
    {"cut after a flush: the header only, every record gone",
     [](Bytes& b, const FileLayout& l) {
       b.resize(l.frameStart[0]);
       return idsOf(1, 0);
     },
     true, kCutWarning, 0, true, 0, true},
    {"cut after a flush: at a frame boundary, 8 of 20 records gone",
     [](Bytes& b, const FileLayout& l) {
       b.resize(l.frameStart[4]);
       return idsOf(1, 12);
     },
     true, kCutWarning, 0, true, 0, true},
    {"cut after a flush: inside the open frame's first record, 2 of 20 records gone",
     [](Bytes& b, const FileLayout& l) {
       b.resize(l.recordStart[18] + 40);
       return idsOf(1, 18);
     },
     true, kCutWarning, 0, true, 0, true},
    {"cut after a flush: inside the last field of the last record (never printed half)",
     [](Bytes& b, const FileLayout& l) {
       b.resize(l.recordEnd[19] - 6);
       return idsOf(1, 19);
     },
     true, kCutWarning, 0, true, 0, true},
    {"records: the first string length of record 2, in frame 0",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.recordStart[1] + 35, 0x10000000u, 4);
       return idsOf(1, kRecords, {2});
     },
     true, "some of its records are damaged; 1 record(s) could not be read"},
    {"cut after a flush, and frame 1's length overwritten",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[1], 0xEEEEEEEEEEEEEEEEull, 8);
       b.resize(l.frameStart[5]);
       return idsOf(1, 15);
     },
     true, "its length cannot be read; 0 record(s) could not be read", 0, true, 1, true},
    {"cut after a flush, and frame 1's length overwritten with 0",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[1], 0, 8);
       b.resize(l.frameStart[5] + 20);
       return idsOf(1, 15);
     },
     true, kCutWarning, 3, true, -2, true},
    {"index block: older than the file (no damage)",
     [](Bytes& b, const FileLayout& l) {
       putStaleIndexBlock(b, l);
       return idsOf(1, kRecords);
     },
     false, nullptr, 0},
    {"index block: the open frame's position inside closed frame 1, at record 5 (no frame starts there)",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[0] - 80, l.recordStart[4], 8);
       return idsOf(1, kRecords);
     },
     true, "its index block does not hold together", 0, false, 0, false, false, true},
    {"index block older than the file, and the footer of frame 5 after the frame it names",
     [](Bytes& b, const FileLayout& l) {
       putStaleIndexBlock(b, l);
       put(b, l.frameStart[6] - l.footerSize + 2 * 36, 0xFFFFFFFFu, 4);
       return idsOf(1, kRecords);
     },
     true, "its footer cannot be read; 0 record(s) could not be read"},
    {"index block older than the file, and record 17's length in frame 5",
     [](Bytes& b, const FileLayout& l) {
       putStaleIndexBlock(b, l);
       put(b, l.recordStart[16], 7, 4);
       return idsOf(1, kRecords, {17});
     },
     true, "some of its records are damaged; 1 record(s) could not be read"},
    // The index block names where the table ends when no writer holds it: the open frame's
    // records end there, and its open-frame position is where the frame before it ends.
    {"open frame: its length overwritten (the index block names 20)",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[6], 0xEEEEEEEEEEEEEEEEull, 8);
       return idsOf(1, kRecords);
     },
     true, "the open frame's length cannot be read; 0 record(s) could not be read", -1, true},
    {"zeros over frame 5's length and first record, and over its trailing length",
     [](Bytes& b, const FileLayout& l) {
       std::memset(b.data() + l.frameStart[5], 0, l.recordEnd[15] - l.frameStart[5]);
       std::memset(b.data() + l.frameStart[6] - 8, 0, 8);
       return idsOf(1, kRecords, {16});
     },
     true, "its length cannot be read; 1 record(s) could not be read"},
    {"frame 2's length and first record, and frame 4's trailing length",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[2], 0xEEEEEEEEEEEEEEEEull, 8);
       put(b, l.recordStart[6], 7, 4);
       put(b, l.frameStart[5] - 8, 0x01020304u, 4);
       return idsOf(1, kRecords, {7});
     },
     true, "its length cannot be read; 1 record(s) could not be read", -1, false, 2},
};

// Zeros from the middle of record `from` to the middle of record `to` (1-based).
void zeroBetweenRecords(Bytes& b, const FileLayout& l, std::uint32_t from, std::uint32_t to) {
  const std::size_t start = (l.recordStart[from - 1] + l.recordEnd[from - 1]) / 2;
  const std::size_t end = (l.recordStart[to - 1] + l.recordEnd[to - 1]) / 2;
  std::memset(b.data() + start, 0, end - start);
}

// Damage that the end the index block names shows: in the records of the open frame, which the
// walks pass over to the records after it, as inside a closed frame; and frames no walk can
// find, whose records the walks that pass every frame miss from the count the block names.
const DamageCase kTableEndCases[] = {
    // Frame 3's records, found back from frame 4, fill a frame: frame 3 starts right before
    // them, and frame 2's records after its damaged first one are found back from there.
    {"frame 2's length and first record, and frame 3's length and trailing length (its records found back from frame 4)",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[2], 0xEEEEEEEEEEEEEEEEull, 8);
       put(b, l.recordStart[6], 7, 4);
       put(b, l.frameStart[3], 0xEEEEEEEEEEEEEEEEull, 8);
       put(b, l.frameStart[4] - 8, 0x01020304u, 4);
       return idsOf(1, kRecords, {7});
     },
     true, "its length cannot be read; 1 record(s) could not be read", 1, false, 2},
    // Zeros from the middle of a frame's last record to the middle of the next frame's first
    // (a lost sector or page over both lengths between them): nothing tells where the second
    // frame starts, the walks read both as one damaged frame, the records of the first from
    // its start and those of the second back from its end; every whole one is returned.
    {"zeros from the middle of record 9, frame 2's last, to the middle of record 10, frame 3's first",
     [](Bytes& b, const FileLayout& l) {
       zeroBetweenRecords(b, l, 9, 10);
       return idsOf(1, kRecords, {9, 10});
     },
     true, "its length cannot be read; 2 record(s) could not be read", 2},
    // Over a whole frame and the lengths on both sides of it: the three frames read as one whose
    // records fill two, so only the records of two are counted, and the walks that pass every
    // frame find fewer than the index block names.
    {"zeros from the middle of record 6, frame 1's last, to the middle of record 10, frame 3's first",
     [](Bytes& b, const FileLayout& l) {
       zeroBetweenRecords(b, l, 6, 10);
       return idsOf(1, kRecords, {6, 7, 8, 9, 10});
     },
     true, "its length cannot be read; 2 record(s) could not be read", 2, false, 1, false, true},
    // The same with frame 3's last record damaged too: nothing tells where frame 3 starts, the
    // walks take frames 2 and 3 for one, and the records between the two damaged ones are lost.
    {"frame 2's length and first record, frame 3's length, last record and trailing length",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[2], 0xEEEEEEEEEEEEEEEEull, 8);
       put(b, l.recordStart[6], 7, 4);
       put(b, l.frameStart[3], 0xEEEEEEEEEEEEEEEEull, 8);
       put(b, l.recordEnd[11] - 4, 7, 4);
       put(b, l.frameStart[4] - 8, 0x01020304u, 4);
       return idsOf(1, kRecords, {7, 8, 9, 10, 11, 12});
     },
     true, "its length cannot be read; 3 record(s) could not be read", 3, false, 1, false, true},
    {"open frame: the first string length of record 19 (the index block names 20)",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.recordStart[18] + 35, 0x10000000u, 4);
       return idsOf(1, kRecords, {19});
     },
     true, "some of its records are damaged; 1 record(s) could not be read", -1, true},
    {"zeros from the trailing length of frame 5 to the end of record 19, the open frame's first",
     [](Bytes& b, const FileLayout& l) {
       std::memset(b.data() + l.frameStart[6] - 8, 0, l.recordEnd[18] - (l.frameStart[6] - 8));
       return idsOf(1, kRecords, {19});
     },
     true, "some of its records are damaged; 1 record(s) could not be read", -1, true, 2},
};

// Further files for the seek and the watcher's start, each flushed (the index block names all
// 20 records): damage in the open frame and a record count the file contradicts, which the
// seek must not take for the table's end, and a record in the middle of a frame that the walks
// pass over, which a seek must never land on.
const DamageCase kSeekCases[] = {
    {"prefix: the open frame's length reads 0x15 (the index block names its records)",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[6], 0x15, 1);
       return idsOf(1, kRecords);
     },
     true, nullptr, 0, true},
    {"index block: the record count 20 set to 0",
     [](Bytes& b, const FileLayout& l) {
       put(b, l.frameStart[0] - kIndexBlockSize + 24, 0, 4);
       return idsOf(1, kRecords);
     },
     true, nullptr, 0, true},
    {"records: the low byte of record 8's first string length zeroed, in the middle of frame 2",
     [](Bytes& b, const FileLayout& l) {
       b[l.recordStart[7] + 35] = 0;
       return idsOf(1, kRecords, {8});
     },
     true, nullptr, 1, true},
    {"records: the low byte of record 19's first string length zeroed, the open frame's first",
     [](Bytes& b, const FileLayout& l) {
       b[l.recordStart[18] + 35] = 0;
       return idsOf(1, kRecords, {19});
     },
     true, nullptr, 1, true},
};

// One case ready to be read: the damaged file's bytes and what every reader must give.
struct DamagedFile {
  const DamageCase* c;
  Bytes bytes;
  std::vector<std::uint32_t> expected;
};

// The cases applied to the table at path (kRecords records, kPerFrame a frame, one string
// field), written by the writer program; the file at path is left as the last case's.
std::vector<DamagedFile> damagedFiles(const std::string& path, const DamageCase* cases = std::begin(kCases),
                                      const DamageCase* casesEnd = std::end(kCases)) {
  const std::string table = "table " + path + " mpf " + std::to_string(kPerFrame) + " string Account\nopen 1\n";
  admintest::writeTable(table + "gen 1 12\nclose\n");
  const Bytes twelve = fdbtest::readBytes(path);
  admintest::writeTable(table + "gen 13 " + std::to_string(kRecords) + "\nclose\n");
  const Bytes closed = fdbtest::readBytes(path);
  admintest::writeTable(table + "flush\nclose\n");
  const Bytes flushed = fdbtest::readBytes(path);
  FileLayout layout = layoutOf(path, closed);
  const std::size_t header = layout.frameStart.empty() ? 0 : layout.frameStart[0];
  EXPECT_GE(header, kIndexBlockSize);
  EXPECT_EQ(closed.size(), flushed.size());
  layout.staleIndexBlock.assign(twelve.begin() + static_cast<long>(header - kIndexBlockSize),
                                twelve.begin() + static_cast<long>(header));
  std::vector<DamagedFile> files;
  for (const DamageCase* c = cases; c != casesEnd; ++c) {
    DamagedFile f{c, c->flushed ? flushed : closed, {}};
    f.expected = c->apply(f.bytes, layout);
    files.push_back(std::move(f));
  }
  return files;
}

// The files of kCases and of kTableEndCases, for the readers that must hold to both.
std::vector<DamagedFile> everyDamagedFile(const std::string& path) {
  std::vector<DamagedFile> files = damagedFiles(path);
  std::remove(path.c_str());  // each list's table is written anew
  std::vector<DamagedFile> more = damagedFiles(path, std::begin(kTableEndCases), std::end(kTableEndCases));
  std::move(more.begin(), more.end(), std::back_inserter(files));
  return files;
}

using admintest::LibraryRead;
using admintest::iterate;
using admintest::scan;
using admintest::scanFrames;
using admintest::printedIds;

std::vector<std::uint32_t> lastOf(const std::vector<std::uint32_t>& ids, std::size_t n) {
  return std::vector<std::uint32_t>(ids.end() - static_cast<long>(std::min(n, ids.size())), ids.end());
}

// The cases of kCases in three groups, each a test of its own, so that they run side by side.
enum CaseGroup { kAnyGroup = -1, kFrameDamage, kCuts, kIndexBlocks };

CaseGroup groupOf(const DamageCase& c) {
  const std::string what = c.what;
  if (what.rfind("cut", 0) == 0) return kCuts;
  if (what.rfind("index block", 0) == 0) return kIndexBlocks;
  return kFrameDamage;
}

// Every reader, the tools and compact over the damaged files of `cases` (those of `group`).
void expectReadersAgree(const DamageCase* cases, const DamageCase* casesEnd, CaseGroup group = kAnyGroup) {
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  const fdbtest::Layout layout{kPerFrame, {"Account"}, {}};
  for (const DamagedFile& file : damagedFiles(path, cases, casesEnd)) {
    const DamageCase& c = *file.c;
    if (group != kAnyGroup && groupOf(c) != group) continue;
    const std::vector<std::uint32_t>& expected = file.expected;
    SCOPED_TRACE(c.what);
    fdbtest::writeBytes(path, file.bytes);
    const std::uint32_t frames = c.frames == -1 ? (c.damaged ? 1u : 0u) : static_cast<std::uint32_t>(std::max(c.frames, 0));

    {
      fdbtest::LogCapture log;
      fdbErrorCode rc = FDB_OK;
      fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
      ASSERT_EQ(rc, FDB_OK);
      const struct {
        const char* reader;
        LibraryRead read;
      } reads[] = {{"forward iterator", iterate(t.get(), false)},
                   {"backward iterator", iterate(t.get(), true)},
                   {"mt_scan", scan(t.get(), 0)},
                   {"raw scan", scan(t.get(), 1)}};
      for (const LibraryRead& walk : {scanFrames(t.get(), false), scanFrames(t.get(), true)}) {
        EXPECT_EQ(walk.rc, FDB_OK);
        EXPECT_EQ(walk.ids, expected);
      }
      for (const auto& r : reads) {
        SCOPED_TRACE(r.reader);
        EXPECT_EQ(r.read.rc, FDB_OK);
        EXPECT_EQ(r.read.ids, expected);
        // -2: a frame whose length reads 0 in a cut file may be taken for the open frame.
        if (c.frames != -2) {
          EXPECT_EQ(r.read.damagedFrames, frames);
        }
        EXPECT_EQ(r.read.cut, c.cut || c.counted || c.blockDamaged);
        EXPECT_EQ(r.read.lostRecords, c.lost >= 0 ? static_cast<std::uint64_t>(c.lost) : kRecords - expected.size());
      }
      if (c.warning) {
        EXPECT_NE(log.warnings().find("table " + path + ": "), std::string::npos) << log.warnings();
        EXPECT_NE(log.warnings().find(c.warning), std::string::npos) << log.warnings();
      } else {
        EXPECT_EQ(log.warnings(), "");
      }
      if (c.cut || c.counted) {
        EXPECT_NE(log.warnings().find("; records are missing (the index block names " +
                                      std::to_string(c.flushed ? kRecords : 18) + " record(s))"),
                  std::string::npos)
            << log.warnings();
      }
    }

    const struct {
      const char* tool;
      std::vector<std::string> args;
      std::string program;
      int failure;
    } tools[] = {
        {"tableadmin print", {"print", path}, "", 18},
        {"tableadmin print --lines 100", {"print", "--lines", "100", path}, "", 18},
        {"tabledump", {path}, admintest::tabledumpPath(), 1},
    };
    for (const auto& tool : tools) {
      SCOPED_TRACE(tool.tool);
      admintest::RunOptions options;
      options.program = tool.program;
      // tableadmin's command line runs in this process; tabledump, over the other library build,
      // in one of its own.
      const admintest::Result run =
          tool.program.empty() ? admintest::runHere(tool.args) : admintest::run(tool.args, options);
      EXPECT_EQ(printedIds(run.out), expected);
      EXPECT_EQ(run.code, c.damaged ? tool.failure : 0) << run.err;
      if (c.damaged) {
        EXPECT_NE(run.err.find("FileDB/C WARNING: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
      } else {
        EXPECT_EQ(run.err, "");
      }
    }
    // The last K records come from a backward walk that starts where a forward walk ends, also
    // when the index block names a frame beyond what the file holds or one before its end. A
    // seek that reaches damage, and every read to the end of a cut file, reports it.
    for (std::size_t k = 1; k <= expected.size() + 1; ++k) {
      SCOPED_TRACE("print --lines " + std::to_string(k));
      const admintest::Result lines = admintest::runHere({"print", "--lines", std::to_string(k), path});
      EXPECT_EQ(printedIds(lines.out), lastOf(expected, k)) << lines.err;
      if (!c.damaged || (!c.cut && k < expected.size())) {
        EXPECT_TRUE(lines.code == 0 || (c.damaged && lines.code == 18)) << lines.err;
      } else {
        EXPECT_EQ(lines.code, 18) << lines.err;
      }
      if (lines.code != 0) {
        EXPECT_NE(lines.err.find("FileDB/C WARNING: "), std::string::npos) << lines.err;
      }
    }
    // A copy would lose the records that could not be read: compaction refuses the table and
    // leaves no backup or temporary file, unless the operator asks to keep the readable
    // records: the copy then holds exactly what the readers returned, and the backup is the
    // damaged file, byte for byte.
    if (c.damaged) {
      const std::vector<std::string> before = admintest::listFolder(dir.path());
      const admintest::Result compact = admintest::runHere({"compact", path});
      EXPECT_EQ(compact.code, 18) << compact.err;
      EXPECT_NE(compact.err.find("'compact --keep-readable' compacts it"), std::string::npos) << compact.err;
      EXPECT_TRUE(fdbtest::readBytes(path) == file.bytes);
      EXPECT_EQ(admintest::listFolder(dir.path()), before);

      const admintest::Result kept = admintest::runHere({"compact", "--keep-readable", path});
      EXPECT_EQ(kept.code, 0) << kept.err;
      EXPECT_NE(kept.err.find("FileDB/C WARNING: "), std::string::npos) << kept.err;
      // The records the damaged frames held, and those of a cut file that its index block names
      // beyond the records found.
      const std::size_t lost = c.lost >= 0 ? static_cast<std::size_t>(c.lost) : kRecords - expected.size();
      const std::size_t named = c.flushed ? kRecords : 18;
      const std::size_t unread = c.cut || c.counted ? std::max(lost, named - expected.size()) : lost;
      // An index block that names no end leaves the count unknown where the walks found no loss.
      const bool noEnd = kept.err.find("its index block does not hold together") != std::string::npos;
      const std::string says = noEnd && unread == 0
                                   ? "its index block names no end of the table, so how many record(s) could not be "
                                     "read is not known; the damaged file is kept as '"
                                   : std::to_string(unread) + " record(s) could not be read; the damaged file is kept as '";
      EXPECT_NE(kept.err.find("Table '" + path + "' compacted keeping the readable records: " + says), std::string::npos)
          << kept.err;
      const admintest::Result print = admintest::runHere({"print", path});
      EXPECT_EQ(printedIds(print.out), expected);
      EXPECT_EQ(print.code, 0) << print.err;
      std::vector<std::string> backups;
      for (const std::string& f : admintest::listFolder(dir.path())) {
        if (f != "T_in") backups.push_back(f);
      }
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_NE(kept.err.find("the damaged file is kept as '" + dir.file(backups[0]) + "'.\n"), std::string::npos)
          << kept.err;
      EXPECT_TRUE(fdbtest::readBytes(dir.file(backups[0])) == file.bytes) << "the backup is the damaged file";
      std::remove(dir.file(backups[0]).c_str());
    }
  }
}

class DamagedFiles : public ::testing::TestWithParam<CaseGroup> {};

std::string groupName(const ::testing::TestParamInfo<CaseGroup>& info) {
  static const char* const kNames[] = {"FrameDamage", "Cuts", "IndexBlocks"};
  return kNames[info.param];
}

TEST_P(DamagedFiles, GiveTheSameRecordsAndAreReported) {
  expectReadersAgree(std::begin(kCases), std::end(kCases), GetParam());
}

INSTANTIATE_TEST_SUITE_P(ReadersAgree, DamagedFiles, ::testing::Values(kFrameDamage, kCuts, kIndexBlocks), groupName);

TEST(ReadersAgree, DamageWithinTheIndexBlocksEndIsPassedOverOrCounted) {
  expectReadersAgree(std::begin(kTableEndCases), std::end(kTableEndCases));
}

// An index block whose open frame lies before the first frame (its position overwritten with a
// negative one): the backward walks start from the last frame the prefixes lead to, as for a
// block that names one beyond the file, and every reader returns every record, with a WARNING.
TEST(ReadersAgree, IndexBlockNamingAnOpenFrameBeforeTheFirstFrame) {
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  admintest::writeTable("table " + path + " mpf " + std::to_string(kPerFrame) +
                        " string Account\nopen 1\ngen 1 " + std::to_string(kRecords) + "\nclose\n");
  Bytes bytes = fdbtest::readBytes(path);
  const FileLayout fileLayout = layoutOf(path, bytes);
  put(bytes, fileLayout.frameStart[0] - 80, 0xFF00000000000000ull, 8);  // the block's open-frame position
  fdbtest::writeBytes(path, bytes);
  const std::vector<std::uint32_t> all = idsOf(1, kRecords);
  {
    fdbtest::LogCapture log;
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, fdbtest::Layout{kPerFrame, {"Account"}, {}}, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    for (const LibraryRead& read : {iterate(t.get(), false), iterate(t.get(), true), scan(t.get(), 0),
                                    scanFrames(t.get(), false), scanFrames(t.get(), true)}) {
      EXPECT_EQ(read.rc, FDB_OK);
      EXPECT_EQ(read.ids, all);
    }
    EXPECT_NE(log.warnings().find("table " + path + ": the index block names the open frame at position "
                                  "-72057594037927936, before the first frame"),
              std::string::npos)
        << log.warnings();
  }
  const admintest::Result lines = admintest::run({"print", "--lines", "3", path});
  EXPECT_EQ(printedIds(lines.out), lastOf(all, 3)) << lines.err;
}

}  // namespace

namespace {

// A time before 1970 is the second before it plus the nanoseconds after that second, in both
// tools: -1.5 s is 23:59:58.5, never 23:59:59 with minus half a second.
TEST(ReadersAgree, TimesBefore1970PrintTheSameInBothTools) {
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  admintest::writeTable("table " + path + " mpf 3\nopen 1\n"
                        "record 1 1 0 1 -1500000000 D 0 0|CL1|-|8=FIX|-\n"
                        "record 2 2 0 2 -1000000000 D 0 0|CL2|-|8=FIX|-\n"
                        "close\n");
  admintest::RunOptions dump;
  dump.program = admintest::tabledumpPath();
  for (const admintest::Result& run : {admintest::run({"print", path}), admintest::run({path}, dump)}) {
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\t1969-12-31 23:59:58.500000000\t"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\t1969-12-31 23:59:59.000000000\t"), std::string::npos) << run.out;
  }
}

}  // namespace

namespace {

// A follower passes over damaged frames as every reader does, and goes on following: the
// records a writer appends afterwards still come.
TEST(ReadersAgree, FollowPassesOverDamageAndGoesOnFollowing) {
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  const std::string table = "table " + path + " mpf " + std::to_string(kPerFrame) + " string Account\nopen 1\n";
  admintest::writeTable(table + "gen 1 " + std::to_string(kRecords) + "\nclose\n");
  Bytes bytes = fdbtest::readBytes(path);
  const FileLayout l = layoutOf(path, bytes);
  put(bytes, l.frameStart[2] - l.footerSize + 2 * 36, 0xFFFFFFFFu, 4);  // frame 1's footer
  put(bytes, l.recordStart[10], 7, 4);                                   // record 11, in frame 3
  fdbtest::writeBytes(path, bytes);

  admintest::Background follower({"print", "--lines", "100", "--follow", path});
  std::vector<std::uint32_t> ids;
  std::string line;
  const std::vector<std::uint32_t> expected = idsOf(1, kRecords + 2, {11});
  while (ids.size() < expected.size() - 2 && follower.readLine(&line)) {
    const auto found = admintest::printedIds(line + "\n");
    ids.insert(ids.end(), found.begin(), found.end());
  }
  admintest::writeTable(table + "gen " + std::to_string(kRecords + 1) + " " + std::to_string(kRecords + 2) + "\nclose\n");
  while (ids.size() < expected.size() && follower.readLine(&line)) {
    const auto found = admintest::printedIds(line + "\n");
    ids.insert(ids.end(), found.begin(), found.end());
  }
  EXPECT_EQ(ids, expected);
}

}  // namespace

namespace {

// A writer opens every damaged file of the table above (its recovery runs where the index block
// does not agree with the file) and appends a record: every reader then returns the records it
// returned before, and the new one after them.
TEST(ReadersAgree, WriterAppendsAfterEveryDamagedFileLosingNoReadableRecord) {
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  const fdbtest::Layout layout{kPerFrame, {"Account"}, {}};
  for (const DamagedFile& file : everyDamagedFile(path)) {
    SCOPED_TRACE(file.c->what);
    std::vector<std::uint32_t> expected = file.expected;
    fdbtest::writeBytes(path, file.bytes);
    {
      fdbErrorCode rc = FDB_OK;
      fdbtest::Table writer(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
      ASSERT_EQ(rc, FDB_OK);
      ASSERT_EQ(fdbtest::writeRecord(writer.get(), fdbtest::makeRecord(kRecords + 1, layout)), FDB_OK);
    }
    expected.push_back(fdbtest::makeRecord(kRecords + 1, layout).header.uniformId);
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    for (const LibraryRead& read : {iterate(t.get(), false), iterate(t.get(), true), scan(t.get(), 0)}) {
      EXPECT_EQ(read.rc, FDB_OK);
      EXPECT_EQ(read.ids, expected);
    }
    EXPECT_EQ(printedIds(admintest::runHere({"print", path}).out), expected);
  }
}

// The way out of a refused recovery that STORE.md gives, step by step. The index block is older
// than the file (a power cut before it reached the disk) and names frame 1 open; frame 2's
// trailing length and the length of record 8 are damaged (the readers pass over record 8 and
// report the frame), and frame 4 begins with 64 zero bytes, as the frame a writer died in would
// with a damaged first record, yet whole frames follow it. The writer refuses (18) and leaves
// the file as it was, `compact` refuses the damaged table (18) and changes nothing; then, as
// STORE.md tells the operator: `print` shows what the readers read, `compact --keep-readable`
// copies exactly that into a sound table and keeps the old file as its backup, and the writer
// opens the table and appends: every record the readers returned before is there, in order,
// and the new one after them.
TEST(ReadersAgree, RefusedRecoveryWayOutIsCompactKeepingTheReadableRecords) {
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  const std::string table = "table " + path + " mpf " + std::to_string(kPerFrame) + " string Account\nopen 1\n";
  admintest::writeTable(table + "gen 1 3\nclose\n");
  const Bytes stale = fdbtest::readBytes(path);
  admintest::writeTable(table + "gen 4 " + std::to_string(kRecords) + "\nclose\n");
  Bytes bytes = fdbtest::readBytes(path);
  const FileLayout l = layoutOf(path, bytes);
  std::copy(stale.begin(), stale.begin() + static_cast<long>(l.frameStart[0]), bytes.begin());
  put(bytes, l.frameStart[3] - 8, 0x01020304u, 4);  // frame 2's trailing length
  put(bytes, l.recordStart[7], 7, 4);                // record 8, in frame 2
  std::memset(bytes.data() + l.frameStart[4], 0, 64);
  fdbtest::writeBytes(path, bytes);
  const fdbtest::Layout layout{kPerFrame, {"Account"}, {}};

  // The refusals: nothing writes the table, nothing changes.
  const admintest::Result printed = admintest::run({"print", path});
  const std::vector<std::uint32_t> readable = printedIds(printed.out);
  ASSERT_EQ(readable, idsOf(1, 12, {8}));
  EXPECT_EQ(printed.code, 18) << printed.err;
  EXPECT_NE(printed.err.find("FileDB/C WARNING: "), std::string::npos) << printed.err;
  {
    fdbtest::LogCapture log;
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table writer(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
    EXPECT_EQ(rc, FDB_CONSISTENCY_ERROR);
    EXPECT_NE(log.warnings().find("recovery failed!"), std::string::npos) << log.warnings();
  }
  EXPECT_TRUE(fdbtest::readBytes(path) == bytes);
  const admintest::Result refused = admintest::run({"compact", path});
  EXPECT_EQ(refused.code, 18) << refused.err;
  EXPECT_TRUE(fdbtest::readBytes(path) == bytes);
  EXPECT_EQ(admintest::listFolder(dir.path()), std::vector<std::string>{"T_in"});

  // The way out.
  const admintest::Result compact = admintest::run({"compact", "--keep-readable", path});
  ASSERT_EQ(compact.code, 0) << compact.err;
  std::vector<std::string> backups = admintest::listFolder(dir.path());
  backups.erase(std::remove(backups.begin(), backups.end(), "T_in"), backups.end());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(compact.err.find("Table '" + path + "' compacted keeping the readable records: 1 record(s) could not be "
                             "read; the damaged file is kept as '" + dir.file(backups[0]) + "'.\n"),
            std::string::npos)
      << compact.err;
  EXPECT_TRUE(fdbtest::readBytes(dir.file(backups[0])) == bytes) << "the backup holds the old bytes unchanged";
  {
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table writer(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    ASSERT_EQ(fdbtest::writeRecord(writer.get(), fdbtest::makeRecord(kRecords + 1, layout)), FDB_OK);
  }
  std::vector<std::uint32_t> expected = readable;
  expected.push_back(fdbtest::makeRecord(kRecords + 1, layout).header.uniformId);
  const admintest::Result after = admintest::run({"print", path});
  EXPECT_EQ(printedIds(after.out), expected);
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_TRUE(fdbtest::readBytes(dir.file(backups[0])) == bytes);
}

}  // namespace

namespace {

// The message watcher over every damaged file of the table above: it hands over the records the
// forward iterator returns, in their order, and its watch goes on (asked to stop, not ended by
// the damage); where it passes over records it says so with the readers' WARNING.
TEST(ReadersAgree, TheWatcherGivesTheForwardIteratorsRecords) {
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  const fdbtest::Layout layout{kPerFrame, {"Account"}, {}};
  for (const DamagedFile& file : everyDamagedFile(path)) {
    SCOPED_TRACE(file.c->what);
    fdbtest::writeBytes(path, file.bytes);
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    const LibraryRead forward = iterate(t.get(), false);
    fdbtest::Table watched(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    messageTable* tables[] = {watched.get()};
    messageWatcher* watcher = messageWatcher_create(tables, 1);
    ASSERT_NE(watcher, nullptr);
    fdbtest::LogCapture log;
    fdbtest::WatchedIds watch;
    watch.want = forward.ids.size();
    const std::int32_t start[] = {-1};
    EXPECT_EQ(messageWatcher_startWatching(watcher, 1, start, &watch, fdbtest::WatchedIds::call), FDB_OK);
    EXPECT_EQ(watch.ids, forward.ids);
    const mfrDamage* damage = watcherReader_getDamage(watcher->readers[0]);
    EXPECT_LE(damage->lostRecords, forward.lostRecords);
    if (damage->lostRecords > 0) {
      EXPECT_NE(log.warnings().find("table " + path + ": frame at position "), std::string::npos) << log.warnings();
      EXPECT_NE(log.warnings().find(std::to_string(damage->lostRecords) + " record(s) could not be read"),
                std::string::npos)
          << log.warnings();
    }
    messageWatcher_destroy(watcher);
  }
}

}  // namespace

namespace {

// A seek's answer: its code, the id and record number it reports, where it left the master.
struct Seek {
  fdbErrorCode rc;
  std::uint32_t id;
  std::int32_t number;
  std::int64_t at;
  bool operator==(const Seek& o) const { return rc == o.rc && id == o.id && number == o.number && at == o.at; }
};

std::ostream& operator<<(std::ostream& out, const Seek& s) {
  return out << "{rc " << s.rc << ", id " << s.id << ", number " << s.number << ", at " << s.at << "}";
}

Seek seek(messageTable* table, std::uint32_t wanted) {
  Seek s{FDB_OK, wanted, -7, -1};
  s.rc = mt_seekUniformId(table, &s.id, &s.number);
  tableFileTell(mt_getMasterFile(table), &s.at);
  return s;
}

// Where a seek that finds record n (1-based, of the intact file) leaves the master: at the end
// of the record before it (before that frame's footer and the next prefix when n opens a
// frame), at the first frame for record 1.
std::int64_t standBefore(const FileLayout& l, std::uint32_t n) {
  return static_cast<std::int64_t>(n == 1 ? l.frameStart[0] : l.recordEnd[n - 2]);
}

// mt_seekUniformId over a damaged file of the table above: every record the forward iterator
// returns is found (its id, its number, the master where reading it begins), and -1 gives the
// last of them. An id that is not stored is not found, or gives the place the seek promises:
// the next record the walks return after the last one below it (never a damaged record the
// walks pass over), or the end after that last one.
void expectSeekFindsTheWalksRecords(messageTable* t, const std::vector<std::uint32_t>& ids, const FileLayout& l) {
  for (std::uint32_t id : ids) {
    EXPECT_EQ(seek(t, id), (Seek{FDB_OK, id, static_cast<std::int32_t>(id / 2), standBefore(l, id / 2)}))
        << "wanted " << id;
  }
  if (!ids.empty()) {
    const std::uint32_t last = ids.back();
    EXPECT_EQ(seek(t, 0xFFFFFFFFu), (Seek{FDB_OK, last, static_cast<std::int32_t>(last / 2), standBefore(l, last / 2)}));
  }
  // Ids that are not stored: odd ones, those of the records lost, past the last record.
  for (std::uint32_t wanted = 3; wanted <= 2 * kRecords + 3; ++wanted) {
    if (std::find(ids.begin(), ids.end(), wanted) != ids.end()) continue;
    const Seek got = seek(t, wanted);
    if (got.rc != FDB_OK) continue;  // not found
    const auto below = std::find_if(ids.rbegin(), ids.rend(), [&](std::uint32_t id) { return id < wanted; });
    if (below == ids.rend()) continue;
    if (below != ids.rbegin()) {
      const std::uint32_t next = *std::prev(below);
      EXPECT_EQ(got, (Seek{FDB_OK, next, static_cast<std::int32_t>(next / 2), standBefore(l, next / 2)}))
          << "wanted " << wanted;
    } else {
      const std::uint32_t m = *below / 2;  // reading goes on after record m, the last one
      EXPECT_EQ(got, (Seek{FDB_OK, 0xFFFFFFFFu, static_cast<std::int32_t>(m + 1),
                           static_cast<std::int64_t>(l.recordEnd[m - 1])}))
          << "wanted " << wanted;
    }
  }
}

// The watcher started from each id the forward iterator returns hands over the forward
// iterator's records from that one on.
void expectWatcherStartsAtEveryRecord(messageTable* watched, const std::vector<std::uint32_t>& ids) {
  for (std::size_t k = 0; k < ids.size(); ++k) {
    messageTable* tables[] = {watched};
    messageWatcher* watcher = messageWatcher_create(tables, 1);
    ASSERT_NE(watcher, nullptr);
    fdbtest::WatchedIds watch;
    watch.want = ids.size() - k;
    const std::int32_t start[] = {static_cast<std::int32_t>(ids[k])};
    EXPECT_EQ(messageWatcher_startWatching(watcher, 1, start, &watch, fdbtest::WatchedIds::call), FDB_OK);
    EXPECT_EQ(watch.ids, std::vector<std::uint32_t>(ids.begin() + static_cast<long>(k), ids.end()))
        << "from " << ids[k];
    messageWatcher_destroy(watcher);
  }
}

// Runs `check` on each damaged file (those `pick` selects) with a reader over it and the ids
// the forward iterator returns.
template <typename Pick, typename Check>
void forDamagedFiles(Pick pick, Check check) {
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  const fdbtest::Layout layout{kPerFrame, {"Account"}, {}};
  std::vector<DamagedFile> files;
  for (auto [first, last] : {std::pair{std::begin(kCases), std::end(kCases)},
                             std::pair{std::begin(kTableEndCases), std::end(kTableEndCases)},
                             std::pair{std::begin(kSeekCases), std::end(kSeekCases)}}) {
    std::remove(path.c_str());  // each list's table is written anew
    std::vector<DamagedFile> more = damagedFiles(path, first, last);
    std::move(more.begin(), more.end(), std::back_inserter(files));
  }
  const FileLayout l = layoutOf(path, fdbtest::readBytes(path));  // the intact file's
  for (const DamagedFile& file : files) {
    if (!pick(*file.c)) continue;
    SCOPED_TRACE(file.c->what);
    fdbtest::writeBytes(path, file.bytes);
    fdbtest::LogCapture log;
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    const std::vector<std::uint32_t> ids = iterate(t.get(), false).ids;
    ASSERT_EQ(ids, file.expected);
    check(t.get(), ids, l);
  }
}

// Also where the index block is older than the file or names more than a cut file holds, the
// last closed frame's footer is damaged, a damaged record lies between the end and the record
// wanted, the open frame is damaged, or the block's record count is not the file's.
TEST(ReadersAgree, SeekFindsEveryRecordTheWalksReturn) {
  forDamagedFiles([](const DamageCase&) { return true; }, expectSeekFindsTheWalksRecords);
}

TEST(ReadersAgree, TheWatcherStartsAtEveryRecordTheWalksReturn) {
  forDamagedFiles([](const DamageCase&) { return true; },
                  [](messageTable* t, const std::vector<std::uint32_t>& ids, const FileLayout&) {
                    expectWatcherStartsAtEveryRecord(t, ids);
                  });
}

}  // namespace
