package com.tavmoor.kosmarin.message;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * A field group of the engine: fields by ascending tag, and repeating groups by ascending group
 * tag with their repetitions in order. Not thread-safe; the engine hands groups between threads
 * only after they are complete.
 */
public final class KOSFieldGroup {
    private final int groupTag;
    private final TreeMap<Integer, KOSField> fields = new TreeMap<>();
    private final TreeMap<Integer, List<KOSFieldGroup>> groups = new TreeMap<>();

    public KOSFieldGroup(int groupTag) {
        this.groupTag = groupTag;
    }

    public int getGroupTag() {
        return groupTag;
    }

    public void setField(KOSField field) {
        fields.put(field.getTag(), field);
    }

    public KOSField getField(int tag) {
        return fields.get(tag);
    }

    /** The text of a field, or null when the group has none with that tag. */
    public String getText(int tag) {
        KOSField field = fields.get(tag);
        return field == null ? null : field.getString();
    }

    public void addGroup(KOSFieldGroup group) {
        groups.computeIfAbsent(group.getGroupTag(), tag -> new ArrayList<>()).add(group);
    }

    public Iterable<KOSField> fields() {
        return Collections.unmodifiableCollection(fields.values());
    }

    public int fieldCount() {
        return fields.size();
    }

    public Iterable<Map.Entry<Integer, List<KOSFieldGroup>>> groups() {
        return Collections.unmodifiableSet(groups.entrySet());
    }

    /** "{tag| field field ... [sub] [sub]}" in the order the walkers visit: groups, then fields. */
    @Override
    public String toString() {
        StringBuilder text = new StringBuilder("{").append(groupTag).append("|");
        for (List<KOSFieldGroup> repetitions : groups.values()) {
            for (KOSFieldGroup group : repetitions) {
                text.append(' ').append(group);
            }
        }
        for (KOSField field : fields.values()) {
            text.append(' ').append(field);
        }
        return text.append('}').toString();
    }
}
