// A table file from outside, as the tools and the Java binding meet it: its configuration read
// from the file, the table opened for reading, scanned raw (as tabledump does) and through the
// frames' footers, walked by an iterator forwards and backwards, sought by uniform id, then
// opened for writing, which recovers it, and scanned again. The readers that pass over damaged
// frames and records must return the same records. Built against both library variants; the aware one also
// reads and repairs files of the other byte order.
//
// The input is the whole file. Every byte a callback is handed is read, so that a field that
// points outside its record shows up under AddressSanitizer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "filedb/fdbLog.h"
#include "filedb/fileFormat.h"
#include "filedb/messageTable.h"
#include "filedb/mtIterator.h"
#include "filedb/tableConfig.h"
#include "storedOpenFrame.h"

namespace {

std::string gDirectory;
const char* const kTableName = "FUZZ_in";

// Folds every byte of a record into a sum the compiler cannot drop.
volatile std::uint32_t gSink;

void touch(const mtRecordHeader* h, const mtStringField* strings, int stringCount,
           const mtNumericField* numerics, int numericCount) {
  std::uint32_t sum = h ? h->uniformId + static_cast<std::uint32_t>(h->msgSeqNum) : 0;
  for (int i = 0; i < stringCount; ++i) {
    for (std::uint32_t j = 0; j < strings[i].length; ++j) sum += static_cast<unsigned char>(strings[i].data[j]);
  }
  for (int i = 0; i < numericCount; ++i) sum += numerics[i].type;
  gSink = sum;
}

fdbErrorCode visit(int* newCommand, void*, mtRecordHeader* h, mtStringField* strings, int stringCount,
                   mtNumericField* numerics, int numericCount) {
  *newCommand = 0;
  touch(h, strings, stringCount, numerics, numericCount);
  return FDB_OK;
}

void iterate(messageTable* table) {
  mtIterator* it = nullptr;
  if (mt_getMessages(table, nullptr, &it) != FDB_OK) return;
  int eof = 0;
  // A table may hold up to 2^32 records; a fuzz input holds few, but a damaged count must not
  // make the run endless.
  for (int n = 0; n < 100000 && mtIterator_next(it, &eof) == FDB_OK && !eof; ++n) {
    touch(mtIterator_getHeader(it), nullptr, 0, nullptr, 0);
    char* text = nullptr;
    if (mtIterator_getStringField(it, 0, &text) == FDB_OK && text) gSink = static_cast<unsigned char>(text[0]);
    double d = 0;
    (void)mtIterator_getNumericFieldAsDouble(it, 0, &d);
  }
  if (mtIterator_seek(it, table, 3, 2) == FDB_OK) {
    for (int n = 0; n < 8 && mtIterator_next(it, &eof) == FDB_OK && !eof; ++n) {
      touch(mtIterator_getHeader(it), nullptr, 0, nullptr, 0);
    }
  }
  mtIterator_destroy(it);
}

// The uniform ids and sequence numbers one reader returned, and its code.
struct Read {
  fdbErrorCode rc = FDB_OK;
  std::vector<std::pair<std::uint32_t, std::int32_t>> records;
};

void add(Read* r, const mtRecordHeader* h) {
  touch(h, nullptr, 0, nullptr, 0);
  r->records.emplace_back(h->uniformId, h->msgSeqNum);
}

fdbErrorCode collect(int* cmd, void* context, mtRecordHeader* h, mtStringField* strings, int stringCount,
                     mtNumericField* numerics, int numericCount) {
  *cmd = 0;
  if (h) {
    touch(h, strings, stringCount, numerics, numericCount);
    add(static_cast<Read*>(context), h);
  }
  return FDB_OK;
}

fdbErrorCode collectTested(int* cmd, void* context, mfr* frame, mtRecordHeader* h, mtStringField*, int,
                           mtNumericField*, int) {
  *cmd = 0;
  if (!frame) add(static_cast<Read*>(context), h);
  return FDB_OK;
}

Read walk(messageTable* table, bool backward) {
  Read r;
  mtFilter* filter = mtFilter_create();
  if (!filter) return r;
  mtFilter_setIterateBackward(filter, backward ? 1 : 0);
  mtIterator* it = nullptr;
  if ((r.rc = mt_getMessages(table, filter, &it))) return r;
  for (int eof = 0; r.records.size() < 100000;) {
    if ((r.rc = mtIterator_next(it, &eof)) || eof) break;
    add(&r, mtIterator_getHeader(it));
  }
  gSink = static_cast<std::uint32_t>(mtIterator_getDamage(it)->lostRecords);
  mtIterator_destroy(it);
  if (backward) std::reverse(r.records.begin(), r.records.end());
  return r;
}

Read walkFrames(messageTable* table, bool backward) {
  Read r;
  r.rc = mt_scanFrames(table, collectTested, &r, nullptr, nullptr, backward ? 1 : 0);
  if (backward) std::reverse(r.records.begin(), r.records.end());
  return r;
}

void expectSame(const Read& a, const Read& b, const char* what) {
  if (a.rc != FDB_OK || b.rc != FDB_OK || a.records == b.records) return;
  std::fprintf(stderr, "table fuzz: %s disagree:", what);
  for (const auto& [id, seq] : a.records) std::fprintf(stderr, " %u/%d", id, seq);
  std::fprintf(stderr, " against");
  for (const auto& [id, seq] : b.records) std::fprintf(stderr, " %u/%d", id, seq);
  std::fprintf(stderr, "\n");
  std::abort();
}

// The readers that pass over damage (the iterator both ways, mt_scan, the frame walks both
// ways) return the same records of the file, forward and backward where the index block names
// an open frame within the file (storedOpenFrame.h); mt_seekUniformId and mt_readMessages read
// it too.
void readAll(messageTable* table) {
  Read scanned;
  mfrDamage damage{};
  scanned.rc = mt_scanReport(table, 0, &scanned, collect, &damage);
  expectSame(walk(table, false), scanned, "the forward iterator and mt_scan");
  expectSame(walkFrames(table, false), scanned, "the frame walk and mt_scan");
  expectSame(walkFrames(table, true), walk(table, true), "the backward frame walk and the backward iterator");
  if (storedOpenFrameWithin(gDirectory + kTableName)) {
    expectSame(walk(table, true), scanned, "the backward iterator and mt_scan");
  }
  std::vector<std::int32_t> ids;
  for (const auto& record : scanned.records) ids.push_back(record.second);
  ids.push_back(1);
  Read byId;
  (void)mt_readMessages(table, ids.data(), static_cast<std::uint32_t>(ids.size()), &byId, collect);
  for (std::uint32_t wanted : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::int32_t number = 0;
    (void)mt_seekUniformId(table, &wanted, &number);
  }
  for (const auto& record : scanned.records) {
    if (record.first % 3 != 0) continue;
    std::uint32_t wanted = record.first;
    std::int32_t number = 0;
    (void)mt_seekUniformId(table, &wanted, &number);
  }
}

// Opens the table in the given mode with the layout stored in its file; false when the file is
// refused, which is fine: the point is how it is refused.
void openAndRead(int mode) {
  KOSFdbTableConfig* config = tableConfig_create(kTableName, 1);
  if (!config) return;
  int type = TABLE_TYPE_ANY;
  if (tableConfig_setRoot(config, 0, gDirectory.c_str()) != FDB_OK ||
      tableConfig_loadFromTable(config, &type) != FDB_OK) {
    tableConfig_destroy(config);
    return;
  }
  tableConfig_adoptStoredFrameSize(config);  // as the tools open a table of unknown layout
  messageTable* table = mt_create(config);
  if (!table) return;
  if (mt_open(table, mode) == FDB_OK) {
    (void)mt_scan(table, 1, nullptr, visit);
    (void)mt_scan(table, 0, nullptr, visit);
    iterate(table);
    readAll(table);
    std::uint32_t last = 0;
    (void)mt_getLastUniformMessageId(table, &last);
    mt_close(table);
  }
  mt_destroy(table);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Below the current folder (the fuzz runner's folder for the target): what a finding's abort
  // leaves behind stays with the run.
  char pattern[] = "kos-fuzz-table-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    std::abort();
  }
  gDirectory = std::filesystem::absolute(pattern).string() + "/";
  // The fuzzer ends by exit(): the folder goes with the process.
  std::atexit([] { std::filesystem::remove_all(gDirectory); });
  fdbLog_setFacility(nullptr);  // recovery notes would flood the fuzzer's output
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = gDirectory + kTableName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
  openAndRead(TABLE_FILE_READ);
  openAndRead(TABLE_FILE_READ_WRITE);  // recovers the file, then reads what is left
  openAndRead(TABLE_FILE_READ);
  return 0;
}
