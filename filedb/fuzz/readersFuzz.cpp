// A table written by the library from a recipe, then damaged by the recipe's edits, read by
// every reader. The input is no file but a recipe:
//
//   byte 0        records a frame (1 + b % 7); bit 7 adds a configured string and a numeric field
//   bytes 1-4     the first record's uniform id (little-endian)
//   byte 5        the number of records (b % 64)
//   one byte each the step from the previous record's uniform id (signed), then
//   four bytes    per edit of the written file (at most 6): offset (u16 LE, modulo the size),
//                 value, operation (b % 4: xor one byte, fill 4 bytes, fill 8 bytes, cut there)
//
// Each recipe is run twice: the writer closes the table as it stands (its index block names
// the closed frames only), and the writer flushes before it closes (the block names every
// record, so that damage in the open frame lies within the table's end it names).
//
// What must hold for every recipe:
// - on the intact file, seen by the writer and by a reader: mt_seekUniformId gives the answers
//   of the walk record by record (code, id, record number, position) for every stored id, its
//   neighbours and the extremes; the forward and backward iterator, mt_scan, the raw scan,
//   mt_scanFrames both ways and mt_readMessages return the records written, in order, and
//   report no damage;
// - on the damaged file: the forward and backward iterator, mt_scan and mt_scanFrames both ways
//   return the same records (see expectAgreement), and the message watcher hands over those of
//   the forward iterator, from the first record and from a uniform id among them;
// - a writer that opens the damaged file (recovering it where the index block does not agree
//   with the file) and appends a record loses none of them: every reader then returns them, in
//   order, and the new one after them; a writer that refuses the file leaves it byte for byte
//   as it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "filedb/fdbLog.h"
#include "filedb/messageTable.h"
#include "filedb/messageWatcher.h"
#include "filedb/mtIterator.h"
#include "filedb/tableFile.h"
#include "filedb/tests/mtTestSupport.h"
#include "filedb/tests/seekByRecords.h"
#include "filedb/tests/testSupport.h"

namespace {

std::string gPath;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "readers fuzz: %s\n", what);
  std::abort();
}

struct Read {
  fdbErrorCode rc = FDB_OK;
  std::vector<std::uint32_t> ids;
  std::vector<std::int32_t> seqNums;
  std::uint64_t damagedFrames = 0;
  bool operator==(const Read& o) const { return ids == o.ids && seqNums == o.seqNums; }
};

void add(Read* r, const mtRecordHeader* h) {
  r->ids.push_back(h->uniformId);
  r->seqNums.push_back(h->msgSeqNum);
}

void reverse(Read* r) {
  std::reverse(r->ids.begin(), r->ids.end());
  std::reverse(r->seqNums.begin(), r->seqNums.end());
}

fdbErrorCode collect(int* cmd, void* context, mtRecordHeader* h, mtStringField*, int, mtNumericField*, int) {
  *cmd = MFR_GO_ON;
  if (h) add(static_cast<Read*>(context), h);
  return FDB_OK;
}

fdbErrorCode collectTested(int* cmd, void* context, mfr* frame, mtRecordHeader* h, mtStringField*, int,
                           mtNumericField*, int) {
  *cmd = MFR_GO_ON;
  if (!frame) add(static_cast<Read*>(context), h);
  return FDB_OK;
}

Read scan(messageTable* table, std::uint32_t rawMode) {
  Read r;
  mfrDamage damage{};
  r.rc = mt_scanReport(table, rawMode, &r, collect, &damage);
  r.damagedFrames = damage.frames;
  return r;
}

Read scanFrames(messageTable* table, bool backward) {
  Read r;
  r.rc = mt_scanFrames(table, collectTested, &r, nullptr, nullptr, backward ? 1 : 0);
  if (backward) reverse(&r);
  return r;
}

Read iterate(messageTable* table, bool backward) {
  Read r;
  mtFilter* filter = mtFilter_create();
  if (!filter) fail("no memory");
  mtFilter_setIterateBackward(filter, backward ? 1 : 0);
  mtIterator* it = nullptr;
  if ((r.rc = mt_getMessages(table, filter, &it))) return r;
  for (int eof = 0; r.ids.size() < 100000;) {
    if ((r.rc = mtIterator_next(it, &eof)) || eof) break;
    add(&r, mtIterator_getHeader(it));
  }
  const mfrDamage* damage = mtIterator_getDamage(it);
  r.damagedFrames = damage->frames;
  mtIterator_destroy(it);
  if (backward) reverse(&r);
  return r;
}

