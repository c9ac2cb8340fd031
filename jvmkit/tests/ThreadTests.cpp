// Native threads entering the shared JVM: who attaches, who detaches, and the attach hook.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "JvmTestSupport.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

namespace {

jint attachCount() {
    Java java;
    jint count = -1;
    JavaCall(&count, java, kTestControl, "nativeAttachCount", "()I");
    return count;
}

class AttachHookTest : public testing::Test {
protected:
    void TearDown() override {
        Java java;
        JavaCall(java, kTestControl, "clearNativeAttachHook", "()V");
    }
};

TEST_F(AttachHookTest, NestedObjectsOnAFreshThreadAttachOnceAndDetachWithTheOuter) {
    {
        Java java;
        JavaCall(java, kTestControl, "countNativeAttaches", "()V");
    }
    std::thread fresh([] {
        EXPECT_FALSE(threadAttached());
        {
            Java outer;
            EXPECT_TRUE(threadAttached());
            EXPECT_EQ(attachCount(), 1);
            {
                Java inner;
                Java copy(outer);
                EXPECT_EQ(attachCount(), 1);
            }
            EXPECT_TRUE(threadAttached());
        }
        EXPECT_FALSE(threadAttached());
    });
    fresh.join();
    EXPECT_EQ(attachCount(), 1);
}

// The start-up constructor on a thread that is not attached (the JVM exists already): it
// attaches without telling Java, and detaches again when it ends.
TEST_F(AttachHookTest, TheStartUpObjectAttachesWithoutTheHook) {
    {
        Java java;
        JavaCall(java, kTestControl, "countNativeAttaches", "()V");
    }
    std::thread fresh([] {
        JVMOptions ignored;
        {
            Java start(ignored);
            EXPECT_TRUE(threadAttached());
        }
        EXPECT_FALSE(threadAttached());
    });
    fresh.join();
    EXPECT_EQ(attachCount(), 0);
}

// A failing hook fails the construction, and the thread is not left attached.
TEST_F(AttachHookTest, AFailingHookDetachesTheThreadAgain) {
    {
        Java java;
        JavaCall(java, kTestControl, "failNativeAttaches", "(Ljava/lang/String;)V",
                 cToJ(java, "attach refused")());
    }
    std::thread fresh([] {
        EXPECT_EQ(thrownMessage([] { Java java; }), "Java exception occured: attach refused");
        EXPECT_FALSE(threadAttached());
    });
    fresh.join();
}

// Assignment takes the environment but not the duty to detach.
TEST(JavaThreadTest, AssignmentDoesNotTakeOverDetaching) {
    std::thread fresh([] {
        {
            Java attaching;
            {
                Java second;
                second = attaching;
                EXPECT_EQ(second.operator->(), attaching.operator->());
            }
            EXPECT_TRUE(threadAttached());
        }
        EXPECT_FALSE(threadAttached());
    });
    fresh.join();
}

TEST(JavaThreadTest, ANativeMethodsEnvironmentMustBeTheCallingThreads) {
    Java mainJava;
    JNIEnv* mainEnv = mainJava.operator->();
    {
        Java same(mainEnv);
        EXPECT_EQ(same.operator->(), mainEnv);
    }
    EXPECT_TRUE(threadAttached());

    std::thread other([mainEnv] {
        Java attached;
        StdoutCapture capture;
        EXPECT_EQ(thrownMessage([mainEnv] { Java wrong(mainEnv); }), "Broken Java VM environment");
        EXPECT_EQ(capture.finish(),
                  "\n\n\n!!! WARNING !!!\nJava(JNIEnv*): current environment is different from native "
                  "context!\n\n\n");
        EXPECT_TRUE(threadAttached());
    });
    other.join();

    // On a thread that was not attached, the attach made to compare is given back.
    std::thread unattached([mainEnv] {
        StdoutCapture capture;
        EXPECT_EQ(thrownMessage([mainEnv] { Java wrong(mainEnv); }), "Broken Java VM environment");
        capture.finish();
        EXPECT_FALSE(threadAttached());
    });
    unattached.join();
}

TEST(JVMOptionsTest, PrintsAndFillsInInsertionOrder) {
    JVMOptions options("-Xrs");
    options += "-Xmx1g";
    std::ostringstream printed;
    printed << options;
    EXPECT_EQ(printed.str(), " '-Xrs' '-Xmx1g'");

    JavaVMInitArgs args{};
    options.initVMArgs(args);
    ASSERT_EQ(args.nOptions, 2);
    EXPECT_STREQ(args.options[0].optionString, "-Xrs");
    EXPECT_STREQ(args.options[1].optionString, "-Xmx1g");
    EXPECT_EQ(args.options[1].extraInfo, nullptr);

    // An option added later still reaches the array.
    options.add("-Xss2m");
    options.initVMArgs(args);
    ASSERT_EQ(args.nOptions, 3);
    EXPECT_STREQ(args.options[2].optionString, "-Xss2m");

    JVMOptions empty;
    std::ostringstream nothing;
    nothing << empty;
    EXPECT_EQ(nothing.str(), "");
    empty.initVMArgs(args);
    EXPECT_EQ(args.nOptions, 0);
}

}  // namespace
