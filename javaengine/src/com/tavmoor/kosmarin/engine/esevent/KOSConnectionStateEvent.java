package com.tavmoor.kosmarin.engine.esevent;

import com.tavmoor.kosmarin.engine.KOSConnectionName;
import com.tavmoor.kosmarin.engine.KOSConnectionState;

/** A change of a connection's state. */
public final class KOSConnectionStateEvent {
    private final KOSConnectionName connectionName;
    private final KOSConnectionState connectionState;

    public KOSConnectionStateEvent(KOSConnectionName connectionName, KOSConnectionState connectionState) {
        this.connectionName = connectionName;
        this.connectionState = connectionState;
    }

    public KOSConnectionName getConnectionName() {
        return connectionName;
    }

    public KOSConnectionState getConnectionState() {
        return connectionState;
    }
}
