// Crash safety: a writer may die anywhere in an append. Every state it can leave behind is
// built (a cut at every offset) or produced by killing a real writer process; the next
// writer must recover to exactly the complete records, and go on to write the same bytes as
// a writer that was never interrupted. Readers never repair.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "filedb/fdbLog.h"
#include "filedb/fileFormat.h"
#include "filedb/impl/fdbSysOps.h"
#include "filedb/messageTable.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Bytes;
using fdbtest::Layout;
using fdbtest::makeRecord;
using fdbtest::TempDir;

using fdbtest::Table;

Table openOwned(const std::string& path, const Layout& layout, int mode, fdbErrorCode* rc) {
  return Table(fdbtest::openTable(path, layout, mode, rc));
}

// The bytes of a table holding records 1..count, written without interruption and flushed.
Bytes referenceFile(const TempDir& dir, const Layout& layout, std::uint32_t count) {
  const std::string path = dir.file("reference");
  fdbErrorCode rc = FDB_OK;
  {
    Table t = openOwned(path, layout, TABLE_FILE_CREATE, &rc);
    EXPECT_EQ(rc, FDB_OK);
    EXPECT_EQ(fdbtest::writeRange(t.get(), layout, 1, count), FDB_OK);
    EXPECT_EQ(mt_flush(t.get()), FDB_OK);
  }
  return fdbtest::readBytes(path);
}

// Snapshot of a table after records 1..count, without a flush: the index block is as the
// writer last saved it (at the last frame close).
Bytes snapshot(const TempDir& dir, const Layout& layout, std::uint32_t count) {
  const std::string path = dir.file("snapshot");
  fdbErrorCode rc = FDB_OK;
  {
    Table t = openOwned(path, layout, TABLE_FILE_CREATE, &rc);
    EXPECT_EQ(fdbtest::writeRange(t.get(), layout, 1, count), FDB_OK);
  }
  return fdbtest::readBytes(path);
}

// Opens a damaged file as a writer, checks what it recovered and finishes it with records up
// to `total`; the result must be the reference bytes.
void recoverAndFinish(const std::string& path, const Layout& layout, std::uint32_t lastComplete,
                      std::uint32_t total, const Bytes& reference, const std::string& what) {
  fdbErrorCode rc = FDB_OK;
  {
    fdbtest::LogCapture quiet;  // recovery WARNINGs
    Table t = openOwned(path, layout, TABLE_FILE_READ_WRITE, &rc);
    ASSERT_EQ(rc, FDB_OK) << what;
    std::vector<fdbtest::ScannedRecord> scanned;
    ASSERT_EQ(fdbtest::scanAll(t.get(), &scanned), FDB_OK) << what;
    ASSERT_GE(scanned.size(), lastComplete - 1) << what;
    ASSERT_LE(scanned.size(), lastComplete) << what;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
      ASSERT_EQ(scanned[i].strings, fdbtest::stringsOf(makeRecord(static_cast<std::uint32_t>(i + 1), layout)))
          << what;
    }
    const auto m = static_cast<std::uint32_t>(scanned.size());
    EXPECT_EQ(t->messageData.messageCount, m) << what;
    std::uint32_t lastUniform = 0;
    ASSERT_EQ(mt_getLastUniformMessageId(t.get(), &lastUniform), FDB_OK);
    EXPECT_EQ(lastUniform, m ? 2 * m : 0) << what;
    ASSERT_EQ(fdbtest::writeRange(t.get(), layout, m + 1, total), FDB_OK) << what;
    ASSERT_EQ(mt_flush(t.get()), FDB_OK) << what;
  }
  EXPECT_TRUE(fdbtest::readBytes(path) == reference) << what;
}


