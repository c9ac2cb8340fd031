// The test server module: one class, CCalculator, with its registration script, string
// resource, type library and the four entry points of a server module.

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/com/atl.h"
#include "platform/com/tests/testserver.h"

using namespace ATL;
using comlayer::In;
using comlayer::Out;
using comlayer::Retval;

// A named namespace on purpose: the server's classes have default visibility, as a real
// server's do, and derive from the templates' bases without complaint.
namespace testserver {

// Clients reach these methods either through the vtable or by name through IDispatch, which
// IDispatchImpl answers from the type library LIBID_ComLayerTest described in testTypeLib. The
// interface, that descriptor and the COM map therefore have to change together. The object's own
// state is the running total, the name and the memo.
class CCalculator : public CComObjectRootEx<CComSingleThreadModel>,
                    public CComCoClass<CCalculator, &CLSID_Calculator>,
                    public IDispatchImpl<ICalculator, &LIBID_ComLayerTest>,
                    public ISupportErrorInfoImpl<&ICalculator::kIid>,
                    public IConnectionPointContainerImpl<CCalculator>,
                    public IPropertyNotifySinkCP<CCalculator>,
                    public IConnectionPointImpl<CCalculator, &DIID__ICalculatorEvents>,
                    public IProvideClassInfo2Impl<&CLSID_Calculator, &DIID__ICalculatorEvents,
                                                  &LIBID_ComLayerTest> {
 public:
  // The number ties the class to the script that ModuleLifetime adds under the same id, 102; with
  // different ids, registration would not find the script.
  DECLARE_REGISTRY_RESOURCEID(102)

  BEGIN_COM_MAP(CCalculator)
  COM_INTERFACE_ENTRY(ICalculator)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IProvideClassInfo2)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CCalculator)
  CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
  CONNECTION_POINT_ENTRY(DIID__ICalculatorEvents)
  END_CONNECTION_POINT_MAP()

  HRESULT get_total(LONG* value) override {
    if (value == nullptr) return E_POINTER;
    *value = m_total;
    return S_OK;
  }
  HRESULT put_total(LONG value) override {
    m_total = value;
    return S_OK;
  }
  HRESULT get_name(BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = m_name.Copy();
    return S_OK;
  }
  HRESULT put_name(BSTR value) override {
    // The incoming BSTR stays the caller's, so a copy is kept. It is taken by length, not up to
    // the first NUL, so embedded NULs survive. A null value is stored as null, which reads as an
    // empty name.
    m_name.Attach(value ? SysAllocStringLen(value, SysStringLen(value)) : nullptr);
    return S_OK;
  }
  HRESULT add(LONG a, LONG b, LONG* sum) override {
    *sum = a + b;
    return S_OK;
  }
  HRESULT divide(LONG a, LONG b, LONG* remainder, LONG* quotient) override {
    // The check comes before both % and /, since integer division by zero is undefined. On this
    // path neither output is written; for 17 and 5 the remainder is 2 and the quotient 3.
    if (b == 0) return Error("Division by zero");
    *remainder = a % b;
    *quotient = a / b;
    return S_OK;
  }
  HRESULT concat(BSTR* first, BSTR second, BSTR* joined) override {
    // Both the pointer and the BSTR behind it may be null, and either counts as an empty text.
    // Lengths come from the BSTRs, so embedded NULs are carried into the result, which the caller
    // must free.
    std::u16string text(first && *first ? std::u16string_view(*first, SysStringLen(*first)) : u"");
    if (second) text.append(second, SysStringLen(second));
    *joined = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return S_OK;
  }
  HRESULT scale(VARIANT factor, DOUBLE* scaled) override {
    CComVariant f;
    // Converts into a local, leaving the caller's factor alone, so a text such as "2.5" works as
    // well as a number: with a total of 4 it gives 10. CComVariant clears the local on each
    // return.
    if (FAILED(VariantChangeType(&f, &factor, 0, VT_R8))) return Error("factor is not a number");
    *scaled = m_total * f.dblVal;
    return S_OK;
  }
  HRESULT makeChild(ICalculator** child) override {
    CComObject<CCalculator>* object = nullptr;
    // CreateInstance hands back an object whose reference count is still zero; the QueryInterface
    // below takes the first reference, and that one belongs to the caller.
    if (HRESULT hr = CComObject<CCalculator>::CreateInstance(&object); FAILED(hr)) return hr;
    object->m_total = m_total + 1;
    return object->QueryInterface(child);
  }
  HRESULT absorb(ICalculator* other, LONG* total) override {
    if (other == nullptr) return E_POINTER;
    LONG value = 0;
    // Reads through the interface, not through m_total, because other may be a different
    // implementation or a proxy. The value is fetched before the addition, so an object absorbing
    // itself doubles its total: 5 becomes 10.
    if (HRESULT hr = other->get_total(&value); FAILED(hr)) return hr;
    m_total += value;
    *total = m_total;
    return S_OK;
  }
  // Reports the thread the method body really runs on. RecordingSink::Invoke reads this property
  // to learn where an object passed to it executes.
  HRESULT get_threadId(LONG* tid) override {
    *tid = static_cast<LONG>(::syscall(SYS_gettid));
    return S_OK;
  }
  // Calls valueChanged on every connected sink, in cookie order.
  HRESULT fire(LONG value) override {
    using Events = IConnectionPointImpl<CCalculator, &DIID__ICalculatorEvents>;
    for (IUnknown* sink : Events::m_vec) {
      // The connection vector can hold null slots, so they are skipped.
      if (sink == nullptr) continue;
      CComVariant arg(value);
      // One positional argument and no named ones. The array is the local arg, so a sink that
      // wants to keep the value must copy it.
      DISPPARAMS params{&arg, nullptr, 1, 0};
      // Member 1 is valueChanged in the _ICalculatorEvents description. The sink's result is
      // dropped, so a sink that fails neither stops the later ones nor makes fire fail.
      static_cast<IDispatch*>(sink)->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                            &params, nullptr, nullptr, nullptr);
    }
    return S_OK;
  }
  // The code goes to Error as a string resource id, not as an HRESULT: fail(100) reports the text
  // that ModuleLifetime adds under 100.
  HRESULT fail(LONG code) override { return Error(static_cast<UINT>(code)); }
  HRESULT get_memo(VARIANT* value) override {
    // VariantCopy clears its destination first, so an uninitialised out parameter has to be made
    // empty beforehand or garbage would be released as if it were a value.
    VariantInit(value);
    return VariantCopy(value, &m_memo);
  }
  // The copy releases the previous memo, duplicates a text and adds a reference to an interface,
  // so the caller still clears its own value.
  HRESULT put_memo(VARIANT value) override { return VariantCopy(&m_memo, &value); }

 private:
  LONG m_total = 0;
  CComBSTR m_name;
  CComVariant m_memo;
};

}  // namespace testserver

