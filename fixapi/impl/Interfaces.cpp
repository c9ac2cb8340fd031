// Out-of-line destructors and default bodies of the engine and gateway interfaces, so that
// each class has one vtable and typeinfo, in this library.

#include "fixapi/IKOSEngine.h"
#include "fixapi/IKOSEventListener.h"
#include "fixapi/IKOSGateway.h"
#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSEngineProxy.h"
#include "fixapi/NullMutex.h"
#include "infra/InfraException.h"

IKOSEngine::~IKOSEngine() = default;

IKOSEventListener::~IKOSEventListener() = default;

void IKOSEventListener::processStateEvent(counted_ptr<KOSConnectionStateEvent>) {}

IKOSEngineConfigProvider::~IKOSEngineConfigProvider() = default;

IKOSGatewayFactory::~IKOSGatewayFactory() = default;

NullMutex::~NullMutex() = default;

IKOSGateway::IKOSGateway(counted_ptr<IKOSEngineConfigProvider> provider) {
    IKOSGateway::setConfigProvider(provider);
}

IKOSGateway::~IKOSGateway() = default;

const IKOSEngineConfigProvider& IKOSGateway::getConfigProvider() const {
    return *configProvider_;
}

void IKOSGateway::setConfigProvider(counted_ptr<IKOSEngineConfigProvider> provider) {
    if (provider.isNull()) {
        throw WrongConfigurationException("Configuration provider cannot be NULL.");
    }
    configProvider_ = provider;
}

// Held for the delivery: the engine's thread may meet an uninitialize on another thread.
void IKOSGateway::eventReceived(counted_ptr<KOSEvent> event) {
    KOSEngineProxy::holdInstance()->notifyListeners(event);
}

KOSGatewayBase::KOSGatewayBase(counted_ptr<IKOSEngineConfigProvider> provider)
    : IKOSGateway(provider) {}

KOSGatewayBase::~KOSGatewayBase() = default;

void KOSGatewayBase::subscribe(const UserTicket&, counted_ptr<IKOSEventListener>&,
                               const std::string&, const std::string&) {}

void KOSGatewayBase::unsubscribe(const UserTicket&, counted_ptr<IKOSEventListener>&,
                                 const std::string&, const std::string&) {}
