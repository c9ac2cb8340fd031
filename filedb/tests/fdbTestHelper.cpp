// The second process of the FileDB tests. Commands:
//   hold PATH MODE         opens the file, prints "opened <code>", keeps it open until its
//                          standard input ends
//   open PATH MODE         opens and closes the file; exit code = the open's code
//   append PATH TEXT       appends TEXT as a writer (mode 1); exit code = the first error
//   rewrite PATH OFFSET TEXT  writes TEXT at OFFSET as a writer
//   fill-table PATH LIMIT  with a file size limit of LIMIT bytes, appends 100-byte chunks to
//                          a test table until a write fails; prints and exits with that code
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filedb/tableFile.h"
#include "testSupport.h"

namespace {

int hold(const char* path, int mode) {
  tableFile* file = nullptr;
  fdbErrorCode rc = tableFileOpen(&file, path, mode, nullptr);
  std::printf("opened %d\n", rc);
  std::fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  if (file != nullptr) tableFileClose(file);
  return rc;
}

int openOnce(const char* path, int mode) {
  tableFile* file = nullptr;
  fdbErrorCode rc = tableFileOpen(&file, path, mode, nullptr);
  if (file != nullptr) tableFileClose(file);
  return rc;
}

int writeAt(const char* path, long offset, const char* text) {
  tableFile* file = nullptr;
  fdbErrorCode rc = tableFileOpen(&file, path, TABLE_FILE_READ_WRITE, nullptr);
  if (rc != 0) return rc;
  rc = offset < 0 ? tableFileSeekEnd(file, 0) : tableFileSeekSet(file, offset);
  if (rc == 0) rc = tableFileWrite(file, text, static_cast<std::int64_t>(std::strlen(text)));
  if (rc == 0) rc = tableFileFlush(file);
  fdbErrorCode closed = tableFileClose(file);
  return rc != 0 ? rc : closed;
}

int fillTable(const char* path, long limit) {
  // Past the limit the system takes part of a write, then none; the signal it would send
  // instead of failing the write is ignored, as a server process would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  setrlimit(RLIMIT_FSIZE, &rl);
  fdbtest::TestTable table(path);
  fdbErrorCode rc = table.open(TABLE_FILE_READ_WRITE);
  fdbtest::Bytes chunk(100, 'x');
  while (rc == 0) rc = table.append(chunk);
  std::printf("%d %d\n", rc, tableStorage_isOpen(table.storage));
  std::fflush(stdout);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold" && argc == 4) return hold(argv[2], std::atoi(argv[3]));
  if (command == "open" && argc == 4) return openOnce(argv[2], std::atoi(argv[3]));
  if (command == "append" && argc == 4) return writeAt(argv[2], -1, argv[3]);
  if (command == "rewrite" && argc == 5) return writeAt(argv[2], std::atol(argv[3]), argv[4]);
  if (command == "fill-table" && argc == 4) return fillTable(argv[2], std::atol(argv[3]));
  std::fprintf(stderr, "usage: fdbTestHelper hold|open|append|rewrite|fill-table ...\n");
  return 100;
}
