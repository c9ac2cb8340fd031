// Starting and stopping the engine through the proxy. Each test creates or joins the JVM and
// may destroy it, so CTest runs each in a process of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "GatewayTestSupport.h"
#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSEngineProxy.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"
#include "jvmkit/Java.h"
#include "javagateway/impl/ResolvedJavaCalls.h"
#include "jvmkit/JavaCall.h"

namespace gatewaytest {
namespace {

TEST(GatewayLifecycleTest, UninitializeStopsTheEngineAndDestroysTheJvmItCreated) {
    ASSERT_FALSE(Java::isVMCreated());
    KOSEngineProxy::initialize(Url(engineUrl()));
    KOSEngineProxy::getInstance().connect(ticket, "LIFE");
    EXPECT_TRUE(KOSEngineProxy::getInstance().isConnected(ticket, "LIFE"));
    EXPECT_NE(ResolvedJavaCalls::current(), nullptr);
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
    EXPECT_EQ(ResolvedJavaCalls::current(), nullptr);
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
}

// The JVM went away under a running engine: stopping reports each failure on standard output
// and the proxy still lets go of the gateway.
TEST(GatewayLifecycleTest, AStopAfterTheJvmWentIsReportedAndTheGatewayStillGoes) {
    KOSEngineProxy::initialize(Url(engineUrl()));
    {
        StdoutCapture quiet;
        Java java;
        java.destroy();
        quiet.finish();
    }
    ASSERT_FALSE(Java::isVMCreated());

    StdoutCapture capture;
    EXPECT_NO_THROW(KOSEngineProxy::uninitialize());
    const std::string line =
        "Caught exception during disconnecting adapter: Java VM was destroyed; it cannot be used "
        "again in this process\n\n";
    EXPECT_EQ(capture.finish(), line + line);
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
    // The methods resolved in the JVM that went are let go of with the gateway.
    EXPECT_EQ(ResolvedJavaCalls::current(), nullptr);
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

// A bootstrap file that does not name the process leaves the engine without that process's
// settings; a start that then fails says so after its own message.
TEST_F(JoinedJvmTest, AFailingStartNamesAProcessTheBootstrapFileLacks) {
    control::fail("main", "no licence");
    StdoutCapture capture;
    try {
        KOSEngineProxy::initialize(Url("java:Absent:" + bootstrapFile()));
        FAIL() << "nothing thrown";
    } catch (const KOSCannotConnectException& e) {
        EXPECT_EQ(e.getMessage(), "Java exception occured: no licence (process \"Absent\" is not "
                                  "named under Processes in the bootstrap file \"" +
                                      bootstrapFile() + "\")");
    }
    capture.finish();
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
}

// The engine goes on running after a failed stop, so it may still deliver to the gateway's
// listener wrappers: they outlive the gateway.
TEST_F(JoinedJvmTest, AFailingStopIsReportedAndTheGatewayStillGoes) {
    KOSEngineProxy::initialize(Url(engineUrl()));
    RecordingListener* recording = new RecordingListener;
    counted_ptr<IKOSEventListener> listener(recording);
    KOSEngineProxy::getInstance().subscribeDirect(ticket, "ORPHAN", true, true, false, listener);
    control::fail("uninitialize", "stuck");
    StdoutCapture capture;
    KOSEngineProxy::uninitialize();
    EXPECT_EQ(capture.finish(),
              "Caught exception during disconnecting adapter: Java exception occured: stuck\n");
    EXPECT_FALSE(KOSEngineProxy::isInitialized());

    EXPECT_EQ(control::fireEvents("ORPHAN", 1, 3), 0);
    EXPECT_EQ(recording->received().size(), 3u);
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
        proxy.subscribeDirect(ticket, "KEPT", true, true, false, gml);  // ended once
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

// A target that stays in its first delivery until it is destroyed, or for a second at most,
// and records whether it was destroyed while a delivery was under way. It touches nothing of its
// own, so that such a destruction does no further harm.
class LingeringTarget : public IKOSEventListener {
public:
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool delivering = false;
    static inline bool gone = false;
    static inline bool goneWhileDelivering = false;

    ~LingeringTarget() override {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        goneWhileDelivering = delivering;
        changed.notify_all();
    }
    void processEvent(counted_ptr<KOSEvent>) override {
        std::unique_lock<std::mutex> lock(mutex);
        delivering = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(1), [] { return gone; });
        delivering = false;
    }
    void processStateEvent(counted_ptr<KOSConnectionStateEvent>) override {}
};

// The engine may still be delivering to a guaranteed listener when it is told to stop: the
// gateway lets go of the listener (and so of its adapter and the target) only once the engine
// stopped.
TEST_F(JoinedJvmTest, AGuaranteedListenerOutlivesADeliveryUnderWayWhenTheEngineStops) {
    KOSEngineProxy::initialize(Url(engineUrl()));
    KOSEngineProxy& proxy = KOSEngineProxy::getInstance();
    {
        counted_ptr<KOSGuaranteedEngineMessageListener> gml(new KOSGuaranteedEngineMessageListener(
            counted_ptr<IKOSEventListener>(new LingeringTarget)));
        proxy.subscribeDirect(ticket, "LINGER", true, true, false, gml);
    }
    proxy.sendMessage(ticket, "LINGER", message("D"));
    {
        std::unique_lock<std::mutex> lock(LingeringTarget::mutex);
        ASSERT_TRUE(LingeringTarget::changed.wait_for(lock, std::chrono::seconds(30),
                                                      [] { return LingeringTarget::delivering; }));
    }

    StdoutCapture quiet;
    KOSEngineProxy::uninitialize();
    quiet.finish();
    std::lock_guard<std::mutex> lock(LingeringTarget::mutex);
    EXPECT_TRUE(LingeringTarget::gone);
    EXPECT_FALSE(LingeringTarget::goneWhileDelivering);
}

// A target that, in its first delivery, waits until the engine is stopping and then calls the
// engine, as a listener answering an event does. It keeps what the test reads outside itself,
// and after the call counts it in a member of its own, which a destruction under way would
// have freed (AddressSanitizer reports that write).
class CallingTarget : public IKOSEventListener {
public:
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool delivering = false;
    static inline bool delivered = false;
    static inline bool gone = false;
    static inline bool goneWhileDelivering = false;
    static inline std::string answer;

    ~CallingTarget() override {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        goneWhileDelivering = delivering;
        changed.notify_all();
    }
    void processEvent(counted_ptr<KOSEvent> event) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (delivered || delivering) return;
            delivering = true;
            changed.notify_all();
        }
        // The stand-in marks itself stopped before it waits for the deliveries under way; the
        // proxy's call mutex is held by uninitialize from before that.
        Java java;
        for (jboolean running = JNI_TRUE; running;) {
            JavaCall(&running, java, "com/tavmoor/testing/EngineControl", "isRunning", "()Z");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::string result;
        try {
            result = KOSEngineProxy::holdInstance()->isConnected(ticket, event->getConnectionName())
                         ? "true"
                         : "false";
        } catch (const KOSEngineException& e) {
            result = e.getMessage();
        }
        ++calls_;
        std::lock_guard<std::mutex> lock(mutex);
        answer = result;
        delivering = false;
        delivered = true;
        changed.notify_all();
    }
    void processStateEvent(counted_ptr<KOSConnectionStateEvent>) override {}

private:
    int calls_ = 0;
};

// A guaranteed listener's target calls the engine while another thread stops it: the call fails
// at once instead of waiting for the stop, which waits for the delivery, and the listener with
// its target is let go of only after the delivery ended.
TEST_F(JoinedJvmTest, AGuaranteedListenerCallingTheEngineWhileItStopsFailsAtOnceAndOutlivesIt) {
    KOSEngineProxy::initialize(Url(engineUrl()));
    {
        counted_ptr<KOSGuaranteedEngineMessageListener> gml(new KOSGuaranteedEngineMessageListener(
            counted_ptr<IKOSEventListener>(new CallingTarget)));
        KOSEngineProxy::getInstance().subscribeDirect(ticket, "REPLY", true, true, false, gml);
    }
    KOSEngineProxy::getInstance().sendMessage(ticket, "REPLY", message("D"));
    {
        std::unique_lock<std::mutex> lock(CallingTarget::mutex);
        ASSERT_TRUE(CallingTarget::changed.wait_for(lock, std::chrono::seconds(30),
                                                    [] { return CallingTarget::delivering; }));
    }

    StdoutCapture quiet;
    KOSEngineProxy::uninitialize();
    quiet.finish();
    std::unique_lock<std::mutex> lock(CallingTarget::mutex);
    // The engine's stop waits for the delivery under way (and gives up on it after 10 s): a call
    // that failed at once let the delivery end before the stop returned.
    const bool endedBeforeTheStopReturned = CallingTarget::delivered;
    ASSERT_TRUE(CallingTarget::changed.wait_for(lock, std::chrono::seconds(30),
                                                [] { return CallingTarget::delivered; }));
    EXPECT_EQ(CallingTarget::answer, "Proxy was not initialized!");
    EXPECT_FALSE(CallingTarget::goneWhileDelivering);
    EXPECT_TRUE(CallingTarget::gone);
    EXPECT_TRUE(endedBeforeTheStopReturned);
}

// A target that calls the engine from every delivery, and subscribes and unsubscribes a passing
// listener, then counts the delivery in a member of its own, which AddressSanitizer sees written
// after a stop freed the target under the delivery.
class BusyTarget : public IKOSEventListener {
public:
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline int deliveries = 0;
    static inline std::string unexpected;

