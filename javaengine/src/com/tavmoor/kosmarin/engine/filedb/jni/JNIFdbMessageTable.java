package com.tavmoor.kosmarin.engine.filedb.jni;

import com.tavmoor.kosmarin.engine.filedb.IKOSFdbMessageListener;

/** A FileDB message table; the native table is held as a handle until uninitialize. */
public class JNIFdbMessageTable {
    static {
        JNIFdbLibLoader.load();
    }

    private long handle;

    public JNIFdbMessageTable(Object config, int mode) throws JNIFdbException {
        handle = initializeNative(config, mode);
    }

    public long getHandle() {
        return handle;
    }

    public void uninitialize() {
        uninitializeNative(handle);
        handle = 0;
    }

    public void drop() throws JNIFdbException {
        dropNative(handle);
    }

    public void close() throws JNIFdbException {
        closeNative(handle);
    }

    public JNIFdbMessageTableIterator query(Object filter) throws JNIFdbException {
        return new JNIFdbMessageTableIterator(getMessages(handle, filter));
    }

    public static native long initializeNative(Object config, int mode) throws JNIFdbException;

    public static native void uninitializeNative(long handle);

    public static native void dropNative(long handle) throws JNIFdbException;

    public static native void closeNative(long handle) throws JNIFdbException;

    public static native void writeMessage(long handle, int uniformId, int msgSeqNum, int prevSeqNum,
            int connectionMsgId, long timestamp, char msgTypeChar, String msgType, boolean isPossDupFlag,
            boolean isOutOfSequence, String clOrdId, String execId, String wireMessage,
            String nonMetadataFields, String[] stringFields, double[] numericFields) throws JNIFdbException;

    public static native void writeMessage(long handle, int uniformId, int msgSeqNum, int prevSeqNum,
            int connectionMsgId, long timestamp, char msgTypeChar, String msgType, boolean isPossDupFlag,
            boolean isOutOfSequence, String clOrdId, String execId, byte[] wire1, int offset1, int length1,
            byte[] wire2, int offset2, int length2, byte[] nonMetadata, int offset3, int length3,
            String[] stringFields, int[] numericIndexes, long[] longValues, double[] doubleValues)
            throws JNIFdbException;

    public static native void writeMessage(long handle, byte[] record, int offset, int length)
            throws JNIFdbException;

    public static native int getLastMessageId(long handle, int classBaseId) throws JNIFdbException;

    public static native int getLastGoodMsgSeqNum(long handle, long minTimestamp, Object holder)
            throws JNIFdbException;

    public static native int getPendingMsgSeqNum(long handle, long minTimestamp, boolean last)
            throws JNIFdbException;

    public static native int getLastUniformMessageId(long handle) throws JNIFdbException;

    public static native long getMessages(long handle, Object filter) throws JNIFdbException;

    public static native void readMessages(long handle, int[] connectionMessageIds, int count,
            IKOSFdbMessageListener listener) throws JNIFdbException;
}
