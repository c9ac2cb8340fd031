#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixapi/KOSField.h"
#include "fixapi/KOSIterator.h"
#include "fixapi/counted_ptr.h"

class Value;

// A set of fields keyed by tag (at most one per tag, ascending) plus repeating groups: per
// group tag, the nested groups in the order they were added. A message body is the top-level
// group. Copies are deep (fields and nested groups are duplicated); the accessors hand out
// the stored pointers, so changing a returned field or nested group changes this group.
class KOSFieldGroup {
public:
    using FieldIterator = KOSIterator<counted_ptr<KOSField>>;
    using GroupIterator = KOSIterator<counted_ptr<KOSFieldGroup>>;

    explicit KOSFieldGroup(int groupTag = 0);
    explicit KOSFieldGroup(const std::string& msgType);
    KOSFieldGroup(const std::string& msgType, const std::string& protocolVersion);
    KOSFieldGroup(const KOSFieldGroup& other);
    KOSFieldGroup& operator=(const KOSFieldGroup& other);
    virtual ~KOSFieldGroup();

    virtual void setGroupTag(int groupTag);
    virtual int getGroupTag() const;
    virtual bool empty() const;

    // Stores the field under its tag, replacing any field with that tag; empty pointers are
    // ignored.
    virtual void addField(counted_ptr<KOSField> field);

    // A new tag gets a field of the overload's type code (char 24, bool 11, double 2,
    // long and int 1, text 3, Value its own type); an existing field keeps its type code and
    // gets the new value.
    virtual void setFieldValue(int tag, char value);
    virtual void setFieldValue(int tag, bool value);
    virtual void setFieldValue(int tag, double value);
    virtual void setFieldValue(int tag, long value);
    virtual void setFieldValue(int tag, int value);
    virtual void setFieldValue(int tag, const std::string& value);
    virtual void setFieldValue(int tag, const Value& value);
    // A text literal is text, not a bool; a null pointer is the empty text.
    void setFieldValue(int tag, const char* value) {
        setFieldValue(tag, std::string(value != nullptr ? value : ""));
    }

    virtual void removeField(int tag);
    virtual const counted_ptr<KOSField> getField(int tag) const;
    virtual counted_ptr<KOSField> getField(int tag);
    virtual bool isFieldPresent(int tag) const;
    virtual bool isFieldsEmpty() const;
    // Fields in ascending tag order.
    virtual counted_ptr<FieldIterator> fieldIterator() const;
    virtual counted_ptr<FieldIterator> fieldIterator();

    // Appends the group (not a copy) to the repetitions of its group tag; empty pointers are
    // ignored.
    virtual void addGroup(counted_ptr<KOSFieldGroup> group);
    virtual int getGroupCount(int tag) const;
    // Empty when the tag is absent or the index is outside 0..count-1.
    virtual const counted_ptr<KOSFieldGroup> getGroup(int tag, int index) const;
    virtual counted_ptr<KOSFieldGroup> getGroup(int tag, int index);
    virtual void removeGroup(int tag, int index);
    virtual void removeGroup(int tag);
    virtual bool isGroupPresent(int tag) const;
    virtual bool isGroupsEmpty() const;
    // The repetitions of one tag; an empty pointer (not an empty iterator) when it is absent.
    virtual counted_ptr<GroupIterator> groupIterator(int tag) const;
    virtual counted_ptr<GroupIterator> groupIterator(int tag);
    // All nested groups, by ascending tag, repetitions in order. Iterates a snapshot taken
    // when it is made, so later changes to this group do not disturb it.
    virtual counted_ptr<GroupIterator> groupIterator() const;
    virtual counted_ptr<GroupIterator> groupIterator();

    // Group tag 0, no fields, no nested groups.
    virtual void clear();
    virtual void setProtocolVersion(const std::string& version);  // tag 8
    virtual void setMsgType(const std::string& msgType);          // tag 35

private:
    friend class IKOSFieldGroupWalker;  // walks the body without allocating iterators

