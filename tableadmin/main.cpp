// tableadmin: prints, describes, compacts and cleans up FileDB tables (see tableadmin.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "tableadmin.h"

namespace {

// A closed standard descriptor would be taken by the next file opened (a table, a temporary
// table), and output or messages would be written into that file. Each closed one gets
// /dev/null in its place: writes to it fail as they would have.
void occupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDONLY);
  }
}

}  // namespace

int main(int argc, char** argv) {
  occupyClosedStandardDescriptors();
  int code = 0;
  try {
    code = runCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory!\n", stderr);
    code = FDB_OUT_OF_MEMORY;
  }
  // Output that never arrived is a failure, not a success.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && code == 0) {
    std::fprintf(stderr, "write error: %s\n", std::strerror(errno != 0 ? errno : EIO));
    code = FDB_SYSTEM_ERROR;
  }
  return code;
}
