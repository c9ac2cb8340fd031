/*
 * Supplies the JVM tests with launch options, a process-wide JVM and ways to observe results.
 * threadAttached builds on existingJavaVM, and both query JNI without attaching the caller, while
 * describe goes through JavaCall into Java. SharedJvm passes the addTestJvmOptions settings to the
 * Java object it holds.
 */
#include "JvmTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "jvmkit/JavaCall.h"

void addTestJvmOptions(JVMOptions& options) {
    options.add(std::string("-Djava.class.path=") + KOS_JAVAENGINE_JAR);
    options.add("-Xrs");
    options.add("-Xmx256m");
    options.add("-XX:+UseSerialGC");
    const char* check = std::getenv("KOS_CHECK_JNI");
    if (check != nullptr && std::strcmp(check, "1") == 0) options.add("-Xcheck:jni");
}

JavaVM* existingJavaVM() {
    JavaVM* vm = nullptr;
    jsize count = 0;
    // Having no JVM still counts as JNI_OK, with count 0, so both results are tested.
    if (JNI_GetCreatedJavaVMs(&vm, 1, &count) != JNI_OK || count == 0) return nullptr;
    return vm;
}

bool threadAttached() {
    JavaVM* vm = existingJavaVM();
    if (vm == nullptr) return false;
    JNIEnv* env = nullptr;
    return vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) == JNI_OK;
}

// Only JNIException is turned into text; any other exception passes through to the test.
std::string thrownMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const JNIException& e) {
        return e.getMessage();
    }
    return "<nothing thrown>";
}

std::string describe(Java& java, jobject value) {
    std::string text;
    JavaCall(&text, java, kTestControl, "describe", "(Ljava/lang/Object;)Ljava/lang/String;", value);
    return text;
}

namespace {

class SharedJvm : public testing::Environment {
public:
    void SetUp() override {
        addTestJvmOptions(options_);
        // The main thread stays attached for the process, as JNI leaves the creating thread.
        java_ = std::make_unique<Java>(options_);
    }

private:
    // Declared before java_, so the options are destroyed after it.
    JVMOptions options_;
    std::unique_ptr<Java> java_;
};

}  // namespace

// googletest takes ownership of the environment and deletes it.
void useSharedTestJvm() { testing::AddGlobalTestEnvironment(new SharedJvm); }

StdoutCapture::StdoutCapture() : active_(true) { testing::internal::CaptureStdout(); }

// Ends a capture that finish() has not ended, for example when a failed ASSERT leaves the test
// early.
StdoutCapture::~StdoutCapture() {
    if (active_) testing::internal::GetCapturedStdout();
}

std::string StdoutCapture::finish() {
    active_ = false;
    return testing::internal::GetCapturedStdout();
}
