#include "ResolvedJavaCalls.h"

#include <atomic>

#include "JavaNames.h"
#include "javagateway/JavaFieldGroup.h"

using namespace java_names;

namespace {

std::atomic<std::shared_ptr<const ResolvedJavaCalls>>& installed() {
    static std::atomic<std::shared_ptr<const ResolvedJavaCalls>> calls;
    return calls;
}

}  // namespace

ResolvedJavaCalls::ResolvedJavaCalls(const Java& creator)
    : java(creator),
      appEventMessage(java, kAppEventClass, "getMessage", kAppMessageGetter),
      adminEventMessage(java, kAdminEventClass, "getMessage", kAdminMessageGetter),
      appMessageConnectionName(java, kAppMessageClass, "connectionName", kStringGetter),
      adminMessageConnectionName(java, kAdminMessageClass, "connectionName", kStringGetter),
      messageFields(java, kMessageClass, "getFields", kFieldsGetter),
      cppWalkerConstructor(java, kCppWalkerClass, "<init>", "(J)V"),
      cppWalkerWalk(java, kCppWalkerClass, "walkThrough", kWalkSignature),
      builderConstructor(java, kBuilderClass, "<init>", "()V"),
      builderStart(java, kBuilderClass, "fieldGroupStartMet", "(I)V"),
      builderEnd(java, kBuilderClass, "fieldGroupEndMet", "(I)V"),
      builderNumberField(java, kBuilderClass, "fieldMet", kNumberFieldSignature),
      builderTextField(java, kBuilderClass, "fieldMet", kTextFieldSignature),
      builderResult(java, kBuilderClass, "getResult", kFieldsGetter) {
    for (JavaObjectCallInfo* info :
         {&appEventMessage, &adminEventMessage, &appMessageConnectionName,
          &adminMessageConnectionName, &messageFields, &cppWalkerConstructor, &cppWalkerWalk,
          &builderConstructor, &builderStart, &builderEnd, &builderNumberField, &builderTextField,
          &builderResult}) {
        info->convertToGlobal();
    }
    JavaFieldGroupBuilder::registerAtJava(java);
}

std::shared_ptr<const ResolvedJavaCalls> ResolvedJavaCalls::current() { return installed().load(); }

void ResolvedJavaCalls::install(std::shared_ptr<const ResolvedJavaCalls> calls) {
    installed().store(std::move(calls));
}