// For the append of record n (n = 5: a record in the open frame; 6: the record that closes a
// frame, with its footer; 7: a record opening a frame, with its prefix), every cut of the
// appended bytes, with the index block as the writer left it before the append; then the
// complete append before the prefix patch, and after it but before the index block save.
TEST(Crash, CutAtEveryOffsetRecovers) {
  for (const Layout& layout : {Layout{3, {}, {"Px"}}}) {
    TempDir dir;
    const std::uint32_t total = 9;
    const Bytes reference = referenceFile(dir, layout, total);
    const std::uint32_t headerSize = [&] {
      std::uint32_t size = 0;
      std::memcpy(&size, reference.data() + 15, 4);
      return size;
    }();
    for (std::uint32_t n : {5u, 6u, 7u}) {
      const Bytes before = snapshot(dir, layout, n - 1);
      const Bytes after = snapshot(dir, layout, n);
      const bool closesFrame = n % layout.messagesPerFrame == 0;
      // The frame of record n starts at its prefix; while open the prefix is 0.
      std::int64_t frameStart = static_cast<std::int64_t>(before.size());
      if ((n - 1) % layout.messagesPerFrame != 0) {
        Table probe;
        fdbErrorCode rc = FDB_OK;
        const std::string path = dir.file("probe");
        fdbtest::writeBytes(path, before);
        probe = openOwned(path, layout, TABLE_FILE_READ, &rc);
        frameStart = probe->frameData.openFramePosition;
      }
      Bytes unpatched = after;
      if (closesFrame) std::memset(unpatched.data() + frameStart, 0, 8);
      const std::string path = dir.file("cut");
      for (std::size_t cut = before.size(); cut <= after.size(); ++cut) {
        Bytes state(unpatched.begin(), unpatched.begin() + static_cast<long>(cut));
        std::copy(before.begin(), before.begin() + headerSize, state.begin());  // old index block
        fdbtest::writeBytes(path, state);
        {
          fdbErrorCode rc = FDB_OK;
          Table reader = openOwned(path, layout, TABLE_FILE_READ, &rc);
          ASSERT_EQ(rc, FDB_OK);
          std::vector<fdbtest::ScannedRecord> scanned;
          ASSERT_EQ(fdbtest::scanAll(reader.get(), &scanned, 1), FDB_OK);
        }
        ASSERT_TRUE(fdbtest::readBytes(path) == state) << "a reader changed the file";
        const std::string what = "mpf " + std::to_string(layout.messagesPerFrame) + " record " +
                                 std::to_string(n) + " cut at " + std::to_string(cut);
        recoverAndFinish(path, layout, n, total, reference, what);
      }
      if (closesFrame) {  // prefix patched, index block not yet saved
        Bytes state = after;
        std::copy(before.begin(), before.begin() + headerSize, state.begin());
        fdbtest::writeBytes(path, state);
        recoverAndFinish(path, layout, n, total, reference, "patched, block not saved");
      }
    }
  }
}

// A real writer process killed at each point of an append; the next writer finishes the table,
// which must then hold exactly the bytes of an uninterrupted writer.
TEST(Crash, KilledWriterIsRecoveredByteForByte) {
  const Layout layout{3, {"Acct"}, {"Px"}};
  const std::uint32_t total = 9;
  struct Case {
    const char* die;
    std::uint32_t dieAtRecord;
  } cases[] = {
      {"die append 5 20", 5},   // inside a record of the open frame
      {"die append 6 -4", 6},   // record and footer out but the trailing frame length
      {"die append 6 30", 6},   // inside the record that closes the frame
      {"die append 7 5", 7},    // inside a new frame's prefix
      {"die prefix 2", 6},      // footer flushed, prefix not patched
      {"die index 2", 6},       // prefix patched, index block not saved
  };
  TempDir dir;
  const Bytes reference = referenceFile(dir, layout, total);
  for (const Case& c : cases) {
    const std::string path = dir.file("killed");
    fdbtest::writeBytes(path, {});
    std::string script = fdbtest::tableLine(path, layout) + "open 1\n" + c.die + "\ngen 1 " +
                         std::to_string(total) + "\nflush\n";
    ASSERT_EQ(fdbtest::runWriter(script), 128 + SIGKILL) << c.die;
    recoverAndFinish(path, layout, c.dieAtRecord, total, reference, c.die);
  }
}

