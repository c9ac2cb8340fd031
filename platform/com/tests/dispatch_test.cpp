// The test server in this process: class factories, the module, the generic dispatcher over
// the type library, error information, connection points and enumerators.

#include <dlfcn.h>

#include <thread>

#include "platform/com/atl.h"
#include "platform/com/registry.h"
#include "platform/com/tests/testserver.h"
#include "platform/com/tests/testsupport.h"

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;
using comtest::i4;
using comtest::invoke;

namespace {

// Exercises a COM server loaded as a module into the test process, from registry lookup to calls,
// errors and events. For each test the fixture enters an apartment, switches to the in-memory
// registry and registers the server; the tests then create a calculator by its ProgID or call the
// module's exported functions directly. Calls go either through the vtable or through IDispatch,
// where the registered type library supplies names and types. The enumerator test at the end uses
// no fixture and fills its enumerator by hand.
class ComServerTest : public testing::Test {
 protected:
  // Registers again for each test, so a test that removes the type library does not leave the next
  // one without it.
  void SetUp() override {
    comlayer::RegistryUseMemory();
    ASSERT_EQ(S_OK, comtest::registerTestServer());
  }

  // Uses EXPECT because a GoogleTest ASSERT cannot leave a function that returns a value. On
  // failure the result is null, so a caller that dereferences it should ASSERT it first.
  CComPtr<ICalculator> create() {
    CComPtr<ICalculator> calc;
    CLSID clsid{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(u"ComLayerTest.Calculator", &clsid));
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, &calc));
    return calc;
  }

  // The cast is unchecked: `Fn` must be the exact signature of the export called `name`.
  template <class Fn>
  Fn serverEntry(const char* name) {
    void* module = nullptr;
    void* fn = nullptr;
    EXPECT_EQ(S_OK, comlayer::LoadModule(COMLAYER_TESTSERVER, &module));
    EXPECT_EQ(S_OK, comlayer::ModuleFunction(module, name, &fn));
    return reinterpret_cast<Fn>(fn);
  }

  // As a member it is built before SetUp and destroyed after the test body's locals, so smart
  // pointers in a test release their objects while the apartment still exists.
  comtest::Apartment apartment_;
};

// First in this file: the type information is kept once loaded.
TEST_F(ComServerTest, LateBoundCallsFailWhileTheTypeLibraryIsNotRegistered) {
  // SetUp has just registered the library, so it is taken away here; the class registration stays
  // and the object can still be created.
  ASSERT_EQ(S_OK, UnRegisterTypeLib(LIBID_ComLayerTest, 1, 0, 0, SYS_WIN64));
  ITypeLib* lib = nullptr;
  EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_ComLayerTest, 1, 0, 0, &lib));
  CComPtr<ICalculator> calc = create();
  ASSERT_TRUE(calc);
  LPOLESTR name = const_cast<LPOLESTR>(u"add");
  DISPID id = 0;
  EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, calc->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(TYPE_E_LIBNOTREGISTERED,
            calc->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr));
  LONG sum = 0;
  EXPECT_EQ(S_OK, calc->add(1, 2, &sum));  // early binding needs no type library
  EXPECT_EQ(3, sum);

  // Registered again, the library is found.
  ASSERT_EQ(S_OK, serverEntry<DllRegisterServerFn>("DllRegisterServer")());
  // The same object succeeds now, so its earlier failure to load the type information was not
  // remembered.
  EXPECT_EQ(S_OK, calc->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
  EXPECT_EQ(3, id);
}

