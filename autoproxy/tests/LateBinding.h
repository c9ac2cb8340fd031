// Calls as a script makes them: names looked up with GetIDsOfNames, arguments in script order,
// everything through IDispatch::Invoke.
#pragma once

#include "ComObjects.h"

#include "platform/com/runtime.h"

#include <string>
#include <vector>

namespace autoproxy_test {

// Drives objects through IDispatch alone and collects what a call leaves behind. The invoke
// function does the work and hands back this record without judging it; call, get and put wrap it
// and expect S_OK, so a test that wants a failure uses invoke itself. The create function supplies
// the object from a ProgID, which must be registered by then.
struct Outcome {
    HRESULT hr = E_FAIL;
    HRESULT scode = S_OK;  // the member's own failure, when hr is DISP_E_EXCEPTION
    ATL::CComVariant result;
    std::string source;
    std::string description;
};

// A late-bound call: the name looked up with GetIDsOfNames, the arguments in script order.
inline Outcome invoke(IDispatch* object, std::u16string name, WORD flags,
                      std::vector<ATL::CComVariant> arguments = {})
{
    Outcome outcome;
    DISPID id = 0;
    LPOLESTR names[] = {name.data()};
    outcome.hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(outcome.hr))
        return outcome;
    // DISPPARAMS takes arguments last first, so (a, b, c) is stored as c, b, a. These are plain
    // copies that share strings and pointers with arguments, which remains the owner; they must
    // not be cleared here.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put must name its value argument DISPID_PROPERTYPUT. putId is declared outside
    // this block because Invoke reads it through the pointer.
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT argumentError = 0;
    outcome.hr = object->Invoke(id, IID_NULL, 0, flags, &params, &outcome.result, &exception,
                                &argumentError);
    outcome.scode = exception.scode;
    outcome.source = comlayer::AnsiFromBstr(exception.bstrSource);
    outcome.description = comlayer::AnsiFromBstr(exception.bstrDescription);
    // The caller owns these strings. Without an exception they are still null from the
    // initialisation, which SysFreeString accepts.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return outcome;
}

inline ATL::CComVariant call(IDispatch* object, std::u16string name,
                             std::vector<ATL::CComVariant> arguments = {})
{
    Outcome outcome = invoke(object, std::move(name), DISPATCH_METHOD, std::move(arguments));
    EXPECT_EQ(outcome.hr, S_OK) << outcome.description;
    return outcome.result;
}

inline ATL::CComVariant get(IDispatch* object, std::u16string name)
{
    Outcome outcome = invoke(object, std::move(name), DISPATCH_PROPERTYGET);
    EXPECT_EQ(outcome.hr, S_OK) << outcome.description;
    return outcome.result;
}

inline void put(IDispatch* object, std::u16string name, ATL::CComVariant value)
{
    EXPECT_EQ(invoke(object, std::move(name), DISPATCH_PROPERTYPUT, {value}).hr, S_OK);
}

inline ATL::CComPtr<IDispatch> create(const char16_t* progId)
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ATL::CComPtr<IDispatch> object;
    EXPECT_EQ(CoCreateInstance(clsid, &object), S_OK);
    return object;
}

inline ATL::CComVariant object(IDispatch* p)
{
    return ATL::CComVariant(p);
}

}  // namespace autoproxy_test
