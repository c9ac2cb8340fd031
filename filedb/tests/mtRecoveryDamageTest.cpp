// A writer's recovery of a table whose last writer died in an append and whose bytes were then
// damaged: in the open frame (a changed byte, a zeroed page) and in the index block's table
// size. The recovery keeps every whole record a reader returned before it, or refuses and
// leaves the file as it was; it never gives a uniform id twice.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "filedb/messageTable.h"
#include "filedb/mtIterator.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Bytes;
using fdbtest::Layout;

const Layout kLayout{300, {"Account"}, {"Qty"}};
constexpr std::uint32_t kRecords = 2000;
constexpr std::size_t kTornBytes = 60;
constexpr std::size_t kTableSizeInBlock = 16;  // the index block's table size, 8 bytes
constexpr std::size_t kPage = 4096;

// 2,000 records written by the writer program, flushed, then the writer killed 60 bytes into
// the append of record 2,001: the index block names 2,000 records, the file ends in a torn one.
struct Source {
  Bytes bytes;
  std::size_t indexBlock = 0;
  fdbtest::RecordPlaces places;
  std::size_t start(std::uint32_t record) const { return places.start[record - 1]; }
  std::size_t end(std::uint32_t record) const { return places.end[record - 1]; }
};

const Source& source() {
  static const Source made = [] {
    fdbtest::TempDir dir;
    const std::string path = dir.file("killed");
    EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(path, kLayout) + "\nopen 1\ngen 1 " + std::to_string(kRecords) +
                                 "\nflush\ndie append 1 " + std::to_string(kTornBytes) + "\ngen " +
                                 std::to_string(kRecords + 1) + " " + std::to_string(kRecords + 1) + "\n"),
              128 + SIGKILL);
    Source s;
    s.bytes = fdbtest::readBytes(path);
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, kLayout, TABLE_FILE_READ, &rc));
    EXPECT_EQ(rc, FDB_OK);
    if (!t) return s;
    const std::size_t header = tableStorage_getHeaderSize(t->storage);
    s.indexBlock = header - 88;
    s.places = fdbtest::placesOf(s.bytes, header, mt_getFrameFooterSize(t.get()), kLayout.messagesPerFrame, kRecords);
    return s;
  }();
  return made;
}

std::vector<std::uint32_t> forwardIds(const std::string& path) {
  fdbtest::LogCapture quiet;  // the readers' WARNINGs about the damage
  std::vector<std::uint32_t> ids;
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table t(fdbtest::openTable(path, kLayout, TABLE_FILE_READ, &rc));
  EXPECT_EQ(rc, FDB_OK);
  if (!t) return ids;
  mtIterator* raw = nullptr;
  EXPECT_EQ(mt_getMessages(t.get(), nullptr, &raw), FDB_OK);
  fdbtest::Iterator it(raw);
  for (int eof = 0; it;) {
    if (mtIterator_next(it.get(), &eof) != FDB_OK || eof) break;
    ids.push_back(mtIterator_getHeader(it.get())->uniformId);
  }
  return ids;
}

// The bytes a damage changed, [from, to).
struct Damage {
  std::size_t from = 0, to = 0;
};

struct Case {
  const char* name;
  std::function<Damage(Bytes&, const Source&)> damage;   // inside the open frame
  std::function<std::int64_t(const Source&)> tableSize;  // what the index block names
};

Damage xorByte(Bytes& b, std::size_t at) {
  b[at] ^= 0x01;
  return {at, at + 1};
}
// The page that holds the given place, read back as zeros.
Damage zeroPage(Bytes& b, std::size_t at) {
  const std::size_t from = at / kPage * kPage;
  const std::size_t n = std::min(kPage, b.size() - from);
  std::memset(b.data() + from, 0, n);
  return {from, from + n};
}

