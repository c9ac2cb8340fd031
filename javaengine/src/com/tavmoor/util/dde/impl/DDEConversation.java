package com.tavmoor.util.dde.impl;

/**
 * A DDE conversation of a {@link DDEInstance}; its handle is the DDE library's conversation
 * handle. A failed execute is learnt from the instance's last error, not from the result.
 */
public class DDEConversation {
    static {
        System.loadLibrary("ddelink");
    }

    private final long handle;

    DDEConversation(long handle) {
        this.handle = handle;
    }

    native boolean executeTransaction0(long conversation, char[] command, int timeout);

    native int close0(long conversation);

    public long getHandle() {
        return handle;
    }

    /** Sends command's characters as an execute and waits for the reply up to timeout ms. */
    public boolean executeTransaction(String command, int timeout) {
        return executeTransaction0(handle, command.toCharArray(), timeout);
    }

    public boolean close() {
        return close0(handle) != 0;
    }
}