    void processEvent(counted_ptr<KOSEvent> event) override {
        std::string failure;
        try {
            const counted_ptr<KOSEngineProxy> proxy = KOSEngineProxy::holdInstance();
            proxy->isConnected(ticket, event->getConnectionName());
            counted_ptr<IKOSEventListener> passing(new RecordingListener);
            proxy->subscribeDirect(ticket, "PASSING", true, false, false, passing);
            proxy->unsubscribeDirect(ticket, "PASSING", true, false, false, passing);
        } catch (const KOSEngineException& e) {
            if (e.getMessage() != "Proxy was not initialized!") failure = e.getMessage();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ++mine_;
        std::lock_guard<std::mutex> lock(mutex);
        ++deliveries;
        if (unexpected.empty()) unexpected = failure;
        changed.notify_all();
    }
    void processStateEvent(counted_ptr<KOSConnectionStateEvent>) override {}

private:
    int mine_ = 0;
};

// The engine delivers to a guaranteed listener and to a direct one, from its own thread and
// from threads its stop does not wait for, while the application sends and the engine is stopped
// and started again and again; the targets call the engine, subscribe and unsubscribe from their
// deliveries. Nothing is freed under a delivery, and every stop and start ends.
TEST_F(JoinedJvmTest, DeliveriesCallingTheEngineAcrossStopsAndStartsFreeNothingUnderThem) {
    constexpr int kCycles = 12;
    StdoutCapture quiet;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        KOSEngineProxy::initialize(Url(engineUrl()));
        counted_ptr<IKOSEventListener> direct(new BusyTarget);
        {
            counted_ptr<KOSGuaranteedEngineMessageListener> gml(new KOSGuaranteedEngineMessageListener(
                counted_ptr<IKOSEventListener>(new BusyTarget)));
            KOSEngineProxy::getInstance().subscribeDirect(ticket, "CYCLE", true, true, false, gml);
        }
        KOSEngineProxy::getInstance().subscribeDirect(ticket, "CYCLE", true, true, false, direct);
        {
            std::lock_guard<std::mutex> lock(BusyTarget::mutex);
            BusyTarget::deliveries = 0;
        }
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            try {
                while (!stop) {
                    KOSEngineProxy::holdInstance()->sendMessage(ticket, "CYCLE", message("D"));
                }
            } catch (const KOSEngineException&) {
                // Stopped.
            }
        });
        std::thread firing([] { control::fireEvents("CYCLE", 2, 40); });
        {
            std::unique_lock<std::mutex> lock(BusyTarget::mutex);
            BusyTarget::changed.wait(lock, [] { return BusyTarget::deliveries >= 30; });
        }
        KOSEngineProxy::uninitialize();
        stop = true;
        sender.join();
        firing.join();
    }
    quiet.finish();
    std::lock_guard<std::mutex> lock(BusyTarget::mutex);
    EXPECT_EQ(BusyTarget::unexpected, "");
}

