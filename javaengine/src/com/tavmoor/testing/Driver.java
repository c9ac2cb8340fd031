package com.tavmoor.testing;

/**
 * Runs native tests inside a JVM started by the java launcher: loads the native test library
 * named by the first argument, which joins this JVM, and hands it the remaining arguments.
 * The exit status is the native tests' result.
 */
public final class Driver {
    private Driver() {
    }

    private static native int runNative(String[] args);

    private static native int nativeOnJavaThread(int value);

    /** Calls the native library back from a new Java thread and returns what it answered. */
    public static int callNativeFromJavaThread(int value) throws InterruptedException {
        int[] answer = new int[1];
        Thread thread = new Thread(() -> answer[0] = nativeOnJavaThread(value), "driver-callback");
        thread.setDaemon(true);
        thread.start();
        thread.join();
        return answer[0];
    }

    public static void main(String[] args) {
        if (args.length < 1) {
            System.err.println("usage: Driver <native test library> [arguments...]");
            System.exit(2);
        }
        System.load(args[0]);
        String[] rest = new String[args.length - 1];
        System.arraycopy(args, 1, rest, 0, rest.length);
        System.exit(runNative(rest));
    }
}
