/*
 * Gives each test a COM apartment, a temporary registry file and fresh proxy and ticket objects,
 * and takes them down again in reverse. SetUp must point the registry at the file before
 * registering the server, since the objects are created from that registration. The gateway's
 * journal and the thread's error object outlive single calls, so both are drained before a test
 * body runs. A test then calls start to bring the engine up, and listenForEcho only after that.
 */
#include "EngineFixture.h"

#include "fixapi/KOSEngineProxy.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"

#include <cstdlib>
#include <filesystem>

extern "C" HRESULT DllRegisterServer();

namespace autoproxy_test {

ErrorObject takeError()
{
    ErrorObject error;
    ATL::CComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the error object and clears it for the thread, so a second call
    // without a new failure returns present = false.
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr)
        return error;
    error.present = true;
    ATL::CComBSTR source, description;
    info->GetSource(&source);
    info->GetDescription(&description);
    error.source = source.ToAnsi();
    error.description = description.ToAnsi();
    return error;
}

void EngineFixture::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "autoproxy-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // mkdtemp replaces the X characters inside the buffer, so the real path is known only after
    // the call.
    directory = pattern;
    registryFile = directory + "/registry";
    comlayer::RegistryUseFile(registryFile);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    proxy = make<IKOSComEngineProxy>(CLSID_KOSComEngineProxy);
    ticket = make<IKOSComUserTicket>(CLSID_KOSComUserTicket);
    ticket->put_userId(ATL::CComBSTR(std::string_view("joe")));
    ticket->put_sessionId(ATL::CComBSTR(std::string_view("s1")));
    GatewayProbe::takeCalls();
    takeError();
}

void EngineFixture::TearDown()
{
    // Unsubscribing needs a running engine, so it comes before uninitialize and is skipped when
    // the test stopped the engine itself.
    if (!echo_.isNull() && KOSEngineProxy::isInitialized()) {
        KOSEngineProxy::getInstance().unsubscribe(UserTicket("joe", "s1"), echo_, "echo",
                                                  KOSEngineDefs::APP_EVENT_TYPE);
    }
    if (proxy != nullptr) {
        EXPECT_EQ(proxy->uninitialize(), S_OK);
    }
    // Interface pointers must be released while COM is still initialised on this thread.
    proxy.Release();
    ticket.Release();
    CoUninitialize();
    comlayer::RegistryUseMemory();
    std::filesystem::remove_all(directory);
}

void EngineFixture::start(const char* engineIOR)
{
    ASSERT_EQ(proxy->put_engineIOR(ATL::CComBSTR(std::string_view(engineIOR))), S_OK);
    ASSERT_EQ(proxy->initialize(), S_OK);
    GatewayProbe::takeCalls();
}

LONG EngineFixture::initialized()
{
    LONG result = -1;
    EXPECT_EQ(proxy->get_isInitialized(&result), S_OK);
    return result;
}

ATL::CComPtr<IKOSComMessage> EngineFixture::messageWith(std::initializer_list<FieldSpec> fields)
{
    ATL::CComPtr<IKOSComFieldGroup> body = make<IKOSComFieldGroup>(CLSID_KOSComFieldGroup);
    for (const FieldSpec& field : fields)
        EXPECT_EQ(body->setFieldValue(field.tag, comValue(field.type, field.value)), S_OK);
    ATL::CComPtr<IKOSComMessage> message = make<IKOSComMessage>(CLSID_KOSComMessage);
    EXPECT_EQ(message->put_fieldGroup(body), S_OK);
    return message;
}

EchoListener* EngineFixture::listenForEcho()
{
    auto* listener = new EchoListener;
    echo_ = counted_ptr<IKOSEventListener>(listener);
    KOSEngineProxy::getInstance().subscribe(UserTicket("joe", "s1"), echo_, "echo",
                                            KOSEngineDefs::APP_EVENT_TYPE);
    return listener;
}

}  // namespace autoproxy_test
