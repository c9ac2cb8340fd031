/*
 * Initializes, copies, clears and converts VARIANT values, and translates between DATE numbers and
 * calendar fields. A conversion first removes one level of by-reference without taking ownership,
 * then sorts the source type into a kind, and for numeric targets brings the value to an exact
 * 64-bit integer or a double before the target's range is checked. Copies and conversions are
 * built in a local VARIANT that replaces the destination after success, so a failure leaves the
 * destination as it was and source and destination may be the same. Dates are days counted from
 * 1899-12-30, and both the text and the calendar functions rely on that.
 */
#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <limits>
#include <string>

#include "platform/com/interfaces.h"

namespace {

// ---- calendar ------------------------------------------------------------------------------

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year. The year then starts in March and
  // a leap day is its last day, so it shifts no other month.
  y -= m <= 2;
  // Division truncates toward zero; subtracting 399 first makes it round down for negative years,
  // which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
  // April, 61 for May. For 1899-12-30 doy is 304, doe is 109511, and the function returns -25569.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, through the same March-based years. Day 0 gives doe 135080, yoe
// 369, doy 306 and month index 10, which the last lines turn into 1970-01-01.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days counted so far, so that dividing by 365 does not run
  // into the next year at the end of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Equals -25569. Adding it turns a DATE day number into days since 1970, subtracting it does the
// reverse.
constexpr std::int64_t kEpoch = daysFromCivil(1899, 12, 30);
constexpr double kMinDay = -657434.0;   // 0100-01-01
constexpr double kMaxDate = 2958466.0;  // 10000-01-01, exclusive

// Before the epoch the integer part is the day and the fraction runs forward from it, so the
// first day's afternoon (0100-01-01 12:00) is -657434.5: the range ends below the first day.
bool inDateRange(double date) { return date > kMinDay - 1.0 && date < kMaxDate; }

bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be within 1 to 12, as it indexes the table; SystemTimeToVariantTime tests it
// before calling.
unsigned daysInMonth(unsigned y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// ---- helpers -------------------------------------------------------------------------------

bool isInterface(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// A shallow view of the value a by-reference VARIANT points to.
HRESULT dereference(const VARIANT* src, VARIANT& out) {
  // The result shares strings and objects with the source, so it must not be passed to
  // VariantClear. Callers copy or convert it instead.
  out = VARIANT{};
  if (!(src->vt & VT_BYREF)) {
    out = *src;
    return S_OK;
  }
  const VARTYPE base = src->vt & VT_TYPEMASK;
  if (src->byref == nullptr) return E_INVALIDARG;
  out.vt = base;
  switch (base) {
    case VT_UI1: out.bVal = *src->pbVal; break;
    case VT_I2: out.iVal = *src->piVal; break;
    case VT_I4: out.lVal = *src->plVal; break;
    case VT_I8: out.llVal = *src->pllVal; break;
    case VT_R4: out.fltVal = *src->pfltVal; break;
    case VT_R8: out.dblVal = *src->pdblVal; break;
    case VT_CY: out.cyVal = *src->pcyVal; break;
    case VT_DATE: out.date = *src->pdate; break;
    case VT_BSTR: out.bstrVal = *src->pbstrVal; break;
    case VT_BOOL: out.boolVal = *src->pboolVal; break;
    case VT_ERROR: out.scode = *src->pscode; break;
    case VT_UNKNOWN: out.punkVal = *src->ppunkVal; break;
    case VT_DISPATCH: out.pdispVal = *src->ppdispVal; break;
    case VT_VARIANT:
      // A single level of indirection is followed. A reference to a VARIANT that is itself by
      // reference is refused.
      if (src->pvarVal->vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
      out = *src->pvarVal;
      break;
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// Groups the types that convert alike. VT_DATE is Real, so a date converts to a number through its
// day count. Bad covers whatever kindOf does not list, including types with VT_BYREF or VT_ARRAY
// set.
enum class Kind { Empty, Null, Integer, Real, Currency, Text, Bool, Error, Object, Bad };

Kind kindOf(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: return Kind::Empty;
    case VT_NULL: return Kind::Null;
    case VT_UI1:
    case VT_I2:
    case VT_I4:
    case VT_I8: return Kind::Integer;
    case VT_R4:
    case VT_R8:
    case VT_DATE: return Kind::Real;
    case VT_CY: return Kind::Currency;
    case VT_BSTR: return Kind::Text;
    case VT_BOOL: return Kind::Bool;
    case VT_ERROR: return Kind::Error;
    case VT_DISPATCH:
    case VT_UNKNOWN: return Kind::Object;
    default: return Kind::Bad;
  }
}

std::int64_t integerOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_I8: return v.llVal;
    // True is -1, as in VARIANT_TRUE, and not 1. Other nonzero values of boolVal also give -1.
    case VT_BOOL: return v.boolVal ? -1 : 0;
    default: return 0;
  }
}

double realOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    default: return 0;
  }
}

std::string trimmed(std::string s) {
  const auto b = s.find_first_not_of(" \t");
  const auto e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The digits of a number as text: without surrounding blanks and a leading '+'.
std::string numberText(const std::string& text) {
  std::string t = trimmed(text);
  // from_chars accepts a leading '-' but no '+', so the plus sign has to go first.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  return t;
}

// Numbers as text in the invariant form, whatever locale the process has set (a JVM in the
// process may set one): from_chars and to_chars never look at it.
bool parseNumber(const std::string& text, double& out) {
  const std::string t = numberText(text);
  if (t.empty()) return false;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // The whole text must be used up, so "12abc" fails. from_chars also reads "inf" and "nan", which
  // isfinite rejects.
  return ec == std::errc() && end == t.data() + t.size() && std::isfinite(out);
}

// A whole number as text, exactly (a double holds only 53 bits of a 64-bit integer).
bool parseInteger(const std::string& text, std::int64_t& out) {
  const std::string t = numberText(text);
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // Fails for "1.5" as well as for whole numbers beyond 64 bits; convert then tries parseNumber.
  // By then out may already hold the leading digits, so it counts only when the result is true.
  return !t.empty() && ec == std::errc() && end == t.data() + t.size();
}

// A currency amount as decimal text ("-12.3456"), exactly: scaled by 10 000, with further
// decimals rounded half to even as every conversion to currency rounds. S_FALSE for text that
// is no plain decimal (an exponent, say), which the caller reads another way.
HRESULT parseCurrency(const std::string& text, LONGLONG& out) {
  const std::string t = numberText(text);
  std::size_t i = 0;
  const bool negative = i < t.size() && t[i] == '-';
  if (negative) ++i;
  // The magnitude scaled by 10 000; the most negative amount has one unit more than the most
  // positive, so the limit depends on the sign.
  const ULONGLONG limit = static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max()) + (negative ? 1 : 0);
  ULONGLONG scaled = 0;
  bool overflow = false;
  int digits = 0, decimals = 0;
  bool point = false, roundUp = false, beyondHalf = false;
  int firstDropped = -1;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return S_FALSE;
    ++digits;
    const int digit = c - '0';
    if (point && decimals == 4) {  // dropped: only what decides the rounding is kept
      if (firstDropped < 0) {
        firstDropped = digit;
      } else if (digit != 0) {
        beyondHalf = true;
      }
      continue;
    }
    if (point) ++decimals;
    // Tested before multiplying, so the unsigned value cannot wrap. After an overflow the scan
    // goes on, because a later character such as an exponent must still give S_FALSE and not
    // DISP_E_OVERFLOW.
    if (scaled > (limit - static_cast<ULONGLONG>(digit)) / 10) overflow = true;
    scaled = overflow ? 0 : scaled * 10 + static_cast<ULONGLONG>(digit);
  }
  // Text such as "", "-" or "." gets this far without a single digit.
  if (digits == 0) return S_FALSE;
  // Fills up to four decimals: "12.3" has reached 123 with one decimal, and three more steps make
  // it 123000.
  for (; decimals < 4; ++decimals) {
    if (scaled > limit / 10) overflow = true;
    scaled = overflow ? 0 : scaled * 10;
  }
  // "1.00025" stays at 10002, because the dropped part is exactly half and 10002 is even.
  // "1.00035" goes from 10003 to 10004, and "1.000251" is beyond half and gives 10003.
  if (firstDropped > 5 || (firstDropped == 5 && (beyondHalf || scaled % 2 != 0))) roundUp = true;
  if (roundUp && scaled == limit) overflow = true;
  if (overflow) return DISP_E_OVERFLOW;
  if (roundUp) ++scaled;
  // Negated as an unsigned value, because the magnitude of the most negative amount does not fit
  // into LONGLONG.
  out = negative ? static_cast<LONGLONG>(0 - scaled) : static_cast<LONGLONG>(scaled);
  return S_OK;
}

