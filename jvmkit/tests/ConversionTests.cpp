// Values across the boundary, read back by the Java side's own description of what arrived.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "JvmTestSupport.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"
#include "jvmkit/impl/JavaPlainArray.h"

namespace {

TEST(ConversionTest, TextsCrossAsModifiedUtf8BothWays) {
    Java java;
    struct Case {
        std::string native;
        const char* javaUnits;
    };
    const Case cases[] = {
        {"", "String()"},
        {"ab", "String(61 62)"},
        {"\xC3\xBC\xE2\x82\xAC", "String(fc 20ac)"},  // u-umlaut, euro sign
        {std::string("\xC0\x80", 2), "String(0)"},    // modified UTF-8's zero character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.javaUnits);
        JavaString s = cToJ(java, c.native);
        EXPECT_EQ(describe(java, s()), c.javaUnits);
        EXPECT_EQ(jToC(s), c.native);
    }
    EXPECT_EQ(jToC(JavaString(java, nullptr)), "");
    EXPECT_EQ(describe(java, cToJ(java, "c text")()), "String(63 20 74 65 78 74)");
}

// Native texts that are not modified UTF-8 as they stand reach Java whole: the four-byte form
// of a character beyond U+FFFF as its surrogate pair, a zero byte as U+0000, a byte that begins
// no character as the character of its number. Those characters come back in standard UTF-8.
TEST(ConversionTest, TextsOutsideModifiedUtf8ArriveWholeAndComeBackInUtf8) {
    Java java;
    struct Case {
        std::string native;
        const char* javaUnits;
        std::string back;
    };
    const std::string grinning = "\xF0\x9F\x98\x80";  // U+1F600
    const Case cases[] = {
        {"x" + grinning + "y", "String(78 d83d de00 79)", "x" + grinning + "y"},
        {"\xF4\x8F\xBF\xBF", "String(dbff dfff)", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {std::string("a\0b", 3), "String(61 0 62)", std::string("a\xC0\x80" "b")},
        {"x\x80y", "String(78 80 79)", "x\xC2\x80y"},
        {"\xE9t\xE9", "String(e9 74 e9)", "\xC3\xA9t\xC3\xA9"},  // Latin-1 bytes
        {"x\xE2\x82y", "String(78 e2 82 79)", "x\xC3\xA2\xC2\x82y"},  // a cut character
        {"x\xF0\x9F\x98", "String(78 f0 9f 98)", "x\xC3\xB0\xC2\x9F\xC2\x98"},
        {"\xF8\x88\x80\x80\x80z", "String(f8 88 80 80 80 7a)",
         "\xC3\xB8\xC2\x88\xC2\x80\xC2\x80\xC2\x80z"},
        // Surrogates already in their three-byte form pass unchanged; a lone one stays alone.
        {"\xED\xA0\xBD\xED\xB8\x80", "String(d83d de00)", grinning},
        {"\xED\xA0\xBDz", "String(d83d 7a)", "\xED\xA0\xBDz"},
        {"\xED\x95\x9C\xED\xB8\x80", "String(d55c de00)", "\xED\x95\x9C\xED\xB8\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.javaUnits);
        JavaString s = cToJ(java, c.native);
        EXPECT_EQ(describe(java, s()), c.javaUnits);
        EXPECT_EQ(jToC(s), c.back);
    }
    EXPECT_EQ(describe(java, cToJ(java, ("c " + grinning).c_str())()), "String(63 20 d83d de00)");

    // Straight from UTF-16: a pair, a lone low surrogate, the zero character.
    const jchar units[] = {0x61, 0xD83D, 0xDE00, 0xDC00, 0x0};
    EXPECT_EQ(jToC(JavaString(java, java->NewString(units, 5))),
              "a" + grinning + "\xED\xB0\x80\xC0\x80");
    // A Java exception's message, byte for byte.
    EXPECT_EQ(thrownMessage([&] {
                  JavaCall(java, kTestControl, "failVoid", "(Ljava/lang/String;)V",
                           cToJ(java, "bad " + grinning + " \x80")());
              }),
              "Java exception occured: bad " + grinning + " \xC2\x80");

    // Long texts, each supplementary character in four bytes here and as a pair in Java.
    std::string longText;
    for (int i = 0; i < 100000; ++i) longText += "a" + grinning;
    JavaString big = cToJ(java, longText);
    EXPECT_EQ(java->GetStringLength(big()), 300000);
    EXPECT_EQ(jToC(big), longText);
}

TEST(ConversionTest, TextArraysBothWaysWithNullElements) {
    Java java;
    JavaObject fromJava(java, nullptr);
    JavaCall(&fromJava, java, kTestControl, "stringsWithNull", "()[Ljava/lang/String;");
    std::vector<std::string> texts = {"left over"};
    jToC(texts, JavaArray(fromJava));
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "", "\xC3\xBC" "ber"}));

