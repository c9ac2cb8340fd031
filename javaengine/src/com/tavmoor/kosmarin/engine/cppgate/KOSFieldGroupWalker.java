package com.tavmoor.kosmarin.engine.cppgate;

import com.tavmoor.kosmarin.message.KOSFieldGroup;

/**
 * The static form of the walk: the constructor names the native builder for the calling
 * thread, and the static walk that follows on that thread feeds it through the natives of
 * {@link KOSCppFieldGroupWalker}.
 */
public final class KOSFieldGroupWalker {
    private static final ThreadLocal<Long> currentHandle = new ThreadLocal<>();

    public KOSFieldGroupWalker(long handle) {
        currentHandle.set(handle);
    }

    public static void walkThrough(KOSFieldGroup group) {
        Long handle = currentHandle.get();
        if (handle == null) {
            throw new IllegalStateException("no builder was named on this thread");
        }
        try {
            KOSCppFieldGroupWalker.walk(handle, group);
        } finally {
            currentHandle.remove();
        }
    }
}
