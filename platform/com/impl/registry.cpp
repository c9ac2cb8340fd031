// The registry stand-in: an in-memory tree, stored in one per-user text file.
//
// File format (UTF-8 text, one record per line, fields separated by a tab; '\\', tab, line
// feed and carriage return inside fields are written as \\, \t, \n, \r):
//
//   KOSCOMREG 1
//   K <key path>
//   V <key path> <value name> <data>
//
// Every key appears in a K line before its values; the root (HKCR itself) has no line.

#include "platform/com/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>

namespace comlayer {
namespace {

constexpr const char* kHeader = "KOSCOMREG 1";

// Folds A to Z alone and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The parts are views into path, so path must outlive them. An empty path gives no parts and thus
// names the root, while a leading, doubled or trailing backslash gives an empty part: "a\" becomes
// "a" and "".
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (path.empty()) parts.clear();
  return parts;
}

// Copies the whole subtree; each key owns its subkeys through unique_ptr, so they have to be
// cloned one by one.
std::unique_ptr<RegistryKey> cloneKey(const RegistryKey& k) {
  auto copy = std::make_unique<RegistryKey>();
  copy->name = k.name;
  copy->values = k.values;
  for (const auto& [name, sub] : k.subkeys) copy->subkeys.emplace(name, cloneKey(*sub));
  return copy;
}

// After this no field contains a raw tab or line break, which is what lets parse split the text by
// lines and tabs first and unescape afterwards.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The reverse of escape. A backslash at the end of the field or before an unknown letter makes it
// fail; out then holds the part decoded so far.
bool unescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

// Writes every key below root in depth-first order, parents before children; the path of
// the key being written grows and shrinks in one buffer. No recursion: a tree is at most
// kRegistryMaxKeyDepth deep, but the walk need not rely on it.
void serialize(const RegistryKey& root, std::string& out) {
  using Subkeys = decltype(RegistryKey::subkeys);
  struct Level {
    Subkeys::const_iterator next, end;
    std::size_t pathLength;  // of the path of this level's parent
  };
  std::string path;
  std::vector<Level> levels{{root.subkeys.begin(), root.subkeys.end(), 0}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.end) {
      path.resize(level.pathLength);
      levels.pop_back();
      continue;
    }
    // The iterator moves on before a child level is pushed, because push_back may reallocate
    // levels and leave the reference level dangling; nothing below uses level again.
    const RegistryKey& key = *(level.next++)->second;
    const std::size_t parentLength = level.pathLength;
    // Cuts off whatever the previous sibling's subtree left in the buffer. After "A\B", the
    // sibling C starts again from length 1, "A", and becomes "A\C".
    path.resize(parentLength);
    if (parentLength != 0) path += '\\';
    path += key.name;
    const std::string escapedPath = escape(path);
    out += "K\t" + escapedPath + "\n";
    for (const auto& [name, data] : key.values) {
      out += "V\t" + escapedPath + "\t" + escape(name) + "\t" + escape(data) + "\n";
    }
    if (!key.subkeys.empty()) levels.push_back({key.subkeys.begin(), key.subkeys.end(), path.size()});
  }
}

// Rebuilds the tree through CreateKey and SetValue, so paths from the file meet the same depth and
// empty-name rules as any other. One malformed line fails the whole parse, and so does a file
// without the header, even an empty one.
HRESULT parse(const std::string& text, RegistryTree& tree) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return REGDB_E_READREGDB;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
      const std::size_t tab = line.find('\t', start);
      std::string field;
      if (!unescape(std::string_view(line).substr(start, tab == std::string::npos ? std::string::npos : tab - start), field)) {
        return REGDB_E_READREGDB;
      }
      fields.push_back(std::move(field));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields[0] == "K" && fields.size() == 2) {
      if (FAILED(tree.CreateKey(fields[1]))) return REGDB_E_READREGDB;
    } else if (fields[0] == "V" && fields.size() == 4) {
      if (FAILED(tree.SetValue(fields[1], fields[2], fields[3]))) return REGDB_E_READREGDB;
    } else {
      return REGDB_E_READREGDB;
    }
  }
  return S_OK;
}

// ---- where the registry lives --------------------------------------------------------------

