// A single-threaded apartment with the server registered in a registry file of the test's
// own, an engine proxy object and a caller's ticket; the process-wide engine proxy is stopped
// after every test.
#pragma once

#include "ComObjects.h"
#include "GatewayProbe.h"

#include "fixapi/IKOSEventListener.h"

#include <initializer_list>
#include <string>

namespace autoproxy_test {

inline constexpr const char* kEngineProxyProgId = "Autoproxy.KOSComEngineProxy.1";

struct ErrorObject {
    bool present = false;
    std::string source;
    std::string description;
};

// The thread's error object, taken over as a client takes it.
ErrorObject takeError();

struct FieldSpec {
    LONG tag;
    LONG type;
    ATL::CComVariant value;
};

class EchoListener : public IKOSEventListener {
public:
    void processEvent(counted_ptr<KOSEvent> event) override { received = event->getMessage(); }
    counted_ptr<KOSMessage> received;
};

// A ticket whose every read fails with DISP_E_TYPEMISMATCH.
class FailingTicket : public IKOSComUserTicket {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT get_userId(BSTR*) override { return DISP_E_TYPEMISMATCH; }
    HRESULT put_userId(BSTR) override { return DISP_E_TYPEMISMATCH; }
    HRESULT get_sessionId(BSTR*) override { return DISP_E_TYPEMISMATCH; }
    HRESULT put_sessionId(BSTR) override { return DISP_E_TYPEMISMATCH; }
    HRESULT get_systemTicket(IKOSComUserTicket**) override { return DISP_E_TYPEMISMATCH; }
    HRESULT put_systemTicket(IKOSComUserTicket*) override { return DISP_E_TYPEMISMATCH; }
};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the engine through the object with this engineIOR and clears the journal.
    void start(const char* engineIOR = "java:x");
    LONG initialized();
    ATL::CComPtr<IKOSComMessage> messageWith(std::initializer_list<FieldSpec> fields);
    // Subscribes a listener for the application events of connection "echo".
    EchoListener* listenForEcho();

    std::string directory;
    std::string registryFile;
    ATL::CComPtr<IKOSComEngineProxy> proxy;
    ATL::CComPtr<IKOSComUserTicket> ticket;
    ATL::CComBSTR connection{std::string_view("FIX1")};

private:
    counted_ptr<IKOSEventListener> echo_;
};

}  // namespace autoproxy_test
