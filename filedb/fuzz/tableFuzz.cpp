// A table file from outside, as the tools and the Java binding meet it: its configuration read
// from the file, the table opened for reading, scanned raw (as tabledump does) and through the
// frames' footers, walked by an iterator forwards and backwards, then opened for writing, which
// recovers it, and scanned again. Built against both library variants; the aware one also
// reads and repairs files of the other byte order.
//
// The input is the whole file. Every byte a callback is handed is read, so that a field that
// points outside its record shows up under AddressSanitizer.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "filedb/fdbLog.h"
#include "filedb/fileFormat.h"
#include "filedb/messageTable.h"
#include "filedb/mtIterator.h"
#include "filedb/tableConfig.h"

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
  messageTable* table = mt_create(config);
  if (!table) return;
  if (mt_open(table, mode) == FDB_OK) {
    (void)mt_scan(table, 1, nullptr, visit);
    (void)mt_scan(table, 0, nullptr, visit);
    iterate(table);
    std::uint32_t last = 0;
    (void)mt_getLastUniformMessageId(table, &last);
    mt_close(table);
  }
  mt_destroy(table);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/kos-fuzz-table-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    std::abort();
  }
  gDirectory = std::string(pattern) + "/";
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