TEST_F(ComServerTest, CreatesClassesThroughTheRegistry) {
  CLSID clsid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"ComLayerTest.Calculator.1", &clsid));
  EXPECT_EQ(CLSID_Calculator, clsid);
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"comlayertest.CALCULATOR", &clsid));  // keys ignore case
  EXPECT_EQ(CLSID_Calculator, clsid);
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"ComLayerTest.Nothing", &clsid));
  // A backslash would make the name a path to a nested key; it has to fail like an unknown ProgID.
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"CLSID\\{6E3B1A41-2C57-4D8E-9F1A-0B6C2D7E8F01}", &clsid));
  LPOLESTR progId = nullptr;
  // The lookup by CLSID gives the versioned ProgID, in memory that the caller frees with
  // CoTaskMemFree.
  ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_Calculator, &progId));
  EXPECT_EQ(std::u16string(u"ComLayerTest.Calculator.1"), progId);
  CoTaskMemFree(progId);

  CComPtr<ICalculator> calc = create();
  ASSERT_TRUE(calc);
  CComPtr<IUnknown> unknown;
  EXPECT_EQ(S_OK, calc.QueryInterface(&unknown));
  CComPtr<IClassFactory> notAnInterface;
  EXPECT_EQ(E_NOINTERFACE, calc.QueryInterface(&notAnInterface));

  // Failures, each from where it arises.
  const std::string server = COMLAYER_TESTSERVER;
  const std::string other = comlayer::GuidToString(CLSID_NotInServer);
  struct Case {
    // Each path is written to the same InprocServer32 key, replacing the one before, so only the
    // module location differs between the cases.
    std::string path;
    HRESULT hr;
  } cases[] = {
      {server, CLASS_E_CLASSNOTAVAILABLE},               // the module does not have the class
      {"libcomlayer_testserver.so", E_ACCESSDENIED},      // only absolute paths are loaded
      {"/nonexistent/libnothing.so", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(S_OK, comlayer::RegistryEdit([&](comlayer::RegistryTree& t) {
                return t.SetValue("CLSID\\" + other + "\\InprocServer32", "", c.path);
              }));
    CComPtr<IUnknown> object;
    EXPECT_EQ(c.hr, CoCreateInstance(CLSID_NotInServer, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IUnknown, reinterpret_cast<void**>(&object)))
        << c.path;
  }
  CComPtr<IUnknown> object;
  // This CLSID has no registry entry at all, so the lookup fails before a module is involved,
  // unlike the cases above.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(MakeGuid("00000000-1111-2222-3333-444444444444"),
                                                  nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                  reinterpret_cast<void**>(&object)));
  // Apartments are entered per thread: `apartment_` covers only the test's own thread, so a new
  // thread starts without one.
  std::thread([&] {
    IUnknown* p = nullptr;
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_Calculator, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, reinterpret_cast<void**>(&p)));
  }).join();
}

TEST_F(ComServerTest, ModuleCountsLiveObjectsAndServerLocks) {
  auto canUnload = serverEntry<DllCanUnloadNowFn>("DllCanUnloadNow");
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Calculator, CLSCTX_INPROC_SERVER, nullptr,
                                   IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  EXPECT_EQ(S_OK, canUnload());  // a class factory alone does not hold the module
  {
    // The inner scope releases the calculator before the module is asked again: S_FALSE while it
    // lives, S_OK after.
    CComPtr<ICalculator> calc;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, uuidof<ICalculator>(), reinterpret_cast<void**>(&calc)));
    EXPECT_EQ(S_FALSE, canUnload());
  }
  EXPECT_EQ(S_OK, canUnload());
  // A server lock holds the module with no object alive, and needs a matching LockServer(FALSE) to
  // let go.
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  EXPECT_EQ(S_FALSE, canUnload());
  EXPECT_EQ(S_OK, factory->LockServer(FALSE));
  EXPECT_EQ(S_OK, canUnload());

  auto getClassObject = serverEntry<DllGetClassObjectFn>("DllGetClassObject");
  IUnknown* none = nullptr;
  // Calling the export directly skips the registry, so this error comes from the module's own
  // class lookup.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(CLSID_NotInServer, IID_IClassFactory,
                                                      reinterpret_cast<void**>(&none)));
  CComPtr<IClassFactory> again;
  ASSERT_EQ(S_OK, getClassObject(CLSID_Calculator, IID_IClassFactory, reinterpret_cast<void**>(&again)));
  EXPECT_EQ(factory.p, again.p);  // created once, then cached
}

// An outer object that aggregates a calculator.
struct Outer : IUnknown {
  // Starts at 1 for the test itself, which keeps the object on its stack.
  ULONG refs = 1;
  IUnknown* inner = nullptr;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // An aggregate has one identity, so IUnknown is answered by the outer object. Everything else
    // goes to the inner object's own IUnknown.
    if (iid == IID_IUnknown) return *out = this, AddRef(), S_OK;
    return inner->QueryInterface(iid, out);
  }
  ULONG AddRef() override { return ++refs; }
  // Does not delete at zero because the object is a local variable.
  ULONG Release() override { return --refs; }
};

