// BSTR, VARIANT, DATE and GUID conversions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/comptr.h"
#include "platform/com/variant.h"

using ATL::CComBSTR;
using ATL::CComVariant;

namespace {

// ---- BSTR ----------------------------------------------------------------------------------

TEST(ComBstr, KeepsEmbeddedNulsAndLengthPrefix) {
  // Six units including the terminator; the call below counts five, with the NUL in the middle as
  // one of them.
  const char16_t text[] = u"ab\0cd";
  BSTR b = SysAllocStringLen(text, 5);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(5u, SysStringLen(b));
  // Lengths are kept in bytes: five UTF-16 units make 10, which is also what the four bytes in
  // front of the text hold.
  EXPECT_EQ(10u, SysStringByteLen(b));
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(10u, prefix);
  EXPECT_EQ(u'\0', b[2]);
  // The terminator follows the counted units and is not part of the length.
  EXPECT_EQ(u'\0', b[5]);
  EXPECT_EQ(std::string("ab\0cd", 5), comlayer::AnsiFromBstr(b));
  // Unlike AnsiFromBstr, this conversion ends at the first NUL.
  EXPECT_EQ("ab", comlayer::AnsiFromBstrToNul(b));
  SysFreeString(b);

  // SysAllocString stops at the first NUL; a null BSTR is the empty string.
  CComBSTR upToNul(text);
  EXPECT_EQ(2u, upToNul.Length());
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ("", comlayer::AnsiFromBstr(nullptr));
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
}

TEST(ComBstr, ConvertsBetweenUtf8AndUtf16) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9D\x84\x9E", u"\U0001D11E"},  // a surrogate pair
  };
  // Each row is converted in both directions. The last one shows why lengths differ: U+1D11E less
  // 0x10000 is 0xD11E, whose upper ten bits give 0xD834 and lower ten 0xDD1E, so four UTF-8 bytes
  // become two units. The row with a NUL is built with an explicit length, as a plain literal
  // would end there.
  for (const auto& c : cases) {
    CComBSTR b;
    // Attach takes over the new BSTR, so the wrapper frees it at the end of each round.
    b.Attach(comlayer::BstrFromAnsi(c.utf8));
    EXPECT_EQ(c.utf16, std::u16string(b.View())) << c.utf8;
    EXPECT_EQ(c.utf8, comlayer::AnsiFromBstr(b)) << c.utf8;
  }
}

TEST(ComBstr, ReplacesInvalidSequences) {
  // U+FFFD in UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  // The literal is split because the hex escape would otherwise swallow the b as another digit.
  EXPECT_EQ(u"a\uFFFDb", comlayer::Utf16FromUtf8("a\xFF" "b"));
  EXPECT_EQ(u"\uFFFD", comlayer::Utf16FromUtf8("\xE2\x82"));           // truncated
  // The three bytes decode to 0xD800, which is not a character; the whole sequence yields one
  // replacement, not one per byte.
  EXPECT_EQ(u"\uFFFD", comlayer::Utf16FromUtf8("\xED\xA0\x80"));       // encoded surrogate
  EXPECT_EQ(replacement, comlayer::Utf8FromUtf16(std::u16string(1, u'\xD800')));
  // A low surrogate with no high one before it is replaced alone, and the x after it survives.
  EXPECT_EQ(replacement + "x", comlayer::Utf8FromUtf16(u"\xDC00x"));
}

// ---- VARIANT -------------------------------------------------------------------------------

// Counts its references; never deleted (lives on the test's stack).
struct CountedUnknown : IUnknown {
  // Starts at 1 for the test's own hold, so a balanced run ends at 1 again.
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // The comma expression nulls the output before returning the failure, as QueryInterface
    // requires.
    if (iid != IID_IUnknown) return *out = nullptr, E_NOINTERFACE;
    *out = this;
    ++refs;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(ComVariant, InitAndClearZeroTheWholeValue) {
  VARIANT v;
  // Filling with a non-zero pattern makes a byte that VariantInit leaves untouched show up in the
  // comparison.
  std::memset(&v, 0xAB, sizeof v);
  VariantInit(&v);
  const VARIANT zero{};
  EXPECT_EQ(0, std::memcmp(&v, &zero, sizeof v));

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"text");
  // Set so that the comparison below also proves that VariantClear resets the reserved fields.
  v.wReserved1 = 7;
  EXPECT_EQ(S_OK, VariantClear(&v));  // frees the BSTR (AddressSanitizer checks)
  EXPECT_EQ(0, std::memcmp(&v, &zero, sizeof v));
}

