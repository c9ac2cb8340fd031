package com.tavmoor.testing;

import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbException;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbMessageTable;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbMessageTableIterator;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbMessageWatcher;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;

/**
 * A watcher for FileDB tests: records the counts of its calls and stops at the first empty call
 * once it has seen `want` records. It keeps a weak reference to the first record it was handed
 * and, once the batch arrays no longer hold that record, asks the collector whether anything
 * else still does (a local reference leaked by the native side would).
 */
public final class FdbRecordingWatcher extends JNIFdbMessageWatcher {
    private final StringBuilder counts = new StringBuilder();
    private final StringBuilder records = new StringBuilder();
    private final int want;
    private int seen;
    private WeakReference<byte[]> first;
    private boolean firstOverwritten;
    /** Whether the first record was collected while the watcher still ran; null: not asked. */
    public Boolean firstCollected;
    /** Throws from the call that carries records number `throwAtRecords` (0: never). */
    public int throwAtRecords;
    /** What the first call does besides recording: uninitialize this watcher; close the table
     * of this handle (0: none); start watching again (the error it throws is kept). */
    public boolean uninitializeInFirstCall;
    public long closeTableInFirstCall;
    public boolean startAgainInFirstCall;
    /** A table handle read through (a query over all its records) from the first call; 0: none. */
    public long queryTableInFirstCall;
    public int queried;
    /** Stops at this many consecutive empty calls even when short of `want` (0: never). */
    public int stopAfterEmptyCalls;
    private int emptyCalls;
    public String startAgainError;
    private boolean called;
    /** Keeps every record of the raw form, for raw(i). */
    public boolean keepRaw;
    private final List<byte[]> raws = new ArrayList<>();

    public FdbRecordingWatcher(long[] handles, int want) throws JNIFdbException {
        super(handles);
        this.want = want;
    }

    private void firstCall() {
        if (called) {
            return;
        }
        called = true;
        if (closeTableInFirstCall != 0) {
            JNIFdbMessageTable.uninitializeNative(closeTableInFirstCall);
        }
        if (queryTableInFirstCall != 0) {
            try {
                long it = JNIFdbMessageTable.getMessages(queryTableInFirstCall, null);
                while (JNIFdbMessageTableIterator.next(it)) {
                    queried++;
                }
                JNIFdbMessageTableIterator.close(it);
            } catch (JNIFdbException e) {
                queried = -e.getCode();
            }
        }
        if (startAgainInFirstCall) {
            try {
                watch(new int[] {-1}, false);
            } catch (JNIFdbException e) {
                startAgainError = e.getCode() + ": " + e.getMessage();
            }
        }
        if (uninitializeInFirstCall) {
            uninitialize();
        }
    }

    private int answer(int count, byte[][] data) {
        firstCall();
        counts.append(counts.length() == 0 ? "" : ",").append(count);
        if (count > 0 && throwAtRecords > 0 && seen + count >= throwAtRecords) {
            throw new IllegalStateException("consumer failed");
        }
        if (first == null && count > 0) {
            first = new WeakReference<>(data[0]);
        } else if (first != null && count > 0) {
            firstOverwritten = true;
        }
        seen += count;
        if (count == 0 && firstOverwritten && firstCollected == null) {
            for (int i = 0; i < 10 && first.get() != null; i++) {
                System.gc();
            }
            firstCollected = first.get() == null;
        }
        emptyCalls = count == 0 ? emptyCalls + 1 : 0;
        if (count == 0 && stopAfterEmptyCalls > 0 && emptyCalls >= stopAfterEmptyCalls) {
            return 1;
        }
        return count == 0 && seen >= want ? 1 : 0;
    }

    @Override
    public int onGetMessages(int count, long[] timestamps, byte[][] wire, byte[][] nonMetadata) {
        for (int i = 0; i < count; i++) {
            records.append(timestamps[i]).append('|').append(FdbRecordingListener.text(wire[i])).append('|')
                    .append(FdbRecordingListener.text(nonMetadata[i])).append('\n');
        }
        return answer(count, wire);
    }

    @Override
    public int onGetMessages(int count, int[] readerIndexes, byte[][] raw) {
        for (int i = 0; i < count; i++) {
            records.append(readerIndexes[i]).append('|').append(raw[i].length).append('\n');
            if (keepRaw) {
                raws.add(raw[i]);
            }
        }
        return answer(count, raw);
    }

    /** The i-th record of the raw form kept (keepRaw). */
    public byte[] raw(int i) {
        return raws.get(i);
    }

    public String counts() {
        return counts.toString();
    }

    public String records() {
        return records.toString();
    }
}
