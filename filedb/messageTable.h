// messageTable: the FileDB object through which FIX message records are appended to a table
// and a table is asked for its state.
//
// A table joins one table storage (opened with the message-table callbacks), its mtHeader, a
// frame writer, the fixed-position index block and in-memory copies of frameData, messageData
// and the static indexes. A writer keeps the copies current itself; a reader reloads them from
// the file before every query (mt_refreshStaticIndexes). Calling order: mt_create, mt_open,
// writes and queries, optionally mt_flush, mt_close, mt_destroy.
#pragma once

#include <cstdint>

#include "filedb/fdbError.h"
#include "filedb/mfr.h"
#include "filedb/mtHeader.h"
#include "filedb/mtRecord.h"
#include "filedb/tableConfig.h"
#include "filedb/tableStorage.h"

struct messageTable {
  tableStorage* storage;
  tvBlock* indexBlock;  // the 88-byte index block; made by mtX_afterOpen
  mfr* frameWriter;
  // Names point into the configuration (which the storage owns) until a file is loaded, then
  // into storedNames: the stored names are the table's, also when the configuration has none.
  mtHeader header;
  char* storedNames;
  struct frameData frameData;
  struct messageData messageData;
  mthStaticIndexes staticIndexes;
  std::int64_t lastMasterSize;  // master length at a reader's last refresh
  std::uint32_t indexOffset;    // file offset of the index block (after the stored mtHeader)
};

// The table takes the configuration over, also when it fails (NULL): the caller must not
// free it afterwards.
messageTable* mt_create(KOSFdbTableConfig* config);
void mt_destroy(messageTable* table);
// mode 0 read, 1 read-write (a missing file is created), 2 create and truncate.
fdbErrorCode mt_open(messageTable* table, int mode);
fdbErrorCode mt_close(messageTable* table);
// Saves the index block when the table is open read-write; else 0.
fdbErrorCode mt_flush(messageTable* table);
// Empties a table opened read-write (FDB_READ_ONLY, 19, otherwise).
fdbErrorCode mt_drop(messageTable* table);

// Appends one record. `strings` holds the table's stringFields fields in record order
// (ClOrdID, ExecID, configured fields..., wire message, non-metadata fields; mtRecord.h), each
// length counting exactly the bytes to store (with or without the NUL; the Java binding's
// include it); `numerics`
// the configured numeric fields. A table written in another order stores the FIX text under a
// configured column without any error. FDB_STRING_FIELD_COUNT_MISMATCH (34) /
// FDB_NUMERIC_FIELD_COUNT_MISMATCH (35) when the counts are not the table's; nothing is written
// then.
fdbErrorCode mt_writeMessage(messageTable* table, const mtRecordHeader* header,
                             const mtStringField* strings, std::uint32_t stringCount,
                             const mtNumericField* numerics, std::uint32_t numericCount);
// One encoded record (as stored in a table of the same layout and byte order).
fdbErrorCode mt_writeRawMessage(messageTable* table, const void* bytes, std::uint32_t length);
fdbErrorCode mt_saveIndexBlock(messageTable* table);

mtHeader* mt_getHeader(messageTable* table);
std::uint32_t mt_getConfiguredStringFieldCount(const messageTable* table);
std::uint32_t mt_getNumericFieldCount(const messageTable* table);
tableFile* mt_getMasterFile(messageTable* table);
std::uint32_t mt_getFrameFooterSize(const messageTable* table);
std::uint32_t mt_getFramePrefixSize(const messageTable* table);

// A configuration for the table file at path (its folder and name split at the last '/'),
// with the table's stored field names and frame size; the caller owns *out (NULL on failure).
fdbErrorCode mt_createLayoutConfig(messageTable* table, const char* path, KOSFdbTableConfig** out);

// Followers of a table that a compaction replaces (it renames a compacted copy into the
// table's place) go on reading the replacement. mt_isReplaced: 1 when the table's master path
// now names another file than the one the table reads, 0 while it names the same file or none.
int mt_isReplaced(messageTable* table);
// A reader (mode 0) of the file the table's master path names now, with the table's field
// names and the frame size that file stores; the caller owns *out (NULL on failure). A file
// of another layout fails as opening the table with it would (34 to 38).
fdbErrorCode mt_openReplacement(messageTable* table, messageTable** out);
// The uniform id of the last record a reader sees now (the open frame's records included);
// *found 0, and *uniformId 0, for a table without records.
fdbErrorCode mt_getLastRecordUniformId(messageTable* table, std::uint32_t* uniformId, int* found);

