/*
 * Checks the conversions around Time, calendar fields with milliseconds: to a double of
 * milliseconds since 1970, between local time and GMT, and to and from formatted text. makeTime()
 * builds the expected moments and sameMoment() compares them without the fields that follow from
 * the date. Zone-dependent tests run once per zone through TimeZoneTest, which changes TZ for the
 * whole process and sets UTC afterwards. The parsing tests also check the position output, which
 * tells how far the text was read on success and on failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "infra/InfraException.h"
#include "infra/UtilityFunctions.h"

using infra::Time;

namespace {

// Takes the year and month as written and stores them the way std::tm counts: 2024 and 1 become
// tm_year 124 and tm_mon 0. Nothing is normalised, so hour 24 or second 61 stays as given.
Time makeTime(int year, int month, int day, int hour, int minute, int second, int millis) {
    Time t;
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.milliseconds = millis;
    return t;
}

// The calendar fields and milliseconds (week day, year day and daylight flag aside).
::testing::AssertionResult sameMoment(const Time& actual, const Time& expected) {
    if (actual.tm_year == expected.tm_year && actual.tm_mon == expected.tm_mon &&
        actual.tm_mday == expected.tm_mday && actual.tm_hour == expected.tm_hour &&
        actual.tm_min == expected.tm_min && actual.tm_sec == expected.tm_sec &&
        actual.milliseconds == expected.milliseconds) {
        return ::testing::AssertionSuccess();
    }
    std::string text;
    UtilityFunctions::timeToString("%Y-%m-%d %H:%M:%S.%s", actual, text);
    return ::testing::AssertionFailure() << "got " << text;
}

// Runs a test under the time zone of its parameter.
class TimeZoneTest : public ::testing::TestWithParam<const char*> {
protected:
    // tzset() makes the C library read the changed TZ; without it conversions could go on with the
    // zone loaded earlier.
    void SetUp() override {
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

INSTANTIATE_TEST_SUITE_P(Zones, TimeZoneTest,
                         ::testing::Values("UTC", "Asia/Tokyo", "America/New_York"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // Asia/Tokyo becomes Asia_Tokyo.
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '/') c = '_';
                             }
                             return name;
                         });

TEST_P(TimeZoneTest, MillisecondsSince1970AreTheSameInEveryZone) {
    // The milliseconds count forwards before 1970 too: 23:59:58.500 on the last day of 1969 is
    // -2000 + 500 = -1500.
    const struct {
        Time time;
        double milliseconds;
    } cases[] = {
        {makeTime(1970, 1, 1, 0, 0, 0, 0), 0.0},
        {makeTime(1970, 1, 1, 0, 30, 0, 0), 1800000.0},
        {makeTime(1970, 1, 2, 0, 0, 0, 123), 86400123.0},
        {makeTime(2024, 1, 31, 23, 59, 58, 7), 1706745598007.0},
        {makeTime(2024, 2, 29, 12, 0, 0, 999), 1709208000999.0},
        {makeTime(2024, 7, 1, 12, 0, 0, 500), 1719835200500.0},  // summer time in New York
        {makeTime(2038, 1, 19, 3, 14, 8, 0), 2147483648000.0},   // past 32-bit seconds
        {makeTime(1969, 12, 31, 23, 59, 58, 500), -1500.0},
    };
    for (const auto& c : cases) {
        std::string text;
        SCOPED_TRACE(UtilityFunctions::timeToString("%Y%m%d-%H:%M:%S.%s", c.time, text));
        EXPECT_EQ(UtilityFunctions::timeToDouble(c.time), c.milliseconds);
        Time back;
        EXPECT_TRUE(sameMoment(UtilityFunctions::doubleToTime(c.milliseconds, back), c.time));
        EXPECT_EQ(back.tm_isdst, 0);
    }

    // -1.0 stands for the undefined time in both directions, so the moment one millisecond before
    // 1970 cannot be told from it.
    EXPECT_EQ(UtilityFunctions::timeToDouble(Time::UNDEFINED_TIME), -1.0);
    Time undefined;
    EXPECT_EQ(UtilityFunctions::doubleToTime(-1.0, undefined), Time::UNDEFINED_TIME);

    // Fields beyond their ranges carry over; week day, year day and daylight flag are ignored.
    Time overflowing = makeTime(1970, 1, 1, 24, 0, 61, 0);
    // 24 hours and 61 seconds make 86400 + 61 = 86461 seconds; a daylight flag that was heeded
    // could move this by an hour.
    overflowing.tm_isdst = 1;
    overflowing.tm_wday = 5;
    EXPECT_EQ(UtilityFunctions::timeToDouble(overflowing), 86461000.0);
}

TEST_P(TimeZoneTest, LocalAndGMTConvertBothWays) {
    const std::string zone = GetParam();
    // The columns of a row are one moment on three clocks. New York is five hours behind in
    // January and four in July, so 12:00 GMT there gives 08:00.
    const struct {
        Time gmt;
        Time tokyo;
        Time newYork;
    } cases[] = {
        {makeTime(2024, 1, 31, 23, 59, 58, 7), makeTime(2024, 2, 1, 8, 59, 58, 7),
         makeTime(2024, 1, 31, 18, 59, 58, 7)},
        {makeTime(2024, 7, 1, 12, 0, 0, 250), makeTime(2024, 7, 1, 21, 0, 0, 250),
         makeTime(2024, 7, 1, 8, 0, 0, 250)},
        {makeTime(1970, 1, 2, 0, 0, 0, 0), makeTime(1970, 1, 2, 9, 0, 0, 0),
         makeTime(1970, 1, 1, 19, 0, 0, 0)},
        {makeTime(1969, 12, 31, 23, 59, 58, 500), makeTime(1970, 1, 1, 8, 59, 58, 500),
         makeTime(1969, 12, 31, 18, 59, 58, 500)},
    };
    for (const auto& c : cases) {
        // UTC falls through to the GMT column, where both conversions must change nothing.
        const Time& local = zone == "Asia/Tokyo" ? c.tokyo
                            : zone == "America/New_York" ? c.newYork
                                                         : c.gmt;
        Time out;
        EXPECT_TRUE(sameMoment(UtilityFunctions::timeGMTToLocal(c.gmt, out), local));
        EXPECT_TRUE(sameMoment(UtilityFunctions::timeLocalToGMT(local, out), c.gmt));
    }
    Time out;
    EXPECT_EQ(UtilityFunctions::timeGMTToLocal(Time::UNDEFINED_TIME, out), Time::UNDEFINED_TIME);
    EXPECT_EQ(UtilityFunctions::timeLocalToGMT(Time::UNDEFINED_TIME, out), Time::UNDEFINED_TIME);

    // The current local time is the current GMT time shifted by the zone.
    Time gmtNow;
    Time localNow;
    Time expected;
    for (int attempt = 0; attempt < 3; ++attempt) {  // the second may turn in between
        Time::nowGMT(gmtNow);
        Time::nowLocal(localNow);
        UtilityFunctions::timeGMTToLocal(gmtNow, expected);
        if (sameMoment(localNow, expected)) {
            break;
        }
    }
    // Judges the last attempt, so three unlucky readings in a row still fail.
    EXPECT_TRUE(sameMoment(localNow, expected));

    // The offset is what must be added to local time to get GMT, hence negative east of Greenwich;
    // New York's stays at five hours in summer as well.
    const long offset = zone == "Asia/Tokyo" ? -9 * 3600 : zone == "America/New_York" ? 5 * 3600 : 0;
    EXPECT_EQ(Time::gmtOffset(), offset);
}

TEST(TimeTest, ConstructionAndNow) {
    const Time origin;
    EXPECT_TRUE(sameMoment(origin, makeTime(1900, 1, 1, 0, 0, 0, 0)));
    EXPECT_EQ(origin.tm_isdst, -1);
    EXPECT_NE(origin, Time::UNDEFINED_TIME);

    // tm_mon stays 0, so this is 5 January 2024, whose zero-based day of the year is 4.
    std::tm t{};
    t.tm_year = 124;
    t.tm_mday = 5;
    t.tm_yday = 4;
    const Time fromTm(t);
    EXPECT_EQ(fromTm.tm_yday, 4);
    EXPECT_EQ(fromTm.milliseconds, 0);
    EXPECT_EQ(fromTm.toTm().tm_mday, 5);

    // Whole seconds on both sides, as nowGMT() leaves the milliseconds at 0; a finer start time
    // could lie after the result.
    const double before = static_cast<double>(std::time(nullptr)) * 1000.0;
    Time now;
    Time::nowGMT(now);
    EXPECT_EQ(now.milliseconds, 0);
    const double at = UtilityFunctions::timeToDouble(now);
    EXPECT_GE(at, before);
    EXPECT_LE(at, before + 5000.0);
}

TEST(TimeToStringTest, MillisecondDirectiveAndLimits) {
    const Time t = makeTime(2024, 1, 31, 23, 59, 58, 7);
    std::string out;
    // %s means milliseconds padded to three digits here, so 7 is written as 007.
    EXPECT_EQ(UtilityFunctions::timeToString("%Y%m%d-%H:%M:%S.%s", t, out), "20240131-23:59:58.007");
    Time five = t;
    five.milliseconds = 5;
    EXPECT_EQ(UtilityFunctions::timeToString("%H:%M:%S.%s", five, out), "23:59:58.005");
    // Empty and overlong results leave the output as it was.
    out = "kept";
    EXPECT_EQ(UtilityFunctions::timeToString("", t, out), "kept");
    EXPECT_EQ(UtilityFunctions::timeToString(std::string(300, 'x'), t, out), "kept");
    // 255 characters are still written in full, while 300 above are not written at all.
    EXPECT_EQ(UtilityFunctions::timeToString(std::string(255, 'x'), t, out), std::string(255, 'x'));
}

TEST(StringToTimeTest, ParsesFixedWidthFields) {
    Time t;
    t.tm_wday = 3;
    t.tm_yday = 77;
    // A value that parsing must replace; the 21 expected below is the length of the whole text.
    std::uint64_t position = 99;
    UtilityFunctions::stringToTime("%Y%m%d-%H:%M:%S.%s", "20240131-23:59:58.007", t, position);
    EXPECT_TRUE(sameMoment(t, makeTime(2024, 1, 31, 23, 59, 58, 7)));
    EXPECT_EQ(position, 21u);
    EXPECT_EQ(t.tm_wday, 3) << "week day, year day and daylight flag keep what they held";
    EXPECT_EQ(t.tm_yday, 77);

    // Only the width is checked: "1a" reads as 1, "ab" as 0. Unset fields are 1970-01-01.
    UtilityFunctions::stringToTime("%H:%M", "1a:ab", t);
    // t still held 2024-01-31 from the call above, so this shows that fields absent from the
    // format are reset.
    EXPECT_TRUE(sameMoment(t, makeTime(1970, 1, 1, 1, 0, 0, 0)));
    // '%' after '%' marks again.
    UtilityFunctions::stringToTime("%%Y", "2024", t);
    EXPECT_EQ(t.tm_year, 124);

    // An empty text touches nothing.
    const Time sentinel = makeTime(2001, 2, 3, 4, 5, 6, 7);
    t = sentinel;
    position = 42;
    UtilityFunctions::stringToTime("%Y%m%d", "", t, position);
    EXPECT_EQ(t, sentinel);
    EXPECT_EQ(position, 42u);
}

TEST(StringToTimeTest, FailuresNameWhatDidNotMatchAndWhere) {
    // Positions count characters from 0. A short field reports where it starts, so the lone 5
    // gives 15; a wrong literal reports the place after it, so the slash at 4 gives 5. In the
    // message for %x the position is in the format, while the text position stays 0.
    const struct {
        const char* format;
        const char* text;
        const char* message;
        std::uint64_t position;
    } cases[] = {
        {"%Y%m%d-%H:%M:%S", "20240131-10:20:5",
         "String \"20240131-10:20:5 does not match date-time format \"%Y%m%d-%H:%M:%S\". "
         "2 digits second expected at 15 position.",
         15},
        {"%Y%m%d-%H:%M:%S", "20240131-10:20:",
         "Cannot convert string \"20240131-10:20:\" to date-time using \"%Y%m%d-%H:%M:%S\" "
         "format.",
         15},
        {"%Y%m%d", "20240131x",
         "Cannot convert string \"20240131x\" to date-time using \"%Y%m%d\" format.", 8},
        {"", "a", "Cannot convert string \"a\" to date-time using \"\" format.", 0},
        {"%Y-%m", "2024/01", "String \"2024/01\" does not match format \"%Y-%m\" at 5 position.",
         5},
        {"%x", "anything", "Unsupported format char: 'x' was meet at position 2.", 0},
        {"%Y", "202",
         "String \"202 does not match date-time format \"%Y\". 4 digits year expected at 0 "
         "position.",
         0},
        {"%Y%m", "20241",
         "String \"20241 does not match date-time format \"%Y%m\". 2 digits month expected at 4 "
         "position.",
         4},
        {"%d", "3", "String \"3 does not match date-time format \"%d\". 2 digits day expected at 0 position.", 0},
        {"%H", "3", "String \"3 does not match date-time format \"%H\". 2 digits hour expected at 0 position.", 0},
        {"%M", "3", "String \"3 does not match date-time format \"%M\". 2 digits minute expected at 0 position.", 0},
        {"%S.%s", "12.04",
         "String \"12.04 does not match date-time format \"%S.%s\". 3 digits millisecond "
         "expected at 3 position.",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " / " + c.text);
        Time t;
        std::uint64_t position = 99;
        try {
            UtilityFunctions::stringToTime(c.format, c.text, t, position);
            ADD_FAILURE() << "parsed";
        } catch (const InfraException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
            // Written through the reference before the throw, so it still tells the caller how far
            // the text was read.
            EXPECT_EQ(position, c.position);
        }
    }
}

}  // namespace
