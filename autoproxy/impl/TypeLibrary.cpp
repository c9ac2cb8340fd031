/*
 * Describes the server's type library in code: its interfaces, enumerations and coclasses. One
 * function per interface lists the members with their dispatch ids and parameter names, and shared
 * templates cover interfaces of the same shape. build() puts the descriptions together in a fixed
 * order, and typeLibrary() builds the result once and hands out the same object from then on. The
 * ids, the names and the order are what clients see, so a change to any of them changes the
 * published contract.
 */
#include "autoproxy/TypeLibrary.h"

#include "autoproxy/AutoproxyClasses.h"
#include "autoproxy/AutoproxyEnums.h"
#include "autoproxy/AutoproxyInterfaces.h"

namespace autoproxy {

namespace {

using comlayer::DualInterface;
using comlayer::In;
using comlayer::Method;
using comlayer::Out;
using comlayer::PropGet;
using comlayer::PropPut;
using comlayer::Retval;

// Gives the help text, so that "IKOSComField" becomes "IKOSComField Interface".
std::string interfaceHelp(const char* name)
{
    return std::string(name) + " Interface";
}

// Takes the interface as a template argument and its name as text, so the two must be kept in step
// by hand. The temporary help text lives until the end of the return statement, which covers the
// whole DualInterface call.
template <class I>
TypeDesc dual(const char* name, std::vector<FuncDesc> funcs)
{
    return DualInterface<I>(name, interfaceHelp(name).c_str(), std::move(funcs));
}

// The dispatch ids run from 1 to 24, and the getter and setter of engineIOR share 24 because they
// are one property. Compiled automation clients store these numbers, so a new member takes the
// next free id and existing ones keep theirs.
TypeDesc engineProxy()
{
    using I = IKOSComEngineProxy;
    // Nearly all members start with the same two parameters, so their descriptions are made once
    // and reused. The descriptors after the id and name follow the order of the C++ parameters.
    const auto t = In("userTicket");
    const auto c = In("connectionName");
    return dual<I>("IKOSComEngineProxy", {
        Method<&I::initialize>(1, "initialize"),
        Method<&I::uninitialize>(2, "uninitialize"),
        PropGet<&I::get_isInitialized>(3, "isInitialized", Retval("pVal")),
        Method<&I::connect>(4, "connect", t, c),
        Method<&I::advancedConnect>(5, "advancedConnect", t, c, In("extraFields")),
        Method<&I::disconnect>(6, "disconnect", t, c, In("logoutText")),
        Method<&I::isConnected>(7, "isConnected", t, c, Retval("retVal")),
        Method<&I::pingConnection>(8, "pingConnection", t, c, In("timeOut"), Retval("retVal")),
        Method<&I::resetConnection>(9, "resetConnection", t, c),
        Method<&I::sendMessage>(10, "sendMessage", t, c, In("message")),
        Method<&I::sendFixMessage>(11, "sendFixMessage", t, c, In("message")),
        Method<&I::sendMultipleMessages>(12, "sendMultipleMessages", t, c, In("messages")),
        Method<&I::sendAdminMessage>(13, "sendAdminMessage", t, c, In("message")),
        Method<&I::sendFixAdminMessage>(14, "sendFixAdminMessage", t, c, In("message")),
        Method<&I::postInternalMessage>(15, "postInternalMessage", t, c, In("message")),
        Method<&I::postInternalFixMessage>(16, "postInternalFixMessage", t, c, In("message")),
        Method<&I::postMultipleInternalMessages>(17, "postMultipleInternalMessages", t, c,
                                                 In("messages")),
        Method<&I::resendMessages>(18, "resendMessages", t, c, In("startingTime"),
                                   In("endingTime"), In("filter")),
        Method<&I::retrieveMessagesByDateRange>(19, "retrieveMessagesByDateRange", t, c,
                                                In("sentReceivedFlag"), In("startingTime"),
                                                In("endingTime"), In("filter"),
                                                In("convertToPublishFormat"), Retval("messages")),
        Method<&I::retrieveMessagesByIdRange>(20, "retrieveMessagesByIdRange", t, c,
                                              In("sentReceivedFlag"), In("lowerBoundMessageId"),
                                              In("upperBoundMessageId"), In("filter"),
                                              In("convertToPublishFormat"), Retval("messages")),
        Method<&I::retrieveMessagesByIdSet>(21, "retrieveMessagesByIdSet", t, c,
                                            In("sentReceivedFlag"), In("messageIds"),
                                            In("filter"), In("convertToPublishFormat"),
                                            Retval("messages")),
        Method<&I::retrieveMessagesByQuery>(22, "retrieveMessagesByQuery", t, c,
                                            In("sentReceivedFlag"), In("logQuery"), In("filter"),
                                            In("convertToPublishFormat"), Retval("messages")),
        Method<&I::retrieveMessagesForResend>(23, "retrieveMessagesForResend", t, c,
                                              In("beginSeqNum"), In("endSeqNum"), In("filter"),
                                              Retval("messages")),
        PropGet<&I::get_engineIOR>(24, "engineIOR", Retval("engineReference")),
        PropPut<&I::put_engineIOR>(24, "engineIOR", In()),
    });
}

// Three read-write properties. Each getter and setter pair has one id, and the kind of invocation
// tells the two apart.
TypeDesc userTicket()
{
    using I = IKOSComUserTicket;
    return dual<I>("IKOSComUserTicket", {
        PropGet<&I::get_userId>(1, "userId", Retval("userIdentifier")),
        PropPut<&I::put_userId>(1, "userId", In()),
        PropGet<&I::get_sessionId>(2, "sessionId", Retval("sessionIdentifier")),
        PropPut<&I::put_sessionId>(2, "sessionId", In()),
        PropGet<&I::get_systemTicket>(3, "systemTicket", Retval("globalUserTicket")),
        PropPut<&I::put_systemTicket>(3, "systemTicket", In()),
    });
}

// The ids run from 1 to 18. Questions such as isFieldPresent, noFields and noGroups are methods
// with a return value, while empty is a property, so a client calls them in different ways.
TypeDesc fieldGroup()
{
    using I = IKOSComFieldGroup;
    // "itarator" is the library's own spelling.
    return dual<I>("IKOSComFieldGroup", {
        PropGet<&I::get_groupTag>(1, "groupTag", Retval("repGroupTag")),
        PropPut<&I::put_groupTag>(1, "groupTag", In()),
        Method<&I::addField>(2, "addField", In("field")),
        Method<&I::setFieldValue>(3, "setFieldValue", In("fieldTag"), In("fieldValue")),
        Method<&I::removeField>(4, "removeField", In("fieldTag")),
        PropGet<&I::get_fieldIterator>(5, "fieldIterator", Retval("itarator")),
        Method<&I::getField>(6, "getField", In("fieldTag"), Retval("field")),
        Method<&I::isFieldPresent>(7, "isFieldPresent", In("fieldTag"), Retval("retVal")),
        Method<&I::noFields>(8, "noFields", Retval("retVal")),
        Method<&I::addGroup>(9, "addGroup", In("repGroup")),
        Method<&I::groupCount>(10, "groupCount", In("groupTag"), Retval("count")),
        Method<&I::getGroup>(11, "getGroup", In("repGroupTag"), In("repGroupIdx"),
                             Retval("repGroup")),
        PropGet<&I::get_allGroupIterator>(12, "allGroupIterator", Retval("itarator")),
        Method<&I::groupIterator>(13, "groupIterator", In("repGroupTag"), Retval("iterator")),
        Method<&I::isGroupPresent>(14, "isGroupPresent", In("repGroupTag"), Retval("retVal")),
        Method<&I::noGroups>(15, "noGroups", Retval("retVal")),
        Method<&I::removeGroup>(16, "removeGroup", In("repGroupTag"), In("repGroupIdx")),
        PropGet<&I::get_empty>(17, "empty", Retval("pVal")),
        Method<&I::clear>(18, "clear"),
    });
}

// The value property carries an IKOSComValue object and not the bare data, which is reached
// through that object's own value property.
TypeDesc field()
{
    using I = IKOSComField;
    return dual<I>("IKOSComField", {
        PropGet<&I::get_type>(1, "type", Retval("fieldType")),
        PropPut<&I::put_type>(1, "type", In()),
        PropGet<&I::get_tag>(2, "tag", Retval("fieldTag")),
        PropPut<&I::put_tag>(2, "tag", In()),
        PropGet<&I::get_value>(3, "value", Retval("fieldValue")),
        PropPut<&I::put_value>(3, "value", In()),
    });
}

// Here value is the VARIANT itself. Only type and value are properties; clear and isNull are
// methods.
TypeDesc value()
{
    using I = IKOSComValue;
    return dual<I>("IKOSComValue", {
        PropGet<&I::get_type>(1, "type", Retval("dataType")),
        PropPut<&I::put_type>(1, "type", In()),
        PropGet<&I::get_value>(2, "value", Retval("val")),
        PropPut<&I::put_value>(2, "value", In()),
        Method<&I::clear>(3, "clear"),
        Method<&I::isNull>(4, "isNull", Retval("retVal")),
    });
}

template <class I>
TypeDesc iterator(const char* name, const char* element)
{
    return dual<I>(name, {
        PropGet<&I::get_hasNext>(1, "hasNext", Retval("pVal")),
        PropGet<&I::get_current>(2, "current", Retval(element)),
        Method<&I::toNext>(3, "toNext"),
    });
}

// The message has one property, so all access to its fields goes through the group it returns.
TypeDesc message()
{
    using I = IKOSComMessage;
    return dual<I>("IKOSComMessage", {
        PropGet<&I::get_fieldGroup>(1, "fieldGroup", Retval("fields")),
        PropPut<&I::put_fieldGroup>(1, "fieldGroup", In()),
    });
}

// The numbering differs from that of the id vector: get is 3 here and 2 there, and remove is 5
// here and 3 there. The two lists therefore cannot be folded into one template as the iterators
// are.
TypeDesc messageVector()
{
    using I = IKOSComMessageVector;
    return dual<I>("IKOSComMessageVector", {
        Method<&I::add>(1, "add", In("message")),
        Method<&I::set>(2, "set", In("idx"), In("message")),
        Method<&I::get>(3, "get", In("idx"), Retval("message")),
        PropGet<&I::get_size>(4, "size", Retval("vectorSize")),
        Method<&I::remove>(5, "remove", In("messageIdx")),
        Method<&I::clear>(6, "clear"),
    });
}

// Follows its own numbering, with set after remove, which must not be aligned with the message
// vector's.
TypeDesc messageIdVector()
{
    using I = IKOSComMessageIdVector;
    return dual<I>("IKOSComMessageIdVector", {
        Method<&I::add>(1, "add", In("messageId")),
        // A plain [out]: the id is not the member's value for automation clients.
        Method<&I::get>(2, "get", In("idx"), Out("messageId")),
        Method<&I::remove>(3, "remove", In("idx")),
        Method<&I::set>(4, "set", In("idx"), In("messageId")),
        PropGet<&I::get_size>(5, "size", Retval("vectorSize")),
        Method<&I::clear>(6, "clear"),
    });
}

// The connection name is an In parameter in the setter although the C++ member takes it through a
// pointer.
TypeDesc event()
{
    using I = IKOSComEvent;
    return dual<I>("IKOSComEvent", {
        PropGet<&I::get_type>(1, "type", Retval("eventType")),
        PropPut<&I::put_type>(1, "type", In()),
        PropGet<&I::get_connectionName>(2, "connectionName", Retval("fixConnectionName")),
        PropPut<&I::put_connectionName>(2, "connectionName", In()),
        PropGet<&I::get_message>(3, "message", Retval("fixMessage")),
        PropPut<&I::put_message>(3, "message", In()),
    });
}

// A template because the member pointers must belong to the interface being described: the two
// suppliers declare subscribe separately even though the signatures agree. It uses up ids 1 and 2,
// so members added by a caller start at 3.
template <class I>
std::vector<FuncDesc> subscriptions()
{
    const auto t = In("userTicket");
    const auto c = In("connectionName");
    return {
        Method<&I::subscribe>(1, "subscribe", t, c, In("forAppMessages"), In("forAdminMessages")),
        Method<&I::unsubscribe>(2, "unsubscribe", t, c, In("forAppMessages"),
                                In("forAdminMessages")),
    };
}

// The plain supplier has nothing beyond the shared pair.
TypeDesc eventSupplier()
{
    return dual<IKOSComEventSupplier>("IKOSComEventSupplier", subscriptions<IKOSComEventSupplier>());
}

// Starts with the shared pair and appends ids 3 to 8. The appended setters identify the connection
// by name alone, without a ticket.
TypeDesc guaranteedEventSupplier()
{
    using I = IKOSComGuaranteedEventSupplier;
    std::vector<FuncDesc> funcs = subscriptions<I>();
    const auto c = In("connectionName");
    funcs.push_back(Method<&I::setLastConsumedAdminMessageFromCounterPartyId>(
        3, "setLastConsumedAdminMessageFromCounterPartyId", c, In("adminMessageId")));
    funcs.push_back(Method<&I::setLastConsumedAdminMessageToCounterPartyId>(
        4, "setLastConsumedAdminMessageToCounterPartyId", c, In("adminMessageId")));
    funcs.push_back(Method<&I::setLastConsumedAppMessageFromCounterPartyId>(
        5, "setLastConsumedAppMessageFromCounterPartyId", c, In("appMessageId")));
    funcs.push_back(Method<&I::setLastConsumedAppMessageToCounterPartyId>(
        6, "setLastConsumedAppMessageToCounterPartyId", c, In("appMessageId")));
    funcs.push_back(Method<&I::setLastConsumedResentMessageId>(
        7, "setLastConsumedResentMessageId", c, In("resentMessageId")));
    funcs.push_back(Method<&I::retrievePotentiallyLostMessages>(8, "retrievePotentiallyLostMessages"));
    return dual<I>("IKOSComGuaranteedEventSupplier", std::move(funcs));
}

// Describes the outgoing interface that event sinks implement. It is a pure dispatch interface, so
// a sink gets eventReceived through IDispatch::Invoke with the event as a VT_DISPATCH argument.
// The IKOSComEvent id in the parameter records which interface stands behind that pointer.
TypeDesc events()
{
    return comlayer::DispInterface(
        DIID__IKOSComEventSupplierEvents, "_IKOSComEventSupplierEvents",
        "_IKOSComEventSupplierEvents Interface",
        {comlayer::DispMethod(DISPID_eventReceived, "eventReceived",
                              {ParamDesc{"newEvent", VT_DISPATCH, PARAMFLAG_FIN, &IKOSComEvent::kIid}})});
}

// IErrorInfo and ISupportErrorInfo stand in the library because the coclasses list them.
// They are plain IUnknown interfaces: their members are reached through the vtable only, so
// the description names them without binding them (member ids as a compiler numbers vtable
// members after IUnknown's).
TypeDesc oleInterface(REFIID iid, const char* name, std::vector<FuncDesc> funcs)
{
    return TypeDesc{TKIND_INTERFACE, iid, name, "", 0, std::move(funcs), {}, {}};
}

// The null at the end is the place of the member binding, which these entries do without.
FuncDesc vtableMember(MEMBERID id, const char* name, std::vector<ParamDesc> params)
{
    return FuncDesc{id, name, INVOKE_FUNC, std::move(params), "", nullptr};
}

// The ids count up from 0x60010000 in vtable order, so GetHelpContext, the fifth member, has
// 0x60010004. The entries must stay in the order in which IErrorInfo declares them.
TypeDesc errorInfo()
{
    // An out parameter is a pointer to its type, so VT_BSTR (8) becomes 0x4008 with VT_BYREF
    // (0x4000). The cast is needed because the | yields an int, and braces do not allow narrowing
    // a run-time int to a VARTYPE.
    const auto out = [](const char* name, VARTYPE vt) {
        return ParamDesc{name, static_cast<VARTYPE>(vt | VT_BYREF), PARAMFLAG_FOUT, nullptr};
    };
    return oleInterface(IID_IErrorInfo, "IErrorInfo", {
        vtableMember(0x60010000, "GetGUID", {out("pGUID", VT_USERDEFINED)}),
        vtableMember(0x60010001, "GetSource", {out("pBstrSource", VT_BSTR)}),
        vtableMember(0x60010002, "GetDescription", {out("pBstrDescription", VT_BSTR)}),
        vtableMember(0x60010003, "GetHelpFile", {out("pBstrHelpFile", VT_BSTR)}),
        vtableMember(0x60010004, "GetHelpContext", {out("pdwHelpContext", VT_I4)}),
    });
}

// The single parameter is by reference yet marked as input, because a REFIID is passed as a
// pointer that the callee only reads.
TypeDesc supportErrorInfo()
{
    return oleInterface(IID_ISupportErrorInfo, "ISupportErrorInfo", {
        vtableMember(0x60010000, "InterfaceSupportsErrorInfo",
                     {ParamDesc{"riid", VT_USERDEFINED | VT_BYREF, PARAMFLAG_FIN, nullptr}}),
    });
}

// Turns one name and value of an enumeration list into one initialiser: (A, 3) becomes
// ConstDesc{"A", 3}, with the comma included. The list macros can thus expand straight inside
// braces, where a comma after the last item is allowed.
#define AUTOPROXY_CONST_DESC(name, value) ConstDesc{#name, value},

// Lists what a class implements, with its own dual interface first and marked as the default.
TypeDesc coclass(const ClassEntry& entry)
{
    std::vector<ImplTypeDesc> impl{{entry.dualInterfaceId, IMPLTYPEFLAG_FDEFAULT},
                                   {IID_IErrorInfo, 0},
                                   {IID_ISupportErrorInfo, 0}};
    // A class that fires events gets the event interface at index 1, which gives the order dual,
    // events, IErrorInfo, ISupportErrorInfo. It is also marked as a default, but as a source: a
    // coclass can have one default for calls coming in and one for events going out.
    if (entry.firesEvents)
        impl.insert(impl.begin() + 1, ImplTypeDesc{DIID__IKOSComEventSupplierEvents,
                                                   IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE});
    const std::string name(entry.coclass);
    return comlayer::CoClass(entry.clsid, name.c_str(), (name + " Class").c_str(), std::move(impl));
}

// Appends the types in the order in which clients enumerate them, since ITypeLib addresses a type
// by its index. Moving a push_back shifts the index of each type after it.
TypeLibDesc build()
{
    TypeLibDesc lib{LIBID_AUTOPROXYLib, kLibraryMajorVersion, kLibraryMinorVersion, 1033,
                    SYS_WIN64, std::string(kLibraryName), "autoproxy 1.0 Type Library", {}};
    // A reference, so the pushes below fill the library that is returned.
    auto& t = lib.types;
    t.push_back(engineProxy());
    t.push_back(userTicket());
    t.push_back(fieldGroup());
    t.push_back(field());
    t.push_back(value());
    t.push_back(iterator<IKOSComFieldIterator>("IKOSComFieldIterator", "field"));
    t.push_back(iterator<IKOSComFieldGroupIterator>("IKOSComFieldGroupIterator", "repGroup"));
    t.push_back(message());
    t.push_back(messageVector());
    t.push_back(messageIdVector());
    t.push_back(event());
    // The constants come from the same list macros as the names in the code, so a value added to a
    // list shows up here without another edit.
    t.push_back(comlayer::EnumType("EVENT_TYPES", {AUTOPROXY_EVENT_TYPES(AUTOPROXY_CONST_DESC)}));
    t.push_back(comlayer::EnumType("SEND_RECEIVED_TYPES",
                                   {AUTOPROXY_SEND_RECEIVED_TYPES(AUTOPROXY_CONST_DESC)}));
    t.push_back(comlayer::EnumType("MESSAGE_ID_RANGES",
                                   {AUTOPROXY_MESSAGE_ID_RANGES(AUTOPROXY_CONST_DESC)}));
    t.push_back(comlayer::EnumType("VALUE_TYPES", {AUTOPROXY_VALUE_TYPES(AUTOPROXY_CONST_DESC)}));
    t.push_back(comlayer::EnumType("", {AUTOPROXY_UNNAMED_ENUM(AUTOPROXY_CONST_DESC)}));
    t.push_back(comlayer::EnumType("fields", {AUTOPROXY_FIELDS(AUTOPROXY_CONST_DESC)}));
    t.push_back(eventSupplier());
    // The engine proxy's class, entry 0 of the class table, stands apart from the others, ahead of
    // the two error interfaces.
    t.push_back(coclass(kClasses[0]));
    t.push_back(errorInfo());
    t.push_back(supportErrorInfo());
    // Entries 1 to 10 run from the value class to the message id vector. The loop and the fixed
    // indexes around it rely on the order of the class table: together they cover entries 0 to 12
    // once each, so a class inserted in the middle would shift which one lands where.
    for (std::size_t i = 1; i <= 10; ++i)
        t.push_back(coclass(kClasses[i]));
    t.push_back(events());
    t.push_back(guaranteedEventSupplier());
    // Entries 11 and 12 are the two event suppliers. They follow the descriptions of the event
    // interface and of the guaranteed supplier.
    t.push_back(coclass(kClasses[11]));
    t.push_back(coclass(kClasses[12]));
    return lib;
}

}  // namespace

// Returns a reference to the one shared description, which callers read and do not own.
const TypeLibDesc& typeLibrary()
{
    // A local static is built on the first call, and the language makes other threads wait until
    // that is done. If build() throws, the next call tries again.
    static const TypeLibDesc lib = build();
    return lib;
}

}  // namespace autoproxy
