// Message records and frames, and `mfr`, the frame reader/writer of a message table.
//
// After its header a message-table file is a run of frames. A frame is an int64 length prefix
// (0 while the frame is open), its records, and, once it holds messagesPerFrame records, a
// footer: the frame index (min/max blocks, one Bloom filter per indexed string field, the
// static indexes as of the frame's last record) followed by the frame length again. Only the
// last frame of a table is open. The byte layouts: fileFormat.h, "Frame" to "Bloom filter".
#pragma once

#include <cstddef>
#include <cstdint>

#include "filedb/bloomFilter.h"
#include "filedb/byteStream.h"
#include "filedb/fdbError.h"
#include "filedb/mtHeader.h"
#include "filedb/mtRecord.h"
#include "filedb/tableFile.h"
#include "filedb/tableStorage.h"

// Footer fields: i32 MsgSeqNum, u32 uniform id, int64 timestamp, i32 connMsgId per message
// class, and one numeric entry per numeric field. A pair with min > max is empty.
struct frameIndexBlock {
  std::int32_t seqNum;
  std::uint32_t uniformId;
  std::int64_t timestamp;
  std::int32_t connMsgId[MSG_ID_CLASS_COUNT];
  mtNumericField numerics[kMaxNumericFields];
};

// What a reader's walks passed over: damaged frames (each counted once, however often a walk
// comes by) and the records that their footers or lengths (or, for the open frame, the index
// block) say they held and that could not be read. A frame after which no further frame can be
// found ends a forward walk; the records of the frames after it are not counted there. `cut`:
// a walk reached the end of the file and the file is shorter than the table its index block
// names, or a walk ended before the end the block names ("The table's end" below): records
// the block names were not reached.
struct mfrDamage {
  std::uint32_t frames;
  std::uint64_t lostRecords;
  std::int64_t recent[8];  // positions of the damaged frames reported last (ring)
  std::uint32_t recentNext;
  int cut;
};

// Whether a reader passed over anything: a damaged frame or the missing end of a cut file.
inline bool mfrDamage_found(const mfrDamage* d) { return d && (d->frames != 0 || d->cut != 0); }

// The frame reader/writer of a table (and the private reader of every walk). `params` points at
// the table's four counts (its mtHeader's params); the mfr does not own them.
// Code names an mfr `reader`, `writer`, or `rw` where it serves both; `frame` is kept for
// the frame on disk.
struct mfr {
  tableStorage* storage;
  const mtParams* params;
  KOSByteStream* stream;
  std::uint32_t recordCount;  // records of the frame in hand
  std::int64_t dataLength;    // bytes of those records
  frameIndexBlock min;
  frameIndexBlock max;
  bloomFilter** filters;  // indexedStringFields of them
  mthStaticIndexes staticIndexes;
  std::uint32_t footerSize;
  std::uint32_t prefixSize;  // 8
  // Readers: whether the frame in hand is damaged (its footer or some of its records could not
  // be read), the bytes of damaged records left out of the records in hand (the next frame
  // starts at pos + prefixSize + dataLength + skippedBytes + footerSize), and whether that
  // end is known at all.
  int frameDamaged;
  std::int64_t skippedBytes;
  std::int64_t skippedFrom;  // where in the records in hand those bytes were left out
  int frameEndUnknown;
  // Of the records in hand, the last ones that lie past the table's end its index block names
  // (a dead writer appended them after its last flush), read after damage in the open frame.
  std::uint32_t pastEndRecords;
  mfrDamage damage;  // what the walks of this reader passed over; kept across frames
  // Readers of a table: the open frame's position as the table's index block gave it when the
  // walk began (0: not known). Every frame that starts before it is closed, whatever its
  // prefix reads, and the frames before it chain back from it by their trailing lengths.
  std::int64_t closedBefore;
  // A forward walk's count, kept across its steps: the records of the frames it left behind
  // since it began at the first frame (read, tested out by their footers, or found in a damaged
  // frame), and the frame it stood at when its last step returned (0: no count, the walk did
  // not begin at the first frame).
  std::uint64_t walkRecords;
  std::int64_t walkAt;
};

constexpr std::uint32_t MFR_PREFIX_SIZE = 8;
constexpr std::uint32_t MT_RECORD_FIXED_SIZE = 35;  // msgLen up to isOutOfSequence

// Lifecycle. The footer size comes from the storage's cache (0 without a storage).
mfr* mfr_create(tableStorage* storage, const mtParams* params);
void mfr_destroy(mfr* rw);
void mfr_resetFrame(mfr* rw, int keepStaticIndexes);
void mfr_reset(mfr* rw);
int mfr_isFrameFull(const mfr* rw);
std::uint32_t mfr_getFooterSize(const mfr* rw);
std::uint32_t mfr_getPrefixSize(const mfr* rw);

