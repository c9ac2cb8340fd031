/*
 * Tests fields, field groups and walkers over nested groups through their public calls alone.
 * Small helpers build one-field groups and read texts or tags back; the walker tests record each
 * callback as a line of text, so a whole traversal compares as one list. Many tests hinge on who
 * owns a nested group: groups are shared through counted pointers, and a test that wants a group
 * freed first gives up its own pointer to it. Order matters as well, since fields and nested
 * groups come out by ascending tag, not in the order they were added.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fixapi/KOSFieldGroup.h"

namespace {

// The result has a single text field. Passed straight to addGroup(), it leaves the parent as the
// only owner once the statement ends, which the tests on released groups count on.
counted_ptr<KOSFieldGroup> groupWith(int groupTag, int fieldTag, const std::string& text) {
    counted_ptr<KOSFieldGroup> group(new KOSFieldGroup(groupTag));
    group->setFieldValue(fieldTag, text);
    return group;
}

// The tag must be present: getField() gives an empty pointer for an absent tag, and this helper
// dereferences the result unchecked.
std::string fieldText(const KOSFieldGroup& group, int tag) {
    return group.getField(tag)->getValue().getStringValue();
}

// Uses the iterator up. The pointer is taken by value but the iterator behind it is shared, so a
// caller's own pointer afterwards refers to an iterator at its end.
std::vector<int> tagsOf(counted_ptr<KOSIterator<counted_ptr<KOSFieldGroup>>> it) {
    std::vector<int> tags;
    for (; it->hasNext(); it->toNext()) tags.push_back(it->current()->getGroupTag());
    return tags;
}

TEST(KOSFieldTest, KeepsTypeApartFromValueAndComparesAllThree) {
    Value text;
    text.setType(3);
    text = std::string("D");
    KOSField field(35, 3, text);
    field.setType(14);  // no conversion of the value
    EXPECT_EQ(14, field.getType());
    EXPECT_EQ("D", field.getValue().getStringValue());

    KOSField copy(field);
    EXPECT_TRUE(copy == field);
    EXPECT_FALSE(copy != field);

    KOSField other;
    other = field;
    EXPECT_TRUE(other == field);
    // One part is changed at a time: first the tag, then, after the reassignment has made both
    // equal again, only the type. Without that reassignment the second check would still pass on
    // the tag alone.
    other.setTag(36);
    EXPECT_TRUE(other != field);
    other = field;
    other.setType(3);
    EXPECT_TRUE(other != field);
}

TEST(KOSFieldTest, TextForm) {
    Value text;
    text.setType(3);
    text = std::string("D");
    std::ostringstream out;
    out << KOSField(35, 3, text);
    // A value prints both its text and its numeric slot, and the slot that was never set shows as
    // NOT_SPECIFIED.
    EXPECT_EQ("Field  tag = 35 type = 3 value = Value{type=3, stringValue=D, "
              "numericValue=NOT_SPECIFIED}",
              out.str());
}

// Each setFieldValue overload on a new tag: the type code of the new field and its content.
TEST(KOSFieldGroupTest, SetFieldValueOverloadsGiveTheirTypeCodes) {
    // Assigning 101.25 keeps the type 14 set before it. The last case relies on this: the new
    // field must take over type 14, not the code 2 that a plain double gets.
    Value price;
    price.setType(14);
    price = 101.25;
    // set writes tag 1 into a group, and holds reads the content back with the getter that suits
    // the overload under test.
    struct Case {
        const char* name;
        std::function<void(KOSFieldGroup&)> set;
        int type;
        std::function<bool(const Value&)> holds;
    };
    // The literal case guards overload choice: in C++ a const char* converts to bool more readily
    // than to std::string, so without a suitable overload "D" would be stored as a bool with code
    // 11 instead of a text with code 3. A bool is also readable as a character, 'Y' for true. The
    // long case needs a 64-bit long, as -5000000000 does not fit in 32 bits.
    const std::vector<Case> cases = {
        {"char", [](KOSFieldGroup& g) { g.setFieldValue(1, 'x'); }, 24,
         [](const Value& v) { return v.getCharValue() == 'x'; }},
        {"bool", [](KOSFieldGroup& g) { g.setFieldValue(1, true); }, 11,
         [](const Value& v) { return v.getBoolValue() && v.getCharValue() == 'Y'; }},
        {"double", [](KOSFieldGroup& g) { g.setFieldValue(1, 1.5); }, 2,
         [](const Value& v) { return v.getDoubleValue() == 1.5; }},
        {"long", [](KOSFieldGroup& g) { g.setFieldValue(1, -5000000000L); }, 1,
         [](const Value& v) { return v.getLongValue() == -5000000000LL; }},
        {"int", [](KOSFieldGroup& g) { g.setFieldValue(1, -7); }, 1,
         [](const Value& v) { return v.getLongValue() == -7; }},
        {"string", [](KOSFieldGroup& g) { g.setFieldValue(1, std::string("abc")); }, 3,
         [](const Value& v) { return v.getStringValue() == "abc"; }},
        {"literal", [](KOSFieldGroup& g) { g.setFieldValue(1, "D"); }, 3,
         [](const Value& v) { return v.getStringValue() == "D"; }},
        {"Value", [&price](KOSFieldGroup& g) { g.setFieldValue(1, price); }, 14,
         [](const Value& v) { return v.getDoubleValue() == 101.25 && v.getType() == 14; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh group, because setting a tag that is already there keeps the old
        // field's type and would hide the code being tested.
        KOSFieldGroup group;
        c.set(group);
        const counted_ptr<KOSField> field = group.getField(1);
        // ASSERT rather than EXPECT, since the lines below dereference the field.
        ASSERT_FALSE(field.isNull());
        EXPECT_EQ(1, field->getTag());
        EXPECT_EQ(c.type, field->getType());
        EXPECT_TRUE(c.holds(field->getValue()));
    }
}

TEST(KOSFieldGroupTest, SettingAnExistingTagKeepsTheFieldAndItsType) {
    KOSFieldGroup group;
    group.setFieldValue(44, 1.5);
    const counted_ptr<KOSField> before = group.getField(44);
    // The field was created from a double and so has type 2. Writing a text into it changes only
    // the value: the type stays 2 although the content is now the string "1.75".
    group.setFieldValue(44, std::string("1.75"));
    const counted_ptr<KOSField> after = group.getField(44);
    EXPECT_TRUE(before == after);
    EXPECT_EQ(2, after->getType());
    EXPECT_EQ("1.75", after->getValue().getStringValue());
}

TEST(KOSFieldGroupTest, AddFieldReplacesByTagAndIgnoresEmptyPointers) {
    KOSFieldGroup group;
    Value v;
    // Both fields have the same tag, so adding the second must push out the first rather than keep
    // two entries for 55.
    counted_ptr<KOSField> first(new KOSField(55, 3, v));
    counted_ptr<KOSField> second(new KOSField(55, 3, v));
    group.addField(first);
    group.addField(second);
    group.addField(counted_ptr<KOSField>());
    EXPECT_TRUE(group.getField(55) == second);
    EXPECT_TRUE(group.isFieldPresent(55));
    EXPECT_FALSE(group.isFieldPresent(56));
    EXPECT_TRUE(group.getField(56).isNull());

    // The group holds the pointer it was given: changes show through.
    second->setTag(99);
    // A field stays filed under the tag it had when it was added. After setTag(99) it is still
    // found, and later removed, under 55, although it reports 99 itself.
    EXPECT_EQ(99, group.getField(55)->getTag());

    group.removeField(55);
    // Removing a tag that is already gone has no effect.
    group.removeField(55);
    EXPECT_TRUE(group.isFieldsEmpty());
    EXPECT_TRUE(group.empty());
}

TEST(KOSFieldGroupTest, MessageTypeAndVersionConstructor) {
    KOSFieldGroup group("D", "FIX.4.2");
    EXPECT_EQ(0, group.getGroupTag());
    std::vector<int> tags;
    for (auto it = group.fieldIterator(); it->hasNext(); it->toNext()) {
        tags.push_back(it->current()->getTag());
    }
    // The constructor takes the message type first, yet the version in tag 8 is walked before the
    // type in tag 35, because iteration goes by ascending tag.
    EXPECT_EQ((std::vector<int>{8, 35}), tags);
    EXPECT_EQ("FIX.4.2", fieldText(group, 8));
    EXPECT_EQ("D", fieldText(group, 35));
    EXPECT_EQ(3, group.getField(35)->getType());
}

TEST(KOSFieldGroupTest, RepeatingGroupsCountIndexAndIterate) {
    KOSFieldGroup group;
    group.addGroup(groupWith(78, 79, "first"));
    group.addGroup(groupWith(78, 79, "second"));
    group.addGroup(groupWith(73, 11, "order"));
    // An empty pointer is ignored: it adds no repetition, so the counts below stay at 2 and 1.
    group.addGroup(counted_ptr<KOSFieldGroup>());

    EXPECT_EQ(2, group.getGroupCount(78));
    EXPECT_EQ(1, group.getGroupCount(73));
    EXPECT_EQ(0, group.getGroupCount(99));
    EXPECT_TRUE(group.isGroupPresent(73));
    EXPECT_FALSE(group.isGroupPresent(99));
    // Tags ascend, so 73 comes first although it was added last. Within one tag the repetitions
    // keep the order in which they were added, which is why index 1 of tag 78 is "second".
    EXPECT_EQ((std::vector<int>{73, 78, 78}), tagsOf(group.groupIterator()));
    EXPECT_EQ("second", fieldText(*group.getGroup(78, 1), 79));

    struct Index {
        int tag;
        int index;
    };
    // The three ways to miss: an index one past the last of two repetitions, a negative index, and
    // a tag with no groups. Lookup answers with an empty pointer, and removal leaves the count at
    // 2.
    for (const Index& bad : {Index{78, 2}, Index{78, -1}, Index{99, 0}}) {
        EXPECT_TRUE(group.getGroup(bad.tag, bad.index).isNull()) << bad.tag << "/" << bad.index;
        group.removeGroup(bad.tag, bad.index);  // no effect
    }
    EXPECT_EQ(2, group.getGroupCount(78));

    // For a tag with no groups the result is an empty pointer, not an iterator at its end, so
    // callers must check it before use. The overload without a tag differs: it gives a usable
    // iterator even for an empty group.
    EXPECT_TRUE(group.groupIterator(99).isNull());
    auto repetitions = group.groupIterator(78);
    ASSERT_FALSE(repetitions.isNull());
    // hasNext() tells whether an element stands at the current position, not whether another
    // follows it. With two repetitions it therefore turns false only after the second toNext().
    ASSERT_TRUE(repetitions->hasNext());
    EXPECT_EQ("first", fieldText(*repetitions->current(), 79));
    repetitions->toNext();
    ASSERT_TRUE(repetitions->hasNext());
    repetitions->toNext();
    EXPECT_FALSE(repetitions->hasNext());
}

TEST(KOSFieldGroupTest, RemoveGroupShiftsAndDropsTheEmptyTag) {
    KOSFieldGroup group;
    group.addGroup(groupWith(78, 79, "first"));
    group.addGroup(groupWith(78, 79, "second"));
    group.addGroup(groupWith(73, 11, "order"));

    // Indexes are positions, not fixed names: once repetition 0 is removed, "second" moves from
    // index 1 to index 0.
    group.removeGroup(78, 0);
    EXPECT_EQ(1, group.getGroupCount(78));
    EXPECT_EQ("second", fieldText(*group.getGroup(78, 0), 79));
    // Taking out the last repetition removes the tag itself, so the group does not keep an empty
    // list that would still count as present.
    group.removeGroup(78, 0);
    EXPECT_FALSE(group.isGroupPresent(78));
    EXPECT_TRUE(group.groupIterator(78).isNull());

    // The overload without an index drops the tag as a whole, and the repeated call finds nothing
    // to do.
    group.removeGroup(73);
    group.removeGroup(73);
    EXPECT_TRUE(group.isGroupsEmpty());
}

TEST(KOSFieldGroupTest, AllGroupsIteratorWalksASnapshot) {
    KOSFieldGroup group;
    group.addGroup(groupWith(78, 79, "first"));
    group.addGroup(groupWith(73, 11, "order"));
    // The iterator must be taken before the changes. It keeps the groups it started with alive,
    // since the parent drops its own references to 73 and 78 before tagsOf() dereferences them,
    // and it does not show group 80, which is added later.
    auto it = group.groupIterator();
    group.removeGroup(73);
    group.removeGroup(78);
    group.addGroup(groupWith(80, 1, "late"));
    EXPECT_EQ((std::vector<int>{73, 78}), tagsOf(it));
    EXPECT_FALSE(KOSFieldGroup().groupIterator()->hasNext());
    EXPECT_FALSE(KOSFieldGroup().fieldIterator()->hasNext());
}

TEST(KOSFieldGroupTest, CopiesAreDeep) {
    KOSFieldGroup source("D");
    source.setGroupTag(5);
    source.addGroup(groupWith(78, 79, "account"));

    // Changes the copy in each way that could leak through, a field, a field of a nested group and
    // the list of groups, then checks that the source still has its old content. As the source
    // must come out unchanged, the same check can run for both the copy constructor and the
    // assignment.
    auto expectIndependent = [&source](KOSFieldGroup& copy) {
        EXPECT_EQ(5, copy.getGroupTag());
        copy.setFieldValue(35, std::string("F"));
        copy.getGroup(78, 0)->setFieldValue(79, std::string("changed"));
        copy.addGroup(groupWith(78, 79, "more"));
        EXPECT_EQ("D", fieldText(source, 35));
        EXPECT_EQ("account", fieldText(*source.getGroup(78, 0), 79));
        EXPECT_EQ(1, source.getGroupCount(78));
        EXPECT_FALSE(copy.getField(35) == source.getField(35));
    };
    KOSFieldGroup constructed(source);
    expectIndependent(constructed);
    KOSFieldGroup assigned(1);
    // Tag 99 exists only in the target. Its absence after the assignment shows that the old
    // content is replaced, not merged.
    assigned.setFieldValue(99, 1);
    assigned = source;
    EXPECT_FALSE(assigned.isFieldPresent(99));
    expectIndependent(assigned);

    // Self-assignment must keep the content; an assignment that cleared its target before reading
    // the source would lose everything here.
    source = source;
    EXPECT_EQ("D", fieldText(source, 35));
    EXPECT_EQ(1, source.getGroupCount(78));
}

TEST(KOSFieldGroupTest, AssigningAGroupFromItsOwnNestedGroup) {
    KOSFieldGroup parent("D");
    parent.addGroup(groupWith(78, 79, "account"));
    const KOSFieldGroup& child = *parent.getGroup(78, 0);  // held by parent alone
    // Replacing the parent's content releases the very group being copied from, so the child's
    // content has to be taken before the parent lets go of it. The checks below read only parent,
    // since child has lost its owner by then.
    parent = child;
    EXPECT_EQ(78, parent.getGroupTag());
    EXPECT_EQ("account", fieldText(parent, 79));
    EXPECT_FALSE(parent.isFieldPresent(35));
    EXPECT_TRUE(parent.isGroupsEmpty());
}

TEST(KOSFieldGroupTest, ClearResetsEverything) {
    KOSFieldGroup group("D");
    // Set to something other than the default 0, so that the check after clear() can tell that the
    // group tag is reset too.
    group.setGroupTag(78);
    group.addGroup(groupWith(73, 11, "order"));
    group.clear();
    EXPECT_EQ(0, group.getGroupTag());
    EXPECT_TRUE(group.empty());
}

// Records the walk as a list of steps.
class RecordingWalker : public IKOSFieldGroupWalker {
public:
    // Public so that tests can compare the list and derived walkers can append steps of their own.
    std::vector<std::string> steps;

protected:
    void fieldGroupStartMet(const KOSFieldGroup& group) override {
        steps.push_back("start " + std::to_string(group.getGroupTag()));
    }
    // The enclosing group's tag is recorded along with the field's, which shows that the walk
    // passes the direct owner of a field and not the top group.
    void fieldMet(const KOSField& field, const KOSFieldGroup& group) override {
        steps.push_back("field " + std::to_string(field.getTag()) + " in " +
                        std::to_string(group.getGroupTag()));
    }
    void fieldGroupEndMet(const KOSFieldGroup& group) override {
        steps.push_back("end " + std::to_string(group.getGroupTag()));
    }
};

TEST(IKOSFieldGroupWalkerTest, VisitsNestedGroupsBeforeTheGroupsOwnFields) {
    KOSFieldGroup top("D", "FIX.4.2");
    counted_ptr<KOSFieldGroup> nested = groupWith(78, 448, "party");
    // Groups are held by pointer, so nested would show later additions as well; it goes three
    // levels deep here: 0, 78, 539.
    nested->addGroup(groupWith(539, 538, "role"));
    top.addGroup(nested);
    top.addGroup(groupWith(73, 11, "order"));

    RecordingWalker walker;
    walker.walkThrough(top);
    // Within each group the nested groups come first, by ascending tag, and its own fields follow.
    // So 73 is walked before 78 though it was added later, 539 is finished before field 448 of its
    // parent 78, and fields 8 and 35 of the top group come last.
    EXPECT_EQ((std::vector<std::string>{"start 0", "start 73", "field 11 in 73", "end 73",
                                        "start 78", "start 539", "field 538 in 539", "end 539",
                                        "field 448 in 78", "end 78", "field 8 in 0",
                                        "field 35 in 0", "end 0"}),
              walker.steps);
}

// An override of walkThrough is used for the nested groups as well.
class ShallowWalker : public RecordingWalker {
public:
    void walkThrough(const KOSFieldGroup& group) override {
        if (group.getGroupTag() == 0) {
            // The qualified call runs the inherited walk for the top group; an unqualified one
            // would call this override again without end. The inherited walk then comes back here
            // for each nested group, where a tag other than 0 ends in the other branch.
            RecordingWalker::walkThrough(group);
        } else {
            steps.push_back("skipped " + std::to_string(group.getGroupTag()));
        }
    }
};

TEST(IKOSFieldGroupWalkerTest, NestedGroupsGoThroughTheVirtualWalk) {
    KOSFieldGroup top("D");
    top.addGroup(groupWith(78, 448, "party"));
    ShallowWalker walker;
    walker.walkThrough(top);
    // Group 78 leaves only its "skipped" step: no start, field or end is reported for it, while
    // the top group's own field is still walked.
    EXPECT_EQ((std::vector<std::string>{"start 0", "skipped 78", "field 35 in 0", "end 0"}),
              walker.steps);
}

// A callback that releases the top group's nested groups while the walk is inside the first
// of them: the walk still visits every nested group it started with, and none is used after
// it was freed (the sanitizer build sees that). The top group holds the only references.
// The callback changes the top group once, at the first field of a group of tag inGroup.
class ReleasingWalker : public RecordingWalker {
public:
    // Not owned. It must point to the group being walked whenever release is set.
    KOSFieldGroup* top = nullptr;
    std::function<void(KOSFieldGroup&)> release;
    int inGroup = 73;

protected:
    void fieldMet(const KOSField& field, const KOSFieldGroup& group) override {
        // The step is recorded before the change, because the change may free the field or group
        // that the arguments refer to. Nothing reads them after release() has run.
        RecordingWalker::fieldMet(field, group);
        if (release && group.getGroupTag() == inGroup) {
            release(*top);
            // Emptying the function makes the change happen once, however many fields follow in
            // groups of that tag.
            release = nullptr;
        }
    }
};

TEST(IKOSFieldGroupWalkerTest, NestedGroupsReleasedByACallbackAreStillWalked) {
    // Each callback takes group 78 away from the top group in a different way, at a moment when
    // the walk is still inside 73 and has yet to reach 78.
    const std::vector<std::pair<const char*, std::function<void(KOSFieldGroup&)>>> releases = {
        {"removeGroup(tag, index)", [](KOSFieldGroup& g) { g.removeGroup(78, 0); }},
        {"removeGroup(tag)", [](KOSFieldGroup& g) { g.removeGroup(78); }},
        {"clear", [](KOSFieldGroup& g) { g.clear(); }},
        {"assignment", [](KOSFieldGroup& g) { g = KOSFieldGroup(5); }},
        {"write through groupIterator(tag)",
         [](KOSFieldGroup& g) { g.groupIterator(78)->current() = counted_ptr<KOSFieldGroup>(); }},
    };
    for (const auto& [name, release] : releases) {
        SCOPED_TRACE(name);
        KOSFieldGroup top(0);
        top.addGroup(groupWith(73, 11, "order"));
        counted_ptr<KOSFieldGroup> party = groupWith(78, 448, "party");
        party->addGroup(groupWith(539, 538, "role"));
        top.addGroup(party);
        // Gives up the local pointer so that the top group alone owns 78. Otherwise the group
        // would survive its removal through this pointer, and the test would show nothing about
        // the walk.
        party = counted_ptr<KOSFieldGroup>();

        ReleasingWalker walker;
        walker.top = &top;
        walker.release = release;
        walker.walkThrough(top);
        // The comparison stops at "end 78", the tenth step. What follows concerns the top group
        // itself, which the callbacks change; the assignment, for one, turns its tag from 0 into
        // 5.
        EXPECT_EQ((std::vector<std::string>{"start 0", "start 73", "field 11 in 73", "end 73",
                                            "start 78", "start 539", "field 538 in 539",
                                            "end 539", "field 448 in 78", "end 78"}),
                  std::vector<std::string>(walker.steps.begin(), walker.steps.begin() + 10));
    }
}

// A callback that changes the fields of the group being walked: the walk goes on by position
// in the group's fields as they now are. An assignment replaces the group's content; the
// walk reads none of the old content after it was freed (the sanitizer build sees that).
TEST(IKOSFieldGroupWalkerTest, FieldsChangedByACallbackAreWalkedAsTheyNowAre) {
    // In each case the change happens at field 8, position 0, and the walk goes on at position 1.
    // After the assignment the fields are 1, 2, 3, so it goes on with 2 and never meets 1. After
    // 35 is removed, position 1 holds 49. A new field 60 sorts behind 49 and is still reached, and
    // a cleared group has nothing left at position 1.
    const std::vector<std::tuple<const char*, std::function<void(KOSFieldGroup&)>,
                                 std::vector<std::string>>>
        cases = {
            {"assignment",
             [](KOSFieldGroup& g) {
                 KOSFieldGroup other(0);
                 for (int tag : {1, 2, 3}) other.setFieldValue(tag, "x");
                 g = other;
             },
             {"start 0", "field 8 in 0", "field 2 in 0", "field 3 in 0", "end 0"}},
            {"field added", [](KOSFieldGroup& g) { g.setFieldValue(60, "x"); },
             {"start 0", "field 8 in 0", "field 35 in 0", "field 49 in 0", "field 60 in 0",
              "end 0"}},
            {"field removed", [](KOSFieldGroup& g) { g.removeField(35); },
             {"start 0", "field 8 in 0", "field 49 in 0", "end 0"}},
            {"cleared", [](KOSFieldGroup& g) { g.clear(); }, {"start 0", "field 8 in 0", "end 0"}},
        };
    for (const auto& [name, change, expected] : cases) {
        SCOPED_TRACE(name);
        KOSFieldGroup top(0);
        for (int tag : {8, 35, 49}) top.setFieldValue(tag, "v");
        ReleasingWalker walker;
        walker.top = &top;
        walker.release = change;
        // Lets the callback fire at the top group's own first field instead of inside a nested
        // group 73, which does not exist here.
        walker.inGroup = 0;
        walker.walkThrough(top);
        EXPECT_EQ(expected, walker.steps);
    }
}

// More nested groups than a walk keeps without allocating: all are walked, in order, and a
// walk through the base class's virtual operation sees the same as one through the walker.
TEST(IKOSFieldGroupWalkerTest, ManyNestedGroupsAreWalkedInOrder) {
    KOSFieldGroup top(0);
    // Starts with the steps of group 73 although that group is added last, after the loop, because
    // its tag sorts before 78.
    std::vector<std::string> expected = {"start 0", "start 73", "field 11 in 73", "end 73"};
    for (int i = 0; i < 20; ++i) {
        // The field tag runs from 448 to 467, so each of the twenty groups sharing tag 78 leaves
        // its own step and a swapped, lost or repeated one would show.
        top.addGroup(groupWith(78, 448 + i, "party"));
        expected.insert(expected.end(), {"start 78", "field " + std::to_string(448 + i) + " in 78",
                                         "end 78"});
    }
    top.addGroup(groupWith(73, 11, "order"));
    expected.push_back("end 0");

    RecordingWalker direct;
    direct.walkThrough(top);
    EXPECT_EQ(expected, direct.steps);

    // A second walker is needed because steps add up over walks and are not cleared at the start
    // of one.
    RecordingWalker behindBase;
    IKOSFieldGroupWalker& base = behindBase;
    base.walkThrough(top);
    EXPECT_EQ(expected, behindBase.steps);
}

// A walk that throws out of a nested group leaves no trace: a later change on the same thread
// releases nested groups at once.
TEST(IKOSFieldGroupWalkerTest, AWalkEndedByAnExceptionKeepsNothingAlive) {
    // Throws at the first field met, which is field 448 inside group 78, so the walk is left while
    // both the top group and the nested one are still open.
    class Throwing : public RecordingWalker {
    protected:
        void fieldMet(const KOSField&, const KOSFieldGroup&) override { throw 7; }
    };
    // Reports its own destruction through the flag. The group is freed through a pointer to the
    // base class, which reaches this destructor because the base's is virtual.
    struct Observed : KOSFieldGroup {
        explicit Observed(bool* gone) : KOSFieldGroup(78), gone(gone) {}
        ~Observed() override { *gone = true; }
        bool* gone;
    };
    // Declared before top and so destroyed after it: the flag still exists if the group is freed
    // only when top goes out of scope.
    bool gone = false;
    KOSFieldGroup top(0);
    counted_ptr<KOSFieldGroup> party(new Observed(&gone));
    party->setFieldValue(448, "party");
    top.addGroup(party);
    // From here top holds the only lasting reference, so any delay in freeing the group after
    // removeGroup() could come only from something the walk left behind.
    party = counted_ptr<KOSFieldGroup>();
    Throwing walker;
    EXPECT_THROW(walker.walkThrough(top), int);
    top.removeGroup(78);
    EXPECT_TRUE(gone);
}

TEST(KOSFieldGroupTest, TextFormPrintsFieldsBeforeNestedGroups) {
    KOSFieldGroup top("D");
    std::ostringstream flat;
    flat << top;
    EXPECT_EQ("Start group tag = 0\n"
              "    Field  tag = 35 type = 3 value = Value{type=3, stringValue=D, "
              "numericValue=NOT_SPECIFIED}\n"
              "End group tag = 0\n",
              flat.str());

    counted_ptr<KOSFieldGroup> nested(new KOSFieldGroup(78));
    nested->setFieldValue(80, 2);
    nested->addGroup(counted_ptr<KOSFieldGroup>(new KOSFieldGroup(539)));
    top.addGroup(nested);
    std::ostringstream deep;
    deep << top;
    // Each level indents by four blanks. Fields print before nested groups, the reverse of the
    // walker's order, and a group without fields, 539, still prints its start and end lines. Field
    // 80 was set from an int, so only its numeric slot is filled.
    EXPECT_EQ("Start group tag = 0\n"
              "    Field  tag = 35 type = 3 value = Value{type=3, stringValue=D, "
              "numericValue=NOT_SPECIFIED}\n"
              "    Start group tag = 78\n"
              "        Field  tag = 80 type = 1 value = Value{type=1, "
              "stringValue=NOT_SPECIFIED, numericValue=2}\n"
              "        Start group tag = 539\n"
              "        End group tag = 539\n"
              "    End group tag = 78\n"
              "End group tag = 0\n",
              deep.str());
}

}  // namespace
