#include "seekByRecords.h"

#include <algorithm>
#include <vector>

#include "filedb/byteStream.h"
#include "filedb/mfr.h"
#include "filedb/tableFile.h"

namespace fdbtest {

namespace {

constexpr std::uint32_t kNoUniformId = 0xFFFFFFFFu;

// Scratch for one record decoded from the master.
struct seekRecord {
  mtRecordHeader header;
  mtStringField strings[kMaxStringFields];
  mtNumericField numerics[kMaxNumericFields];
  std::uint32_t length;  // msgLen
};

// The seek walks back record by record; the bytes come from a window of the file read in one
// go that ends where the walk stands, so that a step back costs no read of its own.
constexpr std::uint32_t kSeekWindow = 64 * 1024;

struct seekWindow {
  std::vector<unsigned char> bytes;
  std::int64_t start = 0;  // file offset of bytes[0]
  std::int64_t length = 0;
};

// The n bytes at `from` into the stream (read offset 0, the file's byte order), as
// byteStream_readFromFile would read them; the window is read again, ending at from + n and
// going back no further than `first` (nor than from), when it does not hold them.
fdbErrorCode loadBytes(tableFile* master, seekWindow* w, KOSByteStream* stream, std::int64_t from,
                       std::uint32_t n, std::int64_t first) {
  const std::int64_t end = from + n;
  if (from < w->start || end > w->start + w->length) {
    w->length = 0;
    w->start = std::min(from, std::max(first, end - std::int64_t{kSeekWindow}));
    w->bytes.resize(static_cast<std::size_t>(end - w->start));
    if (fdbErrorCode rc = tableFileSeekSet(master, w->start)) return rc;
    if (fdbErrorCode rc = tableFileReadExact(master, w->bytes.data(), w->bytes.size())) return rc;
    w->length = end - w->start;
  }
  byteStream_clear(stream);
  if (byteStream_write(stream, w->bytes.data() + (from - w->start), n) < 0) return FDB_OUT_OF_MEMORY;
  byteStream_rewindRead(stream, BYTE_STREAM_FORWARD);
  byteStream_setReversed(stream, tableFileIsReversed(master));
  return FDB_OK;
}

// The record that ends at `end`: its trailing length, checked against the smallest record and
// the bytes before it, then the whole record.
fdbErrorCode readRecordEndingAt(tableFile* master, seekWindow* window, KOSByteStream* stream,
                                const mtParams& p, std::int64_t end, std::int64_t headerSize,
                                seekRecord* r) {
  if (fdbErrorCode rc = loadBytes(master, window, stream, end - 4, 4, headerSize)) return rc;
  byteStream_readU32(stream, &r->length);
  if (r->length < mfr_minRecordSize(&p) || r->length > end - headerSize) return FDB_CONSISTENCY_ERROR;
  if (fdbErrorCode rc = loadBytes(master, window, stream, end - r->length, r->length, headerSize)) {
    return rc;
  }
  return mfr_readRecord(&r->header, r->strings, p.stringFields, r->numerics, p.numericFields, stream);
}

// Ends a seek: reading continues at `position` with the record numbered `number` (1-based),
// whose uniform id is `id`.
fdbErrorCode seekAnswer(tableFile* master, std::int64_t position, std::int64_t number,
                        std::uint32_t id, std::int32_t* recordNumber, std::uint32_t* uniformId) {
  *recordNumber = static_cast<std::int32_t>(number);
  *uniformId = id;
  return tableFileSeekSet(master, position);
}

}  // namespace

fdbErrorCode seekUniformIdByRecords(messageTable* table, std::uint32_t* uniformId,
                                    std::int32_t* recordNumber) {
  tableFile* master = mt_getMasterFile(table);
  if (!master) return FDB_MASTER_INACTIVE;
  if (fdbErrorCode rc = mt_refreshStaticIndexes(table)) return rc;
  const std::int64_t footerSize = mfr_getFooterSize(table->frameWriter);
  const std::int64_t prefix = MFR_PREFIX_SIZE;
  const std::uint32_t mpf = table->header.params.messagesPerFrame;
  const std::int64_t headerSize = tableStorage_getHeaderSize(table->storage);
  const std::uint32_t wanted = *uniformId;

  std::int64_t pos = 0;
  std::int64_t n = 0;
  if (fdbErrorCode rc = mtX_recordsEnd(table, &pos, &n)) return rc;
  if (fdbErrorCode rc = tableFileSeekSet(master, pos)) return rc;
  if (n == 0) {
    *recordNumber = 1;
    *uniformId = kNoUniformId;
    return FDB_OK;
  }
  KOSByteStream* stream = byteStream_create(2048);
  if (!stream) return FDB_OUT_OF_MEMORY;
  const mtParams& p = table->header.params;
  seekRecord r;
  seekWindow window;
  std::uint32_t previousId = kNoUniformId;  // id of the record after the one in hand
  fdbErrorCode rc = FDB_OK;
  // From the last record backwards; pos is the end of record n.
  if (n % mpf == 0) pos += prefix;  // the last frame is closed: step back over its footer only
  for (; n >= 1; --n) {
    if (n % mpf == 0) pos -= footerSize + prefix;
    if ((rc = readRecordEndingAt(master, &window, stream, p, pos, headerSize, &r))) break;
    const std::uint32_t id = r.header.uniformId;
    const bool below = static_cast<std::int32_t>(id) < static_cast<std::int32_t>(wanted);
    if (n == 1) {  // the first record: reading starts before it or, below the wanted id, after it
      rc = wanted != kNoUniformId && below
               ? seekAnswer(master, pos, 2, previousId, recordNumber, uniformId)
               : seekAnswer(master, pos - prefix - r.length, 1, id, recordNumber, uniformId);
      break;
    }
    if (id == wanted || wanted == kNoUniformId) {
      // A record that opens a frame is preceded by the previous frame's footer and its own
      // prefix: stand before them. (n - 1) mod mpf also holds for messagesPerFrame 1.
      if ((n - 1) % mpf == 0) pos -= footerSize + prefix;
      rc = seekAnswer(master, pos - r.length, n, id, recordNumber, uniformId);
      break;
    }
    if (below) {  // the wanted id is not stored: continue after this record
      rc = seekAnswer(master, pos, n + 1, previousId, recordNumber, uniformId);
      break;
    }
    previousId = id;
    pos -= r.length;
  }
  byteStream_destroy(stream);
  return rc;
}

SeekAnswer seekWith(SeekFunction seek, messageTable* table, std::uint32_t wanted) {
  SeekAnswer a{FDB_OK, wanted, -7, -1};
  a.rc = seek(table, &a.id, &a.number);
  if (tableFile* master = mt_getMasterFile(table)) tableFileTell(master, &a.at);
  return a;
}

}  // namespace fdbtest
