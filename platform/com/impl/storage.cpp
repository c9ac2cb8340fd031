// Streams over memory and compound storages kept in memory, and the release of storage media.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/ole.h"
#include "platform/com/runtime.h"

namespace {

using Bytes = std::vector<BYTE>;

// The bytes of a stream, shared by the stream, its clones and the storage that names it.
struct StreamData {
  // Guards bytes, which several stream objects may use from different threads.
  std::mutex mutex;
  Bytes bytes;
};

// The count starts at 1, the reference of whoever called new, so a factory hands the object out
// without another AddRef.
template <class I>
class RefCounted : public I {
 public:
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The result is kept in a local because, once the count has dropped, another thread's Release
    // may delete the object; m_refs must not be read again.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected, so that outside code cannot delete the object and has to go through Release.
  virtual ~RefCounted() = default;
  std::atomic<ULONG> m_refs{1};
};

// Returns a zero-terminated copy that the receiver frees with CoTaskMemFree, or null when there is
// no memory.
LPOLESTR taskCopy(const std::u16string& text) {
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (copy == nullptr) return nullptr;
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = 0;
  return copy;
}

// The low two bits are a number, not flags: 0 reads, 1 writes, 2 does both. That is why they are
// masked and compared.
bool writable(DWORD mode) { return (mode & 0x3) == STGM_WRITE || (mode & 0x3) == STGM_READWRITE; }
bool readable(DWORD mode) { return (mode & 0x3) != STGM_WRITE; }

// One view of shared bytes: the position and access mode belong to this object, the contents to
// all objects that hold the same StreamData.
class MemoryStream final : public RefCounted<IStream> {
 public:
  MemoryStream(std::shared_ptr<StreamData> data, DWORD mode, std::u16string name)
      : m_data(std::move(data)), m_mode(mode), m_name(std::move(name)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISequentialStream && iid != IID_IStream) {
      return E_NOINTERFACE;
    }
    *out = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    // Cleared before the checks, so a failed call reports zero bytes.
    if (read) *read = 0;
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    if (!readable(m_mode)) return STG_E_ACCESSDENIED;
    std::lock_guard lock(m_data->mutex);
    const Bytes& bytes = m_data->bytes;
    // The position may lie past the end after a Seek or after another object shrank the stream;
    // nothing is left then, and the subtraction must not wrap.
    const ULONGLONG left = m_position < bytes.size() ? bytes.size() - m_position : 0;
    // With 10 bytes, position 8 and size 5, this gives 2. A short read still returns S_OK, so
    // callers must look at the count.
    const auto n = static_cast<ULONG>(std::min<ULONGLONG>(size, left));
    if (n != 0) std::memcpy(buffer, bytes.data() + m_position, n);
    m_position += n;
    if (read) *read = n;
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    if (!writable(m_mode)) return STG_E_ACCESSDENIED;
    std::lock_guard lock(m_data->mutex);
    Bytes& bytes = m_data->bytes;
    try {
      // Writing past the end grows the stream, and resize fills any gap with zeros: 4 bytes,
      // position 10 and size 2 give 12 bytes, of which 4 to 9 are zero.
      if (bytes.size() < m_position + size) bytes.resize(m_position + size);
    } catch (const std::exception&) {  // no memory, or an end beyond what a vector can hold
      return STG_E_MEDIUMFULL;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size != 0) std::memcpy(bytes.data() + m_position, buffer, size);
    m_position += size;
    if (written) *written = size;
    return S_OK;
  }

