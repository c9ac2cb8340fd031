// The engine proxy against fake gateways that live in shared libraries loaded with dlopen
// (through the URL road) or made by a factory. Each test leaves the proxy uninitialised.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSEngineProxy.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"
#include "ProxyTestSupport.h"
#include "gateways/GatewayProbe.h"
#include "infra/DynamicLibrary.h"
#include "infra/ValuePresentation.h"

namespace {

using namespace proxytest;

// Runs `work` on a second thread and tells whether it finished within a generous bound
// (a lock left held would block it for good).
bool completesOnAnotherThread(std::function<void()> work) {
    // The promise is shared by the caller and the detached thread, so a thread that finishes after
    // the wait has timed out still has a promise to set. A future from std::async would not do
    // here: its destructor waits for the thread, so a blocked call would hang the test rather than
    // fail it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work, done] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Reaches the proxy's gateway the way a subclass may.
struct ProxyAccess : KOSEngineProxy {
    static IKOSGateway& gatewayOf(KOSEngineProxy& proxy) {
        // The member pointer is formed through ProxyAccess, where a protected member may be named,
        // but its type belongs to KOSEngineProxy. It can therefore be applied to the real proxy,
        // which is not a ProxyAccess object.
        IKOSGateway& (KOSEngineProxy::*adapter)() = &ProxyAccess::getAdapter;
        return (proxy.*adapter)();
    }
};

// Derives straight from KOSEvent, so it is neither an app, an admin nor a state event.
class UnknownEvent : public KOSEvent {
public:
    UnknownEvent() : KOSEvent("A") {}
};

// takeCalls() empties the log as it returns it, so each expectation covers just the calls since
// the one before. The order matters: the gateway is asked whether it is thread-safe before it is
// connected, and it is disconnected before it is destroyed.
TEST_F(EngineProxyTest, LifeCycleThroughTheUrl) {
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
    KOSEngineProxy::uninitialize();  // nothing to do
    try {
        KOSEngineProxy::getInstance();
        FAIL() << "no proxy yet";
    } catch (const KOSEngineException& e) {
        EXPECT_EQ("Proxy was not initialized!", e.getMessage());
    }

    KOSEngineProxy::initialize(Url("fake:"));
    EXPECT_TRUE(KOSEngineProxy::isInitialized());
    EXPECT_EQ((Calls{"created(fake, )", "isThreadSafe()", "connectAdapter()"}),
              GatewayProbe::takeCalls());
    EXPECT_TRUE(TSingleton<ValuePresentation>::isInitialized());

    // A second address is ignored while initialised.
    KOSEngineProxy::initialize(Url("fake:threadsafe"));
    EXPECT_EQ(Calls{}, GatewayProbe::takeCalls());

    KOSEngineProxy::uninitialize();
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
    EXPECT_EQ((Calls{"disconnectAdapter()", "destroyed()"}), GatewayProbe::takeCalls());
    EXPECT_EQ(nullptr, GatewayProbe::current());

    // The presentation stays installed, and a new proxy can start.
    EXPECT_TRUE(TSingleton<ValuePresentation>::isInitialized());
    // The part before the colon names the gateway and the part after it reaches the gateway as an
    // argument: "fake:threadsafe" is logged as created(fake, threadsafe), while "fake:" gives an
    // empty second argument.
    KOSEngineProxy::initialize(Url("fake:threadsafe"));
    EXPECT_EQ((Calls{"created(fake, threadsafe)", "isThreadSafe()", "connectAdapter()"}),
              GatewayProbe::takeCalls());
}

TEST_F(EngineProxyTest, FailedInitialisationLeavesNoProxy) {
    // The rows fail at successive stages: no library, no creating function in it, a creator that
    // throws, one that returns nothing, and a gateway that won't connect. The names are built from
    // the protocol, so "nofunc" leads to the library "nofuncgateway" and the function
    // "create_nofunc_gateway". Only the last row gets as far as a logged gateway, and that one is
    // destroyed without a disconnect.
    const struct {
        const char* address;
        const std::type_info& thrown;
        std::string message;  // a prefix
        Calls calls;
    } cases[] = {
        {"missing:x", typeid(WrongConfigurationException),
         "No gateway serves the protocol \"missing\": Cannot find library \"missinggateway\". "
         "libmissinggateway_vs100",
         {}},
        {"nofunc:x", typeid(WrongConfigurationException),
         "Cannot find method \"create_nofunc_gateway\" in library \"nofuncgateway\". ", {}},
        {"throwing:host", typeid(WrongConfigurationException), "cannot reach host", {}},
        {"empty:x", typeid(KOSAdapterCreationException), "dll call returned empty adapter", {}},
        {"fake:connect-fails", typeid(KOSCannotConnectException), "engine refused to start",
         {"created(fake, connect-fails)", "isThreadSafe()", "connectAdapter()", "destroyed()"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        try {
            KOSEngineProxy::initialize(Url(c.address));
            ADD_FAILURE() << "initialised";
        } catch (const InfraException& e) {
            // typeid compares the exact class, which the catch by base class alone would not show.
            // The message is cut to the expected length, because the loader's own text may follow
            // the prefix.
            EXPECT_EQ(c.thrown, typeid(e));
            EXPECT_EQ(c.message, e.getMessage().substr(0, c.message.size()));
        }
        EXPECT_FALSE(KOSEngineProxy::isInitialized());
        EXPECT_EQ(c.calls, GatewayProbe::takeCalls());
    }
    // A good address still works after five failures, so none of them left anything behind that
    // blocks a start.
    KOSEngineProxy::initialize(Url("fake:"));
    EXPECT_TRUE(KOSEngineProxy::isInitialized());
}

// The library is looked up by name in the loader's search order, never opened by a path
// that the address spells out.
TEST_F(EngineProxyTest, ProtocolThatIsAPathIsRefusedBeforeAnythingLoads) {
    // Both kinds of slash are tried. The third protocol needs its length spelled out: six
    // characters are "fake", a zero byte and a slash, whereas a plain literal would stop at the
    // zero byte and give "fake", a valid gateway name.
    const Url addresses[] = {Url("lib/../fake:"), Url("..\\fake:"),
                             Url(std::string("fake\0/x", 6), "")};
    for (const Url& url : addresses) {
        SCOPED_TRACE(url.getProtocol());
        testing::internal::CaptureStdout();
        try {
            KOSEngineProxy::initialize(url);
            ADD_FAILURE() << "initialised";
        } catch (const WrongConfigurationException& e) {
            EXPECT_EQ("Engine address protocol \"" + url.getProtocol() + "\" is not a gateway name.",
                      e.getMessage());
        }
        EXPECT_EQ("", testing::internal::GetCapturedStdout());  // no load was tried
        EXPECT_FALSE(KOSEngineProxy::isInitialized());
    }
}

// The fixture's initialize() leaves an empty call log, so the list below starts with the first
// stop. The gateway refuses to disconnect once: the exception leaves uninitialize(), the proxy
// goes on answering, and a second attempt completes the stop.
TEST_F(EngineProxyTest, FailedDisconnectLeavesEverythingAsItWas) {
    initialize("fake:disconnect-fails-once");
    EXPECT_THROW(KOSEngineProxy::uninitialize(), KOSConnectionUnavailableException);
    EXPECT_TRUE(KOSEngineProxy::isInitialized());
    EXPECT_TRUE(proxy().isConnected(ticket, "up"));
    KOSEngineProxy::uninitialize();
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
    EXPECT_EQ((Calls{"disconnectAdapter()", "isConnected(u/s, up)", "disconnectAdapter()",
                     "destroyed()"}),
              GatewayProbe::takeCalls());
}

class TestProvider : public IKOSEngineConfigProvider {
public:
    const std::string& getAdapterKind() const override { return kind_; }

private:
    std::string kind_ = "factory-made";
};

// Makes the fake gateway through the library's second export, returns none, or throws.
class TestFactory : public IKOSGatewayFactory {
public:
    enum Mode { MAKE, EMPTY, THROW };
    explicit TestFactory(Mode mode) : mode_(mode) {}

    // The export is looked up by name, so the cast must spell out its exact signature; the
    // compiler cannot check the match. THROW leaves the switch and reaches the throw at the end,
    // so no mode can run off the end of the function without a result.
    counted_ptr<IKOSGateway> createGateway(
        counted_ptr<IKOSEngineConfigProvider> provider) override {
        using Make = counted_ptr<IKOSGateway> (*)(counted_ptr<IKOSEngineConfigProvider>,
                                                  const std::string&);
        switch (mode_) {
            case MAKE:
                return reinterpret_cast<Make>(getDynamicMethod("fakegateway", "make_fake_gateway",
                                                               true))(provider, "threadsafe");
            case EMPTY:
                return counted_ptr<IKOSGateway>();
            case THROW:
                break;
        }
        throw KOSCannotConnectException("factory broke");
    }

private:
    Mode mode_;
};

// Three failing starts run first and the good one last, all with one provider, so the last start
// also shows that the failures left nothing behind. The provider's kind turns up as the first
// argument of created(), where the URL road has the protocol.
TEST_F(EngineProxyTest, LifeCycleThroughAFactory) {
    const counted_ptr<IKOSEngineConfigProvider> provider(new TestProvider);
    try {
        KOSEngineProxy::initialize(provider,
                                   counted_ptr<IKOSGatewayFactory>(new TestFactory(TestFactory::EMPTY)));
        ADD_FAILURE() << "initialised";
    } catch (const KOSAdapterCreationException& e) {
        EXPECT_EQ("Factory created empty adapter", e.getMessage());
    }
    try {
        KOSEngineProxy::initialize(provider, counted_ptr<IKOSGatewayFactory>());
        ADD_FAILURE() << "initialised without a factory";
    } catch (const WrongConfigurationException& e) {
        EXPECT_EQ("Gateway factory cannot be NULL.", e.getMessage());
    }
    // The factory's own exception passes unchanged.
    EXPECT_THROW(KOSEngineProxy::initialize(
                     provider, counted_ptr<IKOSGatewayFactory>(new TestFactory(TestFactory::THROW))),
                 KOSCannotConnectException);
    EXPECT_FALSE(KOSEngineProxy::isInitialized());

    KOSEngineProxy::initialize(provider,
                               counted_ptr<IKOSGatewayFactory>(new TestFactory(TestFactory::MAKE)));
    EXPECT_EQ((Calls{"created(factory-made, threadsafe)", "isThreadSafe()", "connectAdapter()"}),
              GatewayProbe::takeCalls());
    EXPECT_EQ("factory-made",
              ProxyAccess::gatewayOf(proxy()).getConfigProvider().getAdapterKind());
}

// dynamic_cast and catch clauses depend on type information that both sides of a dlopen boundary
// agree on. If the library had type identities of its own, the cast could give null and an
// exception could pass its handler by, though everything would still compile.
TEST_F(EngineProxyTest, GatewayObjectsCrossTheLibraryBoundary) {
    initialize("fake:");
    // The gateway was made inside the dlopen'ed library; its classes are the same here.
    IKOSGateway& gateway = ProxyAccess::gatewayOf(proxy());
    EXPECT_EQ(GatewayProbe::current(), dynamic_cast<GatewayProbe*>(&gateway));
    EXPECT_NE(nullptr, dynamic_cast<KOSGatewayBase*>(&gateway));

    // Thrown inside the library, caught here by class.
    EXPECT_THROW(proxy().connect(ticket, "lost"), KOSNotConnectedException);
    // A later call from this same thread could not reveal a mutex left locked by the throw, since
    // the proxy lets a thread re-enter its own lock. That is why the check at the end runs on a
    // second thread.
    try {
        proxy().isConnected(ticket, "unknown");
        ADD_FAILURE() << "no exception";
    } catch (const KOSEngineRemoteException& e) {
        // The exact class survives although the handler names a base class. what() puts the remote
        // class name before the message.
        EXPECT_EQ(typeid(KOSConnectionUnknownException), typeid(e));
        EXPECT_STREQ(
            "com.tavmoor.kosmarin.engine.KOSConnectionUnknownException: no connection unknown",
            e.what());
    }
    // The call mutex was released on the way out.
    EXPECT_TRUE(completesOnAnotherThread([] { EXPECT_TRUE(proxy().isConnected(ticket, "up")); }));
}

// Runs each row against the fake gateway, which logs a call as text. The row's first text must
// match the whole log, which catches swapped arguments, a wrong overload and a call forwarded
// twice; the last text is the value that must come back to the caller.
TEST_F(EngineProxyTest, ForwardsEveryOperationWithItsArgumentsAndResult) {
    initialize("fake:");
    infra::Time start;
    // The fields follow struct tm: years count from 1900 and months from 0, so 124, 0 and 31 give
    // 2024-01-31. Seven milliseconds show as .007, so lost zero padding would be noticed.
    start.tm_year = 124;
    start.tm_mon = 0;
    start.tm_mday = 31;
    start.tm_hour = 23;
    start.tm_min = 59;
    start.tm_sec = 58;
    start.milliseconds = 7;
    // One day after start, across a month end. The two texts differ, so swapped bounds would show
    // in the log.
    infra::Time end = start;
    end.tm_mday = 1;
    end.tm_mon = 1;
    const std::string startText = "2024-01-31 23:59:58.007";
    const std::string endText = "2024-02-01 23:59:58.007";

    counted_ptr<KOSFieldGroup> logon(new KOSFieldGroup(0));
    logon->setFieldValue(553, std::string("trader"));
    counted_ptr<IKOSEventListener> listener(new RecordingListener);
    // The logged address tells whether the very listener passed in reached the gateway, and not a
    // copy or a wrapper of it.
    const std::string listenerAddress = address(listener.get());
    // An empty pointer of the guaranteed type picks the overload for guaranteed listeners, and the
    // log shows it as null.
    counted_ptr<KOSGuaranteedEngineMessageListener> noGuaranteed;
    IKOSEngine::MessageVector messages;
    IKOSEngine::MessageVector twoMessages = {messageOfType("D"), messageOfType("F")};
    std::vector<std::vector<std::string>> rows;

    // A retrieval fills the caller's vector and hands back that same vector.
    auto filled = [&messages](IKOSEngine::MessageVector& result) {
        // The size is read before the vector is cleared, and clearing gives the next retrieval an
        // empty start. Otherwise a gateway that appends would make the second row report 2 instead
        // of 1.
        std::string text = &result == &messages ? "same vector" : "other vector";
        text += ", " + std::to_string(messages.size());
        messages.clear();
        return text;
    };
    auto yes = [](bool b) { return std::string(b ? "true" : "false"); };

    // The numbers returned by the sending, log and posting calls differ from row to row (11 to 13,
    // 21 to 23, 31 to 34), so a result from the wrong operation or overload can't pass for the
    // right one.
    const struct {
        std::string call;
        std::function<std::string()> run;
        std::string result;
    } cases[] = {
        {"connect(u/s, A, user trader)", [&] { proxy().connect(ticket, "A", logon); return ""; }, ""},
        {"connect(u/s, A)", [&] { proxy().connect(ticket, "A"); return ""; }, ""},
        {"disconnect(u/s, A, bye)", [&] { proxy().disconnect(ticket, "A", "bye"); return ""; }, ""},
        {"resetConnection(u/s, A)", [&] { proxy().resetConnection(ticket, "A"); return ""; }, ""},
        {"pingConnection(u/s, A, 7)", [&] { return yes(proxy().pingConnection(ticket, "A", 7)); },
         "true"},
        {"pingConnection(u/s, A, 8)", [&] { return yes(proxy().pingConnection(ticket, "A", 8)); },
         "false"},
        {"isConnected(u/s, up)", [&] { return yes(proxy().isConnected(ticket, "up")); }, "true"},
        {"getConnectionNameList(u/s)",
         [&] {
             std::vector<std::string> names;
             proxy().getConnectionNameList(ticket, names);
             return names.at(0) + names.at(1);
         },
         "AB"},
        {"subscribeDirect(u/s, A, true, false, true, null)",
         [&] { proxy().subscribeDirect(ticket, "A", true, false, true, noGuaranteed); return ""; }, ""},
        {"subscribeDirect(u/s, A, false, true, false, " + listenerAddress + ")",
         [&] { proxy().subscribeDirect(ticket, "A", false, true, false, listener); return ""; }, ""},
        {"unsubscribeDirect(u/s, A, true, true, false, null)",
         [&] { proxy().unsubscribeDirect(ticket, "A", true, true, false, noGuaranteed); return ""; },
         ""},
        {"unsubscribeDirect(u/s, B, false, false, true, " + listenerAddress + ")",
         [&] { proxy().unsubscribeDirect(ticket, "B", false, false, true, listener); return ""; }, ""},
        {"destroyDirectSubscriber(null)",
         [&] { proxy().destroyDirectSubscriber(noGuaranteed); return ""; }, ""},
        {"destroyDirectSubscriber(" + listenerAddress + ")",
         [&] { proxy().destroyDirectSubscriber(listener); return ""; }, ""},
        {"sendAdminMessage(u/s, A, <xml/>)",
         [&] { return std::to_string(proxy().sendAdminMessage(ticket, "A", "<xml/>")); }, "11"},
        {"sendAdminMessage(u/s, A, msg 0)",
         [&] { return std::to_string(proxy().sendAdminMessage(ticket, "A", messageOfType("0"))); },
         "12"},
        {"resendMessages(u/s, A, " + startText + ", " + endText + ", 35=D)",
         [&] { return std::to_string(proxy().resendMessages(ticket, "A", start, end, "35=D")); },
         "13"},
        {"retrieveMessagesByDateRange(u/s, A, 2, " + startText + ", " + endText + ", f, true)",
         [&] {
             return filled(proxy().retrieveMessagesByDateRange(ticket, "A", messages, 2, start,
                                                               end, "f", true));
         },
         "same vector, 1"},
        {"retrieveMessagesByDateRange(u/s, A, " + startText + ", " + endText + ", f, false)",
         [&] {
             return filled(proxy().retrieveMessagesByDateRange(ticket, "A", messages, start, end,
                                                               "f", false));
         },
         "same vector, 1"},
        {"retrieveMessagesByIdRange(u/s, A, 1, 10, 20, f, true)",
         [&] {
             return filled(
                 proxy().retrieveMessagesByIdRange(ticket, "A", messages, 1, 10, 20, "f", true));
         },
         "same vector, 1"},
        {"retrieveMessagesByIdSet(u/s, A, 0, [3,5], f, false)",
         [&] {
             return filled(proxy().retrieveMessagesByIdSet(ticket, "A", messages, 0, {3, 5}, "f",
                                                           false));
         },
         "same vector, 1"},
        {"retrieveMessagesByQuery(u/s, A, 2, q, f, true)",
         [&] {
             return filled(
                 proxy().retrieveMessagesByQuery(ticket, "A", messages, 2, "q", "f", true));
         },
         "same vector, 1"},
        {"retrieveMessageChain(u/s, A, [1], [x,y], true)",
         [&] {
             return filled(
                 proxy().retrieveMessageChain(ticket, "A", messages, {1}, {"x", "y"}, true));
         },
         "same vector, 1"},
        {"retrieveMessagesForResend(u/s, A, 4, 9, f)",
         [&] {
             return filled(proxy().retrieveMessagesForResend(ticket, "A", messages, 4, 9, "f"));
         },
         "same vector, 1"},
        {"retrieveMessageLogData(u/s, A, 5, a, b, c)",
         [&] {
             auto& result = proxy().retrieveMessageLogData(ticket, "A", 5, "a", "b", "c", rows);
             return std::string(&result == &rows ? "same rows, " : "other rows, ") +
                    result.at(0).at(0) + result.at(0).at(1);
         },
         "same rows, Aa"},
        {"updateMessageLogData(u/s, A, 6, a, b)",
         [&] { return std::to_string(proxy().updateMessageLogData(ticket, "A", 6, "a", "b")); },
         "21"},
        {"insertMessageLogData(u/s, A, [msg D,msg F])",
         [&] { return std::to_string(proxy().insertMessageLogData(ticket, "A", twoMessages)); },
         "22"},
        {"deleteMessageLogData(u/s, A, 7, a)",
         [&] { return std::to_string(proxy().deleteMessageLogData(ticket, "A", 7, "a")); }, "23"},
        {"getConnectionState(u/s, A)",
         [&] {
             // Called through a const reference, so the test stops compiling if
             // getConnectionState() loses its const.
             const KOSEngineProxy& constProxy = proxy();
             const counted_ptr<KOSConnectionState> state =
                 constProxy.getConnectionState(ticket, "A");
             return std::to_string(state->getState()) + " at " +
                    std::to_string(static_cast<long>(state->getTimeLastStateChange()));
         },
         "96 at 5000"},
        {"getMessageIds(u/s, A, 9, true)",
         [&] {
             const std::vector<int> ids = proxy().getMessageIds(ticket, "A", 9, true);
             return std::to_string(ids.at(0)) + "," + std::to_string(ids.at(1));
         },
         "9,1"},
        {"getConnectionProperties(u/s, A)",
         [&] { return proxy().getConnectionProperties(ticket, "A"); }, "properties of A"},
        {"sendMessage(u/s, A, <m/>)",
         [&] { return std::to_string(proxy().sendMessage(ticket, "A", "<m/>")); }, "31"},
        {"sendMessage(u/s, A, msg D)",
         [&] { return std::to_string(proxy().sendMessage(ticket, "A", messageOfType("D"))); },
         "32"},
        {"sendMultipleMessages(u/s, A, [msg D,msg F])",
         [&] { proxy().sendMultipleMessages(ticket, "A", twoMessages); return ""; }, ""},
        {"postInternalMessage(u/s, A, <p/>)",
         [&] { return std::to_string(proxy().postInternalMessage(ticket, "A", "<p/>")); }, "33"},
        {"postInternalMessage(u/s, A, msg B)",
         [&] { return std::to_string(proxy().postInternalMessage(ticket, "A", messageOfType("B"))); },
         "34"},
        {"postMultipleInternalMessages(u/s, A, [msg D,msg F])",
         [&] { proxy().postMultipleInternalMessages(ticket, "A", twoMessages); return ""; }, ""},
        {"getMillisTime(u/s)", [&] { return std::to_string(proxy().getMillisTime(ticket)); },
         "1234567890123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // run() comes first, since it puts into the log the entry that the next line takes out.
        // Taking it here also keeps one row's calls from being counted in the next.
        EXPECT_EQ(c.result, c.run());
        EXPECT_EQ(Calls{c.call}, GatewayProbe::takeCalls());
    }
}

// The first call enters and raises the highest count to 1, and the second blocks on the mutex. The
// first gives up at its limit of 200 and returns false; the second then enters alone and does the
// same. Two callers inside together would return true and leave a count of 2.
TEST_F(EngineProxyTest, UnsafeGatewayHasOneCallInsideAtATime) {
    initialize("fake:");
    // The first call waits inside the gateway for a second one that the call mutex holds back.
    std::future<bool> first = std::async(std::launch::async, [] {
        return proxy().pingConnection(ticket, "rendezvous", 200);
    });
    while (GatewayProbe::maxInside() < 1) std::this_thread::yield();
    std::future<bool> second = std::async(std::launch::async, [] {
        return proxy().pingConnection(ticket, "rendezvous", 200);
    });
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    EXPECT_EQ(1, GatewayProbe::maxInside());
}

// A call returns true when it meets the other inside the gateway, so both must be in at once. The
// limit is a hundred times the one above: it costs nothing when the calls meet, and it leaves time
// for a second thread that starts slowly.
TEST_F(EngineProxyTest, ThreadSafeGatewayLetsTwoCallsIn) {
    initialize("fake:threadsafe");
    auto meet = [] { return proxy().pingConnection(ticket, "rendezvous", 20000); };
    std::future<bool> first = std::async(std::launch::async, meet);
    std::future<bool> second = std::async(std::launch::async, meet);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(2, GatewayProbe::maxInside());
}

// The event arrives on the thread that is inside sendMessage() and already owns the call mutex.
// The inner isConnected() has to take it again, so with a mutex that can't be re-entered this test
// would hang.
TEST_F(EngineProxyTest, ListenerMayCallTheProxyFromInsideAnEvent) {
    initialize("fake:");
    RecordingListener* listener = nullptr;
    auto held = subscribed("echo", "APP", &listener);
    bool innerAnswer = false;
    listener->action = [&innerAnswer](counted_ptr<KOSEvent>) {
        innerAnswer = proxy().isConnected(ticket, "up");
    };
    // The gateway delivers the event synchronously, under the call mutex.
    EXPECT_EQ(32, proxy().sendMessage(ticket, "echo", messageOfType("D")));
    EXPECT_TRUE(innerAnswer);
    EXPECT_EQ(Calls{"echo app"}, listener->events);
}

// Connection name and event type together select the listeners. Of the app events for A, a, AB and
// B, the app listener gets those for A and B: case counts, and a prefix is not a match. The single
// "A app" entry also shows that the second subscription for A added nothing.
TEST_F(EngineProxyTest, ListenersAreKeptByExactNameAndEventType) {
    initialize("fake:");
    RecordingListener* app = nullptr;
    RecordingListener* admin = nullptr;
    RecordingListener* state = nullptr;
    auto appHeld = subscribed("A", "APP", &app);
    auto adminHeld = subscribed("A", "ADMIN", &admin);
    auto stateHeld = subscribed("A", "STATE", &state);
    proxy().subscribe(ticket, appHeld, "A", "APP");  // a duplicate is not added
    proxy().subscribe(ticket, appHeld, "B", "APP");

    deliver(new KOSAppMessageEvent("A", messageOfType("D")));
    deliver(new KOSAdminMessageEvent("A", messageOfType("0")));
    deliver(new KOSConnectionStateEvent("A", counted_ptr<KOSConnectionState>(
                                                 new KOSConnectionState(0x20))));
    deliver(new KOSAppMessageEvent("a", messageOfType("D")));
    deliver(new KOSAppMessageEvent("AB", messageOfType("D")));
    deliver(new KOSAppMessageEvent("B", messageOfType("D")));
    GatewayProbe::current()->deliver(counted_ptr<KOSEvent>());  // ignored

    testing::internal::CaptureStdout();
    // An event of an unrecognised class is reported on stdout and dropped without an exception.
    // The expected text holds the full class name, so renaming UnknownEvent means changing it too.
    deliver(new UnknownEvent);
    EXPECT_EQ("Received event of unknown type: (anonymous namespace)::UnknownEvent\n",
              testing::internal::GetCapturedStdout());

    EXPECT_EQ((Calls{"A app", "B app"}), app->events);
    EXPECT_EQ((Calls{"A admin"}), admin->events);
    EXPECT_EQ(Calls{}, state->events);

    // Removing a listener that isn't there is ignored, whether it was removed before or was
    // subscribed under another type. The app listener's log then stays as it was, so the last
    // event for A no longer reached it.
    proxy().unsubscribe(ticket, appHeld, "A", "APP");
    proxy().unsubscribe(ticket, appHeld, "A", "APP");  // not subscribed any more: nothing
    proxy().unsubscribe(ticket, adminHeld, "A", "APP");
    deliver(new KOSAppMessageEvent("A", messageOfType("D")));
    EXPECT_EQ((Calls{"A app", "B app"}), app->events);
}

TEST_F(EngineProxyTest, SubscriptionsAreRefusedForUnknownTypesAndEmptyListeners) {
    initialize("fake:");
    counted_ptr<IKOSEventListener> listener(new RecordingListener);
    counted_ptr<IKOSEventListener> none;
    // Type names are compared with exact case, so "app" and "State" are refused just like an empty
    // name. The exception repeats the offending name, on subscribe and unsubscribe alike.
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { proxy().subscribe(ticket, listener, "A", "app"); },
         "Attempt to subscribe to unknown event type: app"},
        {[&] { proxy().subscribe(ticket, listener, "A", ""); },
         "Attempt to subscribe to unknown event type: "},
        {[&] { proxy().unsubscribe(ticket, listener, "A", "State"); },
         "Attempt to unsubscribe from unknown event type: State"},
        {[&] { proxy().subscribe(ticket, none, "A", "APP"); }, "Listener cannot be NULL."},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const KOSInvalidConfigPropertiesException& e) {
            EXPECT_EQ(c.message, e.getMessage());
        }
    }
    // Nothing was locked on the way out.
    EXPECT_TRUE(completesOnAnotherThread(
        [&listener] { proxy().subscribe(ticket, listener, "A", "APP"); }));
    EXPECT_EQ(Calls{}, GatewayProbe::takeCalls());  // the gateway is never told
}

// Unsubscribes itself from inside processEvent; the proxy holds the only other reference.
class OneShotListener : public IKOSEventListener {
public:
    // The counters belong to the test, because they are read after the listener is gone.
    OneShotListener(int* calls, int* destroyed) : calls_(calls), destroyed_(destroyed) {}
    ~OneShotListener() override { ++*destroyed_; }
    void processEvent(counted_ptr<KOSEvent> event) override {
        ++*calls_;
        EXPECT_EQ(0, *destroyed_);
        KOSEngineProxy::getInstance().unsubscribe(ticket, *self, event->getConnectionName(),
                                                  "APP");
        EXPECT_EQ(0, *destroyed_);  // still held for the length of the call
    }
    // A plain pointer to the test's counted_ptr. A counted_ptr member here would make the listener
    // hold itself, and it would never be destroyed.
    counted_ptr<IKOSEventListener>* self = nullptr;

private:
    int* calls_;
    int* destroyed_;
};

TEST_F(EngineProxyTest, ListenerMayUnsubscribeFromInsideProcessEvent) {
    initialize("fake:");
    int calls = 0;
    int destroyed = 0;
    RecordingListener* other = nullptr;
    auto otherHeld = subscribed("A", "APP", &other);
    {
        auto* oneShot = new OneShotListener(&calls, &destroyed);
        // The holder lives on the heap, so `self` has a fixed address to point at and the test can
        // choose when its own reference goes.
        auto held = std::make_unique<counted_ptr<IKOSEventListener>>(oneShot);
        oneShot->self = held.get();
        proxy().subscribe(ticket, *held, "A", "APP");
        deliver(new KOSAppMessageEvent("A", messageOfType("D")));
        held.reset();  // only the map held it, and the listener took itself out
    }
    // The unsubscription takes effect after one event: `calls` stays at 1 through the second
    // delivery, while the other listener receives both. `destroyed` reaches 1 at held.reset(),
    // which shows that the proxy kept no reference.
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1, destroyed);
    deliver(new KOSAppMessageEvent("A", messageOfType("D")));
    EXPECT_EQ(1, calls);
    EXPECT_EQ((Calls{"A app", "A app"}), other->events);
}

TEST_F(EngineProxyTest, EventsFromAnEngineThreadMeetSubscriptionsFromTheApplication) {
    initialize("fake:");
    std::atomic<int> received{0};
    struct Counting : IKOSEventListener {
        explicit Counting(std::atomic<int>* n) : n(n) {}
        void processEvent(counted_ptr<KOSEvent>) override { n->fetch_add(1); }
        std::atomic<int>* n;
    };
    counted_ptr<IKOSEventListener> steady(new Counting(&received));
    proxy().subscribe(ticket, steady, "A", "APP");
    counted_ptr<KOSMessage> message = messageOfType("D");
    std::thread engine([message] {
        for (int i = 0; i < 2000; ++i) {
            GatewayProbe::current()->deliver(counted_ptr<KOSEvent>(new KOSAppMessageEvent("A", message)));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        counted_ptr<IKOSEventListener> passing(new Counting(&received));
        proxy().subscribe(ticket, passing, "A", "APP");
        proxy().unsubscribe(ticket, passing, "A", "APP");
    }
    // Joined before the count is read, or events still on their way would be missed.
    engine.join();
    // The steady listener gets all 2000 events. A passing one may or may not be subscribed when an
    // event arrives, so the total has a firm lower bound but no exact value.
    EXPECT_GE(received.load(), 2000);
}

// A listener calls the engine from a delivery on an engine thread while another thread stops
// it; the stop (holding the call mutex) waits for the delivery, as an engine's stop does. The
// call fails at once with the proxy's error instead of waiting for the mutex, so the delivery
// and the stop end; a call outside a delivery still waits its turn.
TEST_F(EngineProxyTest, AnEngineCallFromADeliveryFailsAtOnceWhileTheProxyStops) {
    initialize("fake:");
    std::mutex mutex;
    std::condition_variable changed;
    // The flags force a fixed order: the delivery sets `delivering`, the main thread then starts
    // the stop, the hook sets `stopping` from inside it, and after that the listener calls the
    // engine. The call is thus certain to fall into the middle of the stop.
    bool delivering = false;
    bool stopping = false;
    bool delivered = false;
    bool stopSawTheDeliveryEnd = false;
    std::string answer;
    GatewayProbe::setDisconnectHook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        stopping = true;
        changed.notify_all();
        // If the listener's call waited for the call mutex, `delivered` could not come true while
        // this hook runs. The five-second limit turns that deadlock into a false flag and a failed
        // expectation.
        stopSawTheDeliveryEnd =
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return delivered; });
    });
    RecordingListener* raw = nullptr;
    counted_ptr<IKOSEventListener> listener = subscribed("A", "APP", &raw);
    raw->action = [&](counted_ptr<KOSEvent>) {
        {
            // This lock ends with the block, before the engine call. Held across a call that
            // blocks, it would keep the hook from returning when its time limit passes, since
            // wait_for() needs the mutex back.
            std::unique_lock<std::mutex> lock(mutex);
            delivering = true;
            changed.notify_all();
            changed.wait(lock, [&] { return stopping; });
        }
        std::string result;
        try {
            // holdInstance() returns a counted pointer, so a proxy obtained here lives until the
            // call is over, whatever the stopping thread does.
            result = KOSEngineProxy::holdInstance()->isConnected(ticket, "A") ? "true" : "false";
        } catch (const KOSEngineException& e) {
            result = e.getMessage();
        }
        std::lock_guard<std::mutex> lock(mutex);
        answer = result;
        delivered = true;
        changed.notify_all();
    };
    counted_ptr<KOSMessage> message = messageOfType("D");
    std::thread engine([message] {
        GatewayProbe::current()->deliver(counted_ptr<KOSEvent>(new KOSAppMessageEvent("A", message)));
    });
    {
        // Without this wait the stop could be over before the delivery has begun, and the
        // listener's call would no longer meet a stop in progress.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return delivering; });
    }
    KOSEngineProxy::uninitialize();
    engine.join();
    // The hook refers to this test's local variables, so it is taken out before they go.
    GatewayProbe::setDisconnectHook({});
    EXPECT_TRUE(stopSawTheDeliveryEnd);
    EXPECT_EQ(answer, "Proxy was not initialized!");
}

