// The value, field and field-group classes and the two iterators. Included by Classes.h after
// the bases the classes derive from.
//
// Sharing: a group holds references to its fields and nested groups, a field to its value;
// what they hand out is the held object itself, never a copy. Iterators hold their group and
// walk a snapshot of its elements taken when they were made, so a script that drops the group
// or changes it while iterating still walks live objects.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace autoproxy {

class CKOSComValue : public PlainClass<CKOSComValue, &CLSID_KOSComValue, IKOSComValue> {
public:
    DECLARE_REGISTRY_RESOURCEID(103)

    HRESULT get_type(LONG* dataType) override;
    HRESULT put_type(LONG newVal) override;
    HRESULT get_value(VARIANT* val) override;
    HRESULT put_value(VARIANT newVal) override;
    HRESULT clear() override;
    HRESULT isNull(LONG* retVal) override;

private:
    LONG type_ = 0;
    ATL::CComVariant value_;
};

class CKOSComField : public PlainClass<CKOSComField, &CLSID_KOSComField, IKOSComField> {
public:
    DECLARE_REGISTRY_RESOURCEID(104)

    HRESULT get_type(LONG* fieldType) override;
    HRESULT put_type(LONG newVal) override;
    HRESULT get_tag(LONG* fieldTag) override;
    HRESULT put_tag(LONG newVal) override;
    HRESULT get_value(IKOSComValue** fieldValue) override;
    HRESULT put_value(IKOSComValue* newVal) override;

private:
    LONG type_ = 0;
    LONG tag_ = 0;
    ATL::CComPtr<IKOSComValue> value_;
};

// What both iterators share: the group they came from (kept alive), the snapshot and the
// position. An iterator made by a client directly has no snapshot and is not valid.
template <class Element>
class IteratorState {
public:
    void reset(ATL::CComPtr<IUnknown> owner, std::vector<ATL::CComPtr<Element>> items)
    {
        owner_ = std::move(owner);
        items_ = std::move(items);
        position_ = 0;
        valid_ = true;
    }

    HRESULT hasNext(LONG* result) const
    {
        if (result == nullptr)
            return E_POINTER;
        *result = valid_ && position_ < items_.size() ? 1 : 0;
        return S_OK;
    }
    HRESULT current(Element** element) const
    {
        if (element == nullptr)
            return E_POINTER;
        *element = nullptr;
        if (valid_ && position_ < items_.size())
            return items_[position_].CopyTo(element);
        return S_OK;
    }
    HRESULT toNext()
    {
        if (valid_ && position_ < items_.size())
            ++position_;
        return S_OK;
    }

private:
    ATL::CComPtr<IUnknown> owner_;
    std::vector<ATL::CComPtr<Element>> items_;
    std::size_t position_ = 0;
    bool valid_ = false;
};

class CKOSComFieldIterator
    : public PlainClass<CKOSComFieldIterator, &CLSID_KOSComFieldIterator, IKOSComFieldIterator>,
      public IteratorState<IKOSComField> {
public:
    DECLARE_REGISTRY_RESOURCEID(105)

    HRESULT get_hasNext(LONG* pVal) override { return hasNext(pVal); }
    HRESULT get_current(IKOSComField** field) override { return current(field); }
    HRESULT toNext() override { return IteratorState::toNext(); }
};

class CKOSComFieldGroupIterator
    : public PlainClass<CKOSComFieldGroupIterator, &CLSID_KOSComFieldGroupIterator,
                        IKOSComFieldGroupIterator>,
      public IteratorState<IKOSComFieldGroup> {
public:
    DECLARE_REGISTRY_RESOURCEID(107)

    HRESULT get_hasNext(LONG* pVal) override { return hasNext(pVal); }
    HRESULT get_current(IKOSComFieldGroup** repGroup) override { return current(repGroup); }
    HRESULT toNext() override { return IteratorState::toNext(); }
};

class CKOSComFieldGroup
    : public PlainClass<CKOSComFieldGroup, &CLSID_KOSComFieldGroup, IKOSComFieldGroup> {
public:
    DECLARE_REGISTRY_RESOURCEID(106)

    HRESULT get_groupTag(LONG* repGroupTag) override;
    HRESULT put_groupTag(LONG newVal) override;
    HRESULT addField(IKOSComField* field) override;
    HRESULT setFieldValue(LONG fieldTag, IKOSComValue* fieldValue) override;
    HRESULT removeField(LONG fieldTag) override;
    HRESULT get_fieldIterator(IKOSComFieldIterator** itarator) override;
    HRESULT getField(LONG fieldTag, IKOSComField** field) override;
    HRESULT isFieldPresent(LONG fieldTag, LONG* retVal) override;
    HRESULT noFields(LONG* retVal) override;
    HRESULT addGroup(IKOSComFieldGroup* repGroup) override;
    HRESULT groupCount(LONG groupTag, LONG* count) override;
    HRESULT getGroup(LONG repGroupTag, LONG repGroupIdx, IKOSComFieldGroup** repGroup) override;
    HRESULT get_allGroupIterator(IKOSComFieldGroupIterator** itarator) override;
    HRESULT groupIterator(LONG repGroupTag, IKOSComFieldGroupIterator** iterator) override;
    HRESULT isGroupPresent(LONG repGroupTag, LONG* retVal) override;
    HRESULT noGroups(LONG* retVal) override;
    HRESULT removeGroup(LONG repGroupTag, LONG repGroupIdx) override;
    HRESULT get_empty(LONG* pVal) override;
    HRESULT clear() override;

private:
    using GroupList = std::vector<ATL::CComPtr<IKOSComFieldGroup>>;

    HRESULT makeIterator(GroupList items, IKOSComFieldGroupIterator** iterator);

    LONG groupTag_ = 0;
    std::map<LONG, ATL::CComPtr<IKOSComField>> fields_;
    std::map<LONG, GroupList> groups_;  // never holds an empty list
};

}  // namespace autoproxy
