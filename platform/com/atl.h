#pragma once
// Object templates in the manner of ATL, for writing COM servers on this layer.
//
//   class CAccount : public CComObjectRootEx<CComSingleThreadModel>,
//                    public CComCoClass<CAccount, &CLSID_Account>,
//                    public IDispatchImpl<IAccount, &LIBID_Bank>,
//                    public ISupportErrorInfoImpl<&IID_IAccount> {
//    public:
//     DECLARE_REGISTRY_RESOURCEID(101)
//     BEGIN_COM_MAP(CAccount)
//       COM_INTERFACE_ENTRY(IAccount)
//       COM_INTERFACE_ENTRY(IDispatch)
//       COM_INTERFACE_ENTRY(ISupportErrorInfo)
//     END_COM_MAP()
//     ...
//   };
//
// A server module holds one CComModule with its object map (BEGIN_OBJECT_MAP), registration
// scripts and string resources, and exports DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer as thin calls into it, plus its type library
// (COMLAYER_EXPORT_TYPELIB). There is no DllMain: the module is initialised (Init) from the
// constructor of a static object of the library and terminated (Term) from its destructor.
//
// Reference counts are atomic in both thread models; the thread model chooses the lock that
// Lock()/Unlock() take. Every object of a module locks the module while it lives; class
// factories do not (only LockServer does).
//
// What touches the module (the module pointer, the object wrappers, class factories,
// enumerators, resource reports) is a hidden symbol, so every shared library that includes
// this header uses its own module even when several are loaded in one process (a
// default-visibility inline function would be bound to the first copy loaded, and with it
// that copy's module). The bases a server's classes derive from keep default visibility.

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/interfaces.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"
#include "platform/com/typelib.h"

// What the layer's library itself defines, and what stays inside each library.
#define COMLAYER_API __attribute__((visibility("default")))
#define COMLAYER_LOCAL __attribute__((visibility("hidden")))

namespace ATL {

class CComModule;

// The module of the shared library (or program) being compiled.
COMLAYER_LOCAL inline CComModule*& ModulePointer() {
  static CComModule* module = nullptr;
  return module;
}

// ---- thread models and the object root -----------------------------------------------------

class CComFakeCriticalSection {
 public:
  void Lock() {}
  void Unlock() {}
};

class CComAutoCriticalSection {
 public:
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

struct CComSingleThreadModel {
  using AutoCriticalSection = CComFakeCriticalSection;
};
struct CComMultiThreadModel {
  using AutoCriticalSection = CComAutoCriticalSection;
};

// One entry of a COM map: the IID and how to reach that interface from the object.
struct QIEntry {
  const IID* iid;
  IUnknown* (*cast)(void* object);
};

// QueryInterface over a COM map; IID_IUnknown answers the first entry.
COMLAYER_API HRESULT InternalQueryInterface(void* object, const QIEntry* entries, REFIID iid,
                                            void** out);

template <class ThreadModel>
class CComObjectRootEx {
 public:
  ULONG InternalAddRef() { return static_cast<ULONG>(++m_dwRef); }
  ULONG InternalRelease() { return static_cast<ULONG>(--m_dwRef); }
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  static void ObjectMain(bool) {}
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 protected:
  std::atomic<LONG> m_dwRef{0};
  typename ThreadModel::AutoCriticalSection m_critsec;
};

#define BEGIN_COM_MAP(x)                                          \
  using _ComMapClass = x;                                         \
  static const ::ATL::QIEntry* _GetEntries() {                    \
    static const ::ATL::QIEntry entries[] = {
#define COM_INTERFACE_ENTRY_IID(iid, I)                                           \
  {&(iid), [](void* object) -> IUnknown* {                                         \
     return static_cast<I*>(static_cast<_ComMapClass*>(object));                   \
   }},
#define COM_INTERFACE_ENTRY(I) COM_INTERFACE_ENTRY_IID(uuidof<I>(), I)
// Interface I reached through base `via` (when I is inherited more than once).
#define COM_INTERFACE_ENTRY2(I, via)                                              \
  {&uuidof<I>(), [](void* object) -> IUnknown* {                                    \
     return static_cast<I*>(static_cast<via*>(static_cast<_ComMapClass*>(object)));  \
   }},
#define END_COM_MAP()                                                               \
  {nullptr, nullptr}                                                                \
  }                                                                                 \
  ;                                                                                 \
  return entries;                                                                   \
  }                                                                                 \
  IUnknown* GetUnknown() { return _GetEntries()[0].cast(this); }                    \
  HRESULT _InternalQueryInterface(REFIID iid, void** out) {                         \
    return ::ATL::InternalQueryInterface(this, _GetEntries(), iid, out);            \
  }

// ---- object wrappers -----------------------------------------------------------------------

COMLAYER_LOCAL void ModuleLock();
COMLAYER_LOCAL void ModuleUnlock();

// The HRESULT of a creation that threw, inside its catch block: E_OUTOFMEMORY for want of
// memory, E_FAIL for anything else (classes that can say more catch their own exceptions).
COMLAYER_LOCAL inline HRESULT CreationFailure() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// The creatable form of Base: implements IUnknown over Base's COM map and deletes itself on
// the last Release.
template <class Base, bool kLocksModule>
class COMLAYER_LOCAL CComObjectT final : public Base {
 public:
  explicit CComObjectT(void* = nullptr);
  ~CComObjectT();
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return this->_InternalQueryInterface(iid, out);
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) {
    return QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(out));
  }
  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override {
    const ULONG left = this->InternalRelease();
    if (left == 0) delete this;
    return left;
  }
  // A new object with no reference yet (FinalConstruct has run). No exception leaves it: one
  // from the constructor or FinalConstruct fails the creation (CreationFailure).
  static HRESULT CreateInstance(CComObjectT** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    CComObjectT* object = nullptr;
    try {
      object = new (std::nothrow) CComObjectT();
    } catch (...) {
      return CreationFailure();
    }
    if (object == nullptr) return E_OUTOFMEMORY;
    object->InternalAddRef();
    HRESULT hr;
    try {
      hr = object->FinalConstruct();
    } catch (...) {
      hr = CreationFailure();
    }
    object->InternalRelease();
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    *out = object;
    return S_OK;
  }
};

