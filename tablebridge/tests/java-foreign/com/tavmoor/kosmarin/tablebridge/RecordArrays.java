package com.tavmoor.kosmarin.tablebridge;

import java.nio.ByteBuffer;

/** A class of the name of tablebridge's own, with the same method, that does nothing. */
final class RecordArrays {
    private RecordArrays() {
    }

    static void split(ByteBuffer all, int[] ends, int count, byte[][] records) {
    }
}
