package com.tavmoor.kosmarin.engine.filedb;

/**
 * Receives stored messages in batches. Only the first count entries of the arrays belong to a
 * call: the arrays are reused between calls. A null element is a null field. Returns 0 to go
 * on, 1 to stop.
 */
public interface IKOSFdbMessageListener {
    int onGetMessages(int count, long[] timestamps, byte[][] wireMessages, byte[][] nonMetadataFields);
}
