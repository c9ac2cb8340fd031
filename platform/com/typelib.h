#pragma once
// Type libraries described in C++. A server module describes its library (interfaces with
// their dispatch ids, names, parameters and help strings, enums, coclasses) as a TypeLibDesc
// and exports it as its TYPELIB resource:
//
//   extern "C" const TypeLibDesc* ComGetTypeLibResource(int id);
//
// RegisterTypeLib writes the library into the registry (TypeLib\{LIBID}\<major.minor> and
// Interface\{IID} for the automation interfaces); LoadRegTypeLib finds it there, loads the
// module by its registered path and asks it for the description. Without registration,
// LoadRegTypeLib answers TYPE_E_LIBNOTREGISTERED.
//
// The description drives a generic IDispatch: ITypeInfo::GetIDsOfNames (member and parameter
// names, case-insensitive) and ITypeInfo::Invoke (arguments in reverse order, coerced to the
// declared types, property puts with DISPID_PROPERTYPUT, by-reference outs, [retval] into the
// result; a failing method fills EXCEPINFO from the thread's error object and answers
// DISP_E_EXCEPTION). Members are bound to C++ member functions; their parameter types come
// from the member function's signature:
//
//   DualInterface<IAccount>("IAccount", "IAccount Interface", {
//       PropGet<&IAccount::get_balance>(1, "balance", Retval("pVal")),
//       PropPut<&IAccount::put_balance>(1, "balance", In()),
//       Method<&IAccount::transfer>(2, "transfer", In("amount"), Out("fee"), Retval("ok")),
//   })
//
// ITypeInfo and ITypeLib here are reduced to what dispatching and registration need; they
// hand out the C++ description instead of TYPEATTR and FUNCDESC records.

#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/comtypes.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };
enum TYPEKIND { TKIND_ENUM = 0, TKIND_INTERFACE = 3, TKIND_DISPATCH = 4, TKIND_COCLASS = 5 };
enum INVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
};

inline constexpr USHORT PARAMFLAG_NONE = 0;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
inline constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr int IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;

// Calls the member on an interface pointer with the arguments in declaration order, each
// already of its declared type (see ParamDesc).
using InvokeThunk = HRESULT (*)(void* instance, VARIANTARG* args);

struct ParamDesc {
  std::string name;     // empty for the value of a property put
  VARTYPE vt;           // base type, with VT_BYREF for pointers
  USHORT flags;         // PARAMFLAG_*
  const IID* iid;       // interface parameters (VT_DISPATCH, VT_UNKNOWN): the interface asked
};

struct FuncDesc {
  MEMBERID memid;
  std::string name;
  INVOKEKIND invkind;
  std::vector<ParamDesc> params;
  std::string helpString;
  InvokeThunk thunk;  // null for dispinterface members implemented by clients
};

struct ConstDesc {
  std::string name;
  LONG value;
};

struct ImplTypeDesc {
  IID iid;
  int flags;  // IMPLTYPEFLAG_*
};

struct TypeDesc {
  TYPEKIND kind;
  GUID guid;  // GUID_NULL for an enum without one
  std::string name;
  std::string helpString;
  WORD flags;                           // TYPEFLAG_*
  std::vector<FuncDesc> funcs;          // interfaces, dispinterfaces
  std::vector<ConstDesc> constants;     // enums
  std::vector<ImplTypeDesc> implTypes;  // coclasses
};

struct TypeLibDesc {
  GUID libid;
  WORD majorVersion;
  WORD minorVersion;
  LCID lcid;
  SYSKIND syskind;
  std::string name;
  std::string helpString;
  std::vector<TypeDesc> types;
};

