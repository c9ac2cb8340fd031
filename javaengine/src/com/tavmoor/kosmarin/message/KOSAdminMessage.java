package com.tavmoor.kosmarin.message;

/** A session-level (administrative) message of one connection. */
public class KOSAdminMessage extends KOSMessage {
    private final String connectionName;

    public KOSAdminMessage(KOSFieldGroup fields) {
        this(fields, "");
    }

    public KOSAdminMessage(KOSFieldGroup fields, String connectionName) {
        super(fields);
        this.connectionName = connectionName == null ? "" : connectionName;
    }

    public String connectionName() {
        return connectionName;
    }
}
