package com.tavmoor.kosmarin.message;

/** An application message of one connection. */
public class KOSAppMessage extends KOSMessage {
    private final String connectionName;

    public KOSAppMessage(KOSFieldGroup fields) {
        this(fields, "");
    }

    public KOSAppMessage(KOSFieldGroup fields, String connectionName) {
        super(fields);
        this.connectionName = connectionName == null ? "" : connectionName;
    }

    public String connectionName() {
        return connectionName;
    }
}
