package com.tavmoor.util;

import java.util.Map;

/**
 * Process-level services shared by the Java engine and the native libraries.
 *
 * The static methods are called by the native toolkit: {@link #onNativeThreadAttached} on every
 * native thread right after it was attached to the JVM, {@link #getNotDaemonThreadCount} before
 * the native side destroys the JVM. The native methods are implemented by the system utilities
 * library, which the engine loads itself; they are declared here so that one class serves both.
 */
public final class SystemUtilities {
    private static volatile Runnable nativeThreadAttachHook;

    private SystemUtilities() {
    }

    /** Called on a native thread right after the native toolkit attached it to the JVM. */
    public static void onNativeThreadAttached() {
        Thread current = Thread.currentThread();
        if (current.getContextClassLoader() == null) {
            current.setContextClassLoader(ClassLoader.getSystemClassLoader());
        }
        Runnable hook = nativeThreadAttachHook;
        if (hook != null) {
            hook.run();
        }
    }

    /**
     * Installs work to run whenever a native thread is attached (null removes it). A hook that
     * throws makes the attach fail on the native side.
     */
    public static void setNativeThreadAttachHook(Runnable hook) {
        nativeThreadAttachHook = hook;
    }

    /** The number of live non-daemon threads, the calling thread included. */
    public static int getNotDaemonThreadCount() {
        int count = 0;
        for (Map.Entry<Thread, StackTraceElement[]> entry : Thread.getAllStackTraces().entrySet()) {
            Thread thread = entry.getKey();
            if (thread.isAlive() && !thread.isDaemon()) {
                count++;
            }
        }
        return count;
    }

    /** Whether the logoff helper of the system utilities library is to be installed. */
    public static boolean isLogoffHelperEnabled() {
        return Boolean.getBoolean("com.tavmoor.logoffHelper");
    }

    public static native int nativeGetPID();

    /**
     * Creates the file with the given creation time (milliseconds since 1970, UTC).
     * Returns 1 when created, 0 when it existed already, negative on failure.
     */
    public static native int nativeCreateFileAt(String path, long millis);

    public static native int nativeGetNativeLogLevel();

    public static native void nativeSetNativeLogLevel(int level);
}