template <class Base>
using CComObject = CComObjectT<Base, true>;
template <class Base>
using CComObjectNoLock = CComObjectT<Base, false>;

// Base inside an aggregate: its IUnknown is the outer object's.
template <class Base>
class COMLAYER_LOCAL CComContainedObject final : public Base {
 public:
  explicit CComContainedObject(IUnknown* outer) : m_outer(outer) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return m_outer->QueryInterface(iid, out);
  }
  ULONG AddRef() override { return m_outer->AddRef(); }
  ULONG Release() override { return m_outer->Release(); }

 private:
  IUnknown* m_outer;
};

// The inner object of an aggregate: its own IUnknown (not delegating) counts the references.
template <class Base>
class COMLAYER_LOCAL CComAggObject final : public IUnknown {
 public:
  explicit CComAggObject(void* outer) : m_contained(static_cast<IUnknown*>(outer)) {
    ModuleLock();
  }
  ~CComAggObject() {
    m_contained.FinalRelease();
    ModuleUnlock();
  }
  HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, out);
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_ref); }
  ULONG Release() override {
    const auto left = static_cast<ULONG>(--m_ref);
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<LONG> m_ref{0};
  CComContainedObject<Base> m_contained;
};

// ---- creators and class factories ----------------------------------------------------------

using CreateInstanceFn = HRESULT (*)(void* outer, REFIID iid, void** out);

// No exception leaves a creation: one from an object's constructor or FinalConstruct fails it,
// and the object made so far is released.
template <class T>
class CComCreator {
 public:
  static HRESULT CreateInstance(void* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    T* object = nullptr;
    try {
      object = new (std::nothrow) T(outer);
    } catch (...) {
      return CreationFailure();  // the language freed the memory
    }
    if (object == nullptr) return E_OUTOFMEMORY;
    object->AddRef();
    HRESULT hr;
    try {
      hr = object->FinalConstruct();
    } catch (...) {
      hr = CreationFailure();
    }
    if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, out);
    object->Release();  // deletes the object when FinalConstruct or QueryInterface failed
    return hr;
  }
};

