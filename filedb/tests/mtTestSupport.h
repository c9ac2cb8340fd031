// Message-table test helpers: deterministic records, tables opened from a layout, and the
// table writer program (filedb_mt_writer) that writes tables in a separate process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filedb/messageTable.h"
#include "filedb/messageWatcher.h"
#include "filedb/mtIterator.h"

namespace fdbtest {

// Layout of a test table.
struct Layout {
  std::uint32_t messagesPerFrame = 3;
  std::vector<std::string> stringNames;   // configured string fields
  std::vector<std::string> numericNames;  // numeric fields
  std::uint32_t stringFields() const { return 4 + static_cast<std::uint32_t>(stringNames.size()); }
  std::uint32_t numericFields() const { return static_cast<std::uint32_t>(numericNames.size()); }
};

// A record that owns its bytes. Strings are stored with their NUL, as the Java binding does;
// a null field is an empty optional (std::string with `null` set).
struct OwnedRecord {
  mtRecordHeader header{};
  std::vector<std::string> strings;
  std::vector<bool> nulls;
  std::vector<mtNumericField> numerics;
  std::vector<mtStringField> fields() const;
};

// Record number i (1-based) of the synthetic sequence every test and the writer use: ids,
// times, types and which fields are null all vary with i.
OwnedRecord makeRecord(std::uint32_t i, const Layout& layout);

// Owning pointers for tests.
struct TableDeleter {
  void operator()(messageTable* table) const { mt_destroy(table); }
};
using Table = std::unique_ptr<messageTable, TableDeleter>;
struct MfrDeleter {
  void operator()(mfr* frame) const { mfr_destroy(frame); }
};
using Mfr = std::unique_ptr<mfr, MfrDeleter>;
struct IteratorDeleter {
  void operator()(mtIterator* it) const { mtIterator_destroy(it); }
};
using Iterator = std::unique_ptr<mtIterator, IteratorDeleter>;

// A table with the layout at path (configuration made and handed over).
messageTable* createTable(const std::string& path, const Layout& layout);
// Opens it; returns the table or NULL, with the code in *rc.
messageTable* openTable(const std::string& path, const Layout& layout, int mode, fdbErrorCode* rc);
fdbErrorCode writeRecord(messageTable* table, const OwnedRecord& record);
fdbErrorCode writeRange(messageTable* table, const Layout& layout, std::uint32_t first,
                        std::uint32_t last);

// Every record of a table, forward, as (uniform id, wire message) pairs read by mt_scan.
struct ScannedRecord {
  mtRecordHeader header;
  std::vector<std::string> strings;  // "<null>" for a null field
  std::vector<mtNumericField> numerics;
};
fdbErrorCode scanAll(messageTable* table, std::vector<ScannedRecord>* out, std::uint32_t rawMode = 0);
std::vector<std::string> stringsOf(const OwnedRecord& record);

// The writer script of a table: "table PATH mpf N [string NAME]... [numeric NAME]...".
std::string tableLine(const std::string& path, const Layout& layout);

// What a read beside a writer stopped in a frame close ("stop prefix": the frame's footer
// written, its prefix 0, the index block not yet saved) may take from the writes still to come
// (the system copies a write page by page): the frame's length prefix patched in its first
// prefixBytes bytes only, and the index block's table size beyond the file. Returns the
// frame's length, 0 when the file holds no such frame.
std::int64_t halfWriteFrameClose(const std::string& path, std::size_t prefixBytes);

// Runs filedb_mt_writer with a script on its standard input; the exit code, or 128 + signal.
int runWriter(const std::string& script);

// A started writer, for scripts that stop it; waits for it to stop or end.
class WriterProcess {
 public:
  explicit WriterProcess(const std::string& script);
  ~WriterProcess();
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;
  // Waits until the writer stops itself (SIGSTOP); false when it ended instead.
  bool waitStopped();
  void resume();
  void kill();
  // The exit code, or 128 + signal.
  int wait();

 private:
  pid_t pid_ = -1;
};

// Where the records and frames of a table file lie: records 1..n at mpf a frame, read by
// their length fields from the file's bytes.
struct RecordPlaces {
  std::vector<std::size_t> start, end;  // record i at index i - 1
  std::vector<std::size_t> frame;       // frame f (0-based)
};
RecordPlaces placesOf(const std::vector<unsigned char>& bytes, std::size_t headerSize, std::size_t footerSize,
                      std::uint32_t mpf, std::uint32_t records);

// A message watcher's callback that collects the uniform ids handed over: it stops the watch
// once more than `want` arrived, or at an idle call once `want` arrived, and gives up after a
// dozen idle calls (a watch that halted short of them).
struct WatchedIds {
  std::size_t want = 0;
  int idleCalls = 0;
  std::vector<std::uint32_t> ids;

  static fdbErrorCode call(std::int32_t* newCommand, void* context, const mtRecordHeader* header,
                           const mtStringField*, const mtStringField*, const void*, std::uint32_t, std::int32_t) {
    auto* self = static_cast<WatchedIds*>(context);
    if (header != nullptr) {
      self->ids.push_back(header->uniformId);
      if (self->ids.size() > self->want) *newCommand = 1;
    } else if (self->ids.size() >= self->want || ++self->idleCalls > 12) {
      *newCommand = 1;
    }
    return FDB_OK;
  }
};

}  // namespace fdbtest
