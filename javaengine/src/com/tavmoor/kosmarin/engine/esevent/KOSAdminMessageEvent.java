package com.tavmoor.kosmarin.engine.esevent;

import com.tavmoor.kosmarin.message.KOSAdminMessage;
import com.tavmoor.kosmarin.message.KOSMessage;

/** A session-level message received or sent on a connection. */
public final class KOSAdminMessageEvent {
    private final KOSAdminMessage message;

    /** A message that is not an administrative one yet is taken over with no connection name. */
    public KOSAdminMessageEvent(KOSMessage message) {
        this.message = message instanceof KOSAdminMessage
                ? (KOSAdminMessage) message
                : new KOSAdminMessage(message == null ? null : message.getFields());
    }

    public KOSAdminMessage getMessage() {
        return message;
    }
}
