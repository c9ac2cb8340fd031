package com.tavmoor.kosmarin.engine.cppgate;

import com.tavmoor.kosmarin.engine.standin.StandInEngine;

/**
 * The engine side of one guaranteed native listener: keeps the last consumed id of each kind
 * per connection and the subscription filter, subscribes with the native listener's handle and
 * delivers the messages that may have been lost again.
 */
public final class KOSCppGMLAdapter {
    private final long handle;
    private volatile String filter = "";

    public KOSCppGMLAdapter(long handle) {
        this.handle = handle;
        StandInEngine.log("gml.new");
        StandInEngine.gmlAdapterMade(this);
    }

    public void setLastConsumedMessage(String connectionName, int id, int kind) {
        StandInEngine.check("gml.setLastConsumedMessage");
        StandInEngine.log("gml.setLastConsumedMessage " + connectionName + " " + id + " " + kind);
        StandInEngine.setLastConsumed(handle, connectionName, id, kind);
    }

    public void retrievePotentiallyLostMessages() {
        StandInEngine.check("gml.retrievePotentiallyLostMessages");
        StandInEngine.log("gml.retrievePotentiallyLostMessages");
        StandInEngine.redeliver(handle);
    }

    public void setSubscriptionFilter(String filter) {
        StandInEngine.check("gml.setSubscriptionFilter");
        StandInEngine.log("gml.setSubscriptionFilter " + filter);
        this.filter = filter;
    }

    public String getSubscriptionFilter() {
        StandInEngine.check("gml.getSubscriptionFilter");
        return filter;
    }

    public void resetSubscriptionFilter() {
        StandInEngine.log("gml.resetSubscriptionFilter");
        filter = "";
    }

    public void subscribe(String connectionName, boolean app, boolean admin, boolean third) {
        StandInEngine.check("gml.subscribe");
        StandInEngine.log("gml.subscribe " + connectionName + " " + app + " " + admin + " " + third);
        StandInEngine.subscribe(connectionName, app, admin, third, handle);
    }

    public void unsubscribe(String connectionName, boolean app, boolean admin, boolean third) {
        StandInEngine.check("gml.unsubscribe");
        StandInEngine.log("gml.unsubscribe " + connectionName + " " + app + " " + admin + " " + third);
        StandInEngine.unsubscribe(connectionName, app, admin, third, handle);
    }
}
