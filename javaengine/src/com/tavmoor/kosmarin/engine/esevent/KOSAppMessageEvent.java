package com.tavmoor.kosmarin.engine.esevent;

import com.tavmoor.kosmarin.message.KOSAppMessage;

/** An application message received or sent on a connection. */
public final class KOSAppMessageEvent {
    private final KOSAppMessage message;

    public KOSAppMessageEvent(KOSAppMessage message) {
        this.message = message;
    }

    public KOSAppMessage getMessage() {
        return message;
    }
}
