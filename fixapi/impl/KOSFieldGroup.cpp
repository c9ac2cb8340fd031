#include "fixapi/KOSFieldGroup.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

namespace {

using FieldMap = std::map<int, counted_ptr<KOSField>>;
using Repetitions = std::vector<counted_ptr<KOSFieldGroup>>;
using GroupMap = std::map<int, counted_ptr<Repetitions>>;

// Iterators refer into the group's body (or, for all groups, into their own snapshot), so
// they are not copied.

class FieldIteratorImpl : public KOSIterator<counted_ptr<KOSField>> {
public:
    explicit FieldIteratorImpl(FieldMap* map) : position_(map->begin()), map_(map) {}
    FieldIteratorImpl(const FieldIteratorImpl&) = delete;
    FieldIteratorImpl& operator=(const FieldIteratorImpl&) = delete;

    bool hasNext() override { return position_ != map_->end(); }
    void toNext() override { ++position_; }
    const counted_ptr<KOSField>& current() const override { return position_->second; }
    counted_ptr<KOSField>& current() override { return position_->second; }

private:
    FieldMap::iterator position_;
    FieldMap* map_;
};

class SubGroupIteratorImpl : public KOSIterator<counted_ptr<KOSFieldGroup>> {
public:
    explicit SubGroupIteratorImpl(Repetitions* list) : list_(list), position_(list->begin()) {}
    SubGroupIteratorImpl(const SubGroupIteratorImpl&) = delete;
    SubGroupIteratorImpl& operator=(const SubGroupIteratorImpl&) = delete;

    bool hasNext() override { return position_ != list_->end(); }
    void toNext() override { ++position_; }
    const counted_ptr<KOSFieldGroup>& current() const override { return *position_; }
    counted_ptr<KOSFieldGroup>& current() override { return *position_; }

private:
    Repetitions* list_;
    Repetitions::iterator position_;
};

class AllGroupIteratorImpl : public KOSIterator<counted_ptr<KOSFieldGroup>> {
public:
    explicit AllGroupIteratorImpl(const GroupMap& groups) {
        for (const auto& [tag, repetitions] : groups) {
            snapshot_.insert(snapshot_.end(), repetitions->begin(), repetitions->end());
        }
        inner_ = counted_ptr<SubGroupIteratorImpl>(new SubGroupIteratorImpl(&snapshot_));
    }
    AllGroupIteratorImpl(const AllGroupIteratorImpl&) = delete;
    AllGroupIteratorImpl& operator=(const AllGroupIteratorImpl&) = delete;

    bool hasNext() override { return inner_->hasNext(); }
    void toNext() override { inner_->toNext(); }
    const counted_ptr<KOSFieldGroup>& current() const override {
        return static_cast<const SubGroupIteratorImpl&>(*inner_).current();
    }
    counted_ptr<KOSFieldGroup>& current() override { return inner_->current(); }

private:
    Repetitions snapshot_;
    counted_ptr<SubGroupIteratorImpl> inner_;
};

}  // namespace

struct KOSFieldGroup::Body {
    int groupTag = 0;
    FieldMap fields;
    GroupMap groups;
};

KOSFieldGroup::KOSFieldGroup(int groupTag) : body_(new Body) { body_->groupTag = groupTag; }

KOSFieldGroup::KOSFieldGroup(const std::string& msgType) : body_(new Body) {
    setMsgType(msgType);
}

KOSFieldGroup::KOSFieldGroup(const std::string& msgType, const std::string& protocolVersion)
    : body_(new Body) {
    setMsgType(msgType);
    setProtocolVersion(protocolVersion);
}

KOSFieldGroup::KOSFieldGroup(const KOSFieldGroup& other) : body_(new Body) { *this = other; }

KOSFieldGroup::~KOSFieldGroup() = default;