template <HRESULT kHr>
class CComFailCreator {
 public:
  static HRESULT CreateInstance(void*, REFIID, void** out) {
    if (out) *out = nullptr;
    return kHr;
  }
};

// Plain creation without an outer object, aggregated creation with one.
template <class Plain, class Aggregated>
class CComCreator2 {
 public:
  static HRESULT CreateInstance(void* outer, REFIID iid, void** out) {
    return outer == nullptr ? Plain::CreateInstance(nullptr, iid, out)
                            : Aggregated::CreateInstance(outer, iid, out);
  }
};

class COMLAYER_LOCAL CComClassFactory : public IClassFactory,
                                       public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // An aggregated object hands its outer object only the non-delegating IUnknown.
    if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return m_create(outer, iid, out);
  }
  HRESULT LockServer(BOOL lock) override;
  void SetCreator(CreateInstanceFn create) { m_create = create; }

 private:
  CreateInstanceFn m_create = nullptr;
};

// Makes the class factory of an object-map entry; `create` is the entry's instance creator.
template <class Factory>
class CComFactoryCreator {
 public:
  static HRESULT CreateInstance(void* create, REFIID iid, void** out) {
    CComObjectNoLock<Factory>* factory = nullptr;
    HRESULT hr = CComObjectNoLock<Factory>::CreateInstance(&factory);
    if (FAILED(hr)) return hr;
    factory->SetCreator(reinterpret_cast<CreateInstanceFn>(create));
    factory->AddRef();
    hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
  }
};

#define DECLARE_AGGREGATABLE(x)                                               \
  using _CreatorClass = ::ATL::CComCreator2<::ATL::CComCreator<::ATL::CComObject<x>>, \
                                            ::ATL::CComCreator<::ATL::CComAggObject<x>>>;
#define DECLARE_NOT_AGGREGATABLE(x)                                           \
  using _CreatorClass = ::ATL::CComCreator2<::ATL::CComCreator<::ATL::CComObject<x>>, \
                                            ::ATL::CComFailCreator<CLASS_E_NOAGGREGATION>>;

// ---- module and object map -----------------------------------------------------------------

struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  HRESULT (*pfnUpdateRegistry)(bool registering);
  CreateInstanceFn pfnGetClassObject;  // called with pfnCreateInstance as `outer`
  CreateInstanceFn pfnCreateInstance;
  void (*pfnObjectMain)(bool starting);
};

#define BEGIN_OBJECT_MAP(x) static const ::ATL::_ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, cls)                                                \
  {&(clsid), &cls::UpdateRegistry, &cls::_ClassFactoryCreatorClass::CreateInstance, \
   &cls::_CreatorClass::CreateInstance, &cls::ObjectMain},
#define END_OBJECT_MAP() {nullptr, nullptr, nullptr, nullptr, nullptr}};

class COMLAYER_LOCAL CComModule {
 public:
  CComModule() { ModulePointer() = this; }
  CComModule(const CComModule&) = delete;
  CComModule& operator=(const CComModule&) = delete;
  ~CComModule() {
    Term();
    if (ModulePointer() == this) ModulePointer() = nullptr;
  }

  // instance: any address inside the module (its file name comes from it).
  HRESULT Init(const _ATL_OBJMAP_ENTRY* map, const void* instance, const GUID* libid) {
    m_map = map;
    m_path = comlayer::ModuleFileName(instance);
    m_libid = libid ? *libid : GUID_NULL;
    for (auto* e = m_map; e && e->pclsid; ++e) e->pfnObjectMain(true);
    return S_OK;
  }
  // Class-level clean-up and release of the cached class factories.
  void Term() {
    std::map<GUID, IUnknown*> factories;
    {
      std::lock_guard lock(m_mutex);
      factories.swap(m_factories);
    }
    for (auto& [clsid, factory] : factories) factory->Release();
    for (auto* e = m_map; e && e->pclsid; ++e) e->pfnObjectMain(false);
    m_map = nullptr;
  }

