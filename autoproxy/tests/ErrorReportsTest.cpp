// The error convention: text reports, resource reports and what reportingCall makes of each
// kind of failure. The error object is read back the way a client reads it.
#include "autoproxy/AutoproxyInterfaces.h"
#include "autoproxy/ErrorReports.h"
#include "fixapi/KOSEngineException.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

// Checks how failures become a returned HRESULT plus an error object kept per thread. The tests
// raise a report, compare the code it returns, then read the object through takeErrorObject, which
// also removes it, so one step's report cannot pass for the next one's. All of it runs on an
// in-memory registry; the source test alone registers the server and empties the registry again
// when done.
extern "C" HRESULT DllRegisterServer();

namespace {

// The whole program works on an in-memory registry, never on the user's registry file.
class MemoryRegistry : public ::testing::Environment {
    void SetUp() override { comlayer::RegistryUseMemory(); }
};
// Initialising this constant is what registers the environment, before main starts the tests.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const memoryRegistry = ::testing::AddGlobalTestEnvironment(new MemoryRegistry);

struct ErrorObject {
    bool present = false;
    GUID guid{};
    std::string source;
    std::string description;
};

// Takes the calling thread's error object, as a client does after a failed call.
ErrorObject takeErrorObject()
{
    ErrorObject result;
    IErrorInfo* info = nullptr;
    // GetErrorInfo transfers the object to the caller and clears the thread's slot. With nothing
    // set it returns S_FALSE, and the result keeps present == false.
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return result;
    result.present = true;
    info->GetGUID(&result.guid);
    BSTR text = nullptr;
    info->GetSource(&text);
    result.source = comlayer::AnsiFromBstr(text);
    SysFreeString(text);
    // Reset because the string was just freed: if GetDescription left the pointer alone, the
    // second SysFreeString would free it twice.
    text = nullptr;
    info->GetDescription(&text);
    result.description = comlayer::AnsiFromBstr(text);
    SysFreeString(text);
    info->Release();
    return result;
}

TEST(ErrorReports, TextReportCarriesTheTextAndReturnsDispException)
{
    EXPECT_EQ(autoproxy::reportText(CLSID_KOSComValue, "Proxy was not initialized!"),
              DISP_E_EXCEPTION);
    const ErrorObject error = takeErrorObject();
    ASSERT_TRUE(error.present);
    // The class passed in does not show up as the GUID; it is visible only through the source.
    EXPECT_EQ(error.guid, GUID_NULL);
    EXPECT_EQ(error.description, "Proxy was not initialized!");
    // The object is handed over once.
    EXPECT_FALSE(takeErrorObject().present);
}

TEST(ErrorReports, SourceIsTheRegisteredVersionedProgId)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    autoproxy::reportText(CLSID_KOSComValue, "text");
    EXPECT_EQ(takeErrorObject().source, "Autoproxy.KOSComValue.1");
    autoproxy::reportResource(CLSID_KOSComGuaranteedEventSupplier, E_FAIL);
    EXPECT_EQ(takeErrorObject().source, "Autoproxy.KOSComGuaranteedEventSupplier.1");
    comlayer::RegistryUseMemory();  // a fresh, empty registry for the other tests
}

TEST(ErrorReports, ResourceReportKeepsOnlyTheLowSixteenBits)
{
    struct Case {
        HRESULT caught;
        std::uint32_t returned;
        const char* description;
    };
    // The low word is kept and 0x8004 is put above it: E_INVALIDARG is 0x80070057 and becomes
    // 0x80040057, DISP_E_TYPEMISMATCH is 0x80020005 and becomes 0x80040005. Of these low words
    // only 0x0064 has a text of its own.
    const Case cases[] = {
        {E_INVALIDARG, 0x80040057u, "Unknown Error"},
        {E_UNEXPECTED, 0x8004FFFFu, "Unknown Error"},
        {static_cast<HRESULT>(0x80070064u), 0x80040064u, "Kosmarin ActiveX FIX Engine Proxy"},
        {DISP_E_TYPEMISMATCH, 0x80040005u, "Unknown Error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(autoproxy::reportResource(CLSID_KOSComField, c.caught)),
                  c.returned);
        const ErrorObject error = takeErrorObject();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.description, c.description);
    }
}

TEST(ErrorReports, ReportingCallTurnsEveryFailureIntoAnHresult)
{
    const auto call = [](auto body) { return autoproxy::reportingCall(CLSID_KOSComValue, body); };

    EXPECT_EQ(call([] { return S_FALSE; }), S_FALSE);
    EXPECT_FALSE(takeErrorObject().present);

    // E_POINTER is 0x80004003, so it follows the resource rule: low word 0x4003 under 0x8004.
    EXPECT_EQ(call([]() -> HRESULT { return autoproxy::check(E_POINTER); }),
              static_cast<HRESULT>(0x80044003u));
    EXPECT_EQ(takeErrorObject().description, "Unknown Error");

    EXPECT_EQ(call([]() -> HRESULT { throw KOSEngineException("Proxy was not initialized!"); }),
              DISP_E_EXCEPTION);
    EXPECT_EQ(takeErrorObject().description, "Proxy was not initialized!");
    EXPECT_EQ(call([]() -> HRESULT { throw KOSNotConnectedException("FIX1 is not connected"); }),
              DISP_E_EXCEPTION);
    EXPECT_EQ(takeErrorObject().description, "FIX1 is not connected");

    EXPECT_EQ(call([]() -> HRESULT { throw std::runtime_error("no ':' in the address"); }),
              DISP_E_EXCEPTION);
    EXPECT_EQ(takeErrorObject().description, "no ':' in the address");

    // bad_alloc is a std::exception too, yet it must not end as DISP_E_EXCEPTION like the
    // runtime_error above.
    EXPECT_EQ(call([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(call([]() -> HRESULT { throw 42; }), E_UNEXPECTED);
}

}  // namespace
