/*
 * Builds and walks an in-memory tree: a value sits in a field, and a group files fields and nested
 * groups in maps keyed by tag. Scalar getters finish in two shared writers that reject a null out
 * pointer, while object getters put null in the out pointer first and answer S_OK for an absent
 * element, so a caller has to test the pointer as well as the result. A field tag has one entry,
 * whereas a group tag has a list in order of adding. Iterators are built from a copied list and
 * carry a reference to the group that made them.
 */
#include "Classes.h"
#include "ObjectCreation.h"

#include "autoproxy/ErrorReports.h"

namespace autoproxy {

using ATL::CComPtr;

namespace {

// Writes 1 or 0, and gives E_POINTER for a null target, so the callers pass their out parameter on
// unchecked.
HRESULT writeFlag(LONG* out, bool flag)
{
    if (out == nullptr)
        return E_POINTER;
    *out = flag ? 1 : 0;
    return S_OK;
}

HRESULT writeLong(LONG* out, LONG value)
{
    if (out == nullptr)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Whether target is group itself or one of its nested groups, at any depth.
bool reaches(IKOSComFieldGroup* group, IKOSComFieldGroup* target)
{
    if (group == target)
        return true;
    // The iterator is a snapshot, so the recursion does not depend on the group's maps staying
    // unchanged meanwhile.
    CComPtr<IKOSComFieldGroupIterator> nested;
    check(group->get_allGroupIterator(&nested));
    bool found = false;
    // found is overwritten for each child, so the walk has to end at the first match; returning
    // false asks for that. A null child counts as no match.
    forEach<IKOSComFieldGroup>(nested.p, [&](IKOSComFieldGroup* child) {
        found = child != nullptr && reaches(child, target);
        return !found;
    });
    return found;
}

}  // namespace

// ---- KOSComValue -------------------------------------------------------------------------

HRESULT CKOSComValue::get_type(LONG* dataType)
{
    return writeLong(dataType, type_);
}

HRESULT CKOSComValue::put_type(LONG newVal)
{
    type_ = newVal;
    return S_OK;
}

HRESULT CKOSComValue::get_value(VARIANT* val)
{
    if (val == nullptr)
        return S_OK;
    // Copied into a local first, so a failed copy leaves the caller's VARIANT untouched.
    ATL::CComVariant copy;
    if (const HRESULT hr = VariantCopy(&copy, &value_); FAILED(hr))
        return reportResource(CLSID_KOSComValue, hr);
    // The caller's VARIANT may hold uninitialised bytes, so it is made empty before the copy moves
    // in. Whatever it owned before is not released here.
    VariantInit(val);
    return copy.Detach(val);
}

HRESULT CKOSComValue::put_value(VARIANT newVal)
{
    // The value a reference points to, never the reference: a script passes its variables by
    // reference, and they are gone after the call.
    if (const HRESULT hr = VariantCopyInd(&value_, &newVal); FAILED(hr))
        return reportResource(CLSID_KOSComValue, hr);
    return S_OK;
}

HRESULT CKOSComValue::clear()
{
    // Both members go back to their initial state, because isNull looks at the two together: a
    // type of 5 with an empty value is not null.
    type_ = 0;
    value_.Clear();
    return S_OK;
}

HRESULT CKOSComValue::isNull(LONG* retVal)
{
    // VT_NULL is a value here: only the untouched state is null.
    return writeFlag(retVal, value_.vt == VT_EMPTY && type_ == 0);
}

// ---- KOSComField -------------------------------------------------------------------------

HRESULT CKOSComField::get_type(LONG* fieldType)
{
    return writeLong(fieldType, type_);
}

HRESULT CKOSComField::put_type(LONG newVal)
{
    type_ = newVal;
    return S_OK;
}

HRESULT CKOSComField::get_tag(LONG* fieldTag)
{
    return writeLong(fieldTag, tag_);
}

HRESULT CKOSComField::put_tag(LONG newVal)
{
    tag_ = newVal;
    return S_OK;
}

HRESULT CKOSComField::get_value(IKOSComValue** fieldValue)
{
    // Hands out the held object with a reference added for the caller, or null when no value was
    // set.
    return value_.CopyTo(fieldValue);
}

HRESULT CKOSComField::put_value(IKOSComValue* newVal)
{
    value_ = newVal;
    return S_OK;
}

// ---- KOSComFieldGroup --------------------------------------------------------------------

HRESULT CKOSComFieldGroup::get_groupTag(LONG* repGroupTag)
{
    return writeLong(repGroupTag, groupTag_);
}

HRESULT CKOSComFieldGroup::put_groupTag(LONG newVal)
{
    groupTag_ = newVal;
    return S_OK;
}

HRESULT CKOSComFieldGroup::addField(IKOSComField* field)
{
    if (field == nullptr)
        return S_OK;
    LONG tag = 0;
    field->get_tag(&tag);  // a failure leaves tag 0, as a field of no tag
    // The tag is read once, here: a later put_tag on the field does not move its entry. A second
    // field with the same tag replaces the first.
    fields_[tag] = field;
    return S_OK;
}

HRESULT CKOSComFieldGroup::setFieldValue(LONG fieldTag, IKOSComValue* fieldValue)
{
    return reportingCall(CLSID_KOSComFieldGroup, [&] {
        // The field takes its type from the value at this moment, or 0 for a null value; changing
        // the value's type later leaves the field's type as it is.
        LONG type = 0;
        if (fieldValue != nullptr)
            check(fieldValue->get_type(&type));
        // A new field is made even when the tag is present, so a client holding the old field
        // keeps it unchanged.
        CComPtr<IKOSComField> field = newObject<IKOSComField>(CLSID_KOSComField);
        check(field->put_tag(fieldTag));
        check(field->put_type(type));
        check(field->put_value(fieldValue));
        return addField(field);
    });
}

HRESULT CKOSComFieldGroup::removeField(LONG fieldTag)
{
    fields_.erase(fieldTag);
    return S_OK;
}

HRESULT CKOSComFieldGroup::get_fieldIterator(IKOSComFieldIterator** itarator)
{
    if (itarator == nullptr)
        return E_POINTER;
    *itarator = nullptr;
    return reportingCall(CLSID_KOSComFieldGroup, [&] {
        std::vector<CComPtr<IKOSComField>> items;
        items.reserve(fields_.size());
        for (const auto& [tag, field] : fields_)
            items.push_back(field);
        // The local smart pointer owns the iterator from here on, so an exception in reset
        // releases it; the out pointer is set last.
        auto* iterator = newInstance<CKOSComFieldIterator>();
        CComPtr<IKOSComFieldIterator> held(iterator);
        iterator->reset(CComPtr<IUnknown>(GetUnknown()), std::move(items));
        *itarator = held.Detach();
        return S_OK;
    });
}

HRESULT CKOSComFieldGroup::getField(LONG fieldTag, IKOSComField** field)
{
    if (field == nullptr)
        return E_POINTER;
    *field = nullptr;
    const auto found = fields_.find(fieldTag);
    return found == fields_.end() ? S_OK : found->second.CopyTo(field);
}

HRESULT CKOSComFieldGroup::isFieldPresent(LONG fieldTag, LONG* retVal)
{
    return writeFlag(retVal, fields_.count(fieldTag) != 0);
}

HRESULT CKOSComFieldGroup::noFields(LONG* retVal)
{
    return writeFlag(retVal, fields_.empty());
}

HRESULT CKOSComFieldGroup::addGroup(IKOSComFieldGroup* repGroup)
{
    if (repGroup == nullptr)
        return S_OK;
    return reportingCall(CLSID_KOSComFieldGroup, [&] {
        // A group inside itself would make every walk of the tree endless.
        if (reaches(repGroup, static_cast<IKOSComFieldGroup*>(this)))
            return E_INVALIDARG;
        LONG tag = 0;
        check(repGroup->get_groupTag(&tag));
        // Filed under the tag the group has now, after the existing ones, so its index is the old
        // list size. The same group may be added twice.
        groups_[tag].push_back(repGroup);
        return S_OK;
    });
}

HRESULT CKOSComFieldGroup::groupCount(LONG groupTag, LONG* count)
{
    const auto found = groups_.find(groupTag);
    return writeLong(count, found == groups_.end() ? 0 : static_cast<LONG>(found->second.size()));
}

HRESULT CKOSComFieldGroup::getGroup(LONG repGroupTag, LONG repGroupIdx,
                                    IKOSComFieldGroup** repGroup)
{
    if (repGroup == nullptr)
        return E_POINTER;
    *repGroup = nullptr;
    const auto found = groups_.find(repGroupTag);
    if (found == groups_.end() || repGroupIdx < 0 ||
        static_cast<std::size_t>(repGroupIdx) >= found->second.size())
        return S_OK;
    // The sign was tested above, before the cast: -1 as size_t would be a huge index.
    return found->second[static_cast<std::size_t>(repGroupIdx)].CopyTo(repGroup);
}

HRESULT CKOSComFieldGroup::makeIterator(GroupList items, IKOSComFieldGroupIterator** iterator)
{
    return reportingCall(CLSID_KOSComFieldGroup, [&] {
        auto* made = newInstance<CKOSComFieldGroupIterator>();
        CComPtr<IKOSComFieldGroupIterator> held(made);
        made->reset(CComPtr<IUnknown>(GetUnknown()), std::move(items));
        *iterator = held.Detach();
        return S_OK;
    });
}

HRESULT CKOSComFieldGroup::get_allGroupIterator(IKOSComFieldGroupIterator** itarator)
{
    if (itarator == nullptr)
        return E_POINTER;
    *itarator = nullptr;
    GroupList all;
    // Goes through the tags in ascending order and keeps the order of adding within a tag: C under
    // 20, then A and B under 10, gives A, B, C.
    for (const auto& [tag, list] : groups_)
        all.insert(all.end(), list.begin(), list.end());
    return makeIterator(std::move(all), itarator);
}

HRESULT CKOSComFieldGroup::groupIterator(LONG repGroupTag, IKOSComFieldGroupIterator** iterator)
{
    if (iterator == nullptr)
        return E_POINTER;
    *iterator = nullptr;
    const auto found = groups_.find(repGroupTag);
    // An unknown tag gives a null iterator with S_OK, unlike the iterator over all groups, which
    // exists even when empty.
    return found == groups_.end() ? S_OK : makeIterator(found->second, iterator);
}

HRESULT CKOSComFieldGroup::isGroupPresent(LONG repGroupTag, LONG* retVal)
{
    // Finding the key is enough, because a tag whose last group is removed loses its entry.
    return writeFlag(retVal, groups_.count(repGroupTag) != 0);
}

HRESULT CKOSComFieldGroup::noGroups(LONG* retVal)
{
    return writeFlag(retVal, groups_.empty());
}

HRESULT CKOSComFieldGroup::removeGroup(LONG repGroupTag, LONG repGroupIdx)
{
    const auto found = groups_.find(repGroupTag);
    if (found == groups_.end() || repGroupIdx < 0 ||
        static_cast<std::size_t>(repGroupIdx) >= found->second.size())
        return S_OK;
    // Released after the maps are consistent again: the release may run a client's code.
    CComPtr<IKOSComFieldGroup> removed =
        std::move(found->second[static_cast<std::size_t>(repGroupIdx)]);
    // Later groups move down by one: removing index 0 of three makes the old index 1 the new 0.
    found->second.erase(found->second.begin() + repGroupIdx);
    if (found->second.empty())
        groups_.erase(found);
    return S_OK;
}

HRESULT CKOSComFieldGroup::get_empty(LONG* pVal)
{
    return writeFlag(pVal, fields_.empty() && groups_.empty());
}

HRESULT CKOSComFieldGroup::clear()
{
    // The contents move to locals, so the members are already empty when the references are
    // released on return, should a release call back into this group.
    auto fields = std::move(fields_);
    auto groups = std::move(groups_);
    fields_.clear();
    groups_.clear();
    return S_OK;
}

}  // namespace autoproxy
