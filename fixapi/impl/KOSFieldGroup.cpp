/*
 * Stores a tree of fields and nested groups, with lookup, deep copy, iteration and indented
 * printing. Fields sit in a vector sorted by tag, so lookups use binary search, while nested
 * groups sit in a map from tag to a list of repetitions. Walks over nested groups hold raw
 * pointers and are chained per thread. Operations that may release nested groups therefore first
 * call keepNestedGroupsForWalks(), which gives the affected walks counted pointers to them.
 */
#include "fixapi/KOSFieldGroup.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

namespace {

// The containers of KOSFieldGroup::Body.
using FieldEntry = std::pair<int, counted_ptr<KOSField>>;
using FieldMap = std::vector<FieldEntry>;
using Repetitions = std::vector<counted_ptr<KOSFieldGroup>>;
using GroupMap = std::map<int, counted_ptr<Repetitions>>;

// Iterators refer into the group's body (or, for all groups, into their own snapshot), so
// they are not copied.

class FieldIteratorImpl : public KOSIterator<counted_ptr<KOSField>> {
public:
    // Holds an index rather than a vector iterator, so the position stays usable when an added
    // field reallocates the vector. The iterator must not be used once its group is destroyed or
    // assigned to, since both release the vector.
    explicit FieldIteratorImpl(FieldMap* map) : position_(0), map_(map) {}
    FieldIteratorImpl(const FieldIteratorImpl&) = delete;
    FieldIteratorImpl& operator=(const FieldIteratorImpl&) = delete;

