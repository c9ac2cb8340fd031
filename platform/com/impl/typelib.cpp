// Type libraries from C++ descriptions: registration, loading and the generic dispatcher.

#include "platform/com/typelib.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/com/impl/immortal.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"

namespace comlayer {
namespace {

// Two names count as equal when neither sorts before the other under CaseInsensitiveLess. Member
// names, parameter names and the libid text in UnRegisterTypeLib are compared this way.
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  return !CaseInsensitiveLess()(a, b) && !CaseInsensitiveLess()(b, a);
}

class TypeLib;

// Type information of one description entry. Lives as long as the process (descriptions are
// static data of modules that are never unloaded).
class TypeInfo final : public Immortal<ITypeInfo> {
 public:
  // Stores plain pointers: lib is the TypeLib that owns this entry, and desc points into that
  // library's types vector, so the vector must not grow or move once the entries exist.
  TypeInfo(TypeLib* lib, UINT index, const TypeDesc* desc) : m_lib(lib), m_index(index), m_desc(desc) {}

  const TypeDesc& GetDescription() override { return *m_desc; }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override;
  HRESULT Invoke(void* instance, MEMBERID member, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

 private:
  const FuncDesc* find(MEMBERID member, WORD flags) const;

  TypeLib* m_lib;
  UINT m_index;
  const TypeDesc* m_desc;
};

// Wraps one TypeLibDesc and owns one TypeInfo per entry of its types, built in the constructor.
// Position i in m_infos matches position i in the description, so one index serves both. The
// ITypeInfo pointers it hands out stay owned by m_infos.
class TypeLib final : public Immortal<ITypeLib> {
 public:
  explicit TypeLib(const TypeLibDesc* desc) : m_desc(desc) {
    for (std::size_t i = 0; i < desc->types.size(); ++i) {
      m_infos.push_back(std::make_unique<TypeInfo>(this, static_cast<UINT>(i), &desc->types[i]));
    }
  }
  const TypeLibDesc& GetDescription() override { return *m_desc; }
  UINT GetTypeInfoCount() override { return static_cast<UINT>(m_infos.size()); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    if (index >= m_infos.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = m_infos[index].get();
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    for (auto& ti : m_infos) {
      // GUID_NULL is excluded because EnumType gives its entries that guid. Without the test, a
      // search for GUID_NULL would return the first enumeration as if it had been asked for.
      if (ti->GetDescription().guid == guid && guid != GUID_NULL) {
        *info = ti.get();
        return S_OK;
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

 private:
  const TypeLibDesc* m_desc;
  std::vector<std::unique_ptr<TypeInfo>> m_infos;
};

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (lib == nullptr) return E_INVALIDARG;
  *lib = m_lib;
  // The index is optional, the library is not. Passing the index to GetTypeInfo of that library
  // leads back to this entry.
  if (index) *index = m_index;
  return S_OK;
}

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  // Filled before the lookup, so that after a failure the caller can tell which names were not
  // resolved. It also serves as the "not found yet" mark in the parameter loop below.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const std::string member = Utf8FromUtf16(names[0] ? names[0] : u"");
  const FuncDesc* found = nullptr;
  // The first function with the name decides the id. The getter and setter of a property can share
  // a name and an id, so it does not matter which of them is met first; find() later picks by
  // kind.
  for (const FuncDesc& f : m_desc->funcs) {
    if (sameNameIgnoringCase(f.name, member)) {
      found = &f;
      break;
    }
  }
  if (found == nullptr) return DISP_E_UNKNOWNNAME;
  ids[0] = found->memid;
  HRESULT hr = S_OK;
  // Parameter names: the position of the parameter in the member's declaration.
  for (UINT i = 1; i < count; ++i) {
    const std::string name = Utf8FromUtf16(names[i] ? names[i] : u"");
    // Goes through the functions that share the member id, so a parameter named only in a setter
    // is found too. For a member Add(a, b), the names {"Add", "b"} give the id of Add and then 1,
    // the zero-based position of b.
    for (const FuncDesc& f : m_desc->funcs) {
      if (f.memid != found->memid) continue;
      for (std::size_t k = 0; k < f.params.size() && ids[i] == DISPID_UNKNOWN; ++k) {
        if (!f.params[k].name.empty() && sameNameIgnoringCase(f.params[k].name, name)) {
          ids[i] = static_cast<MEMBERID>(k);
        }
      }
    }
    // One unknown parameter name does not end the loop: the remaining names are still resolved,
    // and the call reports the failure at the end.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// Picks the function for an id by the kinds that flags allow, trying them in the order of the
// table. With DISPATCH_METHOD | DISPATCH_PROPERTYGET, which callers pass when they cannot tell the
// two apart, a method wins over a getter. Returns null if nothing matches.
const FuncDesc* TypeInfo::find(MEMBERID member, WORD flags) const {
  static const std::pair<WORD, INVOKEKIND> order[] = {{DISPATCH_METHOD, INVOKE_FUNC},
                                                      {DISPATCH_PROPERTYGET, INVOKE_PROPERTYGET},
                                                      {DISPATCH_PROPERTYPUT, INVOKE_PROPERTYPUT},
                                                      {DISPATCH_PROPERTYPUTREF, INVOKE_PROPERTYPUTREF}};
  for (const auto& [flag, kind] : order) {
    if (!(flags & flag)) continue;
    for (const FuncDesc& f : m_desc->funcs) {
      if (f.memid == member && f.invkind == kind) return &f;
    }
  }
  return nullptr;
}

// The argument of one declared parameter: `out` is what the member receives; `temp` holds a
// converted value (owned), `held` interface references taken for the call.
HRESULT coerce(const ParamDesc& p, VARIANTARG& src, VARIANT& temp, VARIANTARG& out,
               std::vector<IUnknown*>& held) {
  const VARTYPE base = p.vt & VT_TYPEMASK;
  const bool byref = (p.vt & VT_BYREF) != 0;
  if (byref && (p.flags & PARAMFLAG_FOUT)) {
    // The member writes through this pointer into the caller's variable, so the type must match
    // exactly. A converted temporary would receive the output and then be thrown away.
    if (src.vt != p.vt || src.byref == nullptr) return DISP_E_TYPEMISMATCH;
    out = src;
    return S_OK;
  }
  if (byref && src.vt == p.vt && src.byref != nullptr) {  // [in] by reference, passed so
    out = src;
    return S_OK;
  }
  // A VARIANT parameter takes its argument unconverted. By reference it gets the address of the
  // argument itself, unless the argument already refers to another VARIANT, in which case that
  // inner one is passed on.
  if (base == VT_VARIANT) {
    if (!byref) {
      out = src;
    } else {
      out.vt = VT_VARIANT | VT_BYREF;
      out.pvarVal = (src.vt == (VT_VARIANT | VT_BYREF)) ? src.pvarVal : &src;
    }
    return S_OK;
  }
  if (base == VT_DISPATCH || base == VT_UNKNOWN) {
    if (byref) return DISP_E_TYPEMISMATCH;
    VARIANT value;
    VariantInit(&value);
    // The copy removes one level of by-reference and holds its own interface reference, which
    // keeps the object alive during QueryInterface. VariantClear below gives that reference back.
    if (FAILED(VariantCopyInd(&value, &src))) return DISP_E_TYPEMISMATCH;
    HRESULT hr = S_OK;
    void* typed = nullptr;
    if (value.vt != VT_DISPATCH && value.vt != VT_UNKNOWN) {
      hr = DISP_E_TYPEMISMATCH;
    } else if (value.punkVal != nullptr) {
      // The member expects a pointer of exactly the declared interface type, so the object is
      // asked for it; without an iid, IUnknown will do. A null object skips this step and is
      // passed as a null pointer.
      hr = value.punkVal->QueryInterface(p.iid ? *p.iid : IID_IUnknown, &typed);
      if (FAILED(hr)) hr = DISP_E_TYPEMISMATCH;
    }
    VariantClear(&value);
    if (FAILED(hr)) return hr;
    // The reference from QueryInterface must last until the member has returned; the cleanup in
    // Invoke releases it.
    if (typed) held.push_back(static_cast<IUnknown*>(typed));
    out.vt = base;
    out.byref = typed;
    return S_OK;
  }
  // No flags are passed, so the default rules of VariantChangeType apply: a true VT_BOOL given to
  // a VT_BSTR parameter arrives as "-1", and an object given to a number parameter is read through
  // its value property.
  if (HRESULT hr = VariantChangeType(&temp, &src, 0, base); FAILED(hr)) return hr;
  if (byref) {
    out.vt = p.vt;
    out.byref = &temp.llVal;  // every member of the union starts here
  } else {
    out = temp;
  }
  return S_OK;
}

// Calls a member through its thunk in four steps: find the function, check the argument count and
// naming, build one VARIANTARG per declared parameter, then pass the result or the error back.
// Parameters marked PARAMFLAG_FRETVAL are supplied here and are not counted among the caller's
// arguments.
HRESULT TypeInfo::Invoke(void* instance, MEMBERID member, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (params == nullptr || instance == nullptr) return E_INVALIDARG;
  const FuncDesc* f = find(member, flags);
  // A function without a thunk is a description only, as DispMethod creates them, and is reported
  // like a missing member.
  if (f == nullptr || f->thunk == nullptr) return DISP_E_MEMBERNOTFOUND;
  const bool put = f->invkind == INVOKE_PROPERTYPUT || f->invkind == INVOKE_PROPERTYPUTREF;
  if (put) {
    // The new value of a property is the named argument DISPID_PROPERTYPUT.
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs == nullptr ||
        params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
  } else if (params->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }
  UINT expected = 0;
  for (const ParamDesc& p : f->params) {
    if (!(p.flags & PARAMFLAG_FRETVAL)) ++expected;
  }
  // Optional parameters get no special treatment: the caller must pass exactly as many arguments
  // as there are parameters without PARAMFLAG_FRETVAL.
  if (params->cArgs != expected) return DISP_E_BADPARAMCOUNT;
  if (expected > 0 && params->rgvarg == nullptr) return E_INVALIDARG;

  const std::size_t n = f->params.size();
  // Both vectors get their full size at once and must not be resized later, because an entry of
  // args can point into temps.
  std::vector<VARIANTARG> args(n);
  std::vector<VARIANT> temps(n);
  std::vector<IUnknown*> held;
  for (auto& t : temps) VariantInit(&t);
  VARIANT ret;
  VariantInit(&ret);
  std::ptrdiff_t retIndex = -1;
  // The entries of args are not cleared, as they merely borrow from the caller, from temps or from
  // held. Clearing them as well would free the same string or object twice.
  auto cleanup = [&] {
    for (auto& t : temps) VariantClear(&t);
    for (IUnknown* p : held) p->Release();
  };

  HRESULT hr = S_OK;
  for (std::size_t i = 0; i < n; ++i) {
    const ParamDesc& p = f->params[i];
    VariantInit(&args[i]);
    if (p.flags & PARAMFLAG_FRETVAL) {
      retIndex = static_cast<std::ptrdiff_t>(i);
      // The member writes its result straight into ret: into the whole VARIANT if it returns one,
      // otherwise into the value union. In the second case ret.vt stays VT_EMPTY until the call
      // has succeeded.
      args[i].vt = p.vt;
      args[i].byref = (p.vt & VT_TYPEMASK) == VT_VARIANT ? static_cast<void*>(&ret)
                                                         : static_cast<void*>(&ret.llVal);
      continue;
    }
    // Arguments come in reverse order: the first parameter is the last element.
    const UINT pos = expected - 1 - static_cast<UINT>(i);
    hr = coerce(p, params->rgvarg[pos], temps[i], args[i], held);
    if (FAILED(hr)) {
      if (argErr) *argErr = pos;
      cleanup();
      return hr;
    }
  }

  // An error object still on the thread belongs to an earlier call; the one read after a
  // failure must be this member's own, or none.
  SetErrorInfo(0, nullptr);
  hr = f->thunk(instance, args.data());
  cleanup();
  if (FAILED(hr)) {
    VariantClear(&ret);
    // Without an EXCEPINFO the caller gets the member's own code. With one, that code moves to
    // scode and the return value becomes DISP_E_EXCEPTION.
    if (excepInfo == nullptr) return hr;
    FillExcepInfo(excepInfo, hr);
    return DISP_E_EXCEPTION;
  }
  if (retIndex >= 0) {
    const VARTYPE vt = f->params[static_cast<std::size_t>(retIndex)].vt & VT_TYPEMASK;
    // The member wrote just the raw value, so the type is added here. From this point VariantClear
    // knows how to free it, for example a returned VT_BSTR.
    if (vt != VT_VARIANT) ret.vt = vt;
    if (result) {
      // The result must be an initialized VARIANT, since its old content is released first. The
      // plain assignment then hands over ownership, so ret is not cleared on this path.
      VariantClear(result);
      *result = ret;
    } else {
      VariantClear(&ret);
    }
  }
  return hr;
}

// Guards both the library map in CreateTypeLib and the cache in GetRegisteredTypeInfo. It is not
// recursive, so it must not be held while a function that ends in CreateTypeLib is called.
std::mutex g_libsMutex;

// Both parts are hexadecimal, so version 1.10 becomes "1.a". LoadRegTypeLib reads them back with
// the same format; the two have to change together.
std::string versionKey(WORD major, WORD minor) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x.%x", major, minor);
  return buf;
}

// Hexadecimal without padding: 1033 becomes "409", and the neutral locale 0 becomes "0", the key
// that LoadRegTypeLib falls back to.
std::string lcidKey(LCID lcid) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", lcid);
  return buf;
}

const char* platformKey(SYSKIND kind) { return kind == SYS_WIN32 ? "win32" : "win64"; }

}  // namespace

// Describes a method without a thunk: its names and ids can be looked up, but TypeInfo::Invoke
// answers DISP_E_MEMBERNOTFOUND for it. The name must not be null, because a std::string is built
// from it.
FuncDesc DispMethod(MEMBERID id, const char* name, std::vector<ParamDesc> params) {
  return FuncDesc{id, name, INVOKE_FUNC, std::move(params), "method " + std::string(name), nullptr};
}

TypeDesc DispInterface(REFIID iid, const char* name, const char* help, std::vector<FuncDesc> funcs) {
  return TypeDesc{TKIND_DISPATCH, iid, name, help, 0, std::move(funcs), {}, {}};
}

TypeDesc EnumType(const char* name, std::vector<ConstDesc> constants) {
  return TypeDesc{TKIND_ENUM, GUID_NULL, name, "", 0, {}, std::move(constants), {}};
}

TypeDesc CoClass(REFCLSID clsid, const char* name, const char* help,
                 std::vector<ImplTypeDesc> implTypes) {
  return TypeDesc{TKIND_COCLASS, clsid, name, help, TYPEFLAG_FCANCREATE, {}, {}, std::move(implTypes)};
}

HRESULT GetRegisteredTypeInfo(REFGUID libid, WORD major, WORD minor, REFGUID iid,
                              ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  // Keyed by the requested version, not by the one found, so requests for 1.0 and 1.1 have
  // separate entries even if both lead to the same library. Failures are not stored, and a library
  // registered later can still be found.
  static std::map<std::tuple<GUID, WORD, WORD, GUID>, ITypeInfo*> cache;
  const auto key = std::make_tuple(libid, major, minor, iid);
  {
    std::lock_guard lock(g_libsMutex);
    if (auto it = cache.find(key); it != cache.end()) {
      *info = it->second;
      (*info)->AddRef();
      return S_OK;
    }
  }
  // The lock is released during loading, because LoadRegTypeLib reaches CreateTypeLib, which takes
  // the same mutex. Two threads may therefore load the same library at once; emplace then keeps
  // the entry that came first.
  ITypeLib* lib = nullptr;
  if (HRESULT hr = LoadRegTypeLib(libid, major, minor, LOCALE_SYSTEM_DEFAULT, &lib); FAILED(hr)) {
    return hr;
  }
  HRESULT hr = lib->GetTypeInfoOfGuid(iid, info);
  lib->Release();
  if (FAILED(hr)) return hr;
  std::lock_guard lock(g_libsMutex);
  cache.emplace(key, *info);
  return S_OK;
}

}  // namespace comlayer

using namespace comlayer;

HRESULT CreateTypeLib(const TypeLibDesc* desc, ITypeLib** lib) {
  if (desc == nullptr || lib == nullptr) return E_INVALIDARG;
  static std::map<const TypeLibDesc*, std::unique_ptr<TypeLib>> libs;  // one object per description
  std::lock_guard lock(g_libsMutex);
  auto& slot = libs[desc];
  // An empty slot means a new description, or one whose construction threw earlier; in both cases
  // the object is built now. The map is keyed by address, so the description must stay in place.
  if (!slot) slot = std::make_unique<TypeLib>(desc);
  *lib = slot.get();
  return S_OK;
}

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib) {
  if (path == nullptr || lib == nullptr) return E_INVALIDARG;
  *lib = nullptr;
  void* module = nullptr;
  HRESULT hr = LoadModule(Utf8FromUtf16(path), &module);
  // Access denied is passed on unchanged, so the caller can tell it from the other load failures,
  // which become TYPE_E_CANTLOADLIBRARY.
  if (hr == E_ACCESSDENIED) return hr;
  if (FAILED(hr)) return TYPE_E_CANTLOADLIBRARY;
  void* entry = nullptr;
  if (FAILED(ModuleFunction(module, kTypeLibResourceExport, &entry))) return TYPE_E_CANTLOADLIBRARY;
  // The description is static data inside the module, and the TypeLib keeps pointing to it. That
  // is why the module stays loaded after this function returns.
  const TypeLibDesc* desc = reinterpret_cast<ComGetTypeLibResourceFn>(entry)(1);
  if (desc == nullptr) return TYPE_E_CANTLOADLIBRARY;
  return CreateTypeLib(desc, lib);
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
  if (lib == nullptr) return E_INVALIDARG;
  *lib = nullptr;
  const std::string base = "TypeLib\\" + GuidToString(libid);
  std::vector<std::string> versions;
  HRESULT hr = RegistrySubkeys(base, versions);
  if (hr == REGDB_E_KEYMISSING) return TYPE_E_LIBNOTREGISTERED;
  if (FAILED(hr)) return TYPE_E_REGISTRYACCESS;
  std::string best;
  unsigned bestMinor = 0;
  for (const std::string& v : versions) {
    unsigned ma = 0, mi = 0;
    char extra = 0;
    // The %c catches trailing characters: "1.3" yields two fields and is accepted, "1.3x" yields
    // three and is skipped.
    if (std::sscanf(v.c_str(), "%x.%x%c", &ma, &mi, &extra) != 2) continue;
    // The major version must match, and the highest minor version not below the requested one
    // wins. With "1.0", "1.3" and "1.a" registered, a request for 1.2 picks "1.a", since minor
    // versions are compared as numbers and a is 10.
    if (ma == major && mi >= minor && (best.empty() || mi > bestMinor)) best = v, bestMinor = mi;
  }
  if (best.empty()) return TYPE_E_LIBNOTREGISTERED;
  // The locale asked for, then the neutral one, then whichever the library was registered in.
  std::vector<std::string> locales{lcidKey(lcid), "0"};
  std::vector<std::string> registered;
  RegistrySubkeys(base + "\\" + best, registered);
  locales.insert(locales.end(), registered.begin(), registered.end());
  std::string path;
  // The first path that is not empty wins, with win64 tried before win32 in each locale. The
  // subkeys FLAGS and HELPDIR also end up in the list, but RegisterTypeLib writes no platform key
  // below them.
  for (const std::string& l : locales) {
    for (const char* platform : {"win64", "win32"}) {
      if (path.empty()) RegistryGetValue(base + "\\" + best + "\\" + l + "\\" + platform, "", path);
    }
  }
  if (path.empty()) return TYPE_E_LIBNOTREGISTERED;
  const std::u16string wide = Utf16FromUtf8(path);
  if (hr = LoadTypeLib(wide.c_str(), lib); FAILED(hr)) return hr;
  // The file at the registered path may by now hold a different library, so its own libid decides.
  if ((*lib)->GetDescription().libid != libid) {
    (*lib)->Release();
    *lib = nullptr;
    return TYPE_E_LIBNOTREGISTERED;
  }
  return S_OK;
}

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  if (lib == nullptr || fullPath == nullptr) return E_INVALIDARG;
  const TypeLibDesc& d = lib->GetDescription();
  const std::string path = Utf8FromUtf16(fullPath);
  if (path.empty() || path[0] != '/') return E_INVALIDARG;
  const std::string dir = helpDir ? Utf8FromUtf16(helpDir) : path.substr(0, path.rfind('/'));
  const std::string libid = GuidToString(d.libid);
  const std::string version = versionKey(d.majorVersion, d.minorVersion);
  const std::string key = "TypeLib\\" + libid + "\\" + version;
  const HRESULT hr = RegistryEdit([&](RegistryTree& tree) -> HRESULT {
    // Removing the old key first keeps locales, platforms or paths of an earlier registration of
    // this version from surviving beside the new ones.
    tree.DeleteTree(key);
    tree.SetValue(key, "", d.helpString.empty() ? d.name : d.helpString);
    tree.SetValue(key + "\\" + lcidKey(d.lcid) + "\\" + platformKey(d.syskind), "", path);
    tree.SetValue(key + "\\FLAGS", "", "0");
    tree.SetValue(key + "\\HELPDIR", "", dir);
    for (const TypeDesc& t : d.types) {
      // Dispatch interfaces qualify as they are, others need the dual or automation flag.
      // Enumerations and coclasses get no Interface key.
      const bool automation =
          t.kind == TKIND_DISPATCH || (t.kind == TKIND_INTERFACE && (t.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)));
      if (!automation) continue;
      const std::string itf = "Interface\\" + GuidToString(t.guid);
      tree.DeleteTree(itf);
      tree.SetValue(itf, "", t.name);
      // The standard automation marshaler.
      tree.SetValue(itf + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}");
      tree.SetValue(itf + "\\TypeLib", "", libid);
      tree.SetValue(itf + "\\TypeLib", "Version", version);
    }
    return S_OK;
  });
  return FAILED(hr) ? TYPE_E_REGISTRYACCESS : S_OK;
}

