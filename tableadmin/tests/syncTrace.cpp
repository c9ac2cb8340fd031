// fdb_sync_trace: preloaded into a program (LD_PRELOAD) to record, in order, every call that
// changes the files of one folder or makes them durable, and to kill the program at a chosen
// one of them. Tests read the record to see what a power cut could leave (what was synced
// before each rename) and kill the program at each step to see what a crash leaves.
//
//   FDB_TRACE_DIR      the folder whose files are traced (other files pass untraced)
//   FDB_TRACE_FILE     the record, one line per call, appended:
//                        write NAME | sync NAME | truncate NAME | unlink NAME |
//                        link FROM TO | rename FROM TO
//                      with names relative to the folder ("." for the folder itself)
//   FDB_TRACE_KILL_AT  N: SIGKILL instead of the N-th traced call (1-based), which is not made
//   FDB_TRACE_STOP_AT  TEXT: SIGSTOP before the first traced call whose line begins with TEXT
//                      (e.g. "rename "); the call is made once the program is continued
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long g_calls = 0;

const char* tracedFolder() {
  static const char* folder = std::getenv("FDB_TRACE_DIR");
  return folder;
}

// The name relative to the traced folder, or empty when the path lies outside it.
std::string relative(const std::string& path) {
  const char* folder = tracedFolder();
  if (folder == nullptr || *folder == '\0') return std::string();
  const std::string base = folder;
  if (path == base) return ".";
  if (path.compare(0, base.size() + 1, base + "/") != 0) return std::string();
  return path.substr(base.size() + 1);
}

// The path as the system names it: its folder resolved (the file itself may not exist yet).
std::string absolute(const char* path) {
  if (path == nullptr) return std::string();
  const std::string p = path;
  const std::size_t slash = p.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return p;
  std::string resolved = real;
  std::free(real);
  return resolved + "/" + (slash == std::string::npos ? p : p.substr(slash + 1));
}

std::string nameOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return std::string();
  return relative(std::string(target, static_cast<std::size_t>(n)));
}

// Records one call (when it concerns the folder) and dies instead of it when it is the one.
void trace(const std::string& line) {
  const long n = ++g_calls;
  if (const char* at = std::getenv("FDB_TRACE_KILL_AT"); at != nullptr && std::atol(at) == n) {
    kill(getpid(), SIGKILL);
  }
  static bool stopped = false;
  if (const char* at = std::getenv("FDB_TRACE_STOP_AT"); at != nullptr && !stopped && line.rfind(at, 0) == 0) {
    stopped = true;
    kill(getpid(), SIGSTOP);
  }
  const char* file = std::getenv("FDB_TRACE_FILE");
  if (file == nullptr) return;
  const int fd = static_cast<int>(syscall(SYS_open, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (syscall(SYS_write, fd, text.data(), text.size()) < 0) std::abort();
  syscall(SYS_close, fd);
}

void traceDescriptor(const char* what, int fd) {
  const std::string name = nameOfDescriptor(fd);
  if (!name.empty()) trace(std::string(what) + " " + name);
}

void tracePair(const char* what, const char* from, const char* to) {
  const std::string a = relative(absolute(from));
  const std::string b = relative(absolute(to));
  if (!a.empty() || !b.empty()) trace(std::string(what) + " " + a + " " + b);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
  static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  traceDescriptor("write", fd);
  return real(fd, buffer, n, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t offset) {
  static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  traceDescriptor("write", fd);
  return real(fd, buffer, n, offset);
}

ssize_t write(int fd, const void* buffer, size_t n) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  traceDescriptor("write", fd);
  return real(fd, buffer, n);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  traceDescriptor("sync", fd);
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = next<int (*)(int)>("fdatasync");
  traceDescriptor("sync", fd);
  return real(fd);
}

int ftruncate(int fd, off_t size) {
  static auto real = next<int (*)(int, off_t)>("ftruncate");
  traceDescriptor("truncate", fd);
  return real(fd, size);
}

int ftruncate64(int fd, off_t size) {
  static auto real = next<int (*)(int, off_t)>("ftruncate64");
  traceDescriptor("truncate", fd);
  return real(fd, size);
}

int unlink(const char* path) {
  static auto real = next<int (*)(const char*)>("unlink");
  const std::string name = relative(absolute(path));
  if (!name.empty()) trace("unlink " + name);
  return real(path);
}

int link(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("link");
  tracePair("link", from, to);
  return real(from, to);
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  tracePair("rename", from, to);
  return real(from, to);
}

}  // extern "C"