bool caseEqual(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// Up to `digits` significant digits, exponent as in "1E+20".
std::string formatReal(double v, int digits) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  std::string text(buf, ec == std::errc() ? end : buf);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

std::string formatCurrency(LONGLONG scaled) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic also works for the smallest LONGLONG. The sign is printed
  // separately, because -5000 has a whole part of 0 and would otherwise lose it: the result is
  // "-0.5".
  const auto magnitude = negative ? 0 - static_cast<ULONGLONG>(scaled) : static_cast<ULONGLONG>(scaled);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 10000),
                static_cast<unsigned long long>(magnitude % 10000));
  std::string text = buf;
  // 123000 is printed as "12.3000" and becomes "12.3"; 50000 becomes "5." and then "5".
  text.erase(text.find_last_not_of('0') + 1);  // there is always a '.' before the zeros
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string formatDate(DATE d) {
  SYSTEMTIME st;
  if (!VariantTimeToSystemTime(d, &st)) return formatReal(d, 15);
  char buf[64];
  const bool hasTime = st.wHour || st.wMinute || st.wSecond;
  // A time on day zero is written without its date, so 0.5 gives "12:00:00", and parseDate turns
  // that back into 0.5. Day zero without a time is written as "1899-12-30".
  if (st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30 && hasTime) {
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", st.wHour, st.wMinute, st.wSecond);
  } else if (hasTime) {
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond);
  } else {
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
  }
  return buf;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" or "HH:MM[:SS]".