// The footer size of a layout: an empty frame index encoded, plus the trailing length.
std::uint32_t mfrX_footerSize(const mtParams* params);
// The storage's cached footer size, computed on first use.
std::uint32_t mfr_footerSizeOf(tableStorage* storage, const mtParams* params);
// The smallest record of a layout: 35 + numericFields + 4 x stringFields + 4.
std::uint32_t mfr_minRecordSize(const mtParams* params);

// Record codec. Reading forward decodes at the read offset; decoded strings point into the stream.
// FDB_CONSISTENCY_ERROR (18): the two lengths differ or a numeric type is unknown; FDB_NO_DATA
// (22): the record is incomplete.
fdbErrorCode mfr_writeRecord(const mtRecordHeader* header, const mtStringField* strings,
                             std::uint32_t stringCount, const mtNumericField* numerics,
                             std::uint32_t numericCount, KOSByteStream* stream);
fdbErrorCode mfr_readRecord(mtRecordHeader* header, mtStringField* strings,
                            std::uint32_t stringCount, mtNumericField* numerics,
                            std::uint32_t numericCount, KOSByteStream* stream);
// The read offset stands at a record's end; it is left at that record's start.
fdbErrorCode mfr_readRecordBackward(mtRecordHeader* header, mtStringField* strings,
                                    std::uint32_t stringCount, mtNumericField* numerics,
                                    std::uint32_t numericCount, KOSByteStream* stream);
void mtNumericField_write(KOSByteStream* stream, const mtNumericField* field, int fixedSize);
fdbErrorCode mtNumericField_read(KOSByteStream* stream, mtNumericField* field, int fixedSize);

// Frame index.
void frameIndex_clear(mfr* rw);
void frameIndex_add(mfr* rw, const mtRecordHeader* header, const mtStringField* strings,
                    const mtNumericField* numerics, std::uint32_t recordLength);
void frameIndexBlock_write(const frameIndexBlock* block, KOSByteStream* stream,
                           std::uint32_t numericCount);
fdbErrorCode frameIndexBlock_read(frameIndexBlock* block, KOSByteStream* stream,
                                  std::uint32_t numericCount);
void frameIndex_write(const mfr* writer, KOSByteStream* stream);
fdbErrorCode frameIndex_read(mfr* reader, KOSByteStream* stream, std::int64_t* frameLength);
fdbErrorCode mfr_writeFooter(const mfr* writer, KOSByteStream* stream);

// Appends one record to every open file of the table (and the footer when the frame becomes
// full). *newFramePos is the end of a frame this write closed, else left alone;
// *bytesWritten the bytes appended to each file.
fdbErrorCode mfr_writeMessage(mfr* writer, const mtRecordHeader* header,
                              const mtStringField* strings, const mtNumericField* numerics,
                              std::int64_t* newFramePos, std::uint32_t* bytesWritten);

// Frame lengths stored at file positions (prefixes and trailing lengths), in the table's byte
// order. FDB_NO_DATA (22) when the file ends before the 8 bytes.
fdbErrorCode mfr_readFrameLengthAt(tableFile* file, std::int64_t pos, std::int64_t* length);
fdbErrorCode mfr_writeFrameLengthAt(tableFile* file, std::int64_t pos, std::int64_t length);
// A record length (the u32 at a file position), in the table's byte order.
fdbErrorCode mfr_readU32At(tableFile* file, std::int64_t pos, std::uint32_t* value);

// True when a writer holds the table of `file` and the frame at pos is at or after the open
// frame its index block names (read afresh from the file): the frame it appends to or closes,
// which a read beside that write may take half written. Such a frame is waited for, never
// taken for damage.
bool mfr_writerAtFrame(const mfr* reader, tableFile* file, std::int64_t pos);

// True for the codes that say "the bytes are not a valid (complete) frame or record" rather
// than "the file could not be read": only these may end a recovery scan.
bool mfr_isDecodeFailure(fdbErrorCode rc);

// Test hooks: called at the points where a writer may die (see tests). NULL in production.
enum mfrHookPoint {
  MFR_HOOK_BEFORE_APPEND,       // record (and footer) encoded, nothing written yet
  MFR_HOOK_BEFORE_PREFIX_PATCH, // record and footer flushed, prefix still 0
  MFR_HOOK_AFTER_PREFIX_PATCH,  // prefix patched and flushed, index block not yet saved
};
typedef void (*mfrHook)(mfrHookPoint point, tableFile* file, const void* data,
                        std::size_t length);
