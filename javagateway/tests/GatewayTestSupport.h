#pragma once

// What the gateway tests share: bootstrap files naming the stand-in engine, the engine
// control class (scripts, call log) and a listener that records what reaches it and from
// which thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixapi/IKOSEventListener.h"
#include "fixapi/KOSEvent.h"
#include "fixapi/KOSMessage.h"
#include "infra/UserTicket.h"
#include "jvmkit/JVMOptions.h"
#include "jvmkit/tests/JvmTestSupport.h"

class Java;

namespace gatewaytest {

inline const UserTicket ticket("user", "session");
inline constexpr const char* kProcess = "TestEngine";
// Connections whose sends the stand-in time-stamps (from its bootstrap data file).
inline constexpr const char* kTimedConnection = "TIMED";

// A temporary folder with the bootstrap file and the stand-in's data file; removed at exit.
// The process element is kProcess; KOS_CHECK_JNI=1 in the environment adds -Xcheck:jni.
const std::string& bootstrapFile();
const std::string& bootstrapDataFile();
// "java:" + kProcess + ":" + bootstrapFile()
std::string engineUrl();
// Writes a file in the temporary folder and returns its path.
std::string writeTempFile(const std::string& name, const std::string& text);

// com.tavmoor.testing.EngineControl, called on the calling thread.
namespace control {
void reset();
void fail(const char* method, const char* message);  // null message clears
std::string takeLog();
void setSynchronousEvents(bool on);
void setNanoTimes(long long first);
void setLogging(bool on);
std::vector<std::string> startArguments();
std::vector<long long> subscriptionHandles(const std::string& connection);
void awaitEvents();
// Number of firing threads that ended by an exception.
int fireEvents(const std::string& connection, int threads, int eventsPerThread);
void fireNullStateEvent(const std::string& connection);
void fireAppEventWithoutConnectionName(const std::string& connection);
}  // namespace control

// A message body: a group with MsgType (tag 35) and the given text fields.
counted_ptr<KOSMessage> message(const std::string& msgType,
                                const std::vector<std::pair<int, std::string>>& fields = {});

// Records what it receives, with the receiving thread; can run an action on each event.
class RecordingListener : public IKOSEventListener {
public:
    struct Received {
        std::string kind;  // "app", "admin" or "state"
        std::string connectionName;
        counted_ptr<KOSEvent> event;             // message events
        counted_ptr<KOSConnectionStateEvent> state;  // state events
        std::thread::id thread;
    };

    void processEvent(counted_ptr<KOSEvent> event) override;
    void processStateEvent(counted_ptr<KOSConnectionStateEvent> event) override;

    // Waits until at least n events arrived (fails the test after a generous limit).
    std::vector<Received> waitFor(std::size_t n);
    std::vector<Received> received();

    std::function<void(const counted_ptr<KOSEvent>&)> action;

private:
    void record(Received r);

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Received> received_;
};

// Standard-output capture and the test JVM's options, as jvmkit's tests have them.
using ::StdoutCapture;
using ::addTestJvmOptions;

}  // namespace gatewaytest
