// Events from the stand-in engine's Java threads to native listeners, direct subscriptions,
// and guaranteed delivery through the Java GML adapter.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "SharedProxy.h"
#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"
#include "javagateway/JavaGMLAdapter.h"
#include "jvmkit/JavaCall.h"

namespace gatewaytest {
namespace {

using EventTest = SharedProxyTest;

// The result of getField is used unchecked, so call this only with a tag the message is known to
// carry.
std::string field(const counted_ptr<KOSEvent>& event, int tag) {
    return event->getMessage()->getFieldGroup()->getField(tag)->getValue().getStringValue();
}

TEST_F(EventTest, EventsFromSeveralJavaThreadsReachTheirOwnListener) {
    // The raw pointers are kept to read the records later. The counted pointers own the listeners,
    // so both must stay in scope until the last check.
    RecordingListener* first = new RecordingListener;
    RecordingListener* second = new RecordingListener;
    counted_ptr<IKOSEventListener> firstListener(first);
    counted_ptr<IKOSEventListener> secondListener(second);
    proxy().subscribeDirect(ticket, "EV1", true, true, false, firstListener);
    proxy().subscribeDirect(ticket, "EV2", true, true, false, secondListener);

    constexpr int kThreads = 4;
    constexpr int kEvents = 30;
    // The return value counts firing threads that ended by an exception, so 0 means no native
    // failure travelled back into Java.
    EXPECT_EQ(control::fireEvents("EV1", kThreads, kEvents), 0);

    auto received = first->waitFor(kThreads * kEvents);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kEvents));
    std::set<std::thread::id> threads;
    std::map<std::string, int> seen;
    for (const auto& r : received) {
        // The listener notes the thread its callback ran on. Four distinct ids at the end show
        // that deliveries stayed on the firing threads and were not funnelled through one.
        threads.insert(r.thread);
        EXPECT_EQ(r.connectionName, "EV1");
        if (r.kind == "state") {
            EXPECT_EQ(r.state->getConnectionState()->getState(), 0x40);
            EXPECT_EQ(r.state->getConnectionState()->getTimeLastStateChange(), 1'500'000'000'000.0);
            EXPECT_EQ(r.state->getConnectionState()->getRemoteAddress(), "remote");
            EXPECT_EQ(r.state->getConnectionState()->getLastError(), "none");
            // The key carries the heartbeat count modulo 3, so a wrong count would land under
            // another key and spoil the final comparison instead of passing unnoticed.
            ++seen["state " + std::to_string(r.state->getConnectionState()->getHeartbeats() % 3)];
        } else {
            const int event = r.event->getMessage()->getFieldGroup()->getField(34)->getValue().getIntValue();
            EXPECT_EQ(r.kind, event % 3 == 0 ? "app" : "admin");
            // Tag 58 holds a two-character prefix followed by "e" and the event number. For event
            // 3, substr(2) must leave "e3", which ties the text field to the number in tag 34 and
            // catches fields mixed up between concurrent events.
            EXPECT_EQ(field(r.event, 58).substr(2), "e" + std::to_string(event));
            EXPECT_EQ(r.event->isAdmin(), r.kind == "admin");
            ++seen[r.kind];
        }
    }
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(kThreads));
    // The kind follows the event number modulo 3: 0 is an application message, 1 an administrative
    // one, 2 a state change. Each thread fires 30 events, 10 of each kind, and four threads make
    // 40 per kind, 120 in total.
    EXPECT_EQ(seen, (std::map<std::string, int>{{"admin", 40}, {"app", 40}, {"state 2", 40}}));
    // Both listeners are subscribed with the same flags, so the connection name alone decides that
    // nothing fired for EV1 arrives here.
    EXPECT_TRUE(second->received().empty());
}

TEST_F(EventTest, AThrowingListenerNeitherReachesJavaNorStopsItsThread) {
    RecordingListener* recording = new RecordingListener;
    // processEvent records the event before it runs this action, so a delivery that throws is
    // still counted in received().
    recording->action = [](const counted_ptr<KOSEvent>&) { throw KOSEngineException("listener failed"); };
    counted_ptr<IKOSEventListener> listener(recording);
    proxy().subscribeDirect(ticket, "THROW", true, true, false, listener);

    StdoutCapture capture;
    EXPECT_EQ(control::fireEvents("THROW", 1, 6), 0);
    const std::string output = capture.finish();
    EXPECT_EQ(recording->received().size(), 6u);  // the thread went on after every failure
    std::string expected;
    // Six events are fired but four lines are expected: numbers 2 and 5 are state changes, and
    // processStateEvent never runs the action. The throws come from numbers 0, 1, 3 and 4.
    for (int i = 0; i < 4; ++i) expected += "in ProcessEventByListener: caught unknown exception\n";
    EXPECT_EQ(output, expected);
}

