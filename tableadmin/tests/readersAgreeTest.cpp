// Damaged table files run through every reader: the forward and backward iterator, mt_scan and
// the raw scan, tabledump, tableadmin print and print --lines. Every reader passes over what it
// cannot read, goes on with the next frame it can find and returns the same records as the
// others; each says what it passed over (a WARNING naming the table and the frame), and the
// tools end with a non-zero exit code after printing every record they could.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "adminTestSupport.h"
#include "filedb/mtIterator.h"
#include "mtTestSupport.h"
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
};

// The layout of the intact table at path (kRecords records, kPerFrame a frame, one string field).
FileLayout layoutOf(const std::string& path, const Bytes& bytes) {
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table t(fdbtest::openTable(path, fdbtest::Layout{kPerFrame, {"Account"}, {}}, TABLE_FILE_READ, &rc));
  EXPECT_EQ(rc, FDB_OK);
  FileLayout l;
  if (!t) return l;
  l.footerSize = mt_getFrameFooterSize(t.get());
  std::size_t pos = tableStorage_getHeaderSize(t->storage);
  for (std::uint32_t i = 1; i <= kRecords; ++i) {
    if ((i - 1) % kPerFrame == 0) {
      l.frameStart.push_back(pos);
      pos += 8;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + pos, 4);
    l.recordStart.push_back(pos);
    pos += length;
    l.recordEnd.push_back(pos);
    if (i % kPerFrame == 0) pos += l.footerSize;
  }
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
  int lost = -1;         // records the damaged frame held and lost; -1: those missing of 20
};

void put(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t n) {
  std::memcpy(bytes.data() + at, &value, n);
}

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
     true, "the file ends inside it; 2 record(s) could not be read", 2},
    {"cut: inside the footer of the last closed frame",
     [](Bytes& b, const FileLayout& l) {
       b.resize(l.frameStart[6] - l.footerSize / 2);
       return idsOf(1, 18);
     },
     true, "the file ends inside it; 0 record(s) could not be read", 0},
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
};

struct LibraryRead {
  std::vector<std::uint32_t> ids;
  fdbErrorCode rc = FDB_OK;
  std::uint32_t damagedFrames = 0;
  std::uint64_t lostRecords = 0;
};

fdbErrorCode collectId(int* cmd, void* context, mtRecordHeader* h, mtStringField*, int, mtNumericField*, int) {
  *cmd = MFR_GO_ON;
  if (h) static_cast<std::vector<std::uint32_t>*>(context)->push_back(h->uniformId);
  return FDB_OK;
}

LibraryRead scan(messageTable* table, std::uint32_t rawMode) {
  LibraryRead r;
  mfrDamage damage{};
  r.rc = mt_scanReport(table, rawMode, &r.ids, collectId, &damage);
  r.damagedFrames = damage.frames;
  r.lostRecords = damage.lostRecords;
  return r;
}

fdbErrorCode collectTested(int* cmd, void* context, mfr* frame, mtRecordHeader* h, mtStringField*, int,
                           mtNumericField*, int) {
  *cmd = MFR_GO_ON;
  if (!frame) static_cast<std::vector<std::uint32_t>*>(context)->push_back(h->uniformId);
  return FDB_OK;
}

// The frame walks of mt_readMessages and the like (what they passed over goes to the log only).
LibraryRead scanFrames(messageTable* table, bool backward) {
  LibraryRead r;
  r.rc = mt_scanFrames(table, collectTested, &r.ids, nullptr, nullptr, backward ? 1 : 0);
  if (backward) std::reverse(r.ids.begin(), r.ids.end());
  return r;
}

LibraryRead iterate(messageTable* table, bool backward) {
  LibraryRead r;
  mtFilter* filter = mtFilter_create();
  mtFilter_setIterateBackward(filter, backward ? 1 : 0);
  mtIterator* raw = nullptr;
  r.rc = mt_getMessages(table, filter, &raw);
  if (r.rc) return r;
  fdbtest::Iterator it(raw);
  for (int eof = 0; r.rc == FDB_OK;) {
    r.rc = mtIterator_next(it.get(), &eof);
    if (r.rc || eof) break;
    r.ids.push_back(mtIterator_getHeader(it.get())->uniformId);
  }
  r.damagedFrames = mtIterator_getDamage(it.get())->frames;
  r.lostRecords = mtIterator_getDamage(it.get())->lostRecords;
  if (backward) std::reverse(r.ids.begin(), r.ids.end());
  return r;
}

using admintest::printedIds;

std::vector<std::uint32_t> lastOf(const std::vector<std::uint32_t>& ids, std::size_t n) {
  return std::vector<std::uint32_t>(ids.end() - static_cast<long>(std::min(n, ids.size())), ids.end());
}

