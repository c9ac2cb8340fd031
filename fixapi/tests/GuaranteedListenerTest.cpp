// The guaranteed listener against the fake gateway's GML adapter factory (and the base
// factory), through an engine proxy on the URL road.

#include <gtest/gtest.h>

#include <memory>

#include "ProxyTestSupport.h"
#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"

namespace {

using namespace proxytest;
using Guaranteed = KOSGuaranteedEngineMessageListener;

class GuaranteedListenerTest : public EngineProxyTest {};

// Nothing is initialised here, so the constructor itself has to fail. A try block is used because
// the message is checked as well as the type, and ADD_FAILURE is reached only if no exception
// came.
TEST_F(GuaranteedListenerTest, NeedsAnInitialisedProxy) {
    try {
        Guaranteed listener{counted_ptr<IKOSEventListener>()};
        ADD_FAILURE() << "built without a proxy";
    } catch (const KOSEngineException& e) {
        EXPECT_EQ("Proxy was not initialized!", e.getMessage());
    }
}

TEST_F(GuaranteedListenerTest, GetsItsAdapterAndHandsItBack) {
    initialize("fake:");
    auto* listener = new Guaranteed(counted_ptr<IKOSEventListener>(new RecordingListener));
    // The adapter is requested during construction. takeCalls() hands over the calls recorded so
    // far and starts a new list, so the check after the delete sees that call alone.
    EXPECT_EQ(Calls{"newGMLAdapter(" + address(listener) + ")"}, GatewayProbe::takeCalls());
    // Noted as text while the listener still exists, since the adapter can be reached only through
    // it.
    const std::string adapter = address(&listener->getAdapter());
    delete listener;
    EXPECT_EQ(Calls{"deleteGMLAdapter(" + adapter + ")"}, GatewayProbe::takeCalls());
}

TEST_F(GuaranteedListenerTest, BookkeepingReachesTheAdapter) {
    initialize("fake:");
    counted_ptr<Guaranteed> listener(new Guaranteed(counted_ptr<IKOSEventListener>()));
    // Drops the call made by the constructor, so that the list compared below holds the
    // bookkeeping calls alone.
    GatewayProbe::takeCalls();

    listener->setLastConsumedAdminMessageFromCounterPartyId("A", 1);
    listener->setLastConsumedAdminMessageToCounterPartyId("A", 2);
    listener->setLastConsumedAppMessageFromCounterPartyId("A", 3);
    listener->setLastConsumedAppMessageToCounterPartyId("B", 4);
    listener->setLastConsumedResentMessageId("A", 7);
    listener->retrievePotentiallyLostMessages();
    listener->setSubscriptionFilter("35=D");
    EXPECT_EQ("35=D", listener->getSubscriptionFilter());
    listener->resetSubscriptionFilter();
    EXPECT_EQ("", listener->getSubscriptionFilter());
    // Five setters end in one adapter call whose last number tells them apart: 0 and 1 for admin
    // messages from and to the counterparty, 2 and 3 for application messages, 4 for resent ones.
    // The two reads of the filter leave no entry.
    EXPECT_EQ((Calls{"setLastConsumedMessage(A, 1, 0)", "setLastConsumedMessage(A, 2, 1)",
                     "setLastConsumedMessage(A, 3, 2)", "setLastConsumedMessage(B, 4, 3)",
                     "setLastConsumedMessage(A, 7, 4)", "retrievePotentiallyLostMessages()",
                     "setSubscriptionFilter(35=D)", "resetSubscriptionFilter()"}),
              GatewayProbe::takeCalls());

    // Subscriptions go through the engine, which hands the listener to the gateway.
    proxy().subscribeDirect(ticket, "A", true, true, false, listener);
    // The address in the entry shows that the gateway got this very listener and not a wrapper
    // around it.
    EXPECT_EQ(Calls{"subscribeDirect(u/s, A, true, true, false, " + address(listener.get()) + ")"},
              GatewayProbe::takeCalls());
}

TEST_F(GuaranteedListenerTest, PassesEventsToItsTarget) {
    initialize("fake:");
    // The plain pointer is kept only to read the events afterwards. The listener's counted pointer
    // owns the target, so it is valid as long as the listener is.
    auto* target = new RecordingListener;
    Guaranteed listener{counted_ptr<IKOSEventListener>(target)};
    listener.processEvent(counted_ptr<KOSEvent>(new KOSAdminMessageEvent("A", messageOfType("0"))));
    listener.processStateEvent(counted_ptr<KOSConnectionStateEvent>(
        new KOSConnectionStateEvent("A", counted_ptr<KOSConnectionState>(new KOSConnectionState))));
    EXPECT_EQ((Calls{"A admin", "A state"}), target->events);

    // An empty target ignores events.
    Guaranteed ignoring{counted_ptr<IKOSEventListener>()};
    ignoring.processEvent(counted_ptr<KOSEvent>(new KOSAppMessageEvent("A", messageOfType("D"))));
}

TEST_F(GuaranteedListenerTest, OutlivingTheProxyLeavesTheAdapterAlone) {
    initialize("fake:");
    auto* listener = new Guaranteed(counted_ptr<IKOSEventListener>());
    // Left to whoever can still reach the engine side; here that is the test.
    std::unique_ptr<KOSGMLAdapter> adapter(&listener->getAdapter());
    // Has to come before the delete: the listener is then destroyed with no gateway left. The
    // unique_ptr frees the adapter, as the listener will not hand it back any more.
    KOSEngineProxy::uninitialize();
    GatewayProbe::takeCalls();
    // Output is captured because the base factory announces its default calls on stdout. An empty
    // text together with an empty call list shows that no factory was asked to delete the adapter.
    testing::internal::CaptureStdout();
    delete listener;
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(Calls{}, GatewayProbe::takeCalls());
}

// The gateway lets go of the listener while uninitialize releases it: the listener finds
// no gateway to hand its adapter to, and leaves it alone.
TEST_F(GuaranteedListenerTest, AGatewayReleasingItsListenersAtShutdownLeavesTheAdapterAlone) {
    initialize("fake:keep-guaranteed");
    counted_ptr<Guaranteed> listener(new Guaranteed(counted_ptr<IKOSEventListener>()));
    std::unique_ptr<KOSGMLAdapter> adapter(&listener->getAdapter());
    proxy().subscribeDirect(ticket, "A", true, true, false, listener);
    listener = counted_ptr<Guaranteed>();  // the gateway holds the last reference
    GatewayProbe::takeCalls();
    testing::internal::CaptureStdout();
    // The listener's destructor runs inside this call, when the gateway drops the last reference.
    // The adapter outlives it and is freed by the unique_ptr.
    KOSEngineProxy::uninitialize();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // Only the gateway's own shutdown steps appear; a deleteGMLAdapter entry here would mean the
    // adapter had been handed back, and the unique_ptr would then free it a second time.
    EXPECT_EQ((Calls{"disconnectAdapter()", "destroyed()"}), GatewayProbe::takeCalls());
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
}

TEST_F(GuaranteedListenerTest, ALaterGatewaysFactoryIsNotHandedTheAdapter) {
    initialize("fake:");
    auto* listener = new Guaranteed(counted_ptr<IKOSEventListener>());
    std::unique_ptr<KOSGMLAdapter> adapter(&listener->getAdapter());
    KOSEngineProxy::uninitialize();
    // A proxy is initialised again when the listener dies, so checking for that alone would not be
    // enough: the adapter came from the earlier gateway's factory. The base factory would print a
    // line if it were asked, hence the check for empty output.
    initialize("fake:basefactory");
    testing::internal::CaptureStdout();
    delete listener;
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(Calls{}, GatewayProbe::takeCalls());
}

TEST_F(GuaranteedListenerTest, BaseFactoryGivesNoAdapter) {
    initialize("fake:basefactory");
    testing::internal::CaptureStdout();
    // Construction succeeds even though the factory supplies no adapter. The failure shows only on
    // use, when getAdapter() and the bookkeeping calls throw.
    auto* listener = new Guaranteed(counted_ptr<IKOSEventListener>());
    EXPECT_EQ("KOSGMLAdapterFactory::newGMLAdapter(): default implementation called.\n",
              testing::internal::GetCapturedStdout());
    EXPECT_THROW(listener->getAdapter(), KOSEngineException);
    EXPECT_THROW(listener->setLastConsumedResentMessageId("A", 7), KOSEngineException);
    testing::internal::CaptureStdout();
    delete listener;
    // The factory is asked to delete even when it gave no adapter, as long as its gateway is still
    // the current one.
    EXPECT_EQ("KOSGMLAdapterFactory::deleteGMLAdapter(): default implementation called.\n",
              testing::internal::GetCapturedStdout());
}

}  // namespace