TEST_F(EventTest, MalformedEventsAreReportedAndDropped) {
    RecordingListener* recording = new RecordingListener;
    counted_ptr<IKOSEventListener> listener(recording);
    proxy().subscribeDirect(ticket, "ODD", true, true, false, listener);

    StdoutCapture capture;
    control::fireNullStateEvent("ODD");
    // Nothing is awaited before the capture ends, so this relies on the report being printed
    // before fireNullStateEvent returns.
    EXPECT_EQ(capture.finish(),
              "in ProcessEventByListener: caught JNIException: Can't get connection state from NULL event\n");
    EXPECT_TRUE(recording->received().empty());

    control::fireAppEventWithoutConnectionName("ODD");
    auto received = recording->waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, "app");
    // A missing connection name is not treated as malformed: the event is delivered and the name
    // reads as an empty string.
    EXPECT_EQ(received[0].connectionName, "");
}

TEST_F(EventTest, SendsAndStateChangesComeBackFromTheEngineThread) {
    RecordingListener* recording = new RecordingListener;
    counted_ptr<IKOSEventListener> listener(recording);
    // With the second flag false, administrative messages are left out, while the state change
    // from connect still arrives.
    proxy().subscribeDirect(ticket, "ECHO", true, false, false, listener);
    proxy().connect(ticket, "ECHO");
    proxy().sendMessage(ticket, "ECHO", message("D", {{11, "order"}}));
    proxy().sendMessage(ticket, "ECHO", message("0"));  // administrative: not subscribed
    proxy().sendMessage(ticket, "ECHO", message("8", {{17, "exec"}}));
    // Three of the four calls produce an event. The administrative message is sent between the two
    // application messages, so if it were delivered in sending order it would take index 2 and the
    // check of tag 17 would fail.
    auto received = recording->waitFor(3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].kind, "state");
    EXPECT_EQ(received[0].state->getConnectionState()->getState(), 0x60);
    EXPECT_EQ(field(received[1].event, 11), "order");
    EXPECT_EQ(field(received[2].event, 17), "exec");
    for (const auto& r : received) EXPECT_NE(r.thread, std::this_thread::get_id());
}

