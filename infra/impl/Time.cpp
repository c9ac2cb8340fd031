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

Time& Time::nowGMT(Time& out) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    out = Time(t);
    return out;
}

Time& Time::nowLocal(Time& out) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    out = Time(t);
    return out;
}

long Time::gmtOffset() {
    (void)timeZoneRead;
    return timezone;
}

}  // namespace infra
