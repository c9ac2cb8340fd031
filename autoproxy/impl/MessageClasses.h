// The message, event, user-ticket and vector classes. Included by Classes.h after the bases
// the classes derive from.
//
// Sharing: a message holds its field group and an event its message (never copies); the
// vectors hold their messages. The system ticket is one object per process, shared by every
// apartment.
#pragma once

#include <vector>

namespace autoproxy {

// Holds a single counted reference to its field group, so two messages given the same group see
// each other's changes to it.
class CKOSComMessage : public PlainClass<CKOSComMessage, &CLSID_KOSComMessage, IKOSComMessage> {
public:
    DECLARE_REGISTRY_RESOURCEID(108)

    HRESULT get_fieldGroup(IKOSComFieldGroup** fields) override;
    HRESULT put_fieldGroup(IKOSComFieldGroup* newVal) override;

private:
    // Null until a group is put. The smart pointer releases the group when it is replaced and when
    // the message is destroyed.
    ATL::CComPtr<IKOSComFieldGroup> fieldGroup_;
};

// Ties an event type and a connection name to one message, which it keeps alive for as long as the
// event itself lives.
class CKOSComEvent : public PlainClass<CKOSComEvent, &CLSID_KOSComEvent, IKOSComEvent> {
public:
    DECLARE_REGISTRY_RESOURCEID(109)

    HRESULT get_type(LONG* eventType) override;
    HRESULT put_type(LONG newVal) override;
    HRESULT get_connectionName(BSTR* fixConnectionName) override;
    // Takes a pointer to the BSTR, unlike the user ticket's setters, which take the BSTR itself.
    HRESULT put_connectionName(BSTR* newVal) override;
    HRESULT get_message(IKOSComMessage** fixMessage) override;
    HRESULT put_message(IKOSComMessage* newVal) override;

private:
    LONG type_ = 0;
    ATL::CComBSTR connectionName_;
    ATL::CComPtr<IKOSComMessage> message_;
};

// Keeps two texts per ticket. The system ticket has no field here because it does not belong to a
// single ticket.
class CKOSComUserTicket
    : public PlainClass<CKOSComUserTicket, &CLSID_KOSComUserTicket, IKOSComUserTicket> {
public:
    DECLARE_REGISTRY_RESOURCEID(110)

    HRESULT get_userId(BSTR* userIdentifier) override;
    HRESULT put_userId(BSTR newVal) override;
    HRESULT get_sessionId(BSTR* sessionIdentifier) override;
    HRESULT put_sessionId(BSTR newVal) override;
    HRESULT get_systemTicket(IKOSComUserTicket** globalUserTicket) override;
    HRESULT put_systemTicket(IKOSComUserTicket* newVal) override;

private:
    ATL::CComBSTR userId_;
    ATL::CComBSTR sessionId_;
};

class CKOSComMessageVector
    : public PlainClass<CKOSComMessageVector, &CLSID_KOSComMessageVector, IKOSComMessageVector> {
public:
    DECLARE_REGISTRY_RESOURCEID(111)

    HRESULT add(IKOSComMessage* message) override;
    // The index is a signed LONG while std::vector counts in size_t, so -1 converted to an index
    // becomes the largest size_t value.
    HRESULT set(LONG idx, IKOSComMessage* message) override;
    HRESULT get(LONG idx, IKOSComMessage** message) override;
    HRESULT get_size(LONG* vectorSize) override;
    HRESULT remove(LONG messageIdx) override;
    HRESULT clear() override;

private:
    // Each element owns one reference. A message stored at two indexes is held twice, and erasing
    // one element gives up only that one.
    std::vector<ATL::CComPtr<IKOSComMessage>> elements_;
};

class CKOSComMessageIdVector
    : public PlainClass<CKOSComMessageIdVector, &CLSID_KOSComMessageIdVector,
                        IKOSComMessageIdVector> {
public:
    DECLARE_REGISTRY_RESOURCEID(112)

    HRESULT add(LONG messageId) override;
    HRESULT get(LONG idx, LONG* messageId) override;
    HRESULT remove(LONG idx) override;
    HRESULT set(LONG idx, LONG messageId) override;
    HRESULT get_size(LONG* vectorSize) override;
    HRESULT clear() override;

private:
    // The ids are stored by value, so erasing or clearing them has nothing to release.
    std::vector<LONG> elements_;
};

}  // namespace autoproxy
