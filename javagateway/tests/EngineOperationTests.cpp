// Engine operations through the proxy, the "java" gateway and a real JVM running the stand-in
// engine: start arguments, time stamps, field-group round trips, retrievals, failures.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <typeindex>

#include "SharedProxy.h"
#include "fixapi/KOSEngineException.h"
#include "infra/Value.h"
#include "javagateway/JavaEngineConfigProvider.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

namespace gatewaytest {
namespace {

// What an action threw. type_index has no default constructor, so typeid(void) stands for "nothing
// thrown" and differs from the type of any exception.
struct Thrown {
    std::type_index type = typeid(void);
    std::string message;
};

// Runs the action and records the exception's dynamic type: typeid on the caught reference tells a
// derived exception from its base. Exceptions outside the KOSEngineException family pass through
// and fail the test.
Thrown thrown(const std::function<void()>& action) {
    try {
        action();
    } catch (const KOSEngineException& e) {
        return {typeid(e), e.getMessage()};
    }
    return {};
}

// Groups are compared in their printed form, which covers nesting, types and values in one
// comparison and gives a readable difference on failure.
std::string text(const KOSFieldGroup& group) {
    std::ostringstream out;
    out << group;
    return out.str();
}

// The type set first survives the assignment of the value: typed(1, 100.0) reaches the engine as
// 1=d100.0.
Value typed(int type, double number) {
    Value v;
    v.setType(type);
    v = number;
    return v;
}

Value typed(int type, const std::string& text) {
    Value v;
    v.setType(type);
    v = text;
    return v;
}

// A new order with nested repeating groups and a field of each kind of type.
counted_ptr<KOSMessage> nestedOrder() {
    counted_ptr<KOSFieldGroup> body(new KOSFieldGroup(0));
    body->setFieldValue(35, typed(3, "D"));
    body->setFieldValue(38, typed(1, 100.0));       // integer: travels as a double
    body->setFieldValue(44, typed(2, 1.25));        // price
    body->setFieldValue(54, typed(24, 49.0));       // character '1'
    body->setFieldValue(114, typed(11, 89.0));      // Boolean 'Y'
    body->setFieldValue(75, typed(6, 1.5e12));      // date, milliseconds
    body->setFieldValue(55, typed(3, "AB\xC3\xA9 C"));  // text, with a non-ASCII letter
    // Two repetitions of the same group, with a nested group in the first one alone, so a walk
    // that mixes up levels or repetitions changes the logged text.
    for (const char* party : {"P1", "P2"}) {
        counted_ptr<KOSFieldGroup> repetition(new KOSFieldGroup(453));
        repetition->setFieldValue(448, typed(3, party));
        repetition->setFieldValue(452, typed(1, 3.0));
        if (std::string(party) == "P1") {
            counted_ptr<KOSFieldGroup> sub(new KOSFieldGroup(802));
            sub->setFieldValue(523, typed(3, "SUB"));
            repetition->addGroup(sub);
        }
        body->addGroup(repetition);
    }
    // Added after the 453 groups although its tag is lower; the engine's log shows it ahead of
    // them, since groups and fields print in tag order.
    counted_ptr<KOSFieldGroup> allocation(new KOSFieldGroup(78));
    allocation->setFieldValue(79, typed(3, "ACC"));
    body->addGroup(allocation);
    return counted_ptr<KOSMessage>(new KOSMessage(body));
}

using EngineOperationTest = SharedProxyTest;

TEST_F(EngineOperationTest, StartsTheEngineWithTheProcessAttributes) {
    // The arguments go over as alternating names and values, taken from the attributes of the
    // process element.
    EXPECT_EQ(control::startArguments(),
              (std::vector<std::string>{"-name", "engine-one", "-type", "FIX", "-bootstrapDataFile",
                                        bootstrapDataFile()}));
    // The start log ends with getConnectionStats: the gateway calls it once the engine's main has
    // run, before any test operation.
    EXPECT_EQ(sharedStartLog, "main -name engine-one -type FIX -bootstrapDataFile " +
                                  bootstrapDataFile() + "\ngetConnectionStats");
    EXPECT_NE(sharedStartOutput.find("No existing Java VMs present. Trying to create new Java VM...\n"
                                     "successful\n"),
              std::string::npos)
        << sharedStartOutput;
    // The options come from the bootstrap file's process element.
    EXPECT_NE(sharedStartOutput.find("Configuring Java with: \"-Djava.class.path="), std::string::npos);
    // The JNI checking option is expected just when the environment asks for it, so the same test
    // serves runs with and without it.
    const char* checkJni = std::getenv("KOS_CHECK_JNI");
    if (checkJni != nullptr && std::string(checkJni) == "1") {
        EXPECT_NE(sharedStartOutput.find("Configuring Java with: \"-Xcheck:jni\""), std::string::npos);
    }
}

// The names stay in place even when there is nothing to put after them, so the engine's argument
// parsing sees the same six positions either way.
TEST_F(EngineOperationTest, AMissingProcessElementGivesSixStartArgumentsWithEmptyValues) {
    const std::string path = writeTempFile("no-process.xml", "<Root><Processes><Other name=\"x\"/></Processes></Root>");
    JavaEngineConfigProvider provider{Url(std::string("java:Absent:") + path)};
    // getJavaArgs produces a Java array, so this configuration test needs the running VM, and jToC
    // brings the array back for the comparison.
    Java java;
    std::vector<std::string> args;
    jToC(args, provider.getJavaArgs(java));
    EXPECT_EQ(args, (std::vector<std::string>{"-name", "", "-type", "", "-bootstrapDataFile", ""}));
}

// The stamp is read before the group is converted, and only for connections the engine named.
TEST_F(EngineOperationTest, StampsSendsOfTimedConnectionsOnly) {
    // Fixes the engine's clock, so the stamp in the log is known: 5000 for the timed connection,
    // while -1 marks a send without a stamp.
    control::setNanoTimes(5000);
    // Ids count per connection: TIMED and UNTIMED both start at 1, and the internal post to TIMED
    // gets 2 from the same sequence as its sends.
    EXPECT_EQ(proxy().sendMessage(ticket, kTimedConnection, message("D", {{58, "one"}})), 1);
    EXPECT_EQ(proxy().sendMessage(ticket, "UNTIMED", message("D", {{58, "two"}})), 1);
    EXPECT_EQ(proxy().postInternalMessage(ticket, kTimedConnection, message("D")), 2);
    // The order of the first two lines is the point: getNanoTime precedes the builder, so the
    // stamp includes the conversion time. The post has no stamp although its connection is timed.
    EXPECT_EQ(control::takeLog(),
              "getNanoTime\n"
              "new KOSFieldGroupBuilder\n"
              "sendMessage TIMED 5000 {0| 35:3=\"D\" 58:3=\"one\"}\n"
              "new KOSFieldGroupBuilder\n"
              "sendMessage UNTIMED -1 {0| 35:3=\"D\" 58:3=\"two\"}\n"
              "new KOSFieldGroupBuilder\n"
              "postMessage TIMED {0| 35:3=\"D\"}");
}

TEST_F(EngineOperationTest, FieldGroupsRoundTripWithNestedGroupsAndEveryKindOfType) {
    counted_ptr<KOSMessage> order = nestedOrder();
    // Each test uses its own connection names because the engine is shared. As the first message
    // on ROUND this one gets id 1, which the retrieval log below confirms.
    const long id = proxy().sendMessage(ticket, "ROUND", order);
    // Fields were set in mixed order (75 after 114, 55 last) and appear sorted by tag after the
    // groups. Numbers keep their type and travel as doubles, so even the character field reads
    // d49.0.
    EXPECT_EQ(control::takeLog(),
              "new KOSFieldGroupBuilder\n"
              "sendMessage ROUND -1 {0| {78| 79:3=\"ACC\"} {453| {802| 523:3=\"SUB\"} 448:3=\"P1\" "
              "452:1=d3.0} {453| 448:3=\"P2\" 452:1=d3.0} 35:3=\"D\" 38:1=d100.0 44:2=d1.25 "
              "54:24=d49.0 55:3=\"AB\xC3\xA9 C\" 75:6=d1.5E12 114:11=d89.0}");

    // Starts with two null entries to show that the retrieval replaces the vector's content: one
    // message comes back and the size is 1, not 3.
    IKOSEngine::MessageVector out{counted_ptr<KOSMessage>(), counted_ptr<KOSMessage>()};
    proxy().retrieveMessagesByIdRange(ticket, "ROUND", out, 2, id, id, "filter", true);
    ASSERT_EQ(out.size(), 1u);
    // The original is compared with what went to Java and back, so both conversion directions are
    // covered at once.
    EXPECT_EQ(text(*out[0]->getFieldGroup()), text(*order->getFieldGroup()));
    EXPECT_EQ(control::takeLog(), "retrieveMessages ids ROUND 2 1 1 filter true");
}

// Texts in standard UTF-8 reach the engine and come back unchanged, characters beyond U+FFFF
// among them; nothing after a byte that is not UTF-8 is lost.
TEST_F(EngineOperationTest, TextFieldsKeepEveryCharacterBothWays) {
    // A character beyond U+FFFF takes four bytes in standard UTF-8, but JNI's own string functions
    // use a modified form that writes it as two surrogates of three bytes each. Passing the bytes
    // straight through those functions would damage it.
    const std::string grinning = "\xF0\x9F\x98\x80";
    const std::string name = "EMO" + grinning;
    // The character is also in the connection name, so plain string arguments are tested along
    // with field texts.
    const long id =
        proxy().sendMessage(ticket, name, message("D", {{11, "a" + grinning + "b"}, {58, "x\x80y"}}));
    // The lone byte 80 is no valid UTF-8. It is taken as the character U+0080 and so becomes the
    // two bytes C2 80, and the y after it survives.
    EXPECT_EQ(control::takeLog(), "new KOSFieldGroupBuilder\nsendMessage " + name +
                                      " -1 {0| 11:3=\"a" + grinning +
                                      "b\" 35:3=\"D\" 58:3=\"x\xC2\x80y\"}");
    IKOSEngine::MessageVector out;
    proxy().retrieveMessagesByIdRange(ticket, name, out, 2, id, id, "", false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->getFieldGroup()->getField(11)->getValue().getStringValue(),
              "a" + grinning + "b");
    // The byte does not return to its original form: the text that comes back is the valid UTF-8
    // the engine received.
    EXPECT_EQ(out[0]->getFieldGroup()->getField(58)->getValue().getStringValue(), "x\xC2\x80y");
    // Discards the retrieval's entry, so the next test on the shared engine starts with an empty
    // log.
    control::takeLog();
}

TEST_F(EngineOperationTest, RetrievalsFillTheCallersVector) {
    // These get the ids 1 to 3, which the chain request below refers to.
    proxy().sendMessage(ticket, "RETR", message("D", {{11, "a"}}));
    proxy().sendMessage(ticket, "RETR", message("D", {{11, "b"}}));
    proxy().sendMessage(ticket, "RETR", message("D", {{11, "c"}}));
    // The sends are covered elsewhere; dropping their entries leaves the final comparison with the
    // retrievals alone.
    control::takeLog();
    // Joins the tag 11 texts, so one short string shows which messages came back and in what
    // order.
    auto texts = [](const IKOSEngine::MessageVector& v) {
        std::string all;
        for (const auto& m : v) all += m->getFieldGroup()->getField(11)->getValue().getStringValue();
        return all;
    };

    IKOSEngine::MessageVector out;
    // The same vector is passed to each call without being cleared. If a call appended, the second
    // result would begin with abc.
    EXPECT_EQ(texts(proxy().retrieveMessagesByQuery(ticket, "RETR", out, 1, "q", "f", false)), "abc");
    // Ids 3 and 1 are asked for in that order, yet the result is "ac": messages come in the
    // engine's order, not in the order of the request.
    EXPECT_EQ(texts(proxy().retrieveMessageChain(ticket, "RETR", out, {3, 1}, {"x", "y"}, true)), "ac");
    // An undefined time crosses to Java as -1, as the log shows, and here it leaves the range
    // open, so all three messages match.
    EXPECT_EQ(texts(proxy().retrieveMessagesByDateRange(ticket, "RETR", out, infra::Time::UNDEFINED_TIME,
                                                        infra::Time::UNDEFINED_TIME, "f", false)),
              "abc");
    EXPECT_EQ(proxy().resendMessages(ticket, "RETR", infra::Time::UNDEFINED_TIME,
                                     infra::Time::UNDEFINED_TIME, "f"),
              3);
    // Ids 7 to 9 lie beyond the three messages. An empty result must still clear the vector, which
    // held three from the call before.
    proxy().retrieveMessagesByIdRange(ticket, "RETR", out, 0, 7, 9, "", false);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(control::takeLog(),
              "retrieveMessages query RETR 1 q f false\n"
              "retrieveMessageChain RETR [3, 1] [x, y] true\n"
              "retrieveMessages times RETR -1 -1 f false\n"
              "resendMessages RETR -1 -1 f\n"
              "retrieveMessages ids RETR 0 7 9  false");
}

TEST_F(EngineOperationTest, ConnectionsAndTheirStates) {
    proxy().connect(ticket, "STATE");
    // A group built from a message type carries it as field 35, so the logon reaches the engine as
    // 35:3="A" beside the user name.
    counted_ptr<KOSFieldGroup> logon(new KOSFieldGroup("A"));
    logon->setFieldValue(553, "user");
    proxy().connect(ticket, "STATE2", logon);
    EXPECT_TRUE(proxy().isConnected(ticket, "STATE"));
    // The proxy takes a 64-bit timeout and the Java side an int. 5000000000 does not fit and is
    // capped at 2147483647, as the log shows; a plain narrowing would pass 705032704.
    EXPECT_TRUE(proxy().pingConnection(ticket, "STATE", 5000000000L));

    counted_ptr<KOSConnectionState> state = proxy().getConnectionState(ticket, "STATE");
    EXPECT_EQ(state->getState(), 0x60);
    EXPECT_EQ(state->getHeartbeats(), 30);
    EXPECT_EQ(state->getRemoteAddress(), "stand-in:STATE");
    // The bound tells milliseconds from seconds: a present-day time in seconds is about a thousand
    // times smaller and would fail.
    EXPECT_GT(state->getTimeLastStateChange(), 1.5e12);

    proxy().disconnect(ticket, "STATE", "bye");
    EXPECT_FALSE(proxy().isConnected(ticket, "STATE"));
    // A state can still be read after the disconnect, and the reason given there appears as its
    // last error.
    EXPECT_EQ(proxy().getConnectionState(ticket, "STATE")->getLastError(), "bye");
    proxy().resetConnection(ticket, "STATE");

    // The stale entry shows that the name list is replaced and not extended.
    std::vector<std::string> names{"stale"};
    proxy().getConnectionNameList(ticket, names);
    EXPECT_NE(std::find(names.begin(), names.end(), "STATE2"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "stale"), names.end());
    // The builder line stands before connect STATE2 and not before connect STATE, because just the
    // second call has a logon group to convert.
    EXPECT_EQ(control::takeLog(),
              "connect STATE\n"
              "new KOSFieldGroupBuilder\n"
              "connect STATE2 {0| 35:3=\"A\" 553:3=\"user\"}\n"
              "isConnected STATE\n"
              "pingConnection STATE 2147483647\n"
              "getConnectionState STATE\n"
              "disconnect STATE bye\n"
              "isConnected STATE\n"
              "getConnectionState STATE\n"
              "resetConnection STATE\n"
              "getConnectionNameList");
}

TEST_F(EngineOperationTest, MultipleMessagesGoAsOneArray) {
    // An empty list ends before Java: the log holds neither a builder nor a call.
    proxy().sendMultipleMessages(ticket, "MULTI", {});
    proxy().postMultipleInternalMessages(ticket, "MULTI", {});
    EXPECT_EQ(control::takeLog(), "");

    proxy().sendMultipleMessages(ticket, "MULTI", {message("D", {{11, "1"}}), message("F", {{11, "2"}})});
    proxy().postMultipleInternalMessages(ticket, "MULTI", {message("G")});
    // Each message has a builder of its own, then a single call hands over the array in the given
    // order. Unlike the single send, the logged call has no time stamp.
    EXPECT_EQ(control::takeLog(),
              "new KOSFieldGroupBuilder\nnew KOSFieldGroupBuilder\n"
              "sendMessages MULTI {0| 11:3=\"1\" 35:3=\"D\"} {0| 11:3=\"2\" 35:3=\"F\"}\n"
              "new KOSFieldGroupBuilder\n"
              "postMessages MULTI {0| 35:3=\"G\"}");
}

TEST_F(EngineOperationTest, MessageTextGoesThroughTheMessageXml) {
    const std::string xml =
        "<FieldGroup><Field fieldTag=\"35\" value=\"D\"/><Field fieldTag=\"11\" value=\"X1\"/>"
        "<FieldGroup fieldTag=\"453\"><Field fieldTag=\"448\" value=\"P\"/></FieldGroup></FieldGroup>";
    // Fields without a "type" attribute read as text of type 0.
    proxy().sendMessage(ticket, "XML", xml);
    // Admin messages go to the same Java method as ordinary sends, so the log reads sendMessage
    // for both.
    proxy().sendAdminMessage(ticket, "XML", "<FieldGroup><Field fieldTag=\"35\" value=\"0\"/></FieldGroup>");
    proxy().postInternalMessage(ticket, "XML", xml);
    // The XML lists 35 before 11 and the group last; the log shows the group first and the fields
    // in tag order, so the text is really parsed into a field group.
    EXPECT_EQ(control::takeLog(),
              "new KOSFieldGroupBuilder\n"
              "sendMessage XML -1 {0| {453| 448:0=\"P\"} 11:0=\"X1\" 35:0=\"D\"}\n"
              "new KOSFieldGroupBuilder\n"
              "sendMessage XML -1 {0| 35:0=\"0\"}\n"
              "new KOSFieldGroupBuilder\n"
              "postMessage XML {0| {453| 448:0=\"P\"} 11:0=\"X1\" 35:0=\"D\"}");

    // An unclosed element, plain text and an empty string, one for each of the three operations
    // that take text. The empty log afterwards shows that parsing comes before any builder is
    // made.
    for (const auto& send : std::vector<std::function<void()>>{
             [&] { proxy().sendMessage(ticket, "XML", "<FieldGroup>"); },
             [&] { proxy().sendAdminMessage(ticket, "XML", "not xml"); },
             [&] { proxy().postInternalMessage(ticket, "XML", ""); }}) {
        Thrown t = thrown(send);
        // The proxy reports its own exception type with a reason. Just the presence of the text is
        // checked, since its wording comes from the parsing.
        EXPECT_EQ(t.type, typeid(KOSInvalidMessageException));
        EXPECT_FALSE(t.message.empty());
    }
    EXPECT_EQ(control::takeLog(), "");
}

TEST_F(EngineOperationTest, JavaFailuresMapToTheEngineExceptions) {
    // method is the Java method made to fail, call the proxy operation that should run into it.
    // The two can differ: sendAdminMessage fails through sendMessage, postInternalMessage through
    // postMessage.
    struct Case {
        const char* method;
        std::function<void()> call;
        std::type_index expected;
    };
    auto& p = proxy();
    IKOSEngine::MessageVector out;
    std::vector<std::string> names;
    // disconnect is the exception to the rule: its failure becomes
    // KOSConnectionUnavailableException, the others become KOSEngineUnknownRemoteException. A new
    // operation needs a row here with the type its callers are to catch.
    const std::vector<Case> cases = {
        {"connect", [&] { p.connect(ticket, "F"); }, typeid(KOSEngineUnknownRemoteException)},
        {"disconnect", [&] { p.disconnect(ticket, "F", "x"); }, typeid(KOSConnectionUnavailableException)},
        {"resetConnection", [&] { p.resetConnection(ticket, "F"); }, typeid(KOSEngineUnknownRemoteException)},
        {"pingConnection", [&] { p.pingConnection(ticket, "F", 1); }, typeid(KOSEngineUnknownRemoteException)},
        {"isConnected", [&] { p.isConnected(ticket, "F"); }, typeid(KOSEngineUnknownRemoteException)},
        {"getConnectionNameList", [&] { p.getConnectionNameList(ticket, names); },
         typeid(KOSEngineUnknownRemoteException)},
        {"sendMessage", [&] { p.sendMessage(ticket, "F", message("D")); }, typeid(KOSEngineUnknownRemoteException)},
        {"sendMessage", [&] { p.sendAdminMessage(ticket, "F", message("0")); },
         typeid(KOSEngineUnknownRemoteException)},
        {"postMessage", [&] { p.postInternalMessage(ticket, "F", message("D")); },
         typeid(KOSEngineUnknownRemoteException)},
        {"sendMessages", [&] { p.sendMultipleMessages(ticket, "F", {message("D")}); },
         typeid(KOSEngineUnknownRemoteException)},
        {"postMessages", [&] { p.postMultipleInternalMessages(ticket, "F", {message("D")}); },
         typeid(KOSEngineUnknownRemoteException)},
        {"getMillisTime", [&] { p.getMillisTime(ticket); }, typeid(KOSEngineUnknownRemoteException)},
        {"resendMessages",
         [&] { p.resendMessages(ticket, "F", infra::Time::UNDEFINED_TIME, infra::Time::UNDEFINED_TIME, ""); },
         typeid(KOSEngineUnknownRemoteException)},
        {"retrieveMessages", [&] { p.retrieveMessagesByIdRange(ticket, "F", out, 0, 1, 2, "", false); },
         typeid(KOSEngineUnknownRemoteException)},
        {"retrieveMessageChain", [&] { p.retrieveMessageChain(ticket, "F", out, {1}, {}, false); },
         typeid(KOSEngineUnknownRemoteException)},
        {"getConnectionState", [&] { p.getConnectionState(ticket, "F"); },
         typeid(KOSEngineUnknownRemoteException)},
    };
    for (const Case& c : cases) {
        // Adds the method name to a failure message; without it the shared expectations below
        // would not say which row failed.
        SCOPED_TRACE(c.method);
        control::fail(c.method, "engine says no");
        StdoutCapture capture;
        Thrown t = thrown(c.call);
        const std::string output = capture.finish();
        // Lifts the failure before anything is checked. The engine is shared, so a failure left in
        // place would reach later rows and tests that use the same method.
        control::fail(c.method, nullptr);
        EXPECT_EQ(t.type, c.expected);
        EXPECT_EQ(t.message, "Java exception occured: engine says no");
        // getConnectionState also prints the caught exception. For the other operations the output
        // is captured but not examined.
        if (std::string(c.method) == "getConnectionState") {
            EXPECT_EQ(output, "caught JNIException: Java exception occured: engine says no\n");
        }
    }
    // The vector went into the failing getConnectionNameList call and must come back as it was,
    // without partial results.
    EXPECT_TRUE(names.empty());
}

TEST_F(EngineOperationTest, NineOperationsAreNotImplementedAndNeverReachJava) {
    auto& p = proxy();
    IKOSEngine::MessageVector out;
    std::vector<std::vector<std::string>> rows;
    const infra::Time none = infra::Time::UNDEFINED_TIME;
    // The first string of each pair is the name as it stands in the exception text. "#2" marks the
    // date-range overload with the additional number after the vector; the shorter overload is
    // implemented and used in the retrieval test.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"retrieveMessagesByDateRange #2",
         [&] { p.retrieveMessagesByDateRange(ticket, "N", out, 0, none, none, "", false); }},
        {"retrieveMessagesByIdSet", [&] { p.retrieveMessagesByIdSet(ticket, "N", out, 0, {1}, "", false); }},
        {"retrieveMessagesForResend", [&] { p.retrieveMessagesForResend(ticket, "N", out, 1, 2, ""); }},
        {"retrieveMessageLogData", [&] { p.retrieveMessageLogData(ticket, "N", 1, "", "", "", rows); }},
        {"updateMessageLogData", [&] { p.updateMessageLogData(ticket, "N", 1, "", ""); }},
        {"insertMessageLogData", [&] { p.insertMessageLogData(ticket, "N", {message("D")}); }},
        {"deleteMessageLogData", [&] { p.deleteMessageLogData(ticket, "N", 1, ""); }},
        {"getMessageIds", [&] { p.getMessageIds(ticket, "N", 1, true); }},
        {"getConnectionProperties", [&] { p.getConnectionProperties(ticket, "N"); }},
    };
    for (const auto& [name, call] : cases) {
        Thrown t = thrown(call);
        EXPECT_EQ(t.type, typeid(KOSEngineUnknownRemoteException)) << name;
        EXPECT_EQ(t.message, "Method " + name + " is not implemented yet");
    }
    // One check after the loop covers all nine. The insert case passes a real message, so even its
    // conversion must not have begun.
    EXPECT_EQ(control::takeLog(), "");
}

