// How every method of the server reports a failure to its client.
//
// - A text report: the thread's error object gets interface GUID_NULL, the class's ProgID as
//   its source (the versioned one the registry gives for the CLSID, none when the class is not
//   registered), no help file or context, and the text as its description; the method returns
//   DISP_E_EXCEPTION.
// - A resource report, made from a caught failing HRESULT hr: the description is the string
//   resource whose id is the low 16 bits of hr, or "Unknown Error"; the method returns
//   0x80040000 | (hr & 0xFFFF), a failure of the interface facility, not hr itself.
#pragma once

#include "autoproxy/AutoproxyApi.h"

#include "platform/com/comtypes.h"

#include <exception>
#include <string_view>

namespace autoproxy {

inline constexpr std::string_view kUnknownErrorText = "Unknown Error";

// Without memory for the error object they return E_OUTOFMEMORY.
AUTOPROXY_API HRESULT reportText(REFCLSID clsid, std::string_view text) noexcept;
AUTOPROXY_API HRESULT reportResource(REFCLSID clsid, HRESULT hr) noexcept;

// A failing HRESULT of a called COM object, raised through the conversions to the method
// that asked for them, which turns it into a resource report.
class AUTOPROXY_API ComFailure : public std::exception {
public:
    explicit ComFailure(HRESULT hr) : hr_(hr) {}
    ~ComFailure() override;
    const char* what() const noexcept override;
    HRESULT hr() const { return hr_; }

private:
    HRESULT hr_;
};

// Raises ComFailure for a failing hr; returns a succeeding one.
inline HRESULT check(HRESULT hr)
{
    if (FAILED(hr))
        throw ComFailure(hr);
    return hr;
}

// The report for the exception being handled; call only inside a catch block.
AUTOPROXY_API HRESULT reportCurrentException(REFCLSID clsid) noexcept;

// Runs body (returning HRESULT) so that no exception leaves the method: a ComFailure becomes
// a resource report, a KOSEngineException (and any other std::exception but out of memory) a
// text report with its what() text, out of memory E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <class Body>
HRESULT reportingCall(REFCLSID clsid, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return reportCurrentException(clsid);
    }
}

}  // namespace autoproxy
