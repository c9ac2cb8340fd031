package com.tavmoor.util.log;

/** The four loggers that native libraries write to. */
public interface ILogFacility {
    ILogger debug();

    ILogger info();

    ILogger warning();

    ILogger error();
}
