#include "javagateway/JavaGMLAdapter.h"

#include "Handles.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

namespace {

constexpr const char* kAdapterClass = "com/tavmoor/kosmarin/engine/cppgate/KOSCppGMLAdapter";
constexpr const char* kSubscribeSignature = "(Ljava/lang/String;ZZZ)V";

}  // namespace

BridgeListener::~BridgeListener() = default;

void BridgeListener::processEvent(counted_ptr<KOSEvent> event) { target_->processEvent(event); }

void BridgeListener::processStateEvent(counted_ptr<KOSConnectionStateEvent>) {}

JavaGMLAdapter::JavaGMLAdapter(KOSGuaranteedEngineMessageListener* gml)
    : listener_(new JavaEngineListener(counted_ptr<IKOSEventListener>(new BridgeListener(gml)))) {
    environment_ = std::make_unique<Java>();
    JavaObject created = environment_->newObject(kAdapterClass, "(J)V", toHandle(listener_.get()));
    adapterObject_ = std::make_unique<JavaGlobalObject>(*environment_, created());
}

JavaGMLAdapter::JavaGMLAdapter(JavaGMLAdapter& other)
    : KOSGMLAdapter(other),
      environment_(std::move(other.environment_)),
      adapterObject_(std::move(other.adapterObject_)),
      listener_(other.listener_) {}

JavaGMLAdapter& JavaGMLAdapter::operator=(JavaGMLAdapter& other) {
    if (&other == this) return *this;
    adapterObject_ = std::move(other.adapterObject_);
    environment_ = std::move(other.environment_);
    listener_ = other.listener_;
    return *this;
}

JavaGMLAdapter::~JavaGMLAdapter() {
    adapterObject_.reset();
    listener_ = counted_ptr<JavaEngineListener>();
    environment_.reset();
}

void JavaGMLAdapter::setLastConsumedMessage(const std::string& connectionName, int id,
                                            KOSGuaranteedEngineMessageListener::MessageTypeIds kind) {
    Java java;
    JavaCall(&java, adapterReference(), kAdapterClass, "setLastConsumedMessage", "(Ljava/lang/String;II)V",
             cToJ(java, connectionName)(), static_cast<jint>(id), static_cast<jint>(kind));
}

void JavaGMLAdapter::retrievePotentiallyLostMessages() {
    Java java;
    JavaEngineListener::registerAtJava(java);
    JavaCall(&java, adapterReference(), kAdapterClass, "retrievePotentiallyLostMessages", "()V");
}

void JavaGMLAdapter::setSubscriptionFilter(const std::string& filter) {
    Java java;
    JavaCall(&java, adapterReference(), kAdapterClass, "setSubscriptionFilter", "(Ljava/lang/String;)V",
             cToJ(java, filter)());
}

std::string JavaGMLAdapter::getSubscriptionFilter() {
    Java java;
    std::string filter;
    JavaCall(&filter, &java, adapterReference(), kAdapterClass, "getSubscriptionFilter",
             "()Ljava/lang/String;");
    return filter;
}

void JavaGMLAdapter::resetSubscriptionFilter() {
    Java java;
    JavaCall(&java, adapterReference(), kAdapterClass, "resetSubscriptionFilter", "()V");
}

void JavaGMLAdapter::processEvent(counted_ptr<KOSEvent>) {}

void JavaGMLAdapter::processStateEvent(counted_ptr<KOSConnectionStateEvent>) {}

void JavaGMLAdapter::subscribe(const UserTicket&, const std::string& connectionName,
                               bool forAppMessages, bool forAdminMessages, bool third) {
    Java java;
    JavaEngineListener::registerAtJava(java);
    JavaCall(&java, adapterReference(), kAdapterClass, "subscribe", kSubscribeSignature,
             cToJ(java, connectionName)(), static_cast<jint>(forAppMessages),
             static_cast<jint>(forAdminMessages), static_cast<jint>(third));
}

void JavaGMLAdapter::unsubscribe(const UserTicket&, const std::string& connectionName,
                                 bool forAppMessages, bool forAdminMessages, bool third) {
    Java java;
    JavaCall(&java, adapterReference(), kAdapterClass, "unsubscribe", kSubscribeSignature,
             cToJ(java, connectionName)(), static_cast<jint>(forAppMessages),
             static_cast<jint>(forAdminMessages), static_cast<jint>(third));
}

KOSGMLAdapterFactory& JavaGMLAdapterFactory::getInstance() {
    static JavaGMLAdapterFactory instance;
    return instance;
}

JavaGMLAdapterFactory::~JavaGMLAdapterFactory() = default;

KOSGMLAdapter* JavaGMLAdapterFactory::newGMLAdapter(KOSGuaranteedEngineMessageListener* gml) {
    return new JavaGMLAdapter(gml);
}

void JavaGMLAdapterFactory::deleteGMLAdapter(KOSGMLAdapter* adapter) { delete adapter; }
