/*
 * Converts numbers, times and text, and reads files, environment variables and process ids. A time
 * has two forms: a Time of calendar fields, and a double counting milliseconds since 1970 in UTC,
 * with -1.0 for the undefined time. timeToDouble and doubleToTime link the two, and the
 * conversions between local time and GMT build on them. Methods with an out parameter return a
 * reference to it, so that calls can be nested.
 */
#include "infra/UtilityFunctions.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "Numbers.h"
#include "TimeParse.h"
#include "infra/InfraException.h"

using infra::Time;

UtilityFunctions::UtilityFunctions() = default;
UtilityFunctions::UtilityFunctions(const UtilityFunctions&) = default;
UtilityFunctions& UtilityFunctions::operator=(const UtilityFunctions&) = default;
UtilityFunctions::~UtilityFunctions() = default;

std::string& UtilityFunctions::longToString(std::int64_t value, std::string& out) {
    out = std::to_string(value);
    return out;
}

std::string& UtilityFunctions::doubleToString(double value, std::string& out) {
    out = infra::detail::fixedText(value, 6);
    return out;
}

// The buffer must have room for 34 characters: a sign, 32 binary digits and the terminator. A
// radix outside 2 to 35 yields an empty string.
char* UtilityFunctions::itoa(int value, char* buffer, int radix) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (radix < 2 || radix > 35) {
        buffer[0] = '\0';
        return buffer;
    }
    // The magnitude as unsigned, so that the most negative int has its digits too.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    char reversed[33];
    int count = 0;
    // Digits come lowest first and are reversed below: 26 in radix 16 gives 'a', then '1', written
    // as "1a". The body runs once even for 0, which yields "0".
    do {
        reversed[count++] = digits[magnitude % static_cast<unsigned>(radix)];
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude != 0);
    char* at = buffer;
    if (value < 0) {
        *at++ = '-';
    }
    while (count > 0) {
        *at++ = reversed[--count];
    }
    *at = '\0';
    return buffer;
}

std::int64_t UtilityFunctions::stringToLong(const char* text) {
    return text == nullptr ? 0 : infra::detail::readLeadingInteger(text);
}

double UtilityFunctions::timeToDouble(const Time& time) {
    if (time == Time::UNDEFINED_TIME) {
        return -1.0;
    }
    // The fields are read as UTC, so the machine's time zone has no influence. 1.5 seconds after
    // the start of 1970 gives 1 * 1000.0 + 500 = 1500.0.
    std::tm t = time.toTm();
    t.tm_isdst = 0;
    return static_cast<double>(timegm(&t)) * 1000.0 + time.milliseconds;
}

