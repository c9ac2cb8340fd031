// What the tablebridge tests share: one JVM per test program that loads the binding itself
// (System.loadLibrary, as the Java engine does), and small JNI helpers for calling the natives
// and reading the JNIFdbException they throw.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A JNI call from a test, followed by the exception check that -Xcheck:jni asks for; a pending
// exception stays pending for takeException.
#define JVOID(...)                  \
  do {                              \
    ::bridgetest::env()->__VA_ARGS__; \
    ::bridgetest::env()->ExceptionCheck(); \
  } while (0)
#define JCALL(...)                                 \
  ([&] {                                           \
    auto jcallResult = ::bridgetest::env()->__VA_ARGS__; \
    ::bridgetest::env()->ExceptionCheck();         \
    return jcallResult;                            \
  }())

namespace bridgetest {

// Every test runs in a local frame of its own, so that the references the test makes on the
// main thread (which never returns to Java) are freed after it.
class BridgeTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

inline constexpr const char* kTableClass = "com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbMessageTable";
inline constexpr const char* kIteratorClass = "com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbMessageTableIterator";
inline constexpr const char* kSessionInfoClass = "com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbSessionInfoTable";
inline constexpr const char* kWatcherClass = "com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbMessageWatcher";
inline constexpr const char* kLoaderClass = "com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbLibLoader";
inline constexpr const char* kConfigClass = "com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbTableConfig";
inline constexpr const char* kFilterClass = "com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbMessageFilter";

// The calling (main) thread's environment; the JVM is made before the first test.
JNIEnv* env();

// A class by name (a global reference kept for the process).
jclass cls(const char* name);
jmethodID staticMethod(const char* className, const char* name, const char* signature);

// "code: text" of a pending JNIFdbException, the class name of another pending exception, or
// "" when none is pending; the exception is cleared.
std::string takeException();

jstring str(const std::string& text);
jobjectArray strings(const std::vector<std::string>& texts);
jobjectArray nullableStrings(const std::vector<const char*>& texts);
jintArray ints(const std::vector<std::int32_t>& values);
jlongArray longs(const std::vector<std::int64_t>& values);
jdoubleArray doubles(const std::vector<double>& values);
jbyteArray bytes(const std::string& data);
std::string text(jstring s);  // "<null>" for null; the local reference is deleted

// A JNIFdbTableConfig (string and numeric names, session-info tags; empty vectors: null).
jobject config(const std::string& name, const std::string& root,
               const std::vector<std::string>& stringNames = {},
               const std::vector<std::string>& numericNames = {},
               const std::vector<std::int32_t>* tags = nullptr);

// JNIFdbMessageTable.initializeNative; 0 after a throw (left pending).
jlong openTable(jobject configuration, int mode);
void closeTable(jlong handle);

// Calls a String-returning instance method without arguments.
std::string callString(jobject object, const char* method);

// The library's own copy of a function of the FileDB library (the JVM loaded it), by its
// mangled name.
void* librarySymbol(const char* mangledName);

}  // namespace bridgetest
