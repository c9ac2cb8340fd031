// JNI_OnLoad against a JNI environment of the test's own whose two Java calls (the engine's
// isLogoffHelperEnabled and System.getProperty for LOGS_DIR) throw and yet return a value, as
// JNI allows: a method that threw returns nothing defined. A real JVM happens to return 0 and
// null then, which would hide a check that never sees the exception; this environment returns
// true and a non-null string instead. No JVM in this process: JNI_OnLoad runs once, here.

#include <gtest/gtest.h>

#include <jni.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct FakeJni {
    bool pending = false;
    std::vector<std::string> callsWhilePending;
    int stringsRead = 0;

    void call(const char* name) {
        if (pending) callsWhilePending.push_back(name);
    }
};

FakeJni fake;

// Any non-null reference: the library passes them back to this environment only.
jobject someObject() { return reinterpret_cast<jobject>(&fake); }

jboolean JNICALL throwingBooleanCall(JNIEnv*, jclass, jmethodID, ...) {
    fake.call("CallStaticBooleanMethod");
    fake.pending = true;
    return JNI_TRUE;
}

jobject JNICALL throwingObjectCall(JNIEnv*, jclass, jmethodID, ...) {
    fake.call("CallStaticObjectMethod");
    fake.pending = true;
    return someObject();
}

JNINativeInterface_ makeTable() {
    JNINativeInterface_ table{};
    table.FindClass = [](JNIEnv*, const char*) -> jclass {
        fake.call("FindClass");
        return static_cast<jclass>(someObject());
    };
    table.GetStaticMethodID = [](JNIEnv*, jclass, const char*, const char*) -> jmethodID {
        fake.call("GetStaticMethodID");
        return reinterpret_cast<jmethodID>(&fake);
    };
    // C++ callers reach the ...V forms through JNIEnv_'s members.
    table.CallStaticBooleanMethod = throwingBooleanCall;
    table.CallStaticBooleanMethodV = [](JNIEnv* e, jclass c, jmethodID m, va_list) {
        return throwingBooleanCall(e, c, m);
    };
    table.CallStaticObjectMethod = throwingObjectCall;
    table.CallStaticObjectMethodV = [](JNIEnv* e, jclass c, jmethodID m, va_list) {
        return throwingObjectCall(e, c, m);
    };
    table.NewStringUTF = [](JNIEnv*, const char*) -> jstring {
        fake.call("NewStringUTF");
        return static_cast<jstring>(someObject());
    };
    table.GetStringUTFChars = [](JNIEnv*, jstring, jboolean*) -> const char* {
        fake.call("GetStringUTFChars");
        ++fake.stringsRead;
        return "/not-a-folder-of-this-test";
    };
    table.ReleaseStringUTFChars = [](JNIEnv*, jstring, const char*) {};
    table.DeleteLocalRef = [](JNIEnv*, jobject) {};
    table.ExceptionCheck = [](JNIEnv*) -> jboolean { return fake.pending ? JNI_TRUE : JNI_FALSE; };
    table.ExceptionClear = [](JNIEnv*) { fake.pending = false; };
    return table;
}

JNINativeInterface_ table = makeTable();
JNIEnv_ env{&table};

JNIInvokeInterface_ makeInvokeTable() {
    JNIInvokeInterface_ invoke{};
    invoke.GetEnv = [](JavaVM*, void** out, jint) -> jint {
        *out = &env;
        return JNI_OK;
    };
    return invoke;
}

JNIInvokeInterface_ invokeTable = makeInvokeTable();
JavaVM_ vm{&invokeTable};

// What fn writes to standard output (through stdio or not).
template <class Fn>
std::string stdoutOf(Fn fn) {
    std::fflush(stdout);
    char name[] = "/tmp/sysglue-onload-XXXXXX";
    const int file = mkstemp(name);
    if (file < 0) return "<no file>";
    unlink(name);
    const int saved = dup(1);
    dup2(file, 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    char buffer[512];
    ssize_t n;
    lseek(file, 0, SEEK_SET);
    while ((n = read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(file);
    return text;
}

TEST(SysglueOnLoadTest, JavaCallsThatThrowCountAsFailedWhateverTheyReturn) {
    jint version = 0;
    const std::string out = stdoutOf([&] { version = JNI_OnLoad(&vm, nullptr); });
    EXPECT_EQ(version, JNI_VERSION_1_2);
    EXPECT_EQ(out, "Logoff helper is not enabled.\nLogoff Detector is created.\n");
    EXPECT_EQ(fake.stringsRead, 0) << "the value of a getProperty that threw was read";
    EXPECT_TRUE(fake.callsWhilePending.empty()) << fake.callsWhilePending.front();
    EXPECT_FALSE(fake.pending);
}

}  // namespace