  LONG Lock() { return ++m_lockCount; }
  LONG Unlock() { return --m_lockCount; }
  LONG GetLockCount() const { return m_lockCount.load(); }
  const std::string& GetModuleFileName() const { return m_path; }
  const GUID& GetTypeLibId() const { return m_libid; }

  // Resources: the texts of REGISTRY resources and the string table.
  void AddRegistryScript(UINT id, std::string text) { m_scripts[id] = std::move(text); }
  void AddString(UINT id, std::string text) { m_strings[id] = std::move(text); }
  const std::string* LoadString(UINT id) const {
    auto it = m_strings.find(id);
    return it == m_strings.end() ? nullptr : &it->second;
  }

  // The class factory of an object-map entry, created on first request and cached.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (auto* e = m_map; e && e->pclsid; ++e) {
      if (*e->pclsid != clsid) continue;
      std::lock_guard lock(m_mutex);
      IUnknown*& factory = m_factories[clsid];
      if (factory == nullptr) {
        const HRESULT hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance),
                                                IID_IUnknown, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) {
          m_factories.erase(clsid);
          return hr;
        }
      }
      return factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  }

  // Runs each entry's registration script in map order, then registers the module's type
  // library. Stops at the first failure.
  HRESULT RegisterServer(bool registerTypeLib = true) {
    for (auto* e = m_map; e && e->pclsid; ++e) {
      if (HRESULT hr = e->pfnUpdateRegistry(true); FAILED(hr)) return hr;
    }
    return registerTypeLib ? RegisterTypeLibOfModule() : S_OK;
  }
  HRESULT UnregisterServer(bool unregisterTypeLib = true) {
    for (auto* e = m_map; e && e->pclsid; ++e) {
      if (HRESULT hr = e->pfnUpdateRegistry(false); FAILED(hr)) return hr;
    }
    return unregisterTypeLib ? UnregisterTypeLibOfModule() : S_OK;
  }
  HRESULT UpdateRegistryFromResource(UINT id, bool registering) {
    auto it = m_scripts.find(id);
    if (it == m_scripts.end()) return E_INVALIDARG;
    return comlayer::RunRegistrationScript(it->second, registering, {{"MODULE", m_path}});
  }
  HRESULT DllCanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }

 private:
  HRESULT LoadOwnTypeLib(ITypeLib** lib) const {
    const std::u16string path = comlayer::Utf16FromUtf8(m_path);
    return LoadTypeLib(path.c_str(), lib);
  }
  HRESULT RegisterTypeLibOfModule() {
    CComPtr<ITypeLib> lib;
    if (HRESULT hr = LoadOwnTypeLib(&lib); FAILED(hr)) return hr;
    const std::u16string path = comlayer::Utf16FromUtf8(m_path);
    return RegisterTypeLib(lib, path.c_str(), nullptr);
  }
  HRESULT UnregisterTypeLibOfModule() {
    CComPtr<ITypeLib> lib;
    if (HRESULT hr = LoadOwnTypeLib(&lib); FAILED(hr)) return hr;
    const TypeLibDesc& d = lib->GetDescription();
    return UnRegisterTypeLib(d.libid, d.majorVersion, d.minorVersion, d.lcid, d.syskind);
  }

  const _ATL_OBJMAP_ENTRY* m_map = nullptr;
  std::string m_path;
  GUID m_libid{};
  std::atomic<LONG> m_lockCount{0};
  std::mutex m_mutex;
  std::map<GUID, IUnknown*> m_factories;
  std::map<UINT, std::string> m_scripts;
  std::map<UINT, std::string> m_strings;
};

COMLAYER_LOCAL inline void ModuleLock() {
  if (CComModule* m = ModulePointer()) m->Lock();
}
COMLAYER_LOCAL inline void ModuleUnlock() {
  if (CComModule* m = ModulePointer()) m->Unlock();
}

template <class Base, bool kLocksModule>
CComObjectT<Base, kLocksModule>::CComObjectT(void*) {
  if constexpr (kLocksModule) ModuleLock();
}
template <class Base, bool kLocksModule>
CComObjectT<Base, kLocksModule>::~CComObjectT() {
  this->FinalRelease();
  if constexpr (kLocksModule) ModuleUnlock();
}