TEST(ReadersAgree, DamagedFilesGiveTheSameRecordsAndAreReported) {
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  admintest::writeTable("table " + path + " mpf " + std::to_string(kPerFrame) +
                        " string Account\nopen 1\ngen 1 " + std::to_string(kRecords) + "\nclose\n");
  const Bytes intact = fdbtest::readBytes(path);
  const fdbtest::Layout layout{kPerFrame, {"Account"}, {}};
  const FileLayout fileLayout = layoutOf(path, intact);
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = intact;
    const std::vector<std::uint32_t> expected = c.apply(bytes, fileLayout);
    fdbtest::writeBytes(path, bytes);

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
        EXPECT_EQ(r.read.damagedFrames, c.damaged ? 1u : 0u);
        EXPECT_EQ(r.read.lostRecords, c.lost >= 0 ? static_cast<std::uint64_t>(c.lost) : kRecords - expected.size());
      }
      if (c.warning) {
        EXPECT_NE(log.warnings().find("table " + path + ": frame at position "), std::string::npos) << log.warnings();
        EXPECT_NE(log.warnings().find(c.warning), std::string::npos) << log.warnings();
      } else {
        EXPECT_EQ(log.warnings(), "");
      }
    }

    const std::string failed = "T_in: FileDB error (18): Read message failed consistency check. A table is possibly corrupted\n";
    const struct {
      const char* tool;
      std::vector<std::string> args;
      std::string program;
      std::vector<std::uint32_t> ids;
      int failure;
    } tools[] = {
        {"tableadmin print", {"print", path}, "", expected, 18},
        {"tableadmin print --lines 100", {"print", "--lines", "100", path}, "", expected, 18},
        {"tabledump", {path}, admintest::tabledumpPath(), expected, 1},
    };
    for (const auto& tool : tools) {
      SCOPED_TRACE(tool.tool);
      admintest::RunOptions options;
      options.program = tool.program;
      const admintest::Result run = admintest::run(tool.args, options);
      EXPECT_EQ(printedIds(run.out), tool.ids);
      EXPECT_EQ(run.code, c.damaged ? tool.failure : 0) << run.err;
      if (c.damaged) {
        EXPECT_NE(run.err.find("FileDB/C WARNING: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
      } else {
        EXPECT_EQ(run.err, "");
      }
    }
    // The last records come from a backward walk that starts at the table's open frame, also
    // when the index block names one beyond what the file holds.
    const admintest::Result lines = admintest::run({"print", "--lines", "3", path});
    EXPECT_EQ(printedIds(lines.out), lastOf(expected, 3));
    // A copy would lose the records that could not be read: compaction refuses the table.
    if (c.damaged) {
      const admintest::Result compact = admintest::run({"compact", path});
      EXPECT_EQ(compact.code, 18) << compact.err;
      EXPECT_TRUE(fdbtest::readBytes(path) == bytes);
    }
  }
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

#include "filedb/messageWatcher.h"

namespace {

// Records the watcher hands over; stops at the first idle call once `want` arrived, and gives up
// after some idle calls (a watch that halted before them).
struct WatchedIds {
  std::size_t want = 0;
  int idleCalls = 0;
  std::vector<std::uint32_t> ids;

  static fdbErrorCode call(std::int32_t* newCommand, void* context, const mtRecordHeader* header,
                           const mtStringField*, const mtStringField*, const void*, std::uint32_t, std::int32_t) {
    auto* self = static_cast<WatchedIds*>(context);
    if (header != nullptr) {
      self->ids.push_back(header->uniformId);
    } else if (self->ids.size() >= self->want || ++self->idleCalls > 12) {
      *newCommand = 1;
    }
    return FDB_OK;
  }
};

// The message watcher over every damaged file of the table above: it hands over the records the
// forward iterator returns, in their order, and its watch goes on (asked to stop, not ended by
// the damage); where it passes over records it says so with the readers' WARNING.
TEST(ReadersAgree, TheWatcherGivesTheForwardIteratorsRecords) {
  fdbtest::TempDir dir;
  const std::string path = dir.file("T_in");
  admintest::writeTable("table " + path + " mpf " + std::to_string(kPerFrame) +
                        " string Account\nopen 1\ngen 1 " + std::to_string(kRecords) + "\nclose\n");
  const Bytes intact = fdbtest::readBytes(path);
  const fdbtest::Layout layout{kPerFrame, {"Account"}, {}};
  const FileLayout fileLayout = layoutOf(path, intact);
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = intact;
    c.apply(bytes, fileLayout);
    fdbtest::writeBytes(path, bytes);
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
    WatchedIds watch;
    watch.want = forward.ids.size();
    const std::int32_t start[] = {-1};
    EXPECT_EQ(messageWatcher_startWatching(watcher, 1, start, &watch, WatchedIds::call), FDB_OK);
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
