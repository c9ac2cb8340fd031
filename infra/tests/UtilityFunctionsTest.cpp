/*
 * Tests the helpers one table at a time: numbers to text and back, splitting and joining,
 * expansion of environment variables, file reading, rounding and process ids. A row holds an input
 * and its exact result, with many rows at the edges of the accepted range. Several helpers write
 * into an object of the caller and return it, which lets the tests compare the call itself. The
 * environment and file tests change state beyond the call, so they use variable names of their own
 * and one file per process.
 */
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "infra/InfraException.h"
#include "infra/UtilityFunctions.h"

namespace {

using Tokens = std::vector<std::string>;

TEST(NumberTextTest, LongAndDoubleToString) {
    std::string out;
    EXPECT_EQ(UtilityFunctions::longToString(INT64_MIN, out), "-9223372036854775808");
    EXPECT_EQ(UtilityFunctions::longToString(42, out), "42");
    EXPECT_EQ(UtilityFunctions::doubleToString(1.5, out), "1.500000");
    EXPECT_EQ(UtilityFunctions::doubleToString(-0.0000004, out), "-0.000000");
    EXPECT_EQ(UtilityFunctions::doubleToString(1e20, out), "100000000000000000000.000000");
}

TEST(NumberTextTest, Itoa) {
    // Radix 35 still works, with 34 as y, while 36 and 1 give an empty text that must replace the
    // garbage in the buffer. INT_MIN has no positive counterpart in int, and in radix 2 it needs a
    // sign, 32 digits and the terminator, 34 of the 40 bytes.
    const struct {
        int value;
        int radix;
        const char* text;
    } cases[] = {
        {255, 16, "ff"},   {-255, 16, "-ff"},          {0, 10, "0"},
        {34, 35, "y"},     {5, 36, ""},                {5, 1, ""},
        {5, 2, "101"},     {INT_MIN, 10, "-2147483648"}, {INT_MAX, 10, "2147483647"},
        {INT_MIN, 2, "-10000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        char buffer[40] = "garbage";
        EXPECT_STREQ(UtilityFunctions::itoa(c.value, buffer, c.radix), c.text)
            << c.value << " in radix " << c.radix;
    }
}

TEST(NumberTextTest, StringToLongReadsLeadingDigitsAndSaturates) {
    // Reading stops at the first character that is no digit, so -12x gives -12. The sign must
    // touch its digits, so "- 5" gives 0, and values beyond 64 bits stick at the nearest limit.
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"123", 123},
        {" \t\n-12x", -12},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"9223372036854775807", INT64_MAX},
        {"99999999999999999999", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UtilityFunctions::stringToLong(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(UtilityFunctions::stringToLong(nullptr), 0);
}

TEST(TextTest, VectorToStringAndIndexOf) {
    EXPECT_EQ(UtilityFunctions::vectorToString({}, ", "), "");
    EXPECT_EQ(UtilityFunctions::vectorToString({"a"}, ", "), "a");
    EXPECT_EQ(UtilityFunctions::vectorToString({"a", "", "c"}, ", "), "a, , c");
    EXPECT_EQ(UtilityFunctions::indexOf({"a", "b", "b"}, "b"), 1);
    EXPECT_EQ(UtilityFunctions::indexOf({"a"}, "z"), -1);
}

TEST(TextTest, GetTokensByDelimiters) {
    // Runs of delimiters and delimiters at the ends yield no empty tokens; with no delimiters the
    // text is one token, unless it is empty.
    const struct {
        const char* text;
        const char* delimiters;
        Tokens tokens;
    } cases[] = {
        {"a,,b", ",", {"a", "b"}},
        {",a;b,", ",;", {"a", "b"}},
        {"a b", "", {"a b"}},
        {"", "", {}},
        {",,,", ",", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UtilityFunctions::getTokens(c.text, c.delimiters), c.tokens) << c.text;
    }
}

TEST(TextTest, GetTokensWithQuotes) {
    // Quotes are dropped and only protect the delimiters between them, so pre"x y"post stays one
    // token, prex ypost.
    const struct {
        const char* text;
        const char* delimiters;
        const char* quotes;
        Tokens tokens;
    } cases[] = {
        {"\"x, y\",z", ",", "\"", {"x, y", "z"}},
        {"a,,b", ",", "\"", {"a", "b"}},
        {"\"\",a", ",", "\"", {"a"}},                   // an empty quoted text is no token
        {"'it\"s',b", ",", "'\"", {"it\"s", "b"}},      // the other quote is ordinary inside
        {"a\"b,c", ",", "\"", {"ab,c"}},                // unclosed quote runs to the end
        {"pre\"x y\"post z", " ", "\"", {"prex ypost", "z"}},
        {"a,b", ",", "", {"a", "b"}},
        {"a,b", "", "\"", {"a,b"}},
        {"\"ab\"cd,e", "\",", "\"", {"ab", "cd", "e"}},  // a closing quote that delimits
        {"x|a b|y", " |", "|", {"xa b", "y"}},             // an opening one does not
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UtilityFunctions::getTokens(c.text, c.delimiters, c.quotes), c.tokens)
            << c.text;
    }
}

TEST(ExpandEnvironmentVariablesTest, ReplacesReferences) {
    setenv("INFRA_TEST_A", "alpha", 1);
    // The value looks like a reference itself, so a second pass over inserted text would give
    // alpha instead.
    setenv("INFRA_TEST_B", "$(INFRA_TEST_A)", 1);
    const struct {
        const char* text;
        const char* open;
        const char* close;
        const char* expanded;
    } cases[] = {
        {"$(INFRA_TEST_A)$(INFRA_TEST_A)", "$(", ")", "alphaalpha"},
        {"x=$(INFRA_TEST_A) y", "$(", ")", "x=alpha y"},
        {"%INFRA_TEST_A%/%INFRA_TEST_A%", "%", "%", "alpha/alpha"},
        {"$(INFRA_TEST_B)", "$(", ")", "$(INFRA_TEST_A)"},  // inserted values are not rescanned
        {"$(INFRA_TEST_A", "$(", ")", "$(INFRA_TEST_A"},    // no close marker
        {"a$()b", "$(", ")", "ab"},                        // empty name, no warning
        {"plain", "$(", ")", "plain"},
        {"$(INFRA_TEST_A)", "", ")", "$(INFRA_TEST_A)"},  // empty markers match nothing
        {"$(INFRA_TEST_A)", "$(", "", "$(INFRA_TEST_A)"},
    };
    // Captured over the whole table: none of these rows may print a warning.
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(UtilityFunctions::expandEnvironmentVariables(text, c.open, c.close), c.expanded);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ExpandEnvironmentVariablesTest, UndefinedVariableWarnsWithTheTextAsGiven) {
    setenv("INFRA_TEST_SECRET", "s3cret", 1);
    unsetenv("INFRA_TEST_UNDEFINED");
    std::string text = "$(INFRA_TEST_SECRET)@$(INFRA_TEST_UNDEFINED)";
    testing::internal::CaptureStdout();
    UtilityFunctions::expandEnvironmentVariables(text, "$(", ")");
    const std::string warning = testing::internal::GetCapturedStdout();
    // The text is changed in place, but the warning quotes it as passed in, so s3cret does not
    // appear on stdout.
    EXPECT_EQ(text, "s3cret@");
    EXPECT_EQ(warning,
              "\nConfiguration warning: environment variable \"INFRA_TEST_UNDEFINED\" referenced "
              "in string \"$(INFRA_TEST_SECRET)@$(INFRA_TEST_UNDEFINED)\" as "
              "\"$(INFRA_TEST_UNDEFINED)\" is not defined and therefore replaced by empty "
              "value.\n");
}

class ReadFileTest : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path_.c_str()); }
    // CTest runs each test in a process of its own, in parallel: one file per process.
    const std::string path_ =
        ::testing::TempDir() + "infra_read_file_test." + std::to_string(::getpid()) + ".bin";
};

