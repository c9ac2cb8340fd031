package com.tavmoor.testing;

/** Instance-method twins of {@link TestControl}'s calls, for the instance call forms. */
public final class Probe {
    private final String name;

    public Probe() {
        this("probe");
    }

    public Probe(String name) {
        this.name = name;
    }

    public String getName() {
        return name;
    }

    public int echoInt(int value) {
        return TestControl.echoInt(value);
    }

    public long echoLong(long value) {
        return TestControl.echoLong(value);
    }

    public boolean echoBoolean(boolean value) {
        return TestControl.echoBoolean(value);
    }

    public double echoDouble(double value) {
        return TestControl.echoDouble(value);
    }

    public char echoChar(char value) {
        return TestControl.echoChar(value);
    }

    public String echoString(String value) {
        return TestControl.echoString(value);
    }

    public Object echoObject(Object value) {
        return TestControl.echoObject(value);
    }

    public String describeArgs(int i, long j, double d, boolean z, char c, String s, long k) {
        return TestControl.describeArgs(i, j, d, z, c, s, k);
    }

    public void failVoid(String message) {
        TestControl.failVoid(message);
    }

    public int failInt(String message) {
        return TestControl.failInt(message);
    }

    public long failLong(String message) {
        return TestControl.failLong(message);
    }

    public boolean failBoolean(String message) {
        return TestControl.failBoolean(message);
    }

    public double failDouble(String message) {
        return TestControl.failDouble(message);
    }

    public char failChar(String message) {
        return TestControl.failChar(message);
    }

    public Object failObject(String message) {
        return TestControl.failObject(message);
    }

    public String failString(String message) {
        return TestControl.failString(message);
    }
}