void mfr_setTestHook(mfrHook hook);
void mfrX_callHook(mfrHookPoint point, tableFile* file, const void* data, std::size_t length);

// ---- The table's end (impl/mfrTableEnd.cpp) ----
//
// When no writer holds a table (tableFileHasWriter), its index block names where the table
// ends: its size, its record count, its last uniform id and where its open frame starts. That
// is the open frame's footer, and the one rule every walk, the watcher, the seek and the
// recovery ask:
// - the open-frame position is a frame boundary, as a closed frame's end is: the frame before
//   it ends there;
// - the open frame's records end at `size`: readers pass over damage in it to the records after
//   the damage, up to that end, as inside a closed frame (forward from its start, back from
//   `size` by the records' trailing lengths), and then read the records past `size` forward, as
//   far as whole records go, as on a sound table (a dead writer appended them after its flush);
// - a walk that ends before that end (by position or by count) did not reach every record the
//   block names: it is reported as a cut is, with both counts;
// - a writer's recovery cuts only bytes past `size`, behind which no whole record follows.
// Where a writer holds the table the block lags behind what the writer appends (it is saved at
// frame closes and flushes): it names no end, and readers wait and follow as they always did.
// A writer asking about its own table (the lock is its own) gets the end named.
struct mfrTableEnd {
  int named;                    // 1: no writer holds the table and the block holds together
  int writer;                   // 1: a writer (not the caller's own open) holds the table
  std::int64_t openFrame;       // where the open frame starts (0 in the file reads as the first frame)
  std::int64_t size;            // where the table's last record ends
  std::uint32_t records;        // the table's records
  std::uint32_t openRecords;    // those of them in the open frame: records % messagesPerFrame
  std::uint32_t lastUniformId;  // the uniform id of the table's last record
  std::int64_t fileSize;        // the file's size, read right after the block
  // Where the frames every reader takes as closed end, whatever their prefixes read: the
  // open-frame position where a writer holds the table (its block lags, so names an earlier
  // boundary at worst) or where a frame starts there; 0 where the block names a place no frame
  // starts (a damaged position): the frames' own lengths then tell which frames are closed.
  std::int64_t closedBefore;
};

// Reads the index block from `file` as it is now, then the file's size. `named` is 0 where a
// writer holds the table, or where the block cannot be a table's end: an open frame before the
// first frame or after `size`, or where no frame starts (neither a closed frame's end nor an
// open frame's start), a count above 2^31 - 1, an open-frame count that its bytes cannot hold
// (no bytes for records, or bytes with no record), more closed frames than fit before the open
// frame. Walks report such a block once, as damage (the records are read as the file holds
// them). A `size` beyond `fileSize` is named: the file was cut. The fields are
// filled whatever `named` says. Another code: the file could not be read.
fdbErrorCode mfr_readTableEnd(tableStorage* storage, const mtParams* params, tableFile* file,
                              mfrTableEnd* end);
// True when a walk that ended at file position `pos` (the end of the last record it passed),
// having passed `records` records, reached the end named (always, where none is named).
bool mfr_tableEndReached(const mfrTableEnd* end, std::int64_t pos, std::uint64_t records);

// ---- Navigation (impl/mfrNavigate.cpp) ----

// newCommand values set by tests and callbacks.
enum : int { MFR_GO_ON = 0, MFR_STOP = 1, MFR_SKIP_FRAME = 2 };

// Frame call: reader set (the frame index of the frame in hand loaded), record arguments NULL.
// Record call: reader NULL, a decoded record.
typedef fdbErrorCode (*mfrTest)(int* newCommand, void* context, mfr* reader,
                                mtRecordHeader* header, mtStringField* strings, int stringCount,
                                mtNumericField* numerics, int numericCount);
typedef fdbErrorCode (*mfrRecordCallback)(int* newCommand, void* context,
                                          mtRecordHeader* header, mtStringField* strings,
                                          int stringCount, mtNumericField* numerics,
                                          int numericCount);

fdbErrorCode mfr_readFrameData(mfr* reader, tableFile* file, std::int64_t pos,
                               std::int64_t* frameLength);