TEST_F(ComServerTest, ClassesCanBeAggregated) {
  Outer outer;
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Calculator, CLSCTX_INPROC_SERVER, nullptr,
                                   IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  void* p = nullptr;
  // With an outer object only IID_IUnknown may be requested: the outer needs the inner's private
  // IUnknown to control its lifetime.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, uuidof<ICalculator>(), &p));
  ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
  ICalculator* calc = nullptr;
  // Asked through the private IUnknown, the inner object hands out ICalculator, whose reference is
  // counted on `outer`: 1 becomes 2.
  ASSERT_EQ(S_OK, outer.inner->QueryInterface(uuidof<ICalculator>(), reinterpret_cast<void**>(&calc)));
  EXPECT_EQ(2u, outer.refs);  // the inner interface counts on the outer object
  IUnknown* identity = nullptr;
  // Goes through the calculator's delegating QueryInterface to `outer`, which returns itself. The
  // count is 3 until the two releases below bring it back to 1.
  ASSERT_EQ(S_OK, calc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
  identity->Release();
  calc->Release();
  EXPECT_EQ(1u, outer.refs);
  // The private IUnknown keeps its own count, held only by `outer.inner`, so this release ends the
  // inner object.
  EXPECT_EQ(0u, outer.inner->Release());
}

TEST_F(ComServerTest, FindsNamesIgnoringCase) {
  CComPtr<ICalculator> calc = create();
  // The first name is the member and the others are its parameters. The result is 4, the DISPID of
  // divide, followed by the zero-based positions 1 for `b` and 3 for `quotient`, which comes after
  // `remainder` at 2.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"DiViDe"), const_cast<LPOLESTR>(u"B"),
                      const_cast<LPOLESTR>(u"QUOTIENT")};
  DISPID ids[3] = {};
  ASSERT_EQ(S_OK, calc->GetIDsOfNames(IID_NULL, names, 3, 0, ids));
  EXPECT_EQ(4, ids[0]);
  EXPECT_EQ(1, ids[1]);
  EXPECT_EQ(3, ids[2]);

  LPOLESTR unknownParam[] = {const_cast<LPOLESTR>(u"add"), const_cast<LPOLESTR>(u"c")};
  // One unknown parameter fails the call, yet the ids that were found are still filled in: 3 for
  // add, DISPID_UNKNOWN for `c`.
  EXPECT_EQ(DISP_E_UNKNOWNNAME, calc->GetIDsOfNames(IID_NULL, unknownParam, 2, 0, ids));
  EXPECT_EQ(3, ids[0]);
  EXPECT_EQ(DISPID_UNKNOWN, ids[1]);
  LPOLESTR unknownMember[] = {const_cast<LPOLESTR>(u"subtract")};
  EXPECT_EQ(DISP_E_UNKNOWNNAME, calc->GetIDsOfNames(IID_NULL, unknownMember, 1, 0, ids));
  EXPECT_EQ(DISPID_UNKNOWN, ids[0]);
  // The first argument is reserved and must be IID_NULL; any other IID is refused before names are
  // looked up.
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, calc->GetIDsOfNames(IID_IDispatch, unknownMember, 1, 0, ids));
}