TEST(RecoveryOfDamagedLastFrame, KeepsEveryRecordTheReadersReturnWhateverTheBlockSizeNames) {
  const Source& s = source();
  ASSERT_EQ(s.places.frame.size(), 7u);
  ASSERT_EQ(s.bytes.size(), s.end(kRecords) + kTornBytes);
  // The damage lies in the open frame (records 1,801-2,000), well inside it.
  // A byte of record 1,885's numeric field; the page that holds the start of record 1,905.
  const std::function<Damage(Bytes&, const Source&)> oneByte = [](Bytes& b, const Source& src) {
    return xorByte(b, src.start(1885) + 38);
  };
  const std::function<Damage(Bytes&, const Source&)> page = [](Bytes& b, const Source& src) {
    return zeroPage(b, src.start(1905));
  };
  const std::function<Damage(Bytes&, const Source&)> none = [](Bytes&, const Source&) { return Damage{}; };
  // The torn record's bytes read back as zeros (never written when the machine stopped).
  const std::function<Damage(Bytes&, const Source&)> oneByteZeroTail = [](Bytes& b, const Source& src) {
    std::memset(b.data() + src.end(kRecords), 0, kTornBytes);
    return xorByte(b, src.start(1885) + 38);
  };
  const auto tornTail = [](std::int64_t into) {
    return [into](const Source& src) { return static_cast<std::int64_t>(src.end(kRecords)) + into; };
  };
  const auto boundary = [](std::uint32_t record) {
    return [record](const Source& src) { return static_cast<std::int64_t>(src.end(record)); };
  };
  const auto insideRecord = [](std::uint32_t record) {
    return [record](const Source& src) { return static_cast<std::int64_t>(src.start(record)) + 7; };
  };
  const std::vector<Case> cases = {
      {"byte damaged, size 1 byte into the torn tail", oneByte, tornTail(1)},
      {"page zeroed, size 1 byte into the torn tail", page, tornTail(1)},
      {"byte damaged, size inside the torn tail", oneByte, tornTail(kTornBytes / 2)},
      {"page zeroed, size inside the torn tail", page, tornTail(kTornBytes / 2)},
      {"no damage, size 1 byte into the torn tail", none, tornTail(1)},
      {"byte damaged, size at the end of the torn tail", oneByte, tornTail(kTornBytes)},
      {"byte damaged, size inside the torn tail read back as zeros", oneByteZeroTail, tornTail(kTornBytes / 2)},
      {"byte damaged, size on a record boundary after it", oneByte, boundary(1950)},
      {"page zeroed, size on a record boundary after it", page, boundary(1950)},
      {"byte damaged, size on a record boundary before it", oneByte, boundary(1850)},
      {"byte damaged, size inside a whole record after it", oneByte, insideRecord(1950)},
      {"page zeroed, size inside a whole record after it", page, insideRecord(1950)},
      {"byte damaged, size inside a whole record before it", oneByte, insideRecord(1850)},
      {"byte damaged, size as the writer saved it", oneByte, boundary(kRecords)},
  };
  fdbtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = s.bytes;
    const Damage damage = c.damage(bytes, s);
    const std::int64_t size = c.tableSize(s);
    std::memcpy(bytes.data() + s.indexBlock + kTableSizeInBlock, &size, sizeof size);
    const std::string path = dir.file("T");
    fdbtest::writeBytes(path, bytes);
    const std::vector<std::uint32_t> before = forwardIds(path);
    ASSERT_FALSE(before.empty());

    std::uint32_t lastUniform = 0;
    fdbErrorCode rc = FDB_OK;
    {
      fdbtest::LogCapture quiet;  // the recovery's WARNINGs
      fdbtest::Table writer(fdbtest::openTable(path, kLayout, TABLE_FILE_READ_WRITE, &rc));
      if (writer) {
        // The recovered table takes the next record after the damage.
        EXPECT_EQ(mt_getLastUniformMessageId(writer.get(), &lastUniform), FDB_OK);
        EXPECT_EQ(fdbtest::writeRecord(writer.get(), fdbtest::makeRecord(kRecords + 1, kLayout)), FDB_OK);
        EXPECT_EQ(mt_flush(writer.get()), FDB_OK);
      }
    }
    if (rc == FDB_CONSISTENCY_ERROR) {
      EXPECT_TRUE(fdbtest::readBytes(path) == bytes) << "a refused recovery changed the file";
      continue;
    }
    ASSERT_EQ(rc, FDB_OK);
    const std::vector<std::uint32_t> after = forwardIds(path);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), 2 * (kRecords + 1));
    const std::set<std::uint32_t> kept(after.begin(), after.end());
    EXPECT_EQ(kept.size(), after.size()) << "a record is returned twice";
    std::vector<std::uint32_t> lost;
    for (std::uint32_t id : before) {
      if (!kept.count(id)) lost.push_back(id);
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " record(s) the readers returned are gone, from uniform id "
                              << (lost.empty() ? 0 : lost.front()) << " to " << (lost.empty() ? 0 : lost.back());
    // Every whole record stays readable: those the damage left as they were.
    std::vector<std::uint32_t> cut;
    for (std::uint32_t r = 1; r <= kRecords; ++r) {
      const bool whole = s.end(r) <= damage.from || s.start(r) >= damage.to;
      if (whole && !kept.count(2 * r)) cut.push_back(2 * r);
    }
    EXPECT_TRUE(cut.empty()) << cut.size() << " whole record(s) cannot be read after the recovery, from uniform id "
                             << (cut.empty() ? 0 : cut.front()) << " to " << (cut.empty() ? 0 : cut.back());
    // The next id the writer gives lies above every id given before it opened the table.
    EXPECT_GE(lastUniform, before.back());
    EXPECT_GE(lastUniform, 2 * kRecords);
  }
}

}  // namespace
