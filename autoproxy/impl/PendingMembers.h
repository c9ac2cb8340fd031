// Members whose behaviour is not built yet: each answers E_NOTIMPL. A class derives from
// Pending<I> for its dual interface (which brings the IDispatch side from the registered type
// library) and overrides the members as it gets them.
#pragma once

#include "autoproxy/AutoproxyInterfaces.h"
#include "platform/com/atl.h"

namespace autoproxy {

// Declared without a body, so Pending of an interface that has no specialisation below is an
// incomplete type and deriving from it does not compile. A new interface needs its own
// specialisation that defines the interface's members.
template <class I>
class Pending;


// The bodies return at once and read no argument, which is why the parameters have no names. Out
// parameters stay as the caller left them, so the HRESULT has to be tested before one is looked
// at. The vtable order comes from the interface and not from the order of these overrides, so
// moving a member here does not alter the binary layout.
template <>
class Pending<IKOSComEngineProxy>
    : public ATL::IDispatchImpl<IKOSComEngineProxy, &LIBID_AUTOPROXYLib> {
public:
    HRESULT initialize() override { return E_NOTIMPL; }
    HRESULT uninitialize() override { return E_NOTIMPL; }
    // The failure is not an answer of "not initialised": the LONG is not written, so a variable
    // set to 0 before the call still reads 0 after it.
    HRESULT get_isInitialized(LONG*) override { return E_NOTIMPL; }
    HRESULT connect(IKOSComUserTicket*, BSTR*) override { return E_NOTIMPL; }
    HRESULT advancedConnect(IKOSComUserTicket*, BSTR*, IKOSComFieldGroup*) override
        { return E_NOTIMPL; }
    HRESULT disconnect(IKOSComUserTicket*, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT isConnected(IKOSComUserTicket*, BSTR*, LONG*) override { return E_NOTIMPL; }
    HRESULT pingConnection(IKOSComUserTicket*, BSTR*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT resetConnection(IKOSComUserTicket*, BSTR*) override { return E_NOTIMPL; }
    HRESULT sendMessage(IKOSComUserTicket*, BSTR*, IKOSComMessage*) override { return E_NOTIMPL; }
    HRESULT sendFixMessage(IKOSComUserTicket*, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT sendMultipleMessages(IKOSComUserTicket*, BSTR*, IKOSComMessageVector*) override
        { return E_NOTIMPL; }
    HRESULT sendAdminMessage(IKOSComUserTicket*, BSTR*, IKOSComMessage*) override
        { return E_NOTIMPL; }
    HRESULT sendFixAdminMessage(IKOSComUserTicket*, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT postInternalMessage(IKOSComUserTicket*, BSTR*, IKOSComMessage*) override
        { return E_NOTIMPL; }
    HRESULT postInternalFixMessage(IKOSComUserTicket*, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT postMultipleInternalMessages(IKOSComUserTicket*, BSTR*, IKOSComMessageVector*) override
        { return E_NOTIMPL; }
    // The two VARIANTs are the starting and the ending time, in that order, and the last BSTR is
    // the filter. Both times have the same type, so the compiler does not notice a swap.
    HRESULT resendMessages(IKOSComUserTicket*, BSTR*, VARIANT, VARIANT, BSTR*) override
        { return E_NOTIMPL; }
    // The LONG before the times is the sent/received flag and the LONG after the filter asks for
    // the publish format. The type library describes the parameters in this same order.
    HRESULT retrieveMessagesByDateRange(IKOSComUserTicket*, BSTR*, LONG, VARIANT, VARIANT, BSTR*,
                                        LONG, IKOSComMessageVector**) override { return E_NOTIMPL; }
    // Three LONGs stand in a row: the flag, the lower bound and the upper bound. An override must
    // keep this order, since any permutation of them would still compile.
    HRESULT retrieveMessagesByIdRange(IKOSComUserTicket*, BSTR*, LONG, LONG, LONG, BSTR*, LONG,
                                      IKOSComMessageVector**) override { return E_NOTIMPL; }
    HRESULT retrieveMessagesByIdSet(IKOSComUserTicket*, BSTR*, LONG, IKOSComMessageIdVector*, BSTR*,
                                    LONG, IKOSComMessageVector**) override { return E_NOTIMPL; }
    HRESULT retrieveMessagesByQuery(IKOSComUserTicket*, BSTR*, LONG, BSTR*, BSTR*, LONG,
                                    IKOSComMessageVector**) override { return E_NOTIMPL; }
    // Only two LONGs come before the filter here, the first and last sequence number. Unlike the
    // retrieval by id range it takes neither a sent/received flag nor a publish format.
    HRESULT retrieveMessagesForResend(IKOSComUserTicket*, BSTR*, LONG, LONG, BSTR*,
                                      IKOSComMessageVector**) override { return E_NOTIMPL; }
    HRESULT get_engineIOR(BSTR*) override { return E_NOTIMPL; }
    // The text comes as a plain BSTR, while the connection names above come as a pointer to one.
    HRESULT put_engineIOR(BSTR) override { return E_NOTIMPL; }
};

// The user ticket's members can be taken over one at a time: an override in a derived class
// replaces just that vtable slot, and the rest go on answering E_NOTIMPL.
template <>
class Pending<IKOSComUserTicket>
    : public ATL::IDispatchImpl<IKOSComUserTicket, &LIBID_AUTOPROXYLib> {
public:
    HRESULT get_userId(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_userId(BSTR) override { return E_NOTIMPL; }
    HRESULT get_sessionId(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_sessionId(BSTR) override { return E_NOTIMPL; }
    HRESULT get_systemTicket(IKOSComUserTicket**) override { return E_NOTIMPL; }
    HRESULT put_systemTicket(IKOSComUserTicket*) override { return E_NOTIMPL; }
};

// Fields are addressed by tag alone, groups by tag and then by index within that tag.
template <>
class Pending<IKOSComFieldGroup>
    : public ATL::IDispatchImpl<IKOSComFieldGroup, &LIBID_AUTOPROXYLib> {
public:
    HRESULT get_groupTag(LONG*) override { return E_NOTIMPL; }
    HRESULT put_groupTag(LONG) override { return E_NOTIMPL; }
    HRESULT addField(IKOSComField*) override { return E_NOTIMPL; }
    HRESULT setFieldValue(LONG, IKOSComValue*) override { return E_NOTIMPL; }
    HRESULT removeField(LONG) override { return E_NOTIMPL; }
    // The out pointer is not reset. A caller that starts from null and ignores the HRESULT still
    // holds null, which forEach takes for an iterator without elements, so a failure would look
    // like an empty group.
    HRESULT get_fieldIterator(IKOSComFieldIterator**) override { return E_NOTIMPL; }
    HRESULT getField(LONG, IKOSComField**) override { return E_NOTIMPL; }
    HRESULT isFieldPresent(LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT noFields(LONG*) override { return E_NOTIMPL; }
    HRESULT addGroup(IKOSComFieldGroup*) override { return E_NOTIMPL; }
    // The first LONG is the group tag, and the count goes out through the second.
    HRESULT groupCount(LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT getGroup(LONG, LONG, IKOSComFieldGroup**) override { return E_NOTIMPL; }
    HRESULT get_allGroupIterator(IKOSComFieldGroupIterator**) override { return E_NOTIMPL; }
    HRESULT groupIterator(LONG, IKOSComFieldGroupIterator**) override { return E_NOTIMPL; }
    HRESULT isGroupPresent(LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT noGroups(LONG*) override { return E_NOTIMPL; }
    // The tag comes first and the index second, as in getGroup. Both are LONG, so swapped
    // arguments compile.
    HRESULT removeGroup(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT get_empty(LONG*) override { return E_NOTIMPL; }
    HRESULT clear() override { return E_NOTIMPL; }
};

template <>
class Pending<IKOSComField> : public ATL::IDispatchImpl<IKOSComField, &LIBID_AUTOPROXYLib> {
public:
    HRESULT get_type(LONG*) override { return E_NOTIMPL; }
    HRESULT put_type(LONG) override { return E_NOTIMPL; }
    HRESULT get_tag(LONG*) override { return E_NOTIMPL; }
    HRESULT put_tag(LONG) override { return E_NOTIMPL; }
    HRESULT get_value(IKOSComValue**) override { return E_NOTIMPL; }
    HRESULT put_value(IKOSComValue*) override { return E_NOTIMPL; }
};

// The type and the VARIANT are separate properties, each with its own getter and setter.
template <>
class Pending<IKOSComValue> : public ATL::IDispatchImpl<IKOSComValue, &LIBID_AUTOPROXYLib> {
public:
    HRESULT get_type(LONG*) override { return E_NOTIMPL; }
    HRESULT put_type(LONG) override { return E_NOTIMPL; }
    // The VARIANT is not initialised on this path, so a caller that clears it afterwards must have
    // called VariantInit on it first.
    HRESULT get_value(VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_value(VARIANT) override { return E_NOTIMPL; }
    HRESULT clear() override { return E_NOTIMPL; }
    HRESULT isNull(LONG*) override { return E_NOTIMPL; }
};

// forEach calls these three in the order get_hasNext, get_current, toNext. With the answers given
// here it raises the failure at the first get_hasNext, before visiting anything.
template <>
class Pending<IKOSComFieldIterator>
    : public ATL::IDispatchImpl<IKOSComFieldIterator, &LIBID_AUTOPROXYLib> {
public:
    HRESULT get_hasNext(LONG*) override { return E_NOTIMPL; }
    HRESULT get_current(IKOSComField**) override { return E_NOTIMPL; }
    HRESULT toNext() override { return E_NOTIMPL; }
};

// Has the same three members as the field iterator and differs in the element type of get_current,
// which lets forEach walk both with one template.
template <>
class Pending<IKOSComFieldGroupIterator>
    : public ATL::IDispatchImpl<IKOSComFieldGroupIterator, &LIBID_AUTOPROXYLib> {
public:
    HRESULT get_hasNext(LONG*) override { return E_NOTIMPL; }
    HRESULT get_current(IKOSComFieldGroup**) override { return E_NOTIMPL; }
    HRESULT toNext() override { return E_NOTIMPL; }
};

// The getter hands out an interface pointer through its argument and the setter takes one
// directly.
template <>
class Pending<IKOSComMessage> : public ATL::IDispatchImpl<IKOSComMessage, &LIBID_AUTOPROXYLib> {
public:
    HRESULT get_fieldGroup(IKOSComFieldGroup**) override { return E_NOTIMPL; }
    HRESULT put_fieldGroup(IKOSComFieldGroup*) override { return E_NOTIMPL; }
};

template <>
class Pending<IKOSComMessageVector>
    : public ATL::IDispatchImpl<IKOSComMessageVector, &LIBID_AUTOPROXYLib> {
public:
    HRESULT add(IKOSComMessage*) override { return E_NOTIMPL; }
    HRESULT set(LONG, IKOSComMessage*) override { return E_NOTIMPL; }
    HRESULT get(LONG, IKOSComMessage**) override { return E_NOTIMPL; }
    HRESULT get_size(LONG*) override { return E_NOTIMPL; }
    HRESULT remove(LONG) override { return E_NOTIMPL; }
    HRESULT clear() override { return E_NOTIMPL; }
};

// Works on LONG ids where the message vector works on interface pointers, so get writes a number
// and leaves the caller no reference to release.
template <>
class Pending<IKOSComMessageIdVector>
    : public ATL::IDispatchImpl<IKOSComMessageIdVector, &LIBID_AUTOPROXYLib> {
public:
    HRESULT add(LONG) override { return E_NOTIMPL; }
    HRESULT get(LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT remove(LONG) override { return E_NOTIMPL; }
    // The index comes first and the id second. Both are LONG, so the compiler accepts them in
    // either order.
    HRESULT set(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT get_size(LONG*) override { return E_NOTIMPL; }
    HRESULT clear() override { return E_NOTIMPL; }
};

template <>
class Pending<IKOSComEvent> : public ATL::IDispatchImpl<IKOSComEvent, &LIBID_AUTOPROXYLib> {
public:
    HRESULT get_type(LONG*) override { return E_NOTIMPL; }
    HRESULT put_type(LONG) override { return E_NOTIMPL; }
    HRESULT get_connectionName(BSTR*) override { return E_NOTIMPL; }
    // The setter takes a BSTR*, so an override must keep the pointer: with a plain BSTR it would
    // be another function and override would reject it.
    HRESULT put_connectionName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_message(IKOSComMessage**) override { return E_NOTIMPL; }
    HRESULT put_message(IKOSComMessage*) override { return E_NOTIMPL; }
};

// The two LONGs at the end of both members choose application messages first and administrative
// messages second.
template <>
class Pending<IKOSComEventSupplier>
    : public ATL::IDispatchImpl<IKOSComEventSupplier, &LIBID_AUTOPROXYLib> {
public:
    HRESULT subscribe(IKOSComUserTicket*, BSTR*, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT unsubscribe(IKOSComUserTicket*, BSTR*, LONG, LONG) override { return E_NOTIMPL; }
};

// Declares its own subscribe and unsubscribe because this interface is a separate base from the
// plain supplier's. Overriding the pair in one specialisation's heirs has no effect on the
// other's.
template <>
class Pending<IKOSComGuaranteedEventSupplier>
    : public ATL::IDispatchImpl<IKOSComGuaranteedEventSupplier, &LIBID_AUTOPROXYLib> {
public:
    HRESULT subscribe(IKOSComUserTicket*, BSTR*, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT unsubscribe(IKOSComUserTicket*, BSTR*, LONG, LONG) override { return E_NOTIMPL; }
    // The five setters that start here share one signature, a connection name and a message id,
    // and take no user ticket. Only the name tells the direction and kind of message apart.
    HRESULT setLastConsumedAdminMessageFromCounterPartyId(BSTR*, LONG) override
        { return E_NOTIMPL; }
    HRESULT setLastConsumedAdminMessageToCounterPartyId(BSTR*, LONG) override { return E_NOTIMPL; }
    HRESULT setLastConsumedAppMessageFromCounterPartyId(BSTR*, LONG) override { return E_NOTIMPL; }
    HRESULT setLastConsumedAppMessageToCounterPartyId(BSTR*, LONG) override { return E_NOTIMPL; }
    HRESULT setLastConsumedResentMessageId(BSTR*, LONG) override { return E_NOTIMPL; }
    HRESULT retrievePotentiallyLostMessages() override { return E_NOTIMPL; }
};

}  // namespace autoproxy
