// VariantChangeType from every supported source type to every type, in place and into a second
// VARIANT, by value and by reference, with both flags; and the DATE conversions.
//
// Input: byte 0 the source type, byte 1 the target type, byte 2 the flags and (0x80) whether
// the source is by reference; the rest is the value: UTF-16 units for a BSTR, the union's
// bytes otherwise. An integer turned into text must read back to the same integer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/com/variant.h"

namespace {

const VARTYPE kTypes[] = {VT_EMPTY, VT_NULL, VT_UI1,  VT_I2,   VT_I4,       VT_I8,
                          VT_R4,    VT_R8,   VT_CY,   VT_DATE, VT_BSTR,     VT_BOOL,
                          VT_ERROR, VT_DISPATCH, VT_UNKNOWN, VT_VARIANT, VT_VOID, VT_HRESULT};

bool isInteger(VARTYPE vt) { return vt == VT_UI1 || vt == VT_I2 || vt == VT_I4 || vt == VT_I8; }

// The integer's own field: the union's other bytes carry nothing.
LONGLONG integerOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    default: return v.llVal;
  }
}

void checkIntegerText(const VARIANT& integer) {
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, &integer, 0, VT_BSTR))) {
    std::fprintf(stderr, "integer of type %u does not become text\n", integer.vt);
    std::abort();
  }
  VARIANT back;
  VariantInit(&back);
  if (FAILED(VariantChangeType(&back, &text, 0, integer.vt)) || integerOf(back) != integerOf(integer)) {
    std::fprintf(stderr, "integer of type %u does not read back from its text\n", integer.vt);
    std::abort();
  }
  VariantClear(&back);
  VariantClear(&text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const VARTYPE from = kTypes[data[0] % std::size(kTypes)];
  const VARTYPE to = kTypes[data[1] % std::size(kTypes)];
  const USHORT flags = data[2] & (VARIANT_NOVALUEPROP | VARIANT_ALPHABOOL);
  const bool byReference = (data[2] & 0x80) != 0;
  data += 3;
  size -= 3;

  // The value, owned here; the source VARIANT holds it or points at it.
  VARIANT value;
  VariantInit(&value);
  value.vt = from;
  if (from == VT_BSTR) {
    std::vector<OLECHAR> units(size / sizeof(OLECHAR));
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(OLECHAR));
    value.bstrVal = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
  } else if (from != VT_DISPATCH && from != VT_UNKNOWN) {
    std::memcpy(&value.llVal, data, std::min(size, sizeof value.llVal));
  }

  VARIANT source;
  VariantInit(&source);
  if (byReference && from != VT_EMPTY && from != VT_NULL) {
    source.vt = static_cast<VARTYPE>(from | VT_BYREF);
    source.byref = from == VT_VARIANT ? static_cast<void*>(&value) : static_cast<void*>(&value.llVal);
  } else {
    source = value;  // shares the BSTR: source is never cleared
  }

  VARIANT dest;
  VariantInit(&dest);
  if (SUCCEEDED(VariantChangeType(&dest, &source, flags, to))) {
    if (isInteger(dest.vt)) checkIntegerText(dest);
    VariantClear(&dest);
  }

  // In place: the VARIANT converted is its own destination and gives up what it held.
  VARIANT inPlace;
  VariantInit(&inPlace);
  if (SUCCEEDED(VariantCopy(&inPlace, &source))) {
    (void)VariantChangeType(&inPlace, &inPlace, flags, to);
    VariantClear(&inPlace);
  }

  if (from == VT_DATE || from == VT_R8) {
    SYSTEMTIME st;
    DATE date = 0;
    if (VariantTimeToSystemTime(value.date, &st) && !SystemTimeToVariantTime(&st, &date)) {
      std::fprintf(stderr, "a DATE's broken-down time does not convert back\n");
      std::abort();
    }
  }
  VariantClear(&value);
  return 0;
}
