package com.tavmoor.testing;

import com.tavmoor.kosmarin.engine.filedb.jni.JNIFdbLibLoader;
import com.tavmoor.util.log.ILogFacility;
import com.tavmoor.util.log.ILogger;

import java.util.ArrayList;
import java.util.List;

/** A log facility that records every write as "level|code|text" for FileDB tests. */
public final class FdbRecordingLog implements ILogFacility {
    private final List<String> lines = new ArrayList<>();
    private final boolean warningThrows;
    /** The first write replaces the library's facility with this one (null: uninitLibrary)
     * when replaceInFirstWrite is set. */
    public boolean replaceInFirstWrite;
    public ILogFacility replacement;

    public FdbRecordingLog(boolean warningThrows) {
        this.warningThrows = warningThrows;
    }

    private ILogger logger(String level) {
        return (code, message) -> {
            synchronized (lines) {
                lines.add(level + "|" + code + "|" + message);
            }
            if (replaceInFirstWrite) {
                replaceInFirstWrite = false;
                if (replacement != null) {
                    JNIFdbLibLoader.setLogFacility(replacement);
                } else {
                    JNIFdbLibLoader.uninitLibrary();
                }
            }
        };
    }

    @Override
    public ILogger debug() {
        return logger("debug");
    }

    @Override
    public ILogger info() {
        return logger("info");
    }

    @Override
    public ILogger warning() {
        if (warningThrows) {
            throw new IllegalStateException("no warning logger");
        }
        return logger("warning");
    }

    @Override
    public ILogger error() {
        return logger("error");
    }

    public String[] lines() {
        synchronized (lines) {
            return lines.toArray(new String[0]);
        }
    }

    public void clear() {
        synchronized (lines) {
            lines.clear();
        }
    }
}