// An index block that agrees with the file's size is trusted only when the open frame it names
// is really open and ends at the end of the file; a damaged prefix there is recovered.
TEST(Crash, IndexBlockIsCheckedAgainstTheOpenFrame) {
  const Layout layout{3, {}, {}};
  TempDir dir;
  const Bytes reference = referenceFile(dir, layout, 9);
  const std::string path = dir.file("t");
  std::int64_t openFrame = 0;
  {
    fdbErrorCode rc = FDB_OK;
    Table t = openOwned(path, layout, TABLE_FILE_CREATE, &rc);
    ASSERT_EQ(fdbtest::writeRange(t.get(), layout, 1, 4), FDB_OK);
    ASSERT_EQ(mt_flush(t.get()), FDB_OK);
    openFrame = t->frameData.openFramePosition;
  }
  auto bytes = fdbtest::readBytes(path);
  const std::int64_t garbage = 12345;
  std::memcpy(bytes.data() + openFrame, &garbage, 8);
  fdbtest::writeBytes(path, bytes);
  recoverAndFinish(path, layout, 4, 9, reference, "damaged open-frame prefix");
}

// Reads of any range that reaches beyond this offset fail (EIO); -1: every read works.
std::int64_t g_failReadsBeyond = -1;

ssize_t failingPread(int fd, void* buffer, std::size_t n, off_t offset) {
  if (g_failReadsBeyond >= 0 && offset + static_cast<off_t>(n) > g_failReadsBeyond) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, buffer, n, offset);
}

// A read error while a writer recovers a table says nothing about the bytes: recovery stops
// with nothing written and nothing cut away, and once the file reads again every record is
// recovered.
TEST(Crash, ReadErrorDuringRecoveryLeavesTheFileAlone) {
  const Layout layout{3, {}, {}};
  const std::uint32_t total = 30;
  TempDir dir;
  const Bytes reference = referenceFile(dir, layout, total);
  // Records 1..28 and the first half of record 29: the writer died inside it.
  const Bytes whole = snapshot(dir, layout, total - 1);
  const Bytes state(whole.begin(), whole.end() - 20);
  // The reads of the header (the first 16 KiB) work; the frames further on cannot be read.
  ASSERT_GT(state.size(), 24u * 1024);
  const std::string path = dir.file("t");
  fdbtest::writeBytes(path, state);

  const fdbSysOps ops = {fdb_sysOps().pwrite, fdb_sysOps().fdatasync,
                         fdb_sysOps().monotonicSeconds, failingPread};
  g_failReadsBeyond = static_cast<std::int64_t>(state.size()) - 4096;
  fdbTest_setSysOps(&ops);
  fdbErrorCode rc = FDB_OK;
  {
    fdbtest::LogCapture log;
    Table t = openOwned(path, layout, TABLE_FILE_READ_WRITE, &rc);
    EXPECT_NE(log.warnings().find("recovery failed"), std::string::npos) << log.warnings();
  }
  fdbTest_setSysOps(nullptr);
  g_failReadsBeyond = -1;
  EXPECT_EQ(rc, FDB_READ_ERROR);
  ASSERT_TRUE(fdbtest::readBytes(path) == state) << "a failed recovery changed the file";

  recoverAndFinish(path, layout, total - 1, total, reference, "after a read error");
}

std::vector<std::uint32_t> idsRead(const std::string& path, const Layout& layout) {
  fdbErrorCode rc = FDB_OK;
  Table reader = openOwned(path, layout, TABLE_FILE_READ, &rc);
  EXPECT_EQ(rc, FDB_OK);
  std::vector<fdbtest::ScannedRecord> scanned;
  if (reader) {
    EXPECT_EQ(fdbtest::scanAll(reader.get(), &scanned), FDB_OK);
  }
  std::vector<std::uint32_t> ids;
  for (const auto& r : scanned) ids.push_back(r.header.uniformId);
  return ids;
}

// Records 1..count at 10 a frame; the last frame's second record has its leading length
// damaged (whole records after it), and half of record count + 1 follows, as a dying writer
// left it.
struct DamagedLastFrame {
  Bytes bytes;
  std::uint32_t damaged = 0;   // the damaged record's number
  std::size_t recordsEnd = 0;  // where record `count` ends
};

