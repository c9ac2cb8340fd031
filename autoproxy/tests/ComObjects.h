// Small helpers for tests that hold the server's objects directly (vtable calls).
#pragma once

#include "autoproxy/ComConversions.h"
#include "platform/com/comptr.h"

#include <gtest/gtest.h>

#include <string>

namespace autoproxy_test {

// A failed creation is recorded as a test failure but does not stop the test; the caller then gets
// whatever pointer the call left.
template <class I>
ATL::CComPtr<I> make(REFCLSID clsid)
{
    ATL::CComPtr<I> object;
    EXPECT_EQ(autoproxy::createObject(clsid, uuidof<I>(), reinterpret_cast<void**>(&object)), S_OK);
    return object;
}

inline ATL::CComPtr<IKOSComValue> comValue(LONG type, const VARIANT& value)
{
    ATL::CComPtr<IKOSComValue> made = make<IKOSComValue>(CLSID_KOSComValue);
    EXPECT_EQ(made->put_type(type), S_OK);
    EXPECT_EQ(made->put_value(value), S_OK);
    return made;
}

// The variant owns the new string and frees it. The length is passed along, so embedded zeros
// survive.
inline ATL::CComVariant text(std::u16string_view s)
{
    ATL::CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}

// The number is cast to the member that vt selects, so fractions are cut: 2.9 as VT_I4 is 2. For
// VT_BOOL pass -1 for VARIANT_TRUE, since 1 would be stored as 1.
inline ATL::CComVariant typed(VARTYPE vt, double number)
{
    ATL::CComVariant v;
    v.vt = vt;
    switch (vt) {
    case VT_I2: v.iVal = static_cast<SHORT>(number); break;
    case VT_I4: v.lVal = static_cast<LONG>(number); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(number); break;
    case VT_R4: v.fltVal = static_cast<FLOAT>(number); break;
    case VT_R8: v.dblVal = number; break;
    case VT_DATE: v.date = number; break;
    case VT_BOOL: v.boolVal = static_cast<VARIANT_BOOL>(number); break;
    default: break;
    }
    return v;
}

// Starts from -99, so a method that answers S_OK without writing its result shows up in the
// comparison.
inline LONG longOf(HRESULT (IKOSComFieldGroup::*member)(LONG, LONG*), IKOSComFieldGroup* group,
                   LONG argument)
{
    LONG result = -99;
    EXPECT_EQ((group->*member)(argument, &result), S_OK);
    return result;
}

inline std::string textOf(const ATL::CComBSTR& s)
{
    return comlayer::AnsiFromBstr(s);
}

}  // namespace autoproxy_test