TEST(ComVariant, CopyIsDeepForTextsAndCountedForInterfaces) {
  CComVariant text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(u"a\0b", 3);
  CComVariant copy(text);
  EXPECT_EQ(VT_BSTR, copy.vt);
  // Different pointers prove that the text was duplicated; sharing one would free it twice.
  EXPECT_NE(text.bstrVal, copy.bstrVal);
  EXPECT_EQ(3u, SysStringLen(copy.bstrVal));
  // Six bytes are three units, so the comparison reaches past the embedded NUL.
  EXPECT_EQ(0, std::memcmp(text.bstrVal, copy.bstrVal, 6));

  CountedUnknown object;
  {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = &object;
    object.AddRef();
    CComVariant second(v);
    // One reference for the test, one for v and one for second.
    EXPECT_EQ(3u, object.refs);
    // v is a plain VARIANT with no destructor, so its reference is given back by hand; second
    // drops its own at the closing brace.
    VariantClear(&v);
  }
  EXPECT_EQ(1u, object.refs);

  // A by-reference VARIANT is copied as the reference; VariantCopyInd copies the value.
  LONG target = 5;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &target;
  CComVariant byRef(ref);
  // The same address, not a copy of the number, so target must outlive byRef.
  EXPECT_EQ(&target, byRef.plVal);
  CComVariant value;
  EXPECT_EQ(S_OK, VariantCopyInd(&value, &ref));
  EXPECT_EQ(VT_I4, value.vt);
  EXPECT_EQ(5, value.lVal);
}

// Sets only the type on an empty value; the helpers below fill in the matching field.
VARIANT make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}
VARIANT i4(LONG x) { VARIANT v = make(VT_I4); v.lVal = x; return v; }
VARIANT i8(LONGLONG x) { VARIANT v = make(VT_I8); v.llVal = x; return v; }
VARIANT r8(double x) { VARIANT v = make(VT_R8); v.dblVal = x; return v; }
// VARIANT_TRUE is -1, which is why converting true to a number is expected to give -1.
VARIANT boolean(bool x) { VARIANT v = make(VT_BOOL); v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; return v; }
// Takes the raw amount in ten-thousandths: cy(12345) is 1.2345.
VARIANT cy(LONGLONG scaled) { VARIANT v = make(VT_CY); v.cyVal.int64 = scaled; return v; }
VARIANT date(double x) { VARIANT v = make(VT_DATE); v.date = x; return v; }
// The result owns a BSTR, so whoever receives it has to call VariantClear.
VARIANT text(const char* s) { VARIANT v = make(VT_BSTR); v.bstrVal = comlayer::BstrFromAnsi(s); return v; }

// The value of v as text, for comparing results of every type in one table.
std::string show(const VARIANT& v) {
  // The type prefix makes a result of the right number but the wrong type fail. std::to_string
  // prints six decimals for floating types, so 1.2345 shows as 1.234500, and currency is shown
  // unscaled.
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_NULL: return "null";
    case VT_UI1: return "ui1:" + std::to_string(v.bVal);
    case VT_I2: return "i2:" + std::to_string(v.iVal);
    case VT_I4: return "i4:" + std::to_string(v.lVal);
    case VT_I8: return "i8:" + std::to_string(v.llVal);
    case VT_R4: return "r4:" + std::to_string(v.fltVal);
    case VT_R8: return "r8:" + std::to_string(v.dblVal);
    case VT_CY: return "cy:" + std::to_string(v.cyVal.int64);
    case VT_DATE: return "date:" + std::to_string(v.date);
    case VT_BOOL: return "bool:" + std::to_string(v.boolVal);
    case VT_BSTR: return "bstr:" + comlayer::AnsiFromBstr(v.bstrVal);
    // Reached by types without a case, such as VT_I4 | VT_BYREF, which shows as vt:16387.
    default: return "vt:" + std::to_string(v.vt);
  }
}

