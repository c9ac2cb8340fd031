/*
 * Describes the library's COM interfaces as data: each member's DISPID, kind, name and parameters.
 * Small helpers make the parameter entries, one function per interface shape lists the members,
 * and buildTable joins those lists to the names and ids in kClasses. The table is built on the
 * first call of interfaceTable and then only read; findInterface searches it by name. The order of
 * the push_back calls is the vtable order, so entries must not be rearranged. Names are held as
 * string_view, so the text behind them has to outlive the table, as literals do.
 */
#include "InterfaceTable.h"

#include "AutoproxyClasses.h"

#include <set>
#include <string>

namespace autoproxy {

namespace {

using P = ParamSpec;
using K = MemberKind;

// Indirection 0 means the LONG is passed by value; retLong below is the same type at one pointer
// level.
P inLong(std::string_view name) { return {name, ParamType::Long, {}, 0, kParamIn}; }
// A BSTR* that is still input only: the pointer level does not make it an out parameter, the flags
// do.
P inBstrRef(std::string_view name) { return {name, ParamType::Bstr, {}, 1, kParamIn}; }
P inVariant(std::string_view name) { return {name, ParamType::Variant, {}, 0, kParamIn}; }
// One level is the plain interface pointer, such as IKOSComValue*; objects have no level 0 here.
P inObject(std::string_view itf, std::string_view name) { return {name, ParamType::Object, itf, 1, kParamIn}; }
// The callee writes through the pointer, so a returned LONG has one level. The flags combine to 2
// | 4 = 6, since a retval must also be an out parameter.
P retLong(std::string_view name) { return {name, ParamType::Long, {}, 1, kParamOut | kParamRetval}; }
P retBstr(std::string_view name) { return {name, ParamType::Bstr, {}, 1, kParamOut | kParamRetval}; }
P retVariant(std::string_view name) { return {name, ParamType::Variant, {}, 1, kParamOut | kParamRetval}; }
// Two levels, because the callee stores an interface pointer: IKOSComValue** for an object of type
// IKOSComValue.
P retObject(std::string_view itf, std::string_view name)
{
    return {name, ParamType::Object, itf, 2, kParamOut | kParamRetval};
}

// A property with a get and a put; the put's parameter has no name.
void property(std::vector<MemberSpec>& members, int dispid, std::string_view name, P got, P put)
{
    // The get goes in before the put, and both carry the same DISPID. One property therefore takes
    // two vtable slots but counts once in dispidCount.
    members.push_back({dispid, K::PropertyGet, name, {got}});
    // put was passed by value, so clearing its name touches only this copy.
    put.name = {};
    members.push_back({dispid, K::PropertyPut, name, {put}});
}

// The get returns through a LONG* and the put takes a LONG by value.
void longProperty(std::vector<MemberSpec>& m, int dispid, std::string_view name, std::string_view out)
{
    property(m, dispid, name, retLong(out), inLong({}));
}

// The same interface serves both ways: two pointer levels for the get, one for the put.
void objectProperty(std::vector<MemberSpec>& m, int dispid, std::string_view name,
                    std::string_view itf, std::string_view out)
{
    property(m, dispid, name, retObject(itf, out), inObject(itf, {}));
}

// These names serve both as parameter types and as keys in membersOf, so one constant keeps the
// two uses spelled alike.
constexpr std::string_view kTicket = "IKOSComUserTicket";
constexpr std::string_view kFieldGroup = "IKOSComFieldGroup";
constexpr std::string_view kMessage = "IKOSComMessage";
constexpr std::string_view kMessageVector = "IKOSComMessageVector";

// The parameters that start every engine member: the caller's ticket and connection name.
std::vector<P> engineParams(std::initializer_list<P> rest)
{
    // The two common parameters come first and rest follows in its own order, so a retval given
    // last stays last, as COM requires. pingConnection, for example, ends up with userTicket,
    // connectionName, timeOut, retVal.
    std::vector<P> params{inObject(kTicket, "userTicket"), inBstrRef("connectionName")};
    params.insert(params.end(), rest);
    return params;
}

// Yields 25 entries under DISPIDs 1 to 24, because engineIOR has both a get and a put. After
// IDispatch's slots 0 to 6, initialize stands at slot 7 and the put of engineIOR at slot 31.
std::vector<MemberSpec> engineProxyMembers()
{
    std::vector<MemberSpec> m;
    // The first three members concern the engine as a whole and take neither ticket nor connection
    // name, so they bypass engineParams.
    m.push_back({1, K::Method, "initialize", {}});
    m.push_back({2, K::Method, "uninitialize", {}});
    m.push_back({3, K::PropertyGet, "isInitialized", {retLong("pVal")}});
    m.push_back({4, K::Method, "connect", engineParams({})});
    m.push_back({5, K::Method, "advancedConnect", engineParams({inObject(kFieldGroup, "extraFields")})});
    m.push_back({6, K::Method, "disconnect", engineParams({inBstrRef("logoutText")})});
    m.push_back({7, K::Method, "isConnected", engineParams({retLong("retVal")})});
    m.push_back({8, K::Method, "pingConnection", engineParams({inLong("timeOut"), retLong("retVal")})});
    m.push_back({9, K::Method, "resetConnection", engineParams({})});
    m.push_back({10, K::Method, "sendMessage", engineParams({inObject(kMessage, "message")})});
    m.push_back({11, K::Method, "sendFixMessage", engineParams({inBstrRef("message")})});
    m.push_back({12, K::Method, "sendMultipleMessages", engineParams({inObject(kMessageVector, "messages")})});
    m.push_back({13, K::Method, "sendAdminMessage", engineParams({inObject(kMessage, "message")})});
    m.push_back({14, K::Method, "sendFixAdminMessage", engineParams({inBstrRef("message")})});
    m.push_back({15, K::Method, "postInternalMessage", engineParams({inObject(kMessage, "message")})});
    m.push_back({16, K::Method, "postInternalFixMessage", engineParams({inBstrRef("message")})});
    m.push_back({17, K::Method, "postMultipleInternalMessages",
                 engineParams({inObject(kMessageVector, "messages")})});
    m.push_back({18, K::Method, "resendMessages",
                 engineParams({inVariant("startingTime"), inVariant("endingTime"), inBstrRef("filter")})});
    // The return parameter of the five retrieve members, copied into each list and placed last in
    // it.
    const P result = retObject(kMessageVector, "messages");
    m.push_back({19, K::Method, "retrieveMessagesByDateRange",
                 engineParams({inLong("sentReceivedFlag"), inVariant("startingTime"),
                               inVariant("endingTime"), inBstrRef("filter"),
                               inLong("convertToPublishFormat"), result})});
    m.push_back({20, K::Method, "retrieveMessagesByIdRange",
                 engineParams({inLong("sentReceivedFlag"), inLong("lowerBoundMessageId"),
                               inLong("upperBoundMessageId"), inBstrRef("filter"),
                               inLong("convertToPublishFormat"), result})});
    m.push_back({21, K::Method, "retrieveMessagesByIdSet",
                 engineParams({inLong("sentReceivedFlag"),
                               inObject("IKOSComMessageIdVector", "messageIds"), inBstrRef("filter"),
                               inLong("convertToPublishFormat"), result})});
    m.push_back({22, K::Method, "retrieveMessagesByQuery",
                 engineParams({inLong("sentReceivedFlag"), inBstrRef("logQuery"), inBstrRef("filter"),
                               inLong("convertToPublishFormat"), result})});
    // Has neither the sentReceivedFlag nor the convertToPublishFormat that the other four retrieve
    // members take.
    m.push_back({23, K::Method, "retrieveMessagesForResend",
                 engineParams({inLong("beginSeqNum"), inLong("endSeqNum"), inBstrRef("filter"), result})});
    // The put takes its BSTR by value, at indirection 0. inBstrRef would describe a BSTR* and so a
    // different signature, which is why the parameter is written out.
    property(m, 24, "engineIOR", retBstr("engineReference"), {{}, ParamType::Bstr, {}, 0, kParamIn});
    return m;
}

// Six entries under four DISPIDs: type and value have a get and a put each, clear and isNull one
// entry each.
std::vector<MemberSpec> valueMembers()
{
    std::vector<MemberSpec> m;
    longProperty(m, 1, "type", "dataType");
    // The get returns through a VARIANT*, while the put takes the VARIANT itself.
    property(m, 2, "value", retVariant("val"), inVariant({}));
    m.push_back({3, K::Method, "clear", {}});
    m.push_back({4, K::Method, "isNull", {retLong("retVal")}});
    return m;
}

// Three read-write properties, hence six entries under DISPIDs 1 to 3.
std::vector<MemberSpec> fieldMembers()
{
    std::vector<MemberSpec> m;
    longProperty(m, 1, "type", "fieldType");
    longProperty(m, 2, "tag", "fieldTag");
    objectProperty(m, 3, "value", "IKOSComValue", "fieldValue");
    return m;
}

// Nineteen entries under DISPIDs 1 to 18: groupTag is the only property here with a put, and the
// other members take one entry each.
std::vector<MemberSpec> fieldGroupMembers()
{
    std::vector<MemberSpec> m;
    longProperty(m, 1, "groupTag", "repGroupTag");
    m.push_back({2, K::Method, "addField", {inObject("IKOSComField", "field")}});
    m.push_back({3, K::Method, "setFieldValue", {inLong("fieldTag"), inObject("IKOSComValue", "fieldValue")}});
    m.push_back({4, K::Method, "removeField", {inLong("fieldTag")}});
    // "itarator" is the library's own spelling.
    m.push_back({5, K::PropertyGet, "fieldIterator", {retObject("IKOSComFieldIterator", "itarator")}});
    m.push_back({6, K::Method, "getField", {inLong("fieldTag"), retObject("IKOSComField", "field")}});
    m.push_back({7, K::Method, "isFieldPresent", {inLong("fieldTag"), retLong("retVal")}});
    m.push_back({8, K::Method, "noFields", {retLong("retVal")}});
    m.push_back({9, K::Method, "addGroup", {inObject(kFieldGroup, "repGroup")}});
    m.push_back({10, K::Method, "groupCount", {inLong("groupTag"), retLong("count")}});
    // A group is addressed by its tag and then an index; removeGroup takes the same pair in the
    // same order.
    m.push_back({11, K::Method, "getGroup",
                 {inLong("repGroupTag"), inLong("repGroupIdx"), retObject(kFieldGroup, "repGroup")}});
    m.push_back({12, K::PropertyGet, "allGroupIterator",
                 {retObject("IKOSComFieldGroupIterator", "itarator")}});
    // Needs a tag, so it is a method, while allGroupIterator above takes no input and is a
    // property.
    m.push_back({13, K::Method, "groupIterator",
                 {inLong("repGroupTag"), retObject("IKOSComFieldGroupIterator", "iterator")}});
    m.push_back({14, K::Method, "isGroupPresent", {inLong("repGroupTag"), retLong("retVal")}});
    m.push_back({15, K::Method, "noGroups", {retLong("retVal")}});
    m.push_back({16, K::Method, "removeGroup", {inLong("repGroupTag"), inLong("repGroupIdx")}});
    m.push_back({17, K::PropertyGet, "empty", {retLong("pVal")}});
    m.push_back({18, K::Method, "clear", {}});
    return m;
}

// Both iterator interfaces have this shape; only the type and the parameter name of current
// differ. The two views are stored in the table, so callers must pass text that lasts, as the
// literals in membersOf do.
std::vector<MemberSpec> iteratorMembers(std::string_view element, std::string_view out)
{
    std::vector<MemberSpec> m;
    m.push_back({1, K::PropertyGet, "hasNext", {retLong("pVal")}});
    m.push_back({2, K::PropertyGet, "current", {retObject(element, out)}});
    m.push_back({3, K::Method, "toNext", {}});
    return m;
}

std::vector<MemberSpec> messageMembers()
{
    std::vector<MemberSpec> m;
    objectProperty(m, 1, "fieldGroup", kFieldGroup, "fields");
    return m;
}

// deliverEvent fills these three properties through their puts before the event goes to the sinks.
std::vector<MemberSpec> eventMembers()
{
    std::vector<MemberSpec> m;
    longProperty(m, 1, "type", "eventType");
    // The put takes the text by reference, unlike the ticket's texts.
    property(m, 2, "connectionName", retBstr("fixConnectionName"), inBstrRef({}));
    objectProperty(m, 3, "message", kMessage, "fixMessage");
    return m;
}

std::vector<MemberSpec> userTicketMembers()
{
    std::vector<MemberSpec> m;
    // By value and already nameless, because both texts of the ticket are put as a plain BSTR.
    const P bstrIn{{}, ParamType::Bstr, {}, 0, kParamIn};
    property(m, 1, "userId", retBstr("userIdentifier"), bstrIn);
    property(m, 2, "sessionId", retBstr("sessionIdentifier"), bstrIn);
    // The property has the type of its own interface: a ticket hands out another ticket.
    objectProperty(m, 3, "systemTicket", kTicket, "globalUserTicket");
    return m;
}

// DISPIDs here run add, set, get, size, remove, clear. The id vector below has similar members in
// another order, so the two lists cannot share one function.
std::vector<MemberSpec> messageVectorMembers()
{
    std::vector<MemberSpec> m;
    m.push_back({1, K::Method, "add", {inObject(kMessage, "message")}});
    m.push_back({2, K::Method, "set", {inLong("idx"), inObject(kMessage, "message")}});
    m.push_back({3, K::Method, "get", {inLong("idx"), retObject(kMessage, "message")}});
    m.push_back({4, K::PropertyGet, "size", {retLong("vectorSize")}});
    m.push_back({5, K::Method, "remove", {inLong("messageIdx")}});
    m.push_back({6, K::Method, "clear", {}});
    return m;
}

// Here get is 2, remove 3, set 4 and size 5, whereas the message vector has set 2, get 3, size 4
// and remove 5.
std::vector<MemberSpec> messageIdVectorMembers()
{
    std::vector<MemberSpec> m;
    m.push_back({1, K::Method, "add", {inLong("messageId")}});
    // A plain [out]: the id is not the member's return value for automation clients.
    m.push_back({2, K::Method, "get", {inLong("idx"), {"messageId", ParamType::Long, {}, 1, kParamOut}}});
    m.push_back({3, K::Method, "remove", {inLong("idx")}});
    m.push_back({4, K::Method, "set", {inLong("idx"), inLong("messageId")}});
    m.push_back({5, K::PropertyGet, "size", {retLong("vectorSize")}});
    m.push_back({6, K::Method, "clear", {}});
    return m;
}

// Used for subscribe and unsubscribe alike. The two flags are LONGs that the suppliers test
// against 0.
std::vector<P> subscriptionParams()
{
    return {inObject(kTicket, "userTicket"), inBstrRef("connectionName"), inLong("forAppMessages"),
            inLong("forAdminMessages")};
}

std::vector<MemberSpec> eventSupplierMembers()
{
    return {{1, K::Method, "subscribe", subscriptionParams()},
            {2, K::Method, "unsubscribe", subscriptionParams()}};
}

// Starts from the plain supplier's list, so subscribe and unsubscribe keep DISPIDs 1 and 2 in both
// interfaces. A member added to the plain list would take the number 3 that is used next here.
std::vector<MemberSpec> guaranteedEventSupplierMembers()
{
    std::vector<MemberSpec> m = eventSupplierMembers();
    m.push_back({3, K::Method, "setLastConsumedAdminMessageFromCounterPartyId",
                 {inBstrRef("connectionName"), inLong("adminMessageId")}});
    m.push_back({4, K::Method, "setLastConsumedAdminMessageToCounterPartyId",
                 {inBstrRef("connectionName"), inLong("adminMessageId")}});
    m.push_back({5, K::Method, "setLastConsumedAppMessageFromCounterPartyId",
                 {inBstrRef("connectionName"), inLong("appMessageId")}});
    m.push_back({6, K::Method, "setLastConsumedAppMessageToCounterPartyId",
                 {inBstrRef("connectionName"), inLong("appMessageId")}});
    m.push_back({7, K::Method, "setLastConsumedResentMessageId",
                 {inBstrRef("connectionName"), inLong("resentMessageId")}});
    m.push_back({8, K::Method, "retrievePotentiallyLostMessages", {}});
    return m;
}

// The last return has no test of its own: a name not matched above gets the guaranteed supplier's
// members. An interface added to kClasses therefore needs its own line here.
std::vector<MemberSpec> membersOf(std::string_view itf)
{
    if (itf == "IKOSComEngineProxy") return engineProxyMembers();
    if (itf == "IKOSComValue") return valueMembers();
    if (itf == "IKOSComField") return fieldMembers();
    if (itf == "IKOSComFieldIterator") return iteratorMembers("IKOSComField", "field");
    if (itf == kFieldGroup) return fieldGroupMembers();
    if (itf == "IKOSComFieldGroupIterator") return iteratorMembers(kFieldGroup, "repGroup");
    if (itf == kMessage) return messageMembers();
    if (itf == "IKOSComEvent") return eventMembers();
    if (itf == kTicket) return userTicketMembers();
    if (itf == kMessageVector) return messageVectorMembers();
    if (itf == "IKOSComMessageIdVector") return messageIdVectorMembers();
    if (itf == "IKOSComEventSupplier") return eventSupplierMembers();
    return guaranteedEventSupplierMembers();
}

// Follows the order of kClasses for the dual interfaces and appends the events interface, the one
// entry marked as a dispinterface. Its DISPID 1 is the number that fireEventReceived invokes on
// the sinks.
std::vector<InterfaceSpec> buildTable()
{
    std::vector<InterfaceSpec> table;
    for (const ClassEntry& entry : kClasses)
        table.push_back({entry.dualInterface, entry.dualInterfaceId, false, membersOf(entry.dualInterface)});
    table.push_back({"_IKOSComEventSupplierEvents", kEventsInterfaceId, true,
                     {{1, K::Method, "eventReceived", {inObject("IKOSComEvent", "newEvent")}}}});
    return table;
}

}  // namespace

// A property's get and put give the same text, as the prefix separates only methods from
// properties.
std::string MemberSpec::helpString() const
{
    return (kind == MemberKind::Method ? "method " : "property ") + std::string(name);
}

std::string InterfaceSpec::helpString() const
{
    return std::string(name) + " Interface";
}

// Counts through a set, so the shared number of a get and its put falls together: IKOSComValue has
// six members and yields 4.
int InterfaceSpec::dispidCount() const
{
    std::set<int> ids;
    for (const MemberSpec& member : members)
        ids.insert(member.dispid);
    return static_cast<int>(ids.size());
}

// The local static is built on the first call, and C++ makes threads that arrive meanwhile wait
// for it. It is const and never resized, so references and pointers into it hold for as long as
// the table exists.
const std::vector<InterfaceSpec>& interfaceTable()
{
    static const std::vector<InterfaceSpec> table = buildTable();
    return table;
}

// Compares whole names, case included, and finds the events interface as well as the dual ones.
// The pointer refers into the table, so the caller must not free it.
const InterfaceSpec* findInterface(std::string_view name)
{
    for (const InterfaceSpec& itf : interfaceTable())
        if (itf.name == name)
            return &itf;
    return nullptr;
}

}  // namespace autoproxy
