package com.tavmoor.kosmarin.engine.standin;

import com.tavmoor.kosmarin.engine.KOSConnectionName;
import com.tavmoor.kosmarin.engine.KOSConnectionState;
import com.tavmoor.kosmarin.engine.cppgate.KOSCppEventListener;
import com.tavmoor.kosmarin.engine.esevent.KOSAdminMessageEvent;
import com.tavmoor.kosmarin.engine.esevent.KOSAppMessageEvent;
import com.tavmoor.kosmarin.engine.esevent.KOSConnectionStateEvent;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbException;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbLibLoader;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbMessageTable;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbTableConfig;
import com.tavmoor.kosmarin.message.KOSField;
import com.tavmoor.kosmarin.message.KOSAdminMessage;
import com.tavmoor.kosmarin.message.KOSAppMessage;
import com.tavmoor.kosmarin.message.KOSFieldGroup;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;

/**
 * A small engine behind the bridge: it keeps per-connection states, stores what it is sent
 * under increasing ids, answers retrievals from what it stored, and delivers events to the
 * subscribed native listeners from its own daemon thread (or, when asked, synchronously inside
 * the call that causes them). It opens no socket.
 *
 * The bootstrap data file, when it names a readable file, is read as properties:
 * "connections" (names listed by getConnectionNameList before any use) and "timedConnections"
 * (names whose sends are time-stamped), each a comma-separated list, and "messageLogs": a folder
 * (relative to the bootstrap data file's own) where, as the engine keeps its per-connection
 * message logs, every message of a connection is written through the FileDB binding to the
 * message table CONNECTION_out when sent and CONNECTION_in when received (the stand-in
 * receives none; the table is there, empty, as the console tools expect). Tables are created
 * afresh at the connection's first message and closed when the engine stops. Without that
 * setting nothing is written.
 *
 * Tests script it through {@link com.tavmoor.testing.EngineControl}: failures per method,
 * synchronous delivery, clocks, and a log of the calls it received.
 */
public final class StandInEngine {
    private static final Set<String> ADMIN_TYPES = Set.of("0", "1", "2", "3", "4", "5", "A");

    /** The FIX data type whose values travel as their character code. */
    private static final int CHAR_TYPE = 24;

    private static final Object lock = new Object();
    private static final Map<String, Connection> connections = new LinkedHashMap<>();
    private static final Map<Long, Map<String, int[]>> lastConsumed = new HashMap<>();
    private static final List<String> callLog = new ArrayList<>();
    private static final Map<String, String> failures = new HashMap<>();
    private static final AtomicInteger deliveryFailures = new AtomicInteger();
    private static final AtomicLong nextNanoTime = new AtomicLong(-1);

    private static volatile boolean running;
    private static volatile boolean logging = true;
    private static volatile boolean synchronousEvents;
    private static volatile boolean storing = true;
    private static volatile String[] scriptedTimedConnections;
    private static volatile long scriptedMillisTime = -1;
    private static String[] startArgs = new String[0];
    private static String[] timed = new String[0];
    private static ExecutorService delivery;
    private static String messageLogs;
    private static volatile WeakReference<Object> newestGmlAdapter = new WeakReference<>(null);

    private StandInEngine() {
    }

    /** One connection's state, stored messages and subscriptions. */
    private static final class Connection {
        final String name;
        int state = KOSConnectionState.LOGGED_OUT;
        long timeLastStateChange;
        String lastError = "";
        int nextId = 1;
        final List<Stored> stored = new ArrayList<>();
        final List<Subscription> subscriptions = new CopyOnWriteArrayList<>();
        long inTable;
        long outTable;

        Connection(String name) {
            this.name = name;
        }

        KOSConnectionState snapshot() {
            return new KOSConnectionState(state, 30, timeLastStateChange, lastError,
                    "127.0.0.1:0", "stand-in:" + name);
        }
    }

    private static final class Stored {
        final int id;
        final KOSFieldGroup group;
        final long time;
        final boolean admin;

        Stored(int id, KOSFieldGroup group, long time, boolean admin) {
            this.id = id;
            this.group = group;
            this.time = time;
            this.admin = admin;
        }
    }

    private static final class Subscription {
        final long handle;
        final boolean app;
        final boolean admin;
        final boolean third;

        Subscription(long handle, boolean app, boolean admin, boolean third) {
            this.handle = handle;
            this.app = app;
            this.admin = admin;
            this.third = third;
        }

        boolean same(long handle, boolean app, boolean admin, boolean third) {
            return this.handle == handle && this.app == app && this.admin == admin && this.third == third;
        }
    }

    // ---- life cycle

