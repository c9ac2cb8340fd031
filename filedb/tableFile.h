// tableFile: one open table file.
//
// A raw descriptor accessed with pread/pwrite at a virtual position. Seeks only move that
// position (and check it against the file size); reads go through a private read buffer that
// writes, truncation and tableFileRefresh invalidate, so a reader never sees bytes older than
// its last refresh. No stdio: it keeps end-of-file sticky and serves stale bytes after another
// process rewrites a block in place.
//
// Sharing: any number of readers (mode 0, no lock) and at most one writer (modes 1 and 2). A
// writer holds an OFD write lock on the whole file from open to close, so a second writer is
// refused with 10, in another process or in this one, and its file is left untouched. A writer
// whose lock is held waits a moment (50 ms) before it gives up: a child process started by the
// process that held the file keeps its lock from fork to exec. Once it holds the lock, a
// writer makes sure that the path still names the file it locked, and starts again on the file
// the path names when it does not (a compaction renamed its copy over the table meanwhile).
#pragma once

#include <cstddef>
#include <cstdint>

#include "filedb/fdbError.h"

struct tableFile;

enum {
  TABLE_FILE_READ = 0,        // reader
  TABLE_FILE_READ_WRITE = 1,  // writer of an existing file; a missing file is created (mode 2)
  TABLE_FILE_CREATE = 2       // writer of a new or emptied file
};

// *created (when given) is 1 exactly when the file was opened in mode 2, also after mode 1
// fell back to it. FDB_WRONG_PARAMETER (8) for a NULL path or a mode outside 0..2,
// FDB_OUT_OF_MEMORY (1) when out of memory, FDB_OPEN_FAILED (10) when
// the file cannot be opened, is not a regular file (a FIFO is refused without waiting for its
// writer) or another writer holds it; the WARNING line gives the system's reason.
fdbErrorCode tableFileOpen(tableFile** out, const char* path, int mode, int* created);
// Keeps writers out of an existing file that the caller reads as a whole (compaction) without
// opening it as a table: *fd gets a descriptor of its own that holds the writer's lock (close
// it to let writers in again), taken with the same wait as a writer's and on the file the path
// names once it is held. A file the caller may read but not write is held with a shared lock,
// which keeps writers out just the same. The descriptor also holds the compaction lock (an
// exclusive flock), so that a second caller is kept out even where both may only read the
// file. FDB_OPEN_FAILED (10) otherwise, with *systemError EWOULDBLOCK when a writer or another
// caller holds the file, or the system's reason the file cannot be opened.
fdbErrorCode tableFileHoldWriterLock(const char* path, int* fd, int* systemError);
// 1 when path names the file open on fd (the same device and inode), else 0.
int tableFileHoldsPath(const char* path, int fd);
// Releases the descriptor and the record in every case; FDB_SYSTEM_ERROR (4) when the system
// reported an error on closing (a write may have been lost).
fdbErrorCode tableFileClose(tableFile* file);

// Virtual seeks; FDB_VSEEK_ERROR (17) when the position would leave 0..size. A reader that seeks
// beyond the size it knows asks the system first, so it can follow a growing file.
fdbErrorCode tableFileSeekSet(tableFile* file, std::int64_t offset);
fdbErrorCode tableFileSeekCur(tableFile* file, std::int64_t offset);
fdbErrorCode tableFileSeekEnd(tableFile* file, std::int64_t offset);
// origin 0, 1, 2: SeekSet, SeekCur, SeekEnd; another origin gives FDB_WRONG_PARAMETER (8).
fdbErrorCode tableFileSeek(tableFile* file, std::int64_t offset, int origin);
fdbErrorCode tableFileTell(tableFile* file, std::int64_t* position);

