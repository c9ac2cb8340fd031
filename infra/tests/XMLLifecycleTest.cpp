#include "infra/XMLData.h"

#include "infra/InfraException.h"

#include <gtest/gtest.h>

namespace {

// The whole life of the XML layer in one process, in order: the platform starts only once.
TEST(XMLLifecycleTest, StartsOnceAndRefusesToRestart) {
    EXPECT_FALSE(XMLData::isInitialized());
    try {
        XMLData::parseDoc("<a/>", 4);
        FAIL() << "no exception";
    } catch (const InfraException& e) {
        EXPECT_EQ(e.getMessage(), "XML system must be initialized first!");
    }

    XMLUtilityFunctions::initialize();
    XMLUtilityFunctions::initialize();  // no effect
    EXPECT_TRUE(XMLUtilityFunctions::isInitialized());
    EXPECT_EQ(XMLData(XMLData::parseDoc("<a/>", 4)).getElementTag(), XMLData::DOMStringInit("a"));

    XMLUtilityFunctions::uninitialize();
    EXPECT_FALSE(XMLData::isInitialized());
    try {
        XMLData::initialize();
        FAIL() << "no exception";
    } catch (const InfraException& e) {
        EXPECT_EQ(e.getMessage(), "Don't try to initialize XMLPlatformUtils twice!");
    }
}

}  // namespace
