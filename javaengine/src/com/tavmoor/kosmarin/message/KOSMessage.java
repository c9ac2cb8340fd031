package com.tavmoor.kosmarin.message;

/** A message of the engine: the holder of its field group. */
public class KOSMessage {
    private final KOSFieldGroup fields;

    public KOSMessage(KOSFieldGroup fields) {
        this.fields = fields;
    }

    public KOSFieldGroup getFields() {
        return fields;
    }

    /** The message type (tag 35), or null. */
    public String getMsgType() {
        return fields == null ? null : fields.getText(35);
    }
}