bool parseDate(const std::string& text, DATE& out) {
  const std::string t = trimmed(text);
  // Text with just a time keeps this date, which is day zero, so the result is the bare fraction.
  // The third field is the day of the week, which is why the 30 comes fourth.
  SYSTEMTIME st{1899, 12, 0, 30, 0, 0, 0, 0};
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int used = 0;
  if (std::sscanf(t.c_str(), "%4u-%2u-%2u%n", &y, &mo, &d, &used) == 3) {
    st.wYear = static_cast<WORD>(y), st.wMonth = static_cast<WORD>(mo), st.wDay = static_cast<WORD>(d);
    std::string rest = trimmed(t.substr(static_cast<std::size_t>(used)));
    if (!rest.empty()) {
      int n = 0;
      if (std::sscanf(rest.c_str(), "%2u:%2u:%2u%n", &h, &mi, &s, &n) != 3) {
        s = 0;
        if (std::sscanf(rest.c_str(), "%2u:%2u%n", &h, &mi, &n) != 2) return false;
      }
      // %n gives the number of characters read, so anything left over is an error: "10:30pm" stops
      // after five of seven characters.
      if (static_cast<std::size_t>(n) != rest.size()) return false;
    }
  } else {
    int n = 0;
    if (std::sscanf(t.c_str(), "%2u:%2u:%2u%n", &h, &mi, &s, &n) != 3) {
      s = 0;
      if (std::sscanf(t.c_str(), "%2u:%2u%n", &h, &mi, &n) != 2) return false;
    }
    if (static_cast<std::size_t>(n) != t.size()) return false;
  }
  st.wHour = static_cast<WORD>(h), st.wMinute = static_cast<WORD>(mi), st.wSecond = static_cast<WORD>(s);
  // The field ranges are checked here, so "2023-02-30" is read without trouble above and then
  // rejected.
  return SystemTimeToVariantTime(&st, &out) == TRUE;
}

// Rounds half to even and checks the range of the integer type vt.
HRESULT integerFromReal(double v, std::int64_t& out) {
  if (!std::isfinite(v)) return DISP_E_OVERFLOW;
  const double r = std::nearbyint(v);  // the default rounding mode: half to even
  // The upper bound is 2^63, which a double holds exactly, while the largest 64-bit integer would
  // be rounded up to it; hence >= on that side. Narrower types are checked later by storeInteger.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return DISP_E_OVERFLOW;
  out = static_cast<std::int64_t>(r);
  return S_OK;
}

