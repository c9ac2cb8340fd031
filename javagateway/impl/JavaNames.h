/*
 * Holds the JNI class names, method names and signatures as compile-time constants. Two enums
 * number the methods, and each serves as an index into a table of name and signature pairs, so a
 * caller picks a method by enumerator and never spells a signature. Enum and table must be changed
 * together, in the same order, as nothing here compares them.
 */
#pragma once

// The Java engine's classes and signatures that the gateway's operations, field-group
// conversion and event delivery call, shared by the callers by name and the calls resolved
// once (ResolvedJavaCalls).

#include <array>
#include <cstddef>

namespace java_names {

// Class names are written with slashes and without the L and the semicolon that surround them in
// signatures, the form JNI expects when looking up a class.
constexpr const char* kBridgeClass = "com/tavmoor/kosmarin/engine/cppgate/KOSCppEngineProxyBridge";
constexpr const char* kFieldGroupClass = "com/tavmoor/kosmarin/message/KOSFieldGroup";
constexpr const char* kGmlAdapterClass = "com/tavmoor/kosmarin/engine/cppgate/KOSCppGMLAdapter";

constexpr const char* kBuilderClass = "com/tavmoor/kosmarin/engine/cppgate/KOSFieldGroupBuilder";
constexpr const char* kCppWalkerClass = "com/tavmoor/kosmarin/engine/cppgate/KOSCppFieldGroupWalker";
constexpr const char* kStaticWalkerClass = "com/tavmoor/kosmarin/engine/cppgate/KOSFieldGroupWalker";
constexpr const char* kMessageClass = "com/tavmoor/kosmarin/message/KOSMessage";
constexpr const char* kAppMessageClass = "com/tavmoor/kosmarin/message/KOSAppMessage";
constexpr const char* kAdminMessageClass = "com/tavmoor/kosmarin/message/KOSAdminMessage";
constexpr const char* kAppEventClass = "com/tavmoor/kosmarin/engine/esevent/KOSAppMessageEvent";
constexpr const char* kAdminEventClass = "com/tavmoor/kosmarin/engine/esevent/KOSAdminMessageEvent";
constexpr const char* kStateEventClass = "com/tavmoor/kosmarin/engine/esevent/KOSConnectionStateEvent";
constexpr const char* kStateClass = "com/tavmoor/kosmarin/engine/KOSConnectionState";
constexpr const char* kNameClass = "com/tavmoor/kosmarin/engine/KOSConnectionName";

// Signatures list the argument types in parentheses, then the return type. JNI matches them
// exactly, so a change on the Java side has to be repeated here.
constexpr const char* kWalkSignature = "(Lcom/tavmoor/kosmarin/message/KOSFieldGroup;)V";
constexpr const char* kStringGetter = "()Ljava/lang/String;";
constexpr const char* kFieldsGetter = "()Lcom/tavmoor/kosmarin/message/KOSFieldGroup;";
constexpr const char* kAppMessageGetter = "()Lcom/tavmoor/kosmarin/message/KOSAppMessage;";
constexpr const char* kAdminMessageGetter = "()Lcom/tavmoor/kosmarin/message/KOSAdminMessage;";
constexpr const char* kStateGetter = "()Lcom/tavmoor/kosmarin/engine/KOSConnectionState;";
constexpr const char* kNameGetter = "()Lcom/tavmoor/kosmarin/engine/KOSConnectionName;";
// Two ints and a double, returning nothing.
constexpr const char* kNumberFieldSignature = "(IID)V";
constexpr const char* kTextFieldSignature = "(IILjava/lang/String;)V";

// The bridge's static methods that the gateway's operations call, in the order of
// kBridgeMethods.
enum class BridgeMethod : std::size_t {
    // Starts at 0, and each enumerator's value is its row in the table. A new method goes into
    // both at the same place.
    connect,
    // Has its own enumerator because Java overloads connect; the name in the table is the same and
    // the signature differs.
    connectWithLogon,
    disconnect,
    resetConnection,
    pingConnection,
    isConnected,
    getConnectionNameList,
    getConnectionState,
    getConnectionStats,
    subscribe,
    unsubscribe,
    getNanoTime,
    sendMessage,
    sendMessages,
    postMessage,
    postMessages,
    getMillisTime,
    resendMessages,
    // This and the next two are overloads of one Java method, retrieveMessages, told apart by
    // their argument types.
    retrieveMessagesByIdRange,
    retrieveMessagesByDateRange,
    retrieveMessagesByQuery,
    retrieveMessageChain,
    // Not a method: it gives the table its size and must stay last.
    count
};

// Points to string literals, which live as long as the program, so copies need no care about
// ownership.
struct MethodName {
    const char* name;
    const char* signature;
};

// A macro rather than a constant, because the compiler joins adjacent string literals but not
// variables. Both macros are undefined after the table, so they don't reach the files that include
// this one.
#define KOS_FIELD_GROUP "Lcom/tavmoor/kosmarin/message/KOSFieldGroup;"
// The leading bracket makes it an array, so the arguments of sendMessages read as a string
// followed by an array of field groups.
#define KOS_FIELD_GROUPS "[" KOS_FIELD_GROUP
// A row too many does not compile, but a missing one does and leaves null pointers at the end of
// the table.
constexpr std::array<MethodName, static_cast<std::size_t>(BridgeMethod::count)> kBridgeMethods{{
    {"connect", "(Ljava/lang/String;)V"},
    {"connect", "(Ljava/lang/String;" KOS_FIELD_GROUP ")V"},
    {"disconnect", "(Ljava/lang/String;Ljava/lang/String;)V"},
    {"resetConnection", "(Ljava/lang/String;)V"},
    {"pingConnection", "(Ljava/lang/String;I)Z"},
    {"isConnected", "(Ljava/lang/String;)Z"},
    {"getConnectionNameList", "()[Ljava/lang/String;"},
    {"getConnectionState", "(Ljava/lang/String;)Lcom/tavmoor/kosmarin/engine/KOSConnectionState;"},
    {"getConnectionStats", "()[Ljava/lang/String;"},
    {"subscribe", "(Ljava/lang/String;ZZZJ)V"},
    {"unsubscribe", "(Ljava/lang/String;ZZZJ)V"},
    {"getNanoTime", "()J"},
    {"sendMessage", "(Ljava/lang/String;" KOS_FIELD_GROUP "J)I"},
    {"sendMessages", "(Ljava/lang/String;" KOS_FIELD_GROUPS ")V"},
    {"postMessage", "(Ljava/lang/String;" KOS_FIELD_GROUP ")I"},
    {"postMessages", "(Ljava/lang/String;" KOS_FIELD_GROUPS ")V"},
    {"getMillisTime", "()J"},
    {"resendMessages", "(Ljava/lang/String;JJLjava/lang/String;)I"},
    {"retrieveMessages", "(Ljava/lang/String;IIILjava/lang/String;Z)" KOS_FIELD_GROUPS},
    {"retrieveMessages", "(Ljava/lang/String;JJLjava/lang/String;Z)" KOS_FIELD_GROUPS},
    {"retrieveMessages", "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Z)" KOS_FIELD_GROUPS},
    {"retrieveMessageChain", "(Ljava/lang/String;[I[Ljava/lang/String;Z)" KOS_FIELD_GROUPS},
}};
#undef KOS_FIELD_GROUPS
#undef KOS_FIELD_GROUP

// getNanoTime has the value 11 and so gives row 11, counted from 0. The index is not checked, so
// count must not be passed.
constexpr const MethodName& bridgeMethodName(BridgeMethod method) {
    return kBridgeMethods[static_cast<std::size_t>(method)];
}

// The methods of a guaranteed listener's Java adapter (KOSCppGMLAdapter), in the order of
// kGmlAdapterMethods.
enum class GmlAdapterMethod : std::size_t {
    // Numbered apart from BridgeMethod, with its own table: setSubscriptionFilter is 2 here and
    // row 2 there.
    setLastConsumedMessage,
    retrievePotentiallyLostMessages,
    setSubscriptionFilter,
    getSubscriptionFilter,
    resetSubscriptionFilter,
    subscribe,
    unsubscribe,
    count
};

// subscribe and unsubscribe lack the trailing J of the bridge's methods, so no listener address is
// passed with them.
constexpr std::array<MethodName, static_cast<std::size_t>(GmlAdapterMethod::count)> kGmlAdapterMethods{{
    {"setLastConsumedMessage", "(Ljava/lang/String;II)V"},
    {"retrievePotentiallyLostMessages", "()V"},
    {"setSubscriptionFilter", "(Ljava/lang/String;)V"},
    {"getSubscriptionFilter", "()Ljava/lang/String;"},
    {"resetSubscriptionFilter", "()V"},
    {"subscribe", "(Ljava/lang/String;ZZZ)V"},
    {"unsubscribe", "(Ljava/lang/String;ZZZ)V"},
}};

// The same unchecked lookup as bridgeMethodName. The separate enum types keep an enumerator of one
// table from being used on the other.
constexpr const MethodName& gmlAdapterMethodName(GmlAdapterMethod method) {
    return kGmlAdapterMethods[static_cast<std::size_t>(method)];
}

}  // namespace java_names
