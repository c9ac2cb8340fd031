package com.tavmoor.testing;

import com.tavmoor.kosmarin.engine.KOSConnectionName;
import com.tavmoor.kosmarin.engine.KOSConnectionState;
import com.tavmoor.kosmarin.engine.cppgate.KOSCppEventListener;
import com.tavmoor.kosmarin.engine.esevent.KOSAdminMessageEvent;
import com.tavmoor.kosmarin.engine.esevent.KOSAppMessageEvent;
import com.tavmoor.kosmarin.engine.esevent.KOSConnectionStateEvent;
import com.tavmoor.kosmarin.engine.standin.StandInEngine;
import com.tavmoor.kosmarin.message.KOSAdminMessage;
import com.tavmoor.kosmarin.message.KOSAppMessage;
import com.tavmoor.kosmarin.message.KOSField;
import com.tavmoor.kosmarin.message.KOSFieldGroup;
import com.tavmoor.kosmarin.engine.cppgate.KOSCppFieldGroupWalker;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntConsumer;

/**
 * What native tests of the gateway drive: the stand-in engine's scripted failures, clocks and
 * delivery mode, its call log (one line per call, compared as text), and events fired at
 * native listeners from threads made here.
 */
public final class EngineControl {
    private EngineControl() {
    }

    /** Clears failures, the log and every script; the engine's connections stay. */
    public static void reset() {
        StandInEngine.reset();
    }

    /** Every later call of the method throws IllegalStateException(message); null clears it. */
    public static void fail(String method, String message) {
        StandInEngine.fail(method, message);
    }

    /** The calls logged since the last take, one a line. */
    public static String takeLog() {
        return StandInEngine.takeLog();
    }

    public static void setLogging(boolean on) {
        StandInEngine.setLogging(on);
    }

    public static void setStoring(boolean on) {
        StandInEngine.setStoring(on);
    }

    /**
     * Delivers the connection's last stored message as an application event to every handle
     * subscribed to it, eventsPerThread times from each of the threads, all started together.
     * Returns once every thread ended.
     */
    public static void fireStored(String connection, int threads, int eventsPerThread)
            throws InterruptedException {
        KOSAppMessageEvent event = StandInEngine.lastStoredAsEvent(connection);
        long[] handles = StandInEngine.subscriptionHandles(connection);
        runTogether(threads, thread -> {
            for (long handle : handles) {
                KOSCppEventListener listener = new KOSCppEventListener(handle);
                for (int e = 0; e < eventsPerThread; e++) {
                    listener.onAppEvent(event);
                }
            }
        });
    }

    /** Whether the newest GML adapter was collected, after a few collections. */
    public static boolean newestGmlAdapterCollected() throws InterruptedException {
        for (int i = 0; i < 20 && StandInEngine.newestGmlAdapter() != null; i++) {
            System.gc();
            Thread.sleep(10);
        }
        return StandInEngine.newestGmlAdapter() == null;
    }

    public static void setSynchronousEvents(boolean on) {
        StandInEngine.setSynchronousEvents(on);
    }

    /** Overrides the bootstrap data file's time-stamped connections at the next start. */
    public static void setTimedConnections(String[] names) {
        StandInEngine.setTimedConnections(names);
    }

    /** getNanoTime answers first, first + 1, ... from now on. */
    public static void setNanoTimes(long first) {
        StandInEngine.setNanoTimes(first);
    }

    public static void setMillisTime(long millis) {
        StandInEngine.setMillisTime(millis);
    }

    public static String[] startArguments() {
        return StandInEngine.startArguments();
    }

    public static boolean isRunning() {
        return StandInEngine.isRunning();
    }

    public static long[] subscriptionHandles(String connection) {
        return StandInEngine.subscriptionHandles(connection);
    }

    public static void awaitEvents() throws Exception {
        StandInEngine.awaitEvents();
    }

    public static int deliveryFailures() {
        return StandInEngine.deliveryFailures();
    }

    /**
     * Fires events at every handle subscribed to the connection from threads of its own, all
     * started together: thread t sends event e as an application (e % 3 == 0), administrative
     * (1) or state (2) event whose message has field 58 = "t<t>e<e>" and 34 = e, the state
     * having heartbeats e. Returns once every thread ended, with the number of threads that
     * ended because of an exception.
     */
    public static int fireEvents(String connection, int threads, int eventsPerThread) throws InterruptedException {
        long[] handles = StandInEngine.subscriptionHandles(connection);
        return runTogether(threads, thread -> {
            for (int e = 0; e < eventsPerThread; e++) {
                for (long handle : handles) {
                    fire(new KOSCppEventListener(handle), connection, thread, e);
                }
            }
        });
    }

