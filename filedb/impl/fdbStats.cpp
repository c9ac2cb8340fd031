/*
 * Counts bytes read and frames decoded for the whole process in two independent relaxed atomics:
 * concurrent additions are not lost, but a snapshot may pair values from slightly different
 * moments.
 */
#include "filedb/fdbStats.h"

#include <atomic>

namespace {

std::atomic<std::uint64_t> g_bytesRead{0};
std::atomic<std::uint64_t> g_framesDecoded{0};

}  // namespace

void fdbStats_get(fdbReadStats* out) {
  out->bytesRead = g_bytesRead.load(std::memory_order_relaxed);
  out->framesDecoded = g_framesDecoded.load(std::memory_order_relaxed);
}

// An addition that lands between the two stores can survive in one counter.
void fdbStats_reset(void) {
  g_bytesRead.store(0, std::memory_order_relaxed);
  g_framesDecoded.store(0, std::memory_order_relaxed);
}

void fdbStatsX_addBytesRead(std::uint64_t n) { g_bytesRead.fetch_add(n, std::memory_order_relaxed); }

void fdbStatsX_addFrameDecoded(void) { g_framesDecoded.fetch_add(1, std::memory_order_relaxed); }