struct Store {
  // Guards all the other fields and is held during file access too, so threads of this process
  // take turns.
  std::mutex mutex;
  bool inMemory = false;
  std::string path;  // empty: the default path
  RegistryTree tree;
  bool loaded = false;
  // What stat reported for the file the tree was read from; all zero when the file was missing.
  struct stat identity {};
};

Store& store() {
  static Store s;
  return s;
}

std::string filePath(const Store& s) { return s.path.empty() ? RegistryDefaultPath() : s.path; }

// Size and times alone could match after a quick change; the inode also tells a file renamed into
// place from the one it replaced.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The file decides which modules get loaded: only its owner may be able to change it.
HRESULT checkOwnerOnly(const struct stat& st) {
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return E_ACCESSDENIED;
  if (!S_ISREG(st.st_mode)) return REGDB_E_READREGDB;
  return S_OK;
}

// Reads the file into tree; a missing file is an empty registry.
HRESULT readFile(const std::string& path, RegistryTree& tree, struct stat& identity) {
  // O_NOFOLLOW refuses a symbolic link as the last path component; open then fails with ELOOP,
  // reported below as access denied.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) {
      identity = {};
      tree = RegistryTree();
      return S_OK;
    }
    return errno == EACCES || errno == ELOOP ? E_ACCESSDENIED : REGDB_E_READREGDB;
  }
  // The check uses the open descriptor, so it is about the very file that is read, even if the
  // path is given to another file meanwhile.
  struct stat st {};
  HRESULT hr = ::fstat(fd, &st) == 0 ? checkOwnerOnly(st) : REGDB_E_READREGDB;
  std::string text;
  if (SUCCEEDED(hr)) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    if (n < 0) hr = REGDB_E_READREGDB;
  }
  ::close(fd);
  if (FAILED(hr)) return hr;
  // Parsed into a separate tree so that a damaged file leaves the caller's tree and identity as
  // they were.
  RegistryTree fresh;
  if (HRESULT p = parse(text, fresh); FAILED(p)) return p;
  tree = std::move(fresh);
  identity = st;
  return S_OK;
}

// Brings the cache up to date with the file (caller holds the store mutex).
HRESULT refresh(Store& s) {
  if (s.inMemory) return S_OK;
  const std::string path = filePath(s);
  if (path.empty()) return REGDB_E_READREGDB;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Changing permissions alters neither size nor modification time, so the owner check is
    // repeated even when the cached tree is still current.
    if (s.loaded && sameFile(st, s.identity)) return checkOwnerOnly(st);
  } else if (errno == ENOENT && s.loaded && s.identity.st_ino == 0) {
    // The file was missing at the last read and still is (inode 0 marks that case), so the cached
    // empty tree stands.
    return S_OK;
  }
  // Cleared before reading, so that after a failure the next access tries the file again instead
  // of trusting the old tree.
  s.loaded = false;
  HRESULT hr = readFile(path, s.tree, s.identity);
  if (SUCCEEDED(hr)) s.loaded = true;
  return hr;
}

// Creates each missing directory from the top down: for "/a/b/reg" it tries "/a", then "/a/b".
// Starting at index 1 skips the leading slash, and directories that already exist are accepted as
// they are.
HRESULT makeParentDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return S_OK;
  std::string dir = path.substr(0, slash);
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      const std::string part = dir.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return REGDB_E_WRITEREGDB;
    }
  }
  return S_OK;
}

// write may take only part of the text or be interrupted by a signal, so it goes on from the count
// already written.
HRESULT writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return REGDB_E_WRITEREGDB;
    }
    done += static_cast<std::size_t>(n);
  }
  return S_OK;
}

