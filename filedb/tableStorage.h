// tableStorage: the layer under message tables and session-info tables. It opens a table's
// file, writes or checks the general header, hands the type-specific header to the owning
// table's callbacks (vmt), lets writers repair inconsistent files, and writes fixed-position
// blocks (tvBlock).
//
// A configuration names a master root and replica roots, but the storage opens exactly one
// file, the master (tableConfig_getFileCount): every multi-file rule below acts on it alone.
//
// Byte order: each storage carries the byte order of its table. An existing file keeps its own; a
// new file takes the order of the table whose header the process verified last with
// genHeader_readAndVerify (configuration loading), so a compacted copy keeps its source's order,
// and nothing changes order in the middle of a copy. Only the byte-order-aware build ever sees a
// foreign order; the normal build refuses such a file with FDB_BYTE_ORDER_MISMATCH (15).
#pragma once

#include <cstdint>

#include "filedb/byteStream.h"
#include "filedb/fdbError.h"
#include "filedb/tableConfig.h"
#include "filedb/tableFile.h"

// General header, at file offset 0 (layout: fileFormat.h, "General header").
struct genHeader {
  char magic[10];
  std::uint8_t byteOrder;
  std::uint16_t majorVersion;
  std::uint16_t minorVersion;
  std::uint32_t headerSize;
};

// Magic, this machine's byte-order mark, version 5.800 and the header size.
void genHeader_init(genHeader* header, std::uint32_t headerSize);
// The 19 bytes; the stream's error.
fdbErrorCode genHeader_write(const genHeader* header, KOSByteStream* stream);
// Decodes the 19 bytes; the stream's error. In the byte-order-aware build a foreign mark
// marks the stream reversed before the numbers are read, so the rest of the file decodes in
// its own order.
fdbErrorCode genHeader_read(genHeader* header, KOSByteStream* stream);
// 0, or: FDB_INVALID_SIGNATURE (5) wrong magic, FDB_BYTE_ORDER_MISMATCH (15) a byte order this
// build cannot read, FDB_VERSION_MISMATCH (23) another version (after a WARNING),
// FDB_HEADER_CORRUPTED (24) a header size outside 36..8096. Every one of them is final: such a file
// is never repaired.
fdbErrorCode tsgh_verify(const genHeader* header);
// genHeader_read, then tsgh_verify; a file too short for the general header gives
// FDB_FILE_TOO_SHORT (6) when what it holds begins with the magic, else FDB_INVALID_SIGNATURE (5).
fdbErrorCode genHeader_readChecked(genHeader* header, KOSByteStream* stream);
// genHeader_read, then tsgh_verify; a verified header makes its byte order the one new
// tables take from then on.
fdbErrorCode genHeader_readAndVerify(genHeader* header, KOSByteStream* stream);
// Byte order of the last header verified by genHeader_readAndVerify (nonzero: reversed).
int fdb_lastOpenedByteOrderReversed(void);

// The whole header of an existing table file, checked as the configuration loading of the tools
// reads it, with the codes the table storage and the message and session-info tables give a
// reader or a writer for the same bytes. `stream` holds the file's first
// min(fileSize, kMaxHeaderSize) bytes, read from offset 0; `fileSize` is the file's length.
// 0 with *header decoded, *type the table's type and the stream's read offset at the end of the
// general header (reversed for a file of the other byte order); else:
//   FDB_INVALID_SIGNATURE (5): the file does not begin with the magic: no FileDB table;
//   FDB_FILE_TOO_SHORT (6): it begins with the magic (or a part of it) but ends inside its
//     header: it was cut while it was made, before any record;
//   FDB_BYTE_ORDER_MISMATCH (15), FDB_VERSION_MISMATCH (23): as tsgh_verify;
//   FDB_HEADER_CORRUPTED (24): a header that no writer wrote: a header size outside
//     36..8096, a type header of neither type, a message-table header whose counts or names
//     cannot be read or do not end 88 bytes (the index block) before the header size, a
//     session-info tag count outside 1..32 or a header size that is not its tag list's end.
// rememberByteOrder: the file's order becomes the one new tables take (genHeader_readAndVerify).
fdbErrorCode tableHeader_check(KOSByteStream* stream, std::int64_t fileSize, int rememberByteOrder,
                               genHeader* header, int* type);

// Type header, right after the general header (layout: fileFormat.h, "Type header").
// Decodes it: *type TABLE_TYPE_MESSAGE or TABLE_TYPE_SESSION_INFO; FDB_INVALID_SIGNATURE (5) for
// anything else (the stream's error when it ends first).
fdbErrorCode typeHeader_read(KOSByteStream* stream, int* type);
fdbErrorCode typeHeader_write(KOSByteStream* stream, int type);

// Index block of a message table, 88 bytes ending at the header size, rewritten in place
// (layout: fileFormat.h, "Index block"): frameData, messageData, then the static indexes.
struct frameData {
  std::int64_t reserved;
  std::int64_t openFramePosition;
};
struct messageData {
  std::int64_t tableSize;
  std::uint32_t messageCount;
};