DamagedLastFrame damagedLastFrame(const TempDir& dir, const Layout& layout, std::uint32_t count) {
  DamagedLastFrame d;
  const Bytes withNext = snapshot(dir, layout, count + 1);
  const std::string path = dir.file("damaged");
  fdbErrorCode rc = FDB_OK;
  std::uint32_t headerSize = 0, footerSize = 0;
  {
    Table t = openOwned(path, layout, TABLE_FILE_CREATE, &rc);
    EXPECT_EQ(fdbtest::writeRange(t.get(), layout, 1, count), FDB_OK);
    EXPECT_EQ(mt_flush(t.get()), FDB_OK);
    headerSize = tableStorage_getHeaderSize(t->storage);
    footerSize = mt_getFrameFooterSize(t.get());
  }
  d.bytes = fdbtest::readBytes(path);
  d.recordsEnd = d.bytes.size();
  d.bytes.insert(d.bytes.end(), withNext.begin() + static_cast<long>(d.recordsEnd),
                 withNext.begin() + static_cast<long>(d.recordsEnd + (withNext.size() - d.recordsEnd) / 2));
  const fdbtest::RecordPlaces p = fdbtest::placesOf(withNext, headerSize, footerSize, 10, count + 1);
  d.damaged = count / 10 * 10 + 2;
  const std::uint32_t bad = 0x00FFFFFF;
  std::memcpy(d.bytes.data() + p.start[d.damaged - 1], &bad, 4);
  return d;
}

// A power cut while a recovery closes a damaged last frame leaves the torn bytes cut and any
// part of what it appends then (zeros up to one record, the footer): the index block names no
// end within the file, yet the next writer takes that part for the recovery's own and recovers
// to the same bytes.
TEST(Crash, RecoveryCutInsideTheFooterItAppendsRecoversAgain) {
  const Layout layout{10, {"Account"}, {}};
  TempDir dir;
  // Records 1-7 in the first frame: the footer begins with MsgSeqNum 1, which no record
  // length can be.
  DamagedLastFrame d = damagedLastFrame(dir, layout, 7);
  std::uint32_t headerSize = 0;
  std::memcpy(&headerSize, d.bytes.data() + 15, 4);
  const std::int64_t beyond = static_cast<std::int64_t>(d.bytes.size()) + 4096;
  std::memcpy(d.bytes.data() + headerSize - 88 + 16, &beyond, 8);  // the index block's table size
  const std::string path = dir.file("t");
  fdbtest::writeBytes(path, d.bytes);
  auto recover = [&](const std::string& what) {
    fdbtest::LogCapture quiet;
    fdbErrorCode rc = FDB_OK;
    Table writer = openOwned(path, layout, TABLE_FILE_READ_WRITE, &rc);
    EXPECT_EQ(rc, FDB_OK) << what << quiet.warnings();
  };
  recover("the damaged file");
  const Bytes recovered = fdbtest::readBytes(path);
  std::vector<std::uint32_t> whole;  // records 1-7 but the damaged 2
  for (std::uint32_t i = 1; i <= 7; ++i) {
    if (i != d.damaged) whole.push_back(makeRecord(i, layout).header.uniformId);
  }
  ASSERT_EQ(idsRead(path, layout), whole);
  ASSERT_GT(recovered.size(), d.recordsEnd);
  // What the recovery appended behind record 7, cut at every length (every byte near its ends).
  const std::size_t appended = recovered.size() - d.recordsEnd;
  for (std::size_t n = 0; n <= appended; n += (n < 16 || n + 16 >= appended) ? 1 : 97) {
    Bytes state(d.bytes.begin(), d.bytes.begin() + static_cast<long>(d.recordsEnd));
    state.insert(state.end(), recovered.begin() + static_cast<long>(d.recordsEnd),
                 recovered.begin() + static_cast<long>(d.recordsEnd + n));
    fdbtest::writeBytes(path, state);
    const std::string what = std::to_string(n) + " of the " + std::to_string(appended) + " bytes appended";
    recover(what);
    EXPECT_TRUE(fdbtest::readBytes(path) == recovered) << what;
  }
}