fdbErrorCode mfr_readFrame(mfr* reader, tableFile* file, std::int64_t pos);
fdbErrorCode mfr_readFrameFromMaster(mfr* reader, std::int64_t pos);
fdbErrorCode mfr_indexRecords(mfr* reader);
fdbErrorCode mfr_loadFrame(mfr* reader, tableFile* file, std::int64_t pos, int allowOpen);
fdbErrorCode mfr_loadFrameFromMaster(mfr* reader, std::int64_t pos);
fdbErrorCode mfr_loadPreviousFrame(mfr* reader, tableFile* file, std::int64_t endPos);
fdbErrorCode mfr_readFrameAsOpen(mfr* reader, std::int64_t pos);
fdbErrorCode mfr_replayFrame(mfr* reader, tableFile* file, std::int64_t pos, mfrTest callback,
                             void* context);
// A frame at pos whose footer cannot be loaded (mfr_loadFrame gave a decode failure other than
// 22 for an open frame), read as the walks read it: its records as far as they can be found,
// the frame counted in the reader's damage with the WARNING under `function`. Afterwards the
// frame's end is pos + prefixSize + dataLength + skippedBytes + footerSize, unless
// frameEndUnknown is set.
fdbErrorCode mfr_loadDamagedFrame(mfr* reader, tableFile* file, std::int64_t pos, const char* function);

// Walks and steps. A closed frame that cannot be read whole (footer, length or records
// damaged, the file cut inside it) is read as far as it can be, from its start and back from
// its end; the walk goes on with the next frame it can find and counts the frame in the
// reader's `damage`, with a WARNING. A record still being written at the end of the open frame
// is no damage: the walk ends there.
fdbErrorCode mfr_scan(mfr* reader, mfrRecordCallback callback, void* context);
fdbErrorCode mfr_scanNonEmpty(mfr* reader, mfrRecordCallback callback, void* context);
fdbErrorCode mfr_scanFiltered(mfr* reader, mfrTest test, void* context);
fdbErrorCode mfr_scanFilteredBackward(mfr* reader, std::int64_t startPos, mfrTest test,
                                      void* context);

fdbErrorCode mfr_stepForward(mfr* reader, int* eof, std::int64_t* pos, std::uint32_t* recordIndex,
                             mfrTest test, void* context);
fdbErrorCode mfr_stepBackward(mfr* reader, int* eof, std::int64_t* pos,
                              std::uint32_t* recordIndex, mfrTest test, void* context);
// Called by a following step each time it is about to wait for the file to grow: 0 waits and
// looks again; any other code ends the step with that code (eof 1, the position unchanged).
typedef fdbErrorCode (*mfrFollowCheck)(void* context);
fdbErrorCode mfr_stepFollow(mfr* reader, int* eof, std::int64_t* pos, std::uint32_t* recordIndex,
                            mfrTest test, void* context, bool follow,
                            mfrFollowCheck check = nullptr, void* checkContext = nullptr);
fdbErrorCode mfr_readMore(mfr* reader, std::int64_t base, std::int64_t* readSize,
                          KOSByteStream* stream);
// The start of the last frame that begins within the first `size` bytes of the file, found by
// following the frames' length prefixes from the first frame: where a backward walk starts
// when the index block names an open frame beyond what the file holds.
fdbErrorCode mfr_lastFrameWithin(mfr* reader, tableFile* file, std::int64_t size, std::int64_t* pos);
// Sets the reader's closedBefore as the table's end read now names it (mfrTableEnd::closedBefore):
// every frame before it is closed. Where the block cannot be read, to `fallback`.
void mfr_closeBeforeStoredOpenFrame(mfr* reader, std::int64_t fallback);
// Where a backward walk starts: the frame at which a forward walk ends (the open frame, or the
// last frame a forward walk can read), found by passing over the frames, by their footers,
// from the open frame the index block names (from the first frame where that one does not
// lie within the file or no frame is seen to end there: a damaged position may name a place
// inside a frame). A stale or damaged index block or a cut file then give the same records
// backwards as forwards. The reader's closedBefore is set as mfr_closeBeforeStoredOpenFrame sets it.
fdbErrorCode mfr_backwardStart(mfr* reader, std::int64_t* pos);

// Footer comparisons: 0 when the frame may hold matching values, non-zero when it cannot.
constexpr int MFR_NO_MATCH = 3599;
enum : int {
  MFR_FIELD_SEQNUM = 1,
  MFR_FIELD_UNIFORM_ID = 2,
  MFR_FIELD_TIMESTAMP = 3,
  MFR_FIELD_CONN_MSG_ID = 4
};
int mfr_compareRange(const mfr* reader, const mtRecordHeader* low, const mtRecordHeader* high,
                     int field);
int mfr_compareNumericIndexDouble(const mfr* reader, double low, double high, int k);
int mfr_compareNumericIndexLong(const mfr* reader, std::int64_t low, std::int64_t high, int k);
int mfr_compareStr(const mfr* reader, const char* value, int k);
