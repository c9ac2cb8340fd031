package com.tavmoor.kosmarin.engine.filedb.jni;

/**
 * Follows message tables and delivers their new records, in ascending uniform id, to its own
 * onGetMessages: startWatching blocks the calling thread until onGetMessages returns 1 (it is
 * called with count 0 whenever nothing new is there) or an error occurs. Subclasses override
 * the form they ask for; the defaults stop at once.
 */
public class JNIFdbMessageWatcher {
    static {
        JNIFdbLibLoader.load();
    }

    private long handle;

    public JNIFdbMessageWatcher(JNIFdbMessageTable... tables) throws JNIFdbException {
        long[] handles = new long[tables.length];
        for (int i = 0; i < tables.length; i++) {
            handles[i] = tables[i].getHandle();
        }
        handle = initialize(handles);
    }

    public JNIFdbMessageWatcher(long[] tableHandles) throws JNIFdbException {
        handle = initialize(tableHandles);
    }

    public long getHandle() {
        return handle;
    }

    public int watch(int[] startUniformIds, boolean rawRecords) throws JNIFdbException {
        return startWatching(handle, startUniformIds.length, startUniformIds, rawRecords);
    }

    public void uninitialize() {
        uninitialize(handle);
        handle = 0;
    }

    /** Pair form: time stamps, wire messages and non-metadata fields of count records. */
    public int onGetMessages(int count, long[] timestamps, byte[][] wireMessages, byte[][] nonMetadataFields) {
        return 1;
    }

    /** Raw form: the reader index and the whole encoded record of count records. */
    public int onGetMessages(int count, int[] readerIndexes, byte[][] records) {
        return 1;
    }

    public static native long initialize(long[] tableHandles) throws JNIFdbException;

    public static native void uninitialize(long handle);

    public native int startWatching(long handle, int count, int[] startUniformIds, boolean rawRecords)
            throws JNIFdbException;
}
