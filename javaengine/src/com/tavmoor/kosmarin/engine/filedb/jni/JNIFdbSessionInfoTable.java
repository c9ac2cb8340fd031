package com.tavmoor.kosmarin.engine.filedb.jni;

/** A FileDB session-info table: a long value per configured tag. */
public class JNIFdbSessionInfoTable {
    static {
        JNIFdbLibLoader.load();
    }

    private long handle;

    public JNIFdbSessionInfoTable(Object config, int mode) throws JNIFdbException {
        handle = initializeNative(config, mode);
    }

    public long getHandle() {
        return handle;
    }

    public void uninitialize() {
        uninitializeNative(handle);
        handle = 0;
    }

    public static native long initializeNative(Object config, int mode) throws JNIFdbException;

    public static native void uninitializeNative(long handle);

    public static native void dropNative(long handle) throws JNIFdbException;

    public static native void writeFieldsNative(long handle, int count, int[] tags, long[] values)
            throws JNIFdbException;

    public static native void readFieldsNative(long handle, int count, int[] tags, long[] values)
            throws JNIFdbException;
}
