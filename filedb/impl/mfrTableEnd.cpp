// The table's end as the index block names it (mfr.h, "The table's end"): read from the file,
// checked to hold together, and compared with where a walk ended.

#include <cstdint>

#include "filedb/fileFormat.h"
#include "filedb/mfr.h"

namespace {

// Whether the block's fields can be a table's end: the open frame lies within the table, the
// open frame's records have bytes and bytes have records, and the closed frames fit before
// the open frame, each at least as long as its footer and one record (a frame a recovering
// writer closed behind damage in its last frame holds fewer than messagesPerFrame records).
bool holdsTogether(tableStorage* storage, const mtParams* params, const mfrTableEnd& e) {
  const auto header = static_cast<std::int64_t>(tableStorage_getHeaderSize(storage));
  const std::int64_t minRecord = mfr_minRecordSize(params);
  const std::int64_t smallestFrame = MFR_PREFIX_SIZE + mfr_footerSizeOf(storage, params) + minRecord;
  if (static_cast<std::int32_t>(e.records) < 0 || e.openFrame < header || e.size < e.openFrame) return false;
  const std::int64_t openBytes = e.size - e.openFrame;
  if ((e.openRecords == 0) != (openBytes == 0)) return false;
  if (openBytes != 0 && openBytes < MFR_PREFIX_SIZE + e.openRecords * minRecord) return false;
  const std::int64_t closedFrames = (e.records - e.openRecords) / params->messagesPerFrame;
  return closedFrames <= (e.openFrame - header) / smallestFrame;
}

// Whether a frame starts at the block's open-frame position, as a frame boundary does: the
// first frame, an empty open frame at the table's end, the end of a closed frame (the trailing
// length before it leads back to a frame whose prefix agrees), or an open frame (prefix 0) whose
// first record's two lengths agree, or else the end of the chain of closed frames' prefixes.
// A writer leaves none other, a stale block included; a position moved into a frame meets none.
bool startsFrame(tableFile* file, const mtParams* params, std::int64_t header, const mfrTableEnd& e) {
  // A file cut before the table's end is reported as cut: the bytes that would tell are gone.
  if (e.openFrame == header || e.openFrame == e.size || e.size > e.fileSize) return true;
  std::int64_t trailing = 0;
  std::int64_t prefix = -1;
  if (mfr_readFrameLengthAt(file, e.openFrame - 8, &trailing) == FDB_OK && trailing > 8 &&
      trailing <= e.openFrame - header && mfr_readFrameLengthAt(file, e.openFrame - trailing, &prefix) == FDB_OK &&
      prefix == trailing) {
    return true;
  }
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  const std::int64_t record = e.openFrame + MFR_PREFIX_SIZE;
  if (mfr_readFrameLengthAt(file, e.openFrame, &prefix) == FDB_OK && prefix == 0 &&
      mfr_readU32At(file, record, &first) == FDB_OK && first >= mfr_minRecordSize(params) &&
      first <= e.size - record && mfr_readU32At(file, record + first - 4, &last) == FDB_OK && last == first) {
    return true;
  }
  // Damage on both sides of the position (the closed frame's end and the open frame's first
  // record): the closed frames' prefixes, one after the other from the first frame, lead there.
  std::int64_t pos = header;
  while (pos < e.openFrame) {
    if (mfr_readFrameLengthAt(file, pos, &prefix) != FDB_OK || prefix <= MFR_PREFIX_SIZE) return false;
    pos += prefix;
  }
  return pos == e.openFrame;
}

}  // namespace

fdbErrorCode mfr_readTableEnd(tableStorage* storage, const mtParams* params, tableFile* file,
                              mfrTableEnd* end) {
  *end = mfrTableEnd{};
  const auto header = static_cast<std::int64_t>(tableStorage_getHeaderSize(storage));
  const std::int64_t block = header - kIndexBlockSize;
  if (block < 0 || params->messagesPerFrame == 0) return FDB_HEADER_CORRUPTED;
  // Whether a writer holds the table is asked first: one that takes the table after the block
  // was read may have changed the block, but never a block that a writer held while it was read.
  const bool writer = tableFileHasWriter(file) != 0;
  // Index block: +8 the open-frame position, +16 the table size, +24 the record count, +48 the
  // last uniform id (fileFormat.h, "Index block").
  if (fdbErrorCode rc = mfr_readFrameLengthAt(file, block + 8, &end->openFrame)) return rc;
  if (fdbErrorCode rc = mfr_readFrameLengthAt(file, block + 16, &end->size)) return rc;
  if (fdbErrorCode rc = mfr_readU32At(file, block + 24, &end->records)) return rc;
  if (fdbErrorCode rc = mfr_readU32At(file, block + 48, &end->lastUniformId)) return rc;
  if (fdbErrorCode rc = tableFileQuerySize(file, &end->fileSize)) return rc;
  if (end->openFrame == 0) end->openFrame = header;
  end->openRecords = end->records % params->messagesPerFrame;
  end->writer = writer ? 1 : 0;
  const bool boundary = end->openFrame >= header && (writer || startsFrame(file, params, header, *end));
  end->closedBefore = boundary ? end->openFrame : 0;
  end->named = !writer && boundary && holdsTogether(storage, params, *end) ? 1 : 0;
  return FDB_OK;
}

bool mfr_tableEndReached(const mfrTableEnd* end, std::int64_t pos, std::uint64_t records) {
  return !end->named || (pos >= end->size && records >= end->records);
}
