/*
 * Supplies the scalar, identifier and result-code vocabulary that the COM headers build on, with
 * no mutable state. A GUID literal is parsed by MakeGuid during compilation, typically into an
 * interface's kIid, and uuidof reads it back so that templates can pair a pointer type with its
 * IID. Equality, ordering and hashing let GUIDs serve as keys in both ordered and unordered
 * containers. Results travel as signed 32-bit values whose top bit means failure; the helpers
 * below split, build and convert them.
 */
#pragma once
// Scalars with the widths the Windows ABI gives them, GUIDs with their "{...}" text form and
// HRESULTs. Everything here is what COM and OLE Automation code expects to find under these
// names; the numeric values of the HRESULTs are the documented ones.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using LONG = std::int32_t;   // 32 bits, as on Windows (never the LP64 `long`)
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using FLOAT = float;
using DOUBLE = double;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DATE = double;         // days since 1899-12-30; the fraction is the time of day
using OLECHAR = char16_t;    // UTF-16 code unit
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Currency: a 64-bit integer scaled by 10 000.
struct CY {
  // The amount 12.5 is held as 125000, so four decimal places are exact.
  LONGLONG int64;
};

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// All 16 bits are set, so a bitwise NOT turns it into VARIANT_FALSE. It does not equal TRUE, which
// is 1; test against VARIANT_FALSE instead of comparing the two kinds of boolean.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
// CoPumpMessages compares its timeout with this value and then waits without a deadline.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// ---- GUID --------------------------------------------------------------------------------

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
  }
  // Compares field by field in declaration order, with Data4 from its first byte. This is a strict
  // ordering consistent with ==, as std::map needs for GUID keys.
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    }
    return false;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace comlayer::detail {
constexpr unsigned hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  // Reaching a throw during constant evaluation is a compile error, so a bad digit in a MakeGuid
  // literal stops the build.
  throw "not a hexadecimal digit in a GUID literal";
}
// Reads n digits, most significant first: "0046" gives 0, 0, 4 and then 4 * 16 + 6 = 70. Up to 16
// digits fit in the result.
constexpr std::uint64_t hexRun(const char* s, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 16 + hexDigit(s[i]);
  return v;
}
}  // namespace comlayer::detail

// A GUID from its registry form without braces, checked at compile time:
// MakeGuid("00020400-0000-0000-C000-000000000046").
consteval GUID MakeGuid(const char (&s)[37]) {
  using comlayer::detail::hexRun;
  // The array length of 37 is 36 characters plus the NUL, so a literal of another length does not
  // match the parameter. The dashes must stand exactly here because the reads below use fixed
  // offsets.
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "malformed GUID literal";
  GUID g{static_cast<std::uint32_t>(hexRun(s, 8)), static_cast<std::uint16_t>(hexRun(s + 9, 4)),
         static_cast<std::uint16_t>(hexRun(s + 14, 4)), {}};
  // Data4 spans the last two groups: two bytes from offset 19, then six from offset 24, skipping
  // the dash at 23. For C000-000000000046 the last pass reads offset 34 and stores 0x46.
  g.Data4[0] = static_cast<std::uint8_t>(hexRun(s + 19, 2));
  g.Data4[1] = static_cast<std::uint8_t>(hexRun(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(hexRun(s + 24 + 2 * i, 2));
  return g;
}

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// The IID of an interface type: every interface declares `static constexpr IID kIid`.
template <class I>
constexpr const IID& uuidof() {
  // A type without kIid fails to compile here. The reference is to a static member, so it stays
  // valid for the whole program.
  return I::kIid;
}

namespace comlayer {
// "{00020400-0000-0000-C000-000000000046}": braces, upper-case hexadecimal digits.
std::string GuidToString(REFGUID guid);
// Parses the braced form (the braces are required, hexadecimal digits in either case).
std::optional<GUID> GuidFromString(std::string_view text);
}  // namespace comlayer

// Lets GUIDs key unordered containers. It must read no state beyond what operator== compares, so
// that equal GUIDs hash alike.
template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    // Data1 fills bits 0 to 31, Data2 bits 32 to 47 and Data3 bits 48 to 63, so none overlaps
    // another.
    std::uint64_t h = g.Data1 ^ (std::uint64_t{g.Data2} << 32) ^ (std::uint64_t{g.Data3} << 48);
    // Multiplication binds tighter than ^, so the hash is scaled before each byte is mixed in,
    // which makes byte order count.
    for (auto b : g.Data4) h = h * 1099511628211ULL ^ b;
    return static_cast<std::size_t>(h);
  }
};