TEST(ComVariant, ChangesTypes) {
  // byRef points at this local, which therefore has to live as long as the table.
  LONG referenced = 12;
  VARIANT byRef = make(VT_I4 | VT_BYREF);
  byRef.plVal = &referenced;
  // Several rows rule out a detour through double. 9007199254740993 is 2^53 + 1 and would come
  // back one lower. 922337203685477.4999 would become .5, as doubles are 0.125 apart there, and
  // then round to the even ...478 instead of ...477. The limits are those of the target type:
  // 3000000 is refused as a date, the last being 2958465, but a value already typed as a date may
  // still become that integer.
  struct Case {
    VARIANT src;
    VARTYPE to;
    USHORT flags;
    HRESULT hr;
    std::string expected;
  } cases[] = {
      {i4(7), VT_BSTR, 0, S_OK, "bstr:7"},
      {text(" 42 "), VT_I4, 0, S_OK, "i4:42"},
      {text("4x"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {text("9007199254740993"), VT_I8, 0, S_OK, "i8:9007199254740993"},  // beyond a double
      {text("-9223372036854775808"), VT_I8, 0, S_OK, "i8:-9223372036854775808"},
      {text("9223372036854775808"), VT_I8, 0, DISP_E_OVERFLOW, ""},
      {text("+2147483647"), VT_I4, 0, S_OK, "i4:2147483647"},
      {text("922337203685477"), VT_CY, 0, S_OK, "cy:9223372036854770000"},
      {r8(2.5), VT_I4, 0, S_OK, "i4:2"},  // half to even
      {r8(3.5), VT_I4, 0, S_OK, "i4:4"},
      {r8(-2.5), VT_I4, 0, S_OK, "i4:-2"},
      {r8(2.6), VT_I2, 0, S_OK, "i2:3"},
      {i4(70000), VT_I2, 0, DISP_E_OVERFLOW, ""},
      {i4(-1), VT_UI1, 0, DISP_E_OVERFLOW, ""},
      {i8(1LL << 40), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {r8(1e300), VT_R4, 0, DISP_E_OVERFLOW, ""},
      {boolean(true), VT_I4, 0, S_OK, "i4:-1"},
      {i4(5), VT_BOOL, 0, S_OK, "bool:-1"},
      {text("false"), VT_BOOL, 0, S_OK, "bool:0"},
      {boolean(true), VT_BSTR, 0, S_OK, "bstr:-1"},
      {boolean(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "bstr:True"},
      {r8(1.5), VT_BSTR, 0, S_OK, "bstr:1.5"},
      {r8(0.1), VT_BSTR, 0, S_OK, "bstr:0.1"},
      {make(VT_EMPTY), VT_I4, 0, S_OK, "i4:0"},
      {make(VT_EMPTY), VT_BSTR, 0, S_OK, "bstr:"},
      {make(VT_NULL), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {make(VT_NULL), VT_NULL, 0, S_OK, "null"},
      {cy(12345), VT_R8, 0, S_OK, "r8:1.234500"},
      {r8(1.23456), VT_CY, 0, S_OK, "cy:12346"},
      {cy(25000), VT_I4, 0, S_OK, "i4:2"},  // 2.5 to even
      {cy(-35000), VT_I4, 0, S_OK, "i4:-4"},
      {cy(-25001), VT_I2, 0, S_OK, "i2:-3"},
      {cy(9223372036854774999), VT_I8, 0, S_OK, "i8:922337203685477"},  // .4999 is not .5
      {cy(9223372036854775807), VT_I8, 0, S_OK, "i8:922337203685478"},
      {cy(12345), VT_BSTR, 0, S_OK, "bstr:1.2345"},
      {cy(-1500), VT_BSTR, 0, S_OK, "bstr:-0.15"},
      {cy(-30000), VT_BSTR, 0, S_OK, "bstr:-3"},
      {date(0.5), VT_BSTR, 0, S_OK, "bstr:12:00:00"},
      {date(45351.75), VT_BSTR, 0, S_OK, "bstr:2024-02-29 18:00:00"},
      {text("2024-02-29 18:00"), VT_DATE, 0, S_OK, "date:45351.750000"},
      {date(3e6), VT_I4, 0, S_OK, "i4:3000000"},
      {r8(3e6), VT_DATE, 0, DISP_E_OVERFLOW, ""},
      {byRef, VT_R8, 0, S_OK, "r8:12.000000"},
      {i4(1), VT_I4 | VT_BYREF, 0, DISP_E_BADVARTYPE, ""},
  };
  for (auto& c : cases) {
    VARIANT out;
    VariantInit(&out);
    const std::string from = show(c.src);
    EXPECT_EQ(c.hr, VariantChangeType(&out, &c.src, c.flags, c.to)) << from << " to " << c.to;
    // For a refused conversion only the HRESULT is compared, so the expected text of those rows
    // stays empty.
    if (c.hr == S_OK) {
      EXPECT_EQ(c.expected, show(out)) << from;
    }
    VariantClear(&out);
    // The by-reference source owns nothing, as it points at a local; the text rows each own a
    // BSTR.
    if (!(c.src.vt & VT_BYREF)) VariantClear(&c.src);
  }
}

// Currency text is decimal: read exactly, it must give back the amount it was written from
// (through a double, 280000000000.0007 came back as .0006).
TEST(ComVariant, CurrencyTextReadsBackExactly) {
  // The two limits matter because the magnitude of the smallest amount, 9223372036854775808, is
  // one more than the largest LONGLONG.
  for (const LONGLONG scaled : {LONGLONG{2800000000000007}, LONGLONG{-2800000000000007},
                                std::numeric_limits<LONGLONG>::max(),
                                std::numeric_limits<LONGLONG>::min(), LONGLONG{1}, LONGLONG{0}}) {
    VARIANT asText;
    VariantInit(&asText);
    VARIANT source = cy(scaled);
    // Stops the test on failure, since without the text there is nothing to read back.
    ASSERT_EQ(S_OK, VariantChangeType(&asText, &source, 0, VT_BSTR));
    VARIANT back;
    VariantInit(&back);
    EXPECT_EQ(S_OK, VariantChangeType(&back, &asText, 0, VT_CY)) << show(asText);
    EXPECT_EQ("cy:" + std::to_string(scaled), show(back)) << show(asText);
    // Only the text owns memory; source and back hold plain currency values.
    VariantClear(&asText);
  }
  // The text is scaled by 10000 and rounded once, with all digits counted. 0.00015 gives 1.5 and
  // goes to 2, 0.00025 gives 2.5 and also goes to 2, but 0.000250001 is just above the tie and
  // gives 3. At the upper limit, .58074999 gives 5807.4999 and still fits, while .58075 is a tie
  // that rounds to 5808 and overflows; with a minus sign that last amount is allowed.
  struct Case {
    const char* text;
    HRESULT hr;
    std::string expected;
  } cases[] = {
      {" -0.00005 ", S_OK, "cy:0"},  // half to even
      {"0.00015", S_OK, "cy:2"},
      {"0.000150001", S_OK, "cy:2"},
      {"0.00025", S_OK, "cy:2"},
      {"0.000250001", S_OK, "cy:3"},
      {"+12.5", S_OK, "cy:125000"},
      {"922337203685477.58074999", S_OK, "cy:9223372036854775807"},
      {"922337203685477.58075", DISP_E_OVERFLOW, ""},  // to even: one beyond the largest
      {"922337203685477.5808", DISP_E_OVERFLOW, ""},
      {"-922337203685477.5808", S_OK, "cy:-9223372036854775808"},
      {"-922337203685477.5809", DISP_E_OVERFLOW, ""},
      {"99999999999999999999999", DISP_E_OVERFLOW, ""},
      {"1.5E3", S_OK, "cy:15000000"},  // not plain decimal: read as a number
      {"1.2.3", DISP_E_TYPEMISMATCH, ""},
      {"-", DISP_E_TYPEMISMATCH, ""},
  };
  for (const Case& c : cases) {
    VARIANT source = text(c.text);
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(c.hr, VariantChangeType(&out, &source, 0, VT_CY)) << c.text;
    if (c.hr == S_OK) {
      EXPECT_EQ(c.expected, show(out)) << c.text;
    }
    VariantClear(&out);
    VariantClear(&source);
  }
}

TEST(ComVariant, ChangesTypeInPlace) {
  VARIANT v = text("17");
  // Source and destination are one object, so the text must be read before it is released.
  EXPECT_EQ(S_OK, VariantChangeType(&v, &v, 0, VT_I4));  // the old BSTR is freed
  EXPECT_EQ("i4:17", show(v));
}

// ---- DATE ----------------------------------------------------------------------------------

SYSTEMTIME st(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  // Zeroed first, so wDayOfWeek stays 0 whatever the date; the conversions under test are not
  // given a weekday.
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y), t.wMonth = static_cast<WORD>(mo), t.wDay = static_cast<WORD>(d);
  t.wHour = static_cast<WORD>(h), t.wMinute = static_cast<WORD>(mi), t.wSecond = static_cast<WORD>(s);
  t.wMilliseconds = static_cast<WORD>(ms);
  return t;
}

TEST(ComDate, ConvertsBothWays) {
  // A DATE counts days from 1899-12-30, and the size of its fraction is the time of day even when
  // the number is negative. So -1.25 is day -1, 1899-12-29, plus a quarter day, 06:00, and not a
  // quarter day before it. For 45351.75 the fraction gives 18:00.
  struct Case {
    SYSTEMTIME time;
    DATE date;
  } cases[] = {
      {st(1899, 12, 30), 0.0},
      {st(1899, 12, 31), 1.0},
      {st(1899, 12, 30, 12), 0.5},
      {st(1899, 12, 29), -1.0},
      {st(1899, 12, 29, 6), -1.25},  // before the epoch the time still runs forward
      {st(1899, 12, 28, 18), -2.75},
      {st(1900, 1, 1), 2.0},
      {st(1800, 1, 1, 12), -36522.5},
      {st(2000, 1, 1), 36526.0},
      {st(2024, 2, 29, 18), 45351.75},
      {st(100, 1, 1), -657434.0},
      {st(100, 1, 1, 12), -657434.5},  // the first day's afternoon lies below the day itself
      {st(9999, 12, 31), 2958465.0},
  };
  for (const auto& c : cases) {
    // A value found in no row, so an output left unwritten cannot pass.
    DATE d = 99;
    ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &d)) << c.date;
    EXPECT_DOUBLE_EQ(c.date, d);
    SYSTEMTIME back{};
    // Starts from the table's date, not from d, so an error in one direction cannot cancel one in
    // the other.
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back)) << c.date;
    EXPECT_EQ(c.time.wYear, back.wYear) << c.date;
    EXPECT_EQ(c.time.wMonth, back.wMonth) << c.date;
    EXPECT_EQ(c.time.wDay, back.wDay) << c.date;
    EXPECT_EQ(c.time.wHour, back.wHour) << c.date;
    EXPECT_EQ(c.time.wMinute, back.wMinute) << c.date;
    EXPECT_EQ(c.time.wSecond, back.wSecond) << c.date;
  }
}

