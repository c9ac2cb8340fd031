// Counters of the reading work done in this process: bytes read from table files and frames
// whose records were read. Benchmarks and tests use them to show what a query cost (a frame
// skipped by its footer is never decoded); they are kept with relaxed atomics, so any thread
// may read or reset them.
#pragma once

#include <cstdint>

struct fdbReadStats {
  std::uint64_t bytesRead;      // bytes that reads of table files returned
  std::uint64_t framesDecoded;  // frames whose record data was read
};

void fdbStats_get(fdbReadStats* out);
void fdbStats_reset(void);

// Called by the file and frame layers.
void fdbStatsX_addBytesRead(std::uint64_t n);
void fdbStatsX_addFrameDecoded(void);
