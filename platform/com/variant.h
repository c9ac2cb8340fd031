#pragma once
// VARIANT and the OLE Automation functions over it: init, clear, deep copy, type changes and
// the DATE conversions.
//
// Ownership: a VARIANT owns its BSTR and holds one reference on its interface pointer; a
// by-reference VARIANT (VT_BYREF) owns nothing. VariantInit and VariantClear zero the whole
// value, so a cleared VARIANT never shows stale bytes.

#include "platform/com/bstr.h"
#include "platform/com/comtypes.h"

struct IUnknown;
struct IDispatch;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_I8 = 20,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_USERDEFINED = 29,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) ((V_VT(v) & VT_BYREF) != 0)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_I4REF(v) ((v)->plVal)
#define V_I8(v) ((v)->llVal)
#define V_UI1(v) ((v)->bVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_CY(v) ((v)->cyVal)
#define V_DATE(v) ((v)->date)
#define V_BSTR(v) ((v)->bstrVal)
#define V_BSTRREF(v) ((v)->pbstrVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_ERROR(v) ((v)->scode)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_VARIANTREF(v) ((v)->pvarVal)

// Flags of VariantChangeType.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;

void VariantInit(VARIANTARG* v);
HRESULT VariantClear(VARIANTARG* v);
// Deep copy: a BSTR is duplicated, an interface gets a reference; dest is cleared first.
// A by-reference source is copied as the reference itself.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Like VariantCopy, but a by-reference source gives a copy of the value it points to.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src);
// Converts src to type vt into dest (dest may be src). Supported: EMPTY, NULL, UI1, I2, I4,
// I8, R4, R8, CY, DATE, BSTR, BOOL, ERROR, DISPATCH, UNKNOWN and their by-reference sources.
// Numbers round half to even; out of range gives DISP_E_OVERFLOW, an impossible change
// DISP_E_TYPEMISMATCH. Texts are read and written in the invariant form whatever the locale:
// numbers as "1.5" and "1E+20", dates as "2024-02-29 18:00:00" (a date alone, or a time alone
// on 1899-12-30), booleans as "True"/"False" with VARIANT_ALPHABOOL, else "-1"/"0".
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);

// ---- DATE ----------------------------------------------------------------------------------

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// Broken-down time to DATE: days since 1899-12-30 plus the fraction of the day. Before the
// epoch the integer part counts days backwards while the fraction still runs forwards
// (1899-12-29 06:00 is -1.25). Whole seconds: wMilliseconds is ignored. Years 100 to 9999;
// FALSE for fields out of range.
BOOL SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date);
// DATE to broken-down time, rounded to the nearest second (wMilliseconds is 0). FALSE outside
// 0100-01-01 to 9999-12-31.
BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME* st);