  // A target past the end is allowed and does not grow the stream; only a later Write does. On
  // failure the position stays where it was.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    std::lock_guard lock(m_data->mutex);
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(m_data->bytes.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // Before the start, or past the largest position there is: an offset that is not valid.
    LONGLONG target = 0;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) {
      return STG_E_INVALIDFUNCTION;
    }
    m_position = static_cast<ULONGLONG>(target);
    if (position) position->QuadPart = m_position;
    return S_OK;
  }

  // Growing adds zero bytes and shrinking drops the tail, for every object sharing the data. No
  // position is moved.
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (!writable(m_mode)) return STG_E_ACCESSDENIED;
    std::lock_guard lock(m_data->mutex);
    try {
      m_data->bytes.resize(static_cast<std::size_t>(size.QuadPart));
    } catch (const std::exception&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  HRESULT CopyTo(IStream* to, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                 ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (to == nullptr) return STG_E_INVALIDPOINTER;
    // The bytes go through a copy so that the lock is free again before Write is called: the
    // target may be a clone with the same mutex, and locking that twice on one thread would hang.
    Bytes chunk;
    {
      std::lock_guard lock(m_data->mutex);
      const Bytes& bytes = m_data->bytes;
      const ULONGLONG left = m_position < bytes.size() ? bytes.size() - m_position : 0;
      const ULONGLONG n = std::min(size.QuadPart, left);
      chunk.assign(bytes.begin() + static_cast<std::ptrdiff_t>(m_position),
                   bytes.begin() + static_cast<std::ptrdiff_t>(m_position + n));
      // Advances by what was read, even if the target then takes less; the two counts let the
      // caller see the difference.
      m_position += n;
    }
    if (read) read->QuadPart = chunk.size();
    if (chunk.empty()) return S_OK;  // nothing to copy (an empty chunk has no buffer to pass)
    ULONG done = 0;
    const HRESULT hr = to->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &done);
    if (written) written->QuadPart = done;
    return hr;
  }

  // Writes go straight to the shared bytes, so there is nothing to commit, and Revert undoes
  // nothing.
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->grfMode = m_mode;
    {
      std::lock_guard lock(m_data->mutex);
      stat->cbSize.QuadPart = m_data->bytes.size();
    }
    // The caller owns the name and frees it with CoTaskMemFree. An unnamed stream leaves the
    // pointer null.
    if (flags != STATFLAG_NONAME && !m_name.empty()) {
      stat->pwcsName = taskCopy(m_name);
      if (stat->pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
  }

  // The clone shares the bytes, so writes through either are seen by both; it starts at the same
  // position and then moves on its own.
  HRESULT Clone(IStream** clone) override {
    if (clone == nullptr) return STG_E_INVALIDPOINTER;
    auto* copy = new (std::nothrow) MemoryStream(m_data, m_mode, m_name);
    if (copy == nullptr) return STG_E_INSUFFICIENTMEMORY;
    std::lock_guard lock(m_data->mutex);
    copy->m_position = m_position;
    *clone = copy;
    return S_OK;
  }

 private:
  // Shared ownership keeps the bytes alive while a stream is open, even after its element is
  // destroyed or replaced in the storage.
  std::shared_ptr<StreamData> m_data;
  DWORD m_mode;
  std::u16string m_name;
  ULONGLONG m_position = 0;  // used by the one thread that owns this stream object
};

// The elements of a storage: streams and storages by name.
struct StorageNode {
  std::mutex mutex;
  // Streams and storages share one set of names, so a name stands for one or the other, not both.
  std::map<std::u16string, std::variant<std::shared_ptr<StreamData>, std::shared_ptr<StorageNode>>>
      elements;
  CLSID clsid{};
  DWORD stateBits = 0;
};

// Names have 1 to 31 UTF-16 units and none of the four separators. out is filled before the checks
// and is meaningful only on success.
HRESULT checkName(const OLECHAR* name, std::u16string& out) {
  if (name == nullptr) return STG_E_INVALIDPOINTER;
  out = name;
  if (out.empty() || out.size() > 31) return STG_E_INVALIDNAME;
  for (char16_t c : out) {
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return STG_E_INVALIDNAME;
  }
  return S_OK;
}

