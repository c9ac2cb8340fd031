// One damaged copy of a table through every reader, a writer and compact, held to one
// invariant: the readers agree, every record some reader returns before is kept by a writer
// and by compact, every record the index block names and nobody returns is reported with its
// count, and no uniform id is given twice. The damage tests and the damage sweep share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filedb/fdbError.h"
#include "filedb/fileFormat.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace admintest {

// How the writer of a source table left it.
enum class WriterEnd {
  kClosed,                 // flushed and closed
  kKilledInAppend,         // killed inside an append, 60 of its bytes written
  kFlushedThenKilledInAppend,  // flushed, then killed the same way
  // Flushed after the first `flushed` records (inside the open frame), the rest appended, then
  // killed the same way: the index block ends the table inside the open frame, with whole
  // records and a torn one after that end.
  kLaggingThenKilledInAppend,
};

// One table as its writer left it, and where its parts lie. Records are the synthetic records
// 1..records of mtTestSupport (uniform id 2 i).
struct DamageSource {
  fdbtest::Layout layout;
  std::uint32_t records = 0;
  WriterEnd writerEnd = WriterEnd::kClosed;
  fdbtest::Bytes bytes;
  fdbtest::RecordPlaces places;
  std::size_t header = 0;  // H: the first frame starts there
  std::size_t footer = 0;
  // What its index block says.
  std::uint32_t named = 0;      // records
  std::uint32_t namedLast = 0;  // the last uniform id
  std::size_t openFrame = 0;    // where the open frame starts (the end of the file when none holds a record)
  std::size_t namedEnd = 0;     // the table size

  std::size_t indexBlock() const { return header - kIndexBlockSize; }
  std::size_t start(std::uint32_t record) const { return places.start[record - 1]; }
  std::size_t end(std::uint32_t record) const { return places.end[record - 1]; }
  // Where record's string fields begin (after its numeric fields, null or not).
  std::size_t strings(std::uint32_t record) const;
  std::uint32_t idOf(std::uint32_t record) const;
  // The closed frame the open frame follows: its start (its end is openFrame).
  std::size_t lastClosedFrame() const;
};

// Writes the table in a folder of its own (a killed writer runs as a process) and reads it back.
// `flushed` is the records of the last flush for WriterEnd::kLaggingThenKilledInAppend.
DamageSource makeDamageSource(const fdbtest::Layout& layout, std::uint32_t records, WriterEnd end,
                              std::uint32_t flushed = 0);

// The bytes a damage changed, [from, to); a cut changes everything from the cut on.
struct Damage {
  std::size_t from, to;
};

// Runs the damaged copy of s through everything. Where its header cannot be read, refusedWith
// is the code every reader, the writer and compact must give (FDB_OK: it can be read). Returns
// a line per broken check: "<reader or tool>: <check>: <detail>".
std::vector<std::string> checkDamaged(const DamageSource& s, const fdbtest::Bytes& bytes, Damage damage,
                                      fdbErrorCode refusedWith = FDB_OK);

}  // namespace admintest
