// Field-group conversion on its own: the builder fed step by step through the walker natives
// (including steps the engine's walker never sends), the static converters, and the event
// wrappers built from native events.

#include <gtest/gtest.h>

#include <sstream>

#include "SharedProxy.h"
#include "javagateway/JavaEngineListener.h"
#include "javagateway/JavaFieldGroup.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

namespace gatewaytest {
namespace {

constexpr const char* kControl = "com/tavmoor/testing/EngineControl";

// A null group gets a text of its own, so that a case expecting no group can be compared like the
// others and a null pointer is never streamed.
std::string text(const counted_ptr<KOSFieldGroup>& group) {
    if (group.isNull()) return "<none>";
    std::ostringstream out;
    out << *group;
    return out.str();
}

// The type is set before the text is assigned. It is the same number that the "str 3" steps carry,
// so expected and built groups are made alike.
counted_ptr<KOSFieldGroup> group(int tag, const std::vector<std::pair<int, std::string>>& fields) {
    counted_ptr<KOSFieldGroup> g(new KOSFieldGroup(tag));
    for (const auto& [t, value] : fields) {
        Value v;
        v.setType(3);
        v = value;
        g->setFieldValue(t, v);
    }
    return g;
}

// Changes the group it is given and returns the same one, so calls can be nested around group().
counted_ptr<KOSFieldGroup> withNumber(counted_ptr<KOSFieldGroup> g, int type, int tag, double value) {
    Value v;
    v.setType(type);
    v = value;
    g->setFieldValue(tag, v);
    return g;
}

struct Fed {
    counted_ptr<KOSFieldGroup> group;
    std::string output;
};

// Runs the steps through Java and back: feedBuilder gets the builder's address as a long and calls
// the natives with it. The builder lives on this stack frame, so the walk must be over when the
// call returns. The natives have to be registered first.
Fed feed(std::vector<std::string> steps) {
    Java java;
    JavaFieldGroupBuilder builder;
    JavaFieldGroupBuilder::registerAtJava(java);
    JavaArray array = cToJ(java, steps);
    StdoutCapture capture;
    JavaCall(java, kControl, "feedBuilder", "(J[Ljava/lang/String;)V",
             static_cast<jlong>(reinterpret_cast<std::intptr_t>(&builder)), array());
    // Braced initializers are evaluated left to right, so the group is fetched while output is
    // still being captured.
    return {builder.getBuiltFieldGroup(), capture.finish()};
}

using FieldGroupTest = SharedProxyTest;

TEST_F(FieldGroupTest, TheBuilderRebuildsWhatTheWalkSends) {
    counted_ptr<KOSFieldGroup> expected = withNumber(group(0, {{35, "D"}}), 1, 38, 5.0);
    expected->addGroup(group(453, {{448, "P"}}));
    // A step names its kind, then the type for fields, then tag and value. Group 453 closes before
    // the outer fields arrive, so the builder must attach it to group 0 and go back to filling
    // that one. The expected group is put together in the other order, fields first.
    Fed fed = feed({"start 0", "start 453", "str 3 448 P", "end 453", "str 3 35 D", "num 1 38 5", "end 0"});
    EXPECT_EQ(text(fed.group), text(expected));
    EXPECT_EQ(fed.output, "");
}

// Steps the engine's walker never sends: a field or an end with no group open is reported and
// ignored, and a second outermost group replaces the first.
TEST_F(FieldGroupTest, StepsWithoutAnOpenGroupAreReportedAndIgnored) {
    struct Case {
        std::vector<std::string> steps;
        counted_ptr<KOSFieldGroup> expected;
        std::string output;
    };
    // In the first row only the early field is lost and the later steps still build group 0. In
    // the second, the finished group survives the two stray steps after it. In the last, nothing
    // was ever opened, so the result is null.
    const std::vector<Case> cases = {
        {{"str 3 58 early", "start 0", "num 1 38 5", "end 0"},
         withNumber(group(0, {}), 1, 38, 5.0),
         "!!! EXCEPTION in nativeStrFieldMet: field while no field group is open\n"},
        {{"start 0", "end 0", "end 0", "num 2 44 1.5"},
         group(0, {}),
         "!!! EXCEPTION in nativeFieldGroupEndMet: group end while no field group is open\n"
         "!!! EXCEPTION in nativeNumFieldMet: field while no field group is open\n"},
        {{"start 1", "str 3 58 first", "end 1", "start 2", "str 3 58 second", "end 2"},
         group(2, {{58, "second"}}),
         ""},
        {{"end 7"}, counted_ptr<KOSFieldGroup>(),
         "!!! EXCEPTION in nativeFieldGroupEndMet: group end while no field group is open\n"},
    };
    for (const Case& c : cases) {
        Fed fed = feed(c.steps);
        // The first step labels a failing row, so no row may have an empty step list.
        EXPECT_EQ(text(fed.group), text(c.expected)) << c.steps[0];
        EXPECT_EQ(fed.output, c.output) << c.steps[0];
    }
}

TEST_F(FieldGroupTest, StaticConvertersGoBothWays) {
    Java java;
    JavaObject sample(java, nullptr);
    JavaCall(&sample, java, kControl, "sampleGroup", "()Lcom/tavmoor/kosmarin/message/KOSFieldGroup;");
    // The static walk registers no natives: they are in place from earlier conversions.
    JavaFieldGroupBuilder::registerAtJava(java);
    counted_ptr<KOSFieldGroup> back = JavaFieldGroupConverter::convert(JavaFieldGroup(sample));

    counted_ptr<KOSFieldGroup> expected = withNumber(group(0, {{35, "D"}}), 1, 38, 5.0);
    expected->addGroup(group(453, {{448, "P"}}));
    EXPECT_EQ(text(back), text(expected));

    // The other direction starts from the native group, and the Java copy must print the same
    // text.
    counted_ptr<JavaFieldGroup> there = JavaFieldGroupConverter::convert(java, *expected);
    EXPECT_EQ(text(*there), text(expected));
}

TEST_F(FieldGroupTest, EventsConvertToJavaAndBack) {
    Java java;
    counted_ptr<KOSMessage> order = message("D", {{11, "X"}});
    KOSAppMessageEvent app("A", order);
    // The Java event is a temporary that lives until the end of this statement, long enough for
    // the conversion back.
    counted_ptr<KOSEvent> appBack = JavaEventConverter::convert(*JavaEventConverter::convert(java, app));
    EXPECT_FALSE(appBack->isAdmin());
    // The name "A" does not survive the round trip: the event that comes back has an empty
    // connection name, while its kind and message fields are kept.
    EXPECT_EQ(appBack->getConnectionName(), "");
    EXPECT_EQ(text(appBack->getMessage()->getFieldGroup()), text(order->getFieldGroup()));

    KOSAdminMessageEvent admin("B", message("0"));
    counted_ptr<KOSEvent> adminBack =
        JavaEventConverter::convert(*JavaEventConverter::convert(java, admin));
    EXPECT_TRUE(adminBack->isAdmin());
    EXPECT_EQ(text(adminBack->getMessage()->getFieldGroup()), text(message("0")->getFieldGroup()));
}

}  // namespace
}  // namespace gatewaytest