inline HRESULT CComClassFactory::LockServer(BOOL lock) {
  if (lock) {
    ModuleLock();
  } else {
    ModuleUnlock();
  }
  return S_OK;
}

#define DECLARE_REGISTRY_RESOURCEID(id)                                  \
  static HRESULT UpdateRegistry(bool registering) {                      \
    return ::ATL::ModulePointer()->UpdateRegistryFromResource(id, registering); \
  }

// Exports the module's type library as its TYPELIB resource 1 (fn returns the description).
#define COMLAYER_EXPORT_TYPELIB(fn)                                                   \
  extern "C" __attribute__((visibility("default"))) const TypeLibDesc* ComGetTypeLibResource( \
      int id) {                                                                       \
    return id == 1 ? &(fn)() : nullptr;                                               \
  }

// ---- error reports -------------------------------------------------------------------------

// Sets an error object on the thread: source = the ProgID registered for clsid, the given
// description, interface iid. Returns hr, or DISP_E_EXCEPTION when hr is 0.
COMLAYER_API HRESULT AtlReportError(REFCLSID clsid, const std::string& description,
                                    REFIID iid = GUID_NULL, HRESULT hr = 0);
// The same with the module's string resource id as description ("Unknown Error" when the
// module has no such string); returns hr, or 0x80040000 | id when hr is 0.
COMLAYER_LOCAL inline HRESULT AtlReportError(REFCLSID clsid, UINT resourceId, REFIID iid = GUID_NULL,
                              HRESULT hr = 0) {
  const CComModule* module = ModulePointer();
  const std::string* text = module ? module->LoadString(resourceId) : nullptr;
  const HRESULT result = hr != 0 ? hr : MAKE_HRESULT(1, FACILITY_ITF, resourceId & 0xFFFF);
  AtlReportError(clsid, text ? *text : std::string("Unknown Error"), iid, result);
  return result;
}

template <class T, const CLSID* pclsid>
class CComCoClass {
 public:
  DECLARE_AGGREGATABLE(T)
  using _ClassFactoryCreatorClass = CComFactoryCreator<CComClassFactory>;

  static const CLSID& GetObjectCLSID() { return *pclsid; }
  static HRESULT Error(const std::string& text, REFIID iid = GUID_NULL, HRESULT hr = 0) {
    return AtlReportError(*pclsid, text, iid, hr);
  }
  static HRESULT Error(UINT resourceId, REFIID iid = GUID_NULL, HRESULT hr = 0) {
    return AtlReportError(*pclsid, resourceId, iid, hr);
  }
  template <class Q>
  static HRESULT CreateInstance(Q** out) {
    return T::_CreatorClass::CreateInstance(nullptr, uuidof<Q>(), reinterpret_cast<void**>(out));
  }
};

// ---- IDispatch, error info, class info -----------------------------------------------------

// The IDispatch side of a dual interface I, from the registered type library plibid: the type
// information is loaded on first use and kept; without registration the calls fail with the
// loader's HRESULT.
template <class I, const GUID* plibid, WORD kMajor = 1, WORD kMinor = 0>
class IDispatchImpl : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return comlayer::GetRegisteredTypeInfo(*plibid, kMajor, kMinor, uuidof<I>(), info);
  }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                        DISPID* ids) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    CComPtr<ITypeInfo> info;
    HRESULT hr = comlayer::GetRegisteredTypeInfo(*plibid, kMajor, kMinor, uuidof<I>(), &info);
    return FAILED(hr) ? hr : info->GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    CComPtr<ITypeInfo> info;
    HRESULT hr = comlayer::GetRegisteredTypeInfo(*plibid, kMajor, kMinor, uuidof<I>(), &info);
    if (FAILED(hr)) return hr;
    return info->Invoke(static_cast<I*>(this), member, flags, params, result, excepInfo, argErr);
  }
};

// Error information is supported on exactly one interface.
template <const IID* piid>
class ISupportErrorInfoImpl : public ISupportErrorInfo {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override {
    return iid == *piid ? S_OK : S_FALSE;
  }
};

