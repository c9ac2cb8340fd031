package com.tavmoor.kosmarin.engine.cppgate;

import com.tavmoor.kosmarin.engine.esevent.KOSAdminMessageEvent;
import com.tavmoor.kosmarin.engine.esevent.KOSAppMessageEvent;
import com.tavmoor.kosmarin.engine.esevent.KOSConnectionStateEvent;

/**
 * Delivers events to one native listener, named by the handle the native side subscribed
 * with. The natives are registered by the native library and run on the delivering thread.
 */
public final class KOSCppEventListener {
    private final long handle;

    public KOSCppEventListener(long handle) {
        this.handle = handle;
    }

    public long getHandle() {
        return handle;
    }

    public void onAppEvent(KOSAppMessageEvent event) {
        nativeOnAppEvent(handle, event);
    }

    public void onAdminEvent(KOSAdminMessageEvent event) {
        nativeOnAdminEvent(handle, event);
    }

    public void onStateEvent(KOSConnectionStateEvent event) {
        nativeOnStateEvent(handle, event);
    }

    private native void nativeOnAdminEvent(long handle, Object event);

    private native void nativeOnAppEvent(long handle, Object event);

    private native void nativeOnStateEvent(long handle, Object event);
}