TEST_F(ComServerTest, InvokesPropertiesMethodsAndOuts) {
  CComPtr<ICalculator> calc = create();
  CComVariant result;

  // The total of 7 set here is what the later steps of this test count on: scale, makeChild and
  // absorb.
  ASSERT_EQ(S_OK, comtest::putProperty(calc, u"Total", i4(7)));
  // Late-bound callers that cannot tell a property read from a method call pass both flags, so the
  // property must accept the combination.
  ASSERT_EQ(S_OK, invoke(calc, u"total", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &result));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(7, result.lVal);

  CComVariant name(u"calc\u00e9");
  ASSERT_EQ(S_OK, comtest::putProperty(calc, u"name", name));
  ASSERT_EQ(S_OK, invoke(calc, u"name", DISPATCH_PROPERTYGET, {}, &result));
  EXPECT_EQ(VT_BSTR, result.vt);
  EXPECT_EQ(std::u16string(u"calc\u00e9"), result.bstrVal);

  // VARIANT properties keep whatever they are given.
  CComVariant memo;
  memo.vt = VT_BSTR;
  // The string has a NUL in the middle, so it is made and compared by length; a NUL-terminated
  // copy would end after "a". `memo` owns it from here.
  memo.bstrVal = SysAllocStringLen(u"a\0b", 3);
  ASSERT_EQ(S_OK, comtest::putProperty(calc, u"memo", memo));
  ASSERT_EQ(S_OK, invoke(calc, u"memo", DISPATCH_PROPERTYGET, {}, &result));
  EXPECT_EQ(VT_BSTR, result.vt);
  EXPECT_EQ(std::u16string(u"a\0b", 3), std::u16string(result.bstrVal, SysStringLen(result.bstrVal)));

  // Arguments are coerced to the declared types.
  CComVariant two(u"2");
  // The string "2" is converted to the LONG that add declares, giving 2 + 3 = 5.
  ASSERT_EQ(S_OK, invoke(calc, u"add", DISPATCH_METHOD, {two, i4(3)}, &result));
  EXPECT_EQ(5, result.lVal);

  // A by-reference out and the retval.
  LONG remainder = -1;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_I4 | VT_BYREF;
  out.plVal = &remainder;
  ASSERT_EQ(S_OK, invoke(calc, u"divide", DISPATCH_METHOD, {i4(17), i4(5), out}, &result));
  EXPECT_EQ(3, result.lVal);
  EXPECT_EQ(2, remainder);

  // [in] BSTR*: passed by value or by reference.
  CComVariant first(u"ab");
  // The by-reference VARIANT holds only the address of this BSTR, so the string stays the test's
  // own and is freed after the call.
  BSTR referenced = SysAllocString(u"xy");
  VARIANT firstByRef;
  VariantInit(&firstByRef);
  firstByRef.vt = VT_BSTR | VT_BYREF;
  firstByRef.pbstrVal = &referenced;
  CComVariant second(u"cd");
  ASSERT_EQ(S_OK, invoke(calc, u"concat", DISPATCH_METHOD, {first, second}, &result));
  EXPECT_EQ(std::u16string(u"abcd"), result.bstrVal);
  ASSERT_EQ(S_OK, invoke(calc, u"concat", DISPATCH_METHOD, {firstByRef, second}, &result));
  EXPECT_EQ(std::u16string(u"xycd"), result.bstrVal);
  SysFreeString(referenced);

  // VARIANT parameters are passed as they come.
  CComVariant half(0.5);
  // A double passes through unconverted: 0.5 times the total of 7 gives 3.5, still a VT_R8.
  ASSERT_EQ(S_OK, invoke(calc, u"scale", DISPATCH_METHOD, {half}, &result));
  EXPECT_EQ(VT_R8, result.vt);
  EXPECT_DOUBLE_EQ(3.5, result.dblVal);

  // Interfaces as results and as arguments.
  ASSERT_EQ(S_OK, invoke(calc, u"makeChild", DISPATCH_METHOD, {}, &result));
  ASSERT_EQ(VT_DISPATCH, result.vt);
  CComPtr<ICalculator> child;
  // Takes a reference of its own, because `result` is overwritten by the next invoke while the
  // child is still needed.
  ASSERT_EQ(S_OK, result.pdispVal->QueryInterface(&child));
  LONG childTotal = 0;
  child->get_total(&childTotal);
  // A child starts one above its parent's total, 7 + 1 = 8, and absorbing it below gives 7 + 8 =
  // 15.
  EXPECT_EQ(8, childTotal);
  CComVariant childArg(static_cast<IDispatch*>(child.p));
  ASSERT_EQ(S_OK, invoke(calc, u"absorb", DISPATCH_METHOD, {childArg}, &result));
  EXPECT_EQ(15, result.lVal);
}

