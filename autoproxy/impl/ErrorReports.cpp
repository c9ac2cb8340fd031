#include "autoproxy/ErrorReports.h"

#include "platform/com/atl.h"
#include "fixapi/KOSEngineException.h"

#include <new>

namespace autoproxy {

ComFailure::~ComFailure() = default;

const char* ComFailure::what() const noexcept
{
    return "COM call failed";
}

HRESULT reportText(REFCLSID clsid, std::string_view text) noexcept
{
    try {
        return ATL::AtlReportError(clsid, std::string(text));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT reportResource(REFCLSID clsid, HRESULT hr) noexcept
{
    try {
        return ATL::AtlReportError(clsid, static_cast<UINT>(HRESULT_CODE(hr)));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT reportCurrentException(REFCLSID clsid) noexcept
{
    try {
        throw;
    } catch (const ComFailure& failure) {
        return reportResource(clsid, failure.hr());
    } catch (const KOSEngineException& e) {
        return reportText(clsid, e.what());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        // Other failures of the engine API and infra (a malformed address, a missing gateway
        // library) reach the client the same way: their text says what went wrong.
        return reportText(clsid, e.what());
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace autoproxy