// Class information from the registered type library; the default outgoing interface is
// psrcid (null: none).
template <const CLSID* pcoclsid, const IID* psrcid, const GUID* plibid, WORD kMajor = 1,
          WORD kMinor = 0>
class IProvideClassInfo2Impl : public IProvideClassInfo2 {
 public:
  HRESULT GetClassInfo(ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    return comlayer::GetRegisteredTypeInfo(*plibid, kMajor, kMinor, *pcoclsid, info);
  }
  HRESULT GetGUID(DWORD kind, GUID* guid) override {
    if (guid == nullptr) return E_POINTER;
    *guid = GUID_NULL;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || psrcid == nullptr) return E_FAIL;
    *guid = *psrcid;
    return S_OK;
  }
};

// ---- connection arrays and enumerators -----------------------------------------------------

// Slots of interface pointers (or other pointer-sized values) addressed by 1-based cookies.
// Starts empty, gets 4 slots on the first Add and doubles when full; slots are freed, never
// given back. The array holds no references: the connection point does.
class COMLAYER_API CComDynamicUnkArray {
 public:
  CComDynamicUnkArray() = default;
  CComDynamicUnkArray(const CComDynamicUnkArray&) = delete;
  CComDynamicUnkArray& operator=(const CComDynamicUnkArray&) = delete;

  // The cookie of the first free slot now holding p; 0 when the array cannot grow.
  DWORD Add(IUnknown* p);
  BOOL Remove(DWORD cookie);
  IUnknown* GetUnknown(DWORD cookie) const;
  // The cookie of the first slot holding the same value as *pp.
  DWORD GetCookie(IUnknown** pp) const;
  int GetSize() const { return static_cast<int>(m_slots.size()); }
  IUnknown* GetAt(int i) const { return m_slots[static_cast<std::size_t>(i)]; }
  IUnknown** begin() { return m_slots.data(); }
  IUnknown** end() { return m_slots.data() + m_slots.size(); }

 private:
  std::vector<IUnknown*> m_slots;
};

template <class T>
struct _Copy {
  static HRESULT copy(T* to, const T* from) {
    *to = *from;
    return S_OK;
  }
  static void init(T*) {}
  static void destroy(T*) {}
};
template <>
struct _Copy<CONNECTDATA> {
  static HRESULT copy(CONNECTDATA* to, const CONNECTDATA* from) {
    *to = *from;
    if (to->pUnk) to->pUnk->AddRef();
    return S_OK;
  }
  static void init(CONNECTDATA* p) { p->pUnk = nullptr; }
  static void destroy(CONNECTDATA* p) {
    if (p->pUnk) p->pUnk->Release();
  }
};
template <class I>
struct _CopyInterface {
  static HRESULT copy(I** to, I* const* from) {
    *to = *from;
    if (*to) (*to)->AddRef();
    return S_OK;
  }
  static void init(I** p) { *p = nullptr; }
  static void destroy(I** p) {
    if (*p) (*p)->Release();
  }
};

enum CComEnumFlags { AtlFlagNoCopy = 0, AtlFlagTakeOwnership = 2, AtlFlagCopy = 3 };

// An enumerator (IEnumXxx) over a list of items; clones share the list.
template <class Base, const IID* piid, class T, class Copy,
          class ThreadModel = CComMultiThreadModel>
class COMLAYER_LOCAL CComEnum : public Base, public CComObjectRootEx<ThreadModel> {
 public:
  BEGIN_COM_MAP(CComEnum)
  COM_INTERFACE_ENTRY_IID(*piid, Base)
  END_COM_MAP()

  // Copies the items (AtlFlagNoCopy copies too), or with AtlFlagTakeOwnership adopts them
  // and frees the array with delete[]. owner is kept alive while the enumerator lives.
  HRESULT Init(T* begin, T* end, IUnknown* owner, CComEnumFlags flags = AtlFlagNoCopy) {
    auto items = std::make_shared<Items>();
    for (T* p = begin; p != end; ++p) {
      T item;
      Copy::init(&item);
      if (flags == AtlFlagTakeOwnership) {
        item = *p;
      } else if (HRESULT hr = Copy::copy(&item, p); FAILED(hr)) {
        return hr;
      }
      items->v.push_back(item);
    }
    if (flags == AtlFlagTakeOwnership) delete[] begin;
    m_items = std::move(items);
    m_owner = owner;
    m_pos = 0;
    return S_OK;
  }

