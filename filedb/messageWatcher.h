// messageWatcher: follows message tables that other writers keep appending to, and hands their
// records to one consumer in ascending uniform id across all of them.
//
// Each watched table gets a watcherReader that reads the table's master file sequentially into
// a buffer of its own (from a file offset of its own: queries and writes through the same
// table move the file's position between two reads) and parses records in place; frame
// prefixes and footers are stepped over by arithmetic on the record number. A record is handed over only once it is wholly in the
// buffer; a record that a writer has only partly appended is read again on the next attempt.
//
// A table that a compaction replaces (its path names the compacted copy from then on) is
// followed into the new file, after the last record taken from the old one.
//
// Damage. A record of a closed frame that cannot be one (its lengths disagree or run past its
// frame, a field runs past the record), or that the file cannot make whole although it holds
// the frame whole, is damage: the reader then reads that frame as every reader does (the
// forward iterator's frame reader: its records from its start and back from its end), hands
// over every record of it that can be read, passes over the rest with the readers' WARNING
// ("table <path>: frame at position <p>: ...; <n> record(s) could not be read") and goes on
// with the next frame. The consumer gets no other sign: the records passed over never come
// (as a gap in the uniform ids), the watch goes on, and its result is as without damage;
// watcherReader_getDamage counts what a reader passed over. A frame after which no further
// frame can be found (nor can any reader) ends that table's records until the watch is started
// again; the other tables go on. The watcher reads records by their lengths and steps over
// prefixes and footers by arithmetic: damage there costs it no record, and it says nothing of
// it. In the open frame a record is only waited for while it is not whole. One that cannot be a
// record there is passed over the same way where no writer holds the table and its index block
// names the table's end after that record's start (mfr.h, "The table's end"): the records after
// it up to that end come; elsewhere it is error 18, as before (no writer adds to a frame behind
// such bytes: the next writer's recovery cuts them away). A start from a uniform id begins at
// the record mt_seekUniformId finds, one the walks return; where that seek cannot order the
// ids (the table's last id lies beyond kWatcherLargestUniformId) or fails on damage, the table
// is read from its first record, handing over from that id on.
//
// Uniform ids are the API's signed 32-bit values: the watcher hands over ids up to
// kWatcherLargestUniformId and stops before the first beyond it (below).
//
// messageWatcher_startWatching runs in the caller's thread and returns only when the consumer
// sets *newCommand to 1 (or another non-zero value) or an error occurs. While nothing new is
// there it calls the consumer without a record (so that it can stop the watcher) and backs off:
// the first ten idle passes do not wait, then 270 ms, 290 ms, ... until a record arrives. A wait
// ends as soon as a watched file grows: each watch asks the kernel (inotify) for changes of the
// files it reads and of their folders (a compaction's rename), and closes that descriptor on
// every way out. Where the notifications cannot be had, the back-off alone sets the pace.
//
// The readers whose next record is complete wait in a heap ordered by (uniform id, reader
// index), so that handing over a record costs logarithmic time in the number of tables.
#pragma once

#include <cstdint>

#include "filedb/fdbError.h"
#include "filedb/messageTable.h"
#include "filedb/mfr.h"
#include "filedb/mtHeader.h"
#include "filedb/mtRecord.h"

// The largest uniform id the watcher hands over: the API's ids are signed 32-bit values (a start
// id, the order it keeps, the seek that starts it). At a record beyond it the watch stops, after
// every record below it that the readers hold, with a WARNING naming the table and the id, and
// gives FDB_INDEX_OUT_OF_BOUNDS (20); so does a start id below -1 (one beyond it, as signed).
inline constexpr std::int32_t kWatcherLargestUniformId = 0x7FFFFFFF;
// Records longer than this are taken for corruption (their length field is damaged).
inline constexpr std::uint32_t kWatcherMaxRecordSize = 1u << 28;
inline constexpr std::uint32_t kWatcherInitialBuffer = 16384;
// A buffer that a read fills whole doubles up to this size.
inline constexpr std::uint32_t kWatcherCatchUpBuffer = 256 * 1024;

struct watcherPassOver;  // a damaged frame being read as the readers read it (messageWatcher.cpp)

