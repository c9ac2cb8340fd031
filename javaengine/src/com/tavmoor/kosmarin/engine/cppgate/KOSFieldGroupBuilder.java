package com.tavmoor.kosmarin.engine.cppgate;

import com.tavmoor.kosmarin.engine.standin.StandInEngine;
import com.tavmoor.kosmarin.message.KOSField;
import com.tavmoor.kosmarin.message.KOSFieldGroup;
import java.util.ArrayDeque;

/**
 * Builds a field group from the native side's walk: group start, nested groups, fields, group
 * end. A field or an end without an open group is refused with an exception.
 */
public final class KOSFieldGroupBuilder {
    private final ArrayDeque<KOSFieldGroup> open = new ArrayDeque<>();
    private KOSFieldGroup result;

    public KOSFieldGroupBuilder() {
        StandInEngine.log("new KOSFieldGroupBuilder");
    }

    public void fieldGroupStartMet(int tag) {
        KOSFieldGroup group = new KOSFieldGroup(tag);
        if (open.isEmpty()) {
            result = group;
        } else {
            open.peek().addGroup(group);
        }
        open.push(group);
    }

    public void fieldGroupEndMet(int tag) {
        top("fieldGroupEndMet");
        open.pop();
    }

    public void fieldMet(int type, int tag, double value) {
        top("fieldMet").setField(new KOSField(type, tag, value));
    }

    public void fieldMet(int type, int tag, String value) {
        top("fieldMet").setField(new KOSField(type, tag, value));
    }

    public KOSFieldGroup getResult() {
        return result;
    }

    private KOSFieldGroup top(String step) {
        if (open.isEmpty()) {
            throw new IllegalStateException(step + " without an open field group");
        }
        return open.peek();
    }
}