// A listener may call the engine again: from an engine thread, and synchronously inside the
// call that caused the event (under the proxy's recursive call mutex).
TEST_F(EventTest, AListenerCallingTheProxyAgainCompletes) {
    RecordingListener* recording = new RecordingListener;
    // The action appends to this vector on whichever thread delivers, with no lock, so the test
    // may read it only once no delivery is running.
    std::vector<bool> answers;
    recording->action = [&](const counted_ptr<KOSEvent>& event) {
        answers.push_back(KOSEngineProxy::getInstance().isConnected(ticket, event->getConnectionName()));
        KOSEngineProxy::getInstance().getConnectionState(ticket, event->getConnectionName());
    };
    counted_ptr<IKOSEventListener> listener(recording);
    proxy().subscribeDirect(ticket, "AGAIN", true, true, false, listener);

    proxy().sendMessage(ticket, "AGAIN", message("D"));
    recording->waitFor(1);
    // waitFor returns as soon as the event is recorded, which is before the action has run.
    // Waiting for the engine's events as well lets the nested proxy calls end before the test goes
    // on.
    control::awaitEvents();
    EXPECT_NE(recording->received()[0].thread, std::this_thread::get_id());

    // From here the event is delivered inside sendMessage on the calling thread, so the nested
    // calls take the proxy's mutex a second time on the thread that already holds it. A mutex that
    // was not recursive would hang here.
    control::setSynchronousEvents(true);
    proxy().sendMessage(ticket, "AGAIN", message("D"));
    ASSERT_EQ(recording->received().size(), 2u);
    EXPECT_EQ(recording->received()[1].thread, std::this_thread::get_id());
    // AGAIN was never connected, hence false twice. What matters as much is that there are two
    // entries: both nested calls returned.
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

TEST_F(EventTest, ResubscribingUsesTheSameWrapper) {
    counted_ptr<IKOSEventListener> listener(new RecordingListener);
    proxy().subscribeDirect(ticket, "SUB", true, false, false, listener);
    proxy().subscribeDirect(ticket, "SUB", false, true, true, listener);
    // The handles are the numbers Java holds for the native wrappers. Equal values mean that both
    // subscriptions, although their flags differ, lead to one wrapper.
    std::vector<long long> handles = control::subscriptionHandles("SUB");
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(handles[0], handles[1]);

    // One of the two subscriptions ends, and the other keeps the wrapper in use. The subscription
    // made next must therefore find it again, giving two equal handles once more.
    proxy().unsubscribeDirect(ticket, "SUB", true, false, false, listener);
    proxy().subscribeDirect(ticket, "SUB", true, false, false, listener);
    handles = control::subscriptionHandles("SUB");
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(handles[0], handles[1]);
    EXPECT_EQ(control::takeLog(),
              "subscribe SUB true false false\nsubscribe SUB false true true\n"
              "unsubscribe SUB true false false\nsubscribe SUB true false false");
}

TEST_F(EventTest, AFailedFirstSubscriptionLeavesNothingBehind) {
    counted_ptr<IKOSEventListener> listener(new RecordingListener);
    // The scripted failure stays in force until it is cleared with a null message, so each block
    // below clears it before going on.
    control::fail("subscribe", "not now");
    try {
        proxy().subscribeDirect(ticket, "FAILSUB", true, true, false, listener);
        FAIL() << "nothing thrown";
    } catch (const KOSEngineUnknownRemoteException& e) {
        EXPECT_EQ(e.getMessage(), "Java exception occured: not now");
    }
    control::fail("subscribe", nullptr);
    // Taking the log also empties it. Without this, the failed subscribe could remain in it and
    // hide whether the unsubscribe below reached Java.
    control::takeLog();
    // No entry: unsubscribing makes no Java call.
    proxy().unsubscribeDirect(ticket, "FAILSUB", true, true, false, listener);
    EXPECT_EQ(control::takeLog(), "");

    // A failed second subscription keeps the entry of the first.
    proxy().subscribeDirect(ticket, "FAILSUB", true, true, false, listener);
    control::fail("subscribe", "not now");
    // The same listener is already subscribed to FAILSUB. Undoing this failed attempt must not
    // remove what the first subscription uses, and the unsubscribe that still reaches Java
    // afterwards shows that it did not.
    EXPECT_THROW(proxy().subscribeDirect(ticket, "FAILSUB2", true, true, false, listener),
                 KOSEngineUnknownRemoteException);
    control::fail("subscribe", nullptr);
    control::takeLog();
    proxy().unsubscribeDirect(ticket, "FAILSUB", true, true, false, listener);
    EXPECT_EQ(control::takeLog(), "unsubscribe FAILSUB true true false");

    counted_ptr<IKOSEventListener> none;
    StdoutCapture capture;
    // A null listener is reported on standard output and then refused by an exception, so the test
    // checks both.
    EXPECT_THROW(proxy().subscribeDirect(ticket, "FAILSUB", true, true, false, none),
                 KOSEngineUnknownRemoteException);
    EXPECT_EQ(capture.finish(), "JavaGateway: listener is NULL.\n");
}

TEST_F(EventTest, GuaranteedDeliveryThroughTheJavaAdapter) {
    RecordingListener* target = new RecordingListener;
    counted_ptr<KOSGuaranteedEngineMessageListener> gml(
        new KOSGuaranteedEngineMessageListener(counted_ptr<IKOSEventListener>(target)));
    proxy().subscribeDirect(ticket, "GML", true, true, false, gml);

    // The five ids differ, so a setter that passed on another's value would show in the log. The
    // last number of each logged line, 0 to 4, tells the five setters apart.
    gml->setLastConsumedAdminMessageFromCounterPartyId("GML", 10);
    gml->setLastConsumedAdminMessageToCounterPartyId("GML", 11);
    gml->setLastConsumedAppMessageFromCounterPartyId("GML", 12);
    gml->setLastConsumedAppMessageToCounterPartyId("GML", 17);
    gml->setLastConsumedResentMessageId("GML", 14);
    gml->setSubscriptionFilter("35 = 'D' and 55 = 'ABC'");
    EXPECT_EQ(gml->getSubscriptionFilter(), "35 = 'D' and 55 = 'ABC'");
    gml->resetSubscriptionFilter();
    EXPECT_EQ(gml->getSubscriptionFilter(), "");
    EXPECT_EQ(control::takeLog(),
              "gml.new\n"
              "gml.subscribe GML true true false\n"
              "gml.setLastConsumedMessage GML 10 0\n"
              "gml.setLastConsumedMessage GML 11 1\n"
              "gml.setLastConsumedMessage GML 12 2\n"
              "gml.setLastConsumedMessage GML 17 3\n"
              "gml.setLastConsumedMessage GML 14 4\n"
              "gml.setSubscriptionFilter 35 = 'D' and 55 = 'ABC'\n"
              "gml.resetSubscriptionFilter");

    // Messages and a state change; the state event ends at the adapter.
    proxy().connect(ticket, "GML");
    for (const char* id : {"1", "2", "3"}) proxy().sendMessage(ticket, "GML", message("D", {{11, id}}));
    // waitFor(3) alone could return before a stray fourth event arrived. Draining the engine first
    // means that a state change let through by the adapter would already be recorded and break the
    // count of three.
    control::awaitEvents();
    auto received = target->waitFor(3);
    ASSERT_EQ(received.size(), 3u);
    for (const auto& r : received) EXPECT_EQ(r.kind, "app");

    // Redelivery of what came after the last consumed application message sent.
    gml->setLastConsumedAppMessageToCounterPartyId("GML", 1);
    gml->retrievePotentiallyLostMessages();
    // The listener never forgets what it received, so the count is cumulative: three first
    // deliveries plus ids 2 and 3 again make five. The redelivered messages are therefore at
    // indexes 3 and 4.
    received = target->waitFor(5);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(field(received[3].event, 11), "2");
    EXPECT_EQ(field(received[4].event, 11), "3");

    // Empties the log of the calls made since the last check, so that the next one sees the
    // unsubscribe alone.
    control::takeLog();
    proxy().unsubscribeDirect(ticket, "GML", true, true, false, gml);
    EXPECT_EQ(control::takeLog(), "gml.unsubscribe GML true true false");

    counted_ptr<KOSGuaranteedEngineMessageListener> none;
    StdoutCapture capture;
    EXPECT_THROW(proxy().subscribeDirect(ticket, "GML", true, true, false, none),
                 KOSEngineUnknownRemoteException);
    EXPECT_EQ(capture.finish(), "JavaGateway: listener is NULL.\n");
}

// A copy takes the Java adapter over; the source refuses further calls instead of crashing.
TEST_F(EventTest, ACopiedAdapterLeavesItsSourceWithoutTheJavaObject) {
    JavaGMLAdapter source(nullptr);
    JavaGMLAdapter copy(source);
    copy.setSubscriptionFilter("35 = 'D'");
    EXPECT_EQ(copy.getSubscriptionFilter(), "35 = 'D'");
    try {
        source.setSubscriptionFilter("x");
        FAIL() << "nothing thrown";
    } catch (const JNIException& e) {
        EXPECT_EQ(e.getMessage(), "JavaGMLAdapter: the Java adapter was handed to a copy");
    }
    // A single gml.new shows that copying made no second Java object, and the absence of the
    // filter "x" shows that the source refused the call before reaching Java.
    EXPECT_EQ(control::takeLog(), "gml.new\ngml.setSubscriptionFilter 35 = 'D'");
}

// The handle Java holds for a GML adapter stays live while the adapter or a copy of it exists;
// events that come for it afterwards are dropped.
TEST_F(EventTest, EventsForAGoneAdapterAreDropped) {
    RecordingListener* target = new RecordingListener;
    counted_ptr<KOSGuaranteedEngineMessageListener> gml(
        new KOSGuaranteedEngineMessageListener(counted_ptr<IKOSEventListener>(target)));
    // Allocated with new so that it can be destroyed while its copy is still in use.
    auto* source = new JavaGMLAdapter(gml.get());
    {
        JavaGMLAdapter copy(*source);
        // The source goes before the copy subscribes, so the deliveries below work only if the
        // handle lives on through the copy.
        delete source;
        copy.subscribe(ticket, "GONE", true, true, false);
        // Events 0 and 1 are an application and an administrative message. Stopping short of
        // number 2 avoids a state change, which would end at the adapter and leave the target's
        // count lower than the number fired.
        EXPECT_EQ(control::fireEvents("GONE", 1, 2), 0);
        EXPECT_EQ(target->waitFor(2).size(), 2u);
    }
    StdoutCapture capture;
    // The copy is gone, though no unsubscribe was made. Six more events must leave no exception in
    // Java, no output and an unchanged count of two.
    EXPECT_EQ(control::fireEvents("GONE", 2, 3), 0);
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(target->received().size(), 2u);
}

// An adapter destroyed on a thread that is not attached still deletes the global reference to
// its Java object, which can then be collected.
TEST_F(EventTest, AnAdapterDestroyedOnAnUnattachedThreadLetsGoOfItsJavaObject) {
    auto* adapter = new JavaGMLAdapter(nullptr);
    // The new thread makes no Java call before the delete, so the destructor itself has to get
    // access to the JVM. The join makes sure it has finished before the test asks about
    // collection.
    std::thread([adapter] { delete adapter; }).join();
    Java java;
    jboolean collected = JNI_FALSE;
    JavaCall(&collected, java, "com/tavmoor/testing/EngineControl", "newestGmlAdapterCollected",
             "()Z");
    EXPECT_TRUE(collected);
    // Destroying the adapter adds no entry to the engine's log.
    EXPECT_EQ(control::takeLog(), "gml.new");
}

TEST_F(EventTest, TheFactoryIgnoresANullAdapter) {
    JavaGMLAdapterFactory::getInstance().deleteGMLAdapter(nullptr);
    // Compares addresses: the proxy must hand out the very singleton, not an equal factory.
    EXPECT_EQ(&proxy().getGMLAdapterFactory(), &JavaGMLAdapterFactory::getInstance());
}

}  // namespace
}  // namespace gatewaytest
