#pragma once

// The Java engine's classes and signatures that field-group conversion and event delivery
// call, shared by the callers by name and the calls resolved once (ResolvedJavaCalls).

namespace java_names {

constexpr const char* kBuilderClass = "com/tavmoor/kosmarin/engine/cppgate/KOSFieldGroupBuilder";
constexpr const char* kCppWalkerClass = "com/tavmoor/kosmarin/engine/cppgate/KOSCppFieldGroupWalker";
constexpr const char* kStaticWalkerClass = "com/tavmoor/kosmarin/engine/cppgate/KOSFieldGroupWalker";
constexpr const char* kMessageClass = "com/tavmoor/kosmarin/message/KOSMessage";
constexpr const char* kAppMessageClass = "com/tavmoor/kosmarin/message/KOSAppMessage";
constexpr const char* kAdminMessageClass = "com/tavmoor/kosmarin/message/KOSAdminMessage";
constexpr const char* kAppEventClass = "com/tavmoor/kosmarin/engine/esevent/KOSAppMessageEvent";
constexpr const char* kAdminEventClass = "com/tavmoor/kosmarin/engine/esevent/KOSAdminMessageEvent";

constexpr const char* kWalkSignature = "(Lcom/tavmoor/kosmarin/message/KOSFieldGroup;)V";
constexpr const char* kStringGetter = "()Ljava/lang/String;";
constexpr const char* kFieldsGetter = "()Lcom/tavmoor/kosmarin/message/KOSFieldGroup;";
constexpr const char* kAppMessageGetter = "()Lcom/tavmoor/kosmarin/message/KOSAppMessage;";
constexpr const char* kAdminMessageGetter = "()Lcom/tavmoor/kosmarin/message/KOSAdminMessage;";
constexpr const char* kNumberFieldSignature = "(IID)V";
constexpr const char* kTextFieldSignature = "(IILjava/lang/String;)V";

}  // namespace java_names
