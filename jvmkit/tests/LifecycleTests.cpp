// The JVM's life in a process: create, fail to create, join, destroy. JNI allows one JVM per
// process, ever, so CTest runs each of these tests in a process of its own.

#include <gtest/gtest.h>

#include <functional>

#include "JvmTestSupport.h"
#include "jvmkit/JavaCall.h"

namespace {

constexpr const char* kCreateLines =
    "Checking for already existing Java VMs...\n"
    "No existing Java VMs present. Trying to create new Java VM...\n";

TEST(JvmLifecycleTest, CreatesTheJvmWithOptions) {
    JVMOptions options;
    addTestJvmOptions(options);
    EXPECT_FALSE(Java::isVMCreated());
    StdoutCapture capture;
    Java java(options);
    EXPECT_EQ(capture.finish(), std::string(kCreateLines) + "successful\n");
    EXPECT_TRUE(Java::isVMCreated());
    jint answer = 0;
    JavaCall(&answer, java, kTestControl, "echoInt", "(I)I", 5);
    EXPECT_EQ(answer, 5);
}

TEST(JvmLifecycleTest, ABadOptionFailsAndTheNextAttemptCreates) {
    JVMOptions bad;
    addTestJvmOptions(bad);
    bad.add("-Xmxfoo");
    StdoutCapture failing;
    EXPECT_EQ(thrownMessage([&] { Java java(bad); }), "Can't create Java VM. ErrorCode: -6\n");
    EXPECT_EQ(failing.finish(), std::string(kCreateLines) + "failed\n");
    EXPECT_FALSE(Java::isVMCreated());

    JVMOptions good;
    addTestJvmOptions(good);
    StdoutCapture succeeding;
    Java java(good);
    EXPECT_EQ(succeeding.finish(), std::string(kCreateLines) + "successful\n");
    EXPECT_TRUE(Java::isVMCreated());
}

// A JVM that the process made without jvmkit is joined, and destroy only forgets it.
TEST(JvmLifecycleTest, JoinsAnExistingJvmAndLeavesItAlive) {
    JVMOptions options;
    addTestJvmOptions(options);
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_2;
    options.initVMArgs(args);
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    ASSERT_EQ(JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args), JNI_OK);

    {
        StdoutCapture joining;
        Java java;
        EXPECT_EQ(joining.finish(),
                  "Checking for already existing Java VMs...\nFound. Using existing Java VM\n");
        StdoutCapture destroying;
        java.destroy();
        EXPECT_EQ(destroying.finish(), "Not destroing Java VM since we not created it\n");
        EXPECT_EQ(thrownMessage([&] { java.operator->(); }), "Java VM environment is not available\n");
    }
    EXPECT_EQ(existingJavaVM(), vm);
    jclass cls = env->FindClass(kTestControl);
    EXPECT_NE(cls, nullptr);
    env->DeleteLocalRef(cls);
    EXPECT_EQ(thrownMessage([] { Java again; }),
              "Java VM was destroyed; it cannot be used again in this process\n");
}

TEST(JvmLifecycleTest, DestroyWaitsForNonDaemonThreadsThenEndsTheToolkit) {
    JVMOptions options;
    addTestJvmOptions(options);
    Java creator(options);
    JavaCall(creator, kTestControl, "startParkedThread", "(Z)V", static_cast<jint>(JNI_FALSE));

    StdoutCapture refusing;
    creator.destroy();
    EXPECT_EQ(refusing.finish(),
              "Warning: skipping destroying Java VM because 2 non-daemon java threads still remains "
              "alive.\n");
    // The object gave up its environment; asking it to destroy again fails cleanly.
    EXPECT_EQ(thrownMessage([&] { creator.destroy(); }), "Java VM environment is not available\n");
    EXPECT_TRUE(Java::isVMCreated());

    Java java;
    JavaCall(java, kTestControl, "releaseParkedThreads", "()V");
    StdoutCapture destroying;
    java.destroy();
    EXPECT_EQ(destroying.finish(), "Trying to destroy Java VM\nsuccesful\n");
    EXPECT_FALSE(Java::isVMCreated());

    // The toolkit is finished for the process: later uses fail cleanly.
    StdoutCapture afterwards;
    java.destroy();
    EXPECT_EQ(thrownMessage([] { Java again; }),
              "Java VM was destroyed; it cannot be used again in this process\n");
    EXPECT_EQ(thrownMessage([&] { JavaCall(java, kTestControl, "echoInt", "(I)I", 1); }),
              "Java VM environment is not available\n");
    creator.destroy();  // destroyed already: nothing to do
    EXPECT_EQ(afterwards.finish(), "");
}

// The storage on its own: a second destroy after a successful one does nothing, and without a
// JVM there is nothing to attach to or detach from.
TEST(JvmLifecycleTest, AStorageDestroysItsJvmOnce) {
    JVMOptions options;
    addTestJvmOptions(options);
    StdoutCapture capture;
    {
        JavaVMStorage storage(options);
        ASSERT_NE(storage.getEnv(), nullptr);
        storage.destroy();
        storage.destroy();
        EXPECT_EQ(storage.getEnv(), nullptr);
        EXPECT_EQ(thrownMessage([&] { storage.attach(nullptr); }),
                  "Attaching Java VM to this thread is impossible because Java VM does not exist\n");
        storage.detach();
    }  // the destructor's destroy has nothing left to do either
    EXPECT_EQ(capture.finish(),
              std::string(kCreateLines) + "successful\nTrying to destroy Java VM\nsuccesful\n");
    EXPECT_FALSE(Java::isVMCreated());
}

// Daemon threads do not hold the JVM.
TEST(JvmLifecycleTest, DaemonThreadsDoNotKeepTheJvm) {
    JVMOptions options;
    addTestJvmOptions(options);
    Java creator(options);
    JavaCall(creator, kTestControl, "startParkedThread", "(Z)V", static_cast<jint>(JNI_TRUE));
    StdoutCapture destroying;
    creator.destroy();
    EXPECT_EQ(destroying.finish(), "Trying to destroy Java VM\nsuccesful\n");
}

}  // namespace
