// The system calls whose failures and timing tests need to control: a short or failing write,
// a failing commit, the clock of the sync-to-disk rule, a failing read. Not part of the
// library's interface.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct fdbSysOps {
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t n, off_t offset);
  int (*fdatasync)(int fd);
  std::int64_t (*monotonicSeconds)();
  // NULL (a set of operations made before reads could fail) reads with the real pread.
  ssize_t (*pread)(int fd, void* buffer, std::size_t n, off_t offset);
};

// The operations in force.
const fdbSysOps& fdb_sysOps();
// Replaces them for tests; NULL restores the real ones.
void fdbTest_setSysOps(const fdbSysOps* ops);

// Called by a writer's open between opening the file and taking its lock (NULL: nothing), so
// that a test can stop a writer there and change the file under it.
void fdbTest_setBeforeWriterLock(void (*hook)(const char* path));

// Called by a reader of a block that a writer rewrites in place (tableFileReadBlock) once it
// has read the block for the first time (NULL: nothing), so that a test can stop a reader in
// the middle of its read.
void fdbTest_setInsideBlockRead(void (*hook)());