TEST_F(ComServerTest, RefusesWrongArguments) {
  CComPtr<ICalculator> calc = create();
  CComVariant result;
  UINT argErr = 99;
  // Not a number, so its conversion to LONG must fail, unlike the "2" that add accepts in the test
  // above.
  CComVariant word(u"x");
  struct Case {
    const char16_t* name;
    WORD flags;
    std::vector<VARIANT> args;
    HRESULT hr;
    // Arguments are stored last first in rgvarg. Of two arguments the first is index 1 and the
    // second index 0, so a bad first argument of add reports 1 and the third argument of divide
    // reports 0.
    UINT argErr;  // 99: not set
  } cases[] = {
      {u"add", DISPATCH_METHOD, {i4(1)}, DISP_E_BADPARAMCOUNT, 99},
      {u"add", DISPATCH_METHOD, {i4(1), i4(2), i4(3)}, DISP_E_BADPARAMCOUNT, 99},
      {u"add", DISPATCH_METHOD, {word, i4(2)}, DISP_E_TYPEMISMATCH, 1},   // rgvarg index
      {u"add", DISPATCH_METHOD, {i4(2), word}, DISP_E_TYPEMISMATCH, 0},
      {u"divide", DISPATCH_METHOD, {i4(1), i4(2), i4(3)}, DISP_E_TYPEMISMATCH, 0},  // out by value
      {u"absorb", DISPATCH_METHOD, {i4(1)}, DISP_E_TYPEMISMATCH, 0},
      {u"total", DISPATCH_PROPERTYPUTREF, {i4(1)}, DISP_E_MEMBERNOTFOUND, 99},
      {u"fire", DISPATCH_PROPERTYGET, {i4(1)}, DISP_E_MEMBERNOTFOUND, 99},
  };
  for (auto& c : cases) {
    // Reset for each case, so that 99 afterwards means this call reported no argument, as with a
    // wrong count or a missing member.
    argErr = 99;
    EXPECT_EQ(c.hr, invoke(calc, c.name, c.flags, c.args, &result, nullptr, &argErr))
        << comlayer::Utf8FromUtf16(c.name) << " with " << c.args.size();
    EXPECT_EQ(c.argErr, argErr) << comlayer::Utf8FromUtf16(c.name);
  }

  // A put must name its value DISPID_PROPERTYPUT; a method takes no named arguments.
  VARIANT value = i4(1);
  // These calls build DISPPARAMS by hand to get combinations the rules forbid. Here the argument
  // is present but cNamedArgs is 0.
  DISPPARAMS unnamed{&value, nullptr, 1, 0};
  EXPECT_EQ(DISP_E_PARAMNOTFOUND,
            calc->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr));
  DISPID named = 0;
  DISPPARAMS withName{&value, &named, 1, 1};
  EXPECT_EQ(DISP_E_NONAMEDARGS,
            calc->Invoke(10, IID_NULL, 0, DISPATCH_METHOD, &withName, nullptr, nullptr, nullptr));
  // No member has the id 77, which gives the same error as a known member called in a way it does
  // not support.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            calc->Invoke(77, IID_NULL, 0, DISPATCH_METHOD, &unnamed, nullptr, nullptr, nullptr));
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
            calc->Invoke(10, IID_IDispatch, 0, DISPATCH_METHOD, &unnamed, nullptr, nullptr, nullptr));
}

TEST_F(ComServerTest, ReportsErrorsThroughErrorInfoAndExcepInfo) {
  CComPtr<ICalculator> calc = create();
  CComVariant result;
  EXCEPINFO excep{};
  EXPECT_EQ(DISP_E_EXCEPTION, invoke(calc, u"divide", DISPATCH_METHOD,
                                     {i4(1), i4(0), [] {
                                        // Static because the VARIANT returned from the lambda
                                        // keeps a pointer to it after the lambda has ended.
                                        static LONG r;
                                        VARIANT v;
                                        VariantInit(&v);
                                        v.vt = VT_I4 | VT_BYREF;
                                        v.plVal = &r;
                                        return v;
                                      }()},
                                     &result, &excep));
  EXPECT_EQ(DISP_E_EXCEPTION, excep.scode);
  EXPECT_EQ(std::u16string(u"ComLayerTest.Calculator.1"), excep.bstrSource);
  EXPECT_EQ(std::u16string(u"Division by zero"), excep.bstrDescription);
  // The strings in EXCEPINFO belong to the caller, who has to free them.
  ClearExcepInfo(&excep);
  IErrorInfo* taken = nullptr;
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &taken));  // the dispatcher took it

  // Resource reports: the module's string, or "Unknown Error"; 0x80040000 | id.
  struct Case {
    // Id 100 is 0x64, so the call fails with 0x80040064 and finds a string in the module; id 5
    // gives 0x80040005 and has no string.
    LONG id;
    HRESULT hr;
    const char16_t* description;
  } cases[] = {{100, MAKE_HRESULT(1, FACILITY_ITF, 100), u"ComLayer test server"},
               {5, static_cast<HRESULT>(0x80040005u), u"Unknown Error"}};
  for (const auto& c : cases) {
    // A direct vtable call returns the method's own HRESULT and leaves the error object on the
    // thread for the caller to collect, where Invoke would have moved it to EXCEPINFO.
    EXPECT_EQ(c.hr, calc->fail(c.id));
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
    CComBSTR description, source;
    info->GetDescription(&description);
    info->GetSource(&source);
    EXPECT_EQ(std::u16string(c.description), description.View());
    EXPECT_EQ(std::u16string(u"ComLayerTest.Calculator.1"), source.View());
    GUID guid{};
    info->GetGUID(&guid);
    // The report names no interface, so the GUID stays null.
    EXPECT_EQ(GUID_NULL, guid);
  }

  CComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(S_OK, calc.QueryInterface(&support));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(uuidof<ICalculator>()));
  // Only the interface named in the class's support is confirmed, not the IDispatch it derives
  // from.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
}

