// Reading a FIX UTCTimestamp (type 19) into a Value, against the C library's strptime + timegm on
// the same text. fillValueFromString tries several formats and discards the failed attempts;
// they must cost no more than the parse itself (aim: at most 3x the C library).

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/RatioReporter.h"
#include "infra/ValuePresentation.h"

namespace {

constexpr int kUTCTimestamp = 19;

// Date and time with milliseconds: the first attempt (no milliseconds) fails, the second reads it.
const std::string kDateTime = "20240131-23:59:58.007";
// Time only: both date-time attempts fail before a time-only format reads it.
const std::string kTimeOnly = "23:59:58.007";

void fillValueFromString(benchmark::State& state, const std::string& text) {
    const ValueDefaultPresentation presentation;
    Value value;
    for (auto _ : state) {
        presentation.fillValueFromString(text, value, kUTCTimestamp);
        benchmark::DoNotOptimize(value.getDoubleValue());
    }
}

// The same reading by hand with the C library: fields by strptime, milliseconds by strtol,
// seconds since 1970 by timegm.
void strptimeTimegm(benchmark::State& state, const std::string& text, const char* format) {
    for (auto _ : state) {
        struct tm fields = {};
        const char* rest = strptime(text.c_str(), format, &fields);
        double milliseconds = -1.0;
        if (rest != nullptr && *rest == '.') {
            milliseconds = static_cast<double>(timegm(&fields)) * 1000.0 +
                           static_cast<double>(std::strtol(rest + 1, nullptr, 10));
        }
        benchmark::DoNotOptimize(milliseconds);
    }
}

BENCHMARK_CAPTURE(fillValueFromString, dateTime, kDateTime);
BENCHMARK_CAPTURE(strptimeTimegm, dateTime, kDateTime, "%Y%m%d-%H:%M:%S");
BENCHMARK_CAPTURE(fillValueFromString, timeOnly, kTimeOnly);
BENCHMARK_CAPTURE(strptimeTimegm, timeOnly, kTimeOnly, "%H:%M:%S");

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTime ratios (aim: at most 3x):\n");
    reporter.printRatio("fillValueFromString / strptime + timegm, date-time",
                        "fillValueFromString/dateTime", "strptimeTimegm/dateTime");
    reporter.printRatio("fillValueFromString / strptime + timegm, time only",
                        "fillValueFromString/timeOnly", "strptimeTimegm/timeOnly");
    benchmark::Shutdown();
    return 0;
}