TEST_F(ReadFileTest, ReadsEveryBlockUpToItsFirstZeroByte) {
    // Block 1: 4095 'a'; block 2: "bb" NUL "cc" then 'd' to 4095 bytes; block 3: "tail".
    std::string content(4095, 'a');
    // The zero byte is added as a char, since a C string literal would end at it.
    std::string second = std::string("bb") + '\0' + "cc";
    // Padding to 4095 characters makes the tail start a block of its own: the zero byte hides the
    // rest of its block only, and reading goes on with the next.
    second.resize(4095, 'd');
    content += second + "tail";
    std::ofstream(path_, std::ios::binary) << content;
    EXPECT_EQ(UtilityFunctions::readFile(path_.c_str()), std::string(4095, 'a') + "bb" + "tail");

    std::ofstream(path_, std::ios::binary | std::ios::trunc) << std::string(4095, 'e');
    EXPECT_EQ(UtilityFunctions::readFile(path_.c_str()), std::string(4095, 'e'));
}

TEST_F(ReadFileTest, WhatCannotBeOpenedAsAFileIsAnError) {
    const std::string directory = ::testing::TempDir();
    // path_ has not been written in this test, so it names a missing file; Linux lets a directory
    // be opened for reading, so that case needs its own check.
    for (const std::string& path : {path_, directory}) {
        try {
            UtilityFunctions::readFile(path.c_str());
            ADD_FAILURE() << "read " << path;
        } catch (const InfraException& e) {
            EXPECT_EQ(e.getMessage(), "Unable to read from " + path);
        }
    }
}