// Java may go on delivering to a direct subscriber while the gateway stops and goes, and after:
// here from a thread that the engine's stop does not wait for. The delivery under way keeps the
// listener until it ends; a later one finds no listener and is dropped.
TEST_F(JoinedJvmTest, ADirectSubscriberOutlivesADeliveryUnderWayWhenTheGatewayGoes) {
    KOSEngineProxy::initialize(Url(engineUrl()));
    {
        counted_ptr<IKOSEventListener> listener(new LingeringTarget);
        KOSEngineProxy::getInstance().subscribeDirect(ticket, "LATE", true, true, false, listener);
    }
    int failedFiring = -1;
    std::thread firing([&] { failedFiring = control::fireEvents("LATE", 1, 1); });
    {
        std::unique_lock<std::mutex> lock(LingeringTarget::mutex);
        ASSERT_TRUE(LingeringTarget::changed.wait_for(lock, std::chrono::seconds(30),
                                                      [] { return LingeringTarget::delivering; }));
    }

    StdoutCapture capture;
    KOSEngineProxy::uninitialize();
    {
        std::unique_lock<std::mutex> lock(LingeringTarget::mutex);
        EXPECT_TRUE(LingeringTarget::changed.wait_for(lock, std::chrono::seconds(30),
                                                      [] { return LingeringTarget::gone; }));
        EXPECT_FALSE(LingeringTarget::goneWhileDelivering);
    }
    firing.join();
    EXPECT_EQ(failedFiring, 0);

    EXPECT_EQ(control::fireEvents("LATE", 1, 3), 0);
    EXPECT_EQ(capture.finish(), "");
}