// ---- HRESULT -----------------------------------------------------------------------------

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
inline constexpr WORD HRESULT_CODE(HRESULT hr) { return static_cast<WORD>(hr & 0xFFFF); }
// Shifting a negative value brings in copies of the sign bit; the mask removes them along with the
// severity bit. For 0x80070005 the upper half is 0x8007, which leaves 7.
inline constexpr WORD HRESULT_FACILITY(HRESULT hr) { return static_cast<WORD>((hr >> 16) & 0x1FFF); }

inline constexpr WORD FACILITY_ITF = 4;
inline constexpr WORD FACILITY_WIN32 = 7;
inline constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code) {
  // Nothing is masked: severity must be 0 or 1 and code must fit 16 bits, or it spills into the
  // facility. Severity 1, facility 4 and code 0x200 give 0x80040200, the value of
  // CONNECT_E_NOCONNECTION.
  return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  // Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and passes
  // unchanged. Error 2 becomes 0x80070002.
  return static_cast<HRESULT>(error) <= 0
             ? static_cast<HRESULT>(error)
             : static_cast<HRESULT>((error & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// The literals exceed the signed 32-bit range; converting through uint32_t keeps the bit pattern
// and yields the negative number that FAILED looks for.
#define COMLAYER_HR(v) static_cast<HRESULT>(static_cast<std::uint32_t>(v))
inline constexpr HRESULT S_OK = 0;
// Passes SUCCEEDED just as S_OK does, so callers that care must compare explicitly. CoPumpMessages
// returns it on timeout, CoInitializeEx when the thread is already in a matching apartment.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = COMLAYER_HR(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = COMLAYER_HR(0x80004002);
inline constexpr HRESULT E_POINTER = COMLAYER_HR(0x80004003);
inline constexpr HRESULT E_ABORT = COMLAYER_HR(0x80004004);
inline constexpr HRESULT E_FAIL = COMLAYER_HR(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = COMLAYER_HR(0x8000FFFF);
// This and the next three carry facility 7, so they equal what HRESULT_FROM_WIN32 makes of codes
// 5, 6, 14 and 87.
inline constexpr HRESULT E_ACCESSDENIED = COMLAYER_HR(0x80070005);
inline constexpr HRESULT E_HANDLE = COMLAYER_HR(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = COMLAYER_HR(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = COMLAYER_HR(0x80070057);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = COMLAYER_HR(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = COMLAYER_HR(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = COMLAYER_HR(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = COMLAYER_HR(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = COMLAYER_HR(0x80040152);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = COMLAYER_HR(0x80040153);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = COMLAYER_HR(0x80040154);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = COMLAYER_HR(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = COMLAYER_HR(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = COMLAYER_HR(0x80040202);
// Also what CoPumpMessages returns on an MTA thread, since only an STA has a queue to pump.
inline constexpr HRESULT CO_E_NOTINITIALIZED = COMLAYER_HR(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = COMLAYER_HR(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = COMLAYER_HR(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = COMLAYER_HR(0x800401F9);
inline constexpr HRESULT RPC_E_CHANGED_MODE = COMLAYER_HR(0x80010106);
// Completes calls still queued when an STA is torn down, so their callers stop waiting.
inline constexpr HRESULT RPC_E_DISCONNECTED = COMLAYER_HR(0x80010108);
inline constexpr HRESULT RPC_E_WRONG_THREAD = COMLAYER_HR(0x8001010E);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = COMLAYER_HR(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = COMLAYER_HR(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = COMLAYER_HR(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = COMLAYER_HR(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = COMLAYER_HR(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = COMLAYER_HR(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = COMLAYER_HR(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = COMLAYER_HR(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = COMLAYER_HR(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = COMLAYER_HR(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = COMLAYER_HR(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = COMLAYER_HR(0x8002000F);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = COMLAYER_HR(0x8002801C);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = COMLAYER_HR(0x8002801D);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = COMLAYER_HR(0x8002802B);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = COMLAYER_HR(0x80029C4A);
#undef COMLAYER_HR

// Plain Win32 codes, not HRESULTs: being positive, they would pass SUCCEEDED. HRESULT_FROM_WIN32
// turns 126 into 0x8007007E.
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