// Sets the type before the range check, so r can be half filled after a failure. Its caller
// discards it then.
HRESULT storeInteger(std::int64_t v, VARTYPE vt, VARIANT& r) {
  r.vt = vt;
  switch (vt) {
    case VT_UI1:
      if (v < 0 || v > 255) return DISP_E_OVERFLOW;
      r.bVal = static_cast<BYTE>(v);
      return S_OK;
    case VT_I2:
      if (v < -32768 || v > 32767) return DISP_E_OVERFLOW;
      r.iVal = static_cast<SHORT>(v);
      return S_OK;
    case VT_I4:
      if (v < std::numeric_limits<LONG>::min() || v > std::numeric_limits<LONG>::max()) {
        return DISP_E_OVERFLOW;
      }
      r.lVal = static_cast<LONG>(v);
      return S_OK;
    case VT_I8:
      r.llVal = v;
      return S_OK;
    default:
      return DISP_E_BADVARTYPE;
  }
}

HRESULT storeReal(double v, VARTYPE vt, VARIANT& r) {
  r.vt = vt;
  switch (vt) {
    case VT_R4:
      // Finite values too large for a float are an overflow, while infinities and NaN pass through
      // unchanged.
      if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
        return DISP_E_OVERFLOW;
      }
      r.fltVal = static_cast<float>(v);
      return S_OK;
    case VT_R8:
      r.dblVal = v;
      return S_OK;
    case VT_DATE:
      // Every comparison with NaN is false, so NaN is refused here along with infinities and
      // distant dates.
      if (!inDateRange(v)) return DISP_E_OVERFLOW;
      r.date = v;
      return S_OK;
    default:
      return DISP_E_BADVARTYPE;
  }
}

bool isIntegerType(VARTYPE vt) { return vt == VT_UI1 || vt == VT_I2 || vt == VT_I4 || vt == VT_I8; }
bool isRealType(VARTYPE vt) { return vt == VT_R4 || vt == VT_R8 || vt == VT_DATE; }

// A currency amount (scaled by 10 000) in whole units, rounded half to even in integers: a
// double cannot tell .4999 from .5 for the largest amounts.
std::int64_t wholeCurrencyUnits(LONGLONG scaled) {
  std::int64_t units = scaled / 10000;
  const std::int64_t rest = scaled % 10000;  // takes the sign of scaled
  const std::int64_t half = rest < 0 ? -rest : rest;
  // 25000 gives 2 with exactly half left over and stays 2, because 2 is even; 35000 becomes 4 and
  // -35000 becomes -4.
  if (half > 5000 || (half == 5000 && units % 2 != 0)) units += rest < 0 ? -1 : 1;
  return units;
}

