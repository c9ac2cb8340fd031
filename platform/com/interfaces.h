/*
 * Declares the contracts through which objects and their callers meet: identity and lifetime,
 * late-bound calls, creation, error details, event connections, class information and the global
 * table. Apart from the typed QueryInterface there is no behaviour here, just pure virtual slots
 * for implementations to fill. A caller starts from one interface pointer, asks QueryInterface for
 * others by IID, and balances the references it receives with Release. Events run the other way: a
 * sink is handed to a connection point through Advise, and the cookie from that call is what
 * Unadvise needs.
 */
#pragma once
// The COM and OLE Automation interfaces the layer implements or calls, with their documented
// IIDs. Interfaces are abstract classes whose methods are in the documented slot order; the
// vtable follows the C++ ABI of this platform, not the Windows binary layout.

#include "platform/com/bstr.h"
#include "platform/com/comtypes.h"
#include "platform/com/variant.h"

struct ITypeInfo;
struct ITypeLib;

struct IUnknown {
  // Derived interfaces declare a kIid of their own because static members are inherited: without
  // one, a derived interface would present its base's identifier as its own.
  static constexpr IID kIid = MakeGuid("00000000-0000-0000-C000-000000000046");
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  // Typed QueryInterface.
  template <class Q>
  HRESULT QueryInterface(Q** object) {
    // The callee stores through a void**, so it must write a pointer already converted to the Q
    // subobject; with several interface bases that address can differ from the start of the
    // object. A class that overrides the two-argument form hides this template from calls on the
    // class itself unless it adds a using declaration.
    return QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(object));
  }

 protected:
  // Being non-virtual, it also adds no entries to the vtable, so the first slots stay
  // QueryInterface, AddRef and Release.
  ~IUnknown() = default;  // objects are destroyed through Release, never through delete
};

struct DISPPARAMS {
  VARIANTARG* rgvarg;          // arguments in reverse order: rgvarg[cArgs - 1] is the first
  // Named arguments sit at the front of rgvarg, paired by index with these ids. In a property put
  // cNamedArgs is 1, entry 0 is DISPID_PROPERTYPUT and rgvarg[0] holds the new value.
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  // When not null, the receiver calls this before reading the strings. The receiver also frees the
  // three BSTRs.
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// Bits of Invoke's flags. A caller that can't tell a method from a property read passes 0x1 | 0x2
// = 0x3, so test with & rather than ==.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

struct IDispatch : IUnknown {
  static constexpr IID kIid = MakeGuid("00020400-0000-0000-C000-000000000046");
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                DISPID* dispids) = 0;
  // argErr is an index into rgvarg and so counts from the last argument: with three arguments, 0
  // means the third.
  virtual HRESULT Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
  static constexpr IID kIid = MakeGuid("00000001-0000-0000-C000-000000000046");
  // A non-null outer asks for aggregation; the iid must then be IUnknown's, since the outer object
  // needs the inner object's own IUnknown to control its lifetime.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IErrorInfo : IUnknown {
  static constexpr IID kIid = MakeGuid("1CF2B120-547D-101B-8E65-08002B2BD119");
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  static constexpr IID kIid = MakeGuid("22F03340-547D-101B-8E65-08002B2BD119");
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
  static constexpr IID kIid = MakeGuid("DF0B3D60-548F-101B-8E65-08002B2BD119");
  // Answers S_OK for yes and S_FALSE for no. Both are success codes, so compare with S_OK instead
  // of testing for failure.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

struct IConnectionPointContainer;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  static constexpr IID kIid = MakeGuid("B196B287-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** clone) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
  static constexpr IID kIid = MakeGuid("B196B286-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The sink is asked for the interface that GetConnectionInterface names, and a reference to it
  // is kept until Unadvise. If the sink also holds the source, neither is freed until that call
  // breaks the cycle.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  static constexpr IID kIid = MakeGuid("B196B285-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** clone) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr IID kIid = MakeGuid("B196B284-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

struct IPropertyNotifySink : IUnknown {
  static constexpr IID kIid = MakeGuid("9BFBBC02-EFF1-101A-84ED-00AA00341D07");
  // Sent after the change, whereas OnRequestEdit comes before it and can refuse with S_FALSE.
  // DISPID_UNKNOWN as the member means that several properties may be affected.
  virtual HRESULT OnChanged(DISPID member) = 0;
  virtual HRESULT OnRequestEdit(DISPID member) = 0;

 protected:
  ~IPropertyNotifySink() = default;
};

struct IProvideClassInfo : IUnknown {
  static constexpr IID kIid = MakeGuid("B196B283-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo2 : IProvideClassInfo {
  static constexpr IID kIid = MakeGuid("A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851");
  virtual HRESULT GetGUID(DWORD kind, GUID* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

// The process-wide Global Interface Table (see runtime.h).
struct IGlobalInterfaceTable : IUnknown {
  static constexpr IID kIid = MakeGuid("00000146-0000-0000-C000-000000000046");
  // The table holds a reference from here until RevokeInterfaceFromGlobal, so a cookie that is not
  // revoked keeps the object alive. The cookie, not the pointer, is what travels between threads.
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};

inline constexpr CLSID CLSID_StdGlobalInterfaceTable =
    MakeGuid("00000323-0000-0000-C000-000000000046");

// References rather than copies: each name denotes the same object as the interface's kIid, so the
// two spellings can't drift apart.
inline constexpr const IID& IID_IUnknown = IUnknown::kIid;
inline constexpr const IID& IID_IDispatch = IDispatch::kIid;
inline constexpr const IID& IID_IClassFactory = IClassFactory::kIid;
inline constexpr const IID& IID_IErrorInfo = IErrorInfo::kIid;
inline constexpr const IID& IID_ICreateErrorInfo = ICreateErrorInfo::kIid;
inline constexpr const IID& IID_ISupportErrorInfo = ISupportErrorInfo::kIid;
inline constexpr const IID& IID_IEnumConnections = IEnumConnections::kIid;
inline constexpr const IID& IID_IConnectionPoint = IConnectionPoint::kIid;
inline constexpr const IID& IID_IEnumConnectionPoints = IEnumConnectionPoints::kIid;
inline constexpr const IID& IID_IConnectionPointContainer = IConnectionPointContainer::kIid;
inline constexpr const IID& IID_IPropertyNotifySink = IPropertyNotifySink::kIid;
inline constexpr const IID& IID_IProvideClassInfo = IProvideClassInfo::kIid;
inline constexpr const IID& IID_IProvideClassInfo2 = IProvideClassInfo2::kIid;
inline constexpr const IID& IID_IGlobalInterfaceTable = IGlobalInterfaceTable::kIid;