// The copy is built in a new body that replaces the old one only when complete, so `other`
// may be a group that this one holds (and would release while clearing).
KOSFieldGroup& KOSFieldGroup::operator=(const KOSFieldGroup& other) {
    if (&other == this) return *this;
    counted_ptr<Body> copy(new Body);
    copy->groupTag = other.getGroupTag();
    if (!other.isFieldsEmpty()) {
        for (auto it = other.fieldIterator(); it->hasNext(); it->toNext()) {
            counted_ptr<KOSField> field(new KOSField());
            *field = *it->current();
            copy->fields[field->getTag()] = field;
        }
    }
    if (!other.isGroupsEmpty()) {
        for (auto it = other.groupIterator(); it->hasNext(); it->toNext()) {
            counted_ptr<KOSFieldGroup> group(new KOSFieldGroup(0));
            *group = *it->current();
            counted_ptr<Repetitions>& list = copy->groups[group->getGroupTag()];
            if (list.isNull()) list = counted_ptr<Repetitions>(new Repetitions);
            list->push_back(group);
        }
    }
    body_ = copy;
    return *this;
}

void KOSFieldGroup::setGroupTag(int groupTag) { body_->groupTag = groupTag; }
int KOSFieldGroup::getGroupTag() const { return body_->groupTag; }
bool KOSFieldGroup::empty() const { return body_->fields.empty() && body_->groups.empty(); }

void KOSFieldGroup::addField(counted_ptr<KOSField> field) {
    if (field.isNull()) return;
    body_->fields[field->getTag()] = field;
}

void KOSFieldGroup::setFieldValue(int tag, char value) {
    Value typed;
    typed.setType(24);
    typed = value;
    setFieldValue(tag, typed);
}

void KOSFieldGroup::setFieldValue(int tag, bool value) {
    Value typed;
    typed.setType(11);
    typed = value;
    setFieldValue(tag, typed);
}

void KOSFieldGroup::setFieldValue(int tag, double value) {
    Value typed;
    typed.setType(2);
    typed = value;
    setFieldValue(tag, typed);
}

void KOSFieldGroup::setFieldValue(int tag, long value) {
    Value typed;
    typed.setType(1);
    typed = static_cast<std::int64_t>(value);
    setFieldValue(tag, typed);
}

void KOSFieldGroup::setFieldValue(int tag, int value) {
    setFieldValue(tag, static_cast<long>(value));
}

void KOSFieldGroup::setFieldValue(int tag, const std::string& value) {
    Value typed;
    typed.setType(3);
    typed = value;
    setFieldValue(tag, typed);
}

void KOSFieldGroup::setFieldValue(int tag, const Value& value) {
    auto found = body_->fields.find(tag);
    if (found != body_->fields.end() && !found->second.isNull()) {
        found->second->setValue(value);
        return;
    }
    addField(counted_ptr<KOSField>(new KOSField(tag, value.getType(), value)));
}

void KOSFieldGroup::removeField(int tag) { body_->fields.erase(tag); }

const counted_ptr<KOSField> KOSFieldGroup::getField(int tag) const {
    auto found = body_->fields.find(tag);
    return found != body_->fields.end() ? found->second : counted_ptr<KOSField>();
}

counted_ptr<KOSField> KOSFieldGroup::getField(int tag) {
    return static_cast<const KOSFieldGroup&>(*this).getField(tag);
}

bool KOSFieldGroup::isFieldPresent(int tag) const { return !getField(tag).isNull(); }
bool KOSFieldGroup::isFieldsEmpty() const { return body_->fields.empty(); }

counted_ptr<KOSFieldGroup::FieldIterator> KOSFieldGroup::fieldIterator() const {
    return counted_ptr<FieldIterator>(new FieldIteratorImpl(&body_->fields));
}

counted_ptr<KOSFieldGroup::FieldIterator> KOSFieldGroup::fieldIterator() {
    return static_cast<const KOSFieldGroup&>(*this).fieldIterator();
}

void KOSFieldGroup::addGroup(counted_ptr<KOSFieldGroup> group) {
    if (group.isNull()) return;
    counted_ptr<Repetitions>& list = body_->groups[group->getGroupTag()];
    if (list.isNull()) list = counted_ptr<Repetitions>(new Repetitions);
    list->push_back(group);
}

