// The type library's enums: the counts and the names that clients rely on.
#include "autoproxy/AutoproxyEnums.h"
#include "autoproxy/TypeLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using EnumConstant = ConstDesc;

// Pins the enum tables of the type library: sizes, values, names and order. The tests fetch a
// table by name through this lookup, which throws when no enum has that name, so a missing table
// fails the test at once. The fields table is treated as consecutive stretches: fieldInvalid, the
// block cut out by standardBlock, the two limits MAX_FIELD_TAG and NON_COMPOSING_FIELD, and a tail
// of engine tags. Some checks read the table, others the C++ enum constants, which ties the two
// together.
const TypeDesc& table(std::string_view name)
{
    for (const TypeDesc& t : autoproxy::typeLibrary().types)
        if (t.kind == TKIND_ENUM && t.name == name)
            return t;
    throw std::runtime_error("no enum " + std::string(name));
}

// The FIX block: the constants between fieldInvalid and MAX_FIELD_TAG.
std::span<const EnumConstant> standardBlock()
{
    const auto& fields = table("fields").constants;
    auto maxTag = std::find_if(fields.begin(), fields.end(),
                               [](const EnumConstant& c) { return c.name == "MAX_FIELD_TAG"; });
    // The + 1 skips fieldInvalid, and MAX_FIELD_TAG itself is left out because the end is
    // exclusive. Without a MAX_FIELD_TAG entry the span would run to the end of the table. It is a
    // view into the library's table, not a copy.
    return {fields.begin() + 1, maxTag};
}

// Scans the whole table, engine tail included, and returns the names in table order; an unused tag
// gives an empty vector.
std::vector<std::string> namesOf(std::int32_t tag)
{
    std::vector<std::string> names;
    for (const EnumConstant& c : table("fields").constants)
        if (c.value == tag)
            names.emplace_back(c.name);
    return names;
}

TEST(FieldsEnum, CountsOfConstantsAndTags)
{
    const auto& fields = table("fields").constants;
    // The total is 1 for fieldInvalid, 920 in the standard block, 2 limits and 39 engine tags.
    EXPECT_EQ(fields.size(), 962u);
    EXPECT_EQ(fields.front().name, "fieldInvalid");
    EXPECT_EQ(fields.front().value, 0);

    // The standard block: everything between fieldInvalid and MAX_FIELD_TAG.
    auto maxTag = std::find_if(fields.begin(), fields.end(),
                               [](const EnumConstant& c) { return c.name == "MAX_FIELD_TAG"; });
    // Has to stop the test, since the next lines dereference maxTag and its neighbour.
    ASSERT_NE(maxTag, fields.end());
    EXPECT_EQ(maxTag->value, 956);
    EXPECT_EQ(maxTag[1].name, "NON_COMPOSING_FIELD");
    EXPECT_EQ(maxTag[1].value, -1);
    const auto standard = standardBlock();
    EXPECT_EQ(standard.size(), 920u);
    // Equal neighbours pass this check, which is needed because a tag with two names appears twice
    // in a row.
    EXPECT_TRUE(std::is_sorted(standard.begin(), standard.end(),
                               [](auto& a, auto& b) { return a.value < b.value; }));
    std::set<std::int32_t> tags;
    for (const EnumConstant& c : standard) {
        EXPECT_TRUE(c.name.starts_with("field")) << c.name;
        EXPECT_GE(c.value, 1);
        EXPECT_LE(c.value, 956);
        tags.insert(c.value);
    }
    // 920 names on 895 tags leave 25 extra names, which match the 25 entries listed in the next
    // test.
    EXPECT_EQ(tags.size(), 895u);

    // The gaps in the numbering: 24 listed here, 7 from 224 to 230 and 30 from 232 to 261 make 61,
    // and 895 used tags plus 61 gaps fill 1 to 956. Tag 231 lies between the two runs and is in
    // use.
    std::set<std::int32_t> absent = {7, 9, 16, 33, 36, 90, 91, 93, 94, 95, 96, 98, 101,
                                     112, 122, 123, 220, 221, 222, 381, 449, 450, 653, 809};
    for (int t = 224; t <= 230; ++t)
        absent.insert(t);
    for (int t = 232; t <= 261; ++t)
        absent.insert(t);
    ASSERT_EQ(absent.size(), 61u);
    // Both counts are 0 or 1, so being unequal means that a tag is in exactly one of the sets: tag
    // 7 gives 0 and 1, tag 8 gives 1 and 0.
    for (int t = 1; t <= 956; ++t)
        EXPECT_NE(tags.count(t), absent.count(t)) << "tag " << t;

    // Every name is unique, so that the constants form one C++ enum.
    std::set<std::string_view> names;
    // insert reports false in second when the name is already in the set. The loop covers the
    // whole table, so a name in the engine tail may not repeat one of the standard block either.
    for (const EnumConstant& c : fields)
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
}