struct ITypeInfo : IUnknown {
  static constexpr IID kIid = MakeGuid("00020401-0000-0000-C000-000000000046");
  virtual const TypeDesc& GetDescription() = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  // instance: the interface pointer the description's members are bound to.
  virtual HRESULT Invoke(void* instance, MEMBERID member, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;

 protected:
  ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
  static constexpr IID kIid = MakeGuid("00020402-0000-0000-C000-000000000046");
  virtual const TypeLibDesc& GetDescription() = 0;
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;

 protected:
  ~ITypeLib() = default;
};

inline constexpr const IID& IID_ITypeInfo = ITypeInfo::kIid;
inline constexpr const IID& IID_ITypeLib = ITypeLib::kIid;

// The export a server module provides in place of a TYPELIB resource.
using ComGetTypeLibResourceFn = const TypeLibDesc* (*)(int id);
inline constexpr const char* kTypeLibResourceExport = "ComGetTypeLibResource";

// Wraps a description (which must outlive the process's use of it, as static data does).
HRESULT CreateTypeLib(const TypeLibDesc* desc, ITypeLib** lib);
// Loads "<absolute path of a module>" and takes its TYPELIB resource 1.
HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib);
// Looks the library up in the registry: same major version, minor at least the one asked.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

namespace comlayer {
// The type information of interface iid in the registered library libid, loaded on first use
// and kept for the life of the process. A failure is not remembered: a later call after
// registration succeeds.
HRESULT GetRegisteredTypeInfo(REFGUID libid, WORD major, WORD minor, REFGUID iid,
                              ITypeInfo** info);
}  // namespace comlayer

// Fills EXCEPINFO from the calling thread's error object (taken), with scode hr.
void FillExcepInfo(EXCEPINFO* excepInfo, HRESULT hr);
// Clears the BSTRs of an EXCEPINFO and zeroes it.
void ClearExcepInfo(EXCEPINFO* excepInfo);

// ---- building descriptions ----------------------------------------------------------------

namespace comlayer {

struct ParamSpec {
  const char* name;
  USHORT flags;
};
inline ParamSpec In(const char* name = "") { return {name, PARAMFLAG_FIN}; }
inline ParamSpec Out(const char* name) { return {name, PARAMFLAG_FOUT}; }
inline ParamSpec InOut(const char* name) { return {name, PARAMFLAG_FIN | PARAMFLAG_FOUT}; }
inline ParamSpec Retval(const char* name) { return {name, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}; }

namespace detail {

// The automation type of a C++ parameter type, and how to read it from a VARIANTARG that
// holds exactly that type.
template <class T, class = void>
struct ArgType;

#define COMLAYER_ARG_TYPE(T, VT, FIELD)                          \
  template <>                                                    \
  struct ArgType<T> {                                            \
    static constexpr VARTYPE vt = VT;                            \
    static const IID* iid() { return nullptr; }                  \
    static T get(VARIANTARG& v) { return v.FIELD; }              \
  };
COMLAYER_ARG_TYPE(LONG, VT_I4, lVal)
COMLAYER_ARG_TYPE(LONG*, VT_I4 | VT_BYREF, plVal)
COMLAYER_ARG_TYPE(SHORT, VT_I2, iVal)
COMLAYER_ARG_TYPE(SHORT*, VT_I2 | VT_BYREF, piVal)
COMLAYER_ARG_TYPE(BYTE, VT_UI1, bVal)
COMLAYER_ARG_TYPE(BYTE*, VT_UI1 | VT_BYREF, pbVal)
COMLAYER_ARG_TYPE(LONGLONG, VT_I8, llVal)
COMLAYER_ARG_TYPE(LONGLONG*, VT_I8 | VT_BYREF, pllVal)
COMLAYER_ARG_TYPE(FLOAT, VT_R4, fltVal)
COMLAYER_ARG_TYPE(FLOAT*, VT_R4 | VT_BYREF, pfltVal)
COMLAYER_ARG_TYPE(DOUBLE, VT_R8, dblVal)
COMLAYER_ARG_TYPE(DOUBLE*, VT_R8 | VT_BYREF, pdblVal)
COMLAYER_ARG_TYPE(CY, VT_CY, cyVal)
COMLAYER_ARG_TYPE(CY*, VT_CY | VT_BYREF, pcyVal)
COMLAYER_ARG_TYPE(BSTR, VT_BSTR, bstrVal)
COMLAYER_ARG_TYPE(BSTR*, VT_BSTR | VT_BYREF, pbstrVal)
COMLAYER_ARG_TYPE(VARIANT*, VT_VARIANT | VT_BYREF, pvarVal)
#undef COMLAYER_ARG_TYPE

template <>
struct ArgType<VARIANT> {
  static constexpr VARTYPE vt = VT_VARIANT;
  static const IID* iid() { return nullptr; }
  static VARIANT get(VARIANTARG& v) { return v; }  // shallow, as COM passes a VARIANT
};

// Interface pointers: the generic Invoke stores the pointer it obtained with QueryInterface
// for the declared IID in `byref`.
template <class I>
struct ArgType<I*, std::enable_if_t<std::is_base_of_v<IUnknown, I>>> {
  static constexpr VARTYPE vt = std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN;
  static const IID* iid() { return &uuidof<I>(); }
  static I* get(VARIANTARG& v) { return static_cast<I*>(v.byref); }
};
template <class I>
struct ArgType<I**, std::enable_if_t<std::is_base_of_v<IUnknown, I>>> {
  static constexpr VARTYPE vt =
      (std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN) | VT_BYREF;
  static const IID* iid() { return &uuidof<I>(); }
  // An I* has the address of its IUnknown (interfaces derive singly from IUnknown), so the
  // slot of the VARIANT can hold it.
  static I** get(VARIANTARG& v) { return reinterpret_cast<I**>(v.ppunkVal); }
};

template <auto M>
struct MemberTraits;
template <class I, class... A, HRESULT (I::*M)(A...)>
struct MemberTraits<M> {
  using Interface = I;
  static constexpr std::size_t arity = sizeof...(A);

