package com.tavmoor.kosmarin.engine.filedb.jni;

/** The records of a query; the native iterator is held as a handle until close. */
public class JNIFdbMessageTableIterator {
    static {
        JNIFdbLibLoader.load();
    }

    private long handle;

    public JNIFdbMessageTableIterator(long handle) {
        this.handle = handle;
    }

    public long getHandle() {
        return handle;
    }

    public void close() {
        close(handle);
        handle = 0;
    }

    public static native boolean next(long handle) throws JNIFdbException;

    public static native void close(long handle);

    public static native int getUniformMessageId(long handle) throws JNIFdbException;

    public static native int getMsgSeqNum(long handle) throws JNIFdbException;

    public static native int getPrevSeqNum(long handle) throws JNIFdbException;

    public static native int getConnectionMsgId(long handle) throws JNIFdbException;

    public static native long getTimestamp(long handle) throws JNIFdbException;

    public static native String getMsgType(long handle) throws JNIFdbException;

    public static native boolean getIsPossDupFlag(long handle) throws JNIFdbException;

    public static native boolean getIsOutOfSequence(long handle) throws JNIFdbException;

    public static native String getWireMessage(long handle) throws JNIFdbException;

    public static native String getNonMetadataFields(long handle) throws JNIFdbException;

    public static native byte[] getWireMessageAsByteArray(long handle) throws JNIFdbException;

    public static native byte[] getNonMetadataFieldsAsByteArray(long handle) throws JNIFdbException;

    public static native String getStringField(long handle, int index) throws JNIFdbException;

    public static native double getNumericFieldAsDouble(long handle, int index) throws JNIFdbException;

    public static native long getNumericFieldAsLong(long handle, int index) throws JNIFdbException;
}
