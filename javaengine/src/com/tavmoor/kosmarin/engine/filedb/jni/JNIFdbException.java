package com.tavmoor.kosmarin.engine.filedb.jni;

/** A FileDB error reported by the native binding: its code and the code's text. */
public class JNIFdbException extends Exception {
    private static final long serialVersionUID = 1L;

    private final int code;

    public JNIFdbException(int code, String message) {
        super(message);
        this.code = code;
    }

    public int getCode() {
        return code;
    }

    public static JNIFdbException createUnderlyingError(int code, String message) {
        return new JNIFdbException(code, message);
    }
}
