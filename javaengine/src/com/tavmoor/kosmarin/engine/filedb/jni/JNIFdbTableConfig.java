package com.tavmoor.kosmarin.engine.filedb.jni;

/** A table's configuration as the native side reads it through its getters. */
public class JNIFdbTableConfig {
    private final String tableName;
    private final String dbRoot;
    private String[] replicasDbRoots;
    private String[] stringFieldsNames;
    private String[] numericFieldsNames;
    private int[] sessionInfoTableTags;

    public JNIFdbTableConfig(String tableName, String dbRoot) {
        this.tableName = tableName;
        this.dbRoot = dbRoot;
    }

    public JNIFdbTableConfig withReplicas(String... roots) {
        replicasDbRoots = roots;
        return this;
    }

    public JNIFdbTableConfig withStringFields(String... names) {
        stringFieldsNames = names;
        return this;
    }

    public JNIFdbTableConfig withNumericFields(String... names) {
        numericFieldsNames = names;
        return this;
    }

    public JNIFdbTableConfig withSessionInfoTags(int... tags) {
        sessionInfoTableTags = tags;
        return this;
    }

    public String getTableName() {
        return tableName;
    }

    public String getDbRoot() {
        return dbRoot;
    }

    public String[] getReplicasDbRoots() {
        return replicasDbRoots;
    }

    public String[] getStringFieldsNames() {
        return stringFieldsNames;
    }

    public String[] getNumericFieldsNames() {
        return numericFieldsNames;
    }

    public int[] getSessionInfoTableTags() {
        return sessionInfoTableTags;
    }
}