// Converts a plain (not by-reference) value; r is empty on entry.
HRESULT convert(const VARIANT& s, USHORT flags, VARTYPE vt, VARIANT& r) {
  const Kind from = kindOf(s.vt);
  if (from == Kind::Bad) return DISP_E_BADVARTYPE;
  // The tests run from general to special: any valid source can become VT_EMPTY or be copied as
  // VT_VARIANT, and after that a null converts to nothing but VT_NULL.
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_VARIANT) return VariantCopy(&r, &s);
  if (from == Kind::Null) {
    if (vt != VT_NULL) return DISP_E_TYPEMISMATCH;
    r.vt = VT_NULL;
    return S_OK;
  }
  if (vt == VT_NULL) return from == Kind::Empty ? (r.vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;

  if (from == Kind::Object) {
    IUnknown* unknown = s.punkVal;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      if (unknown == nullptr) {
        r.vt = vt;
        return S_OK;
      }
      void* p = nullptr;
      const HRESULT hr = unknown->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
      if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
      r.vt = vt;
      // QueryInterface has already added a reference, which r now owns.
      r.byref = p;
      return S_OK;
    }
    // Any other type: the object's value property.
    if (s.vt != VT_DISPATCH || s.pdispVal == nullptr || (flags & VARIANT_NOVALUEPROP)) {
      return DISP_E_TYPEMISMATCH;
    }
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = s.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
      // A value property that yields another object is refused. This limits the recursion to one
      // step, so objects that refer to each other cannot keep it going.
      hr = kindOf(value.vt) == Kind::Object ? DISP_E_TYPEMISMATCH
                                            : convert(value, flags, vt, r);
    } else {
      hr = DISP_E_TYPEMISMATCH;
    }
    VariantClear(&value);
    return hr;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;

  // Error codes convert to and from VT_I4 alone, where the same 32 bits are kept; text and the
  // other number types are refused.
  if (from == Kind::Error || vt == VT_ERROR) {
    if (from == Kind::Error && vt == VT_ERROR) {
      r = s;
      return S_OK;
    }
    if (from == Kind::Error && vt == VT_I4) return r.vt = VT_I4, r.lVal = s.scode, S_OK;
    if (vt == VT_ERROR && s.vt == VT_I4) return r.vt = VT_ERROR, r.scode = s.lVal, S_OK;
    return DISP_E_TYPEMISMATCH;
  }

  // Text targets.
  if (vt == VT_BSTR) {
    std::string text;
    switch (from) {
      case Kind::Empty: break;
      case Kind::Integer: text = std::to_string(integerOf(s)); break;
      case Kind::Bool:
        text = (flags & VARIANT_ALPHABOOL) ? (s.boolVal ? "True" : "False")
                                           : (s.boolVal ? "-1" : "0");
        break;
      case Kind::Real:
        text = s.vt == VT_DATE ? formatDate(s.date) : formatReal(realOf(s), s.vt == VT_R4 ? 7 : 15);
        break;
      case Kind::Currency: text = formatCurrency(s.cyVal.int64); break;
      // VariantChangeType copies equal types itself, so this case serves text that came from an
      // object's value property. Copying by length keeps embedded null characters.
      case Kind::Text:
        r.vt = VT_BSTR;
        r.bstrVal = SysAllocStringLen(s.bstrVal, SysStringLen(s.bstrVal));
        return r.bstrVal || !s.bstrVal ? S_OK : E_OUTOFMEMORY;
      default: return DISP_E_TYPEMISMATCH;
    }
    r.vt = VT_BSTR;
    r.bstrVal = comlayer::BstrFromAnsi(text);
    return r.bstrVal ? S_OK : E_OUTOFMEMORY;
  }

  // Numeric and boolean targets: first the source as an exact integer or a real.
  bool exact = true;
  std::int64_t i = 0;
  double d = 0;
  switch (from) {
    case Kind::Empty: break;
    case Kind::Integer:
    case Kind::Bool: i = integerOf(s); break;
    case Kind::Real: exact = false, d = realOf(s); break;
    case Kind::Currency:
      if (vt == VT_CY) return r = s, S_OK;
      // Integer targets are rounded in integer arithmetic; the remaining targets accept the
      // precision of a double.
      if (isIntegerType(vt)) {
        i = wholeCurrencyUnits(s.cyVal.int64);
        break;
      }
      exact = false, d = static_cast<double>(s.cyVal.int64) / 10000.0;
      break;
    case Kind::Text: {
      const std::string text = comlayer::AnsiFromBstr(s.bstrVal);
      if (vt == VT_BOOL && (caseEqual(trimmed(text), "true") || caseEqual(trimmed(text), "false"))) {
        r.vt = VT_BOOL;
        r.boolVal = caseEqual(trimmed(text), "true") ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      }
      // Text that is no date is tried as a number next, so "45.5" becomes day 45 at noon.
      if (vt == VT_DATE && parseDate(text, d)) return storeReal(d, VT_DATE, r);
      if (vt == VT_CY) {
        // S_FALSE is a success code, so it is compared by value. An overflow is returned at once,
        // whereas "1E3" falls through to parseNumber and is scaled further down.
        if (const HRESULT hr = parseCurrency(text, r.cyVal.int64); hr != S_FALSE) {
          r.vt = VT_CY;
          return hr;
        }
      }
      // Whole numbers are tried first: 9007199254740993 is one more than 2^53 and would change as
      // a double.
      if (parseInteger(text, i)) break;
      if (!parseNumber(text, d)) return DISP_E_TYPEMISMATCH;
      exact = false;
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }

  if (vt == VT_BOOL) {
    r.vt = VT_BOOL;
    r.boolVal = (exact ? i != 0 : d != 0) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  if (vt == VT_CY) {
    r.vt = VT_CY;
    if (exact) {
      // Checked before multiplying, since signed overflow is undefined. The largest whole amount
      // that passes is 922337203685477.
      if (i > std::numeric_limits<std::int64_t>::max() / 10000 ||
          i < std::numeric_limits<std::int64_t>::min() / 10000) {
        return DISP_E_OVERFLOW;
      }
      r.cyVal.int64 = i * 10000;
      return S_OK;
    }
    return integerFromReal(d * 10000.0, r.cyVal.int64);
  }
  if (isIntegerType(vt)) {
    if (!exact) {
      if (HRESULT hr = integerFromReal(d, i); FAILED(hr)) return hr;
    }
    return storeInteger(i, vt, r);
  }
  if (isRealType(vt)) return storeReal(exact ? static_cast<double>(i) : d, vt, r);
  return DISP_E_BADVARTYPE;
}

}  // namespace