  HRESULT Next(ULONG count, T* out, ULONG* fetched) override {
    if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    while (n < count && m_pos < m_items->v.size()) {
      Copy::init(&out[n]);
      Copy::copy(&out[n], &m_items->v[m_pos]);
      ++n;
      ++m_pos;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const std::size_t left = m_items->v.size() - m_pos;
    m_pos += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_pos = 0;
    return S_OK;
  }
  HRESULT Clone(Base** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    CComObject<CComEnum>* clone = nullptr;
    if (HRESULT hr = CComObject<CComEnum>::CreateInstance(&clone); FAILED(hr)) return hr;
    clone->m_items = m_items;
    clone->m_owner = m_owner;
    clone->m_pos = m_pos;
    return clone->QueryInterface(*piid, reinterpret_cast<void**>(out));
  }

 private:
  struct Items {
    std::vector<T> v;
    ~Items() {
      for (auto& item : v) Copy::destroy(&item);
    }
  };
  std::shared_ptr<Items> m_items = std::make_shared<Items>();
  CComPtr<IUnknown> m_owner;
  std::size_t m_pos = 0;
};

using CComEnumConnections =
    CComEnum<IEnumConnections, &IID_IEnumConnections, CONNECTDATA, _Copy<CONNECTDATA>>;
using CComEnumConnectionPoints =
    CComEnum<IEnumConnectionPoints, &IID_IEnumConnectionPoints, IConnectionPoint*,
             _CopyInterface<IConnectionPoint>>;

// ---- connection points ---------------------------------------------------------------------

// One connection point of an object, for outgoing interface *piid. The point has its own COM
// identity (QueryInterface answers IUnknown and IConnectionPoint with the point itself) and
// the reference count of its object, so it lives and dies with it. A class implements the
// point by deriving from this base and overriding the CP* members.
template <const IID* piid>
class ConnectionPointSite {
 public:
  IConnectionPoint* GetConnectionPoint() { return &m_point; }

 protected:
  ConnectionPointSite() : m_point(this) {}
  ~ConnectionPointSite() = default;
  ConnectionPointSite(const ConnectionPointSite&) = delete;
  ConnectionPointSite& operator=(const ConnectionPointSite&) = delete;

  virtual IUnknown* CPOwner() = 0;
  virtual HRESULT CPAdvise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT CPUnadvise(DWORD cookie) = 0;
  virtual HRESULT CPEnumConnections(IEnumConnections** connections) = 0;

 private:
  class Point final : public IConnectionPoint {
   public:
    explicit Point(ConnectionPointSite* site) : m_site(site) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
      if (out == nullptr) return E_POINTER;
      *out = nullptr;
      if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
      *out = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return m_site->CPOwner()->AddRef(); }
    ULONG Release() override { return m_site->CPOwner()->Release(); }
    HRESULT GetConnectionInterface(IID* iid) override {
      if (iid == nullptr) return E_POINTER;
      *iid = *piid;
      return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
      if (container == nullptr) return E_POINTER;
      return m_site->CPOwner()->QueryInterface(IID_IConnectionPointContainer,
                                               reinterpret_cast<void**>(container));
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
      return m_site->CPAdvise(sink, cookie);
    }
    HRESULT Unadvise(DWORD cookie) override { return m_site->CPUnadvise(cookie); }
    HRESULT EnumConnections(IEnumConnections** connections) override {
      return m_site->CPEnumConnections(connections);
    }

   private:
    ConnectionPointSite* m_site;
  };
  Point m_point;
};

