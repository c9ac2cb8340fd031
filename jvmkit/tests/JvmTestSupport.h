#pragma once

// What the JVM tests share: the options of a test JVM (the engine jar on the class path, -Xrs,
// and -Xcheck:jni when the environment asks for it), standard-output capture, and the test
// control classes' names.

#include <jni.h>

#include <functional>
#include <string>

#include "jvmkit/JVMOptions.h"

class Java;

inline constexpr const char* kTestControl = "com/tavmoor/testing/TestControl";
inline constexpr const char* kProbe = "com/tavmoor/testing/Probe";

// Options for a test JVM; KOS_CHECK_JNI=1 in the environment adds -Xcheck:jni.
void addTestJvmOptions(JVMOptions& options);

// The JVM that JNI made in this process, or null; for checks that must not go through jvmkit.
JavaVM* existingJavaVM();

// Whether the calling thread is attached to the process's JVM, asked of JNI directly.
bool threadAttached();

// Registers a test environment that creates the process's JVM through jvmkit on the main
// thread before the first test (for the test programs whose tests share one JVM).
void useSharedTestJvm();

// The message of the JNIException that action throws, or "<nothing thrown>".
std::string thrownMessage(const std::function<void()>& action);

// TestControl.describe: how the value arrived in Java (arrays element by element, maps in key
// order, strings as UTF-16 code units).
std::string describe(Java& java, jobject value);

// Captures standard output (file descriptor 1, so the JVM's writes too) until finish().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string finish();

private:
    bool active_;
};