TEST(FieldsEnum, TagsWithTwoNamesKeepTheEarlierNameFirst)
{
    const std::map<std::int32_t, std::vector<std::string>> expected = {
        {22, {"fieldIDSource", "fieldSecurityIDSource"}},
        {27, {"fieldIOIShares", "fieldIOIQty"}},
        {32, {"fieldLastShares", "fieldLastQty"}},
        {53, {"fieldShares", "fieldQuantity"}},
        {63, {"fieldSettlmntTyp", "fieldSettlType"}},
        {64, {"fieldFutSettDate", "fieldSettlDate"}},
        {68, {"fieldListNoOrds", "fieldTotNoOrders"}},
        {74, {"fieldAvgPrxPrecision", "fieldAvgPxPrecision"}},
        {77, {"fieldOpenClose", "fieldPositionEffect"}},
        {80, {"fieldAllocShares", "fieldAllocQty"}},
        {193, {"fieldFutSettDate2", "fieldSettlDate2"}},
        {211, {"fieldPegDifference", "fieldPegOffsetValue"}},
        {218, {"fieldSpreadToBenchmark", "fieldSpread"}},
        {286, {"fieldOpenCloseSettleFlag", "fieldOpenCloseSettlFlag"}},
        {297, {"fieldQuoteAckStatus", "fieldQuoteStatus"}},
        {304, {"fieldTotQuoteEntries", "fieldTotNoQuoteEntries"}},
        {305, {"fieldUnderlyingIDSource", "fieldUnderlyingSecurityIDSource"}},
        {389, {"fieldDiscretionOffset", "fieldDiscretionOffsetValue"}},
        {393, {"fieldTotalNumSecurities", "fieldTotNoRelatedSym"}},
        {418, {"fieldTradeType", "fieldBidTradeType"}},
        {445, {"fieldEncodedListStatusTextLen", "fieldListStatusEncodedTextLen"}},
        {446, {"fieldEncodedListStatusText", "fieldListStatusEncodedText"}},
        {557, {"fieldTotalNumSecurityTypes", "fieldTotNoSecurityTypes"}},
        {587, {"fieldLegSettlmntTyp", "fieldLegSettlType"}},
        {588, {"fieldLegFutSettDate", "fieldLegSettlDate"}},
    };
    std::map<std::int32_t, std::vector<std::string>> found;
    // Restricted to the standard block on purpose: over the whole table 109 would also count as
    // doubled, because fieldCustodian in the tail uses it, and so would 956 through MAX_FIELD_TAG.
    // Names are appended in table order, so comparing the vectors also checks which name comes
    // first.
    for (const EnumConstant& c : standardBlock())
        found[c.value].emplace_back(c.name);
    // Only single names are dropped; a tag with three names would stay and make the comparison
    // fail.
    std::erase_if(found, [](const auto& entry) { return entry.second.size() == 1; });
    EXPECT_EQ(found, expected);
}

