package com.tavmoor.kosmarin.engine;

/**
 * A snapshot of a connection's state: the state bits, the heartbeat interval, the time of the
 * last change (milliseconds since 1970 UTC), the last error and the two socket addresses.
 */
public final class KOSConnectionState {
    public static final int LOGGED_OUT = 0x10;
    public static final int LINK_ACTIVE = 0x20;
    public static final int SESSION_ACTIVE = 0x40;
    public static final int MESSAGING_IDLE = 0x80;
    public static final int DISCONNECTED = 0x100;

    private final int state;
    private final int heartbeats;
    private final long timeLastStateChange;
    private final String lastError;
    private final String localAddress;
    private final String remoteAddress;

    public KOSConnectionState(int state, int heartbeats, long timeLastStateChange, String lastError,
                              String localAddress, String remoteAddress) {
        this.state = state;
        this.heartbeats = heartbeats;
        this.timeLastStateChange = timeLastStateChange;
        this.lastError = lastError;
        this.localAddress = localAddress;
        this.remoteAddress = remoteAddress;
    }

    public int getState() {
        return state;
    }

    public int getHeartbeats() {
        return heartbeats;
    }

    public long getTimeLastStateChange() {
        return timeLastStateChange;
    }

    public String getLastError() {
        return lastError;
    }

    public String getLocalAddress() {
        return localAddress;
    }

    public String getRemoteAddress() {
        return remoteAddress;
    }

    @Override
    public String toString() {
        return "state=0x" + Integer.toHexString(state) + " heartbeats=" + heartbeats;
    }
}