#ifdef SYNC_TRACE_LIBRARY

// The environment of the writer processes started while it lives (they inherit this process's).
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ChildEnvironment() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::vector<std::string> linesOf(const std::string& path) {
  const Bytes bytes = fdbtest::readBytes(path);
  std::vector<std::string> lines;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A writer recovering a table whose last frame holds a damaged record, whole records after it
// and half a record a dying writer left: it cuts the half record, appends the frame's footer,
// sets its length and saves the index block, each step synced (the sync setting on) before the
// next, so that a power cut leaves the old state or the new. Killed at each of those calls, it
// leaves a file whose readers return what they returned before or what they return after, and
// which the next writer recovers to exactly the bytes of an uninterrupted recovery.
TEST(Crash, RecoveryClosingADamagedLastFrameKilledAtEachStep) {
  const Layout layout{10, {"Account"}, {}};
  TempDir dir, traces;
  const std::string path = dir.file("t");
  const Bytes damaged = damagedLastFrame(dir, layout, 107).bytes;
  char* real = realpath(dir.path().c_str(), nullptr);
  const std::string folder = real;
  std::free(real);
  const std::string script = fdbtest::tableLine(path, layout) + "syncdisk 1 0 0\nopen 1\nclose\n";
  auto recoverInAnotherProcess = [&](long killAt, const std::string& traceFile) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"LD_PRELOAD", SYNC_TRACE_LIBRARY}, {"FDB_TRACE_DIR", folder}, {"FDB_TRACE_FILE", traceFile},
        {"FDB_TRACE_KILL_AT", std::to_string(killAt)},
        {"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                             ":verify_asan_link_order=0"}};
    ChildEnvironment scoped(env);
    return fdbtest::runWriter(script);
  };

  fdbtest::writeBytes(path, damaged);
  const std::vector<std::uint32_t> readBefore = idsRead(path, layout);
  ASSERT_EQ(recoverInAnotherProcess(0, traces.file("reference")), 0);
  const Bytes recovered = fdbtest::readBytes(path);
  const std::vector<std::uint32_t> readAfter = idsRead(path, layout);
  std::vector<std::uint32_t> whole;  // records 1-107 but the damaged 102
  for (std::uint32_t i = 1; i <= 107; ++i) {
    if (i != 102) whole.push_back(makeRecord(i, layout).header.uniformId);
  }
  ASSERT_EQ(readAfter, whole) << "records 103-107 are kept";
  const std::vector<std::string> calls = linesOf(traces.file("reference"));
  {
    std::ostringstream all;
    for (const auto& l : calls) all << l << "\n";
    SCOPED_TRACE(all.str());
    // The half record is cut before the footer goes out; every change is synced before the next.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "truncate t");
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
      if (calls[i] != "sync t") {
        EXPECT_EQ(calls[i + 1], "sync t") << "call " << i;
      }
    }
  }

  for (long killAt = 1; killAt <= static_cast<long>(calls.size()); ++killAt) {
    SCOPED_TRACE("killed at call " + std::to_string(killAt) + ": " + calls[static_cast<std::size_t>(killAt - 1)]);
    fdbtest::writeBytes(path, damaged);
    ASSERT_EQ(recoverInAnotherProcess(killAt, traces.file("killed")), 128 + SIGKILL);
    const std::vector<std::uint32_t> read = idsRead(path, layout);
    EXPECT_TRUE(read == readBefore || read == readAfter) << "neither the old records nor the new";
    fdbErrorCode rc = FDB_OK;
    {
      fdbtest::LogCapture quiet;
      Table writer = openOwned(path, layout, TABLE_FILE_READ_WRITE, &rc);
      ASSERT_EQ(rc, FDB_OK) << quiet.warnings();
    }
    EXPECT_TRUE(fdbtest::readBytes(path) == recovered) << "the next writer recovers to other bytes";
  }
}

#endif  // SYNC_TRACE_LIBRARY

}  // namespace
