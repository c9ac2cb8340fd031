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