// A guaranteed listener made on a thread that its adapter attached, and left to the gateway:
// the gateway lets go of it on the stopping thread, which must stay attached (its Java is in
// use there), while the other thread's attachment stays that thread's to end.
TEST_F(JoinedJvmTest, AGuaranteedListenerMadeOnAnotherThreadIsReleasedOnTheStoppingThread) {
    KOSEngineProxy::initialize(Url(engineUrl()));
    std::mutex mutex;
    std::condition_variable changed;
    bool subscribed = false;
    bool stopped = false;
    std::thread worker([&] {
        {
            counted_ptr<KOSGuaranteedEngineMessageListener> gml(new KOSGuaranteedEngineMessageListener(
                counted_ptr<IKOSEventListener>(new RecordingListener)));
            KOSEngineProxy::getInstance().subscribeDirect(ticket, "AWAY", true, true, false, gml);
        }
        std::unique_lock<std::mutex> lock(mutex);
        subscribed = true;
        changed.notify_all();
        changed.wait(lock, [&] { return stopped; });
        lock.unlock();
        // The adapter's attachment is this thread's own to end.
        if (JavaVM* vm = existingJavaVM()) vm->DetachCurrentThread();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return subscribed; });
    }

    control::takeLog();
    StdoutCapture capture;
    KOSEngineProxy::uninitialize();
    const std::string output = capture.finish();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        changed.notify_all();
    }
    worker.join();

    EXPECT_EQ(output,
              "JavaGMLAdapter: destroyed on a thread other than the one that made it; that thread "
              "stays attached to the Java VM\n");
    EXPECT_EQ(control::takeLog(), "gml.unsubscribe AWAY true true false\nuninitialize");
    EXPECT_NE(java_->getEnv(), nullptr);
}

}  // namespace
}  // namespace gatewaytest