// One change of the file: lock, re-read, edit, write a new file and rename it into place.
HRESULT editFile(Store& s, const std::function<HRESULT(RegistryTree&)>& edit) {
  const std::string path = filePath(s);
  if (path.empty()) return REGDB_E_WRITEREGDB;
  if (HRESULT hr = makeParentDirectory(path); FAILED(hr)) return hr;
  // The lock sits on a file of its own because each edit replaces the registry file by rename; a
  // lock on the replaced file would not stop a process that opens the new one.
  const std::string lockPath = path + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return errno == EACCES ? E_ACCESSDENIED : REGDB_E_WRITEREGDB;
  // Zero start and length cover the whole file, and F_OFD_SETLKW requires the zero l_pid. The lock
  // belongs to this open file description, so closing lockFd gives it up.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int rc;
  while ((rc = ::fcntl(lockFd, F_OFD_SETLKW, &lock)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    ::close(lockFd);
    return REGDB_E_WRITEREGDB;
  }

  RegistryTree tree;
  struct stat identity {};
  // Read again under the lock rather than taken from the cache; otherwise a change another process
  // has made since would be overwritten.
  HRESULT hr = readFile(path, tree, identity);
  if (SUCCEEDED(hr)) hr = edit(tree);
  if (SUCCEEDED(hr)) {
    std::string text = std::string(kHeader) + "\n";
    serialize(tree.Root(), text);
    // One fixed name is enough since only the holder of the lock writes it. It lies beside the
    // target, so rename stays within one directory.
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      hr = REGDB_E_WRITEREGDB;
    } else {
      // The mode given to open applies only to a file it creates; a leftover temporary file would
      // keep its old one.
      if (::fchmod(fd, 0600) != 0) hr = REGDB_E_WRITEREGDB;
      if (SUCCEEDED(hr)) hr = writeAll(fd, text);
      // The data must reach the disk before the rename, or a crash could leave the registry's name
      // on incomplete contents.
      if (SUCCEEDED(hr) && ::fsync(fd) != 0) hr = REGDB_E_WRITEREGDB;
      if (::close(fd) != 0 && SUCCEEDED(hr)) hr = REGDB_E_WRITEREGDB;
      // rename replaces the target in one step, so readers, who take no file lock, see either the
      // old file or the complete new one.
      if (SUCCEEDED(hr) && ::rename(tmp.c_str(), path.c_str()) != 0) hr = REGDB_E_WRITEREGDB;
      if (FAILED(hr)) ::unlink(tmp.c_str());
    }
  }
  if (SUCCEEDED(hr)) {
    // The cache changes only once the new file is in place. The stat is taken while the lock is
    // still held; if it fails, loaded stays false and the next access reads the file.
    s.tree = std::move(tree);
    s.loaded = ::stat(path.c_str(), &s.identity) == 0;
  }
  ::close(lockFd);  // releases the lock
  return hr;
}

// The effective user's home directory, or "" when the password database has none.
std::string homeOfUser() {
  // sysconf may return -1 for no fixed limit; the buffer then starts at 16384 bytes and doubles
  // while getpwuid_r reports ERANGE.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found && found->pw_dir && found->pw_dir[0] == '/' ? found->pw_dir : "";
}

}  // namespace

// Orders by folded bytes, so "CLSID" and "clsid" count as the same name. Bytes compare as
// unsigned, which puts non-ASCII after ASCII whatever the sign of char, and a prefix sorts before
// the longer name.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = foldAscii(a[i]), y = foldAscii(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

RegistryTree::RegistryTree() : root_(std::make_unique<RegistryKey>()) {}
RegistryTree::RegistryTree(const RegistryTree& other) : root_(cloneKey(*other.root_)) {}

// Creates the key and any missing parents. All parts are checked before the first is created, so a
// rejected path leaves the tree untouched. A key that exists keeps its contents and the spelling
// it was created with.
HRESULT RegistryTree::CreateKey(std::string_view path) {
  RegistryKey* key = root_.get();
  const auto parts = splitPath(path);
  if (parts.empty() || parts.size() > kRegistryMaxKeyDepth) return E_INVALIDARG;
  for (std::string_view part : parts) {
    if (part.empty()) return E_INVALIDARG;
  }
  for (std::string_view part : parts) {
    auto it = key->subkeys.find(part);
    if (it == key->subkeys.end()) {
      auto sub = std::make_unique<RegistryKey>();
      sub->name = std::string(part);
      it = key->subkeys.emplace(std::string(part), std::move(sub)).first;
    }
    key = it->second.get();
  }
  return S_OK;
}

HRESULT RegistryTree::SetValue(std::string_view path, std::string_view name, std::string_view data) {
  if (HRESULT hr = CreateKey(path); FAILED(hr)) return hr;
  // Cannot be null, since CreateKey has just succeeded for the same path.
  RegistryKey* key = Find(path);
  auto it = key->values.find(name);
  if (it == key->values.end()) {
    key->values.emplace(std::string(name), std::string(data));
  } else {
    it->second = std::string(data);
  }
  return S_OK;
}