TEST(ComDate, WorksInWholeSecondsRoundedToTheNearest) {
  // A day has 86400 seconds, so x / 86400 adds x seconds. 0.4 rounds down and 0.6 up to the next
  // second. -1.9999999 is day -1 at 86399.991 seconds, which rounds to 86400 and so carries into
  // 1899-12-30; for negative dates the carry must move towards zero.
  struct Case {
    DATE date;
    SYSTEMTIME expected;
  } cases[] = {
      {0.5 + 0.4 / 86400, st(1899, 12, 30, 12, 0, 0)},
      {0.5 + 0.6 / 86400, st(1899, 12, 30, 12, 0, 1)},
      {1.0 - 0.2 / 86400, st(1899, 12, 31)},              // rounds into the next day
      {-1.0 - 0.9999999, st(1899, 12, 30)},               // 1899-12-29 23:59:59.99
      {-1.0 - 0.2 / 86400, st(1899, 12, 29, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SYSTEMTIME t{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &t)) << c.date;
    EXPECT_EQ(c.expected.wDay, t.wDay) << c.date;
    EXPECT_EQ(c.expected.wHour, t.wHour) << c.date;
    EXPECT_EQ(c.expected.wSecond, t.wSecond) << c.date;
    EXPECT_EQ(0, t.wMilliseconds);
  }
  // Milliseconds are ignored on the way in.
  const SYSTEMTIME withMs = st(1899, 12, 30, 12, 0, 0, 999);
  // The 999 milliseconds are dropped, not rounded up, so noon stays exactly 0.5.
  DATE d = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&withMs, &d));
  EXPECT_DOUBLE_EQ(0.5, d);
  SYSTEMTIME sat{};
  ASSERT_TRUE(VariantTimeToSystemTime(36526.0, &sat));
  // Weekdays count from Sunday as 0.
  EXPECT_EQ(6, sat.wDayOfWeek);  // 2000-01-01 was a Saturday
}

