package com.tavmoor.kosmarin.engine;

/** The name of a connection, as events carry it. */
public final class KOSConnectionName {
    private final String name;

    public KOSConnectionName(String name) {
        this.name = name;
    }

    public String getName() {
        return name;
    }

    @Override
    public String toString() {
        return name;
    }
}