Time& UtilityFunctions::doubleToTime(double milliseconds, Time& out) {
    // Whole seconds rounded down, so that times before 1970 keep milliseconds 0-999.
    // -1.0 is the undefined time; beyond about 3e9 years the runtime has no broken-down time.
    const double seconds = std::floor(milliseconds / 1000.0);
    std::tm t{};
    // The comparison is negated so that NaN, for which it is false, also stops here, before a cast
    // to time_t that would be undefined for it.
    if (milliseconds == -1.0 || !(std::fabs(seconds) < 1e17)) {
        out = Time::UNDEFINED_TIME;
        return out;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    if (gmtime_r(&whole, &t) == nullptr) {
        out = Time::UNDEFINED_TIME;
        return out;
    }
    out = Time(t);
    // For -1500.0, seconds is floor(-1.5) = -2, and -1500 + 2000 leaves 500; seconds truncated to
    // -1 would have left -500.
    out.milliseconds = static_cast<int>(milliseconds - seconds * 1000.0);
    return out;
}

std::string& UtilityFunctions::timeToString(const std::string& format, const Time& time,
                                            std::string& out) {
    std::string expanded = format;
    // Here %s means milliseconds, while glibc's strftime prints seconds since 1970 for it, so it
    // is replaced beforehand. Only the first one is; 7 becomes "007".
    const std::string::size_type at = expanded.find("%s");
    if (at != std::string::npos) {
        char millis[16];
        std::snprintf(millis, sizeof millis, "%03d", time.milliseconds);
        expanded.replace(at, 2, millis);
    }
    const std::tm t = time.toTm();
    char buffer[256];
    const std::size_t length = std::strftime(buffer, sizeof buffer, expanded.c_str(), &t);
    // A length of 0 means that the text was empty or did not fit in buffer. out then keeps its old
    // content, so callers who cannot accept that clear it first.
    if (length != 0) {
        out.assign(buffer, length);
    }
    return out;
}

Time& UtilityFunctions::stringToTime(const std::string& format, const std::string& text,
                                     Time& out) {
    std::uint64_t position = 0;
    return stringToTime(format, text, out, position);
}

Time& UtilityFunctions::stringToTime(const std::string& format, const std::string& text, Time& out,
                                     std::uint64_t& position) {
    using infra::detail::TimeParseStatus;
    const infra::detail::TimeParseResult result = infra::detail::parseTime(format, text, out);
    // Empty text is not an error: position keeps its value, and so does out.
    if (result.status == TimeParseStatus::EmptyText) {
        return out;
    }
    // Set before the throw, so that a caller who catches the exception still learns how far the
    // text was read.
    position = result.position;
    if (result.status != TimeParseStatus::Parsed) {
        throw InfraException(infra::detail::timeParseMessage(result, format, text));
    }
    return out;
}

Time& UtilityFunctions::timeLocalToGMT(const Time& local, Time& out) {
    if (local == Time::UNDEFINED_TIME) {
        out = Time::UNDEFINED_TIME;
        return out;
    }
    std::tm t = local.toTm();
    t.tm_isdst = -1;  // the runtime decides about daylight saving
    // mktime reads the fields as local time and returns UTC seconds, which doubleToTime spells out
    // as UTC fields. local is read completely before out is written, so both may be the same
    // object.
    const std::time_t seconds = std::mktime(&t);
    return doubleToTime(static_cast<double>(seconds) * 1000.0 + local.milliseconds, out);
}

Time& UtilityFunctions::timeGMTToLocal(const Time& gmt, Time& out) {
    if (gmt == Time::UNDEFINED_TIME) {
        out = Time::UNDEFINED_TIME;
        return out;
    }
    const int milliseconds = gmt.milliseconds;
    // Whole seconds rounded down, as in doubleToTime; gmt's milliseconds are kept apart.
    const std::time_t seconds =
        infra::detail::saturatingTruncate<std::time_t>(std::floor(timeToDouble(gmt) / 1000.0));
    std::tm t{};
    if (localtime_r(&seconds, &t) == nullptr) {
        out = Time::UNDEFINED_TIME;
        return out;
    }
    out = Time(t);
    out.milliseconds = milliseconds;
    return out;
}

std::string UtilityFunctions::vectorToString(const std::vector<std::string>& items,
                                             const std::string& separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            joined += separator;
        }
        joined += items[i];
    }
    return joined;
}

int UtilityFunctions::indexOf(const std::vector<std::string>& items, const std::string& text) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Runs of delimiters count as one and those at either end are skipped, so no token is empty:
// ",a,,b" split at "," gives "a" and "b".
std::vector<std::string> UtilityFunctions::getTokens(const std::string& text,
                                                     const std::string& delimiters) {
    std::vector<std::string> tokens;
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::string::size_type end = text.find_first_of(delimiters, start);
        // For a last token without a delimiter after it, end is npos: substr stops at the end of
        // the text, and the next search finds nothing, which ends the loop.
        tokens.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(delimiters, end);
    }
    return tokens;
}