// Engine threads deliver while the application stops and starts the proxy again and again and
// calls the engine itself; the listeners call the engine from their deliveries (also one that
// the gateway delivers inside that very call), subscribe and unsubscribe. Each stop waits, as an
// engine's does, until its engine threads have ended. Every cycle ends; a listener's call is
// answered, or fails with the proxy's error, and never lets a second call into the gateway.
TEST_F(EngineProxyTest, DeliveriesCallingTheEngineAcrossStopsAndStartsEndEveryCycle) {
    constexpr int kCycles = 40;
    constexpr int kEngineThreads = 3;
    std::mutex mutex;
    std::condition_variable changed;
    // These four are guarded by `mutex`. `stop` is atomic instead, because the engine threads read
    // it in their loop without taking the lock.
    int delivered = 0;          // in this cycle
    int answered = 0;           // listener calls the gateway answered
    int turnedAway = 0;         // listener calls refused while the proxy stopped
    std::string unexpected;     // any other outcome
    std::atomic<bool> stop{false};
    std::vector<std::thread> engine;
    // Runs its action in every delivery, on whichever thread delivers.
    struct Acting : IKOSEventListener {
        explicit Acting(std::function<void(const KOSEvent&)> action) : action(std::move(action)) {}
        void processEvent(counted_ptr<KOSEvent> event) override { action(*event); }
        void processStateEvent(counted_ptr<KOSConnectionStateEvent>) override {}
        std::function<void(const KOSEvent&)> action;
    };

    // Called once at the end of each callEngine() run, those for echo events included. The first
    // unexpected text is kept, as later ones may just follow from it.
    auto note = [&](int answers, int refusals, const std::string& other) {
        std::lock_guard<std::mutex> lock(mutex);
        ++delivered;
        answered += answers;
        turnedAway += refusals;
        if (unexpected.empty()) unexpected = other;
        changed.notify_all();
    };
    // What every listener does in its delivery: call the engine, and send on "echo", whose
    // event the gateway delivers inside that call, to a listener calling the engine again.
    auto callEngine = [&](const std::string& connection) {
        // An event on A is answered twice here, and the echo it sends runs this function again for
        // one more answer, so that one delivery adds 2 to `delivered` and 3 to `answered`. A stop
        // in the middle can leave one answer and one refusal.
        int answers = 0;
        int refusals = 0;
        std::string other;
        try {
            const counted_ptr<KOSEngineProxy> held = KOSEngineProxy::holdInstance();
            held->isConnected(ticket, connection);
            ++answers;
            // The test on the name ends the recursion: an echo event that sent another echo would
            // never finish.
            if (connection != "echo") {
                held->sendMessage(ticket, "echo", messageOfType("D"));
                ++answers;
            }
        } catch (const KOSEngineException& e) {
            // The handler takes other engine errors too, so a refusal is told apart by its text.
            if (e.getMessage() == "Proxy was not initialized!") {
                ++refusals;
            } else {
                other = e.getMessage();
            }
        } catch (const std::exception& e) {
            other = e.what();
        }
        note(answers, refusals, other);
    };
    GatewayProbe::setDisconnectHook([&] {
        // `stop` is set before the joins, or the engine threads would loop on. Joining inside
        // uninitialize() is the step that would hang if a listener waited for the call mutex. The
        // vector is cleared because a joined thread can't be joined again in the next cycle.
        stop = true;
        for (std::thread& thread : engine) thread.join();
        engine.clear();
    });

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        initialize("fake:");
        GatewayProbe::resetInside();
        counted_ptr<IKOSEventListener> calling(new Acting([&](const KOSEvent& event) {
            callEngine(event.getConnectionName());
            // A passing listener comes and goes from inside the delivery.
            try {
                counted_ptr<IKOSEventListener> passing(new Acting([](const KOSEvent&) {}));
                const counted_ptr<KOSEngineProxy> held = KOSEngineProxy::holdInstance();
                held->subscribe(ticket, passing, "A", "APP");
                held->unsubscribe(ticket, passing, "A", "APP");
            } catch (const KOSEngineException&) {
                // Already let go of by the proxy.
            }
        }));
        proxy().subscribe(ticket, calling, "A", "APP");
        // Engine threads deliver on "A" alone, so this listener runs just for the events that
        // sendMessage() causes, nested inside another listener's call.
        counted_ptr<IKOSEventListener> echo(
            new Acting([&](const KOSEvent& event) { callEngine(event.getConnectionName()); }));
        proxy().subscribe(ticket, echo, "echo", "APP");
        {
            std::lock_guard<std::mutex> lock(mutex);
            delivered = 0;
        }
        // Reset before the threads start, since a flag left over from the last cycle would end
        // their loops at once. No engine thread of that cycle is running any more, so resetting
        // the counter above loses nothing.
        stop = false;
        // The raw pointer stays valid for the engine threads: the hook joins them while the
        // gateway is disconnecting, and the gateway is destroyed after that.
        GatewayProbe* probe = GatewayProbe::current();
        counted_ptr<KOSMessage> message = messageOfType("D");
        for (int i = 0; i < kEngineThreads; ++i) {
            engine.emplace_back([probe, message, &stop] {
                while (!stop) {
                    probe->deliver(
                        counted_ptr<KOSEvent>(new KOSAppMessageEvent("A", message)));
                }
            });
        }
        // The application calls the engine too, outside any delivery.
        proxy().isConnected(ticket, "up");
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Twenty runs show that traffic is flowing, so the stop arrives amid deliveries rather
            // than before them.
            changed.wait(lock, [&] { return delivered >= 20; });
        }
        KOSEngineProxy::uninitialize();
        // Each cycle is judged on its own, because resetInside() cleared the highest count when it
        // began.
        EXPECT_EQ(GatewayProbe::maxInside(), 1) << "cycle " << cycle;
        GatewayProbe::takeCalls();
    }
    GatewayProbe::setDisconnectHook({});
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(unexpected, "");
    // If each call had been refused, the cycles would end without an error too; this rules that
    // out.
    EXPECT_GT(answered, 0);
    // A run of callEngine() without an unexpected error brings at least one answer or refusal.
    // With 20 or more runs in each of 40 cycles, the sum is at least 800.
    EXPECT_GE(answered + turnedAway, kCycles * 20);
}

