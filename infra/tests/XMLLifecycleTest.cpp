#include "infra/XMLData.h"

#include "infra/InfraException.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>

namespace {

// The print formatter is installed by the layer's own users.
struct FormatterInstaller : XMLData {
    using XMLData::initXMLFormatter;
};

// The whole life of the XML layer in one process, in order: the platform starts only once.
TEST(XMLLifecycleTest, StartsOnceAndRefusesToRestart) {
    EXPECT_FALSE(XMLData::isInitialized());
    try {
        XMLData::parseDoc("<a/>", 4);
        FAIL() << "no exception";
    } catch (const InfraException& e) {
        EXPECT_EQ(e.getMessage(), "XML system must be initialized first!");
    }
    // Parsers and the formatter are Xerces's: before start-up they are refused, not built on
    // nothing.
    std::ostringstream installed;
    for (const auto& build : std::initializer_list<std::function<void()>>{
             [] { delete XMLData::createDOMParser(); },
             [&] { FormatterInstaller::initXMLFormatter(installed, nullptr); },
         }) {
        try {
            build();
            FAIL() << "no exception";
        } catch (const InfraException& e) {
            EXPECT_EQ(e.getMessage(), "XML system must be initialized first!");
        }
    }

    XMLUtilityFunctions::initialize();
    XMLUtilityFunctions::initialize();  // no effect
    EXPECT_TRUE(XMLUtilityFunctions::isInitialized());
    EXPECT_EQ(XMLData(XMLData::parseDoc("<a/>", 4)).getElementTag(), XMLData::DOMStringInit("a"));

    // A formatter still installed at shut-down goes with the platform (it is Xerces's too).
    FormatterInstaller::initXMLFormatter(installed, nullptr);
    {
        const XMLData element(XMLData::makeNewDocument(XMLData::DOMStringInit("e")));
        std::ostringstream direct;
        direct << element;
        EXPECT_EQ(installed.str(), "<e/>");
        EXPECT_EQ(direct.str(), "");
    }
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