// Static-index queries; each refreshes a reader's copies first. Time stamps compare as signed
// 64-bit values.
fdbErrorCode mt_refreshStaticIndexes(messageTable* table);
// A reader's copies of the index block only (counts, open-frame position), read again without
// replaying the open frame: what an iterator needs to know where the closed frames end.
fdbErrorCode mt_reloadIndexBlock(messageTable* table);
// Last connection message id of the class whose base id is given (the base itself while the
// class has none); FDB_INDEX_OUT_OF_BOUNDS (20) for an id of no class.
fdbErrorCode mt_getLastMessageId(messageTable* table, std::uint32_t classBaseId, std::int32_t* out);
fdbErrorCode mt_getLastGoodMsgSeqNum(messageTable* table, std::int64_t minTimestamp,
                                     std::int32_t* seqNum, std::int64_t* timestamp);
// FIRST_PEND's sequence number minus 1, or -1 when it does not qualify.
fdbErrorCode mt_getFirstPendingMsgSeqNum(messageTable* table, std::int64_t minTimestamp,
                                         std::int32_t* seqNum);
fdbErrorCode mt_getLastPendingMsgSeqNum(messageTable* table, std::int64_t minTimestamp,
                                        std::int32_t* seqNum);
fdbErrorCode mt_getLastUniformMessageId(messageTable* table, std::uint32_t* out);
fdbErrorCode mt_getStaticIndexes(messageTable* table, mthStaticIndexes* out);

// Positions the master file where reading must continue for a wanted uniform id (in: wanted,
// 0xFFFFFFFF = from the last record; out: the id found) and gives the 1-based number of the
// record that starts there. Walks back from the end of the table to the first record whose id
// is the wanted one or below it (signed), stepping over the closed frames whose footers rule
// that out: one read per such frame, records decoded only in the frame where the walk stops.
// The answer is over the records the walks return, and reading goes on at one of them: the
// walk back starts at the table's end (mfr_readTableEnd; beside a live writer, the end the
// refresh found), and where that end cannot be trusted or the walk back meets damage, the table
// is walked forward from its first frame instead, keeping only what the answer needs.
fdbErrorCode mt_seekUniformId(messageTable* table, std::uint32_t* uniformId,
                              std::int32_t* recordNumber);
// Tests only. `hook` (NULL: none) is called by every mt_seekUniformId once the table's index
// data is refreshed, before the seek reads back from the end the refresh found: a test appends
// there as a live writer may. mtX_seekForwardWalks counts the seeks of this process that walked
// the table forward from its first frame (a damaged table, or an end the file contradicts).
typedef void (*mtSeekHook)(messageTable* table, void* context);
void mtX_setSeekTestHook(mtSeekHook hook, void* context);
std::uint64_t mtX_seekForwardWalks(void);
// Where the records of a table end and how many it holds, as the walks find them (after
// mt_refreshStaticIndexes): a writer's counts; for a reader, the index block's closed frames
// and the records of the open frame that the refresh replayed, also those written since the
// block was last saved. Where the seek by uniform id starts when the table's end agrees.
fdbErrorCode mtX_recordsEnd(messageTable* table, std::int64_t* end, std::int64_t* count);

// Hands over every record whose connection message id is one of ids; after a walk without
// error the callback is called once more without a record.
fdbErrorCode mt_readMessages(messageTable* table, const std::int32_t* ids, std::uint32_t count,
                             void* context, mfrRecordCallback callback);
// Walks forward (or backward from the open frame) with a frame and record test; after a walk
// without error `callback` (may be NULL) is called once without a record.
fdbErrorCode mt_scanFrames(messageTable* table, mfrTest test, void* testContext,
                           mfrRecordCallback callback, void* context, int backward);
// Every record in file order. rawMode 1 is the tolerant scan: trailing null string fields are
// not handed over, records whose string fields are all null are left out, and what a record
// being written (or one a writer died in) at the end of the open frame already holds is shown.
// Like every reader, both pass over frames and records they cannot read and go on with the
// next frame they can find, with a WARNING for each damaged frame (also when the table's index
// data could not be refreshed because of one).
fdbErrorCode mt_scan(messageTable* table, std::uint32_t rawMode, void* context,
                     mfrRecordCallback callback);
// mt_scan, telling what it passed over (damage may be NULL).
fdbErrorCode mt_scanReport(messageTable* table, std::uint32_t rawMode, void* context,
                           mfrRecordCallback callback, mfrDamage* damage);

// The message-table callbacks of the table storage.
const vmt* mt_vmt(void);
fdbErrorCode mtX_writeHeader(void* owner, KOSByteStream* stream);
fdbErrorCode mtX_verify(void* owner, tableFile* file, KOSByteStream* stream,
                        std::uint32_t genHeaderEnd);
fdbErrorCode mtX_load(void* owner, tableFile* file, KOSByteStream* stream,
                      std::uint32_t genHeaderEnd);
fdbErrorCode mtX_recover(void* owner, tableFile* file);
fdbErrorCode mtX_afterOpen(void* owner, tableFile* masterFile, std::int64_t masterSize,
                           std::uint32_t headerSize, std::uint32_t genHeaderEnd);
