#include "GatewayTestSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "jvmkit/Java.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

namespace gatewaytest {

namespace {

constexpr const char* kControl = "com/tavmoor/testing/EngineControl";

// Only the exact value "1" turns the check on; an unset variable or any other text leaves it off.
bool checkJni() {
    const char* check = std::getenv("KOS_CHECK_JNI");
    return check != nullptr && std::strcmp(check, "1") == 0;
}

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        // mkdtemp writes the generated name over the X characters, so the pattern must be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/javagateway-test-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() {
        // With an error code, remove_all reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// Made on first use and destroyed at normal process exit, which is when the files disappear.
TempFolder& folder() {
    static TempFolder instance;
    return instance;
}

std::string bootstrapText() {
    // The jar path is joined to its neighbours at compile time, so KOS_JAVAENGINE_JAR has to
    // expand to a string literal.
    std::string settings =
        "      <property name=\"-Djava.class.path\" value=\"" KOS_JAVAENGINE_JAR "\"/>\n"
        "      <option name=\"-Xrs\" value=\"\"/>\n"
        "      <option name=\"-Xmx\" value=\"256m\"/>\n"
        "      <option name=\"-XX:+UseSerialGC\" value=\"\"/>\n";
    if (checkJni()) settings += "      <option name=\"-Xcheck:jni\" value=\"\"/>\n";
    return "<Bootstrap>\n"
           "  <Processes>\n"
           "    <" + std::string(kProcess) + " name=\"engine-one\" type=\"FIX\" bootstrapDataFile=\"" +
           bootstrapDataFile() + "\">\n"
           "      <JVMSettings>\n" + settings +
           "      </JVMSettings>\n"
           "    </" + std::string(kProcess) + ">\n"
           "  </Processes>\n"
           "</Bootstrap>\n";
}

jobject raw(const JavaObject& o) { return o(); }

}  // namespace

std::string writeTempFile(const std::string& name, const std::string& text) {
    std::filesystem::path path = folder().path / name;
    // The stream is a temporary, closed at the end of this statement, so the text is written out
    // before a caller gets the path. An existing file of the same name is replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

const std::string& bootstrapDataFile() {
    static const std::string path = writeTempFile(
        "engine.properties", std::string("timedConnections=") + kTimedConnection + "\n");
    return path;
}

const std::string& bootstrapFile() {
    static const std::string path = writeTempFile("bootstrap.xml", bootstrapText());
    return path;
}

std::string engineUrl() { return std::string("java:") + kProcess + ":" + bootstrapFile(); }

// ---- engine control

namespace control {

void reset() {
    Java java;
    JavaCall(java, kControl, "reset", "()V");
}

void fail(const char* method, const char* message) {
    Java java;
    // A null message is passed on as a null Java string, which clears the scripted failure; an
    // empty string would be a different request.
    JavaString text = message != nullptr ? cToJ(java, message) : JavaString(java, nullptr);
    JavaCall(java, kControl, "fail", "(Ljava/lang/String;Ljava/lang/String;)V",
             cToJ(java, method)(), text());
}

std::string takeLog() {
    Java java;
    std::string log;
    JavaCall(&log, java, kControl, "takeLog", "()Ljava/lang/String;");
    return log;
}

void setSynchronousEvents(bool on) {
    Java java;
    // Java booleans travel through C variadic arguments as ints, hence the cast.
    JavaCall(java, kControl, "setSynchronousEvents", "(Z)V", static_cast<jint>(on));
}

void setNanoTimes(long long first) {
    Java java;
    JavaCall(java, kControl, "setNanoTimes", "(J)V", static_cast<jlong>(first));
}

void setLogging(bool on) {
    Java java;
    JavaCall(java, kControl, "setLogging", "(Z)V", static_cast<jint>(on));
}

std::vector<std::string> startArguments() {
    Java java;
    JavaObject args(java, nullptr);
    JavaCall(&args, java, kControl, "startArguments", "()[Ljava/lang/String;");
    std::vector<std::string> out;
    jToC(out, JavaArray(args));
    return out;
}

std::vector<long long> subscriptionHandles(const std::string& connection) {
    Java java;
    JavaObject handles(java, nullptr);
    JavaCall(&handles, java, kControl, "subscriptionHandles", "(Ljava/lang/String;)[J",
             cToJ(java, connection)());
    auto array = static_cast<jlongArray>(raw(handles));
    std::vector<long long> out(static_cast<std::size_t>(java->GetArrayLength(array)));
    // jlong need not be the same type as long long, so the values are read into a jlong buffer
    // first and then copied one by one.
    std::vector<jlong> values(out.size());
    java->GetLongArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = values[i];
    return out;
}

void awaitEvents() {
    Java java;
    JavaCall(java, kControl, "awaitEvents", "()V");
}

int fireEvents(const std::string& connection, int threads, int eventsPerThread) {
    Java java;
    jint failed = 0;
    JavaCall(&failed, java, kControl, "fireEvents", "(Ljava/lang/String;II)I",
             cToJ(java, connection)(), static_cast<jint>(threads), static_cast<jint>(eventsPerThread));
    return failed;
}

void fireNullStateEvent(const std::string& connection) {
    Java java;
    JavaCall(java, kControl, "fireNullStateEvent", "(Ljava/lang/String;)V", cToJ(java, connection)());
}

void fireAppEventWithoutConnectionName(const std::string& connection) {
    Java java;
    JavaCall(java, kControl, "fireAppEventWithoutConnectionName", "(Ljava/lang/String;)V",
             cToJ(java, connection)());
}

}  // namespace control

counted_ptr<KOSMessage> message(const std::string& msgType,
                                const std::vector<std::pair<int, std::string>>& fields) {
    counted_ptr<KOSFieldGroup> body(new KOSFieldGroup(msgType));
    for (const auto& [tag, text] : fields) body->setFieldValue(tag, text);
    return counted_ptr<KOSMessage>(new KOSMessage(body));
}

// ---- RecordingListener

void RecordingListener::processEvent(counted_ptr<KOSEvent> event) {
    // Recording comes first, so an event counts even if the action throws. The mutex is free again
    // by the time the action runs, so the action may call the engine or read this listener.
    record({event->isAdmin() ? "admin" : "app", event->getConnectionName(), event, {},
            std::this_thread::get_id()});
    if (action) action(event);
}

void RecordingListener::processStateEvent(counted_ptr<KOSConnectionStateEvent> event) {
    // State changes are recorded but never run the action.
    record({"state", event->getConnectionName(), {}, event, std::this_thread::get_id()});
}

void RecordingListener::record(Received r) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(std::move(r));
    arrived_.notify_all();
}

// Returns a copy of everything received so far, which may be more than n. After 30 seconds it
// notes a failure but still returns, so callers must check the size before indexing.
std::vector<RecordingListener::Received> RecordingListener::waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool arrived =
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return received_.size() >= n; });
    EXPECT_TRUE(arrived) << "only " << received_.size() << " of " << n << " events arrived";
    return received_;
}

std::vector<RecordingListener::Received> RecordingListener::received() {
    // Delivering threads may append at any moment, so the copy is made under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

}  // namespace gatewaytest