void expectSameSeeks(messageTable* table, const std::vector<std::uint32_t>& stored) {
  std::vector<std::uint32_t> wanted{0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (std::uint32_t id : stored) wanted.insert(wanted.end(), {id - 1, id, id + 1});
  for (std::uint32_t id : wanted) {
    if (!(fdbtest::seekWith(mt_seekUniformId, table, id) ==
          fdbtest::seekWith(fdbtest::seekUniformIdByRecords, table, id))) {
      std::fprintf(stderr, "wanted %u\n", id);
      fail("mt_seekUniformId differs from the walk record by record");
    }
  }
}

// Every reader of an intact table returns what was written and reports nothing.
void expectWritten(messageTable* table, const Read& written) {
  const Read reads[] = {iterate(table, false), iterate(table, true), scan(table, 0), scan(table, 1),
                        scanFrames(table, false), scanFrames(table, true)};
  for (const Read& r : reads) {
    if (r.rc != FDB_OK) fail("a reader fails on an intact table");
    if (!(r == written)) fail("a reader of an intact table misses or adds records");
    if (r.damagedFrames != 0) fail("a reader reports damage in an intact table");
  }
  std::vector<std::int32_t> connIds;
  for (std::size_t i = 1; i <= written.ids.size(); ++i) {
    connIds.push_back(fdbtest::makeRecord(static_cast<std::uint32_t>(i), fdbtest::Layout{}).header.connectionMsgId);
  }
  Read byId;
  if (mt_readMessages(table, connIds.data(), static_cast<std::uint32_t>(connIds.size()), &byId, collect) != FDB_OK ||
      !(byId == written)) {
    fail("mt_readMessages misses records of an intact table");
  }
}

// The walks of a damaged table agree with one another: the forward ones (the iterator,
// mt_scan, the frame walk) and the backward ones (the iterator, the frame walk), whatever the
// index block names, and they report the same damage (or none).
void expectAgreement(messageTable* table) {
  const Read forward = iterate(table, false);
  const Read others[] = {scan(table, 0), scanFrames(table, false), scanFrames(table, true), iterate(table, true)};
  for (const Read& r : others) {
    if (r.rc != forward.rc) {
      std::fprintf(stderr, "forward %d (%zu records), reader %d: %d (%zu records)\n", forward.rc, forward.ids.size(),
                   static_cast<int>(&r - others), r.rc, r.ids.size());
      fail("readers of a damaged table end with different codes");
    }
    if (forward.rc == FDB_OK && !(r == forward)) {
      for (const Read* read : {&r, &forward}) {
        for (std::size_t i = 0; i < read->ids.size(); ++i) std::fprintf(stderr, " %u/%d", read->ids[i], read->seqNums[i]);
        std::fprintf(stderr, " (reader %d)\n", static_cast<int>(read == &forward ? -1 : &r - others));
      }
      fail("readers of a damaged table return different records");
    }
  }
  if (forward.rc == FDB_OK && (forward.damagedFrames != 0) != (others[3].damagedFrames != 0)) {
    fail("the forward and the backward iterator disagree on whether the table is damaged");
  }
}

// The watcher over the table, started from `start` (-1: the first record), hands over `want`.
void expectWatched(messageTable* table, std::int32_t start, const std::vector<std::uint32_t>& want) {
  messageTable* tables[] = {table};
  messageWatcher* watcher = messageWatcher_create(tables, 1);
  if (!watcher) fail("cannot create the watcher");
  fdbtest::WatchedIds watched;
  watched.want = want.size();
  const fdbErrorCode rc = messageWatcher_startWatching(watcher, 1, &start, &watched, fdbtest::WatchedIds::call);
  messageWatcher_destroy(watcher);
  // Bytes in the open frame that cannot be a record end the watch with 18, after the records
  // before them.
  if (rc != FDB_OK && rc != FDB_CONSISTENCY_ERROR) fail("the watcher fails");
  if (watched.ids != want) {
    for (const std::vector<std::uint32_t>* ids : {static_cast<const std::vector<std::uint32_t>*>(&watched.ids), &want}) {
      for (std::uint32_t id : *ids) std::fprintf(stderr, " %u", id);
      std::fprintf(stderr, " (%s, start %d, rc %d)\n", ids == &want ? "forward" : "watcher", start, rc);
    }
    fail("the watcher hands over other records than the forward iterator");
  }
}

// The watcher from the first record, and from a uniform id among the records when they ascend.
// The watcher takes uniform ids as signed (-1 names none) and a start from the first record as
// a start from id 1: tables with id 0 or ids of 2^31 and above are left out.
void expectWatcherAgrees(const fdbtest::Layout& layout, const Read& forward) {
  if (std::any_of(forward.ids.begin(), forward.ids.end(), [](std::uint32_t id) { return id == 0 || id >= 0x7FFFFFFFu; })) return;
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table table(fdbtest::openTable(gPath, layout, TABLE_FILE_READ, &rc));
  if (!table) fail("cannot open the table for the watcher");
  expectWatched(table.get(), -1, forward.ids);
  const std::size_t from = forward.ids.size() / 2;
  if (from == 0 || !std::is_sorted(forward.ids.begin(), forward.ids.end()) ||
      std::adjacent_find(forward.ids.begin(), forward.ids.end()) != forward.ids.end()) {
    return;
  }
  fdbtest::Table again(fdbtest::openTable(gPath, layout, TABLE_FILE_READ, &rc));
  if (!again) fail("cannot open the table for the watcher");
  expectWatched(again.get(), static_cast<std::int32_t>(forward.ids[from]),
                std::vector<std::uint32_t>(forward.ids.begin() + static_cast<long>(from), forward.ids.end()));
}

// Whether `after` holds every record of `expected`, in its order, and ends with its last one:
// a recovering writer may keep whole records that no reader reached before (records after
// damage in its last frame), never lose or reorder one.
bool keptInOrder(const Read& expected, const Read& after) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < after.ids.size() && j < expected.ids.size(); ++i) {
    if (after.ids[i] == expected.ids[j] && after.seqNums[i] == expected.seqNums[j]) ++j;
  }
  return j == expected.ids.size() && !after.ids.empty() && after.ids.back() == expected.ids.back() &&
         after.seqNums.back() == expected.seqNums.back();
}

