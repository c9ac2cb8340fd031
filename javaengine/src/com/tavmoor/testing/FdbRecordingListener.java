package com.tavmoor.testing;

import com.tavmoor.kosmarin.engine.filedb.IKOSFdbMessageListener;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbMessageTable;

import java.nio.charset.StandardCharsets;

/** Records the batches it is handed (counts, and with keepRecords each record) for FileDB tests. */
public final class FdbRecordingListener implements IKOSFdbMessageListener {
    private final StringBuilder counts = new StringBuilder();
    private final StringBuilder records = new StringBuilder();
    private final boolean keepRecords;
    private int calls;
    /** The call (1-based) that throws, 0 for none. */
    public int throwAtCall;
    /** A table handle closed (JNIFdbMessageTable.uninitializeNative) from the first call; 0: none. */
    public long closeTableInFirstCall;

    public FdbRecordingListener(boolean keepRecords) {
        this.keepRecords = keepRecords;
    }

    @Override
    public int onGetMessages(int count, long[] timestamps, byte[][] wire, byte[][] nonMetadata) {
        calls++;
        if (calls == 1 && closeTableInFirstCall != 0) {
            JNIFdbMessageTable.uninitializeNative(closeTableInFirstCall);
        }
        if (throwAtCall == calls) {
            throw new IllegalStateException("listener failed");
        }
        counts.append(counts.length() == 0 ? "" : ",").append(count);
        if (keepRecords) {
            for (int i = 0; i < count; i++) {
                records.append(timestamps[i]).append('|').append(text(wire[i])).append('|')
                        .append(text(nonMetadata[i])).append('\n');
            }
        }
        return 0;
    }

    static String text(byte[] bytes) {
        return bytes == null ? "<null>" : new String(bytes, StandardCharsets.UTF_8);
    }

    public String counts() {
        return counts.toString();
    }

    public String records() {
        return records.toString();
    }
}
