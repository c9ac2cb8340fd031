package com.tavmoor.testing;

import com.tavmoor.util.SystemUtilities;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * What native tests drive through the toolkit's calls: results that echo or describe their
 * arguments, exceptions on demand, parked threads that keep the JVM from being destroyed, and
 * a count of native threads attached. Threads started here are daemon threads unless a test
 * asks otherwise.
 */
public final class TestControl {
    private static final AtomicInteger calls = new AtomicInteger();
    private static final AtomicInteger nativeAttaches = new AtomicInteger();
    private static final List<Thread> parkedThreads = new ArrayList<>();
    private static CountDownLatch parkedRelease = new CountDownLatch(1);
    private static WeakReference<Object> tracked = new WeakReference<>(null);

    private TestControl() {
    }

    // ---- results at the limits of each type

    public static int echoInt(int value) {
        calls.incrementAndGet();
        return value;
    }

    public static long echoLong(long value) {
        calls.incrementAndGet();
        return value;
    }

    public static boolean echoBoolean(boolean value) {
        calls.incrementAndGet();
        return value;
    }

    public static double echoDouble(double value) {
        calls.incrementAndGet();
        return value;
    }

    public static char echoChar(char value) {
        calls.incrementAndGet();
        return value;
    }

    public static String echoString(String value) {
        calls.incrementAndGet();
        return value;
    }

    public static Object echoObject(Object value) {
        calls.incrementAndGet();
        return value;
    }

    /** Arguments of every width in one call, so that a slot read at the wrong width shows. */
    public static String describeArgs(int i, long j, double d, boolean z, char c, String s, long k) {
        calls.incrementAndGet();
        return "i=" + i + " j=" + j + " d=" + d + " z=" + z + " c=" + (int) c + " s=" + s + " k=" + k;
    }

    /** How many calls reached the methods of this class and of {@link Probe}. */
    public static int callCount() {
        return calls.get();
    }

    // ---- failures on demand

    public static void failVoid(String message) {
        calls.incrementAndGet();
        throw new IllegalStateException(message);
    }

    public static int failInt(String message) {
        failVoid(message);
        return 0;
    }

    public static long failLong(String message) {
        failVoid(message);
        return 0;
    }

    public static boolean failBoolean(String message) {
        failVoid(message);
        return false;
    }

    public static double failDouble(String message) {
        failVoid(message);
        return 0;
    }

    public static char failChar(String message) {
        failVoid(message);
        return 0;
    }

    public static Object failObject(String message) {
        failVoid(message);
        return null;
    }

    public static String failString(String message) {
        failVoid(message);
        return null;
    }

    /** Throws an exception without a message. */
    public static void failWithoutMessage() {
        throw new UnsupportedOperationException();
    }

    /** Throws an exception whose own getMessage throws. */
    public static void failUnreadably() {
        throw new RuntimeException("unreadable") {
            @Override
            public String getMessage() {
                throw new IllegalStateException("getMessage failed");
            }
        };
    }

    // ---- threads

    /** Starts a thread that stays parked until {@link #releaseParkedThreads}. */
    public static synchronized void startParkedThread(boolean daemon) throws InterruptedException {
        CountDownLatch started = new CountDownLatch(1);
        CountDownLatch release = parkedRelease;
        Thread thread = new Thread(() -> {
            started.countDown();
            try {
                release.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "parked-" + parkedThreads.size());
        thread.setDaemon(daemon);
        thread.start();
        started.await();
        parkedThreads.add(thread);
    }

    /** Lets every parked thread end and waits until they have. */
    public static synchronized void releaseParkedThreads() throws InterruptedException {
        parkedRelease.countDown();
        for (Thread thread : parkedThreads) {
            thread.join();
        }
        parkedThreads.clear();
        parkedRelease = new CountDownLatch(1);
    }

    // ---- native thread attachment

    /** From now on every native attach is counted. */
    public static void countNativeAttaches() {
        nativeAttaches.set(0);
        SystemUtilities.setNativeThreadAttachHook(nativeAttaches::incrementAndGet);
    }

    public static int nativeAttachCount() {
        return nativeAttaches.get();
    }

    /** From now on every native attach fails with the message. */
    public static void failNativeAttaches(String message) {
        SystemUtilities.setNativeThreadAttachHook(() -> {
            nativeAttaches.incrementAndGet();
            throw new IllegalStateException(message);
        });
    }

    public static void clearNativeAttachHook() {
        SystemUtilities.setNativeThreadAttachHook(null);
    }

    // ---- native libraries

    /**
     * Loads the native library at the absolute path into this class's loader, as the engine loads
     * its own (the library's natives then serve the classes of that loader).
     */
    public static void loadLibrary(String path) {
        System.load(path);
    }

    // ---- values crossing the boundary

    /**
     * A text form of a value: arrays element by element, maps in key order, strings with their
     * UTF-16 code units in hex.
     */
    public static String describe(Object value) {
        if (value == null) {
            return "null";
        }
        if (value instanceof String) {
            StringBuilder units = new StringBuilder();
            for (char c : ((String) value).toCharArray()) {
                units.append(units.length() == 0 ? "" : " ").append(Integer.toHexString(c));
            }
            return "String(" + units + ")";
        }
        if (value instanceof Object[]) {
            return value.getClass().getComponentType().getSimpleName() + Arrays.toString((Object[]) value);
        }
        if (value instanceof boolean[]) {
            return "boolean" + Arrays.toString((boolean[]) value);
        }
        if (value instanceof int[]) {
            return "int" + Arrays.toString((int[]) value);
        }
        if (value instanceof long[]) {
            return "long" + Arrays.toString((long[]) value);
        }
        if (value instanceof double[]) {
            return "double" + Arrays.toString((double[]) value);
        }
        if (value instanceof Map) {
            return value.getClass().getSimpleName() + new TreeMap<>((Map<?, ?>) value);
        }
        return value.getClass().getName() + ":" + value;
    }

    /** A String array with a null element in the middle. */
    public static String[] stringsWithNull() {
        return new String[] {"first", null, "\u00fcber"};
    }

    public static Object newObject() {
        return new Object();
    }

    /** Whether the calling thread holds the object's monitor. */
    public static boolean holdsLock(Object value) {
        return Thread.holdsLock(value);
    }

    // ---- reachability

    /** Remembers the object weakly, so that a test can see when nothing holds it any more. */
    public static void track(Object value) {
        tracked = new WeakReference<>(value);
    }

    /** Whether the tracked object was collected, after a few collections. */
    public static boolean trackedCollected() throws InterruptedException {
        for (int i = 0; i < 20 && tracked.get() != null; i++) {
            System.gc();
            Thread.sleep(10);
        }
        return tracked.get() == null;
    }

    /** Heap in use after a full collection, in bytes. */
    public static long usedHeapAfterGc() {
        Runtime runtime = Runtime.getRuntime();
        System.gc();
        System.gc();
        return runtime.totalMemory() - runtime.freeMemory();
    }
}
