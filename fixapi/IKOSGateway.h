#pragma once

// What a gateway library implements, and how the engine proxy obtains it.
//
// A gateway library for protocol P is named P + "gateway" and exports
//     extern "C" counted_ptr<IKOSGateway> create_P_gateway(const Url& url);
// The proxy calls isThreadSafe() and connectAdapter() on a new gateway, disconnectAdapter()
// at shutdown, and every engine operation in the caller's thread under its call mutex.

#include <string>

#include "fixapi/IKOSEngine.h"
#include "fixapi/KOSEvent.h"
#include "fixapi/counted_ptr.h"

class KOSGMLAdapterFactory;
class Url;

// The configuration a gateway is built from.
class IKOSEngineConfigProvider {
public:
    IKOSEngineConfigProvider() = default;
    IKOSEngineConfigProvider(const IKOSEngineConfigProvider&) = default;
    IKOSEngineConfigProvider& operator=(const IKOSEngineConfigProvider&) = default;
    virtual ~IKOSEngineConfigProvider();

    // The kind of gateway this configuration is for, e.g. "java".
    virtual const std::string& getAdapterKind() const = 0;
};

class IKOSGateway : public IKOSEngine {
public:
    // Throws WrongConfigurationException "Configuration provider cannot be NULL." for an
    // empty provider.
    explicit IKOSGateway(counted_ptr<IKOSEngineConfigProvider> provider);
    IKOSGateway(const IKOSGateway&) = default;
    IKOSGateway& operator=(const IKOSGateway&) = default;
    ~IKOSGateway() override;

    virtual const IKOSEngineConfigProvider& getConfigProvider() const;
    virtual void connectAdapter() = 0;
    virtual void disconnectAdapter() = 0;
    // Whether the gateway may be called from several threads at once.
    virtual bool isThreadSafe() = 0;
    virtual KOSGMLAdapterFactory& getGMLAdapterFactory() = 0;

protected:
    virtual void setConfigProvider(counted_ptr<IKOSEngineConfigProvider> provider);
    // Hands an event to the engine proxy's listener maps, in the calling thread. Throws
    // KOSEngineException "Proxy was not initialized!" when there is no proxy.
    virtual void eventReceived(counted_ptr<KOSEvent> event);

private:
    counted_ptr<IKOSEngineConfigProvider> configProvider_;
};

// The base of a gateway: subscriptions by event type live in the proxy, so subscribe and
// unsubscribe do nothing here.
class KOSGatewayBase : public IKOSGateway {
public:
    explicit KOSGatewayBase(counted_ptr<IKOSEngineConfigProvider> provider);
    KOSGatewayBase(const KOSGatewayBase&) = default;
    KOSGatewayBase& operator=(const KOSGatewayBase&) = default;
    ~KOSGatewayBase() override;

    void subscribe(const UserTicket& ticket, counted_ptr<IKOSEventListener>& listener,
                   const std::string& connectionName, const std::string& eventType) override;
    void unsubscribe(const UserTicket& ticket, counted_ptr<IKOSEventListener>& listener,
                     const std::string& connectionName, const std::string& eventType) override;
};

// Makes gateways for KOSEngineProxy::initialize(provider, factory); applications supply it.
class IKOSGatewayFactory {
public:
    IKOSGatewayFactory() = default;
    IKOSGatewayFactory(const IKOSGatewayFactory&) = default;
    IKOSGatewayFactory& operator=(const IKOSGatewayFactory&) = default;
    virtual ~IKOSGatewayFactory();

    virtual counted_ptr<IKOSGateway> createGateway(
        counted_ptr<IKOSEngineConfigProvider> provider) = 0;
};