    /**
     * Runs the work on that many new daemon threads (each given its index), started together,
     * and returns once all ended, with the number that ended by an exception.
     */
    private static int runTogether(int threads, IntConsumer work) throws InterruptedException {
        CountDownLatch go = new CountDownLatch(1);
        AtomicInteger failed = new AtomicInteger();
        List<Thread> started = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int thread = t;
            Thread worker = new Thread(() -> {
                try {
                    go.await();
                    work.accept(thread);
                } catch (Throwable failure) {
                    failed.incrementAndGet();
                }
            }, "fire-" + t);
            worker.setDaemon(true);
            worker.start();
            started.add(worker);
        }
        go.countDown();
        for (Thread worker : started) {
            worker.join();
        }
        return failed.get();
    }

    private static void fire(KOSCppEventListener listener, String connection, int thread, int event) {
        KOSFieldGroup group = new KOSFieldGroup(0);
        group.setField(new KOSField(3, 58, "t" + thread + "e" + event));
        group.setField(new KOSField(1, 34, event));
        switch (event % 3) {
            case 0:
                listener.onAppEvent(new KOSAppMessageEvent(new KOSAppMessage(group, connection)));
                break;
            case 1:
                listener.onAdminEvent(new KOSAdminMessageEvent(new KOSAdminMessage(group, connection)));
                break;
            default:
                listener.onStateEvent(new KOSConnectionStateEvent(new KOSConnectionName(connection),
                        new KOSConnectionState(KOSConnectionState.SESSION_ACTIVE, event, 1_500_000_000_000L,
                                "none", "local", "remote")));
                break;
        }
    }

    /** Calls the state native of every handle subscribed to the connection with a null event. */
    public static void fireNullStateEvent(String connection) {
        for (long handle : StandInEngine.subscriptionHandles(connection)) {
            new KOSCppEventListener(handle).onStateEvent(null);
        }
    }

    /** Calls the application native of every subscribed handle with a message of no connection. */
    public static void fireAppEventWithoutConnectionName(String connection) {
        KOSFieldGroup group = new KOSFieldGroup(0);
        group.setField(new KOSField(3, 35, "D"));
        for (long handle : StandInEngine.subscriptionHandles(connection)) {
            new KOSCppEventListener(handle).onAppEvent(new KOSAppMessageEvent(new KOSAppMessage(group, "")));
        }
    }

    /**
     * Calls the walker natives with the handle of a native builder, one step each:
     * "start TAG", "end TAG", "num TYPE TAG VALUE" or "str TYPE TAG TEXT" (the text is the rest
     * of the step). Lets a test send what the engine's own walker never sends.
     */
    public static void feedBuilder(long handle, String[] steps) throws Exception {
        Class<KOSCppFieldGroupWalker> walker = KOSCppFieldGroupWalker.class;
        Method start = walker.getDeclaredMethod("nativeFieldGroupStartMet", long.class, int.class);
        Method end = walker.getDeclaredMethod("nativeFieldGroupEndMet", long.class, int.class);
        Method number = walker.getDeclaredMethod("nativeFieldMet", long.class, int.class, int.class,
                double.class, int.class);
        Method text = walker.getDeclaredMethod("nativeFieldMet", long.class, int.class, int.class,
                String.class, int.class);
        for (Method m : new Method[] {start, end, number, text}) {
            m.setAccessible(true);
        }
        for (String step : steps) {
            String[] parts = step.split(" ", 4);
            switch (parts[0]) {
                case "start":
                    start.invoke(null, handle, Integer.parseInt(parts[1]));
                    break;
                case "end":
                    end.invoke(null, handle, Integer.parseInt(parts[1]));
                    break;
                case "num":
                    number.invoke(null, handle, Integer.parseInt(parts[1]), Integer.parseInt(parts[2]),
                            Double.parseDouble(parts[3]), 0);
                    break;
                default:
                    text.invoke(null, handle, Integer.parseInt(parts[1]), Integer.parseInt(parts[2]),
                            parts.length > 3 ? parts[3] : "", 0);
                    break;
            }
        }
    }

    /** A group {0| {453| 448="P"} 35="D" 38=d5.0} made in Java, for the static walk. */
    public static KOSFieldGroup sampleGroup() {
        KOSFieldGroup group = new KOSFieldGroup(0);
        KOSFieldGroup party = new KOSFieldGroup(453);
        party.setField(new KOSField(3, 448, "P"));
        group.addGroup(party);
        group.setField(new KOSField(3, 35, "D"));
        group.setField(new KOSField(1, 38, 5.0));
        return group;
    }
}
