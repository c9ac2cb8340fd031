// The engine proxy class against the recording gateway: how the engine address is chosen,
// what each member hands the engine, and how failures reach the client.
#include "ComObjects.h"
#include "EngineFixture.h"

#include "fixapi/KOSEngineProxy.h"

namespace autoproxy_test {
namespace {

using ComEngineProxy = EngineFixture;

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;

// Expected description for both refused forms of date: text, and a date passed by reference.
constexpr const char* kNotADate = "Type mismatch: expected VARIANT object with Data type.";

// A lower-case "java:" or "tao:" prefix picks the protocol and is cut off; other addresses with a
// colon go to tao whole. So "tao:x" arrives as tao with "x", while "TAO:x" keeps its prefix
// because the match is case-sensitive. Only the first colon splits: "java:bootstrap.xml:extra"
// leaves "bootstrap.xml:extra".
TEST_F(ComEngineProxy, AddressRule)
{
    struct Case {
        const char* engineIOR;
        const char* received;
    };
    const Case cases[] = {
        {"java:x", "address java x"},
        {"tao:x", "address tao x"},
        {"TAO:x", "address tao TAO:x"},
        {"IOR:0123", "address tao IOR:0123"},
        {"corbaloc:host", "address tao corbaloc:host"},
        {"java:bootstrap.xml:extra", "address java bootstrap.xml:extra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engineIOR);
        ASSERT_EQ(proxy->put_engineIOR(CComBSTR(std::string_view(c.engineIOR))), S_OK);
        ASSERT_EQ(proxy->initialize(), S_OK);
        // The address has to be the first call in the journal, ahead of whatever else initialize
        // makes the gateway do.
        const std::vector<std::string> calls = GatewayProbe::takeCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), c.received);
        EXPECT_EQ(initialized(), 1);
        ASSERT_EQ(proxy->uninitialize(), S_OK);
        EXPECT_EQ(initialized(), 0);
        // Discards what the shutdown recorded; otherwise the next case would find it at the front
        // instead of its address.
        GatewayProbe::takeCalls();
    }
}

// An address with no colon is refused before the gateway gets a call, and the proxy stays
// uninitialised. The refusal reaches the client as DISP_E_EXCEPTION with the text in the error
// object.
TEST_F(ComEngineProxy, AddressWithoutProtocolIsATextReport)
{
    ASSERT_EQ(proxy->put_engineIOR(CComBSTR(std::string_view("settings.xml"))), S_OK);
    EXPECT_EQ(proxy->initialize(), DISP_E_EXCEPTION);
    const ErrorObject error = takeError();
    EXPECT_EQ(error.source, kEngineProxyProgId);
    EXPECT_EQ(error.description,
              "URL settings.xml doesn't have form \"<scheme>:<scheme-specific-part>\" ");
    EXPECT_EQ(initialized(), 0);
    EXPECT_TRUE(GatewayProbe::takeCalls().empty());
}

// An unset address reads as a null BSTR with S_OK, not as an error. Storing null later brings back
// that same state.
TEST_F(ComEngineProxy, EngineIORProperty)
{
    CComBSTR read;
    ASSERT_EQ(proxy->get_engineIOR(&read), S_OK);
    EXPECT_EQ(read.m_str, nullptr);
    // The length 22 counts 17 characters, the embedded null and "tail". Reading back gives only
    // the 17 characters, so the stored address ends at the first null.
    CComBSTR address(std::u16string_view(u"java:settings.xml\0tail", 22));
    ASSERT_EQ(proxy->put_engineIOR(address), S_OK);
    ASSERT_EQ(proxy->get_engineIOR(&read), S_OK);
    EXPECT_EQ(textOf(read), "java:settings.xml");
    CComBSTR again;
    ASSERT_EQ(proxy->get_engineIOR(&again), S_OK);
    EXPECT_NE(again.m_str, read.m_str);  // a new copy each time
    EXPECT_EQ(proxy->get_engineIOR(nullptr), E_POINTER);
    ASSERT_EQ(proxy->put_engineIOR(nullptr), S_OK);
    // Frees the earlier copy and nulls the pointer, so the null seen below must come from the
    // getter and no string is lost when it writes its result.
    read.Empty();
    ASSERT_EQ(proxy->get_engineIOR(&read), S_OK);
    EXPECT_EQ(read.m_str, nullptr);
}

// SetUp creates the proxy object but doesn't start the engine, so this call meets the
// uninitialised state with otherwise valid arguments.
TEST_F(ComEngineProxy, ConnectBeforeInitializeIsATextReport)
{
    EXPECT_EQ(initialized(), 0);
    EXPECT_EQ(proxy->connect(ticket, &connection.m_str), DISP_E_EXCEPTION);
    const ErrorObject error = takeError();
    EXPECT_EQ(error.source, kEngineProxyProgId);
    EXPECT_EQ(error.description, "Proxy was not initialized!");
}

TEST_F(ComEngineProxy, DatesAreCheckedFirst)
{
    CComVariant date = typed(VT_DATE, 45000.5);
    CComVariant dateText = text(u"2024-01-01");
    DATE stored = 45000.5;
    // The referenced value is a valid date, yet it is refused: the type must be exactly VT_DATE,
    // without the VT_BYREF flag.
    CComVariant byReference;
    byReference.vt = VT_DATE | VT_BYREF;
    byReference.pdate = &stored;
    CComBSTR filter;
    CComPtr<IKOSComMessageVector> result;
    // Each wrong value is tried as the start date of resendMessages and as the end date of
    // retrieveMessagesByDateRange, with a valid date in the other position, so the check is shown
    // to cover both ends.
    for (const VARIANT* wrong :
         {static_cast<VARIANT*>(&dateText), static_cast<VARIANT*>(&byReference)}) {
        // Not initialised and no ticket: the type check still answers first.
        EXPECT_EQ(proxy->resendMessages(nullptr, nullptr, *wrong, date, &filter.m_str),
                  DISP_E_EXCEPTION);
        EXPECT_EQ(takeError().description, kNotADate);
        EXPECT_EQ(proxy->retrieveMessagesByDateRange(nullptr, nullptr, 2, date, *wrong,
                                                     &filter.m_str, 0, &result),
                  DISP_E_EXCEPTION);
        EXPECT_EQ(takeError().description, kNotADate);
    }
    // With both dates valid the call gets past the type check, and the missing initialisation is
    // the next thing reported.
    EXPECT_EQ(proxy->resendMessages(ticket, &connection.m_str, date, date, &filter.m_str),
              DISP_E_EXCEPTION);
    EXPECT_EQ(takeError().description, "Proxy was not initialized!");
}

TEST_F(ComEngineProxy, NullArgumentsCallNothing)
{
    // The engine is running here, so the codes below come from the null arguments and not from an
    // uninitialised proxy.
    start();
    CComPtr<IKOSComMessage> message = make<IKOSComMessage>(CLSID_KOSComMessage);
    LONG result = 0;
    EXPECT_EQ(proxy->connect(nullptr, &connection.m_str), E_POINTER);
    EXPECT_EQ(proxy->connect(ticket, nullptr), E_POINTER);
    EXPECT_EQ(proxy->advancedConnect(ticket, &connection.m_str, nullptr), E_POINTER);
    EXPECT_EQ(proxy->disconnect(ticket, &connection.m_str, nullptr), E_POINTER);
    EXPECT_EQ(proxy->isConnected(ticket, &connection.m_str, nullptr), E_POINTER);
    EXPECT_EQ(proxy->pingConnection(ticket, &connection.m_str, 7, nullptr), E_POINTER);
    EXPECT_EQ(proxy->sendMessage(ticket, &connection.m_str, nullptr), E_POINTER);
    EXPECT_EQ(proxy->sendFixMessage(ticket, &connection.m_str, nullptr), E_POINTER);
    // The two calls that take a message vector answer E_FAIL for a null one, unlike their
    // neighbours, which answer E_POINTER. Clients can see the difference.
    EXPECT_EQ(proxy->sendMultipleMessages(ticket, &connection.m_str, nullptr), E_FAIL);
    EXPECT_EQ(proxy->postMultipleInternalMessages(ticket, &connection.m_str, nullptr), E_FAIL);
    EXPECT_EQ(proxy->retrieveMessagesByIdSet(ticket, &connection.m_str, 2, nullptr, nullptr, 0,
                                             nullptr),
              E_POINTER);
    EXPECT_EQ(proxy->get_isInitialized(nullptr), E_POINTER);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(GatewayProbe::takeCalls().empty());
    EXPECT_FALSE(takeError().present);  // E_FAIL and E_POINTER carry no error object
}

TEST_F(ComEngineProxy, EveryMemberReachesTheEngineWithConvertedArguments)
{
    start();
    CComBSTR up(std::string_view("up"));
    // The string is 10 characters long with a null after "bye"; the journal must show "bye" alone.
    CComBSTR logout(std::u16string_view(u"bye\0hidden", 10));
    CComBSTR fix(std::string_view("8=FIX.4.4|35=0|"));
    CComBSTR filter(std::string_view("35=D"));
    CComBSTR query(std::string_view("select"));
    CComPtr<IKOSComFieldGroup> logon = make<IKOSComFieldGroup>(CLSID_KOSComFieldGroup);
    // Field 553 is the one that appears as "user trader" in the journal, which tells
    // advancedConnect from the plain connect.
    logon->setFieldValue(553, comValue(3, text(u"trader")));
    CComPtr<IKOSComMessage> order = messageWith({{35, 3, text(u"D")}});
    CComPtr<IKOSComMessageVector> orders = make<IKOSComMessageVector>(CLSID_KOSComMessageVector);
    orders->add(order);
    orders->add(messageWith({{35, 3, text(u"F")}}));
    CComPtr<IKOSComMessageIdVector> ids = make<IKOSComMessageIdVector>(CLSID_KOSComMessageIdVector);
    // Added out of numeric order on purpose: the journal shows [4,2], so the ids are passed on
    // unsorted.
    ids->add(4);
    ids->add(2);
    // 2024-03-31 02:30:00 and 03:00:00.
    CComVariant from = typed(VT_DATE, 45382.104166666664), to = typed(VT_DATE, 45382.125);

    LONG flag = -1;
    CComPtr<IKOSComMessageVector> found;
    // Returns the size of the last result, or -1 when there was none. It also releases the vector,
    // so the next retrieval starts from a null pointer and can't pass on an old result.
    const auto retrieved = [&found] {
        LONG size = -1;
        EXPECT_NE(found.p, nullptr);
        if (found != nullptr)
            found->get_size(&size);
        found.Release();
        return size;
    };
    EXPECT_EQ(proxy->connect(ticket, &connection.m_str), S_OK);
    EXPECT_EQ(proxy->advancedConnect(ticket, &connection.m_str, logon), S_OK);
    EXPECT_EQ(proxy->disconnect(ticket, &connection.m_str, &logout.m_str), S_OK);
    // The gateway reports "up" as connected and FIX1 as not. Asking in this order shows that the
    // second call overwrites the 1 with 0 instead of leaving the flag alone.
    EXPECT_EQ(proxy->isConnected(ticket, &up.m_str, &flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(proxy->isConnected(ticket, &connection.m_str, &flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(proxy->pingConnection(ticket, &connection.m_str, 7, &flag), S_OK);
    EXPECT_EQ(flag, 1);  // exactly 1 for true
    EXPECT_EQ(proxy->resetConnection(ticket, &connection.m_str), S_OK);
    EXPECT_EQ(proxy->sendMessage(ticket, &connection.m_str, order), S_OK);
    EXPECT_EQ(proxy->sendFixMessage(ticket, &connection.m_str, &fix.m_str), S_OK);
    EXPECT_EQ(proxy->sendMultipleMessages(ticket, &connection.m_str, orders), S_OK);
    EXPECT_EQ(proxy->sendAdminMessage(ticket, &connection.m_str, order), S_OK);
    EXPECT_EQ(proxy->sendFixAdminMessage(ticket, &connection.m_str, &fix.m_str), S_OK);
    EXPECT_EQ(proxy->postInternalMessage(ticket, &connection.m_str, order), S_OK);
    EXPECT_EQ(proxy->postInternalFixMessage(ticket, &connection.m_str, &fix.m_str), S_OK);
    EXPECT_EQ(proxy->postMultipleInternalMessages(ticket, &connection.m_str, orders), S_OK);
    // The day fraction 0.1041666 times 24 hours is 2.5, hence 02:30 in the journal, and 0.125 is
    // 03:00. The clock time must arrive unshifted, even on a date when Central European clocks
    // skip from 02:00 to 03:00.
    EXPECT_EQ(proxy->resendMessages(ticket, &connection.m_str, from, to, &filter.m_str), S_OK);
    EXPECT_EQ(proxy->retrieveMessagesByDateRange(ticket, &connection.m_str, 1, from, to,
                                                 &filter.m_str, 1, &found),
              S_OK);
    EXPECT_EQ(retrieved(), 1);
    EXPECT_EQ(proxy->retrieveMessagesByIdRange(ticket, &connection.m_str, 2, 5, 9, &filter.m_str,
                                               0, &found),
              S_OK);
    EXPECT_EQ(retrieved(), 1);
    // The flag 7 is journaled as true, as 1 is above, so any non-zero value counts; the calls
    // passing 0 show false.
    EXPECT_EQ(proxy->retrieveMessagesByIdSet(ticket, &connection.m_str, 0, ids, &filter.m_str, 7,
                                             &found),
              S_OK);
    EXPECT_EQ(retrieved(), 1);
    EXPECT_EQ(proxy->retrieveMessagesByQuery(ticket, &connection.m_str, 2, &query.m_str,
                                             &filter.m_str, 0, &found),
              S_OK);
    EXPECT_EQ(retrieved(), 1);
    EXPECT_EQ(proxy->retrieveMessagesForResend(ticket, &connection.m_str, 3, 8, &filter.m_str,
                                               &found),
              S_OK);
    EXPECT_EQ(retrieved(), 1);

    // The FIX text variants are journaled under the same names as the message ones, so only the
    // last argument tells them apart. The entry for retrieveMessagesByDateRange is one string
    // written as two adjacent literals; a comma between them would break the comparison.
    const std::vector<std::string> expected = {
        "connect(joe/s1, FIX1)",
        "connect(joe/s1, FIX1, user trader)",
        "disconnect(joe/s1, FIX1, bye)",
        "isConnected(joe/s1, up)",
        "isConnected(joe/s1, FIX1)",
        "pingConnection(joe/s1, FIX1, 7)",
        "resetConnection(joe/s1, FIX1)",
        "sendMessage(joe/s1, FIX1, msg D)",
        "sendMessage(joe/s1, FIX1, 8=FIX.4.4|35=0|)",
        "sendMultipleMessages(joe/s1, FIX1, [msg D,msg F])",
        "sendAdminMessage(joe/s1, FIX1, msg D)",
        "sendAdminMessage(joe/s1, FIX1, 8=FIX.4.4|35=0|)",
        "postInternalMessage(joe/s1, FIX1, msg D)",
        "postInternalMessage(joe/s1, FIX1, 8=FIX.4.4|35=0|)",
        "postMultipleInternalMessages(joe/s1, FIX1, [msg D,msg F])",
        "resendMessages(joe/s1, FIX1, 2024-03-31 02:30:00.000, 2024-03-31 03:00:00.000, 35=D)",
        "retrieveMessagesByDateRange(joe/s1, FIX1, 1, 2024-03-31 02:30:00.000, "
        "2024-03-31 03:00:00.000, 35=D, true)",
        "retrieveMessagesByIdRange(joe/s1, FIX1, 2, 5, 9, 35=D, false)",
        "retrieveMessagesByIdSet(joe/s1, FIX1, 0, [4,2], 35=D, true)",
        "retrieveMessagesByQuery(joe/s1, FIX1, 2, select, 35=D, false)",
        "retrieveMessagesForResend(joe/s1, FIX1, 3, 8, 35=D)",
    };
    // Comparing the whole list also catches a call that is missing, repeated or out of order.
    EXPECT_EQ(GatewayProbe::takeCalls(), expected);
}

TEST_F(ComEngineProxy, SentMessageReachesTheEngineWithTypedValues)
{
    start();
    // The fixture's counted pointer keeps the listener alive until after TearDown; this raw
    // pointer is only for looking at what it received.
    EchoListener* echo = listenForEcho();
    CComPtr<IKOSComMessage> order = messageWith({
        {35, 3, text(u"D")},
        {44, 14, text(u"101.25")},  // a price given as text
        {38, 13, typed(VT_I4, 300)},
        {58, 3, typed(VT_R8, 2.5)},  // a number given for a text
        {43, 11, typed(VT_BOOL, VARIANT_TRUE)},
    });
    CComBSTR echoName(std::string_view("echo"));
    ASSERT_EQ(proxy->sendMessage(ticket, &echoName.m_str, order), S_OK);
    // Checked with no waiting, so the event has to be delivered before sendMessage returns.
    ASSERT_FALSE(echo->received.isNull());
    const counted_ptr<KOSFieldGroup> body = echo->received->getFieldGroup();
    ASSERT_FALSE(body.isNull());
    EXPECT_EQ(body->getField(44)->getValue().getDoubleValue(), 101.25);
    // The field keeps the type 14 it was given, although its value came in as text and was
    // converted to the number 101.25.
    EXPECT_EQ(body->getField(44)->getType(), 14);
    EXPECT_EQ(body->getField(38)->getValue().getDoubleValue(), 300.0);
    EXPECT_EQ(body->getField(58)->getValue().getStringValue(), "2.5");
    // VARIANT_TRUE arrives as the character 'Y', the FIX form of a true boolean.
    EXPECT_EQ(body->getField(43)->getValue().getCharValue(), 'Y');
}

TEST_F(ComEngineProxy, EngineFailureIsATextReportAndConversionFailureAResourceReport)
{
    start();
    CComBSTR lost(std::string_view("lost"));
    // The gateway fails for the connection "lost", and its message must reach the client unchanged
    // as the description.
    EXPECT_EQ(proxy->connect(ticket, &lost.m_str), DISP_E_EXCEPTION);
    const ErrorObject error = takeError();
    EXPECT_EQ(error.source, kEngineProxyProgId);
    EXPECT_EQ(error.description, "connection lost is not connected");

    // A date text for a timestamp that does not parse: the presentation's text.
    CComPtr<IKOSComMessage> bad = messageWith({{52, 19, text(u"yesterday")}});
    // The conversion fails before the engine is asked: the journal read further down holds the
    // connect to "lost" and nothing for this message.
    EXPECT_EQ(proxy->sendMessage(ticket, &connection.m_str, bad), DISP_E_EXCEPTION);
    EXPECT_FALSE(takeError().description.empty());

    // A ticket object that fails is reported by resource, and the engine is not asked.
    EXPECT_EQ(GatewayProbe::takeCalls(), std::vector<std::string>{"connect(joe/s1, lost)"});
    // Can live on the stack because its AddRef and Release return constants and never delete it.
    FailingTicket failing;
    // The ticket itself fails with DISP_E_TYPEMISMATCH, but the client gets 0x80040005 and a
    // general description in its place. The cast is needed because HRESULT is signed and the
    // literal is not.
    EXPECT_EQ(static_cast<std::uint32_t>(proxy->connect(&failing, &connection.m_str)),
              0x80040005u);
    EXPECT_EQ(takeError().description, "Unknown Error");
    EXPECT_TRUE(GatewayProbe::takeCalls().empty());
}

// Follows a result back to the client through vector, message, field group and field. The id range
// runs from 9 down to 5 and still succeeds, so the order of its ends is not checked on the way.
TEST_F(ComEngineProxy, RetrievedMessagesBecomeComMessages)
{
    start();
    CComPtr<IKOSComMessageVector> found;
    CComBSTR filter;
    // The recording gateway answers one News message.
    ASSERT_EQ(proxy->retrieveMessagesByIdRange(ticket, &connection.m_str, 2, 9, 5, &filter.m_str,
                                               0, &found),
              S_OK);
    ASSERT_NE(found.p, nullptr);
    CComPtr<IKOSComMessage> first;
    ASSERT_EQ(found->get(0, &first), S_OK);
    CComPtr<IKOSComFieldGroup> body;
    ASSERT_EQ(first->get_fieldGroup(&body), S_OK);
    CComPtr<IKOSComField> type;
    ASSERT_EQ(body->getField(35, &type), S_OK);
    // Checks that field 35 is present in the converted message; its value is not compared.
    ASSERT_NE(type.p, nullptr);
}

}  // namespace
}  // namespace autoproxy_test
