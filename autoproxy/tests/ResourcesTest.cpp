// The string table, the toolbox bitmaps and the fixed identifiers.
#include "autoproxy/AutoproxyClasses.h"
#include "autoproxy/AutoproxyResources.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Resources, StringTableHoldsOnlyTheProjectName)
{
    EXPECT_EQ(autoproxy::loadStringResource(100), "Kosmarin ActiveX FIX Engine Proxy");
    // The numbers include both neighbours of 100 and the largest 16-bit value, so an off-by-one
    // lookup or a fallback to the one existing string would show.
    for (unsigned id : {0u, 1u, 99u, 101u, 0x202u, 0xFFFFu})
        EXPECT_FALSE(autoproxy::loadStringResource(id)) << id;
}

TEST(Resources, EveryControlHasItsSixteenColourBitmap)
{
    for (const auto& entry : autoproxy::kClasses) {
        const auto* bitmap = autoproxy::findToolboxBitmap(entry.toolboxBitmap);
        // The comparison works both ways: a control without a bitmap fails, and so does another
        // class that has one.
        ASSERT_EQ(bitmap != nullptr, entry.isControl()) << entry.coclass;
        if (!bitmap)
            continue;
        for (const auto& row : bitmap->pixels)
            for (auto index : row)
                EXPECT_LT(index, 16);
    }
}

TEST(Identifiers, EveryGuidIsDistinct)
{
    // The set merges equal GUIDs, so one duplicate makes the size fall short of two fixed
    // identifiers plus two for each class. The null check catches an identifier that was never
    // filled in, which could still be distinct.
    std::set<GUID> guids = {LIBID_AUTOPROXYLib, DIID__IKOSComEventSupplierEvents};
    for (const auto& entry : autoproxy::kClasses) {
        guids.insert(entry.clsid);
        guids.insert(entry.dualInterfaceId);
    }
    EXPECT_EQ(guids.size(), 2 + 2 * autoproxy::kClassCount);
    EXPECT_EQ(guids.count(GUID_NULL), 0u);
    EXPECT_EQ(autoproxy::kClasses[6].progId(), "Autoproxy.KOSComMessage.1");
    EXPECT_EQ(autoproxy::kClasses[6].versionIndependentProgId(), "Autoproxy.KOSComMessage");
}

}  // namespace
