#pragma once

#include <iosfwd>
#include <memory>
#include <string>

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
    struct NestedWalk;
    static NestedWalk*& innermostNestedWalk();
    // Before a change that may release nested groups: see NestedWalk.
    void keepNestedGroupsForWalks() const;

    struct Body;
    std::unique_ptr<Body> body_;  // owned by this group alone
};

// Visits a group tree depth first: group start, nested groups (ascending tag, repetitions
// in order), the group's own fields (ascending tag), group end. Implementations are destroyed
// through their own type.
class IKOSFieldGroupWalker {
public:
    IKOSFieldGroupWalker() = default;
    IKOSFieldGroupWalker(const IKOSFieldGroupWalker&) = default;
    IKOSFieldGroupWalker& operator=(const IKOSFieldGroupWalker&) = default;

    virtual void walkThrough(const KOSFieldGroup& group);

protected:
    ~IKOSFieldGroupWalker() = default;

    virtual void fieldGroupStartMet(const KOSFieldGroup& group) = 0;
    virtual void fieldMet(const KOSField& field, const KOSFieldGroup& group) = 0;
    virtual void fieldGroupEndMet(const KOSFieldGroup& group) = 0;
};

// "Start group tag = N", the fields indented by four blanks, the nested groups indented by
// four more, "End group tag = N"; one line each.
std::ostream& operator<<(std::ostream& os, const KOSFieldGroup& group);
