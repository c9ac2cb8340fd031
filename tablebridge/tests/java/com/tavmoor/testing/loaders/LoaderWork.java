package com.tavmoor.testing.loaders;

import com.tavmoor.kosmarin.engine.filedb.IKOSFdbMessageListener;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbException;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbLibLoader;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbMessageTable;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbMessageWatcher;
import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbTableConfig;
import com.tavmoor.testing.FdbRecordingLog;
import com.tavmoor.util.log.ILogFacility;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;

/**
 * What an engine does with the FileDB binding, run inside a class loader of its own (the
 * engine's classes are that loader's too, and so is the library): writes a table of three
 * records, watches it in the raw form twice and in the pair form and reads it with
 * readMessages, with a log facility recording the library's warnings, then lets everything go.
 */
public final class LoaderWork {
    private LoaderWork() {
    }

    static final String[] WIRES = {"8=FIX.4.4|35=D|11=first|", "8=FIX.4.4|35=D|11=second|", "8=FIX.4.4|35=D|11=third|"};

    /** Which of WIRES the bytes hold (their index), or what they are instead. */
    private static String which(byte[] bytes) {
        if (bytes == null) {
            return "null";
        }
        String text = new String(bytes, StandardCharsets.ISO_8859_1);
        for (int i = 0; i < WIRES.length; i++) {
            if (text.contains(WIRES[i])) {
                return Integer.toString(i + 1);
            }
        }
        return "?" + bytes.length;
    }

    /** The records a deployment writes and watches. */
    static final int DEPLOYMENT_RECORDS = 39;

    private static final class Watcher extends JNIFdbMessageWatcher {
        final StringBuilder seen = new StringBuilder();
        final int expected;
        int records;

        Watcher(long handle, int expected) throws JNIFdbException {
            super(new long[] {handle});
            this.expected = expected;
        }

        private int record(int count, byte[][] data) {
            for (int i = 0; i < count; i++) {
                seen.append(' ').append(which(data[i]));
            }
            records += count;
            return count == 0 && records >= expected ? 1 : 0;
        }

        @Override
        public int onGetMessages(int count, long[] timestamps, byte[][] wireMessages, byte[][] nonMetadataFields) {
            return record(count, wireMessages);
        }

        @Override
        public int onGetMessages(int count, int[] readerIndexes, byte[][] records) {
            return record(count, records);
        }
    }

    private static String watch(long table, boolean raw) {
        try {
            Watcher watcher = new Watcher(table, WIRES.length);
            try {
                watcher.watch(new int[] {-1}, raw);
            } finally {
                watcher.uninitialize();
            }
            return watcher.seen.toString();
        } catch (JNIFdbException e) {
            return " " + e.getCode() + ": " + e.getMessage();
        }
    }

    private static String read(long table) {
        StringBuilder seen = new StringBuilder();
        IKOSFdbMessageListener listener = (count, timestamps, wires, nonMetadata) -> {
            for (int i = 0; i < count; i++) {
                seen.append(' ').append(which(wires[i]));
            }
            return 0;
        };
        try {
            JNIFdbMessageTable.readMessages(table, new int[] {1, 2, 3}, 3, listener);
        } catch (JNIFdbException e) {
            seen.append(' ').append(e.getCode()).append(": ").append(e.getMessage());
        }
        return seen.toString();
    }

    /**
     * One deployment's use of the library, with steps (words, any order) before it: "log"
     * installs facility (an ILogFacility) with setLogFacility, "sync" syncs every flush to disk
     * (setDoSyncToDisk); "uninit" calls uninitLibrary at the end. Then it writes count records
     * and watches them in the raw form. "<n> records", n the number of records delivered.
     */
    public static String deploy(String dir, String name, String steps, Object facility) throws JNIFdbException {
        List<String> words = Arrays.asList(steps.split(" "));
        if (words.contains("log")) {
            JNIFdbLibLoader.setLogFacility((ILogFacility) facility);
        }
        if (words.contains("sync")) {
            JNIFdbLibLoader.setDoSyncToDisk(true, 0, 0);
        }
        JNIFdbMessageTable writer = new JNIFdbMessageTable(new JNIFdbTableConfig(name, dir), 2);
        for (int id = 1; id <= DEPLOYMENT_RECORDS; id++) {
            JNIFdbMessageTable.writeMessage(writer.getHandle(), id, id, 0, id, 1700000000000000000L + id, 'D', "D",
                    false, false, "CL" + id, null, "8=FIX.4.4|35=D|11=" + id + "|", null, null, null);
        }
        writer.uninitialize();
        JNIFdbMessageTable reader = new JNIFdbMessageTable(new JNIFdbTableConfig(name, dir), 0);
        int delivered;
        try {
            Watcher watcher = new Watcher(reader.getHandle(), DEPLOYMENT_RECORDS);
            try {
                watcher.watch(new int[] {-1}, true);
            } finally {
                watcher.uninitialize();
            }
            delivered = watcher.records;
        } finally {
            reader.uninitialize();
        }
        if (words.contains("uninit")) {
            JNIFdbLibLoader.uninitLibrary();
        }
        return delivered + " records";
    }

    /**
     * "raw <records> | raw <records> | pairs <records> | read <records>" with each record as the
     * number of its wire message, then the warnings the library logged.
     */
    public static String run(String dir, String name) throws JNIFdbException {
        FdbRecordingLog log = new FdbRecordingLog(false);
        JNIFdbLibLoader.setLogFacility(log);
        JNIFdbMessageTable writer = new JNIFdbMessageTable(new JNIFdbTableConfig(name, dir), 2);
        for (int i = 0; i < WIRES.length; i++) {
            int id = i + 1;
            JNIFdbMessageTable.writeMessage(writer.getHandle(), id, id, 0, id, 1700000000000000000L + id, 'D', "D",
                    false, false, "CL" + id, null, WIRES[i], "58=text", null, null);
        }
        writer.uninitialize();
        JNIFdbMessageTable reader = new JNIFdbMessageTable(new JNIFdbTableConfig(name, dir), 0);
        // The second raw watch uses the record class the first defined (or the first's refusal).
        String result = "raw" + watch(reader.getHandle(), true) + " | raw" + watch(reader.getHandle(), true)
                + " | pairs" + watch(reader.getHandle(), false) + " | read" + read(reader.getHandle());
        reader.uninitialize();
        // The facility holds its loggers until it is released: an engine that stops lets it go.
        JNIFdbLibLoader.uninitLibrary();
        // "level|code|text"; a WARNING line comes in two writes, its head and its message (the
        // watcher's progress lines go to the warning sink too, and are not wanted here).
        StringBuilder warnings = new StringBuilder();
        boolean message = false;
        for (String line : log.lines()) {
            String text = line.substring(line.indexOf('|', line.indexOf('|') + 1) + 1);
            if (line.startsWith("warning|") && (message || text.startsWith("FileDB/C WARNING: "))) {
                warnings.append(text);
                message = !message;
            }
        }
        return warnings.length() == 0 ? result : result + "\n" + warnings;
    }
}