void frameData_init(frameData* data);
fdbErrorCode frameData_write(const frameData* data, KOSByteStream* stream);
fdbErrorCode frameData_read(frameData* data, KOSByteStream* stream);
// FDB_FILE_TOO_SHORT (6) when the open-frame position lies beyond the file's size.
fdbErrorCode frameData_check(const frameData* data, tableFile* file);
void messageData_init(messageData* data);
fdbErrorCode messageData_write(const messageData* data, KOSByteStream* stream);
fdbErrorCode messageData_read(messageData* data, KOSByteStream* stream);
// FDB_FILE_TOO_SHORT (6) when the stored table size is not the file's size,
// FDB_HEADER_CORRUPTED (24) for a negative message count.
fdbErrorCode messageData_check(const messageData* data, tableFile* file);

// The five callbacks a table type passes to its storage; owner is the table.
struct vmt {
  // Appends the type header and the rest of the table header to the stream (which holds the
  // general header) for a new or empty file; errors through the stream. A whole header above
  // 8096 bytes is refused with 8 and nothing is written.
  fdbErrorCode (*writeHeader)(void* owner, KOSByteStream* stream);
  // Checks the stored type and table header against the owner's configuration; the stream
  // holds the file's first min(size, 8096) bytes. 6: the size disagrees with the header.
  fdbErrorCode (*verify)(void* owner, tableFile* file, KOSByteStream* stream, std::uint32_t genHeaderEnd);
  // Takes over the stored state; called after a successful verify.
  fdbErrorCode (*load)(void* owner, tableFile* file, KOSByteStream* stream, std::uint32_t genHeaderEnd);
  // Repairs the file in place; writers only, after a verify or load failure that is not final.
  fdbErrorCode (*recover)(void* owner, tableFile* file);
  // Called once when the files are open.
  fdbErrorCode (*afterOpen)(void* owner, tableFile* masterFile, std::int64_t masterSize,
                            std::uint32_t headerSize, std::uint32_t genHeaderEnd);
};

struct tableStorage;

// Cursor over the open files; zero it before the first use.
struct fileHandle {
  std::uint32_t position;
};

// The storage owns the configuration from here on and frees it in tableStorage_destroy;
// NULL when out of memory (the configuration then stays the caller's).
tableStorage* tableStorage_create(const vmt* callbacks, void* owner, KOSFdbTableConfig* config);
// Opens the files: mode 0 read, 1 read-write (a missing file is created), 2 create (an
// existing file is emptied). Recorded mode: 0 or 1.
fdbErrorCode tableStorage_init(tableStorage* storage, int mode);
// Closes every file; the first close failure is returned.
fdbErrorCode tableStorage_uninit(tableStorage* storage);
// Closes every file, then frees the configuration and the storage; NULL accepted.
void tableStorage_destroy(tableStorage* storage);
// Reopens in another mode when needed (a reader that must write).
fdbErrorCode tableStorage_ensureMode(tableStorage* storage, int mode);

// The open file at the cursor, advancing it; NULL at the end. A NULL cursor gives the first
// open file (the master, the reference of every read) without advancing.
tableFile* tableStorage_nextFile(tableStorage* storage, fileHandle* cursor);
// Closes the file the cursor returned last and removes it from the open files; the cursor
// moves back so the next call returns the file that took its place.
fdbErrorCode tableStorage_closeCurrent(tableStorage* storage, fileHandle* cursor);

// Applies `write` to every open file in order. A file whose write fails is closed and left out from
// then on, with the WARNING "Replica %d closed due to file write error: %s" under functionName. 0
// when at least one file took the data, else the last failure (FDB_WRITE_ERROR, 13, when no file is
// open).
typedef fdbErrorCode (*tableStorageFileWrite)(tableFile* file, void* context);
fdbErrorCode tableStorage_writeEachFile(tableStorage* storage, const char* functionName,
                                        tableStorageFileWrite write, void* context);

int tableStorage_isOpen(const tableStorage* storage);
KOSFdbTableConfig* tableStorage_getConfig(const tableStorage* storage);
int tableStorage_getMode(const tableStorage* storage);
std::uint32_t tableStorage_getGenHeaderEnd(const tableStorage* storage);
std::uint32_t tableStorage_getHeaderSize(const tableStorage* storage);
std::uint32_t tableStorage_getFooterSize(const tableStorage* storage);
void tableStorage_setFooterSize(tableStorage* storage, std::uint32_t footerSize);
// Byte order of the table (nonzero: reversed); streams encoding for it take this order.
int tableStorage_isReversed(const tableStorage* storage);

// A block rewritten at the same offset of every open file (the index block).
struct tvBlock {
  tableStorage* storage;
  std::int64_t offset;
  std::uint32_t size;
  KOSByteStream* stream;
};

tvBlock* tv_create(tableStorage* storage, std::uint32_t size);
void tv_destroy(tvBlock* block);
// Sets the offset, and the size when nonzero (a larger size replaces the stream;
// FDB_OUT_OF_MEMORY (1) when that fails).
fdbErrorCode tv_setRange(tvBlock* block, std::int64_t offset, std::uint32_t size);
// The block's stream, reading forward from readOffset, in the table's byte order.
KOSByteStream* tv_getStream(tvBlock* block, std::uint32_t readOffset);
// Reads the block from the master (FDB_MASTER_INACTIVE, 31, when none is open), after a refresh.
fdbErrorCode tv_loadData(tvBlock* block);
// Writes the stream's data at the offset of every open file, with a flush each.
fdbErrorCode tv_saveData(tvBlock* block);
