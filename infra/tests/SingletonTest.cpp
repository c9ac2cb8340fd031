/*
 * Takes the process-wide ValuePresentation through its states in one ordered test: refused before
 * anything is installed, then serving the static Value helpers and the base class bodies. The
 * order cannot change, because uninitialize() returns the presentation but leaves it installed, so
 * the uninitialized state does not come back. Expected failures are compared as text through
 * failureOf().
 */
#include <gtest/gtest.h>

#include <functional>

#include "infra/InfraException.h"
#include "infra/ValuePresentation.h"

namespace {

using Presentation = TSingleton<ValuePresentation>;

// Turns both outcomes into text for one comparison; an exception of another type is not caught and
// fails the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const SingletonStateException& e) {
        return e.getMessage();
    }
    return "no exception";
}

// One test for the whole life of the process-wide presentation: the state is the process's.
TEST(ValuePresentationSingletonTest, StatesAndForwarding) {
    ASSERT_FALSE(Presentation::isInitialized());
    EXPECT_EQ(failureOf([] { Presentation::getInstance(); }), "Currently uninitialized");
    EXPECT_EQ(failureOf([] { Presentation::uninitialize(); }), "Currently uninitialized");
    EXPECT_EQ(failureOf([] { Value::isTypeNumeric(1); }), "Currently uninitialized");
    EXPECT_EQ(failureOf([] { Presentation::initialize(nullptr); }),
              "Singleton instance cannot be null");

    // Static because the singleton still points at it after the test returns.
    static ValueDefaultPresentation installed;
    const ValueDefaultPresentation standalone;
    // The qualified call skips the override and runs the base body, which asks the installed
    // presentation even though this object could answer by itself.
    EXPECT_EQ(failureOf([&] { standalone.ValuePresentation::getTypeByPresentation("Price"); }),
              "Currently uninitialized");

    Presentation::initialize(&installed);
    EXPECT_EQ(&Presentation::getInstance(), &installed);
    // uninitialize hands the presentation back and leaves it installed.
    EXPECT_EQ(Presentation::uninitialize(), &installed);
    EXPECT_TRUE(Presentation::isInitialized());
    EXPECT_EQ(&Presentation::getInstance(), &installed);
    static ValueDefaultPresentation another;
    EXPECT_EQ(failureOf([] { Presentation::initialize(&another); }), "Currently initialized");

    EXPECT_TRUE(Value::isTypeNumeric(10));
    EXPECT_FALSE(Value::isTypeNumeric(19));
    EXPECT_TRUE(Value::canHaveNumericRepresentation(19));

    // The qualified bodies and the conveniences forward to the installed presentation.
    EXPECT_EQ(standalone.ValuePresentation::getTypeByPresentation("Price"), 14);
    EXPECT_EQ(standalone.ValuePresentation::getPresentationForType(11), "boolean");
    EXPECT_TRUE(standalone.ValuePresentation::isTypeNumeric(1));
    EXPECT_FALSE(standalone.ValuePresentation::canHaveNumericRepresentation(3));
    Value value;
    value.setType(1);
    EXPECT_EQ(standalone.getPresentationForType(value), "integer");
    standalone.fillValueFromString("12", value);
    EXPECT_EQ(value.getIntValue(), 12);
    // The type passed here decides: 14 reads 2.5, where the value's own type 1 would cut it to 2.
    standalone.ValuePresentation::fillValueFromString("2.5", value, 14);
    std::string out;
    EXPECT_EQ(standalone.ValuePresentation::fillStringFromValue(value, out), "2.5");
}

}  // namespace
