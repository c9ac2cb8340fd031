// Reference handles over a real JVM: sharing, conversion to global, ownership of the given
// reference, and use on other threads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "JvmTestSupport.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

namespace {

bool checkJniRun() {
    const char* check = std::getenv("KOS_CHECK_JNI");
    return check != nullptr && std::strcmp(check, "1") == 0;
}

void track(Java& java, jobject object) {
    JavaCall(java, kTestControl, "track", "(Ljava/lang/Object;)V", object);
}

bool trackedCollected(Java& java) {
    jboolean collected = JNI_FALSE;
    JavaCall(&collected, java, kTestControl, "trackedCollected", "()Z");
    return collected == JNI_TRUE;
}

TEST(JavaResourcePtrTest, ANullHandleIsValidAndDeletesNothing) {
    Java java;
    JavaObject empty(java, nullptr);
    EXPECT_TRUE(!empty);
    JavaObject copy = empty;
    EXPECT_TRUE(!copy);
    EXPECT_TRUE(copy == empty);
    JavaArray array(java, nullptr);
    EXPECT_EQ(array.size(), 0);
    EXPECT_EQ(array.length(), 0);
    copy.convertToGlobal();
    EXPECT_TRUE(!copy);
}

// Copies share one reference; converting one converts all; the reference goes with the last.
TEST(JavaResourcePtrTest, ConvertToGlobalReachesEveryCopyAndTheLastCopyDeletesOnce) {
    Java java;
    {
        JavaObject first = java.newObject("java/lang/Object");
        track(java, first());
        JavaObject second = first;
        second.convertToGlobal();
        EXPECT_EQ(first(), second());
        EXPECT_EQ(java->GetObjectRefType(first()), JNIGlobalRefType);
        {
            JavaObject third = second;
            EXPECT_EQ(third(), first());
        }
        EXPECT_FALSE(trackedCollected(java));
    }
    EXPECT_TRUE(trackedCollected(java));
}

TEST(JavaResourcePtrTest, GlobalObjectLeavesTheGivenReferenceToItsOwner) {
    Java java;
    {
        JavaObject owner = java.newObject("java/lang/Object");
        jobject local = owner();
        {
            JavaGlobalObject global(java, local);
            EXPECT_NE(global(), local);
            EXPECT_EQ(java->GetObjectRefType(global()), JNIGlobalRefType);
            EXPECT_EQ(global.newReference(), global());
        }
        EXPECT_EQ(java->GetObjectRefType(local), JNILocalRefType);
        track(java, local);
    }
    EXPECT_TRUE(trackedCollected(java));
}

TEST(JavaResourcePtrTest, NewReferenceAndEquality) {
    Java java;
    JavaObject object = java.newObject("java/lang/Object");
    jobject second = object.newReference();
    EXPECT_NE(second, object());
    EXPECT_TRUE(java->IsSameObject(second, object()));
    JavaObject other(java, second);
    EXPECT_FALSE(other == object);  // values of references, not object identity
    JavaObject copy = object;
    EXPECT_TRUE(copy == object);
}

// A global handle made on one thread serves another, and is deleted once, there.
TEST(JavaResourcePtrTest, GlobalHandleWorksOnAnotherThread) {
    Java java;
    JavaObject probe = java.newObject(kProbe, "(Ljava/lang/String;)V", cToJ(java, "shared")());
    track(java, probe());
    auto global = std::make_unique<JavaGlobalObject>(java, probe());
    probe = JavaObject(java, nullptr);

    std::string name;
    std::thread other([&] {
        Java threadJava;
        JavaObjectCallInfo getName(threadJava, *global, kProbe, "getName", "()Ljava/lang/String;");
        JavaCall(&name, &getName);
        global.reset();  // the global reference goes here, on this thread
    });
    other.join();
    EXPECT_EQ(name, "shared");
    EXPECT_TRUE(trackedCollected(java));
}

// The same for a local handle converted in place: every copy is global, usable on another
// thread, and the last copy, dropped there, deletes the reference once.
TEST(JavaResourcePtrTest, ConvertedHandleWorksOnAnotherThread) {
    Java java;
    auto probe = std::make_unique<JavaObject>(
        java.newObject(kProbe, "(Ljava/lang/String;)V", cToJ(java, "converted")()));
    track(java, (*probe)());
    probe->convertToGlobal();

    std::string name;
    std::thread other([&] {
        Java threadJava;
        JavaCall(&name, &threadJava, (*probe)(), kProbe, "getName", "()Ljava/lang/String;");
        probe.reset();
    });
    other.join();
    EXPECT_EQ(name, "converted");
    EXPECT_TRUE(trackedCollected(java));
}

// A local reference released on another thread: a warning naming both environments, and the
// release goes through the current thread's environment.
TEST(JavaResourcePtrTest, ReleasingALocalHandleOnAnotherThreadWarns) {
    if (checkJniRun()) GTEST_SKIP() << "-Xcheck:jni treats a foreign local reference as fatal";
    Java java;
    auto handle = std::make_unique<JavaObject>(java.newObject("java/lang/Object"));
    std::string output;
    std::thread other([&] {
        Java threadJava;
        StdoutCapture capture;
        handle.reset();
        output = capture.finish();
    });
    other.join();
    EXPECT_EQ(output.rfind(" !!!!! WARNING !!!!! attempt to release local ref from different thread: existing env=", 0),
              0u)
        << output;
    EXPECT_NE(output.find(", this thread env="), std::string::npos);
    // The Java object adopted the other thread's environment; give it back its own.
    java = Java();
}

// A million conversions on one attached thread: every local reference is deleted as it goes,
// so neither the heap nor the thread's reference table grows.
TEST(JavaResourcePtrTest, AMillionConversionsKeepMemoryFlat) {
    std::thread worker([] {
        Java java;
        auto usedHeap = [&] {
            jlong used = 0;
            JavaCall(&used, java, kTestControl, "usedHeapAfterGc", "()J");
            return used;
        };
        const std::string text = "conversion text of some length";
        jlong before = usedHeap();
        std::size_t total = 0;
        for (int i = 0; i < 1000000; ++i) total += jToC(cToJ(java, text)).size();
        jlong after = usedHeap();
        EXPECT_EQ(total, text.size() * 1000000);
        EXPECT_LT(after - before, 8 * 1024 * 1024) << "before " << before << ", after " << after;
    });
    worker.join();
}

}  // namespace