HRESULT UnRegisterTypeLib(REFGUID libidGuid, WORD major, WORD minor, LCID, SYSKIND) {
  const std::string libid = GuidToString(libidGuid);
  const std::string base = "TypeLib\\" + libid;
  const std::string key = base + "\\" + versionKey(major, minor);
  const HRESULT hr = RegistryEdit([&](RegistryTree& tree) -> HRESULT {
    if (tree.Find(key) == nullptr) return TYPE_E_REGISTRYACCESS;
    tree.DeleteTree(key);
    // The library key goes once its last version has gone; while others remain, it stays.
    if (tree.Find(base)->subkeys.empty()) tree.DeleteTree(base);
    if (RegistryKey* interfaces = tree.Find("Interface")) {
      // The names are collected first and deleted afterwards, because deleting from subkeys inside
      // the loop would invalidate its iterator.
      std::vector<std::string> mine;
      for (const auto& [name, itf] : interfaces->subkeys) {
        auto lib = itf->subkeys.find("TypeLib");
        if (lib == itf->subkeys.end()) continue;
        auto value = lib->second->values.find("");
        if (value != lib->second->values.end() && sameNameIgnoringCase(value->second, libid)) {
          mine.push_back(name);
        }
      }
      for (const std::string& name : mine) tree.DeleteTree("Interface\\" + name);
    }
    return S_OK;
  });
  return hr;
}

// Frees the strings that FillExcepInfo stored and resets the structure, so a second call finds
// null strings and frees nothing twice.
void ClearExcepInfo(EXCEPINFO* e) {
  if (e == nullptr) return;
  SysFreeString(e->bstrSource);
  SysFreeString(e->bstrDescription);
  SysFreeString(e->bstrHelpFile);
  *e = EXCEPINFO{};
}

// Overwrites the structure without freeing old strings, so a used one must go through
// ClearExcepInfo first. The scode is set even if the thread has no error object; the texts then
// stay null.
void FillExcepInfo(EXCEPINFO* e, HRESULT hr) {
  if (e == nullptr) return;
  *e = EXCEPINFO{};
  e->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    info->GetSource(&e->bstrSource);
    info->GetDescription(&e->bstrDescription);
    info->GetHelpFile(&e->bstrHelpFile);
    info->GetHelpContext(&e->dwHelpContext);
    info->Release();
  }
}
