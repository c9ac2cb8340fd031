package com.tavmoor.kosmarin.engine.filedb.jni;

/** A long that a native sets (the time stamp of getLastGoodMsgSeqNum). */
public class JNIFdbLongHolder {
    private long value;

    public void setValue(long value) {
        this.value = value;
    }

    public long getValue() {
        return value;
    }
}
