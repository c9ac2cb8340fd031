#pragma once

// infra's levelled line logger. A Logger collects the items of one line, starts the line with
// its kind, the local time and the thread id, and writes the finished line to standard output
// (standard error for errors) under one process-wide lock, so lines of different threads never
// interleave. Whether an item is written depends on the process-wide native log level held by
// sysglue (libsysglue.so, bound at run time the first time a level is needed; sysglue pushes
// later changes back).
//
// A Logger is used by one thread at a time. Loggers live in static or automatic storage only.
//
//     Logger log;
//     log << logWarning << "queue " << name << " is full" << flushln;

#include <cstdint>
#include <sstream>
#include <string>

#include "infra/Time.h"

// A moment in seconds since 1970 (0: now) that prints as local "%x %X" time.
class TimeStamp {
public:
    TimeStamp(std::int64_t time = 0);
    std::string str() const;

private:
    std::int64_t time_;
};

class Logger {
public:
    // Kinds of line.
    static constexpr int kDebug = 0;
    static constexpr int kWarning = 1;
    static constexpr int kError = 2;

    // level: 0 minimum, 1 default, 2 maximum, -1 never. A debug line to standard output.
    Logger(int level = 1);
    // Writes the unfinished line, if any.
    virtual ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Appends what a standard output stream prints for item, when the level rule lets it pass:
    // errors always, other kinds when the logger's level is not -1 and at most the global level.
    // The first item of a line brings the line's prefix. Throws InfraException when the global
    // level cannot be bound (sysglue or its subscribeLogger missing); nothing is appended then.
    template <class T>
    Logger& operator<<(const T& item) {
        if (passes()) {
            startLine();
            buffer_ << item;
        }
        return *this;
    }
    // Append directly: no level rule, no line prefix.
    Logger& operator<<(const infra::Time& time);
    Logger& operator<<(const TimeStamp& stamp);
    Logger& operator<<(Logger& (*manipulator)(Logger&));

    void setLevel(int level);

    // The process-wide native log level (-1 none, 0 min, 1 default, 2 max), bound on first use.
    static int getGlobalLogLevel();

    // The format of the time in line prefixes.
    static const char* const kTimeFormat;

private:
    friend Logger& logMin(Logger&);
    friend Logger& logDefault(Logger&);
    friend Logger& logMax(Logger&);
    friend Logger& logWarning(Logger&);
    friend Logger& logErr(Logger&);
    friend Logger& endl(Logger&);
    friend Logger& flush(Logger&);

    // Loggers are never made on the heap; nothing is freed.
    static void operator delete(void*) {}
    static void operator delete[](void*) {}

    void setKind(int kind, int level, std::ostream* target);
    // Writes the buffered line, if any, and returns to line start.
    void flushLine();
    bool passes() const;
    void startLine();
    const std::string& strTime(const infra::Time& time);

    int level_;
    int kind_ = kDebug;
    std::ostream* target_;
    bool atLineStart_ = true;
    std::ostringstream buffer_;
    infra::Time time_;
    std::string timeText_;
};

// Manipulators: the kind, level and target of the next items...
Logger& logMin(Logger& logger);      // debug, level 0, standard output
Logger& logDefault(Logger& logger);  // debug, level 1, standard output
Logger& logMax(Logger& logger);      // debug, level 2, standard output
Logger& logWarning(Logger& logger);  // warning, level 1, standard output
Logger& logErr(Logger& logger);      // error, level 0, standard error
// ...and the end of a line.
Logger& endl(Logger& logger);     // a line break into the buffer
Logger& flush(Logger& logger);    // writes the buffered line
Logger& flushln(Logger& logger);  // endl, then flush

// infra's own logger (level 1), for infra's internal traces; flushed when infra is unloaded.
Logger& infraLogger();