    // A walk going through a group's nested groups, and the innermost one on this thread.
    class NestedWalk;
    static NestedWalk*& innermostNestedWalk();
    // Before a change that may release nested groups: see NestedWalk.
    void keepNestedGroupsForWalks() const;

    struct Body;
    std::unique_ptr<Body> body_;  // owned by this group alone
};

// A group's content. Shown here, with the walk's frame below, so that a walk can be compiled
// into a caller that knows its walker's type; only the library and the walk touch it.
struct KOSFieldGroup::Body {
    int groupTag = 0;
    // Ascending tag, at most one field per tag: a message has few fields, mostly added in
    // ascending order, so a sorted vector beats a tree in time and allocations.
    std::vector<std::pair<int, counted_ptr<KOSField>>> fields;
    // Per group tag, the repetitions in the order they were added.
    std::map<int, counted_ptr<std::vector<counted_ptr<KOSFieldGroup>>>> groups;
};

inline int KOSFieldGroup::getGroupTag() const { return body_->groupTag; }

// The nested groups of one group as a walk found them, listed on this thread while the walk
// goes through them (also when a callback throws). The walk holds them by their plain
// addresses, sparing a count up and down per group; should a callback release nested groups
// of that body meanwhile (removeGroup, clear, assignment, or a write through the iterator of
// groupIterator(tag)), the first such change moves a reference to every nested group the body
// holds into this frame, so that the groups the walk listed live until it is done with them.
class KOSFieldGroup::NestedWalk {
public:
    explicit NestedWalk(const KOSFieldGroup& group);
    ~NestedWalk();
    NestedWalk(const NestedWalk&) = delete;
    NestedWalk& operator=(const NestedWalk&) = delete;

    std::size_t size() const { return count_; }
    const KOSFieldGroup& operator[](std::size_t index) const { return *groups_[index]; }

private:
    friend class KOSFieldGroup;
    static constexpr std::size_t INLINE = 16;  // small trees need no allocation

    NestedWalk** innermost_;  // this thread's innermost walk
    const Body* body_;
    NestedWalk* outer_;
    bool kept_ = false;
    std::size_t count_ = 0;
    const KOSFieldGroup* const* groups_ = nullptr;
    const KOSFieldGroup* inline_[INLINE];
    std::vector<const KOSFieldGroup*> heap_;
    std::vector<counted_ptr<KOSFieldGroup>> keptAlive_;
};

// Visits a group tree depth first: group start, nested groups (ascending tag, repetitions
// in order), the group's own fields (ascending tag), group end. Implementations are destroyed
// through their own type.
class IKOSFieldGroupWalker {
public:
    IKOSFieldGroupWalker() = default;
    IKOSFieldGroupWalker(const IKOSFieldGroupWalker&) = default;
    IKOSFieldGroupWalker& operator=(const IKOSFieldGroupWalker&) = default;

    // Defined here: where the caller's compiler knows the walker's own class (a walker object
    // of that class), it may call the callbacks without virtual dispatch and inline them.
    // Nested groups go through this virtual operation, so that an override is used for them.
    virtual void walkThrough(const KOSFieldGroup& group) {
        fieldGroupStartMet(group);
        if (!group.body_->groups.empty()) {
            const KOSFieldGroup::NestedWalk nested(group);
            for (std::size_t i = 0; i < nested.size(); ++i) walkThrough(nested[i]);
        }
        // By index, from the group's body as it is at each step: a callback may add or remove
        // fields of this group, or assign to it, which replaces its body.
        for (std::size_t i = 0; i < group.body_->fields.size(); ++i) {
            fieldMet(*group.body_->fields[i].second, group);
        }
        fieldGroupEndMet(group);
    }

protected:
    ~IKOSFieldGroupWalker() = default;

    virtual void fieldGroupStartMet(const KOSFieldGroup& group) = 0;
    virtual void fieldMet(const KOSField& field, const KOSFieldGroup& group) = 0;
    virtual void fieldGroupEndMet(const KOSFieldGroup& group) = 0;
};

// "Start group tag = N", the fields indented by four blanks, the nested groups indented by
// four more, "End group tag = N"; one line each.
std::ostream& operator<<(std::ostream& os, const KOSFieldGroup& group);
