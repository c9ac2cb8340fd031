#pragma once

// libsysglue.so: the system utilities library that the Java side loads (natives of
// com/tavmoor/util/SystemUtilities). It holds the process-wide native log level that every
// native library follows, and lets native code subscribe to its changes.
//
// One copy per process: the Java side loads the library, and native code binds to that copy by
// its name (libsysglue.so) at run time. The library links no other project library and not the
// JVM.

#include <jni.h>

// Native log levels: -1 none, 0 min, 1 default, 2 max.
using LogLevelCallback = void (*)(int level);

extern "C" {

// Stores callback in the first free slot of the 50-slot subscriber table and returns the current
// level. A full table drops the callback without a word. The callback is not called here; it is
// called, on the thread that sets the level, each time the level is set.
JNIEXPORT int subscribeLogger(LogLevelCallback callback);

// The first slot holding callback gets a no-op in its place; nothing when no slot holds it.
JNIEXPORT void unsubscribeLogger(LogLevelCallback callback);

// ---- natives of com/tavmoor/util/SystemUtilities

JNIEXPORT jint JNICALL Java_com_tavmoor_util_SystemUtilities_nativeGetPID(JNIEnv*, jclass);

// Creates the file at path with the given time (milliseconds since 1970, UTC) as its creation
// time. Linux keeps no settable creation time: the instant becomes the file's modification
// time. 1 created, 0 existed already (or could not be opened for another reason; nothing is
// changed), -1 no path, -2 time out of range, -3 cannot create, -4 cannot set the time.
JNIEXPORT jint JNICALL Java_com_tavmoor_util_SystemUtilities_nativeCreateFileAt(JNIEnv* env, jclass,
                                                                              jstring path,
                                                                              jlong millis);

// The level; read from the environment variable nativeLoggerOutputLevel on first use
// ("none", "min", "default", "max"; anything else is "default").
JNIEXPORT jint JNICALL Java_com_tavmoor_util_SystemUtilities_nativeGetNativeLogLevel(JNIEnv*,
                                                                                   jclass);

// Sets the level (a value outside -1..2 is reported and keeps the current one) and calls every
// subscriber with it, on the calling thread.
JNIEXPORT void JNICALL Java_com_tavmoor_util_SystemUtilities_nativeSetNativeLogLevel(JNIEnv*,
                                                                                   jclass,
                                                                                   jint level);

// Starts the logoff detector; JNI_VERSION_1_2 in every case.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved);

}  // extern "C"