TEST_F(ComServerTest, ErrorObjectsBelongToTheirThread) {
  CComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(S_OK, CreateErrorInfo(&create));
  create->SetDescription(const_cast<LPOLESTR>(u"mine"));
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(S_OK, create.QueryInterface(&info));
  ASSERT_EQ(S_OK, SetErrorInfo(0, info));
  std::thread([] {
    // A non-null marker that is never dereferenced; it shows that GetErrorInfo clears the pointer
    // even when there is nothing to return.
    IErrorInfo* other = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &other));
    EXPECT_EQ(nullptr, other);
  }).join();
  IErrorInfo* taken = nullptr;
  ASSERT_EQ(S_OK, GetErrorInfo(0, &taken));  // the caller owns it now
  // The very object that was set comes back, not a copy, and fetching it empties the thread's
  // slot, so the next call finds nothing.
  EXPECT_EQ(info.p, taken);
  taken->Release();
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &taken));
  EXPECT_EQ(nullptr, taken);
  // Puts the object back so that the null below has something to clear.
  SetErrorInfo(0, info);
  SetErrorInfo(0, nullptr);  // clears
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &taken));
}

TEST_F(ComServerTest, DescribesTheTypeLibrary) {
  CComPtr<ITypeLib> lib;
  ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_ComLayerTest, 1, 0, LOCALE_USER_DEFAULT, &lib));
  EXPECT_EQ("comlayer test 1.0 Type Library", lib->GetDescription().helpString);
  ASSERT_EQ(4u, lib->GetTypeInfoCount());
  CComPtr<ITypeInfo> info;
  ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(uuidof<ICalculator>(), &info));
  const TypeDesc& itf = info->GetDescription();
  EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION, itf.flags);
  ASSERT_EQ(15u, itf.funcs.size());
  EXPECT_EQ("property total", itf.funcs[0].helpString);
  // `funcs` is indexed by declaration, with a property's get and put as separate entries, so
  // divide is at 5 although its DISPID is 4.
  EXPECT_EQ("method divide", itf.funcs[5].helpString);
  const ParamDesc& remainder = itf.funcs[5].params[2];
  EXPECT_EQ("remainder", remainder.name);
  EXPECT_EQ(VT_I4 | VT_BYREF, remainder.vt);
  EXPECT_EQ(PARAMFLAG_FOUT, remainder.flags);
  // The interface pointer is described as VT_DISPATCH, which is why absorb refuses a plain number
  // in the test of wrong arguments.
  EXPECT_EQ(VT_DISPATCH, itf.funcs[9].params[0].vt);  // absorb(ICalculator*)
  EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, lib->GetTypeInfoOfGuid(IID_IDispatch, &info));
  EXPECT_EQ(1u, lib->GetTypeInfoCount() - 3);
  CComPtr<ITypeInfo> operations;
  ASSERT_EQ(S_OK, lib->GetTypeInfo(1, &operations));
  EXPECT_EQ(2, operations->GetDescription().constants[1].value);

  CComPtr<ICalculator> calc = create();
  CComPtr<IProvideClassInfo2> classInfo;
  ASSERT_EQ(S_OK, calc.QueryInterface(&classInfo));
  GUID source{};
  // This is how a client that knows only the object learns which event interface to connect to.
  EXPECT_EQ(S_OK, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
  EXPECT_EQ(DIID__ICalculatorEvents, source);
  CComPtr<ITypeInfo> coclass;
  ASSERT_EQ(S_OK, classInfo->GetClassInfo(&coclass));
  EXPECT_EQ(TKIND_COCLASS, coclass->GetDescription().kind);
  EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, coclass->GetDescription().implTypes[1].flags);
}