    public static void start(String[] args) {
        check("main");
        log("main " + String.join(" ", args));
        Map<String, String> options = new HashMap<>();
        for (int i = 0; i + 1 < args.length; i += 2) {
            options.put(args[i], args[i + 1]);
        }
        String bootstrapDataFile = options.getOrDefault("-bootstrapDataFile", "");
        Properties settings = readSettings(bootstrapDataFile);
        String logs = settings.getProperty("messageLogs", "").trim();
        File folder = null;
        if (!logs.isEmpty()) {
            folder = new File(logs);
            if (!folder.isAbsolute()) {
                folder = new File(new File(bootstrapDataFile).getAbsoluteFile().getParentFile(), logs);
            }
            if (!folder.isDirectory() && !folder.mkdirs()) {
                throw new IllegalStateException("message log folder not made: " + folder);
            }
            JNIFdbLibLoader.initLibrary();
        }
        synchronized (lock) {
            startArgs = args.clone();
            closeMessageLogs();
            messageLogs = folder == null ? null : folder.getPath();
            connections.clear();
            lastConsumed.clear();
            for (String name : list(settings.getProperty("connections", ""))) {
                connections.put(name, new Connection(name));
            }
            String[] scripted = scriptedTimedConnections;
            timed = scripted != null ? scripted.clone() : list(settings.getProperty("timedConnections", ""));
            delivery = Executors.newSingleThreadExecutor(runnable -> {
                Thread thread = new Thread(runnable, "stand-in-events");
                thread.setDaemon(true);
                return thread;
            });
            running = true;
        }
    }

