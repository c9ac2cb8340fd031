/*
 * Wraps an application's event listener so that it can also report which messages it has consumed
 * and fetch ones it may have missed. Events pass straight through to the wrapped target, while the
 * bookkeeping calls go to an adapter that the current gateway's factory makes during construction.
 * The factory's address is kept beside the adapter, because the destructor gives the adapter back
 * only to that same factory. The proxy must be initialised before a wrapper is constructed. If the
 * factory makes no adapter, the wrapper still passes events on but throws on bookkeeping calls.
 */
#include "fixapi/KOSGuaranteedEngineMessageListener.h"

#include <iostream>

#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSEngineProxy.h"

namespace {

// Stands in for an empty target: ignores every event.
class DummyListener : public IKOSEventListener {
public:
    void processEvent(counted_ptr<KOSEvent>) override {}
    void processStateEvent(counted_ptr<KOSConnectionStateEvent>) override {}
};

}  // namespace

KOSGMLAdapter::~KOSGMLAdapter() = default;

KOSGMLAdapterFactory::~KOSGMLAdapterFactory() = default;

// A factory that does not override this gives its listeners no adapter. Construction still
// succeeds, and getAdapter() throws later, when the adapter is first needed.
KOSGMLAdapter* KOSGMLAdapterFactory::newGMLAdapter(KOSGuaranteedEngineMessageListener*) {
    std::cout << "KOSGMLAdapterFactory::newGMLAdapter(): default implementation called.\n"
              << std::flush;
    return nullptr;
}

// Deletes nothing, as the default newGMLAdapter() hands out only null. A factory that overrides
// one of the pair needs to override the other.
void KOSGMLAdapterFactory::deleteGMLAdapter(KOSGMLAdapter*) {
    std::cout << "KOSGMLAdapterFactory::deleteGMLAdapter(): default implementation called.\n"
              << std::flush;
}

// An empty target is swapped for a DummyListener, so the forwarding methods can use target_
// without a null test. The factory receives `this` before the constructor has ended, though with
// target_ already set.
KOSGuaranteedEngineMessageListener::KOSGuaranteedEngineMessageListener(
    const counted_ptr<IKOSEventListener>& target)
    : target_(target.isNull() ? counted_ptr<IKOSEventListener>(new DummyListener) : target),
      adapter_(nullptr), factory_(nullptr) {
    // The factory is looked up under the proxy's call mutex; newGMLAdapter runs without it.
    factory_ = &KOSEngineProxy::holdInstance()->getGMLAdapterFactory();
    adapter_ = factory_->newGMLAdapter(this);
}

KOSGuaranteedEngineMessageListener::~KOSGuaranteedEngineMessageListener() {
    // No exception may leave the destructor, since one escaping would end the program. The local
    // `proxy` keeps the proxy alive until the adapter is handed back.
    try {
        const counted_ptr<KOSEngineProxy> proxy = KOSEngineProxy::holdInstance();
        KOSGMLAdapterFactory& factory = proxy->getGMLAdapterFactory();
        // A factory other than the one the adapter came from belongs to a later gateway,
        // which must not be handed an adapter it never made.
        if (&factory == factory_) factory.deleteGMLAdapter(adapter_);
    } catch (const KOSEngineException&) {
        // The proxy is gone, and maybe the engine side with it: the adapter is left alone.
    } catch (const std::exception& e) {
        std::cout << "Caught an exception while destroing KOSGuaranteedEngineMessageListener: "
                  << e.what() << "\n"
                  << std::flush;
    } catch (...) {
        std::cout << "Caught an exception while destroing KOSGuaranteedEngineMessageListener: "
                  << "unknown exception\n"
                  << std::flush;
    }
}

void KOSGuaranteedEngineMessageListener::processEvent(counted_ptr<KOSEvent> event) {
    target_->processEvent(event);
}

void KOSGuaranteedEngineMessageListener::processStateEvent(
    counted_ptr<KOSConnectionStateEvent> event) {
    target_->processStateEvent(event);
}

KOSGMLAdapter& KOSGuaranteedEngineMessageListener::getAdapter() {
    // Tested at each use, because the constructor accepts a null adapter from the factory.
    if (adapter_ == nullptr) {
        throw KOSEngineException("The guaranteed listener has no GML adapter.");
    }
    return *adapter_;
}

// The five methods below differ only in the kind they pass here, so the check for a missing
// adapter is made in one place.
void KOSGuaranteedEngineMessageListener::setLastConsumedMessage(const std::string& connectionName,
                                                                int id, MessageTypeIds kind) {
    getAdapter().setLastConsumedMessage(connectionName, id, kind);
}

void KOSGuaranteedEngineMessageListener::setLastConsumedAdminMessageFromCounterPartyId(
    const std::string& connectionName, int id) {
    setLastConsumedMessage(connectionName, id, ADMIN_MESSAGE_FROM_COUNTERPARTY);
}

void KOSGuaranteedEngineMessageListener::setLastConsumedAdminMessageToCounterPartyId(
    const std::string& connectionName, int id) {
    setLastConsumedMessage(connectionName, id, ADMIN_MESSAGE_TO_COUNTERPARTY);
}

void KOSGuaranteedEngineMessageListener::setLastConsumedAppMessageFromCounterPartyId(
    const std::string& connectionName, int id) {
    setLastConsumedMessage(connectionName, id, APP_MESSAGE_FROM_COUNTERPARTY);
}

void KOSGuaranteedEngineMessageListener::setLastConsumedAppMessageToCounterPartyId(
    const std::string& connectionName, int id) {
    setLastConsumedMessage(connectionName, id, APP_MESSAGE_TO_COUNTERPARTY);
}

void KOSGuaranteedEngineMessageListener::setLastConsumedResentMessageId(
    const std::string& connectionName, int id) {
    setLastConsumedMessage(connectionName, id, RESENT_MESSAGE);
}

void KOSGuaranteedEngineMessageListener::retrievePotentiallyLostMessages() {
    getAdapter().retrievePotentiallyLostMessages();
}

void KOSGuaranteedEngineMessageListener::setSubscriptionFilter(const std::string& filter) {
    getAdapter().setSubscriptionFilter(filter);
}

std::string KOSGuaranteedEngineMessageListener::getSubscriptionFilter() {
    return getAdapter().getSubscriptionFilter();
}

void KOSGuaranteedEngineMessageListener::resetSubscriptionFilter() {
    getAdapter().resetSubscriptionFilter();
}
