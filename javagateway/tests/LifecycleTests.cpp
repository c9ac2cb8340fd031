// Starting and stopping the engine through the proxy. Each test creates or joins the JVM and
// may destroy it, so CTest runs each in a process of its own.

#include <gtest/gtest.h>

#include <memory>

#include "GatewayTestSupport.h"
#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSEngineProxy.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"
#include "jvmkit/Java.h"
#include "jvmkit/JavaCall.h"

namespace gatewaytest {
namespace {

TEST(GatewayLifecycleTest, UninitializeStopsTheEngineAndDestroysTheJvmItCreated) {
    ASSERT_FALSE(Java::isVMCreated());
    KOSEngineProxy::initialize(Url(engineUrl()));
    KOSEngineProxy::getInstance().connect(ticket, "LIFE");
    EXPECT_TRUE(KOSEngineProxy::getInstance().isConnected(ticket, "LIFE"));
    {
        Java java;
        jboolean running = JNI_FALSE;
        JavaCall(&running, java, "com/tavmoor/testing/EngineControl", "isRunning", "()Z");
        EXPECT_TRUE(running);
    }

    StdoutCapture capture;
    KOSEngineProxy::uninitialize();
    EXPECT_EQ(capture.finish(), "Trying to destroy Java VM\nsuccesful\n");
    EXPECT_FALSE(Java::isVMCreated());
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
}

// With a JVM the process made itself, the gateway joins it and leaves it alive, so the
// engine's log can be read after the stop.
class JoinedJvmTest : public testing::Test {
protected:
    void SetUp() override {
        addTestJvmOptions(options_);
        StdoutCapture quiet;
        java_ = std::make_unique<Java>(options_);
        quiet.finish();
    }

    JVMOptions options_;
    std::unique_ptr<Java> java_;
};

TEST_F(JoinedJvmTest, AFailingStartStopsTheEngineBeforeReportingIt) {
    control::fail("main", "no licence");
    StdoutCapture capture;
    try {
        KOSEngineProxy::initialize(Url(engineUrl()));
        FAIL() << "nothing thrown";
    } catch (const KOSCannotConnectException& e) {
        EXPECT_EQ(e.getMessage(), "Java exception occured: no licence");
    }
    const std::string output = capture.finish();
    EXPECT_NE(output.find("Java exception occured: no licence\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Trying to destroy Java VM"), std::string::npos) << output;
    EXPECT_EQ(control::takeLog(), "uninitialize");
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
    EXPECT_TRUE(Java::isVMCreated());
}

TEST_F(JoinedJvmTest, AFailingStopIsReportedAndTheGatewayStillGoes) {
    KOSEngineProxy::initialize(Url(engineUrl()));
    control::fail("uninitialize", "stuck");
    StdoutCapture capture;
    KOSEngineProxy::uninitialize();
    EXPECT_EQ(capture.finish(),
              "Caught exception during disconnecting adapter: Java exception occured: stuck\n");
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
}

// The gateway keeps a subscribed guaranteed listener alive after the application let go of
// it, and ends its subscription at the engine before the engine stops.
TEST_F(JoinedJvmTest, AGuaranteedListenerLivesWhileSubscribed) {
    KOSEngineProxy::initialize(Url(engineUrl()));
    KOSEngineProxy& proxy = KOSEngineProxy::getInstance();
    RecordingListener* target = new RecordingListener;
    counted_ptr<IKOSEventListener> targetListener(target);
    {
        counted_ptr<KOSGuaranteedEngineMessageListener> gml(
            new KOSGuaranteedEngineMessageListener(targetListener));
        proxy.subscribeDirect(ticket, "KEPT", true, true, false, gml);
        proxy.subscribeDirect(ticket, "KEPT2", true, false, false, gml);
        proxy.unsubscribeDirect(ticket, "KEPT2", true, false, false, gml);
    }
    proxy.sendMessage(ticket, "KEPT", message("D", {{11, "still here"}}));
    auto received = target->waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].event->getMessage()->getFieldGroup()->getField(11)->getValue().getStringValue(),
              "still here");

    control::takeLog();
    StdoutCapture quiet;
    KOSEngineProxy::uninitialize();
    quiet.finish();
    EXPECT_EQ(control::takeLog(), "gml.unsubscribe KEPT true true false\nuninitialize");
}

}  // namespace
}  // namespace gatewaytest
