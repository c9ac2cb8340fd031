package com.tavmoor.testing;

/** A table configuration whose getDbRoot throws, for the native side's error path. */
public final class FdbThrowingConfig {
    public String getTableName() {
        return "t";
    }

    public String getDbRoot() {
        throw new IllegalStateException("no root");
    }

    public String[] getReplicasDbRoots() {
        return null;
    }

    public String[] getStringFieldsNames() {
        return null;
    }

    public String[] getNumericFieldsNames() {
        return null;
    }

    public int[] getSessionInfoTableTags() {
        return null;
    }
}
