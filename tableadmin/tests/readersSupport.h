// The library's readers over one table, each read to its end: what it returned, its code and
// what it says it passed over. The damage tests hold them to one another and to the tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filedb/messageTable.h"
#include "testSupport.h"

namespace admintest {

struct LibraryRead {
  std::vector<std::uint32_t> ids;  // in file order, also for the backward readers
  fdbErrorCode rc = FDB_OK;
  std::uint32_t damagedFrames = 0;
  std::uint64_t lostRecords = 0;
  bool cut = false;
};

// mt_scanReport (rawMode 1: the tolerant scan tabledump uses).
LibraryRead scan(messageTable* table, std::uint32_t rawMode);
// The frame walks of mt_readMessages and the like (what they passed over goes to the log only).
LibraryRead scanFrames(messageTable* table, bool backward);
// An iterator without a filter.
LibraryRead iterate(messageTable* table, bool backward);
// The message watcher from the first record, until `want` records came or it stayed idle.
LibraryRead watchFromFirst(messageTable* table, std::size_t want);
// The same from the record with uniform id `start` (-1: the first record).
LibraryRead watchFrom(messageTable* table, std::int32_t start, std::size_t want);

// Writes the n low bytes of value (in this machine's order) at a file position.
void put(fdbtest::Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t n);

}  // namespace admintest