namespace {

using testserver::CCalculator;

// Describes the interface to the dispatcher. Each member id must equal the number beside the
// method in ICalculator, and the get and put of a property share one id, as total does with 1.
const TypeLibDesc& testTypeLib() {
  // Built on the first call and kept for the life of the module, so the returned reference stays
  // valid.
  static const TypeLibDesc lib{
      LIBID_ComLayerTest, 1, 0, 1033, SYS_WIN64, "ComLayerTestLib", "comlayer test 1.0 Type Library",
      {
          comlayer::DualInterface<ICalculator>(
              "ICalculator", "ICalculator Interface",
              {
                  comlayer::PropGet<&ICalculator::get_total>(1, "total", Retval("pVal")),
                  comlayer::PropPut<&ICalculator::put_total>(1, "total", In()),
                  comlayer::PropGet<&ICalculator::get_name>(2, "name", Retval("pVal")),
                  comlayer::PropPut<&ICalculator::put_name>(2, "name", In()),
                  comlayer::Method<&ICalculator::add>(3, "add", In("a"), In("b"), Retval("sum")),
                  comlayer::Method<&ICalculator::divide>(4, "divide", In("a"), In("b"),
                                                         Out("remainder"), Retval("quotient")),
                  comlayer::Method<&ICalculator::concat>(5, "concat", In("first"), In("second"),
                                                         Retval("joined")),
                  comlayer::Method<&ICalculator::scale>(6, "scale", In("factor"), Retval("scaled")),
                  comlayer::Method<&ICalculator::makeChild>(7, "makeChild", Retval("child")),
                  comlayer::Method<&ICalculator::absorb>(8, "absorb", In("other"), Retval("total")),
                  comlayer::PropGet<&ICalculator::get_threadId>(9, "threadId", Retval("pVal")),
                  comlayer::Method<&ICalculator::fire>(10, "fire", In("value")),
                  comlayer::Method<&ICalculator::fail>(11, "fail", In("code")),
                  comlayer::PropGet<&ICalculator::get_memo>(12, "memo", Retval("val")),
                  comlayer::PropPut<&ICalculator::put_memo>(12, "memo", In()),
              }),
          comlayer::EnumType("OPERATIONS", {{"opAdd", 1}, {"opDivide", 2}}),
          comlayer::DispInterface(DIID__ICalculatorEvents, "_ICalculatorEvents",
                                  "_ICalculatorEvents Interface",
                                  {comlayer::DispMethod(1, "valueChanged",
                                                        {{"value", VT_I4, PARAMFLAG_FIN, nullptr}})}),
          comlayer::CoClass(CLSID_Calculator, "Calculator", "Calculator Class",
                            {{ICalculator::kIid, IMPLTYPEFLAG_FDEFAULT},
                             {DIID__ICalculatorEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}),
      }};
  return lib;
}

// NoRemove keeps the shared CLSID key when the server is unregistered, while ForceRemove clears an
// old class key before writing the new one. %MODULE% is replaced by the library's path. The GUIDs
// are plain text here, so they must be kept equal to CLSID_Calculator and LIBID_ComLayerTest by
// hand.
constexpr const char* kCalculatorScript = R"(
HKCR
{
  ComLayerTest.Calculator.1 = s 'Calculator Class'
  {
    CLSID = s '{6E3B1A41-2C57-4D8E-9F1A-0B6C2D7E8F01}'
  }
  ComLayerTest.Calculator = s 'Calculator Class'
  {
    CLSID = s '{6E3B1A41-2C57-4D8E-9F1A-0B6C2D7E8F01}'
    CurVer = s 'ComLayerTest.Calculator.1'
  }
  NoRemove CLSID
  {
    ForceRemove {6E3B1A41-2C57-4D8E-9F1A-0B6C2D7E8F01} = s 'Calculator Class'
    {
      ProgID = s 'ComLayerTest.Calculator.1'
      VersionIndependentProgID = s 'ComLayerTest.Calculator'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      TypeLib = s '{6E3B1A40-2C57-4D8E-9F1A-0B6C2D7E8F01}'
    }
  }
}
)";

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Calculator, CCalculator)
END_OBJECT_MAP()

CComModule g_module;

// Stands in for DllMain: initialises the module when the library is loaded.
struct ModuleLifetime {
  // g_module is defined above g_lifetime in this same source, so it is already constructed here.
  // The type library is passed as a function address, which leaves building the descriptor to the
  // first call.
  ModuleLifetime() {
    g_module.Init(ObjectMap, reinterpret_cast<const void*>(&testTypeLib), &LIBID_ComLayerTest);
    g_module.AddRegistryScript(102, kCalculatorScript);
    g_module.AddString(100, "ComLayer test server");
  }
  // Destruction runs in reverse order, so Term still finds g_module alive.
  ~ModuleLifetime() { g_module.Term(); }
} g_lifetime;

}  // namespace

COMLAYER_EXPORT_TYPELIB(testTypeLib)

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return g_module.GetClassObject(clsid, iid, out);
}
// By the COM contract S_OK means the library may be unloaded and S_FALSE that it is still in use.
extern "C" HRESULT DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }
// The argument true includes the type library along with the registry script.
extern "C" HRESULT DllRegisterServer() { return g_module.RegisterServer(true); }
extern "C" HRESULT DllUnregisterServer() { return g_module.UnregisterServer(true); }
