// The engine driven as a script drives it: every object made by ProgID through the registry,
// every call late-bound through IDispatch (names in any case, property puts, return values,
// by-reference outs), against the recording gateway.
#include "EngineFixture.h"
#include "LateBinding.h"

#include "platform/com/registry.h"
#include "platform/com/runtime.h"

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace autoproxy_test {
namespace {

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;

// Adds nothing to EngineFixture. It gives these tests a suite name of their own.
class ComScript : public EngineFixture {};

TEST_F(ComScript, EngineSessionDrivenLateBound)
{
    CComPtr<IDispatch> engine = create(u"Autoproxy.KOSComEngineProxy");
    CComPtr<IDispatch> ticket = create(u"Autoproxy.KOSComUserTicket.1");
    put(ticket, u"USERID", text(u"joe"));
    put(ticket, u"sessionid", text(u"s1"));

    // Before initialize: the error reaches the script through EXCEPINFO.
    const Outcome early =
        invoke(engine, u"Connect", DISPATCH_METHOD, {object(ticket), text(u"FIX1")});
    // Invoke itself reports only that an exception occurred. The text and the source come from the
    // EXCEPINFO that the helper passes along.
    EXPECT_EQ(early.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(early.description, "Proxy was not initialized!");
    EXPECT_EQ(early.source, kEngineProxyProgId);

    put(engine, u"EngineIOR", text(u"java:script"));
    call(engine, u"initialize");
    EXPECT_EQ(get(engine, u"IsInitialized").lVal, 1);
    // The colon in "java:script" splits the address into the two parts recorded here. Taking the
    // calls also empties the record, which is why the list compared at the end starts with
    // sendMessage.
    EXPECT_EQ(GatewayProbe::takeCalls().front(), "address java script");

    CComPtr<IDispatch> price = create(u"Autoproxy.KOSComValue");
    put(price, u"Type", typed(VT_I4, 14));
    // The price is put as text and read back as a double from the message the listener receives,
    // so the conversion to the declared type is part of what is checked.
    put(price, u"Value", text(u"101.25"));
    CComPtr<IDispatch> msgType = create(u"Autoproxy.KOSComValue");
    put(msgType, u"type", typed(VT_I4, 3));
    put(msgType, u"value", text(u"D"));
    CComPtr<IDispatch> body = create(u"Autoproxy.KOSComFieldGroup");
    // Field 35 is the message type in FIX and field 44 the price. The "D" put into field 35 is
    // what the gateway later records as "msg D".
    call(body, u"SetFieldValue", {typed(VT_I4, 35), object(msgType)});
    call(body, u"setfieldvalue", {typed(VT_I4, 44), object(price)});
    CComPtr<IDispatch> message = create(u"Autoproxy.KOSComMessage");
    put(message, u"FieldGroup", object(body));

    // The listener has to be in place before the message is sent, because the result is read
    // straight after SendMessage without waiting.
    EchoListener* echo = listenForEcho();
    call(engine, u"SendMessage", {object(ticket), text(u"echo"), object(message)});
    ASSERT_FALSE(echo->received.isNull());
    EXPECT_EQ(echo->received->getFieldGroup()->getField(44)->getValue().getDoubleValue(), 101.25);

    EXPECT_EQ(call(engine, u"isConnected", {object(ticket), text(u"up")}).lVal, 1);

    CComPtr<IDispatch> ids = create(u"Autoproxy.KOSComMessageIdVector");
    call(ids, u"Add", {typed(VT_I4, 4)});
    call(ids, u"add", {typed(VT_I4, 2)});
    // Starts at a value that was never added, so a call that leaves the variable untouched cannot
    // pass.
    LONG out = -1;
    CComVariant reference;
    // The variant carries the address of out instead of a value, and the method writes its result
    // through it. Positions count from zero: after adding 4 and then 2, position 1 holds 2.
    reference.vt = VT_I4 | VT_BYREF;
    reference.plVal = &out;
    call(ids, u"Get", {typed(VT_I4, 1), reference});
    EXPECT_EQ(out, 2);

    CComVariant found = call(engine, u"RetrieveMessagesByIdSet",
                             {object(ticket), text(u"FIX1"), typed(VT_I4, 2), object(ids),
                              text(u""), typed(VT_I4, 0)});
    ASSERT_EQ(found.vt, VT_DISPATCH);
    // Each result is itself an object that is again used late-bound, from the vector to its first
    // message and on to that message's field group.
    EXPECT_EQ(get(found.pdispVal, u"Size").lVal, 1);
    CComVariant first = call(found.pdispVal, u"get", {typed(VT_I4, 0)});
    ASSERT_EQ(first.vt, VT_DISPATCH);
    CComVariant firstBody = get(first.pdispVal, u"fieldGroup");
    ASSERT_EQ(firstBody.vt, VT_DISPATCH);
    EXPECT_EQ(get(firstBody.pdispVal, u"Empty").lVal, 0);

    CComVariant badDate = text(u"2024-01-01");
    const Outcome mismatch = invoke(engine, u"ResendMessages", DISPATCH_METHOD,
                                    {object(ticket), text(u"FIX1"), badDate, badDate, text(u"")});
    // Text stands where a date is expected. The call is refused before it reaches the gateway, so
    // the expected calls below contain no resend entry.
    EXPECT_EQ(mismatch.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(mismatch.description, "Type mismatch: expected VARIANT object with Data type.");

    // The last argument of the retrieval was passed as the integer 0 and arrives as false, while
    // the empty text shows as nothing between two commas.
    const std::vector<std::string> expected = {
        "sendMessage(joe/s1, echo, msg D)",
        "isConnected(joe/s1, up)",
        "retrieveMessagesByIdSet(joe/s1, FIX1, 2, [4,2], , false)",
    };
    EXPECT_EQ(GatewayProbe::takeCalls(), expected);

    call(engine, u"Uninitialize");
    EXPECT_EQ(get(engine, u"isInitialized").lVal, 0);
}

// A failure whose error object nobody took (an early-bound call, or a late-bound one without
// EXCEPINFO) must not become the text of a later late-bound failure that has no report.
TEST_F(ComScript, ALaterFailureDoesNotTakeAnEarlierErrorObject)
{
    CComPtr<IDispatch> engine = create(u"Autoproxy.KOSComEngineProxy");
    CComPtr<IDispatch> ticket = create(u"Autoproxy.KOSComUserTicket");
    CComPtr<IDispatch> group = create(u"Autoproxy.KOSComFieldGroup");
    CComPtr<IKOSComEngineProxy> early;
    CComPtr<IKOSComUserTicket> earlyTicket;
    ASSERT_EQ(engine->QueryInterface(IKOSComEngineProxy::kIid, reinterpret_cast<void**>(&early)),
              S_OK);
    ASSERT_EQ(ticket->QueryInterface(IKOSComUserTicket::kIid,
                                     reinterpret_cast<void**>(&earlyTicket)),
              S_OK);
    CComBSTR connection(u"FIX1");

    // Each round leaves an error object behind in one of the two ways and then provokes a failure
    // that has no text of its own.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "early-bound" : "late-bound without EXCEPINFO");
        if (round == 0) {
            // The engine has not been initialized here, so connect fails. A direct call returns
            // only the HRESULT and nothing collects the error object that goes with it.
            ASSERT_EQ(early->connect(earlyTicket, &connection.m_str), DISP_E_EXCEPTION);
        } else {
            DISPID id = 0;
            LPOLESTR names[] = {const_cast<LPOLESTR>(u"connect")};
            ASSERT_EQ(engine->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
            // The array below holds plain copies of these two variants and frees nothing. The
            // named variants own the string and the object reference, so they must live until
            // Invoke returns.
            const CComVariant name = text(u"FIX1");
            const CComVariant who = object(ticket);
            VARIANT args[] = {name, who};  // in reverse order
            DISPPARAMS params{args, nullptr, 2, 0};
            // The null before the last argument stands for EXCEPINFO, so the error text has
            // nowhere to go in this call.
            ASSERT_EQ(engine->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                                     nullptr),
                      DISP_E_EXCEPTION);
        }
        // A group inside itself is refused with a bare HRESULT, no error object of its own.
        const Outcome refused = invoke(group, u"addGroup", DISPATCH_METHOD, {object(group)});
        // The late-bound call still ends in DISP_E_EXCEPTION, with the real code in scode. A text
        // such as "Proxy was not initialized!" here would have come from the earlier failure.
        EXPECT_EQ(refused.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(refused.scode, E_INVALIDARG);
        EXPECT_EQ(refused.description, "");
        EXPECT_EQ(refused.source, "");
    }
}

TEST_F(ComScript, SecondProcessCreatesAMessageByProgId)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // A failed expectation in the child would not reach the parent's test result. Each step
    // therefore has its own exit code: 2 for the apartment, 3 for the class lookup, 4 for creation
    // and 5 for the property.
    if (child == 0) {
        // What a second client process does: its own apartment, the registry read from the
        // file, the class found by ProgID and used late-bound.
        CoUninitialize();
        comlayer::RegistryUseFile(registryFile);
        if (FAILED(CoInitialize(nullptr)))
            _exit(2);
        CLSID clsid{};
        if (CLSIDFromProgID(u"Autoproxy.KOSComMessage.1", &clsid) != S_OK ||
            clsid != CLSID_KOSComMessage)
            _exit(3);
        CComPtr<IDispatch> message;
        CComPtr<IDispatch> group;
        CLSID groupClass{};
        if (CoCreateInstance(clsid, &message) != S_OK ||
            CLSIDFromProgID(u"Autoproxy.KOSComFieldGroup.1", &groupClass) != S_OK ||
            CoCreateInstance(groupClass, &group) != S_OK)
            _exit(4);
        put(message, u"fieldGroup", object(group));
        CComVariant back = get(message, u"FIELDGROUP");
        // Compares the pointers, so the property must hand back the very object that was put in
        // and not an equal copy.
        const bool same = back.vt == VT_DISPATCH && back.pdispVal == group.p;
        // All references go before CoUninitialize closes the apartment the objects were created
        // in. _exit runs no destructors, so the smart pointers would not release them later.
        message.Release();
        group.Release();
        back.Clear();
        CoUninitialize();
        // _exit leaves without running the exit handlers and without flushing the output buffers
        // inherited from the parent, which would otherwise print twice.
        _exit(same ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child that crashed from one that returned a code. Only then does WEXITSTATUS have a
    // meaning.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace autoproxy_test
