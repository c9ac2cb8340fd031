package com.tavmoor.kosmarin.engine.cppgate;

import com.tavmoor.kosmarin.engine.KOSConnectionState;
import com.tavmoor.kosmarin.engine.standin.StandInEngine;
import com.tavmoor.kosmarin.message.KOSFieldGroup;

/**
 * The entry points through which the native gateway drives the engine. Every method runs on
 * the native caller's thread; the first String of a per-connection method is the connection
 * name. Failures are thrown as Java exceptions whose message the native side reports.
 */
public final class KOSCppEngineProxyBridge {
    private KOSCppEngineProxyBridge() {
    }

    /** Starts the engine with "-name", "-type" and "-bootstrapDataFile" and returns once it runs. */
    public static void main(String[] args) {
        StandInEngine.start(args);
    }

    public static String[] getConnectionStats() {
        return StandInEngine.timedConnections();
    }

    public static void uninitialize() {
        StandInEngine.stop();
    }

    public static void connect(String name) {
        StandInEngine.connect(name, null);
    }

    public static void connect(String name, KOSFieldGroup logon) {
        StandInEngine.connect(name, logon);
    }

    public static void disconnect(String name, String reason) {
        StandInEngine.disconnect(name, reason);
    }

    public static String[] getConnectionNameList() {
        return StandInEngine.connectionNames();
    }

    public static void subscribe(String name, boolean app, boolean admin, boolean third, long handle) {
        StandInEngine.check("subscribe");
        StandInEngine.log("subscribe " + name + " " + app + " " + admin + " " + third);
        StandInEngine.subscribe(name, app, admin, third, handle);
    }

    public static void unsubscribe(String name, boolean app, boolean admin, boolean third, long handle) {
        StandInEngine.check("unsubscribe");
        StandInEngine.log("unsubscribe " + name + " " + app + " " + admin + " " + third);
        StandInEngine.unsubscribe(name, app, admin, third, handle);
    }

    public static void resetConnection(String name) {
        StandInEngine.resetConnection(name);
    }

    public static boolean pingConnection(String name, int timeout) {
        return StandInEngine.ping(name, timeout);
    }

    public static boolean isConnected(String name) {
        return StandInEngine.isConnected(name);
    }

    public static long getNanoTime() {
        return StandInEngine.nanoTime();
    }

    public static int sendMessage(String name, KOSFieldGroup group, long nanoTime) {
        return StandInEngine.send("sendMessage", name, group, nanoTime);
    }

    public static void sendMessages(String name, KOSFieldGroup[] groups) {
        StandInEngine.sendAll("sendMessages", name, groups);
    }

    public static void postMessages(String name, KOSFieldGroup[] groups) {
        StandInEngine.sendAll("postMessages", name, groups);
    }

    public static int postMessage(String name, KOSFieldGroup group) {
        return StandInEngine.send("postMessage", name, group, -1);
    }

    public static long getMillisTime() {
        return StandInEngine.millisTime();
    }

    public static int resendMessages(String name, long from, long to, String filter) {
        return StandInEngine.resend(name, from, to, filter);
    }

    public static KOSFieldGroup[] retrieveMessages(String name, int sentReceived, int lowerId, int upperId,
                                                   String filter, boolean publishFormat) {
        return StandInEngine.retrieveByIds(name, sentReceived, lowerId, upperId, filter, publishFormat);
    }

    public static KOSFieldGroup[] retrieveMessages(String name, long from, long to, String filter,
                                                   boolean publishFormat) {
        return StandInEngine.retrieveByTimes(name, from, to, filter, publishFormat);
    }

    public static KOSFieldGroup[] retrieveMessages(String name, int sentReceived, String query, String filter,
                                                   boolean publishFormat) {
        return StandInEngine.retrieveByQuery(name, sentReceived, query, filter, publishFormat);
    }

    public static KOSFieldGroup[] retrieveMessageChain(String name, int[] ids, String[] texts, boolean flag) {
        return StandInEngine.retrieveChain(name, ids, texts, flag);
    }

    public static KOSConnectionState getConnectionState(String name) {
        return StandInEngine.connectionState(name);
    }
}
