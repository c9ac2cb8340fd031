package com.tavmoor.util.log;

/** One level's output channel of a log facility. */
public interface ILogger {
    void write(int level, Object message);
}