struct watcherReader {
  std::int32_t index;           // position in the watcher's reader array
  messageTable* table;          // the caller's, or ownTable once the caller's was replaced
  messageTable* ownTable;       // reader of the file that replaced the table; owned, or NULL
  std::int32_t lastUniformId;   // of the record last taken; -1 at first
  std::int32_t recordNumber;    // 1-based number of the next record to take
  unsigned char* buffer;        // owned; only grows, by doubling
  std::uint32_t capacity;
  unsigned char* readPointer;   // first unconsumed byte
  std::int32_t available;       // unconsumed bytes from readPointer on
  std::int64_t filePosition;    // master file offset just past the buffered bytes
  std::uint32_t pendingLength;  // length field of the record whose head was last parsed
  mtRecordHeader pendingHeader;
  std::uint32_t headConsumed;   // readPointer to the end of that record's fixed fields
  std::uint32_t framePrefixSize;
  std::uint32_t footerSize;
  std::uint32_t recordHeadSize;  // 35: the length field and the fixed fields
  std::uint32_t minRecordSize;   // smallest valid record of the table's layout
  mtHeader header;               // copy of the table's header, taken at creation
  std::int64_t frameStart;       // where the frame of the record at readPointer starts; -1 unknown
  std::uint32_t pendingEnd;      // a record checked whole: its end, from readPointer; 0 none
  mtStringField pendingWire;     // and its last two string fields
  mtStringField pendingNonMetadata;
  watcherPassOver* passOver;     // owned, NULL until the reader first meets damage
};

struct messageWatcher {
  watcherReader** readers;
  std::int32_t readerCount;
  std::int32_t idlePasses;  // consecutive passes without a complete record
};

// newCommand: set by the callee, 0 go on, 1 stop. A result other than 0 and 22 ends the watch
// with that code, in idle calls too (a consumer that gathers records hands them on there).
// In an idle call header, wireMessage,
// nonMetadataFields and rawData are NULL and rawLen and index 0. The pointers point into the
// reader's buffer and are valid during the call only; a string field's length counts its NUL.
// rawData/rawLen: the whole encoded record, from its length field through its trailing length.
typedef fdbErrorCode (*messageWatcherCallback)(std::int32_t* newCommand, void* context,
                                               const mtRecordHeader* header,
                                               const mtStringField* wireMessage,
                                               const mtStringField* nonMetadataFields,
                                               const void* rawData, std::uint32_t rawLen,
                                               std::int32_t index);

// The tables stay the caller's and must stay open while the watcher exists; none may be given
// twice (its readers would share one file position). NULL on failure.
messageWatcher* messageWatcher_create(messageTable* const* tables, std::int32_t count);
void messageWatcher_destroy(messageWatcher* watcher);
// count must equal the number of readers (20 otherwise): one start id per reader; -1 reads a
// table from its first record. Blocks; the result is 0 when the consumer asked to stop.
fdbErrorCode messageWatcher_startWatching(messageWatcher* watcher, std::int32_t count,
                                          const std::int32_t* startUniformIds, void* context,
                                          messageWatcherCallback callback);
// The lowest uniform id among the readers' complete records (*nextUniformId -1 and *index
// readerCount when none). The caller sets -1 and readerCount first.
fdbErrorCode findNextUniformId(messageWatcher* watcher, std::int32_t* nextUniformId,
                               std::int32_t* index);

watcherReader* watcherReader_create(messageTable* table, std::int32_t index);
fdbErrorCode watcherReader_destroy(watcherReader* reader);
fdbErrorCode watcherReader_seek(watcherReader* reader, std::int32_t startUniformId);
// A compaction put another file at the table's path and the old file holds nothing new: the
// reader goes on in the new file after its last record taken (from startUniformId when it took
// none). 0 when the path still names the file read (or none); the code of opening the new file
// when that fails.
fdbErrorCode watcherReader_followReplacement(watcherReader* reader, std::int32_t startUniformId);
fdbErrorCode watcherReader_fill(watcherReader* reader);
// 0 with *uniformId -1 when no complete record is there yet; a damaged closed frame is passed
// over (above); 18 for a record in the open frame that cannot be one.
fdbErrorCode watcherReader_peekUniformId(watcherReader* reader, std::int32_t* uniformId);
std::int32_t watcherReader_peekBuffered(watcherReader* reader);
// 22 while the record's head (or the whole record, by its length) is not buffered; 18 when
// its length cannot be a record's.
fdbErrorCode watcherReader_parseHead(watcherReader* reader);
fdbErrorCode watcherReader_extract(watcherReader* reader, mtRecordHeader* header,
                                   mtStringField* wireMessage, mtStringField* nonMetadataFields,
                                   const void** rawData, std::uint32_t* rawLen);
std::int32_t watcherReader_getLastUniformId(const watcherReader* reader);
// The damaged frames this reader passed over and the records they held that could not be read
// (each frame counted once); kept across watches, all 0 when it met none.
const mfrDamage* watcherReader_getDamage(const watcherReader* reader);

// Whether watches use the kernel's change notifications (inotify; on by default). Off, every
// watch waits by the back-off alone, as where the notifications cannot be had: for tests and
// benchmarks of that path.
void messageWatcher_setNotifications(int enabled);
