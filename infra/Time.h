#pragma once

// infra::Time: a broken-down time with milliseconds. The first nine fields mean what struct tm's
// do; convert with toTm() and Time(const std::tm&), field by field (glibc's tm is larger).

#include <ctime>

namespace infra {

class Time {
public:
    int tm_sec = 0;     // 0-59
    int tm_min = 0;
    int tm_hour = 0;
    int tm_mday = 1;    // from 1
    int tm_mon = 0;     // 0 = January
    int tm_year = 0;    // years since 1900
    int tm_wday = 0;
    int tm_yday = 0;
    int tm_isdst = -1;  // -1: not known
    int milliseconds = 0;

    // 1900-01-01 00:00:00.000
    constexpr Time() = default;
    // The nine tm fields, milliseconds 0.
    explicit Time(const std::tm& t);

    // The nine fields as a tm (time-zone extras zero).
    std::tm toTm() const;

    bool operator==(const Time& other) const = default;

    // Every field -1: the system's value for no time.
    static const Time UNDEFINED_TIME;

    // The current second in GMT or local time; milliseconds 0. Return the argument.
    static Time& nowGMT(Time& out);
    static Time& nowLocal(Time& out);
    // The time-zone offset in seconds west of GMT, read when infra is loaded.
    static long gmtOffset();

private:
    constexpr explicit Time(int all)
        : tm_sec(all), tm_min(all), tm_hour(all), tm_mday(all), tm_mon(all), tm_year(all),
          tm_wday(all), tm_yday(all), tm_isdst(all), milliseconds(all) {}
};

inline constexpr Time Time::UNDEFINED_TIME{-1};

}  // namespace infra
