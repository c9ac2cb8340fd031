package com.tavmoor.kosmarin.tablebridge;

import java.nio.ByteBuffer;

/**
 * Copies the records of a batch into their byte[], on the Java side: the native side gathers a
 * batch's bytes in native memory, seen here as a direct buffer, instead of making a byte[] per
 * record through JNI, which costs several JNI calls per record. Defined by tablebridge itself
 * from the bytes it carries, in the class loader of the class it delivers to; nothing else
 * uses it.
 */
final class RecordArrays {
    private RecordArrays() {
    }

    /**
     * records[i] = the bytes of record i: the bytes of all the records, one after another, end
     * at ends[i]; a negative end marks a record whose array the native side stored itself.
     */
    static void split(ByteBuffer all, int[] ends, int count, byte[][] records) {
        int start = 0;
        for (int i = 0; i < count; i++) {
            int end = ends[i];
            if (end >= 0) {
                byte[] record = new byte[end - start];
                all.get(start, record);
                records[i] = record;
                start = end;
            }
        }
    }
}
