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
  end->named = !writer && holdsTogether(storage, params, *end) ? 1 : 0;
  return FDB_OK;
}

bool mfr_tableEndReached(const mfrTableEnd* end, std::int64_t pos, std::uint64_t records) {
  return !end->named || (pos >= end->size && records >= end->records);
}