// Elements are opened exclusively, as compound files require; transactions are not kept.
HRESULT checkElementMode(DWORD mode) {
  // The sharing mode is a number in bits 4 to 6, so the whole field is compared; testing single
  // bits would accept other modes.
  if ((mode & 0x70) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
  // Both low bits set is none of the three access modes.
  if ((mode & STGM_TRANSACTED) != 0 || (mode & 0x3) == 0x3) return STG_E_INVALIDFLAG;
  return S_OK;
}

// A handle on a shared StorageNode: opening the same element twice gives two objects that see each
// other's changes, each with its own access mode.
class MemoryStorage final : public RefCounted<IStorage> {
 public:
  MemoryStorage(std::shared_ptr<StorageNode> node, DWORD mode, std::u16string name)
      : m_node(std::move(node)), m_mode(mode), m_name(std::move(name)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IStorage) return E_NOINTERFACE;
    *out = static_cast<IStorage*>(this);
    AddRef();
    return S_OK;
  }

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** stream) override {
    if (stream == nullptr) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    std::u16string key;
    if (HRESULT hr = checkName(name, key); FAILED(hr)) return hr;
    if (HRESULT hr = checkElementMode(mode); FAILED(hr)) return hr;
    if (!writable(m_mode)) return STG_E_ACCESSDENIED;
    auto data = std::make_shared<StreamData>();
    {
      // Lookup and insertion happen under one lock, so of two threads creating the same name
      // without STGM_CREATE, one gets the error.
      std::lock_guard lock(m_node->mutex);
      auto it = m_node->elements.find(key);
      if (it != m_node->elements.end() && (mode & STGM_CREATE) == 0) {
        return STG_E_FILEALREADYEXISTS;
      }
      // With STGM_CREATE this replaces an element of either kind. Streams already open on the old
      // one keep its bytes but are no longer reachable by name.
      m_node->elements[key] = data;
    }
    *stream = new MemoryStream(std::move(data), mode, key);
    return S_OK;
  }

  HRESULT OpenStream(const OLECHAR* name, void* reserved, DWORD mode, DWORD,
                     IStream** stream) override {
    if (stream == nullptr) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    if (reserved != nullptr) return STG_E_INVALIDPARAMETER;
    std::u16string key;
    if (HRESULT hr = checkName(name, key); FAILED(hr)) return hr;
    if (HRESULT hr = checkElementMode(mode); FAILED(hr)) return hr;
    if ((mode & STGM_CREATE) != 0) return STG_E_INVALIDFLAG;
    // An element cannot be opened for writing through a storage that is itself read-only.
    if (writable(mode) && !writable(m_mode)) return STG_E_ACCESSDENIED;
    std::shared_ptr<StreamData> data;
    {
      std::lock_guard lock(m_node->mutex);
      auto it = m_node->elements.find(key);
      if (it == m_node->elements.end()) return STG_E_FILENOTFOUND;
      // A storage under this name is reported like a missing stream.
      auto* found = std::get_if<std::shared_ptr<StreamData>>(&it->second);
      if (found == nullptr) return STG_E_FILENOTFOUND;
      // The pointer is copied under the lock, so the data survives if another thread destroys the
      // element right after.
      data = *found;
    }
    *stream = new MemoryStream(std::move(data), mode, key);
    return S_OK;
  }

  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD,
                        IStorage** storage) override {
    if (storage == nullptr) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    std::u16string key;
    if (HRESULT hr = checkName(name, key); FAILED(hr)) return hr;
    if (HRESULT hr = checkElementMode(mode); FAILED(hr)) return hr;
    if (!writable(m_mode)) return STG_E_ACCESSDENIED;
    auto node = std::make_shared<StorageNode>();
    {
      std::lock_guard lock(m_node->mutex);
      if (m_node->elements.count(key) != 0 && (mode & STGM_CREATE) == 0) {
        return STG_E_FILEALREADYEXISTS;
      }
      // Assignment covers both cases, a new name and, with STGM_CREATE, the replacement of a
      // stream or storage.
      m_node->elements[key] = node;
    }
    *storage = new MemoryStorage(std::move(node), mode, key);
    return S_OK;
  }

  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD,
                      IStorage** storage) override {
    if (storage == nullptr) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    // Neither a priority storage nor an exclusion list is supported, so they are refused rather
    // than ignored.
    if (priority != nullptr || exclude != nullptr) return STG_E_INVALIDPARAMETER;
    std::u16string key;
    if (HRESULT hr = checkName(name, key); FAILED(hr)) return hr;
    if (HRESULT hr = checkElementMode(mode); FAILED(hr)) return hr;
    if (writable(mode) && !writable(m_mode)) return STG_E_ACCESSDENIED;
    std::shared_ptr<StorageNode> node;
    {
      std::lock_guard lock(m_node->mutex);
      auto it = m_node->elements.find(key);
      if (it == m_node->elements.end()) return STG_E_FILENOTFOUND;
      auto* found = std::get_if<std::shared_ptr<StorageNode>>(&it->second);
      if (found == nullptr) return STG_E_FILENOTFOUND;
      node = *found;
    }
    *storage = new MemoryStorage(std::move(node), mode, key);
    return S_OK;
  }

  HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
  HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override {
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** elements) override {
    if (elements) *elements = nullptr;
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }

  // Removes the name only; objects already open on the element go on working with its contents
  // until released.
  HRESULT DestroyElement(const OLECHAR* name) override {
    std::u16string key;
    if (HRESULT hr = checkName(name, key); FAILED(hr)) return hr;
    if (!writable(m_mode)) return STG_E_ACCESSDENIED;
    std::lock_guard lock(m_node->mutex);
    return m_node->elements.erase(key) != 0 ? S_OK : STG_E_FILENOTFOUND;
  }

  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    std::u16string from, to;
    if (HRESULT hr = checkName(oldName, from); FAILED(hr)) return hr;
    if (HRESULT hr = checkName(newName, to); FAILED(hr)) return hr;
    if (!writable(m_mode)) return STG_E_ACCESSDENIED;
    std::lock_guard lock(m_node->mutex);
    auto it = m_node->elements.find(from);
    if (it == m_node->elements.end()) return STG_E_FILENOTFOUND;
    // Also refuses renaming an element to its own name, since that name is taken.
    if (m_node->elements.count(to) != 0) return STG_E_FILEALREADYEXISTS;
    // Moved out first because erase destroys the entry and invalidates it. Objects already open
    // keep the old name, which they copied when opened.
    auto element = std::move(it->second);
    m_node->elements.erase(it);
    m_node->elements.emplace(to, std::move(element));
    return S_OK;
  }

  HRESULT SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                          const FILETIME*) override {
    return S_OK;  // times are not kept
  }
  // The class is kept in the node, so it outlasts this object and is seen through every other
  // handle on the same storage.
  HRESULT SetClass(REFCLSID clsid) override {
    if (!writable(m_mode)) return STG_E_ACCESSDENIED;
    std::lock_guard lock(m_node->mutex);
    m_node->clsid = clsid;
    return S_OK;
  }
  HRESULT SetStateBits(DWORD bits, DWORD mask) override {
    std::lock_guard lock(m_node->mutex);
    // Only the bits in mask change: state 1100 with bits 0011 and mask 0110 keeps 1000, takes 0010
    // and ends as 1010.
    m_node->stateBits = (m_node->stateBits & ~mask) | (bits & mask);
    return S_OK;
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STORAGE;
    stat->grfMode = m_mode;
    {
      // One lock for both fields, so the class is not read while another thread is setting it.
      std::lock_guard lock(m_node->mutex);
      stat->clsid = m_node->clsid;
      stat->grfStateBits = m_node->stateBits;
    }
    if (flags != STATFLAG_NONAME && !m_name.empty()) {
      stat->pwcsName = taskCopy(m_name);
      if (stat->pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
  }

 private:
  std::shared_ptr<StorageNode> m_node;
  DWORD m_mode;
  std::u16string m_name;
};

}  // namespace