// Reads up to n bytes at the position and moves past them; *got tells how many arrived (a
// short read at the end of the file is no error; FDB_READ_ERROR (12) for a system read error).
fdbErrorCode tableFileRead(tableFile* file, void* buffer, std::size_t n, std::size_t* got);
// As tableFileRead, but FDB_READ_ERROR (12) unless exactly n bytes arrived.
fdbErrorCode tableFileReadExact(tableFile* file, void* buffer, std::size_t n);
// Writes n bytes at the position and moves past them. FDB_READ_ONLY (19) for a reader;
// FDB_WRITE_ERROR (13) when the system takes fewer than n bytes (the position and cached size then
// stay as they were).
fdbErrorCode tableFileWrite(tableFile* file, const void* buffer, std::int64_t n);
// A block that a writer rewrites in place while readers in other processes read it (the
// session-info values). The system copies a write into the file's page without keeping reads
// out, so one read beside a write can return part of the old bytes and part of the new ones.
// - The writer writes the block in one call and takes no lock for it: no reader, stopped, slow
//   or hostile, can keep it waiting.
// - A reader reads the block again until a read returns the same bytes (and length) as the
//   read before it, and returns those: a read that met the copy of a write differs from the
//   next one. Two reads in a row return the same mix only while the copy of one write is held
//   up in its middle (by an interrupt or the scheduler) for as long as a whole read takes, or
//   when two writes in a row tear into the same bytes. It costs a second pread per read, more
//   only when a write lands between two reads.
// - Once it has opened the file, the writer shares the block and the byte after it as record
//   locks (tableFileShareBlock), which readers of 1.0.0 wait for before each read; it never
//   locks them exclusively again, so their locks keep nothing from it.
fdbErrorCode tableFileShareBlock(tableFile* file, std::int64_t offset, std::int64_t length);
// Writes n bytes at offset as the block's writer, in one write (as tableFileWrite; the position
// moves past them).
fdbErrorCode tableFileWriteBlock(tableFile* file, std::int64_t offset, const void* buffer, std::int64_t n);
// Reads up to n bytes (at most 4096: FDB_WRONG_PARAMETER, 8, beyond) of the block at offset
// straight from the file, as above for a reader; *got tells how many arrived (fewer at the end
// of the file), and the position moves past them. FDB_READ_ERROR (12) for a system read error.
fdbErrorCode tableFileReadBlock(tableFile* file, std::int64_t offset, void* buffer, std::size_t n, std::size_t* got);
// Applies the sync-to-disk policy (see fdb_setDoSyncToDisk): FDB_FLUSH_ERROR (16) when a commit
// fails.
fdbErrorCode tableFileFlush(tableFile* file);
// Cuts the file to size; a position beyond the new end moves to it. FDB_READ_ONLY (19) for a
// reader.
fdbErrorCode tableFileTruncate(tableFile* file, std::int64_t size);
// For a reader: forget buffered bytes and learn the file's size again, so that data appended
// or rewritten by a writer is seen by the next read. A writer returns 0 at once.
fdbErrorCode tableFileRefresh(tableFile* file);
// Commits the file's data to disk (fdatasync): FDB_FLUSH_ERROR (16) when that fails.
fdbErrorCode tableFileCommit(tableFile* file);

// For a writer whose file is of no use until it is complete and committed (a compacted copy
// that replaces its table only afterwards): collects consecutive writes in a buffer of that
// many bytes and hands them to the system in blocks, so that a table written record by record
// costs a write call per block, not per record. The bytes reach the file when the buffer is
// full, before a read, truncate, commit or size query (tableFileQuerySize), before a write that
// overlaps them, and at close; the failure of such a write (FDB_WRITE_ERROR) comes from that
// call. Until the commit a crash can leave the file with any of its writes missing, in any
// order: never for a table that others read while it grows. 0 bytes turns the buffer off
// (after writing what it holds).
fdbErrorCode tableFileSetWriteBuffer(tableFile* file, std::size_t bytes);

// Whether path names the file that is open: 1 it does, 0 it names another file (one put in
// the open file's place, as a compaction does with rename), -1 it names none or cannot be
// examined. Compares device and inode of the path with those of the descriptor.
int tableFileIsAtPath(const tableFile* file, const char* path);
// 1 when a writer (of any process, or another open of this one) holds the writer's lock on the
// file to append to it, 0 when none does (a compaction holding it does not count) or the
// system cannot tell.
int tableFileHasWriter(const tableFile* file);
// Adds an inotify watch with `mask` on the open file itself (not on whatever its path names
// later) to the inotify descriptor notifyFd: the watch descriptor, or -1 when the system refuses.
int tableFileAddWatch(const tableFile* file, int notifyFd, std::uint32_t mask);

std::int64_t tableFileCachedSize(const tableFile* file);
// Asks the system for the length and caches it.
fdbErrorCode tableFileQuerySize(tableFile* file, std::int64_t* size);
// The cached size for a writer (it trusts what it wrote), the system's for a reader.
fdbErrorCode tableFileGetSize(tableFile* file, std::int64_t* size);
int tableFileGetMode(const tableFile* file);

// Byte order of the file's contents: set by the table storage once it knows it (from the
// general header, or the order chosen for a new file).
void tableFileSetReversed(tableFile* file, int reversed);
int tableFileIsReversed(const tableFile* file);
// An int64 read or written directly at the position in the file's byte order: every frame
// length stored in a file goes through these two.
fdbErrorCode tableFileReadInt64(tableFile* file, std::int64_t* value);
fdbErrorCode tableFileWriteInt64(tableFile* file, std::int64_t value);