// Delimiters lose their meaning inside quotes. Quotes are dropped and need not enclose a whole
// token: with "," as delimiter and "'" as quote, "x'a,b'y,,z" gives "xa,by" and "z". Empty tokens
// are left out, and an unclosed quote runs to the end of the text.
std::vector<std::string> UtilityFunctions::getTokens(const std::string& text,
                                                     const std::string& delimiters,
                                                     const std::string& quotes) {
    std::vector<std::string> tokens;
    std::string token;
    bool inQuote = false;
    char openingQuote = 0;
    for (const char c : text) {
        bool append = true;
        bool finished = false;
        // Inside an open quote, a different quote character matches neither branch and is kept as
        // text.
        if (quotes.find(c) != std::string::npos) {
            if (!inQuote) {
                inQuote = true;
                openingQuote = c;
                append = false;
            } else if (c == openingQuote) {
                inQuote = false;
                append = false;
            }
        }
        // A closing quote that is also a delimiter ends the token as a delimiter does.
        if (!inQuote && delimiters.find(c) != std::string::npos) {
            append = false;
            finished = !token.empty();
        }
        if (append) {
            token += c;
        }
        if (finished) {
            tokens.push_back(std::move(token));
            token.clear();
        }
    }
    if (!token.empty()) {
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Replaces markers and name together, from left to right. With "${" and "}" as markers and X set
// to "12", "a${X}b" has start 1, nameStart 3 and end 4; four characters give way to two, leaving
// "a12b" and from at 3.
std::string& UtilityFunctions::expandEnvironmentVariables(std::string& text, const char* open,
                                                          const char* close) {
    // The warning shows the text as the caller gave it: a partly expanded text may already hold
    // the value of an earlier variable.
    if (open == nullptr || close == nullptr || *open == '\0' || *close == '\0') {
        return text;  // an empty marker would match everywhere
    }
    const std::string original = text;
    const std::string openMarker(open);
    const std::string closeMarker(close);
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type start = text.find(openMarker, from);
        if (start == std::string::npos) {
            break;
        }
        const std::string::size_type nameStart = start + openMarker.size();
        const std::string::size_type end = text.find(closeMarker, nameStart);
        if (end == std::string::npos) {
            break;
        }
        const std::string name = text.substr(nameStart, end - nameStart);
        std::string value;
        // An empty name is removed with its markers, without a warning.
        if (!name.empty()) {
            if (const char* defined = std::getenv(name.c_str())) {
                value = defined;
            } else {
                std::cout << "\nConfiguration warning: environment variable \"" << name
                          << "\" referenced in string \"" << original << "\" as \"" << openMarker
                          << name << closeMarker
                          << "\" is not defined and therefore replaced by empty value.\n"
                          << std::flush;
            }
        }
        text.replace(start, end + closeMarker.size() - start, value);
        // Searching on behind the inserted value leaves markers within it unexpanded; a variable
        // that refers to itself would otherwise keep the loop going forever.
        from = start + value.size();
    }
    return text;
}

long UtilityFunctions::getProcessId() { return static_cast<long>(getpid()); }

long UtilityFunctions::getThreadId() { return static_cast<long>(gettid()); }

long UtilityFunctions::getSmartThreadId() { return getThreadId(); }

std::string UtilityFunctions::readFile(const char* path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        path != nullptr ? std::fopen(path, "rb") : nullptr, &std::fclose);
    // A directory opens for reading here but has no content to read: it cannot be opened as
    // a file, and saying so beats an empty text.
    struct stat status {};
    if (!file || (fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode))) {
        throw InfraException(std::string("Unable to read from ") +
                             (path != nullptr ? path : "(null)"));
    }
    constexpr std::size_t blockSize = 4095;
    std::string content;
    char block[blockSize];
    for (;;) {
        const std::size_t count = std::fread(block, 1, blockSize, file.get());
        // Of each block, the bytes before its first NUL are appended. count is the limit because
        // block has no terminator.
        content.append(block, strnlen(block, count));
        if (count < blockSize) {
            break;
        }
    }
    return content;
}

// Rounds to a number of significant digits, but never to the left of the decimal point. n counts
// the digits before the point, or, negated, the zeros right after it. 123.456 with 5 digits has n
// = 3 and 2 places: floor(12345.6 + 0.5) / 100 = 123.46. 12345 with 2 digits has 0 places and
// stays as it is.
double UtilityFunctions::roundToDigits(double x, int digits) {
    if (x == 0.0 || !std::isfinite(x)) {
        return x;
    }
    const double magnitude = std::fabs(x);
    int n = 0;
    for (double whole = std::floor(magnitude); whole >= 1.0; whole = std::floor(whole / 10.0)) {
        ++n;
    }
    if (n == 0) {
        // 0.00123 reaches 1.23 after two decrements, so n is -2; 2 digits then need 4 places and
        // give 0.0012.
        for (double scaled = magnitude * 10.0; scaled < 1.0; scaled *= 10.0) {
            --n;
        }
    }
    static constexpr double powersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    // In 64 bits: digits may be anywhere in the int range and n is below 0 for fractions.
    const std::int64_t places = std::max<std::int64_t>(std::int64_t{digits} - n, 0);
    const double factor =
        places < 8 ? powersOfTen[places] : std::pow(10.0, static_cast<double>(places));
    const double scaled = x * factor;
    // Below about 1e-300 the factor or the product leaves the double range: nothing to round.
    if (!std::isfinite(scaled)) {
        return x;
    }
    // Halves go towards positive infinity: with 1 digit, 2.5 becomes 3 and -2.5 becomes -2.
    return std::floor(scaled + 0.5) / factor;
}