  static std::vector<ParamDesc> params(std::initializer_list<ParamSpec> specs) {
    std::vector<ParamDesc> out;
    auto spec = specs.begin();
    (void)spec;
    ((out.push_back(ParamDesc{spec->name, ArgType<A>::vt, spec->flags, ArgType<A>::iid()}),
      ++spec),
     ...);
    return out;
  }

  static HRESULT invoke(void* instance, VARIANTARG* args) {
    return call(static_cast<I*>(instance), args, std::index_sequence_for<A...>{});
  }

 private:
  template <std::size_t... K>
  static HRESULT call(I* self, VARIANTARG* args, std::index_sequence<K...>) {
    return (self->*M)(ArgType<A>::get(args[K])...);
  }
};

template <auto M, class... S>
FuncDesc Member(MEMBERID id, const char* name, INVOKEKIND kind, std::string help, S... specs) {
  using Traits = MemberTraits<M>;
  static_assert(sizeof...(S) == Traits::arity, "one parameter spec per parameter");
  return FuncDesc{id, name, kind, Traits::params({specs...}), std::move(help), &Traits::invoke};
}

}  // namespace detail

// A method; its help string is "method <name>".
template <auto M, class... S>
FuncDesc Method(MEMBERID id, const char* name, S... specs) {
  return detail::Member<M>(id, name, INVOKE_FUNC, "method " + std::string(name),
                           specs...);
}
// The get and the put of a property; help string "property <name>".
template <auto M, class... S>
FuncDesc PropGet(MEMBERID id, const char* name, S... specs) {
  return detail::Member<M>(id, name, INVOKE_PROPERTYGET,
                           "property " + std::string(name), specs...);
}
template <auto M, class... S>
FuncDesc PropPut(MEMBERID id, const char* name, S... specs) {
  return detail::Member<M>(id, name, INVOKE_PROPERTYPUT,
                           "property " + std::string(name), specs...);
}

// A member of a dispinterface that clients implement: types given, nothing to bind.
FuncDesc DispMethod(MEMBERID id, const char* name, std::vector<ParamDesc> params);

// A dual interface I: derives from IDispatch, marked dual and oleautomation.
template <class I>
TypeDesc DualInterface(const char* name, const char* help, std::vector<FuncDesc> funcs) {
  return TypeDesc{TKIND_INTERFACE, uuidof<I>(), name, help,
                  static_cast<WORD>(TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION), std::move(funcs),
                  {}, {}};
}
TypeDesc DispInterface(REFIID iid, const char* name, const char* help,
                       std::vector<FuncDesc> funcs);
TypeDesc EnumType(const char* name, std::vector<ConstDesc> constants);
TypeDesc CoClass(REFCLSID clsid, const char* name, const char* help,
                 std::vector<ImplTypeDesc> implTypes);

}  // namespace comlayer
