package com.tavmoor.kosmarin.engine.cppgate;

import com.tavmoor.kosmarin.message.KOSField;
import com.tavmoor.kosmarin.message.KOSFieldGroup;
import java.util.List;
import java.util.Map;

/**
 * Walks a field group for the native side, calling its natives with the handle of the native
 * builder: group start, nested groups (ascending tag, repetitions in order), the group's own
 * fields (ascending tag), group end. The natives are registered by the native library.
 */
public class KOSCppFieldGroupWalker {
    private final long handle;

    public KOSCppFieldGroupWalker(long handle) {
        this.handle = handle;
    }

    public void walkThrough(KOSFieldGroup group) {
        walk(handle, group);
    }

    static void walk(long handle, KOSFieldGroup group) {
        nativeFieldGroupStartMet(handle, group.getGroupTag());
        for (Map.Entry<Integer, List<KOSFieldGroup>> repetitions : group.groups()) {
            for (KOSFieldGroup nested : repetitions.getValue()) {
                walk(handle, nested);
            }
        }
        int remaining = group.fieldCount();
        for (KOSField field : group.fields()) {
            int last = --remaining == 0 ? 1 : 0;
            if (field.isNumeric()) {
                nativeFieldMet(handle, field.getType(), field.getTag(), field.getDouble(), last);
            } else {
                nativeFieldMet(handle, field.getType(), field.getTag(), field.getString(), last);
            }
        }
        nativeFieldGroupEndMet(handle, group.getGroupTag());
    }

    static native void nativeFieldGroupStartMet(long handle, int tag);

    static native void nativeFieldMet(long handle, int type, int tag, double value, int last);

    static native void nativeFieldMet(long handle, int type, int tag, String value, int last);

    static native void nativeFieldGroupEndMet(long handle, int tag);
}