// Does not release anything, so it is meant for fresh memory; on a VARIANT in use it would leak
// the string or object.
void VariantInit(VARIANTARG* v) {
  if (v) std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANTARG* v) {
  if (v == nullptr) return E_INVALIDARG;
  // A by-reference VARIANT does not own what it points to, so just the pointer is dropped.
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR: SysFreeString(v->bstrVal); break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
      default:
        // An unknown type is reported and left untouched, because there is no telling what it
        // owns.
        if (kindOf(v->vt) == Kind::Bad && v->vt != VT_VARIANT) return DISP_E_BADVARTYPE;
    }
  }
  std::memset(v, 0, sizeof *v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!(src->vt & VT_BYREF) && kindOf(src->vt) == Kind::Bad) return DISP_E_BADVARTYPE;
  // The copy is complete before dest is cleared. A failed allocation therefore leaves dest
  // unchanged, and a source that is kept alive by dest is still valid while it is read. A
  // by-reference source is copied as a pointer.
  VARIANT copy = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt == VT_BSTR && src->bstrVal) {
      copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if (isInterface(src->vt) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  VARIANT value;
  if (HRESULT hr = dereference(src, value); FAILED(hr)) return hr;
  VARIANT copy;
  VariantInit(&copy);
  if (HRESULT hr = VariantCopy(&copy, &value); FAILED(hr)) return hr;
  // By now the value has its own copy, so this also works when src refers to dest itself.
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (vt & (VT_BYREF | VT_ARRAY)) return DISP_E_BADVARTYPE;
  VARIANT value;
  if (HRESULT hr = dereference(src, value); FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  if (value.vt == vt && vt != VT_VARIANT) {
    if (HRESULT hr = VariantCopy(&result, &value); FAILED(hr)) return hr;
  } else if (HRESULT hr = convert(value, flags, vt, result); FAILED(hr)) {
    // A failed conversion may have set the type or part of the value already.
    VariantClear(&result);
    return hr;
  }
  VariantClear(dest);  // src may be dest: its value has been used up by now
  *dest = result;
  return S_OK;
}

BOOL SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date) {
  if (st == nullptr || date == nullptr) return FALSE;
  // The order matters: the month is tested before daysInMonth uses it as an index. Milliseconds
  // and the day of the week are not looked at.
  if (st->wYear < 100 || st->wYear > 9999 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > daysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59) {
    return FALSE;
  }
  const std::int64_t days = daysFromCivil(st->wYear, st->wMonth, st->wDay) - kEpoch;
  // 06:00 is 0.25. On 1899-12-29, day -1, the time is subtracted and gives -1.25, which
  // VariantTimeToSystemTime splits into day -1 and 0.25 again.
  const double fraction = (st->wHour * 3600.0 + st->wMinute * 60.0 + st->wSecond) / 86400.0;
  // Before the epoch the day counts backwards but the time of day still forwards.
  *date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return TRUE;
}

BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME* st) {
  if (st == nullptr || !inDateRange(date)) return FALSE;
  std::int64_t days = static_cast<std::int64_t>(date);  // toward zero
  const double fraction = std::fabs(date - static_cast<double>(days));
  // Rounded to whole seconds, because most times of day have no exact binary fraction and
  // truncating could show one second too few.
  auto seconds = static_cast<std::int64_t>(std::llround(fraction * 86400.0));
  if (seconds >= 86400) {  // rounded up into the next day
    seconds -= 86400;
    days += 1;
  }
  std::int64_t y;
  unsigned m, d;
  const std::int64_t unixDays = days + kEpoch;
  civilFromDays(unixDays, y, m, d);
  // The last half second of 9999-12-31 passes the range test but is rounded into the year 10000.
  // The structure has not been written to at this point.
  if (y < 100 || y > 9999) return FALSE;
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // The remainder can be as low as -6, and adding 11 makes it positive. Day 0 gives 11 % 7 = 4,
  // which is Thursday when Sunday is 0.
  st->wDayOfWeek = static_cast<WORD>(((unixDays % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<WORD>(seconds / 3600);
  st->wMinute = static_cast<WORD>(seconds / 60 % 60);
  st->wSecond = static_cast<WORD>(seconds % 60);
  st->wMilliseconds = 0;
  return TRUE;
}
