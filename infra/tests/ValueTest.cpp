/*
 * Covers Value, which holds either a text or a number under a type number, and
 * ValueDefaultPresentation, which turns text into such values and back. Text goes in through
 * fillValueFromString(), is held as a double for types such as prices and dates, and comes out
 * through fillStringFromValue(). The tables follow that path and check the held number as well as
 * the text, since rounding and truncation happen at different points. The fixture uses a
 * presentation directly, so no singleton has to be installed. The last test repeats the path under
 * a locale with a decimal comma.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "infra/InfraException.h"
#include "infra/UtilityFunctions.h"
#include "infra/ValuePresentation.h"

namespace {

constexpr int kBoolean = 11;

std::string printed(const Value& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(ValueTest, HoldersAreExclusive) {
    Value value;
    EXPECT_EQ(value.getType(), 0);
    EXPECT_TRUE(value.isNull());
    value = "text";
    EXPECT_EQ(value.getStringValue(), "text");
    // EMPTY_NUMERIC marks an empty number holder; assigning text empties the number and assigning
    // a number empties the text, while the type stays.
    EXPECT_EQ(value.getDoubleValue(), Value::EMPTY_NUMERIC);
    value = 5;
    EXPECT_EQ(value.getStringValue(), "");
    EXPECT_EQ(value.getDoubleValue(), 5.0);
    value = std::string("again");
    EXPECT_EQ(value.getDoubleValue(), Value::EMPTY_NUMERIC);
    value = static_cast<std::int64_t>(1) << 40;
    EXPECT_EQ(value.getLongValue(), std::int64_t{1} << 40);
    value.setType(14);
    EXPECT_EQ(value.getLongValue(), std::int64_t{1} << 40) << "setType keeps the holders";
    value.clear();
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(value.getType(), 14);
}

TEST(ValueTest, BooleansHoldYOrN) {
    Value value;
    value.setType(kBoolean);
    // With this type only the exact code of Y, 89, is kept: 1 becomes N, and so does 89.5, which
    // is not cut to 89 first.
    value = 1;
    EXPECT_EQ(value.getCharValue(), 'N');
    value = 'Y';
    EXPECT_EQ(value.getCharValue(), 'Y');
    EXPECT_TRUE(value.getBoolValue());
    value = 89.5;
    EXPECT_EQ(value.getCharValue(), 'N');
    value = false;
    EXPECT_FALSE(value.getBoolValue());

    Value untyped;
    untyped = true;
    // true is stored as the code of Y even without the type, so the number is 89 and not 1.
    EXPECT_EQ(untyped.getDoubleValue(), 'Y');
    untyped = 1;
    EXPECT_EQ(untyped.getDoubleValue(), 1.0) << "only type 11 restricts the value";
    untyped = static_cast<char>(-3);
    EXPECT_EQ(untyped.getDoubleValue(), -3.0) << "a char by its signed code";
}

TEST(ValueTest, GettersTruncateAndSaturate) {
    // Fractions are cut towards zero and values out of range stop at the limit of the result type,
    // each getter using its own: 1e20 gives INT_MAX and INT64_MAX. A plain cast of such values or
    // of NaN would be undefined in C++.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double held;
        int asInt;
        std::int64_t asLong;
    } cases[] = {
        {3.9, 3, 3},
        {-3.9, -3, -3},
        {1e20, INT_MAX, INT64_MAX},
        {-1e20, INT_MIN, INT64_MIN},
        {1e30, INT_MAX, INT64_MAX},
        {nan, 0, 0},
        {2147483647.9, INT_MAX, 2147483647},
    };
    for (const auto& c : cases) {
        Value value;
        value = c.held;
        EXPECT_EQ(value.getIntValue(), c.asInt) << c.held;
        EXPECT_EQ(value.getLongValue(), c.asLong) << c.held;
    }
}

TEST(ValueTest, CopyAndCompare) {
    Value number;
    number.setType(14);
    number = 1.25;
    Value copy(number);
    EXPECT_EQ(copy.getType(), 14);
    EXPECT_EQ(copy.getDoubleValue(), 1.25);
    EXPECT_TRUE(copy == number);

    copy = 2.5;
    EXPECT_TRUE(copy != number) << "numeric holders take part in the comparison";
    copy = copy;
    EXPECT_EQ(copy.getDoubleValue(), 2.5) << "self-assignment keeps the number";

    Value text;
    text = "abc";
    Value textCopy;
    textCopy = 7;
    textCopy = text;
    EXPECT_EQ(textCopy.getStringValue(), "abc");
    EXPECT_EQ(textCopy.getDoubleValue(), Value::EMPTY_NUMERIC);
    EXPECT_TRUE(textCopy == text);
    textCopy.setType(3);
    EXPECT_FALSE(textCopy == text);

    // A copy equals its source also when the number is not a number.
    Value notANumber;
    notANumber.setType(2);
    notANumber = std::numeric_limits<double>::quiet_NaN();
    // NaN differs from itself in floating-point comparison, so comparing the doubles with == alone
    // would call this copy unequal.
    const Value nanCopy(notANumber);
    EXPECT_TRUE(nanCopy == notANumber);
    EXPECT_FALSE(nanCopy != notANumber);
    EXPECT_FALSE(nanCopy == number);
}

TEST(ValueTest, Printing) {
    Value value;
    value.setType(7);
    EXPECT_EQ(printed(value),
              "Value{type=7, stringValue=NOT_SPECIFIED, numericValue=NOT_SPECIFIED}");
    value = 1.5;
    EXPECT_EQ(printed(value), "Value{type=7, stringValue=NOT_SPECIFIED, numericValue=1.5}");
    value = "x";
    EXPECT_EQ(printed(value), "Value{type=7, stringValue=x, numericValue=NOT_SPECIFIED}");
    value = 1234567.5;
    std::ostringstream out;
    // The number is printed with six significant digits whatever the flags of the target stream;
    // if the fixed flag reached it, this would read 1234567.500000.
    out.setf(std::ios::fixed);
    out << value;
    EXPECT_EQ(out.str(), "Value{type=7, stringValue=NOT_SPECIFIED, numericValue=1.23457e+06}");
}

class PresentationTest : public ::testing::Test {
protected:
    const ValueDefaultPresentation presentation_;
};

TEST_F(PresentationTest, NamesAndReverseLookups) {
    // 25 and 27 are in range but have an empty name, while numbers outside the range, such as 33
    // and -1, give none, like type 0.
    const struct {
        int type;
        const char* name;
    } names[] = {
        {0, "none"},         {1, "integer"},     {2, "float"},      {3, "alphaNumeric"},
        {4, "rawDataLen"},   {5, "rawData"},     {6, "date"},       {8, "monthYear"},
        {9, "dayOfMonth"},   {10, "long"},       {11, "boolean"},   {19, "UTCTimestamp"},
        {24, "char"},        {25, ""},           {27, ""},          {28, "NumInGroup"},
        {32, "Country"},     {33, "none"},       {-1, "none"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(presentation_.getPresentationForType(n.type), n.name) << n.type;
    }
    // Several names may lead to one type, but case matters: Price gives 14 and price gives 0. An
    // unknown name also gives 0, so the result cannot tell it from none.
    const struct {
        const char* name;
        int type;
    } lookups[] = {
        {"Price", 14},     {"price", 0},       {"month-year", 8}, {"monthYear", 8},
        {"Boolean", 11},   {"boolean", 11},    {"int", 1},        {"double", 2},
        {"String", 3},     {"Length", 4},      {"data", 5},       {"day-of-month", 9},
        {"", 0},           {"unknown", 0},     {"Country", 32},
    };
    for (const auto& l : lookups) {
        EXPECT_EQ(presentation_.getTypeByPresentation(l.name), l.type) << l.name;
    }
    for (int type = 0; type < ValueDefaultPresentation::TYPE_COUNT; ++type) {
        const std::string& name = presentation_.getPresentationForType(type);
        if (!name.empty()) {
            EXPECT_EQ(presentation_.getTypeByPresentation(name), type) << name;
        }
    }
}

TEST_F(PresentationTest, Kinds) {
    const struct {
        int type;
        bool numeric;
        bool numericRepresentation;
    } cases[] = {
        {19, false, true}, {10, true, true},  {1, true, true},    {2, true, true},
        {3, false, false}, {11, false, true}, {27, true, true},   {25, false, false},
        {6, false, true},  {20, false, true}, {33, false, false}, {-1, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(presentation_.isTypeNumeric(c.type), c.numeric) << c.type;
        EXPECT_EQ(presentation_.canHaveNumericRepresentation(c.type), c.numericRepresentation)
            << c.type;
    }
}

TEST_F(PresentationTest, TextToValueAndBack) {
    // The type decides where a fraction goes: 2.6 as type 1 comes back as 2, as type 10 as 3.
    // Doubles are written with as many digits as they need to be read back, up to the seventeen of
    // 0.30000000000000004. A full date-time loses its .007 on the way out, while a time alone
    // keeps its milliseconds.
    const struct {
        int type;
        const char* text;
        const char* back;
    } cases[] = {
        {10, "5", "5"},
        {10, "2.6", "3"},
        {1, "2.6", "2"},
        {1, "99999999999", "2147483647"},  // "atol" clamps to 32 bits
        {1, " -17abc", "-17"},
        {28, "x", "0"},
        {2, "1234567.5", "1234567.5"},     // six digits would lose the half
        {14, "1.5", "1.5"},
        {14, "0.1", "0.1"},
        {2, "100", "100"},
        {2, "1e-07", "1e-07"},
        {13, "123456789012", "123456789012"},
        {16, "0.30000000000000004", "0.30000000000000004"},
        {14, "abc", "0"},
        {11, "Y", "Y"},
        {11, "N", "N"},
        {11, "yes", "N"},
        {24, "ab", "a"},
        {3, "text", "text"},
        {33, "out of range", "out of range"},
        {19, "20240131-23:59:58.007", "20240131-23:59:58"},
        {19, "20240131-23:59:58", "20240131-23:59:58"},
        {19, "08:30:00.000", "08:30:00.000"},
        {7, "08:30:00.250", "08:30:00.250"},
        {20, "08:30:00.250", "08:30:00.250"},
        {6, "20240131", "20240131"},
        {21, "20240229", "20240229"},
        {8, "202401", "202401"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
        Value value;
        presentation_.fillValueFromString(c.text, value, c.type);
        EXPECT_EQ(value.getType(), c.type);
        std::string out = "stale";
        EXPECT_EQ(presentation_.fillStringFromValue(value, out), c.back);
    }
}

TEST_F(PresentationTest, DatesAndTimesAreMillisecondsSince1970) {
    // 28 December is 361 days after 1 January in 1970, and 08:30 adds 30600000 ms. Type 20 holds
    // the time alone, on 1970-01-01, so the same hour gives a much smaller number.
    const struct {
        int type;
        const char* text;
        double milliseconds;
    } cases[] = {
        {19, "20240131-23:59:58.007", 1706745598007.0},
        // A time-only date-time is stored on 1970-12-28.
        {19, "08:30:00.000", 361 * 86400000.0 + 30600000.0},
        {20, "08:30:00.250", 30600250.0},
        {6, "19700102", 86400000.0},
        {8, "197002", 31 * 86400000.0},
    };
    for (const auto& c : cases) {
        Value value;
        presentation_.fillValueFromString(c.text, value, c.type);
        EXPECT_EQ(value.getDoubleValue(), c.milliseconds) << c.text;
    }
}

TEST_F(PresentationTest, EmptyTextSetsOnlyTheType) {
    Value value;
    value.setType(3);
    value = "kept";
    // The holders are left alone, so the value ends up with a numeric type and its old text.
    presentation_.fillValueFromString("", value, 14);
    EXPECT_EQ(value.getType(), 14);
    EXPECT_EQ(value.getStringValue(), "kept");
}

TEST_F(PresentationTest, DateTimeFailureIsTheFurthestAttemptLaterWinningTies) {
    // In the row ending in .0 the format without milliseconds stops at 17, where text is left
    // over, and the one with them gets past the dot to 18; that one is reported. In the 08:30 row
    // the text ends where a colon is due, which gives the general message instead of a mismatch.
    const struct {
        int type;
        const char* text;
        const char* message;
    } cases[] = {
        // The two date-time formats both stop at 12 (the later one is kept); the time-only
        // ones at 3.
        {19, "20240131-235958",
         "String \"20240131-235958\" does not match format \"%Y%m%d-%H:%M:%S.%s\" at 12 "
         "position."},
        // All four stop at 0: the last attempt is reported.
        {19, "x",
         "String \"x does not match date-time format \"%H:%M:%S.%s\". 2 digits hour expected "
         "at 0 position."},
        // Only the long format reads the milliseconds.
        {19, "20240131-23:59:58.0",
         "String \"20240131-23:59:58.0 does not match date-time format "
         "\"%Y%m%d-%H:%M:%S.%s\". 3 digits millisecond expected at 18 position."},
        {6, "2024013",
         "String \"2024013 does not match date-time format \"%Y%m%d\". 2 digits day expected "
         "at 6 position."},
        {20, "08:30",
         "Cannot convert string \"08:30\" to date-time using \"%H:%M:%S.%s\" format."},
    };
    for (const auto& c : cases) {
        Value value;
        try {
            presentation_.fillValueFromString(c.text, value, c.type);
            ADD_FAILURE() << "parsed " << c.text;
        } catch (const InfraException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
    }
}

// Sets LC_NUMERIC, for the test's process, to a locale of its own whose decimal point is a
// comma, as an application may set its user's locale; built with localedef where the machine
// can.
class CommaDecimalLocale {
public:
    // The steps depend on each other: localedef reads the file, and setlocale() finds the result
    // only once LOCPATH names its directory.
    CommaDecimalLocale() {
        std::filesystem::create_directories(directory_);
        std::ofstream(directory_ + "/comma.def")
            << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\n"
               "END LC_NUMERIC\n";
        const std::string command = "localedef -c -f ANSI_X3.4-1968 -i " + directory_ +
                                    "/comma.def " + directory_ + "/comma >/dev/null 2>&1";
        (void)std::system(command.c_str());  // warns, and fails, on the categories left out
        setenv("LOCPATH", directory_.c_str(), 1);
        // Both checks are needed: setlocale() returns null when the locale was not built, and the
        // comma shows that the loaded one is this one.
        active_ = std::setlocale(LC_NUMERIC, "comma") != nullptr &&
                  std::localeconv()->decimal_point == std::string(",");
    }
    // Puts back the C locale that a program starts with. The error_code form of remove_all()
    // reports failure without throwing, which would end the process from a destructor.
    ~CommaDecimalLocale() {
        std::setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    bool active() const { return active_; }

private:
    const std::string directory_ =
        ::testing::TempDir() + "comma-locale-" + std::to_string(::getpid());
    bool active_ = false;
};

// FIX fields are written and read with '.' as the decimal point, whatever the locale.
TEST_F(PresentationTest, NumbersIgnoreTheApplicationsLocale) {
    // Its destructor resets the locale on the early returns below as well.
    const CommaDecimalLocale comma;
    if (!comma.active()) {
        GTEST_SKIP() << "localedef cannot build a locale here (Debian package locales)";
    }
    // snprintf() follows LC_NUMERIC, so this proves the comma is in effect; otherwise the rows
    // below could pass without testing it.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 2.5);
    ASSERT_STREQ(printed, "2,5") << "the locale is in force";

    // held shows the number between reading and writing: 2.6 is kept whole for type 10 and rounded
    // to 3 only on output. A reader bound to the locale would stop at the dot and hold 2.
    const struct {
        int type;
        const char* text;
        const char* back;
        double held;
    } cases[] = {
        {14, "2.5", "2.5", 2.5},
        {2, "1234567.5", "1234567.5", 1234567.5},
        {2, "1e-07", "1e-07", 1e-07},
        {10, "2.6", "3", 2.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Value value;
        presentation_.fillValueFromString(c.text, value, c.type);
        EXPECT_EQ(value.getDoubleValue(), c.held);
        std::string out;
        EXPECT_EQ(presentation_.fillStringFromValue(value, out), c.back);
    }
    std::string out;
    EXPECT_EQ(UtilityFunctions::doubleToString(1.5, out), "1.500000");
}

}  // namespace