// A writer opens the damaged file and appends one record: the readers then return what they
// returned before (and whole records the recovery kept that no reader reached before) and the
// new record; a refused open leaves the file as it was.
void expectWriterKeeps(const fdbtest::Layout& layout, const Read& before, std::uint32_t nextId) {
  const fdbtest::Bytes bytes = fdbtest::readBytes(gPath);
  fdbErrorCode rc = FDB_OK;
  Read expected = before;
  {
    fdbtest::Table writer(fdbtest::openTable(gPath, layout, TABLE_FILE_READ_WRITE, &rc));
    if (!writer) {
      if (!(fdbtest::readBytes(gPath) == bytes)) fail("a writer that refused the table changed its file");
      return;
    }
    expectAgreement(writer.get());
    fdbtest::OwnedRecord r = fdbtest::makeRecord(static_cast<std::uint32_t>(before.ids.size() + 1), layout);
    r.header.uniformId = nextId;
    if (fdbtest::writeRecord(writer.get(), r) != FDB_OK) fail("a writer cannot append to the recovered table");
    add(&expected, &r.header);
  }
  fdbtest::Table reader(fdbtest::openTable(gPath, layout, TABLE_FILE_READ, &rc));
  if (!reader) fail("cannot read the table a writer appended to");
  const Read after = iterate(reader.get(), false);
  if (after.rc != FDB_OK || !keptInOrder(expected, after)) {
    for (const Read* read : {&after, static_cast<const Read*>(&expected)}) {
      for (std::size_t i = 0; i < read->ids.size(); ++i) std::fprintf(stderr, " %u/%d", read->ids[i], read->seqNums[i]);
      std::fprintf(stderr, " (%s)\n", read == &after ? "after the append" : "expected");
    }
    fail("a writer's recovery lost, added or reordered readable records");
  }
  expectAgreement(reader.get());
}

