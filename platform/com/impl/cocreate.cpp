// Class creation through the registry, ProgIDs and module loading.

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/com/registry.h"
#include "platform/com/runtime.h"

namespace comlayer {

IGlobalInterfaceTable* TheGlobalInterfaceTable();  // apartment.cpp

// Asks the loader which module contains the address. The result is the resolved absolute path, the
// loader's own name for the module if that cannot be resolved, or empty if the address belongs to
// no module.
std::string ModuleFileName(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
}

HRESULT LoadModule(const std::string& path, void** handle) {
  if (handle == nullptr) return E_POINTER;
  *handle = nullptr;
  // The registry names the code to run: only an absolute path is taken, never a search.
  if (path.empty() || path[0] != '/') return E_ACCESSDENIED;
  static std::mutex mutex;
  static std::map<std::string, void*> loaded;  // modules stay loaded for the process
  // Held across dlopen, so two threads asking for one path share a single map entry. A failed load
  // is not remembered, and the next call tries again.
  std::lock_guard lock(mutex);
  auto it = loaded.find(path);
  if (it == loaded.end()) {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL keeps a
    // module's exports out of the global scope, which matters because COM servers export the same
    // entry point names.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    it = loaded.emplace(path, h).first;
  }
  *handle = it->second;
  return S_OK;
}

// The handle is tested first because dlsym may treat null as a request to search the whole
// process, and would then find another module's function.
HRESULT ModuleFunction(void* handle, const char* name, void** function) {
  if (function == nullptr) return E_POINTER;
  *function = handle ? ::dlsym(handle, name) : nullptr;
  return *function ? S_OK : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

}  // namespace comlayer

using namespace comlayer;

void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes); }
void CoTaskMemFree(void* memory) { std::free(memory); }

// Returns the characters written including the NUL, or 0 with nothing written if the buffer is
// null or too small. GUID text is ASCII, so each char widens directly.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  const std::string text = GuidToString(guid);
  if (buffer == nullptr || size < static_cast<int>(text.size()) + 1) return 0;
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  buffer[text.size()] = u'\0';
  return static_cast<int>(text.size()) + 1;
}

// Goes from class id to registered path, then to loaded module, then to its DllGetClassObject,
// which makes the object. The calling thread must already be in an apartment.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (!InApartment()) return CO_E_NOTINITIALIZED;
  // Only in-process servers are supported; other context bits are ignored as long as this one is
  // set.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::string path;
  HRESULT hr = RegistryGetValue("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "", path);
  // An absent key or value means the class is not registered. Other registry failures are passed
  // on, so the caller can tell them apart.
  if (hr == REGDB_E_KEYMISSING || hr == REGDB_E_INVALIDVALUE) return REGDB_E_CLASSNOTREG;
  if (FAILED(hr)) return hr;
  void* module = nullptr;
  if (hr = LoadModule(path, &module); FAILED(hr)) return hr;
  void* entry = nullptr;
  if (FAILED(ModuleFunction(module, "DllGetClassObject", &entry))) return CO_E_ERRORINDLL;
  return reinterpret_cast<DllGetClassObjectFn>(entry)(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!InApartment()) return CO_E_NOTINITIALIZED;
  // This class is built in: it needs no registry entry or module, and callers get interfaces on
  // the shared table, not a new object.
  if (clsid == CLSID_StdGlobalInterfaceTable) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return TheGlobalInterfaceTable()->QueryInterface(iid, object);
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  // The factory is needed for one call only and is released whether or not creation worked; the
  // new object holds its own references.
  factory->Release();
  return hr;
}

// Follows CurVer links from a version-independent name to the current one, then reads that key's
// CLSID. The output is set to CLSID_NULL first, so a lookup that fails after the argument check
// leaves no stale id.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  std::string name = Utf8FromUtf16(progId);
  // A ProgID is one key name: a '\' would address some other key.
  if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  // The limit ends cycles: if A points to B and B to A, eight hops finish on A and its CLSID is
  // read.
  for (int depth = 0; depth < 8; ++depth) {
    std::string current;
    HRESULT hr = RegistryGetValue(name + "\\CurVer", "", current);
    if (FAILED(hr) && hr != REGDB_E_KEYMISSING && hr != REGDB_E_INVALIDVALUE) return hr;
    // A missing or unusable link is no error; the lookup goes on with the name reached so far.
    if (FAILED(hr) || current.empty() || current.find('\\') != std::string::npos ||
        current == name) {
      break;
    }
    name = current;
  }
  std::string text;
  HRESULT hr = RegistryGetValue(name + "\\CLSID", "", text);
  if (hr == REGDB_E_KEYMISSING || hr == REGDB_E_INVALIDVALUE) return CO_E_CLASSSTRING;
  if (FAILED(hr)) return hr;
  const auto guid = GuidFromString(text);
  if (!guid) return CO_E_CLASSSTRING;
  *clsid = *guid;
  return S_OK;
}

// On success the caller owns the string and releases it with CoTaskMemFree, as AtlReportError
// does.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  std::string text;
  HRESULT hr = RegistryGetValue("CLSID\\" + GuidToString(clsid) + "\\ProgID", "", text);
  if (hr == REGDB_E_KEYMISSING || hr == REGDB_E_INVALIDVALUE) return REGDB_E_CLASSNOTREG;
  if (FAILED(hr)) return hr;
  const std::u16string wide = Utf16FromUtf8(text);
  // The extra character is the NUL, which the memcpy copies along: a five-character ProgID takes
  // 12 bytes.
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
  *progId = out;
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (text == nullptr || clsid == nullptr) return E_INVALIDARG;
  // An opening brace commits to GUID syntax. If it does not parse, the text is not retried as a
  // ProgID and *clsid is left as it was.
  if (text[0] == u'{') {
    const auto guid = GuidFromString(Utf8FromUtf16(text));
    if (!guid) return CO_E_CLASSSTRING;
    *clsid = *guid;
    return S_OK;
  }
  return CLSIDFromProgID(text, clsid);
}
