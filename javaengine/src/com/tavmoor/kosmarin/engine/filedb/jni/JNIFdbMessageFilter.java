package com.tavmoor.kosmarin.engine.filedb.jni;

import java.util.LinkedHashMap;
import java.util.Map;

/**
 * A message query as the native side reads it through its getters; every criterion left null
 * takes no part. String and numeric criteria are kept per field id.
 */
public class JNIFdbMessageFilter {
    /** The criteria of one string field. */
    public static final class StringCriteria {
        public String[] values;
        public String[] minValues;
        public String[] maxValues;
        public Boolean includeNull = Boolean.FALSE;
        public Boolean ignoreCase = Boolean.FALSE;
    }

    /** The criteria of one numeric field: type 1 uses the double arrays, type 2 the long ones. */
    public static final class NumericCriteria {
        public Integer valuesType;
        public Boolean includeNull = Boolean.FALSE;
        public double[] doubleMinValues;
        public double[] doubleMaxValues;
        public double[] doubleValues;
        public long[] longMinValues;
        public long[] longMaxValues;
        public long[] longValues;
    }

    public Boolean iterateBackward;
    public Integer beginSeqNum;
    public Integer endSeqNum;
    public int[] startMessageIds;
    public int[] endMessageIds;
    public Integer startMessageId;
    public Integer endMessageId;
    public String[] excludeMsgTypes;
    public Long startingTime;
    public Long endingTime;
    public Boolean isPossDupFlag;
    public final Map<Integer, StringCriteria> stringFields = new LinkedHashMap<>();
    public final Map<Integer, NumericCriteria> numericFields = new LinkedHashMap<>();

    public StringCriteria stringField(int id) {
        return stringFields.computeIfAbsent(id, k -> new StringCriteria());
    }

    public NumericCriteria numericField(int id) {
        return numericFields.computeIfAbsent(id, k -> new NumericCriteria());
    }

    public Boolean getIterateBackward() {
        return iterateBackward;
    }

    public Integer getBeginSeqNum() {
        return beginSeqNum;
    }

    public Integer getEndSeqNum() {
        return endSeqNum;
    }

    public int[] getStringFieldsIds() {
        return ids(stringFields);
    }

    public String[] getStringFieldValues(int id) {
        return stringField(id).values;
    }

    public String[] getStringFieldMinValues(int id) {
        return stringField(id).minValues;
    }

    public String[] getStringFieldMaxValues(int id) {
        return stringField(id).maxValues;
    }

    public Boolean getStringFieldIncludeNull(int id) {
        return stringField(id).includeNull;
    }

    public Boolean getStringFieldIgnoreCase(int id) {
        return stringField(id).ignoreCase;
    }

    public int[] getStartMessageIds() {
        return startMessageIds;
    }

    public int[] getEndMessageIds() {
        return endMessageIds;
    }

    public Integer getStartMessageId() {
        return startMessageId;
    }

    public Integer getEndMessageId() {
        return endMessageId;
    }

    public String[] getExcludeMsgTypes() {
        return excludeMsgTypes;
    }

    public Long getStartingTime() {
        return startingTime;
    }

    public Long getEndingTime() {
        return endingTime;
    }

    public Boolean getIsPossDupFlag() {
        return isPossDupFlag;
    }

    public int[] getNumericFieldsIds() {
        return ids(numericFields);
    }

    public Integer getNumericFieldValuesType(int id) {
        return numericField(id).valuesType;
    }

    public Boolean getNumericFieldIncludeNull(int id) {
        return numericField(id).includeNull;
    }

    public double[] getDoubleNumericFieldMinValues(int id) {
        return numericField(id).doubleMinValues;
    }

    public double[] getDoubleNumericFieldMaxValues(int id) {
        return numericField(id).doubleMaxValues;
    }

    public double[] getDoubleNumericFieldValues(int id) {
        return numericField(id).doubleValues;
    }

    public long[] getLongNumericFieldMinValues(int id) {
        return numericField(id).longMinValues;
    }

    public long[] getLongNumericFieldMaxValues(int id) {
        return numericField(id).longMaxValues;
    }

    public long[] getLongNumericFieldValues(int id) {
        return numericField(id).longValues;
    }

    private static int[] ids(Map<Integer, ?> map) {
        if (map.isEmpty()) {
            return null;
        }
        return map.keySet().stream().mapToInt(Integer::intValue).toArray();
    }
}