// Opens the damaged file (a damaged header may refuse it: fine).
fdbtest::Table openStored(const fdbtest::Layout& layout, int mode) {
  fdbErrorCode rc = FDB_OK;
  return fdbtest::Table(fdbtest::openTable(gPath, layout, mode, &rc));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder below the current one (the fuzz runner's folder for the target), so that what a
  // finding's abort leaves behind stays with the run.
  std::string pattern = "kos-fuzz-readers-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  gPath = std::filesystem::absolute(pattern).string() + "/FUZZ_in";
  std::atexit([] { std::filesystem::remove_all(std::filesystem::path(gPath).parent_path()); });
  fdbLog_setFacility(nullptr);
  return 0;
}

namespace {

void runRecipe(const std::uint8_t* data, std::size_t size, bool flushed) {
  fdbtest::Layout layout{1u + data[0] % 7u, {}, {}};
  if (data[0] & 0x80) layout = fdbtest::Layout{layout.messagesPerFrame, {"Account"}, {"Qty"}};
  std::uint32_t id = 0;
  std::memcpy(&id, data + 1, 4);
  const std::size_t count = data[5] % 64u;
  std::size_t at = 6;
  Read written;
  {
    std::filesystem::remove(gPath);
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table writer(fdbtest::openTable(gPath, layout, TABLE_FILE_CREATE, &rc));
    if (rc != FDB_OK) fail("cannot create the table");
    for (std::size_t i = 1; i <= count; ++i) {
      if (i > 1) id += static_cast<std::uint32_t>(static_cast<std::int8_t>(at < size ? data[at++] : 2));
      fdbtest::OwnedRecord r = fdbtest::makeRecord(static_cast<std::uint32_t>(i), layout);
      r.header.uniformId = id;
      if (fdbtest::writeRecord(writer.get(), r) != FDB_OK) fail("cannot write a record");
      add(&written, &r.header);
    }
    expectWritten(writer.get(), written);
    expectSameSeeks(writer.get(), written.ids);
    if (flushed && mt_flush(writer.get()) != FDB_OK) fail("cannot flush the table");
    fdbtest::Table reader(fdbtest::openTable(gPath, layout, TABLE_FILE_READ, &rc));
    if (rc != FDB_OK) fail("cannot read the table written");
    expectWritten(reader.get(), written);
    expectSameSeeks(reader.get(), written.ids);
  }
  if (at + 4 > size) return;

  fdbtest::Bytes bytes = fdbtest::readBytes(gPath);
  for (int edits = 0; edits < 6 && at + 4 <= size && !bytes.empty(); ++edits, at += 4) {
    const std::size_t offset = (data[at] | std::size_t{data[at + 1]} << 8) % bytes.size();
    const std::uint8_t value = data[at + 2];
    switch (data[at + 3] % 4) {
      case 0: bytes[offset] ^= value; break;
      case 1: std::memset(bytes.data() + offset, value, std::min<std::size_t>(4, bytes.size() - offset)); break;
      case 2: std::memset(bytes.data() + offset, value, std::min<std::size_t>(8, bytes.size() - offset)); break;
      default: bytes.resize(offset); break;
    }
  }
  fdbtest::writeBytes(gPath, bytes);
  Read forward;
  {
    fdbtest::Table table = openStored(layout, TABLE_FILE_READ);
    if (!table) return;
    expectAgreement(table.get());
    forward = iterate(table.get(), false);
    // Whatever the footers claim, the seek neither crashes nor reads outside the file.
    std::uint32_t wanted = written.ids.empty() ? 0 : written.ids[written.ids.size() / 2];
    std::int32_t number = 0;
    (void)mt_seekUniformId(table.get(), &wanted, &number);
  }
  if (forward.rc != FDB_OK) return;
  expectWatcherAgrees(layout, forward);
  expectWriterKeeps(layout, forward, id + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return -1;
  runRecipe(data, size, false);
  runRecipe(data, size, true);
  return 0;
}
