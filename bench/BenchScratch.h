#pragma once

// Scratch folders of a benchmark program, removed with everything in them when their owner
// goes, and at the latest when the program ends: by returning from main or exit, and also by
// abort (a failed check, an uncaught exception), SIGINT, SIGTERM, SIGHUP or SIGQUIT. A run of
// the benchmarks leaves nothing behind in the temporary folder, also when one fails.
//
// The folders made are registered in fixed storage, so that the signal handler finds them
// without allocating; it removes them with system calls alone (openat, getdents64, unlinkat),
// then lets the signal take its default course. SIGSEGV and its kind are left alone: a JVM in
// the process uses them itself.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace benchscratch {

namespace detail {

constexpr int kMaxFolders = 64;
constexpr std::size_t kMaxPath = 256;

struct Registry {
  char paths[kMaxFolders][kMaxPath];
  volatile sig_atomic_t used[kMaxFolders];
};

inline Registry& registry() {
  static Registry r{};
  return r;
}

// Removes what lies at `name` under the folder `dir` (AT_FDCWD: name is a path), folders with
// their contents. Only system calls: safe in a signal handler.
inline void removeAt(int dir, const char* name, int depth) {
  if (unlinkat(dir, name, 0) == 0 || depth > 16) return;
  const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        struct entry {
          std::uint64_t inode;
          std::int64_t offset;
          unsigned short length;
          unsigned char type;
          char name[1];
        };
        const auto* e = reinterpret_cast<const entry*>(buffer + at);
        const bool dot = e->name[0] == '.' && (e->name[1] == 0 || (e->name[1] == '.' && e->name[2] == 0));
        if (!dot) removeAt(fd, e->name, depth + 1);
        at += e->length;
      }
    }
    close(fd);
  }
  unlinkat(dir, name, AT_REMOVEDIR);
}

inline void removeAll() {
  Registry& r = registry();
  for (int i = 0; i < kMaxFolders; ++i) {
    if (r.used[i]) {
      removeAt(AT_FDCWD, r.paths[i], 0);
      r.used[i] = 0;
    }
  }
}

inline void onSignal(int signal) {
  removeAll();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

inline void installOnce() {
  static const bool installed = [] {
    std::atexit(removeAll);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
      struct sigaction a {};
      a.sa_handler = onSignal;
      sigemptyset(&a.sa_mask);
      sigaction(s, &a, nullptr);
    }
    return true;
  }();
  (void)installed;
}

inline void add(const std::string& path) {
  installOnce();
  Registry& r = registry();
  for (int i = 0; i < kMaxFolders; ++i) {
    if (!r.used[i] && path.size() < kMaxPath) {
      std::memcpy(r.paths[i], path.c_str(), path.size() + 1);
      r.used[i] = 1;
      return;
    }
  }
  std::fprintf(stderr, "benchscratch: %s is not registered for removal\n", path.c_str());
}

}  // namespace detail

// A new folder under $TMPDIR (else /tmp) named prefix-XXXXXX, registered; empty on failure.
inline std::string makeFolder(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return {};
  }
  detail::add(pattern);
  return pattern;
}

// Removes a folder made by makeFolder, with everything in it, now.
inline void removeFolder(const std::string& path) {
  detail::Registry& r = detail::registry();
  for (int i = 0; i < detail::kMaxFolders; ++i) {
    if (r.used[i] && path == r.paths[i]) {
      r.used[i] = 0;
      detail::removeAt(AT_FDCWD, r.paths[i], 0);
      return;
    }
  }
}

// A scratch folder for the life of the object.
struct Folder {
  std::string dir = makeFolder("kos-bench");
  Folder() = default;
  explicit Folder(const char* prefix) : dir(makeFolder(prefix)) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { removeFolder(dir); }
  std::string file(const std::string& name) const { return dir + "/" + name; }
};

}  // namespace benchscratch
