// Values, dates, field groups, messages and vectors across the COM boundary, on the server's
// objects held directly.
#include "ComObjects.h"

#include "fixapi/KOSFieldGroup.h"
#include "infra/InfraException.h"
#include "platform/com/registry.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>

namespace autoproxy_test {
namespace {

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;
using autoproxy::toValue;
using autoproxy::toVariant;

// SetUp runs again before each test that names this fixture, so a test written with plain TEST
// would not get the in-memory registry from it.
class ComConversion : public ::testing::Test {
protected:
    // Error reports look the class's ProgID up: keep them away from the user's registry.
    void SetUp() override { comlayer::RegistryUseMemory(); }
};

// The type is set before the value goes in. Without assign the result is typed but holds no value,
// which is how the tables below write "nothing was converted".
Value valueOf(int type, std::function<void(Value&)> assign = {})
{
    Value v;
    v.setType(type);
    if (assign)
        assign(v);
    return v;
}

// Values are compared by their printed text, so two values count as equal here when operator<<
// writes the same for both.
std::string describe(const Value& v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// 1970-01-01 00:00:00 as an OLE Automation date.
constexpr DATE kEpoch1970 = 25569.0;

// The type code passed with the variant decides the result together with the variant's own type:
// the integer 42 stays a number for code 1 and becomes the text "42" for code 3.
TEST_F(ComConversion, ComValueToEngineValue)
{
    struct Case {
        const char* name;
        CComVariant variant;
        LONG type;
        Value expected;
    };
    // The dates count days and the engine's times count milliseconds. Half a day after the epoch
    // is 12 * 3600 * 1000 = 43200000, and one second into 2 January is 86400000 + 1000 = 86401000.
    // The text with a NUL inside is given its length of 5, as a plain literal would end at the
    // NUL.
    const Case cases[] = {
        {"I2 integer", typed(VT_I2, 7), 1, valueOf(1, [](Value& v) { v = 7; })},
        {"I4 integer", typed(VT_I4, -42), 1, valueOf(1, [](Value& v) { v = -42; })},
        {"I4 for text is formatted", typed(VT_I4, 42), 3,
         valueOf(3, [](Value& v) { v = std::string("42"); })},
        {"R4 widened", typed(VT_R4, 1.5), 2, valueOf(2, [](Value& v) { v = 1.5; })},
        {"R8 price", typed(VT_R8, 1.5), 14, valueOf(14, [](Value& v) { v = 1.5; })},
        {"R8 for text is formatted", typed(VT_R8, 101.25), 3,
         valueOf(3, [](Value& v) { v = std::string("101.25"); })},
        {"price text is parsed", text(u"101.25"), 14, valueOf(14, [](Value& v) { v = 101.25; })},
        {"quantity text is parsed", text(u"300"), 13, valueOf(13, [](Value& v) { v = 300.0; })},
        {"char from text", text(u"AB"), 24, valueOf(24, [](Value& v) { v = 'A'; })},
        {"char from empty text", text(u""), 24, valueOf(24)},
        {"text up to its NUL", text(std::u16string(u"ab\0cd", 5)), 3,
         valueOf(3, [](Value& v) { v = std::string("ab"); })},
        {"true", typed(VT_BOOL, VARIANT_TRUE), 11, valueOf(11, [](Value& v) { v = true; })},
        {"false", typed(VT_BOOL, VARIANT_FALSE), 11, valueOf(11, [](Value& v) { v = false; })},
        {"true for text is Y", typed(VT_BOOL, VARIANT_TRUE), 3,
         valueOf(3, [](Value& v) { v = std::string("Y"); })},
        {"date for a text timestamp is its text", typed(VT_DATE, kEpoch1970 + 1.5), 25,
         valueOf(25, [](Value& v) { v = std::string("19700102-12:00:00"); })},
        {"date", typed(VT_DATE, kEpoch1970 + 0.5), 19,
         valueOf(19, [](Value& v) { v = 43200000.0; })},
        {"timestamp text is parsed", text(u"19700102-00:00:01"), 19,
         valueOf(19, [](Value& v) { v = 86401000.0; })},
        {"I8 is not taken", typed(VT_I8, 5), 1, valueOf(1)},
        {"empty", CComVariant(), 0, valueOf(0)},
        {"VT_NULL is not taken", typed(VT_NULL, 0), 3, valueOf(3)},
        {"error is not taken", typed(VT_ERROR, 0), 3, valueOf(3)},
    };
    for (const Case& c : cases) {
        Value converted;
        // Old contents are put in first. A variant that is not taken must leave an empty value of
        // the requested type, so "stale" would show up if toValue merely returned early.
        converted = std::string("stale");
        toValue(comValue(c.type, c.variant), converted);
        EXPECT_EQ(describe(converted), describe(c.expected)) << c.name;
    }
}

// Unlike a variant of an unsuitable type, which gives an empty value, date text that cannot be
// read is an error that reaches the caller as an exception.
TEST_F(ComConversion, DateTextThatDoesNotParseRaisesItsText)
{
    Value converted;
    try {
        toValue(comValue(19, text(u"yesterday")), converted);
        // Reached when toValue returns normally. FAIL leaves the test at once, and an exception of
        // another type is not caught here, so it fails the test as well.
        FAIL() << "no exception";
    } catch (const InfraException& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
}

TEST_F(ComConversion, EngineValueToComValue)
{
    struct Case {
        const char* name;
        Value value;
        VARTYPE vt;
        // A function for each case, because each VARTYPE keeps its data in a different member of
        // the VARIANT union.
        std::function<void(const VARIANT&)> check;
    };
    // One checker serves both numeric forms: it reads dblVal for VT_R8 and lVal otherwise. A
    // 32-bit integer converts to double without loss, so exact comparison holds.
    const auto number = [](double expected) {
        return [expected](const VARIANT& v) {
            EXPECT_EQ(v.vt == VT_R8 ? v.dblVal : v.lVal, expected);
        };
    };
    // The lambda keeps just the pointer, so expected has to outlive the table; the string literals
    // passed below do.
    const auto textIs = [](const char* expected) {
        return [expected](const VARIANT& v) {
            EXPECT_EQ(comlayer::AnsiFromBstr(v.bstrVal), expected);
        };
    };
    // The same number takes two routes. For code 10, 5000000000 does not fit in 32 bits and
    // becomes a double; for code 1 it is cut to its low 32 bits, 5000000000 - 4294967296 =
    // 705032704.
    const Case cases[] = {
        {"integer", valueOf(1, [](Value& v) { v = 42; }), VT_I4, number(42)},
        {"long in 32 bits", valueOf(10, [](Value& v) { v = std::int64_t{-7}; }), VT_I4,
         number(-7)},
        {"long beyond 32 bits", valueOf(10, [](Value& v) { v = std::int64_t{5000000000}; }), VT_R8,
         number(5e9)},
        {"integer keeps its low 32 bits",
         valueOf(1, [](Value& v) { v = std::int64_t{5000000000}; }), VT_I4, number(705032704)},
        {"price", valueOf(14, [](Value& v) { v = 101.25; }), VT_R8, number(101.25)},
        {"price held as text", valueOf(14, [](Value& v) { v = std::string("101.25"); }), VT_R8,
         number(101.25)},
        {"text", valueOf(3, [](Value& v) { v = std::string("abc"); }), VT_BSTR, textIs("abc")},
        {"number of a text type", valueOf(3, [](Value& v) { v = 2.5; }), VT_BSTR, textIs("2.5")},
        {"yes", valueOf(11, [](Value& v) { v = 'Y'; }), VT_BOOL,
         [](const VARIANT& v) { EXPECT_EQ(v.boolVal, VARIANT_TRUE); }},
        {"no", valueOf(11, [](Value& v) { v = 'N'; }), VT_BOOL,
         [](const VARIANT& v) { EXPECT_EQ(v.boolVal, VARIANT_FALSE); }},
        {"char", valueOf(24, [](Value& v) { v = 'Q'; }), VT_BSTR, textIs("Q")},
        {"timestamp at 1970", valueOf(19, [](Value& v) { v = 0.0; }), VT_DATE,
         [](const VARIANT& v) { EXPECT_EQ(v.date, kEpoch1970); }},
        {"empty price", valueOf(14), VT_EMPTY, [](const VARIANT&) {}},
        {"empty integer", valueOf(1), VT_EMPTY, [](const VARIANT&) {}},
        {"unknown type", valueOf(40, [](Value& v) { v = 1.0; }), VT_EMPTY, [](const VARIANT&) {}},
        {"type none", valueOf(0, [](Value& v) { v = std::string("x"); }), VT_EMPTY,
         [](const VARIANT&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target starts with another type and a number in it, so the cases that expect
        // VT_EMPTY prove that toVariant clears an old value and does not just skip the write.
        CComPtr<IKOSComValue> converted = comValue(99, typed(VT_I4, 1));
        toVariant(c.value, converted);
        LONG type = -1;
        CComVariant variant;
        ASSERT_EQ(converted->get_type(&type), S_OK);
        ASSERT_EQ(converted->get_value(&variant), S_OK);
        // The type code is carried over even where no variant form exists for it, as with codes 40
        // and 0.
        EXPECT_EQ(type, c.value.getType());
        // This must stop the case before check runs: reading bstrVal from a variant that holds a
        // number would follow a meaningless pointer.
        ASSERT_EQ(variant.vt, c.vt);
        c.check(variant);
    }
}

// The codes 1 to 32 each appear once in the table, and the VT_EMPTY row samples codes on both
// sides of that range. A new code needs an entry in the row of its form.
TEST_F(ComConversion, EveryTypeCodeHasItsVariantType)
{
    // Type codes by the VARIANT type their values take; a value of each code is made from
    // the text of a number, so that text and numeric kinds are both filled.
    const std::pair<VARTYPE, std::vector<int>> forms[] = {
        {VT_I4, {1, 4, 9, 10, 27, 28, 29, 30}},
        {VT_R8, {2, 13, 14, 15, 16, 31}},
        {VT_BSTR, {3, 5, 12, 17, 18, 23, 24, 25, 26, 32}},
        {VT_DATE, {6, 7, 8, 19, 20, 21, 22}},
        {VT_BOOL, {11}},
        {VT_EMPTY, {0, 33, -1, 100}},
    };
    for (const auto& [vt, types] : forms) {
        for (int type : types) {
            Value value;
            value.setType(type);
            // Every code gets this same number, so a difference in the resulting VARTYPE can come
            // from the type code alone.
            value = 86400000.0;  // also a valid time: 1970-01-02
            CComPtr<IKOSComValue> converted = make<IKOSComValue>(CLSID_KOSComValue);
            toVariant(value, converted);
            CComVariant variant;
            ASSERT_EQ(converted->get_value(&variant), S_OK);
            EXPECT_EQ(variant.vt, vt) << "type " << type;
        }
    }
}

// Sets TZ for the life of the object.
class TimeZone {
public:
    // TZ belongs to the whole process, so objects of this class must end in the reverse order of
    // their creation; otherwise an earlier one would put back its zone while a later one is still
    // in use.
    explicit TimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        // Copied into a string before setenv is called, because the storage getenv points to may
        // change with the environment.
        old_ = old ? old : "";
        setenv("TZ", zone, 1);
        // The C library keeps its own time zone data, and tzset makes it read the new TZ.
        tzset();
    }
    ~TimeZone()
    {
        setenv("TZ", old_.c_str(), 1);
        tzset();
    }
    // A copy would restore the old zone a second time, possibly in the middle of another object's
    // life.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::string old_;
};

// Takes a date into the engine and back under zones with different clock changes. If either
// direction went through local time, some of the dates would come back shifted.
TEST_F(ComConversion, DatesSurviveTheEngineInEveryTimeZone)
{
    // The third date falls into the hour that Berlin skips in spring. -1.25 is before day zero,
    // where the fraction still counts forward: day -1 at 06:00, not 18:00 of the day before.
    // 2958465 is 9999-12-31, the last day an OLE date can hold.
    const DATE dates[] = {kEpoch1970, kEpoch1970 + 0.75, 45382.1041666667 /* 2024-03-31 02:30 */,
                          -1.25, 2.5, 2958465.0, 36526.999988425925 /* 1999-12-31 23:59:59 */};
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        TimeZone tz(zone);
        for (DATE date : dates) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(date));
            SYSTEMTIME st{};
            // The literals are rounded decimals, such as 45382.1041666667 for 02:30. Going through
            // calendar fields and back gives the exact double for that second, without which the
            // equality check at the end could fail on the last bits.
            ASSERT_TRUE(VariantTimeToSystemTime(date, &st));
            DATE whole = 0;
            ASSERT_TRUE(SystemTimeToVariantTime(&st, &whole));  // whole seconds

            Value engine;
            // The engine value is given its type beforehand, and the COM value carries the same
            // code 19, so both sides treat the content as a timestamp.
            engine.setType(19);
            toValue(comValue(19, typed(VT_DATE, whole)), engine);
            CComPtr<IKOSComValue> back = make<IKOSComValue>(CLSID_KOSComValue);
            toVariant(engine, back);
            CComVariant variant;
            ASSERT_EQ(back->get_value(&variant), S_OK);
            ASSERT_EQ(variant.vt, VT_DATE);
            EXPECT_EQ(variant.date, whole);
        }
    }
}

// The fraction of a second is cut off, not rounded: 1999 ms gives the same date as 1000 ms,
// although 2000 would be nearer.
TEST_F(ComConversion, MillisecondsAreDropped)
{
    DATE second = 0, withMillis = 0, almostNext = 0;
    ASSERT_TRUE(autoproxy::millisToDate(1000.0, second));
    ASSERT_TRUE(autoproxy::millisToDate(1500.0, withMillis));
    ASSERT_TRUE(autoproxy::millisToDate(1999.0, almostNext));
    EXPECT_EQ(withMillis, second);
    EXPECT_EQ(almostNext, second);
    // A second is an inexact fraction of a day, so the way back has to land on exactly 1000.0 and
    // not a hair below it.
    EXPECT_EQ(autoproxy::dateToMillis(second), 1000.0);
    DATE none = 0;
    EXPECT_FALSE(autoproxy::millisToDate(-1.0, none));  // the undefined time
}

TEST_F(ComConversion, DateToTimeKeepsFieldsInsideADaylightSavingGap)
{
    // Under this zone a conversion by way of mktime would move 02:30 to another hour, so the field
    // checks below would catch it.
    TimeZone tz("Europe/Berlin");
    // 2024-03-31 02:30:00 does not exist in Berlin local time; the engine reads GMT fields.
    SYSTEMTIME st{2024, 3, 0, 31, 2, 30, 0, 0};
    DATE date = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
    const infra::Time t = autoproxy::dateToTime(date);
    // The fields follow struct tm: years count from 1900, so 2024 is 124, and months from 0, so
    // March is 2. The day of the year also counts from 0: 31 + 29 + 30 = 90 in this leap year.
    EXPECT_EQ(t.tm_year, 124);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 31);
    EXPECT_EQ(t.tm_hour, 2);
    EXPECT_EQ(t.tm_min, 30);
    EXPECT_EQ(t.tm_wday, 0);  // a Sunday
    EXPECT_EQ(t.tm_yday, 90);
    EXPECT_EQ(t.tm_isdst, 0);
}

// ---- field groups -------------------------------------------------------------------------

CComPtr<IKOSComFieldGroup> groupTagged(LONG tag)
{
    CComPtr<IKOSComFieldGroup> g = make<IKOSComFieldGroup>(CLSID_KOSComFieldGroup);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and so works only in
    // functions returning void.
    EXPECT_EQ(g->put_groupTag(tag), S_OK);
    return g;
}

// Starts at the iterator's present position and leaves it at the end, so a second walk over the
// same iterator finds nothing. The returned pointers hold no reference; use them for comparing
// identity, or keep the groups alive elsewhere.
std::vector<IKOSComFieldGroup*> walk(IKOSComFieldGroupIterator* it)
{
    std::vector<IKOSComFieldGroup*> seen;
    for (LONG more = 0; it->get_hasNext(&more) == S_OK && more; it->toNext()) {
        // Declared inside the loop so that it is empty each time its address is passed; a pointer
        // still held would be overwritten without being released.
        CComPtr<IKOSComFieldGroup> g;
        EXPECT_EQ(it->get_current(&g), S_OK);
        seen.push_back(g);
    }
    return seen;
}

TEST_F(ComConversion, NestedGroupsKeepTheirOrderAndShiftOnRemoval)
{
    CComPtr<IKOSComFieldGroup> parent = groupTagged(0);
    CComPtr<IKOSComFieldGroup> first78 = groupTagged(78), only73 = groupTagged(73),
                               second78 = groupTagged(78);
    for (IKOSComFieldGroup* g : {first78.p, only73.p, second78.p})
        ASSERT_EQ(parent->addGroup(g), S_OK);

    EXPECT_EQ(longOf(&IKOSComFieldGroup::groupCount, parent, 78), 2);
    EXPECT_EQ(longOf(&IKOSComFieldGroup::groupCount, parent, 5), 0);
    CComPtr<IKOSComFieldGroupIterator> all;
    ASSERT_EQ(parent->get_allGroupIterator(&all), S_OK);
    // The order is by tag first and by insertion within a tag: 73 comes first although it was
    // added between the two 78s.
    EXPECT_EQ(walk(all), (std::vector<IKOSComFieldGroup*>{only73, first78, second78}));

    CComPtr<IKOSComFieldGroup> got;
    ASSERT_EQ(parent->getGroup(78, 1, &got), S_OK);
    EXPECT_EQ(got.p, second78.p);  // the object put in, not a copy
    // Emptied before it is used as an out parameter again, or the reference it holds would be
    // lost.
    got.Release();
    // An index outside the range is not an error: the call succeeds and gives null, so callers
    // must test the pointer and not just the HRESULT.
    for (LONG bad : {-1, 2}) {
        ASSERT_EQ(parent->getGroup(78, bad, &got), S_OK);
        EXPECT_EQ(got.p, nullptr);
    }

    // Removing index 0 moves the later groups of that tag down by one, so second78 goes from index
    // 1 to index 0.
    ASSERT_EQ(parent->removeGroup(78, 0), S_OK);
    ASSERT_EQ(parent->getGroup(78, 0, &got), S_OK);
    EXPECT_EQ(got.p, second78.p);
    got.Release();
    ASSERT_EQ(parent->removeGroup(78, 5), S_OK);  // out of range: nothing
    EXPECT_EQ(longOf(&IKOSComFieldGroup::isGroupPresent, parent, 78), 1);
    ASSERT_EQ(parent->removeGroup(78, 0), S_OK);
    EXPECT_EQ(longOf(&IKOSComFieldGroup::isGroupPresent, parent, 78), 0);

    CComPtr<IKOSComFieldGroupIterator> absent;
    // For a tag without groups the result is a null iterator, not an empty one. Callers have to
    // check it before asking hasNext.
    ASSERT_EQ(parent->groupIterator(78, &absent), S_OK);
    EXPECT_EQ(absent.p, nullptr);

    ASSERT_EQ(parent->clear(), S_OK);
    // Values no getter would give here, so the checks below also show that the getters wrote
    // something.
    LONG tag = -1, empty = -1;
    parent->get_groupTag(&tag);
    parent->get_empty(&empty);
    EXPECT_EQ(tag, 0);
    EXPECT_EQ(empty, 1);
}

TEST_F(ComConversion, FieldsAreSharedAndReplacedByTag)
{
    CComPtr<IKOSComFieldGroup> group = groupTagged(7);
    CComPtr<IKOSComValue> first = comValue(14, typed(VT_R8, 1.5));
    CComPtr<IKOSComValue> second = comValue(13, typed(VT_R8, 2.5));
    ASSERT_EQ(group->setFieldValue(44, first), S_OK);
    // Setting the same tag again replaces the value; the field keeps no trace of the first one.
    ASSERT_EQ(group->setFieldValue(44, second), S_OK);

    CComPtr<IKOSComField> field;
    ASSERT_EQ(group->getField(44, &field), S_OK);
    CComPtr<IKOSComValue> held;
    ASSERT_EQ(field->get_value(&held), S_OK);
    // The group holds the caller's own object, so a later change made through second is visible in
    // the group too.
    EXPECT_EQ(held.p, second.p);
    LONG type = 0;
    field->get_type(&type);
    // The field reports the type of the value it now holds, 13, and not the 14 of the value it
    // replaced.
    EXPECT_EQ(type, 13);

    CComPtr<IKOSComField> absent;
    ASSERT_EQ(group->getField(999, &absent), S_OK);
    EXPECT_EQ(absent.p, nullptr);

    // A null field is accepted and ignored; the field already present stays.
    ASSERT_EQ(group->addField(nullptr), S_OK);
    EXPECT_EQ(longOf(&IKOSComFieldGroup::isFieldPresent, group, 44), 1);
    ASSERT_EQ(group->clear(), S_OK);
    LONG tag = 0;
    group->get_groupTag(&tag);
    EXPECT_EQ(tag, 7);  // clear keeps the group tag
}

// With top holding middle and middle holding bottom, adding top is refused at each depth: to
// itself, one level down and two levels down. Accepting it would make groups that hold references
// to each other and are never freed, and a walk down the tree that never ends.
TEST_F(ComConversion, GroupInsideItselfIsRefused)
{
    CComPtr<IKOSComFieldGroup> top = groupTagged(1), middle = groupTagged(2),
                               bottom = groupTagged(3);
    ASSERT_EQ(top->addGroup(middle), S_OK);
    ASSERT_EQ(middle->addGroup(bottom), S_OK);
    EXPECT_EQ(top->addGroup(top), E_INVALIDARG);
    EXPECT_EQ(middle->addGroup(top), E_INVALIDARG);
    EXPECT_EQ(bottom->addGroup(top), E_INVALIDARG);
    LONG none = -1;
    bottom->noGroups(&none);
    // The refused add left nothing behind in bottom.
    EXPECT_EQ(none, 1);
    // The same group twice side by side is no cycle.
    EXPECT_EQ(top->addGroup(bottom), S_OK);
}

TEST_F(ComConversion, IteratorsOutliveTheirGroupAndItsChanges)
{
    CComPtr<IKOSComFieldIterator> fields;
    CComPtr<IKOSComFieldGroupIterator> groups;
    {
        // The group lives in this inner scope, so afterwards the two iterators are all the test
        // still holds.
        CComPtr<IKOSComFieldGroup> group = groupTagged(0);
        for (LONG tag : {30, 10, 20})
            ASSERT_EQ(group->setFieldValue(tag, comValue(1, typed(VT_I4, tag))), S_OK);
        ASSERT_EQ(group->addGroup(groupTagged(78)), S_OK);
        ASSERT_EQ(group->get_fieldIterator(&fields), S_OK);
        ASSERT_EQ(group->groupIterator(78, &groups), S_OK);
        // Removed after the iterators were made. They still show field 20 and the removed group
        // below, so they present the contents as they stood at creation.
        ASSERT_EQ(group->removeField(20), S_OK);
        ASSERT_EQ(group->removeGroup(78, 0), S_OK);
    }
    std::vector<LONG> tags;
    for (LONG more = 0; fields->get_hasNext(&more) == S_OK && more; fields->toNext()) {
        CComPtr<IKOSComField> f;
        ASSERT_EQ(fields->get_current(&f), S_OK);
        LONG tag = 0;
        f->get_tag(&tag);
        tags.push_back(tag);
    }
    // Ascending by tag, although the fields were added as 30, 10, 20.
    EXPECT_EQ(tags, (std::vector<LONG>{10, 20, 30}));
    EXPECT_EQ(walk(groups).size(), 1u);

    // At the end: hasNext 0, current null, toNext stays.
    LONG more = -1;
    // The iterator already stands at the end here; stepping further must succeed and change
    // nothing.
    ASSERT_EQ(fields->toNext(), S_OK);
    fields->get_hasNext(&more);
    EXPECT_EQ(more, 0);
    CComPtr<IKOSComField> none;
    ASSERT_EQ(fields->get_current(&none), S_OK);
    EXPECT_EQ(none.p, nullptr);

    // Made by a client: not valid.
    CComPtr<IKOSComFieldGroupIterator> loose =
        make<IKOSComFieldGroupIterator>(CLSID_KOSComFieldGroupIterator);
    loose->get_hasNext(&more);
    EXPECT_EQ(more, 0);
}

// A body with nested repeating groups (parties with sub-parties, allocations) and fields of
// every COM form.
KOSFieldGroup sampleBody()
{
    KOSFieldGroup body("D");
    body.setFieldValue(11, std::string("order-1"));
    body.setFieldValue(54, '1');
    body.setFieldValue(38, 300.0);
    body.setFieldValue(34, 17);
    body.setFieldValue(43, false);
    // Built as a Value of its own so that it carries type 14; the plain double passed for tag 38
    // states no type.
    Value price;
    price.setType(14);
    price = 101.25;
    body.setFieldValue(44, price);
    Value sent;
    sent.setType(19);
    // 1700000000000 ms is a whole second, 2023-11-14 22:13:20 GMT. COM dates drop milliseconds, so
    // a time with a fraction would not survive the round trip.
    sent = 1700000000000.0;
    body.setFieldValue(52, sent);
    for (int p = 0; p < 2; ++p) {
        counted_ptr<KOSFieldGroup> party(new KOSFieldGroup(453));
        party->setFieldValue(448, "party-" + std::to_string(p));
        // Gives 3 and 4, so the two parties differ in more than one field and a swap or a
        // duplicate shows up in the printed text.
        party->setFieldValue(452, 3 + p);
        counted_ptr<KOSFieldGroup> sub(new KOSFieldGroup(802));
        sub->setFieldValue(523, std::string("desk"));
        party->addGroup(sub);
        body.addGroup(party);
    }
    counted_ptr<KOSFieldGroup> alloc(new KOSFieldGroup(78));
    alloc->setFieldValue(79, std::string("acct"));
    alloc->setFieldValue(80, 100.0);
    body.addGroup(alloc);
    return body;
}

// Prints the group so that the round trip can be checked with one comparison instead of a walk
// over its fields.
std::string describe(const KOSFieldGroup& group)
{
    std::ostringstream out;
    out << group;
    return out.str();
}

TEST_F(ComConversion, EngineGroupSurvivesTheRoundTripThroughCom)
{
    const KOSFieldGroup body = sampleBody();
    CComPtr<IKOSComFieldGroup> com = make<IKOSComFieldGroup>(CLSID_KOSComFieldGroup);
    autoproxy::toComFieldGroup(body, com);

    // The COM side is inspected on its own first, because two conversions that err in opposite
    // ways would cancel out in the round trip.
    EXPECT_EQ(longOf(&IKOSComFieldGroup::groupCount, com, 453), 2);
    CComPtr<IKOSComFieldGroup> firstParty;
    ASSERT_EQ(com->getGroup(453, 0, &firstParty), S_OK);
    CComPtr<IKOSComField> partyId;
    ASSERT_EQ(firstParty->getField(448, &partyId), S_OK);
    CComPtr<IKOSComValue> partyValue;
    partyId->get_value(&partyValue);
    CComVariant v;
    partyValue->get_value(&v);
    EXPECT_EQ(comlayer::AnsiFromBstr(v.bstrVal), "party-0");
    EXPECT_EQ(longOf(&IKOSComFieldGroup::groupCount, firstParty, 802), 1);

    // Starts with a different tag from body, yet both must print alike in the end.
    KOSFieldGroup back(5);
    autoproxy::toKOSFieldGroup(com, back);
    EXPECT_EQ(describe(back), describe(body));
}

// ---- messages, tickets, vectors -----------------------------------------------------------

CComPtr<IKOSComMessage> messageOfType(const char* type)
{
    CComPtr<IKOSComMessage> m = make<IKOSComMessage>(CLSID_KOSComMessage);
    CComPtr<IKOSComFieldGroup> body = make<IKOSComFieldGroup>(CLSID_KOSComFieldGroup);
    // Tag 35 carries the message type. Each char is widened by itself to UTF-16, which is right
    // for ASCII type names only.
    body->setFieldValue(35, comValue(3, text(std::u16string(type, type + std::strlen(type)))));
    m->put_fieldGroup(body);
    return m;
}

TEST_F(ComConversion, MessageVectorKeepsIndexesDense)
{
    CComPtr<IKOSComMessageVector> vector = make<IKOSComMessageVector>(CLSID_KOSComMessageVector);
    CComPtr<IKOSComMessage> a = messageOfType("A"), b = messageOfType("B"),
                            c = messageOfType("C"), d = messageOfType("D");
    for (IKOSComMessage* m : {a.p, b.p, c.p})
        vector->add(m);
    // A null message is ignored, so the size stays at 3.
    vector->add(nullptr);
    LONG size = 0;
    vector->get_size(&size);
    EXPECT_EQ(size, 3);

    // A, B, C becomes B, C, and adding D then puts it at index 2. Index 3 is past the end, which
    // get answers with S_OK and null.
    vector->remove(0);
    vector->add(d);
    CComPtr<IKOSComMessage> at;
    std::vector<IKOSComMessage*> seen;
    for (LONG i = 0; i < 4; ++i) {
        at.Release();
        ASSERT_EQ(vector->get(i, &at), S_OK);
        seen.push_back(at);
    }
    EXPECT_EQ(seen, (std::vector<IKOSComMessage*>{b, c, d, nullptr}));

    // Starting from B, C, D: index 7 is ignored, index 3 appends A, and index 0 turns B into D.
    // The result is D, C, D, A, with the same object D held twice.
    vector->set(7, a);  // beyond size: no gap
    vector->set(3, a);  // at size: appended
    vector->set(0, d);  // in use: replaced
    vector->get_size(&size);
    EXPECT_EQ(size, 4);

    IKOSEngine::MessageVector engine;
    autoproxy::toKOSMessageVector(vector, engine);
    ASSERT_EQ(engine.size(), 4u);
    std::string types;
    for (const auto& m : engine)
        types += m->getFieldGroup()->getField(35)->getValue().getStringValue();
    EXPECT_EQ(types, "DCDA");

    CComPtr<IKOSComMessageVector> again = make<IKOSComMessageVector>(CLSID_KOSComMessageVector);
    autoproxy::toComMessageVector(engine, again);
    again->get_size(&size);
    EXPECT_EQ(size, 4);

    vector->clear();
    vector->get_size(&size);
    EXPECT_EQ(size, 0);
}

TEST_F(ComConversion, MessageIdVector)
{
    CComPtr<IKOSComMessageIdVector> ids = make<IKOSComMessageIdVector>(CLSID_KOSComMessageIdVector);
    for (LONG id : {7, 8, 9})
        ids->add(id);
    LONG id = -5;
    // Out of range, get succeeds but leaves the caller's variable as it was, so -5 stays. The
    // message vector sets its result to null instead.
    ASSERT_EQ(ids->get(5, &id), S_OK);
    EXPECT_EQ(id, -5);
    std::vector<int> list;
    autoproxy::toMessageIdList(ids, list);
    EXPECT_EQ(list, (std::vector<int>{7, 8, 9}));
    // 7, 8, 9 becomes 7, 9. Index 2 then equals the size and appends 10, while index 9 would leave
    // a gap and is ignored.
    ids->remove(1);
    ids->get(1, &id);
    EXPECT_EQ(id, 9);
    ids->set(2, 10);
    ids->set(9, 11);
    // The list still holds the three ids from the first call; the result shows that the conversion
    // replaces the contents and does not append.
    autoproxy::toMessageIdList(ids, list);
    EXPECT_EQ(list, (std::vector<int>{7, 9, 10}));
}

// A missing body stays missing in both directions: a null group on one side gives a null group on
// the other, not an empty group.
TEST_F(ComConversion, MessageWithoutBody)
{
    CComPtr<IKOSComMessage> empty = make<IKOSComMessage>(CLSID_KOSComMessage);
    KOSMessage engine;
    autoproxy::toKOSMessage(empty, engine);
    EXPECT_TRUE(engine.getFieldGroup().isNull());

    CComPtr<IKOSComMessage> com = make<IKOSComMessage>(CLSID_KOSComMessage);
    autoproxy::toComMessage(KOSMessage(), com);
    CComPtr<IKOSComFieldGroup> body;
    ASSERT_EQ(com->get_fieldGroup(&body), S_OK);
    EXPECT_EQ(body.p, nullptr);
}

TEST_F(ComConversion, TicketsAndTheSystemTicket)
{
    CComPtr<IKOSComUserTicket> ticket = make<IKOSComUserTicket>(CLSID_KOSComUserTicket);
    CComBSTR user;
    ASSERT_EQ(ticket->get_userId(&user), S_OK);
    // A user id never set is a null BSTR in COM and becomes an empty string in the engine's
    // ticket.
    EXPECT_EQ(user.m_str, nullptr);
    const UserTicket empty = autoproxy::toUserTicket(ticket);
    EXPECT_EQ(empty.getUserId(), "");
    EXPECT_EQ(empty.getSessionId(), "");

    CComBSTR withNul(std::u16string_view(u"joe\0x", 5));
    ticket->put_userId(withNul);
    ticket->put_sessionId(CComBSTR(std::string_view("s1")));
    const UserTicket converted = autoproxy::toUserTicket(ticket);
    EXPECT_EQ(converted.getUserId(), "joe");
    EXPECT_EQ(converted.getSessionId(), "s1");

    CComPtr<IKOSComUserTicket> system1, system2;
    ASSERT_EQ(ticket->get_systemTicket(&system1), S_OK);
    // Asked through a different ticket, the property gives the same object: the system ticket is
    // shared by all tickets and not held by each.
    ASSERT_EQ(make<IKOSComUserTicket>(CLSID_KOSComUserTicket)->get_systemTicket(&system2), S_OK);
    EXPECT_EQ(system1.p, system2.p);
    CComBSTR systemUser;
    system1->get_userId(&systemUser);
    EXPECT_EQ(textOf(systemUser), UserTicket::getSystemTicket().getUserId());

    // Putting null drops the shared ticket, and the next get makes a new one. system1 still holds
    // the old object, so the new one cannot have the same address by chance.
    ASSERT_EQ(ticket->put_systemTicket(nullptr), S_OK);
    CComPtr<IKOSComUserTicket> fresh;
    ASSERT_EQ(ticket->get_systemTicket(&fresh), S_OK);
    EXPECT_NE(fresh.p, system1.p);

    ASSERT_EQ(ticket->put_systemTicket(ticket), S_OK);
    CComPtr<IKOSComUserTicket> replaced;
    // Set through one ticket and read through another, even one that was itself the system ticket
    // before.
    ASSERT_EQ(system1->get_systemTicket(&replaced), S_OK);
    EXPECT_EQ(replaced.p, ticket.p);
    // The shared system ticket outlives this test, so it is dropped here to keep later tests from
    // finding this ticket in its place.
    ticket->put_systemTicket(nullptr);
}

TEST_F(ComConversion, EventTexts)
{
    CComPtr<IKOSComEvent> event = make<IKOSComEvent>(CLSID_KOSComEvent);
    LONG type = -1;
    event->get_type(&type);
    EXPECT_EQ(type, 0);
    // The length of 9 covers both words and the NUL between them; without it the text would
    // already end before reaching the property.
    CComBSTR name(std::u16string_view(u"conn\0tail", 9));
    ASSERT_EQ(event->put_connectionName(&name.m_str), S_OK);
    CComBSTR got;
    ASSERT_EQ(event->get_connectionName(&got), S_OK);
    EXPECT_EQ(got.Length(), 4u);  // stored up to the first NUL
    // The setter takes a pointer to a BSTR, so there are two kinds of null: a null pointer is an
    // error, while a pointer to a null BSTR clears the name.
    EXPECT_EQ(event->put_connectionName(nullptr), E_POINTER);
    BSTR none = nullptr;
    ASSERT_EQ(event->put_connectionName(&none), S_OK);
    CComBSTR cleared;
    event->get_connectionName(&cleared);
    EXPECT_EQ(cleared.m_str, nullptr);
}

TEST_F(ComConversion, NewValueIsNullUntilTyped)
{
    CComPtr<IKOSComValue> value = make<IKOSComValue>(CLSID_KOSComValue);
    LONG isNull = -1;
    value->isNull(&isNull);
    EXPECT_EQ(isNull, 1);
    // Setting the type alone ends the null state, although no value has been put in yet.
    value->put_type(3);
    value->isNull(&isNull);
    EXPECT_EQ(isNull, 0);
    value->clear();
    value->isNull(&isNull);
    EXPECT_EQ(isNull, 1);
    value->put_value(typed(VT_NULL, 0));
    value->isNull(&isNull);
    EXPECT_EQ(isNull, 0);  // VT_NULL is a value here
    // A null out pointer is tolerated by this getter and reported as success.
    EXPECT_EQ(value->get_value(nullptr), S_OK);

    // A value passed by reference is stored as the value itself.
    LONG number = 41;
    CComVariant reference;
    // With VT_BYREF the variant holds the address of number and not the number itself.
    reference.vt = VT_I4 | VT_BYREF;
    reference.plVal = &number;
    ASSERT_EQ(value->put_value(reference), S_OK);
    // Changed after the call: a value that had kept the address would now read 0 and not 41.
    number = 0;
    CComVariant stored;
    ASSERT_EQ(value->get_value(&stored), S_OK);
    ASSERT_EQ(stored.vt, VT_I4);
    EXPECT_EQ(stored.lVal, 41);
}

}  // namespace
}  // namespace autoproxy_test