TEST_F(ComServerTest, ConnectionPointsAdviseEnumerateAndFire) {
  CComPtr<ICalculator> calc = create();
  CComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(S_OK, calc.QueryInterface(&container));

  // The container's points, in map order.
  CComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(S_OK, container->EnumConnectionPoints(&points));
  IConnectionPoint* got[3] = {};
  ULONG fetched = 0;
  // Asking for three with two available returns S_FALSE with `fetched` at 2. Each returned pointer
  // carries a reference that the caller releases.
  EXPECT_EQ(S_FALSE, points->Next(3, got, &fetched));
  ASSERT_EQ(2u, fetched);
  IID iid{};
  got[0]->GetConnectionInterface(&iid);
  EXPECT_EQ(IID_IPropertyNotifySink, iid);
  got[1]->GetConnectionInterface(&iid);
  EXPECT_EQ(DIID__ICalculatorEvents, iid);
  got[0]->Release();
  got[1]->Release();
  EXPECT_EQ(S_OK, points->Reset());
  EXPECT_EQ(S_OK, points->Skip(1));
  CComPtr<IEnumConnectionPoints> clone;
  // The clone starts at the position of the original, after the skipped first point. It therefore
  // returns one item, and its next Skip has nothing left.
  ASSERT_EQ(S_OK, points->Clone(&clone));
  EXPECT_EQ(S_OK, clone->Next(1, got, nullptr));
  got[0]->Release();
  EXPECT_EQ(S_FALSE, clone->Skip(1));

  CComPtr<IConnectionPoint> point;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IDispatch, &point));
  ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__ICalculatorEvents, &point));
  CComPtr<IUnknown> pointIdentity, objectIdentity;
  point.QueryInterface(&pointIdentity);
  calc.QueryInterface(&objectIdentity);
  EXPECT_EQ(static_cast<IUnknown*>(point.p), pointIdentity.p);  // a point is its own identity
  EXPECT_NE(objectIdentity.p, pointIdentity.p);
  CComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(S_OK, point->GetConnectionPointContainer(&back));
  EXPECT_EQ(container.p, back.p);

  // A sink without the outgoing interface cannot connect.
  auto* stranger = new comtest::RecordingSink(MakeGuid("12345678-1234-1234-1234-123456789ABC"));
  // Starts non-zero to show that a refused Advise sets the cookie to 0.
  DWORD cookie = 77;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(stranger, &cookie));
  EXPECT_EQ(0u, cookie);
  stranger->Release();

  std::vector<comtest::RecordingSink*> sinks;
  std::vector<DWORD> cookies;
  for (int i = 0; i < 3; ++i) {
    sinks.push_back(new comtest::RecordingSink(DIID__ICalculatorEvents));
    cookies.push_back(0);
    ASSERT_EQ(S_OK, point->Advise(sinks.back(), &cookies.back()));
  }
  // Cookies are slot numbers counted from 1, so 0 can stand for no connection.
  EXPECT_EQ((std::vector<DWORD>{1, 2, 3}), cookies);
  EXPECT_EQ(S_OK, point->Unadvise(2));
  auto* again = new comtest::RecordingSink(DIID__ICalculatorEvents);
  ASSERT_EQ(S_OK, point->Advise(again, &cookie));
  EXPECT_EQ(2u, cookie);  // the freed slot
  auto* fourth = new comtest::RecordingSink(DIID__ICalculatorEvents);
  auto* fifth = new comtest::RecordingSink(DIID__ICalculatorEvents);
  ASSERT_EQ(S_OK, point->Advise(fourth, &cookie));
  // Slots 1 to 3 are taken again, so this sink gets the last of the first four slots and the next
  // one makes the array grow.
  EXPECT_EQ(4u, cookie);
  ASSERT_EQ(S_OK, point->Advise(fifth, &cookie));
  EXPECT_EQ(5u, cookie);  // the array grew from 4 to 8 slots
  // With eight slots the cookies run from 1 to 8, so 0 and 9 are just outside at either end.
  for (DWORD bad : {0u, 9u}) EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(bad));
  EXPECT_EQ(S_OK, point->Unadvise(4));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(4));

  CComPtr<IEnumConnections> connections;
  ASSERT_EQ(S_OK, point->EnumConnections(&connections));
  CONNECTDATA data[8] = {};
  // Eight are requested and four are connected, hence S_FALSE. The empty slot 4 is skipped, and
  // each entry holds a reference to its sink.
  ASSERT_EQ(S_FALSE, connections->Next(8, data, &fetched));
  ASSERT_EQ(4u, fetched);
  std::vector<DWORD> listed;
  for (ULONG i = 0; i < fetched; ++i) {
    listed.push_back(data[i].dwCookie);
    data[i].pUnk->Release();
  }
  EXPECT_EQ((std::vector<DWORD>{1, 2, 3, 5}), listed);

  // Every sink still connected must get the event exactly once, as member 1 with the value 42.
  ASSERT_EQ(S_OK, calc->fire(42));
  for (auto* s : {sinks[0], again, sinks[2], fifth}) {
    EXPECT_EQ(std::vector<LONG>{42}, s->values);
    EXPECT_EQ(std::vector<DISPID>{1}, s->members);
  }
  // These two were disconnected before the event, and the reuse of cookie 2 by `again` must not
  // bring `sinks[1]` back.
  EXPECT_TRUE(sinks[1]->values.empty());
  EXPECT_TRUE(fourth->values.empty());
  // Gives up only the test's references; sinks still connected are also held by the connection
  // point until the calculator goes away.
  for (auto* s : sinks) s->Release();
  for (auto* s : {again, fourth, fifth}) s->Release();
}

}  // namespace

