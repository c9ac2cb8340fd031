// A native test library for a JVM started by the java launcher: com.tavmoor.testing.Driver
// loads it and runs its tests on the Java main thread, so jvmkit finds the JVM in place and
// joins it.

#include <gtest/gtest.h>

#include <jni.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "JvmTestSupport.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

namespace {

// The Java main thread's environment, as runNative received it.
JNIEnv* driverEnv = nullptr;
// The toolkit's first use in the process: it joins the JVM (the first test checks the lines).
std::string joinOutput;

constexpr const char* kDriver = "com/tavmoor/testing/Driver";

TEST(JoinedJvmTest, TheToolkitJoinsTheLaunchersJvm) {
    EXPECT_EQ(joinOutput, "Checking for already existing Java VMs...\nFound. Using existing Java VM\n");
    EXPECT_TRUE(Java::isVMCreated());
}

TEST(JoinedJvmTest, NativeMethodsWrapTheirEnvironment) {
    Java java(driverEnv);
    std::string echoed;
    JavaCall(&echoed, java, kTestControl, "echoString", "(Ljava/lang/String;)Ljava/lang/String;",
             cToJ(java, "from the driver")());
    EXPECT_EQ(echoed, "from the driver");
}

// A Java thread calls a native method, which calls back into Java on that thread.
TEST(JoinedJvmTest, JavaThreadsCallNativesThatCallJava) {
    Java java(driverEnv);
    jint answer = 0;
    JavaCall(&answer, java, kDriver, "callNativeFromJavaThread", "(I)I", 20);
    EXPECT_EQ(answer, 21);
}

TEST(JoinedJvmTest, NativeThreadsAttachAndDetach) {
    std::thread native([] {
        EXPECT_FALSE(threadAttached());
        {
            Java java;
            jint answer = 0;
            JavaCall(&answer, java, kTestControl, "echoInt", "(I)I", 3);
            EXPECT_EQ(answer, 3);
        }
        EXPECT_FALSE(threadAttached());
    });
    native.join();
}

// Runs last (tests run in order): destroying a JVM that the launcher made only forgets it.
TEST(JoinedJvmTest, ZDestroyOnlyForgetsTheJvm) {
    Java java(driverEnv);
    StdoutCapture capture;
    java.destroy();
    EXPECT_EQ(capture.finish(), "Not destroing Java VM since we not created it\n");
    EXPECT_NE(existingJavaVM(), nullptr);
    jclass cls = driverEnv->FindClass(kTestControl);
    EXPECT_NE(cls, nullptr);
    driverEnv->DeleteLocalRef(cls);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Java_com_tavmoor_testing_Driver_nativeOnJavaThread(JNIEnv* env, jclass,
                                                                                   jint value) {
    try {
        Java java(env);
        jint answer = 0;
        JavaCall(&answer, java, kTestControl, "echoInt", "(I)I", value + 1);
        return answer;
    } catch (const std::exception& e) {
        std::printf("Error/C: nativeOnJavaThread: %s\n", e.what());
        return -1;
    }
}

extern "C" JNIEXPORT jint JNICALL Java_com_tavmoor_testing_Driver_runNative(JNIEnv* env, jclass,
                                                                          jobjectArray args) {
    driverEnv = env;
    std::vector<std::string> texts;
    try {
        StdoutCapture capture;
        {
            Java java(env);
            jToC(texts, JavaArray(java, static_cast<jobjectArray>(env->NewLocalRef(args))));
        }
        joinOutput = capture.finish();
    } catch (const std::exception& e) {
        std::printf("Error/C: runNative: %s\n", e.what());
        return 1;
    }
    std::vector<char*> argv;
    std::string program = "jvmkit_driver_tests";
    argv.push_back(program.data());
    for (std::string& text : texts) argv.push_back(text.data());
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    testing::InitGoogleTest(&argc, argv.data());
    return RUN_ALL_TESTS();
}
