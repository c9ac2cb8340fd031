package com.tavmoor.testing;

import com.tavmoor.util.log.ILogFacility;
import com.tavmoor.util.log.ILogger;

import java.util.ArrayList;
import java.util.List;

/** A log facility that records every write as "level|code|text" for FileDB tests. */
public final class FdbRecordingLog implements ILogFacility {
    private final List<String> lines = new ArrayList<>();
    private final boolean warningThrows;

    public FdbRecordingLog(boolean warningThrows) {
        this.warningThrows = warningThrows;
    }

    private ILogger logger(String level) {
        return (code, message) -> {
            synchronized (lines) {
                lines.add(level + "|" + code + "|" + message);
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