    bool hasNext() override { return position_ < map_->size(); }
    // There is no bounds check, so hasNext() must be true before current() is called.
    void toNext() override { ++position_; }
    const counted_ptr<KOSField>& current() const override { return (*map_)[position_].second; }
    counted_ptr<KOSField>& current() override { return (*map_)[position_].second; }

private:
    std::size_t position_;
    FieldMap* map_;
};

// Needs the vector sorted by the stored key and returns the first entry whose key is not below the
// tag. With keys 8, 35 and 49, tag 40 gives the entry for 49 and tag 50 gives end().
FieldMap::iterator lowerBound(FieldMap& fields, int tag) {
    return std::lower_bound(fields.begin(), fields.end(), tag,
                            [](const FieldEntry& entry, int t) { return entry.first < t; });
}

FieldMap::iterator findField(FieldMap& fields, int tag) {
    auto found = lowerBound(fields, tag);
    // The lower bound of an absent tag is the next larger one, so the key has to be compared as
    // well.
    return found != fields.end() && found->first == tag ? found : fields.end();
}

// Stores the field under the tag, replacing any field with that tag.
void storeField(FieldMap& fields, int tag, counted_ptr<KOSField> field) {
    if (fields.empty()) fields.reserve(8);
    // Tags that arrive in ascending order are appended without a search. With 8 and 35 stored, 49
    // is appended here, whereas 10 goes through the search below and lands between 8 and 35.
    if (fields.empty() || fields.back().first < tag) {
        fields.emplace_back(tag, std::move(field));
        return;
    }
    auto position = lowerBound(fields, tag);
    if (position != fields.end() && position->first == tag) {
        position->second = std::move(field);
    } else {
        fields.emplace(position, tag, std::move(field));
    }
}

class SubGroupIteratorImpl : public KOSIterator<counted_ptr<KOSFieldGroup>> {
public:
    // Keeps a vector iterator, so the list must not gain or lose repetitions while this object is
    // in use.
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

// Walks the repetitions of all tags as one list, in ascending tag order. The snapshot shares
// ownership of the groups, so later additions and removals in the parent do not disturb the walk.
// Assigning to current() changes the snapshot, not the parent.
class AllGroupIteratorImpl : public KOSIterator<counted_ptr<KOSFieldGroup>> {
public:
    explicit AllGroupIteratorImpl(const GroupMap& groups) {
        for (const auto& [tag, repetitions] : groups) {
            snapshot_.insert(snapshot_.end(), repetitions->begin(), repetitions->end());
        }
        // Created after the snapshot is filled, because it takes begin() at once and later
        // insertions could invalidate that.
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

// The type is set first: under type 11 the assignment stores 'Y' or 'N'.
template <class T>
Value typedValue(int type, const T& content) {
    Value value;
    value.setType(type);
    value = content;
    return value;
}

}  // namespace

KOSFieldGroup::KOSFieldGroup(int groupTag) : body_(new Body) { body_->groupTag = groupTag; }

KOSFieldGroup::KOSFieldGroup(const std::string& msgType) : body_(new Body) {
    setMsgType(msgType);
}

KOSFieldGroup::KOSFieldGroup(const std::string& msgType, const std::string& protocolVersion)
    : body_(new Body) {
    // The order of these two calls does not affect the layout: 35 is stored first, then 8 is
    // inserted in front of it.
    setMsgType(msgType);
    setProtocolVersion(protocolVersion);
}

KOSFieldGroup::KOSFieldGroup(const KOSFieldGroup& other) : body_(new Body) { *this = other; }

KOSFieldGroup::~KOSFieldGroup() = default;

// The copy is built in a new body that replaces the old one only when complete, so `other`
// may be a group that this one holds (and would release while clearing).
KOSFieldGroup& KOSFieldGroup::operator=(const KOSFieldGroup& other) {
    if (&other == this) return *this;
    // Must run while body_ is still the old body, since walks are matched by its address.
    keepNestedGroupsForWalks();
    std::unique_ptr<Body> copy(new Body);
    copy->groupTag = other.getGroupTag();
    if (!other.isFieldsEmpty()) {
        for (auto it = other.fieldIterator(); it->hasNext(); it->toNext()) {
            counted_ptr<KOSField> field(new KOSField());
            *field = *it->current();
            // Read before the move, because within one call the pointer might be emptied before
            // getTag() runs. The copy is keyed by the field's current tag, even if setTag()
            // changed it after the original was stored.
            const int tag = field->getTag();
            storeField(copy->fields, tag, std::move(field));
        }
    }
    if (!other.isGroupsEmpty()) {
        for (auto it = other.groupIterator(); it->hasNext(); it->toNext()) {
            // The tag 0 is a placeholder that the next assignment overwrites. That assignment
            // recurses, so deeper levels are copied too.
            counted_ptr<KOSFieldGroup> group(new KOSFieldGroup(0));
            *group = *it->current();
            counted_ptr<Repetitions>& list = copy->groups[group->getGroupTag()];
            // The map's operator[] creates a null pointer for a new tag. As list is a reference,
            // the new vector is stored in the map itself.
            if (list.isNull()) list = counted_ptr<Repetitions>(new Repetitions);
            list->push_back(group);
        }
    }
    // Releasing the old body may destroy `other`, so it must not be touched from here on.
    body_ = std::move(copy);
    return *this;
}

void KOSFieldGroup::setGroupTag(int groupTag) { body_->groupTag = groupTag; }
bool KOSFieldGroup::empty() const { return body_->fields.empty() && body_->groups.empty(); }

void KOSFieldGroup::addField(counted_ptr<KOSField> field) {
    // Nulls are turned away because copying and printing dereference the stored pointers without a
    // test.
    if (field.isNull()) return;
    const int tag = field->getTag();
    storeField(body_->fields, tag, std::move(field));
}

void KOSFieldGroup::setFieldValue(int tag, char value) {
    setFieldValue(tag, typedValue(24, value));
}

void KOSFieldGroup::setFieldValue(int tag, bool value) {
    setFieldValue(tag, typedValue(11, value));
}

void KOSFieldGroup::setFieldValue(int tag, double value) {
    setFieldValue(tag, typedValue(2, value));
}

void KOSFieldGroup::setFieldValue(int tag, long value) {
    // The cast gives Value the same integer type whether long has 32 or 64 bits.
    setFieldValue(tag, typedValue(1, static_cast<std::int64_t>(value)));
}

void KOSFieldGroup::setFieldValue(int tag, int value) {
    setFieldValue(tag, static_cast<long>(value));
}

void KOSFieldGroup::setFieldValue(int tag, const std::string& value) {
    setFieldValue(tag, typedValue(3, value));
}

// An existing field is changed in place, so other holders of its pointer see the new value. It
// keeps its own type number; the value's type is used only when a field is created.
void KOSFieldGroup::setFieldValue(int tag, const Value& value) {
    auto found = findField(body_->fields, tag);
    if (found != body_->fields.end()) {
        found->second->setValue(value);
        return;
    }
    addField(counted_ptr<KOSField>(new KOSField(tag, value.getType(), value)));
}

void KOSFieldGroup::removeField(int tag) {
    auto found = findField(body_->fields, tag);
    if (found != body_->fields.end()) body_->fields.erase(found);
}

// Returns null for an absent tag. Otherwise the field is shared with the group, not copied.
const counted_ptr<KOSField> KOSFieldGroup::getField(int tag) const {
    auto found = findField(body_->fields, tag);
    return found != body_->fields.end() ? found->second : counted_ptr<KOSField>();
}

counted_ptr<KOSField> KOSFieldGroup::getField(int tag) {
    // The cast selects the const overload; without it this method would call itself forever.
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

// Adding a second group with the same tag appends a repetition, whereas addField() replaces. The
// group is filed under the tag it has now.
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

// Valid indexes run from 0 to getGroupCount(tag) - 1; others, and unknown tags, give null.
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
    keepNestedGroupsForWalks();
    Repetitions& list = *found->second;
    // Later repetitions move down: after index 1 of three is removed, the former index 2 is index
    // 1.
    list.erase(list.begin() + index);
    // An emptied list is dropped along with its tag, because empty() and isGroupsEmpty() look only
    // at whether the map has entries.
    if (list.empty()) body_->groups.erase(found);
}

void KOSFieldGroup::removeGroup(int tag) {
    keepNestedGroupsForWalks();
    body_->groups.erase(tag);
}

bool KOSFieldGroup::isGroupPresent(int tag) const { return getGroupCount(tag) > 0; }
bool KOSFieldGroup::isGroupsEmpty() const { return body_->groups.empty(); }

counted_ptr<KOSFieldGroup::GroupIterator> KOSFieldGroup::groupIterator(int tag) const {
    auto found = body_->groups.find(tag);
    // An unknown tag gives a null pointer rather than an empty iterator, so callers must test it.
    // The overload without a tag does return an iterator for a group with no nested groups.
    if (found == body_->groups.end()) return counted_ptr<GroupIterator>();
    return counted_ptr<GroupIterator>(new SubGroupIteratorImpl(found->second.get()));
}

// Its current() may be written to, releasing a nested group.
counted_ptr<KOSFieldGroup::GroupIterator> KOSFieldGroup::groupIterator(int tag) {
    keepNestedGroupsForWalks();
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
    // Has to come before the map is cleared, while the nested groups can still be copied from it.
    keepNestedGroupsForWalks();
    body_->groups.clear();
}

void KOSFieldGroup::setProtocolVersion(const std::string& version) { setFieldValue(8, version); }
void KOSFieldGroup::setMsgType(const std::string& msgType) { setFieldValue(35, msgType); }

// Inline, so that the library's own calls reach the thread's slot without a call through the
// procedure linkage table.
inline KOSFieldGroup::NestedWalk*& KOSFieldGroup::innermostNestedWalk() {
    static thread_local NestedWalk* innermost = nullptr;
    return innermost;
}

void KOSFieldGroup::keepNestedGroupsForWalks() const {
    for (NestedWalk* walk = innermostNestedWalk(); walk != nullptr; walk = walk->outer_) {
        // The search goes on past a mismatch, since an outer walk may cover this body while an
        // inner one covers another. One copy per walk is enough: it is taken before the first
        // removal, when the groups the walk recorded are still present.
        if (walk->body_ != body_.get() || walk->kept_) continue;
        walk->kept_ = true;
        for (const auto& [tag, repetitions] : body_->groups) {
            walk->keptAlive_.insert(walk->keptAlive_.end(), repetitions->begin(),
                                    repetitions->end());
        }
    }
}

// Records raw pointers to the nested groups in tag order, without touching their counts. outer_ is
// read through innermost_, so innermost_ must be declared before it in the class.
KOSFieldGroup::NestedWalk::NestedWalk(const KOSFieldGroup& group)
    : innermost_(&innermostNestedWalk()), body_(group.body_.get()), outer_(*innermost_) {
    for (const auto& [tag, repetitions] : body_->groups) {
        for (const auto& nested : *repetitions) {
            if (count_ < INLINE) {
                inline_[count_] = nested.get();
            } else {
                // On the first overflow the full inline array is copied over, so heap_ then holds
                // the whole sequence. If INLINE were 4, the fifth group would copy four pointers
                // and append itself.
                if (heap_.empty()) heap_.assign(inline_, inline_ + INLINE);
                heap_.push_back(nested.get());
            }
            ++count_;
        }
    }
    // Chosen after the loop because heap_ may move as it grows. The walk joins the chain last, so
    // an allocation failure above leaves the chain unchanged.
    groups_ = count_ <= INLINE ? inline_ : heap_.data();
    *innermost_ = this;
}

// Walks must end in reverse order of their creation, on the thread that created them, or the chain
// would point at a dead walk.
KOSFieldGroup::NestedWalk::~NestedWalk() { *innermost_ = outer_; }

namespace {

void print(std::ostream& os, const KOSFieldGroup& group, const std::string& indent) {
    os << indent << "Start group tag = " << group.getGroupTag() << std::endl;
    // The emptiness test spares allocating an iterator for a group without fields.
    if (!group.isFieldsEmpty()) {
        for (auto it = group.fieldIterator(); it->hasNext(); it->toNext()) {
            os << indent << "    " << *it->current() << std::endl;
        }
    }
    if (!group.isGroupsEmpty()) {
        // Each level adds four spaces, so a group two levels down starts at column eight and its
        // fields at twelve.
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
