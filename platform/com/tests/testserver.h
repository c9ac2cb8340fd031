/*
 * Fixes the contract between the calculator server and its clients: identifiers, the dual
 * interface and the names it is registered under. A client finds the class by CLSID or ProgID,
 * then calls it through the vtable or through IDispatch. The order of the virtual methods is the
 * vtable layout, so both sides must be rebuilt together when it changes. The trailing numbers are
 * the DISPIDs, which the server's type library repeats.
 */
#pragma once
// The test server's interfaces and identifiers, shared by the server module and the tests.

#include "platform/com/interfaces.h"

inline constexpr GUID LIBID_ComLayerTest = MakeGuid("6E3B1A40-2C57-4D8E-9F1A-0B6C2D7E8F01");
inline constexpr CLSID CLSID_Calculator = MakeGuid("6E3B1A41-2C57-4D8E-9F1A-0B6C2D7E8F01");
// Absent from the server's object map, so a test can ask for a class the module does not offer.
inline constexpr CLSID CLSID_NotInServer = MakeGuid("6E3B1A4F-2C57-4D8E-9F1A-0B6C2D7E8F01");
// The outgoing dispinterface _ICalculatorEvents: DISPID 1 valueChanged([in] long value).
inline constexpr IID DIID__ICalculatorEvents = MakeGuid("6E3B1A42-2C57-4D8E-9F1A-0B6C2D7E8F01");

// A dual interface exercising every kind of parameter the dispatcher handles.
struct ICalculator : IDispatch {
  static constexpr IID kIid = MakeGuid("6E3B1A43-2C57-4D8E-9F1A-0B6C2D7E8F01");
  virtual HRESULT get_total(LONG* value) = 0;                             // 1
  virtual HRESULT put_total(LONG value) = 0;                              // 1
  virtual HRESULT get_name(BSTR* value) = 0;                              // 2
  virtual HRESULT put_name(BSTR value) = 0;                               // 2
  virtual HRESULT add(LONG a, LONG b, LONG* sum) = 0;                     // 3
  virtual HRESULT divide(LONG a, LONG b, LONG* remainder, LONG* quotient) = 0;  // 4: out, retval
  virtual HRESULT concat(BSTR* first, BSTR second, BSTR* joined) = 0;     // 5: [in] BSTR*
  virtual HRESULT scale(VARIANT factor, DOUBLE* scaled) = 0;              // 6
  virtual HRESULT makeChild(ICalculator** child) = 0;                     // 7
  virtual HRESULT absorb(ICalculator* other, LONG* total) = 0;            // 8
  virtual HRESULT get_threadId(LONG* tid) = 0;                            // 9
  virtual HRESULT fire(LONG value) = 0;                                   // 10
  virtual HRESULT fail(LONG code) = 0;                                    // 11: resource report
  virtual HRESULT get_memo(VARIANT* value) = 0;                           // 12
  virtual HRESULT put_memo(VARIANT value) = 0;                            // 12

 protected:
  // Protected, so a client cannot delete through the interface and has to call Release.
  ~ICalculator() = default;
};

// Both ProgIDs must match the keys written by the server's registry script.
inline constexpr const char* kCalculatorProgId = "ComLayerTest.Calculator";
inline constexpr const char* kCalculatorVersionedProgId = "ComLayerTest.Calculator.1";