TEST(FieldsEnum, NamesClientsUse)
{
    struct Case {
        // Here fields is the enum type. Other tests have a local variable of the same name that
        // hides it.
        fields constant;
        std::int32_t tag;
    };
    const Case cases[] = {
        {fieldAccount, 1},       {fieldAvgPx, 6},          {fieldBeginString, 8},
        {fieldClOrdID, 11},      {fieldIOIid, 23},         {fieldMsgType, 35},
        {fieldSymbol, 55},       {fieldNoPartyIDs, 453},   {fieldAsgnReqID, 831},
        {fieldLegInterestAccrualDate, 956},
        {fieldTransactionDestination, 16501}, {fieldOrderDestination, 16501},
        {fieldCustodian, 109},   {fieldMessageId, 16579},  {MAX_FIELD_TAG, 956},
        {NON_COMPOSING_FIELD, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<std::int32_t>(c.constant), c.tag);
    // The whole table is searched, so this also rules out a second spelling for tag 23.
    EXPECT_EQ(namesOf(23), std::vector<std::string>{"fieldIOIid"});
}

TEST(FieldsEnum, EngineTagsInTheirOrder)
{
    const auto& fields = table("fields").constants;
    // The order is that of the table, not numeric: 109 follows 16507, and 16510 follows 16588.
    // Sorting this list would break the test.
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"fieldOrderSender", 16500}, {"fieldTransactionDestination", 16501},
        {"fieldOrderDestination", 16501}, {"fieldGroupID", 16502},
        {"fieldParentGroupID", 16503}, {"fieldMsgRecNumber", 16504},
        {"fieldInstrument", 16505}, {"fieldContractSize", 16506},
        {"fieldExecutionReportSender", 16507}, {"fieldCustodian", 109},
        {"fieldCommandID", 16530}, {"fieldCommandType", 16531}, {"fieldTransType", 16532},
        {"fieldTransID", 16533}, {"fieldTagsChanged", 16534}, {"fieldMessageFormat", 16536},
        {"fieldLatencyMeasureStartTime", 16537}, {"fieldIndustry", 16538},
        {"fieldIsFromCounterParty", 16575}, {"fieldConnectionName", 16576},
        {"fieldTimestamp", 16577}, {"fieldConnectionMessageId", 16580},
        {"fieldGlobalMessageId", 16581}, {"fieldDetailedLogTimestamp", 16582},
        {"fieldServerEngineName", 16583}, {"fieldMessageErrors", 16584},
        {"fieldIsOutOfSequence", 16585}, {"fieldWireProtocolVersion", 16586},
        {"fieldDoNotPersistFlag", 16588}, {"fieldTradeTime", 16510},
        {"fieldMergingExecId", 16511}, {"fieldSuccessfulStateChanger", 16535},
        {"fieldInstrCurrency", 16539}, {"fieldInstrCurrFxRate", 16540},
        {"fieldInstrCurrFxRateCalc", 16541}, {"fieldOrigFillClOrdId", 16542},
        {"fieldOrigFillConnectionName", 16543}, {"fieldPortfolioId", 16578},
        {"fieldMessageId", 16579},
    };
    // The length of the list decides where the tail begins, so it is pinned before being used.
    ASSERT_EQ(expected.size(), 39u);
    // Counted back from the end of the table. A constant appended to the table shifts this window
    // by one, and the comparisons then fail from the first entry on.
    const std::span tail(fields.end() - static_cast<std::ptrdiff_t>(expected.size()), fields.end());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(tail[i].name, expected[i].first);
        EXPECT_EQ(tail[i].value, expected[i].second);
    }
}

TEST(TypeLibraryEnums, OrderAndCounts)
{
    std::vector<const TypeDesc*> tables;
    for (const TypeDesc& t : autoproxy::typeLibrary().types)
        if (t.kind == TKIND_ENUM)
            tables.push_back(&t);
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"EVENT_TYPES", 2}, {"SEND_RECEIVED_TYPES", 3}, {"MESSAGE_ID_RANGES", 10},
        {"VALUE_TYPES", 33}, {"", 1}, {"fields", 962},
    };
    // Guards the indexing of expected below; the tables are compared by position, so their order
    // in the library counts too.
    ASSERT_EQ(tables.size(), expected.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        EXPECT_EQ(tables[i]->name, expected[i].first);
        EXPECT_EQ(tables[i]->constants.size(), expected[i].second);
    }
    const auto& valueTypes = table("VALUE_TYPES").constants;
    // The values are dense, 0 to 32 in table order, so a constant inserted in the middle would
    // renumber those behind it.
    for (std::size_t i = 0; i < valueTypes.size(); ++i)
        EXPECT_EQ(valueTypes[i].value, static_cast<std::int32_t>(i)) << valueTypes[i].name;
    EXPECT_EQ(valueTypes[24].name, "typeChar");
    EXPECT_EQ(ENGINE_CUSTOM_TAG_BASE, 16500);
}

TEST(TypeLibraryEnums, MessageIdRangesAdjoin)
{
    // Highest range first: each INITIAL is the MAX of the range below plus one.
    const auto& ranges = table("MESSAGE_ID_RANGES").constants;
    ASSERT_EQ(ranges.size(), 10u);
    EXPECT_EQ(ranges.front().name, "MAX_RESENT_MESSAGE_ID");
    EXPECT_EQ(ranges.front().value, 0x7FFFFFFF);
    // Odd positions are compared with the entry after them: 1 with 2, 3 with 4, up to 7 with 8. An
    // INITIAL of 0x5FFFFFFF thus needs 0x5FFFFFFE next. The last entry has no range below it and
    // is left out. The first entry is never incremented, which would overflow at 0x7FFFFFFF.
    for (std::size_t i = 1; i + 1 < ranges.size(); i += 2)
        EXPECT_EQ(ranges[i].value, ranges[i + 1].value + 1) << ranges[i].name;
    EXPECT_EQ(INITIAL_RESENT_MESSAGE_ID, 0x5FFFFFFF);
    EXPECT_EQ(INITIAL_APP_MESSAGE_TO_COUNTER_PARTY_ID, 0);
}

}  // namespace
