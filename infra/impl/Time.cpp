/*
 * Converts between Time and std::tm and fills a Time from the system clock, in UTC or local time.
 * The clock is read in whole seconds, so milliseconds come out as 0.
 */
#include "infra/Time.h"

namespace infra {

namespace {

// Read the time-zone settings while the library loads, so gmtOffset() is valid at once.
const bool timeZoneRead = [] {
    tzset();
    return true;
}();

}  // namespace

Time::Time(const std::tm& t)
    : tm_sec(t.tm_sec), tm_min(t.tm_min), tm_hour(t.tm_hour), tm_mday(t.tm_mday),
      tm_mon(t.tm_mon), tm_year(t.tm_year), tm_wday(t.tm_wday), tm_yday(t.tm_yday),
      tm_isdst(t.tm_isdst), milliseconds(0) {}

std::tm Time::toTm() const {
    // Zeroed first, so that platform members with no counterpart in Time are not left
    // indeterminate. The milliseconds are lost here.
    std::tm t{};
    t.tm_sec = tm_sec;
    t.tm_min = tm_min;
    t.tm_hour = tm_hour;
    t.tm_mday = tm_mday;
    t.tm_mon = tm_mon;
    t.tm_year = tm_year;
    t.tm_wday = tm_wday;
    t.tm_yday = tm_yday;
    t.tm_isdst = tm_isdst;
    return t;
}

namespace {

Time& now(Time& out, std::tm* (*brokenDown)(const std::time_t*, std::tm*)) {
    const std::time_t seconds = std::time(nullptr);
    std::tm t{};
    brokenDown(&seconds, &t);
    out = Time(t);
    return out;
}

}  // namespace

Time& Time::nowGMT(Time& out) { return now(out, &gmtime_r); }

Time& Time::nowLocal(Time& out) { return now(out, &localtime_r); }

long Time::gmtOffset() {
    (void)timeZoneRead;
    // Seconds west of UTC, daylight saving not counted: UTC+1 gives -3600.
    return timezone;
}

}  // namespace infra