TEST_F(EngineOperationTest, EmptyMessagesAreRefusedBeforeJava) {
    // Two kinds of empty are covered: a null message pointer here, and below a message object
    // without a field group.
    Thrown t = thrown([&] { proxy().sendMessage(ticket, "E", counted_ptr<KOSMessage>()); });
    EXPECT_EQ(t.type, typeid(KOSInvalidMessageException));
    // The valid message comes first, so this also shows that one empty entry refuses the whole
    // batch and the good one is not sent ahead.
    t = thrown([&] { proxy().sendMultipleMessages(ticket, "E", {message("D"), counted_ptr<KOSMessage>(new KOSMessage())}); });
    EXPECT_EQ(t.type, typeid(KOSInvalidMessageException));
    // Searches for the call instead of expecting an empty log, so a builder made for the valid
    // first message would be allowed. The text also matches sendMessages, which begins with it.
    EXPECT_EQ(control::takeLog().find("sendMessage"), std::string::npos);
}

TEST_F(EngineOperationTest, EngineTime) {
    Java java;
    // The cast makes the argument a jlong, as the J in the signature demands. The value needs more
    // than 32 bits and ends in 123, so both a cut to int and a rounding to seconds on the way back
    // would show.
    JavaCall(java, "com/tavmoor/testing/EngineControl", "setMillisTime", "(J)V",
             static_cast<jlong>(1'700'000'000'123LL));
    EXPECT_EQ(proxy().getMillisTime(ticket), 1'700'000'000'123LL);
}

}  // namespace
}  // namespace gatewaytest
