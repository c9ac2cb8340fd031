// The interfaces' members: DISPID counts, numbering and the order of gets and puts.
#include "InterfaceTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using autoproxy::MemberKind;

// Holds the interface table to fixed DISPIDs, member order and a few chosen names. One test
// compares the number of DISPIDs per interface, one walks the members of each interface to check
// the numbering rule, and one samples single members and their parameters. Counts are of DISPIDs
// rather than members, because a property's get and put share one.
TEST(InterfaceTable, DispidCountsPerInterface)
{
    const std::map<std::string, int> expected = {
        {"IKOSComEngineProxy", 24}, {"IKOSComValue", 4}, {"IKOSComField", 3},
        {"IKOSComFieldGroup", 18}, {"IKOSComFieldIterator", 3}, {"IKOSComFieldGroupIterator", 3},
        {"IKOSComMessage", 1}, {"IKOSComEvent", 3}, {"IKOSComUserTicket", 3},
        {"IKOSComMessageVector", 6}, {"IKOSComMessageIdVector", 6}, {"IKOSComEventSupplier", 2},
        {"IKOSComGuaranteedEventSupplier", 8}, {"_IKOSComEventSupplierEvents", 1},
    };
    const auto& table = autoproxy::interfaceTable();
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& itf : table)
        EXPECT_EQ(itf.dispidCount(), expected.at(std::string(itf.name))) << itf.name;
}

TEST(InterfaceTable, DispidsCountFromOneInDeclarationOrderGetBeforePut)
{
    for (const auto& itf : autoproxy::interfaceTable()) {
        // Numbering restarts for each interface. A property with get and put followed by a method
        // must read 1, 1, 2: the put repeats last, and the method takes last + 1.
        int last = 0;
        const autoproxy::MemberSpec* previous = nullptr;
        for (const auto& member : itf.members) {
            if (member.kind == MemberKind::PropertyPut) {
                // A put follows the get of the same property.
                ASSERT_NE(previous, nullptr) << itf.name << "." << member.name;
                EXPECT_EQ(previous->kind, MemberKind::PropertyGet) << itf.name << "." << member.name;
                EXPECT_EQ(previous->name, member.name);
                EXPECT_EQ(member.dispid, last);
                // The single parameter is the new value. The check must stop the test, because
                // params[0] is read next.
                ASSERT_EQ(member.params.size(), 1u);
                EXPECT_TRUE(member.params[0].name.empty());
            } else {
                EXPECT_EQ(member.dispid, last + 1) << itf.name << "." << member.name;
                last = member.dispid;
            }
            // Updated after puts as well, so a put directly behind another put fails the check for
            // a preceding get.
            previous = &member;
        }
    }
}

TEST(InterfaceTable, NamesAndHelpStrings)
{
    const auto* proxy = autoproxy::findInterface("IKOSComEngineProxy");
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->helpString(), "IKOSComEngineProxy Interface");
    const auto& ior = proxy->members.back();
    EXPECT_EQ(ior.name, "engineIOR");
    // Equal to the interface's DISPID count of 24, as this is its last member.
    EXPECT_EQ(ior.dispid, 24);
    EXPECT_EQ(ior.helpString(), "property engineIOR");
    EXPECT_EQ(proxy->members.front().helpString(), "method initialize");
    const auto& retrieve = proxy->members[18];   // DISPID 19: no put before it
    EXPECT_EQ(retrieve.name, "retrieveMessagesByDateRange");
    ASSERT_EQ(retrieve.params.size(), 8u);
    EXPECT_EQ(retrieve.params.back().flags, autoproxy::kParamOut | autoproxy::kParamRetval);
    EXPECT_EQ(retrieve.params.back().objectInterface, "IKOSComMessageVector");
    // Two levels, because the caller passes the address of an interface pointer.
    EXPECT_EQ(retrieve.params.back().indirection, 2);

    const auto* ids = autoproxy::findInterface("IKOSComMessageIdVector");
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->members[1].params[1].flags, autoproxy::kParamOut);  // a plain [out]
    EXPECT_EQ(autoproxy::findInterface("IKOSComFieldGroup")->members[5].params[0].name, "itarator");
}

}  // namespace
