#pragma once

// Static conversion and text helpers. Times are milliseconds since 1970-01-01 00:00:00 GMT held
// in a double, -1.0 being the undefined time. Functions that take an output reference fill it
// and return it. No function keeps state between calls; all may run on several threads at once.

#include <cstdint>
#include <string>
#include <vector>

#include "infra/Time.h"

class UtilityFunctions {
public:
    // Decimal text.
    static std::string& longToString(std::int64_t value, std::string& out);
    // Fixed notation with 6 decimals.
    static std::string& doubleToString(double value, std::string& out);
    // Digits of value in radix 2..35 (lower case, '-' for negatives), zero-terminated into the
    // caller's buffer (at least 34 bytes); any other radix gives an empty text. Returns buffer.
    static char* itoa(int value, char* buffer, int radix);
    // Leading blanks, an optional sign, digits up to the first non-digit (0 when none);
    // saturates at the 64-bit range.
    static std::int64_t stringToLong(const char* text);

    // -1.0 for UNDEFINED_TIME; otherwise the calendar fields read as GMT (out-of-range fields
    // carry over), in milliseconds.
    static double timeToDouble(const infra::Time& time);
    // Inverse of timeToDouble: GMT fields; -1.0 gives UNDEFINED_TIME.
    static infra::Time& doubleToTime(double milliseconds, infra::Time& out);
    // strftime with the first "%s" standing for the zero-padded milliseconds. A result that is
    // empty or longer than 255 characters leaves out unchanged.
    static std::string& timeToString(const std::string& format, const infra::Time& time,
                                     std::string& out);
    // Parses text by format (%Y %m %d %H %M %S %s, fixed widths). An empty text leaves out
    // untouched. Throws InfraException naming what did not match.
    static infra::Time& stringToTime(const std::string& format, const std::string& text,
                                     infra::Time& out);
    // The same, with position set to how far the parse got, also when it throws.
    static infra::Time& stringToTime(const std::string& format, const std::string& text,
                                     infra::Time& out, std::uint64_t& position);
    static infra::Time& timeLocalToGMT(const infra::Time& local, infra::Time& out);
    static infra::Time& timeGMTToLocal(const infra::Time& gmt, infra::Time& out);

    static std::string vectorToString(const std::vector<std::string>& items,
                                      const std::string& separator);
    // Index of the first element equal to text, -1 when none.
    static int indexOf(const std::vector<std::string>& items, const std::string& text);
    // The maximal runs of characters not in delimiters; never an empty token.
    static std::vector<std::string> getTokens(const std::string& text,
                                              const std::string& delimiters);
    // The same, where a quote character opens a run (closed by the same character) in which
    // delimiters are kept; quote characters are removed, an unclosed quote runs to the end.
    static std::vector<std::string> getTokens(const std::string& text,
                                              const std::string& delimiters,
                                              const std::string& quotes);
    // Replaces every open + NAME + close by the environment variable NAME, in place; an
    // undefined variable becomes empty with a warning on standard output. Inserted values are
    // not scanned again.
    static std::string& expandEnvironmentVariables(std::string& text, const char* open,
                                                   const char* close);

    static long getProcessId();
    static long getThreadId();
    // The thread id that log lines show: getThreadId().
    static long getSmartThreadId();

    // The file's content; each 4095-byte block is taken up to its first zero byte.
    // Throws InfraException "Unable to read from " + path when it cannot be opened as a file
    // (a directory included).
    static std::string readFile(const char* path);
    // x rounded half up to `digits` significant digits; integers at the least.
    static double roundToDigits(double x, int digits);

protected:
    UtilityFunctions();
    UtilityFunctions(const UtilityFunctions& other);
    UtilityFunctions& operator=(const UtilityFunctions& other);
    virtual ~UtilityFunctions();
};
