/*
 * Looks up the Java classes and methods that the gateway calls and holds the current set of them
 * for the whole process. The constructor resolves the single-method infos in its initializer list,
 * then makes their class references global, then fills the two method tables and registers the
 * walker natives. install() publishes a finished set through an atomic shared pointer and
 * current() takes a share of it, so a reader keeps its set alive even if another thread installs a
 * different one meanwhile.
 */
#include "ResolvedJavaCalls.h"

#include <atomic>

#include "JavaNames.h"
#include "javagateway/JavaFieldGroup.h"

using namespace java_names;

namespace {

// A function-local static is built on first use, so even a call during another file's static
// initialization finds it ready.
std::atomic<std::shared_ptr<const ResolvedJavaCalls>>& installed() {
    static std::atomic<std::shared_ptr<const ResolvedJavaCalls>> calls;
    return calls;
}

}  // namespace

// The infos and fieldGroupClass are built from the member java, which works because the class
// declares java before them; members are initialized in declaration order.
ResolvedJavaCalls::ResolvedJavaCalls(const Java& creator)
    : java(creator),
      appEventMessage(java, kAppEventClass, "getMessage", kAppMessageGetter),
      adminEventMessage(java, kAdminEventClass, "getMessage", kAdminMessageGetter),
      appMessageConnectionName(java, kAppMessageClass, "connectionName", kStringGetter),
      adminMessageConnectionName(java, kAdminMessageClass, "connectionName", kStringGetter),
      messageFields(java, kMessageClass, "getFields", kFieldsGetter),
      cppWalkerConstructor(java, kCppWalkerClass, "<init>", "(J)V"),
      cppWalkerWalk(java, kCppWalkerClass, "walkThrough", kWalkSignature),
      stateEventState(java, kStateEventClass, "getConnectionState", kStateGetter),
      stateEventName(java, kStateEventClass, "getConnectionName", kNameGetter),
      connectionNameText(java, kNameClass, "getName", kStringGetter),
      stateLocalAddress(java, kStateClass, "getLocalAddress", kStringGetter),
      stateRemoteAddress(java, kStateClass, "getRemoteAddress", kStringGetter),
      stateLastError(java, kStateClass, "getLastError", kStringGetter),
      stateState(java, kStateClass, "getState", "()I"),
      stateHeartbeats(java, kStateClass, "getHeartbeats", "()I"),
      stateTime(java, kStateClass, "getTimeLastStateChange", "()J"),
      builderConstructor(java, kBuilderClass, "<init>", "()V"),
      builderStart(java, kBuilderClass, "fieldGroupStartMet", "(I)V"),
      builderEnd(java, kBuilderClass, "fieldGroupEndMet", "(I)V"),
      builderNumberField(java, kBuilderClass, "fieldMet", kNumberFieldSignature),
      builderTextField(java, kBuilderClass, "fieldMet", kTextFieldSignature),
      builderResult(java, kBuilderClass, "getResult", kFieldsGetter),
      fieldGroupClass(java.findClass(kFieldGroupClass)) {
    // A class reference from a JNI lookup is local to the calling thread and its native frame. An
    // info left out of this list would not be usable from the event threads.
    for (JavaObjectCallInfo* info :
         {&appEventMessage, &adminEventMessage, &appMessageConnectionName,
          &adminMessageConnectionName, &messageFields, &cppWalkerConstructor, &cppWalkerWalk,
          &stateEventState, &stateEventName, &connectionNameText, &stateLocalAddress,
          &stateRemoteAddress, &stateLastError, &stateState, &stateHeartbeats, &stateTime,
          &builderConstructor, &builderStart, &builderEnd, &builderNumberField, &builderTextField,
          &builderResult}) {
        info->convertToGlobal();
    }
    fieldGroupClass.convertToGlobal();
    JavaClass bridgeClass = java.findClass(kBridgeClass);
    bridgeClass.convertToGlobal();
    bridgeMethods_.reserve(kBridgeMethods.size());
    // The position is the key: bridge() uses the enumerator's value as the index, so the third
    // entry must belong to the enumerator with value 2.
    for (const MethodName& method : kBridgeMethods)
        bridgeMethods_.emplace_back(bridgeClass, method.name, method.signature);
    JavaClass adapterClass = java.findClass(kGmlAdapterClass);
    adapterClass.convertToGlobal();
    gmlAdapterMethods_.reserve(kGmlAdapterMethods.size());
    // The null object is a placeholder, since the adapter to call is not known yet.
    for (const MethodName& method : kGmlAdapterMethods)
        gmlAdapterMethods_.emplace_back(JavaObject(java, nullptr), adapterClass, method.name,
                                        method.signature);
    JavaFieldGroupBuilder::registerAtJava(java);
}

std::shared_ptr<const ResolvedJavaCalls> ResolvedJavaCalls::current() { return installed().load(); }

void ResolvedJavaCalls::install(std::shared_ptr<const ResolvedJavaCalls> calls) {
    installed().store(std::move(calls));
}
