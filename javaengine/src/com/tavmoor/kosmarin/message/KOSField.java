package com.tavmoor.kosmarin.message;

/**
 * One tag with its FIX data-type number and its value: a Double for the kinds that have a
 * numeric form on the native side, a String for the others.
 */
public final class KOSField {
    private final int tag;
    private final int type;
    private final Object value;

    public KOSField(int type, int tag, double value) {
        this.tag = tag;
        this.type = type;
        this.value = value;
    }

    public KOSField(int type, int tag, String value) {
        this.tag = tag;
        this.type = type;
        this.value = value == null ? "" : value;
    }

    public int getTag() {
        return tag;
    }

    public int getType() {
        return type;
    }

    public boolean isNumeric() {
        return value instanceof Double;
    }

    public double getDouble() {
        return value instanceof Double ? (Double) value : Double.NaN;
    }

    public String getString() {
        return value instanceof String ? (String) value : String.valueOf(value);
    }

    /** "tag:type=value", with "d" before a numeric value and quotes around a text. */
    @Override
    public String toString() {
        return tag + ":" + type + "=" + (isNumeric() ? "d" + value : "\"" + value + "\"");
    }
}