int KOSFieldGroup::getGroupCount(int tag) const {
    auto found = body_->groups.find(tag);
    return found != body_->groups.end() ? static_cast<int>(found->second->size()) : 0;
}

const counted_ptr<KOSFieldGroup> KOSFieldGroup::getGroup(int tag, int index) const {
    auto found = body_->groups.find(tag);
    if (found == body_->groups.end() || index < 0 ||
        static_cast<std::size_t>(index) >= found->second->size()) {
        return counted_ptr<KOSFieldGroup>();
    }
    return (*found->second)[static_cast<std::size_t>(index)];
}

counted_ptr<KOSFieldGroup> KOSFieldGroup::getGroup(int tag, int index) {
    return static_cast<const KOSFieldGroup&>(*this).getGroup(tag, index);
}

void KOSFieldGroup::removeGroup(int tag, int index) {
    auto found = body_->groups.find(tag);
    if (found == body_->groups.end() || index < 0 ||
        static_cast<std::size_t>(index) >= found->second->size()) {
        return;
    }
    Repetitions& list = *found->second;
    list.erase(list.begin() + index);
    if (list.empty()) body_->groups.erase(found);
}

void KOSFieldGroup::removeGroup(int tag) { body_->groups.erase(tag); }

bool KOSFieldGroup::isGroupPresent(int tag) const { return getGroupCount(tag) > 0; }
bool KOSFieldGroup::isGroupsEmpty() const { return body_->groups.empty(); }

counted_ptr<KOSFieldGroup::GroupIterator> KOSFieldGroup::groupIterator(int tag) const {
    auto found = body_->groups.find(tag);
    if (found == body_->groups.end()) return counted_ptr<GroupIterator>();
    return counted_ptr<GroupIterator>(new SubGroupIteratorImpl(found->second.get()));
}

counted_ptr<KOSFieldGroup::GroupIterator> KOSFieldGroup::groupIterator(int tag) {
    return static_cast<const KOSFieldGroup&>(*this).groupIterator(tag);
}

counted_ptr<KOSFieldGroup::GroupIterator> KOSFieldGroup::groupIterator() const {
    return counted_ptr<GroupIterator>(new AllGroupIteratorImpl(body_->groups));
}

counted_ptr<KOSFieldGroup::GroupIterator> KOSFieldGroup::groupIterator() {
    return static_cast<const KOSFieldGroup&>(*this).groupIterator();
}

void KOSFieldGroup::clear() {
    body_->groupTag = 0;
    body_->fields.clear();
    body_->groups.clear();
}

void KOSFieldGroup::setProtocolVersion(const std::string& version) { setFieldValue(8, version); }
void KOSFieldGroup::setMsgType(const std::string& msgType) { setFieldValue(35, msgType); }

void IKOSFieldGroupWalker::walkThrough(const KOSFieldGroup& group) {
    fieldGroupStartMet(group);
    if (!group.isGroupsEmpty()) {
        for (auto it = group.groupIterator(); it->hasNext(); it->toNext()) {
            walkThrough(*it->current());
        }
    }
    if (!group.isFieldsEmpty()) {
        for (auto it = group.fieldIterator(); it->hasNext(); it->toNext()) {
            fieldMet(*it->current(), group);
        }
    }
    fieldGroupEndMet(group);
}

namespace {

void print(std::ostream& os, const KOSFieldGroup& group, const std::string& indent) {
    os << indent << "Start group tag = " << group.getGroupTag() << std::endl;
    if (!group.isFieldsEmpty()) {
        for (auto it = group.fieldIterator(); it->hasNext(); it->toNext()) {
            os << indent << "    " << *it->current() << std::endl;
        }
    }
    if (!group.isGroupsEmpty()) {
        const std::string nestedIndent = indent + "    ";
        for (auto it = group.groupIterator(); it->hasNext(); it->toNext()) {
            print(os, *it->current(), nestedIndent);
        }
    }
    os << indent << "End group tag = " << group.getGroupTag() << std::endl;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const KOSFieldGroup& group) {
    print(os, group, "");
    return os;
}