namespace {

// The connection enumerator as a multithreaded connection point fills it: an array made with
// new[] whose references the enumerator takes over.
TEST(ComEnumerators, TakeOverTheirItemsAndShareThemWithClones) {
  auto* a = new comtest::RecordingSink(DIID__ICalculatorEvents);
  auto* b = new comtest::RecordingSink(DIID__ICalculatorEvents);
  // The test keeps one reference to each sink, and this second one is for the array, to be given
  // to the enumerator with it.
  a->AddRef();
  b->AddRef();
  auto* items = new CONNECTDATA[2]{{a, 1}, {b, 3}};
  ATL::CComObject<ATL::CComEnumConnections>* e = nullptr;
  ASSERT_EQ(S_OK, ATL::CComObject<ATL::CComEnumConnections>::CreateInstance(&e));
  // A CComObject is created with a count of 0, so it needs a reference before it is used.
  e->AddRef();
  ASSERT_EQ(S_OK, e->Init(items, items + 2, nullptr, ATL::AtlFlagTakeOwnership));
  // One reference is the test's and one the array's. Copying the items would have made it 3.
  EXPECT_EQ(2u, a->refs_.load());  // taken over, not copied

  CONNECTDATA got{};
  // The item handed out has a reference of its own, separate from the one the array keeps, and
  // must be released.
  ASSERT_EQ(S_OK, e->Next(1, &got, nullptr));
  EXPECT_EQ(static_cast<IUnknown*>(a), got.pUnk);
  EXPECT_EQ(1u, got.dwCookie);
  got.pUnk->Release();
  CComPtr<IEnumConnections> clone;
  // Cloned after one item was read, so the clone continues at `b` and its request for two returns
  // only one.
  ASSERT_EQ(S_OK, e->Clone(&clone));
  e->Release();  // the clone keeps the items
  ULONG fetched = 0;
  CONNECTDATA rest[2] = {};
  EXPECT_EQ(S_FALSE, clone->Next(2, rest, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(3u, rest[0].dwCookie);
  rest[0].pUnk->Release();
  // The last user of the shared array goes here, and with it the array's references, leaving each
  // sink with the test's single one.
  clone.Release();
  EXPECT_EQ(1u, a->refs_.load());
  EXPECT_EQ(1u, b->refs_.load());
  a->Release();
  b->Release();
}

}  // namespace
