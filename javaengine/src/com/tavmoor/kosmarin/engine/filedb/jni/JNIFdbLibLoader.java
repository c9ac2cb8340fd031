package com.tavmoor.kosmarin.engine.filedb.jni;

import com.tavmoor.util.log.ILogFacility;

/**
 * Loads the FileDB binding (library "tablebridge", or the name in the system property
 * "kosmarin.tablebridge.library", e.g. "tablebridge_d" for a debug build) and holds its
 * library-wide natives.
 */
public final class JNIFdbLibLoader {
    static {
        System.loadLibrary(System.getProperty("kosmarin.tablebridge.library", "tablebridge"));
    }

    private JNIFdbLibLoader() {
    }

    /** Makes sure that the library is loaded. */
    public static void load() {
    }

    public static native void initLibrary();

    public static native void uninitLibrary();

    public static native void setLogFacility(ILogFacility facility);

    public static native void setDoSyncToDisk(boolean enabled, int seconds, int count);
}