    /** Stops the engine; events still queued are dropped, one in delivery is waited for. */
    public static void stop() {
        check("uninitialize");
        log("uninitialize");
        ExecutorService stopping;
        synchronized (lock) {
            running = false;
            stopping = delivery;
            delivery = null;
            closeMessageLogs();
        }
        if (stopping != null) {
            stopping.shutdownNow();
            try {
                stopping.awaitTermination(10, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    public static String[] timedConnections() {
        check("getConnectionStats");
        log("getConnectionStats");
        synchronized (lock) {
            return timed.clone();
        }
    }

    private static Properties readSettings(String path) {
        Properties settings = new Properties();
        if (path.isEmpty()) {
            return settings;
        }
        try (InputStream in = new FileInputStream(path)) {
            settings.load(in);
        } catch (IOException e) {
            log("bootstrap data file not read: " + path);
        }
        return settings;
    }

    private static String[] list(String text) {
        return Arrays.stream(text.split(",")).map(String::trim).filter(s -> !s.isEmpty()).toArray(String[]::new);
    }

    // ---- connections

    public static void connect(String name, KOSFieldGroup logon) {
        check("connect");
        log(logon == null ? "connect " + name : "connect " + name + " " + logon);
        changeState(name, KOSConnectionState.LINK_ACTIVE | KOSConnectionState.SESSION_ACTIVE, "");
    }

    public static void disconnect(String name, String reason) {
        check("disconnect");
        log("disconnect " + name + " " + reason);
        changeState(name, KOSConnectionState.LOGGED_OUT | KOSConnectionState.DISCONNECTED, reason);
    }

    public static String[] connectionNames() {
        check("getConnectionNameList");
        log("getConnectionNameList");
        synchronized (lock) {
            return connections.keySet().toArray(new String[0]);
        }
    }

    public static void resetConnection(String name) {
        check("resetConnection");
        log("resetConnection " + name);
        synchronized (lock) {
            Connection connection = connection(name);
            connection.stored.clear();
            connection.nextId = 1;
        }
    }

    public static boolean ping(String name, int timeout) {
        check("pingConnection");
        log("pingConnection " + name + " " + timeout);
        return isActive(name);
    }

    public static boolean isConnected(String name) {
        check("isConnected");
        log("isConnected " + name);
        return isActive(name);
    }

    public static KOSConnectionState connectionState(String name) {
        check("getConnectionState");
        log("getConnectionState " + name);
        synchronized (lock) {
            return connection(name).snapshot();
        }
    }

    private static boolean isActive(String name) {
        synchronized (lock) {
            return (connection(name).state & KOSConnectionState.SESSION_ACTIVE) != 0;
        }
    }

    private static void changeState(String name, int state, String lastError) {
        KOSConnectionStateEvent event;
        List<Subscription> subscribers;
        synchronized (lock) {
            Connection connection = connection(name);
            connection.state = state;
            connection.lastError = lastError;
            connection.timeLastStateChange = millisTimeUnlogged();
            event = new KOSConnectionStateEvent(new KOSConnectionName(name), connection.snapshot());
            subscribers = connection.subscriptions;
        }
        for (Subscription subscription : subscribers) {
            deliver(() -> new KOSCppEventListener(subscription.handle).onStateEvent(event));
        }
    }

    /** The connection of that name, made on first use. Callers hold the lock. */
    private static Connection connection(String name) {
        if (!running) {
            throw new IllegalStateException("engine is not running");
        }
        return connections.computeIfAbsent(name, Connection::new);
    }

    // ---- subscriptions

    public static void subscribe(String name, boolean app, boolean admin, boolean third, long handle) {
        synchronized (lock) {
            Connection connection = connection(name);
            for (Subscription existing : connection.subscriptions) {
                if (existing.same(handle, app, admin, third)) {
                    return;
                }
            }
            connection.subscriptions.add(new Subscription(handle, app, admin, third));
        }
    }

    public static void unsubscribe(String name, boolean app, boolean admin, boolean third, long handle) {
        synchronized (lock) {
            Connection connection = connection(name);
            connection.subscriptions.removeIf(s -> s.same(handle, app, admin, third));
        }
    }

    /** The handles subscribed to a connection, in subscription order. */
    public static long[] subscriptionHandles(String name) {
        synchronized (lock) {
            Connection connection = connections.get(name);
            if (connection == null) {
                return new long[0];
            }
            return connection.subscriptions.stream().mapToLong(s -> s.handle).toArray();
        }
    }

    // ---- messages

    public static long nanoTime() {
        check("getNanoTime");
        log("getNanoTime");
        long scripted = nextNanoTime.get();
        return scripted >= 0 ? nextNanoTime.getAndIncrement() : System.nanoTime();
    }

    public static long millisTime() {
        check("getMillisTime");
        log("getMillisTime");
        return millisTimeUnlogged();
    }

    private static long millisTimeUnlogged() {
        long scripted = scriptedMillisTime;
        return scripted >= 0 ? scripted : System.currentTimeMillis();
    }

    public static int send(String method, String name, KOSFieldGroup group, long nanoTime) {
        check(method);
        if (logging) {
            log(method + " " + name + (method.equals("sendMessage") ? " " + nanoTime : "") + " " + group);
        }
        return store(name, group);
    }

    public static void sendAll(String method, String name, KOSFieldGroup[] groups) {
        check(method);
        StringBuilder line = new StringBuilder(method).append(' ').append(name);
        for (KOSFieldGroup group : groups) {
            line.append(' ').append(group);
        }
        log(line.toString());
        for (KOSFieldGroup group : groups) {
            store(name, group);
        }
    }

    /** Stores the group under the connection's next id and reports it to the subscribers. */
    private static int store(String name, KOSFieldGroup group) {
        if (group == null) {
            throw new IllegalArgumentException("no field group");
        }
        boolean admin = ADMIN_TYPES.contains(String.valueOf(group.getText(35)));
        if (!storing) {
            synchronized (lock) {
                return connection(name).nextId++;
            }
        }
        Stored stored;
        List<Subscription> subscribers;
        synchronized (lock) {
            Connection connection = connection(name);
            stored = new Stored(connection.nextId++, group, millisTimeUnlogged(), admin);
            connection.stored.add(stored);
            writeSent(connection, stored);
            subscribers = connection.subscriptions;
        }
        for (Subscription subscription : subscribers) {
            if (admin ? subscription.admin : subscription.app) {
                deliver(() -> deliverMessage(subscription.handle, name, stored));
            }
        }
        return stored.id;
    }

    // ---- message logs

    /** Writes a sent message to the connection's _out table, opening its tables first. Holds the lock. */
    private static void writeSent(Connection connection, Stored stored) {
        if (messageLogs == null) {
            return;
        }
        KOSFieldGroup group = stored.group;
        String msgType = group.getText(35);
        String seqNum = group.getText(34);
        int msgSeqNum = stored.id;
        if (seqNum != null) {
            try {
                msgSeqNum = (int) Double.parseDouble(seqNum);
            } catch (NumberFormatException e) {
                msgSeqNum = stored.id;
            }
        }
        String possDup = group.getText(43);
        try {
            if (connection.outTable == 0) {
                connection.inTable = openLog(connection.name + "_in");
                connection.outTable = openLog(connection.name + "_out");
            }
            JNIFdbMessageTable.writeMessage(connection.outTable, stored.id, msgSeqNum, 0, stored.id,
                    stored.time * 1_000_000L, msgType == null || msgType.isEmpty() ? ' ' : msgType.charAt(0),
                    msgType, "Y".equals(possDup), false, group.getText(11), group.getText(17), wire(group),
                    null, null, null);
        } catch (JNIFdbException e) {
            throw new IllegalStateException("message log of " + connection.name + " not written: "
                    + e.getMessage(), e);
        }
    }

    private static long openLog(String table) throws JNIFdbException {
        return JNIFdbMessageTable.initializeNative(new JNIFdbTableConfig(table, messageLogs), 2);
    }

    /** Closes every open message table. Holds the lock. */
    private static void closeMessageLogs() {
        for (Connection connection : connections.values()) {
            for (long table : new long[] {connection.inTable, connection.outTable}) {
                if (table != 0) {
                    JNIFdbMessageTable.uninitializeNative(table);
                }
            }
            connection.inTable = 0;
            connection.outTable = 0;
        }
    }

    /** The group as tag=value text, each field ended by SOH, a group's repetitions after its count. */
    private static String wire(KOSFieldGroup group) {
        StringBuilder text = new StringBuilder();
        appendWire(text, group);
        return text.toString();
    }

    private static void appendWire(StringBuilder text, KOSFieldGroup group) {
        for (KOSField field : group.fields()) {
            String value = field.getString();
            if (field.isNumeric() && field.getType() == CHAR_TYPE) {
                value = String.valueOf((char) field.getDouble());
            } else if (field.isNumeric() && value.endsWith(".0")) {
                value = value.substring(0, value.length() - 2);
            }
            text.append(field.getTag()).append('=').append(value).append('\u0001');
        }
        for (Map.Entry<Integer, List<KOSFieldGroup>> repeating : group.groups()) {
            text.append(repeating.getKey()).append('=').append(repeating.getValue().size()).append('\u0001');
            for (KOSFieldGroup repetition : repeating.getValue()) {
                appendWire(text, repetition);
            }
        }
    }

    private static void deliverMessage(long handle, String name, Stored stored) {
        KOSCppEventListener listener = new KOSCppEventListener(handle);
        if (stored.admin) {
            listener.onAdminEvent(new KOSAdminMessageEvent(new KOSAdminMessage(stored.group, name)));
        } else {
            listener.onAppEvent(new KOSAppMessageEvent(new KOSAppMessage(stored.group, name)));
        }
    }

    public static int resend(String name, long from, long to, String filter) {
        check("resendMessages");
        log("resendMessages " + name + " " + from + " " + to + " " + filter);
        return select(name, s -> inTimes(s, from, to)).length;
    }

    public static KOSFieldGroup[] retrieveByIds(String name, int sentReceived, int lowerId, int upperId,
                                                String filter, boolean publishFormat) {
        check("retrieveMessages");
        log("retrieveMessages ids " + name + " " + sentReceived + " " + lowerId + " " + upperId + " "
                + filter + " " + publishFormat);
        return select(name, s -> s.id >= lowerId && s.id <= upperId);
    }

    public static KOSFieldGroup[] retrieveByTimes(String name, long from, long to, String filter,
                                                  boolean publishFormat) {
        check("retrieveMessages");
        log("retrieveMessages times " + name + " " + from + " " + to + " " + filter + " " + publishFormat);
        return select(name, s -> inTimes(s, from, to));
    }

    public static KOSFieldGroup[] retrieveByQuery(String name, int sentReceived, String query, String filter,
                                                  boolean publishFormat) {
        check("retrieveMessages");
        log("retrieveMessages query " + name + " " + sentReceived + " " + query + " " + filter + " "
                + publishFormat);
        return select(name, s -> true);
    }

    public static KOSFieldGroup[] retrieveChain(String name, int[] ids, String[] texts, boolean flag) {
        check("retrieveMessageChain");
        log("retrieveMessageChain " + name + " " + Arrays.toString(ids) + " " + Arrays.toString(texts) + " "
                + flag);
        return select(name, s -> Arrays.stream(ids).anyMatch(id -> id == s.id));
    }

    private static boolean inTimes(Stored stored, long from, long to) {
        return (from < 0 || stored.time >= from) && (to < 0 || stored.time <= to);
    }

    private interface StoredTest {
        boolean matches(Stored stored);
    }

    private static KOSFieldGroup[] select(String name, StoredTest test) {
        synchronized (lock) {
            return connection(name).stored.stream().filter(test::matches).map(s -> s.group)
                    .toArray(KOSFieldGroup[]::new);
        }
    }

    // ---- guaranteed delivery

    public static void setLastConsumed(long handle, String name, int id, int kind) {
        if (kind < 0 || kind > 4) {
            throw new IllegalArgumentException("no message kind " + kind);
        }
        synchronized (lock) {
            lastConsumed.computeIfAbsent(handle, h -> new HashMap<>())
                    .computeIfAbsent(name, n -> new int[] {0, 0, 0, 0, 0})[kind] = id;
        }
    }

    /**
     * Delivers again, to this handle, every stored message of its subscribed connections that
     * came after the last consumed one of its kind (what was sent: administrative kind 1,
     * application kind 3).
     */
    public static void redeliver(long handle) {
        List<Runnable> deliveries = new ArrayList<>();
        synchronized (lock) {
            Map<String, int[]> consumed = lastConsumed.getOrDefault(handle, Map.of());
            for (Connection connection : connections.values()) {
                for (Subscription subscription : connection.subscriptions) {
                    if (subscription.handle != handle) {
                        continue;
                    }
                    int[] last = consumed.getOrDefault(connection.name, new int[5]);
                    for (Stored stored : connection.stored) {
                        boolean wanted = stored.admin ? subscription.admin : subscription.app;
                        if (wanted && stored.id > last[stored.admin ? 1 : 3]) {
                            deliveries.add(() -> deliverMessage(handle, connection.name, stored));
                        }
                    }
                }
            }
        }
        deliveries.forEach(StandInEngine::deliver);
    }

    // ---- delivery

    private static void deliver(Runnable task) {
        Runnable guarded = () -> {
            try {
                task.run();
            } catch (Throwable failure) {
                deliveryFailures.incrementAndGet();
                log("delivery failed: " + failure);
            }
        };
        if (synchronousEvents) {
            guarded.run();
            return;
        }
        synchronized (lock) {
            if (delivery != null) {
                delivery.execute(guarded);
            }
        }
    }

    // ---- script and log, for tests (through EngineControl)

    public static void log(String line) {
        if (!logging) {
            return;
        }
        synchronized (callLog) {
            callLog.add(line);
        }
    }

    /** Throws the failure scripted for the method, if any. */
    public static void check(String method) {
        String message;
        synchronized (failures) {
            message = failures.get(method);
        }
        if (message != null) {
            throw new IllegalStateException(message);
        }
    }

    public static void fail(String method, String message) {
        synchronized (failures) {
            if (message == null) {
                failures.remove(method);
            } else {
                failures.put(method, message);
            }
        }
    }

    public static void reset() {
        synchronized (failures) {
            failures.clear();
        }
        synchronized (callLog) {
            callLog.clear();
        }
        deliveryFailures.set(0);
        nextNanoTime.set(-1);
        scriptedMillisTime = -1;
        synchronousEvents = false;
        logging = true;
        storing = true;
    }

    public static String takeLog() {
        synchronized (callLog) {
            String text = String.join("\n", callLog);
            callLog.clear();
            return text;
        }
    }

    public static void setLogging(boolean on) {
        logging = on;
    }

    public static void setSynchronousEvents(boolean on) {
        synchronousEvents = on;
    }

    public static void setTimedConnections(String[] names) {
        scriptedTimedConnections = names == null ? null : names.clone();
    }

    /** Off: sends get ids but are neither stored nor reported (for benchmarks). */
    /** Remembers the newest GML adapter weakly, so that a test can see when nothing holds it. */
    public static void gmlAdapterMade(Object adapter) {
        newestGmlAdapter = new WeakReference<>(adapter);
    }

    /** The newest GML adapter, or null once it was collected. */
    public static Object newestGmlAdapter() {
        return newestGmlAdapter.get();
    }

    public static void setStoring(boolean on) {
        storing = on;
    }

    /** The last message stored for the connection as an application event, or null. */
    public static KOSAppMessageEvent lastStoredAsEvent(String name) {
        synchronized (lock) {
            Connection connection = connections.get(name);
            if (connection == null || connection.stored.isEmpty()) {
                return null;
            }
            Stored last = connection.stored.get(connection.stored.size() - 1);
            return new KOSAppMessageEvent(new KOSAppMessage(last.group, name));
        }
    }

    public static void setNanoTimes(long first) {
        nextNanoTime.set(first);
    }

    public static void setMillisTime(long millis) {
        scriptedMillisTime = millis;
    }

    public static int deliveryFailures() {
        return deliveryFailures.get();
    }

    public static String[] startArguments() {
        synchronized (lock) {
            return startArgs.clone();
        }
    }

    public static boolean isRunning() {
        return running;
    }

    /** Waits until every event queued so far was delivered. */
    public static void awaitEvents() throws Exception {
        Future<?> marker;
        synchronized (lock) {
            if (delivery == null) {
                return;
            }
            marker = delivery.submit(() -> { });
        }
        marker.get(30, TimeUnit.SECONDS);
    }
}