    jToC(texts, JavaArray(java, nullptr));
    EXPECT_TRUE(texts.empty());

    std::vector<std::string> native = {"a", "", "\xC3\xBC"};
    JavaArray array = cToJ(java, native);
    EXPECT_EQ(array.size(), 3);
    EXPECT_EQ(describe(java, array()), "String[a, , \xC3\xBC]");
    std::vector<std::string> none;
    EXPECT_EQ(describe(java, cToJ(java, none)()), "String[]");
}

TEST(ConversionTest, MapsBecomeHashMaps) {
    Java java;
    EXPECT_EQ(describe(java, cToJ(java, std::map<std::string, std::string>{{"b", "2"}, {"a", ""}})()),
              "HashMap{a=, b=2}");
    EXPECT_EQ(describe(java, cToJ(java, std::map<std::string, std::string>{})()), "HashMap{}");
}

TEST(ConversionTest, PrimitiveVectorsKeepTheirLimits) {
    Java java;
    EXPECT_EQ(describe(java, cToJ(java, std::vector<bool>{true, false, true})()),
              "boolean[true, false, true]");
    EXPECT_EQ(describe(java, cToJ(java, std::vector<int>{INT_MIN, INT_MAX, 0})()),
              "int[-2147483648, 2147483647, 0]");
    EXPECT_EQ(describe(java, cToJ(java, std::vector<long long>{LLONG_MIN, LLONG_MAX})()),
              "long[-9223372036854775808, 9223372036854775807]");
    EXPECT_EQ(describe(java, cToJ(java, std::vector<double>{-0.0, 1.5e300, 0.1})()),
              "double[-0.0, 1.5E300, 0.1]");
    EXPECT_EQ(describe(java, cToJ(java, std::vector<int>{})()), "int[]");
}

TEST(ConversionTest, PlainArrayContentsAreFixedByTheFirstConversion) {
    Java java;
    JavaPlainArray<JavaPlainTraits<jlong>> array(java, 2);
    array[0] = 1;
    array[1] = 2;
    JavaObject first = array;
    array[0] = 99;
    JavaObject second = array;
    EXPECT_EQ(first(), second());
    EXPECT_EQ(describe(java, second()), "long[1, 2]");
}

TEST(ConversionTest, ObjectArrays) {
    Java java;
    JavaArray nulls = jArray(3, java.findClass("java/lang/Object"), JavaObject(java, nullptr));
    EXPECT_EQ(describe(java, nulls()), "Object[null, null, null]");
    JavaArray filled = jArray(2, cToJ(java, "x"));
    EXPECT_EQ(describe(java, filled()), "String[x, x]");
    filled.set(1, cToJ(java, "y"));
    filled.set(0, JavaObject(java, nullptr));
    EXPECT_TRUE(!filled[0]);
    std::string second;
    objectToString(second, filled[1]);
    EXPECT_EQ(second, "y");
}

TEST(ConversionTest, ArrayAccessFailures) {
    Java java;
    JavaArray array = jArray(3, cToJ(java, "x"));
    EXPECT_EQ(thrownMessage([&] { array[5]; }),
              "Java exception occured: Index 5 out of bounds for length 3");
    // An index beyond 32 bits stays out of bounds; cut to 32 bits it would read element 1.
    const std::size_t wide = (std::size_t{1} << 32) + 1;
    const char* outOfBounds = "Java exception occured: Index 2147483647 out of bounds for length 3";
    EXPECT_EQ(thrownMessage([&] { array[wide]; }), outOfBounds);
    EXPECT_EQ(thrownMessage([&] { array.set(wide, cToJ(java, "y")); }), outOfBounds);
    EXPECT_EQ(thrownMessage([&] { array.set(0, java.newObject("java/lang/Object")); }),
              "Java exception occured: type mismatch: can not store java.lang.Object to java.lang.String[0]");
    JavaArray none(java, nullptr);
    EXPECT_EQ(thrownMessage([&] { none[0]; }), "Invalid parameter value\n");
    EXPECT_EQ(thrownMessage([&] { none.set(0, JavaObject(java, nullptr)); }), "Invalid parameter value\n");
    EXPECT_EQ(thrownMessage([&] { jArray(-1, cToJ(java, "x")); }), "Failed to create object array\n");
    EXPECT_FALSE(java->ExceptionCheck());
}

}  // namespace