TEST(ComDate, RefusesValuesOutOfRange) {
  // Each entry breaks one field: a 29 February in a common year, month 13, a year before 100, hour
  // 24, minute 60 and day 0.
  for (const SYSTEMTIME& t : {st(2023, 2, 29), st(2024, 13, 1), st(99, 12, 31), st(2024, 1, 1, 24),
                              st(2024, 1, 1, 0, 60), st(2024, 1, 0)}) {
    DATE d = 0;
    EXPECT_FALSE(SystemTimeToVariantTime(&t, &d)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
  }
  SYSTEMTIME t{};
  // One day past 9999-12-31, which is 2958465.
  EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &t));
  // The day before 0100-01-01. The lower limit cannot simply be -657434, since -657434.5 is noon
  // on that first day and valid.
  EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &t));
  // Comparisons with NaN are false, so a test for too small or too large alone would let it
  // through.
  EXPECT_FALSE(VariantTimeToSystemTime(std::nan(""), &t));
  // The fraction is 86399.999 seconds and rounds to a full day, so the upper limit has to hold
  // after rounding, not just before it.
  EXPECT_FALSE(VariantTimeToSystemTime(2958465.99999999, &t));  // rounds to the year 10000
}

// ---- GUID ----------------------------------------------------------------------------------

TEST(ComGuid, HasItsBracedTextForm) {
  // MakeGuid takes the form without braces and is evaluated at compile time here.
  constexpr GUID g = MakeGuid("00020400-0000-0000-c000-000000000046");
  EXPECT_EQ(IID_IDispatch, g);
  // Output is in upper case, while the parser below accepts lower case too.
  EXPECT_EQ("{00020400-0000-0000-C000-000000000046}", comlayer::GuidToString(g));
  EXPECT_EQ(g, comlayer::GuidFromString("{00020400-0000-0000-c000-000000000046}"));
  // The refused forms include missing braces, a digit that is not hexadecimal, one digit too many
  // and a plus sign where a hyphen belongs.
  for (const char* bad : {"00020400-0000-0000-C000-000000000046", "{00020400-0000-0000-C000-00000000004G}",
                          "{00020400-0000-0000-C000-0000000000461}", "{00020400+0000-0000-C000-000000000046}", ""}) {
    EXPECT_FALSE(comlayer::GuidFromString(bad)) << bad;
  }
}

}  // namespace
