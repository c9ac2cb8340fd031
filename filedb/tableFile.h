// tableFile: one open table file.
//
// A raw descriptor accessed with pread/pwrite at a virtual position. Seeks only move that
// position (and check it against the file size); reads go through a private read buffer that
// writes, truncation and tableFileRefresh invalidate, so a reader never sees bytes older than
// its last refresh. No stdio: it keeps end-of-file sticky and serves stale bytes after another
// process rewrites a block in place.
//
// Sharing: any number of readers (mode 0, no lock) and at most one writer (modes 1 and 2). A
// writer holds a non-blocking OFD write lock on the whole file from open to close, so a second
// writer is refused with 10, in another process or in this one, and its file is left untouched.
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

// Whether path names the file that is open: 1 it does, 0 it names another file (one put in
// the open file's place, as a compaction does with rename), -1 it names none or cannot be
// examined. Compares device and inode of the path with those of the descriptor.
int tableFileIsAtPath(const tableFile* file, const char* path);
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
