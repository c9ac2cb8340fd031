// filedb_fuzz_seeds FOLDER: writes the table fuzz targets' seed inputs into FOLDER: message
// tables with closed and open frames in both byte orders, an empty one and a session-info table.
// Not part of CI; run it again when the file format changes and commit what it writes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "filedb/messageTable.h"
#include "filedb/tests/mtTestSupport.h"
#include "filedb/tests/tableFiles.h"
#include "filedb/tests/testSupport.h"

namespace {

using fdbtest::Layout;

bool fail(const char* what, fdbErrorCode rc) {
  std::fprintf(stderr, "%s: error %d\n", what, static_cast<int>(rc));
  return false;
}

// Appends records first..last (none when first > last) to the table at path.
bool append(const std::string& path, const Layout& layout, std::uint32_t first, std::uint32_t last) {
  fdbErrorCode rc = FDB_OK;
  fdbtest::Table table(fdbtest::openTable(path, layout, TABLE_FILE_READ_WRITE, &rc));
  if (!table) return fail(path.c_str(), rc);
  if ((rc = fdbtest::writeRange(table.get(), layout, first, last))) return fail(path.c_str(), rc);
  if ((rc = mt_close(table.get()))) return fail(path.c_str(), rc);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  std::filesystem::create_directories(folder);

  Layout wide;
  wide.messagesPerFrame = 3;
  wide.stringNames = {"Account"};
  wide.numericNames = {"Qty", "Price"};
  Layout narrow;
  narrow.messagesPerFrame = 1;

  // Two closed frames and an open one, little-endian (this machine's order); no record at
  // all; one frame per record. Opening for writing creates a missing file.
  if (!append(folder + "frames-le", wide, 1, 7)) return 1;
  if (!append(folder + "empty-le", narrow, 1, 0)) return 1;
  if (!append(folder + "single-le", narrow, 1, 2)) return 1;

  // The same shapes big-endian: a header from another machine, records added by the
  // byte-order-aware library in the file's own order.
  fdbtest::MessageTableLayout big;
  big.messagesPerFrame = wide.messagesPerFrame;
  big.stringNames = wide.stringNames;
  big.numericNames = wide.numericNames;
  fdbtest::writeBytes(folder + "frames-be", fdbtest::messageTableHeader(big, true));
#if defined(KOS_FDB_BYTE_ORDER_AWARE)
  if (!append(folder + "frames-be", wide, 1, 7)) return 1;
#endif

  fdbtest::writeBytes(folder + "session-info", fdbtest::sessionInfoTable({34, 52}, {7, 11}, false));
  return 0;
}