// A connection point for callers in the object's own apartment: the sinks are held directly
// in m_vec (one reference each).
template <class T, const IID* piid, class CDV = CComDynamicUnkArray>
class IConnectionPointImpl : public ConnectionPointSite<piid> {
 protected:
  ~IConnectionPointImpl() {
    for (IUnknown* sink : m_vec) {
      if (sink) sink->Release();
    }
  }
  IUnknown* CPOwner() override { return static_cast<T*>(this)->GetUnknown(); }
  HRESULT CPAdvise(IUnknown* sink, DWORD* cookie) override {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    *cookie = 0;
    IUnknown* p = nullptr;
    HRESULT hr = sink->QueryInterface(*piid, reinterpret_cast<void**>(&p));
    if (hr == E_NOINTERFACE) return CONNECT_E_CANNOTCONNECT;
    if (FAILED(hr)) return hr;
    *cookie = m_vec.Add(p);
    if (*cookie == 0) {
      p->Release();
      return CONNECT_E_ADVISELIMIT;
    }
    return S_OK;
  }
  HRESULT CPUnadvise(DWORD cookie) override {
    IUnknown* p = m_vec.GetUnknown(cookie);
    if (p == nullptr) return CONNECT_E_NOCONNECTION;
    m_vec.Remove(cookie);
    p->Release();
    return S_OK;
  }
  HRESULT CPEnumConnections(IEnumConnections** connections) override {
    if (connections == nullptr) return E_POINTER;
    *connections = nullptr;
    std::vector<CONNECTDATA> data;
    for (int i = 0; i < m_vec.GetSize(); ++i) {
      if (IUnknown* p = m_vec.GetAt(i)) data.push_back({p, static_cast<DWORD>(i + 1)});
    }
    CComObject<CComEnumConnections>* e = nullptr;
    if (HRESULT hr = CComObject<CComEnumConnections>::CreateInstance(&e); FAILED(hr)) return hr;
    e->AddRef();
    HRESULT hr = e->Init(data.data(), data.data() + data.size(), CPOwner(), AtlFlagCopy);
    if (SUCCEEDED(hr)) hr = e->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(connections));
    e->Release();
    return hr;
  }

  CDV m_vec;
};

// The standard property-notification point (IPropertyNotifySink), for classes that offer one.
template <class T>
using IPropertyNotifySinkCP = IConnectionPointImpl<T, &IID_IPropertyNotifySink>;

struct ConnectionPointEntry {
  const IID* iid;
  IConnectionPoint* (*locate)(void* object);
};

#define BEGIN_CONNECTION_POINT_MAP(x)                                 \
  using _CPMapClass = x;                                              \
  static const ::ATL::ConnectionPointEntry* GetConnMap() {            \
    static const ::ATL::ConnectionPointEntry entries[] = {
#define CONNECTION_POINT_ENTRY(iid)                                                       \
  {&(iid), [](void* object) -> IConnectionPoint* {                                         \
     return static_cast<::ATL::ConnectionPointSite<&(iid)>*>(static_cast<_CPMapClass*>(object)) \
         ->GetConnectionPoint();                                                           \
   }},
#define END_CONNECTION_POINT_MAP() \
  {nullptr, nullptr}               \
  }                                \
  ;                                \
  return entries;                  \
  }

// The container of the connection points in T's connection point map, in map order.
template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points == nullptr) return E_POINTER;
    *points = nullptr;
    T* self = static_cast<T*>(this);
    std::vector<IConnectionPoint*> list;
    for (auto* e = T::GetConnMap(); e->iid; ++e) list.push_back(e->locate(self));
    CComObject<CComEnumConnectionPoints>* en = nullptr;
    if (HRESULT hr = CComObject<CComEnumConnectionPoints>::CreateInstance(&en); FAILED(hr)) {
      return hr;
    }
    en->AddRef();
    HRESULT hr = en->Init(list.data(), list.data() + list.size(), self->GetUnknown(), AtlFlagCopy);
    if (SUCCEEDED(hr)) {
      hr = en->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(points));
    }
    en->Release();
    return hr;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    for (auto* e = T::GetConnMap(); e->iid; ++e) {
      if (*e->iid == iid) {
        *point = e->locate(static_cast<T*>(this));
        (*point)->AddRef();
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
};

}  // namespace ATL