// A gateway can exist without a proxy, here straight from the library's export, but then its
// events have nowhere to go. deliver() ends in the same error that getInstance() gives, rather
// than dropping the event.
TEST_F(EngineProxyTest, GatewayEventsNeedAProxy) {
    using Make = counted_ptr<IKOSGateway> (*)(counted_ptr<IKOSEngineConfigProvider>,
                                              const std::string&);
    auto make = reinterpret_cast<Make>(getDynamicMethod("fakegateway", "make_fake_gateway", true));
    counted_ptr<IKOSGateway> gateway =
        make(counted_ptr<IKOSEngineConfigProvider>(new TestProvider), "");
    auto* probe = dynamic_cast<GatewayProbe*>(gateway.get());
    // ASSERT rather than EXPECT, because the next step goes through this pointer.
    ASSERT_NE(nullptr, probe);
    try {
        probe->deliver(counted_ptr<KOSEvent>(new KOSAppMessageEvent("A", messageOfType("D"))));
        ADD_FAILURE() << "delivered without a proxy";
    } catch (const KOSEngineException& e) {
        EXPECT_EQ("Proxy was not initialized!", e.getMessage());
    }
    try {
        make(counted_ptr<IKOSEngineConfigProvider>(), "");
        ADD_FAILURE() << "made without a provider";
    } catch (const WrongConfigurationException& e) {
        EXPECT_EQ("Configuration provider cannot be NULL.", e.getMessage());
    }
}

}  // namespace