TEST(RoundToDigitsTest, SignificantDigits) {
    // Digits count from the first one that is not zero: 1234.5678 to 6 keeps two decimals,
    // 0.0123456 to 3 keeps four. Halves go upwards, so 1234.5 gives 1235 but -1234.5 gives -1234.
    // INT_MIN and INT_MAX are there because arithmetic on the digit count could overflow.
    const struct {
        double x;
        int digits;
        double rounded;
    } cases[] = {
        {0.0, 3, 0.0},
        {1234.5678, 6, 1234.57},
        {0.0123456, 3, 0.0123},
        {0.5, 1, 0.5},
        {0.05, 1, 0.05},
        {0.056, 1, 0.06},
        {123456.7, 2, 123457.0},  // more integer digits than asked: an integer
        {-1234.5678, 6, -1234.57},
        {2.5, 1, 3.0},
        {1e-310, 3, 1e-310},      // too small to scale: unchanged
        {1e300, 3, 1e300},
        // Digit counts at the ends of the int range: an integer, or too many places to scale.
        {1234.5, INT_MIN, 1235.0},
        {0.05, INT_MAX, 0.05},
        {-1234.5, INT_MIN + 1, -1234.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(UtilityFunctions::roundToDigits(c.x, c.digits), c.rounded)
            << c.x << " to " << c.digits;
    }
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(UtilityFunctions::roundToDigits(infinity, 3), infinity);
}

TEST(ProcessTest, ProcessAndThreadIds) {
    EXPECT_EQ(UtilityFunctions::getProcessId(), static_cast<long>(getpid()));
    EXPECT_EQ(UtilityFunctions::getThreadId(), static_cast<long>(gettid()));
    EXPECT_EQ(UtilityFunctions::getSmartThreadId(), UtilityFunctions::getThreadId());
    long other = 0;
    // Joined at once, so other is written before it is read, and the main thread is alive
    // meanwhile, so the two ids must differ.
    std::thread([&] { other = UtilityFunctions::getThreadId(); }).join();
    EXPECT_NE(other, UtilityFunctions::getThreadId());
}

}  // namespace
