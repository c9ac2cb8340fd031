package com.tavmoor.util.dde.impl;

/**
 * A DDE client instance. The natives live in the ddelink library; the instance identifier is
 * kept in {@code handle_}, where {@link #initializeInstance} stores it. Names handed to
 * {@link #initiateConversation0} end with a 0 character.
 */
public class DDEInstance {
    static {
        System.loadLibrary("ddelink");
    }

    private int handle_;

    /** Starts the instance; 0 on success, else the DDE error code ({@code handle_} unchanged). */
    public native int initializeInstance();

    native long initiateConversation0(int instance, char[] service, char[] topic);

    native int close0(int instance);

    native int getLastError0(int instance);

    public int getHandle() {
        return handle_;
    }

    /** A conversation with the server offering service and topic, or null when none answered. */
    public DDEConversation initiateConversation(String service, String topic) {
        long conversation = initiateConversation0(handle_, terminated(service), terminated(topic));
        return conversation == 0 ? null : new DDEConversation(conversation);
    }

    /** The last DDE error of this instance (0 when none); reading it clears it. */
    public int getLastError() {
        return getLastError0(handle_);
    }

    public boolean close() {
        return close0(handle_) != 0;
    }

    private static char[] terminated(String text) {
        return (text + '\0').toCharArray();
    }
}