// Supports only a new, empty stream: passing existing memory is refused, and the flag is ignored.
// The caller gets the single reference.
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL, IStream** stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  if (memory != nullptr) return E_INVALIDARG;
  auto* made = new (std::nothrow) MemoryStream(std::make_shared<StreamData>(), STGM_READWRITE, u"");
  if (made == nullptr) return E_OUTOFMEMORY;
  *stream = made;
  return S_OK;
}

HRESULT StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  // Only unnamed storages exist here, as nothing is written to disk.
  if (name != nullptr) return STG_E_INVALIDNAME;
  if ((mode & STGM_TRANSACTED) != 0 || (mode & 0x3) == 0x3) return STG_E_INVALIDFLAG;
  auto* made = new (std::nothrow) MemoryStorage(std::make_shared<StorageNode>(), mode, u"");
  if (made == nullptr) return STG_E_INSUFFICIENTMEMORY;
  *storage = made;
  return S_OK;
}

// Frees what the medium holds according to its kind and then resets it.
void ReleaseStgMedium(STGMEDIUM* medium) {
  if (medium == nullptr) return;
  if (medium->pUnkForRelease != nullptr) {
    // A non-null pUnkForRelease takes over the cleanup, so the contents must not be released here
    // as well.
    medium->pUnkForRelease->Release();
  } else {
    switch (medium->tymed) {
      case TYMED_MFPICT:
        if (medium->hMetaFilePict != nullptr) {
          // The metafile goes first because its handle is stored in the structure deleted next,
          // which must have been allocated with new.
          DeleteMetaFile(medium->hMetaFilePict->hMF);
          delete medium->hMetaFilePict;
        }
        break;
      case TYMED_ISTREAM:
        if (medium->pstm) medium->pstm->Release();
        break;
      case TYMED_ISTORAGE:
        if (medium->pstg) medium->pstg->Release();
        break;
      case TYMED_FILE:
        CoTaskMemFree(medium->lpszFileName);
        break;
      default:
        break;
    }
  }
  // After the reset a second call finds no kind and no owner and does nothing, so nothing is
  // released twice.
  medium->tymed = TYMED_NULL;
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}
