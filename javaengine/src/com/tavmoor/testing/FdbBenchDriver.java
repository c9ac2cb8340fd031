package com.tavmoor.testing;

import com.tavmoor.kosmarin.engine.filedb.IKOSFdbMessageListener;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbException;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbMessageTable;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbMessageTableIterator;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbMessageWatcher;

/** The Java sides of the tablebridge benchmarks: the same reads and writes the engine makes. */
public final class FdbBenchDriver {
    private FdbBenchDriver() {
    }

    /** Counts what it is handed and stops at the first empty call once it has `want` records. */
    private static final class CountingWatcher extends JNIFdbMessageWatcher {
        private final int want;
        int seen;
        long bytes;

        CountingWatcher(long[] handles, int want) throws JNIFdbException {
            super(handles);
            this.want = want;
        }

        @Override
        public int onGetMessages(int count, int[] readerIndexes, byte[][] records) {
            for (int i = 0; i < count; i++) {
                bytes += records[i].length;
            }
            seen += count;
            return count == 0 && seen >= want ? 1 : 0;
        }
    }

    /** Every record of the table through the watcher's raw form; the records seen. */
    public static int watchRaw(long tableHandle, int records) throws JNIFdbException {
        CountingWatcher watcher = new CountingWatcher(new long[] {tableHandle}, records);
        try {
            watcher.watch(new int[] {-1}, true);
        } finally {
            watcher.uninitialize();
        }
        return watcher.seen;
    }

    /** Counts the records and wire bytes readMessages hands it. */
    private static final class CountingListener implements IKOSFdbMessageListener {
        int seen;
        long bytes;

        @Override
        public int onGetMessages(int count, long[] timestamps, byte[][] wireMessages, byte[][] nonMetadataFields) {
            for (int i = 0; i < count; i++) {
                bytes += wireMessages[i] == null ? 0 : wireMessages[i].length;
            }
            seen += count;
            return 0;
        }
    }

    /** The records with the given connection message ids through readMessages; the records seen. */
    public static int readMessages(long tableHandle, int[] connectionMessageIds) throws JNIFdbException {
        CountingListener listener = new CountingListener();
        JNIFdbMessageTable.readMessages(tableHandle, connectionMessageIds, connectionMessageIds.length, listener);
        return listener.bytes > 0 ? listener.seen : -listener.seen;
    }

    /** Every record of the table through the iterator natives, as a Java loop; the records seen. */
    public static int iterate(long tableHandle) throws JNIFdbException {
        long it = JNIFdbMessageTable.getMessages(tableHandle, null);
        int seen = 0;
        long bytes = 0;
        try {
            while (JNIFdbMessageTableIterator.next(it)) {
                seen++;
                bytes += JNIFdbMessageTableIterator.getUniformMessageId(it);
                byte[] wire = JNIFdbMessageTableIterator.getWireMessageAsByteArray(it);
                bytes += wire == null ? 0 : wire.length;
            }
        } finally {
            JNIFdbMessageTableIterator.close(it);
        }
        return bytes > 0 ? seen : -seen;
    }

    /** n text-form writes with uniform ids from first on. */
    public static void writeText(long handle, int first, int n, String wire) throws JNIFdbException {
        for (int i = 0; i < n; i++) {
            int id = first + i;
            JNIFdbMessageTable.writeMessage(handle, id, id, 0, id, 1700000000000000000L + id, 'D', "D", false,
                    false, "CL" + id, null, wire, "58=text", null, null);
        }
    }
}