HRESULT RegistryTree::DeleteValue(std::string_view path, std::string_view name) {
  RegistryKey* key = Find(path);
  if (key == nullptr) return REGDB_E_KEYMISSING;
  auto it = key->values.find(name);
  if (it == key->values.end()) return REGDB_E_INVALIDVALUE;
  key->values.erase(it);
  return S_OK;
}

// Walks to the parent, because erasing the entry there destroys the key with everything below it.
// The root has no parent and is refused with E_INVALIDARG.
HRESULT RegistryTree::DeleteTree(std::string_view path) {
  const auto parts = splitPath(path);
  if (parts.empty()) return E_INVALIDARG;
  RegistryKey* parent = root_.get();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = parent->subkeys.find(parts[i]);
    if (it == parent->subkeys.end()) return REGDB_E_KEYMISSING;
    parent = it->second.get();
  }
  auto it = parent->subkeys.find(parts.back());
  if (it == parent->subkeys.end()) return REGDB_E_KEYMISSING;
  parent->subkeys.erase(it);
  return S_OK;
}

// An empty path returns the root. The pointer stays valid only until the key is deleted or the
// tree replaced.
const RegistryKey* RegistryTree::Find(std::string_view path) const {
  const RegistryKey* key = root_.get();
  for (std::string_view part : splitPath(path)) {
    auto it = key->subkeys.find(part);
    if (it == key->subkeys.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

RegistryKey* RegistryTree::Find(std::string_view path) {
  return const_cast<RegistryKey*>(std::as_const(*this).Find(path));
}

HRESULT RegistryGetValue(std::string_view path, std::string_view name, std::string& data) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (HRESULT hr = refresh(s); FAILED(hr)) return hr;
  const RegistryKey* key = s.tree.Find(path);
  if (key == nullptr) return REGDB_E_KEYMISSING;
  auto it = key->values.find(name);
  if (it == key->values.end()) return REGDB_E_INVALIDVALUE;
  data = it->second;
  return S_OK;
}

// S_FALSE is a success code too, so callers must compare with S_OK; SUCCEEDED would also accept a
// missing key.
HRESULT RegistryKeyExists(std::string_view path) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (HRESULT hr = refresh(s); FAILED(hr)) return hr;
  return s.tree.Find(path) ? S_OK : S_FALSE;
}

// names is cleared before the refresh, so it is empty after a failure as well.
HRESULT RegistrySubkeys(std::string_view path, std::vector<std::string>& names) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  names.clear();
  if (HRESULT hr = refresh(s); FAILED(hr)) return hr;
  const RegistryKey* key = s.tree.Find(path);
  if (key == nullptr) return REGDB_E_KEYMISSING;
  for (const auto& [name, sub] : key->subkeys) names.push_back(sub->name);
  return S_OK;
}

// edit runs with the store mutex held and must work only on the tree it is given; calling another
// Registry function from it would lock the same mutex twice. It gets a separate tree, so when it
// fails its partial changes are dropped.
HRESULT RegistryEdit(const std::function<HRESULT(RegistryTree&)>& edit) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (!s.inMemory) return editFile(s, edit);
  RegistryTree copy(s.tree);
  if (HRESULT hr = edit(copy); FAILED(hr)) return hr;
  s.tree = std::move(copy);
  return S_OK;
}

// Only forgets the cached state; the file is first opened by the next access.
void RegistryUseFile(const std::string& path) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.inMemory = false;
  s.path = path;
  s.loaded = false;
  s.tree = RegistryTree();
}

// An empty path makes filePath ask RegistryDefaultPath at each access, so later changes of the
// environment variables take effect.
void RegistryUseDefaultFile() { RegistryUseFile(""); }

void RegistryUseMemory() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.inMemory = true;
  s.loaded = true;
  s.tree = RegistryTree();
}

// The explicit variable wins and is used as it stands; XDG_DATA_HOME and HOME count only when they
// are absolute paths.
std::string RegistryDefaultPath() {
  if (const char* explicitPath = std::getenv("COMLAYER_REGISTRY"); explicitPath && *explicitPath) {
    return explicitPath;
  }
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    // Without HOME the user's home directory from the password database: the registry stays
    // the user's own, never a file in a directory that others share. Without either there is
    // no registry file (every access fails).
    const std::string userHome = homeOfUser();
    if (userHome.empty()) return {};
    base = userHome + "/.local/share";
  }
  return base + "/kosmarin/com-registry";
}

}  // namespace comlayer
