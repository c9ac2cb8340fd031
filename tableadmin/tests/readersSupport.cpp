/*
 * Runs the different ways of reading a table and folds each outcome into a LibraryRead, so that
 * results can be compared field by field. The two collectors gather uniform ids through the
 * context pointer, which must be the result's id vector. scan, iterate and watchFrom also copy the
 * damage the library reports; scanFrames leaves those fields at their defaults.
 */
#include "readersSupport.h"

#include <algorithm>
#include <cstring>

#include "filedb/messageWatcher.h"
#include "filedb/mtIterator.h"
#include "mtTestSupport.h"

namespace admintest {

namespace {

fdbErrorCode collectId(int* cmd, void* context, mtRecordHeader* h, mtStringField*, int, mtNumericField*, int) {
  *cmd = MFR_GO_ON;
  // A call without a header adds no id.
  if (h) static_cast<std::vector<std::uint32_t>*>(context)->push_back(h->uniformId);
  return FDB_OK;
}

fdbErrorCode collectTested(int* cmd, void* context, mfr* frame, mtRecordHeader* h, mtStringField*, int, mtNumericField*,
                           int) {
  *cmd = MFR_GO_ON;
  // Calls that pass a frame are skipped; h is read only when frame is null.
  if (!frame) static_cast<std::vector<std::uint32_t>*>(context)->push_back(h->uniformId);
  return FDB_OK;
}

void takeDamage(LibraryRead* r, const mfrDamage& damage) {
  r->damagedFrames = damage.frames;
  r->lostRecords = damage.lostRecords;
  r->cut = damage.cut != 0;
}

}  // namespace

LibraryRead scan(messageTable* table, std::uint32_t rawMode) {
  LibraryRead r;
  mfrDamage damage{};
  r.rc = mt_scanReport(table, rawMode, &r.ids, collectId, &damage);
  takeDamage(&r, damage);
  return r;
}

LibraryRead scanFrames(messageTable* table, bool backward) {
  LibraryRead r;
  r.rc = mt_scanFrames(table, collectTested, &r.ids, nullptr, nullptr, backward ? 1 : 0);
  // Ids collected as 3, 2, 1 become 1, 2, 3, also when the walk failed part way.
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
    // Leaves before the header is read, so the end adds no id; ids gathered before an error stay.
    if (r.rc || eof) break;
    r.ids.push_back(mtIterator_getHeader(it.get())->uniformId);
  }
  takeDamage(&r, *mtIterator_getDamage(it.get()));
  if (backward) std::reverse(r.ids.begin(), r.ids.end());
  return r;
}

LibraryRead watchFromFirst(messageTable* table, std::size_t want) { return watchFrom(table, -1, want); }

LibraryRead watchFrom(messageTable* table, std::int32_t from, std::size_t want) {
  LibraryRead r;
  messageTable* tables[] = {table};
  messageWatcher* watcher = messageWatcher_create(tables, 1);
  if (!watcher) {
    r.rc = FDB_OUT_OF_MEMORY;
    return r;
  }
  fdbtest::WatchedIds watch;
  watch.want = want;
  const std::int32_t start[] = {from};
  r.rc = messageWatcher_startWatching(watcher, 1, start, &watch, fdbtest::WatchedIds::call);
  r.ids = std::move(watch.ids);
  // The reader is reached through the watcher, so its damage is copied out before the destroy.
  takeDamage(&r, *watcherReader_getDamage(watcher->readers[0]));
  messageWatcher_destroy(watcher);
  return r;
}

void put(fdbtest::Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t n) {
  // Overwrites in place without growing the buffer: at + n must lie within it and n be at most 8.
  // On a little-endian machine, value 0x0102 with n 2 writes 02 01.
  std::memcpy(bytes.data() + at, &value, n);
}

}  // namespace admintest
