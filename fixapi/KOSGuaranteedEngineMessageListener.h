#pragma once

// Guaranteed delivery: a KOSGuaranteedEngineMessageListener wraps the application's listener
// and gets, from the gateway's KOSGMLAdapterFactory, a KOSGMLAdapter that does the engine-side
// work (last consumed ids, redelivery of potentially lost messages, subscription filter).

#include <string>

#include "fixapi/IKOSEventListener.h"
#include "fixapi/KOSEvent.h"
#include "fixapi/counted_ptr.h"
#include "infra/UserTicket.h"

class KOSGMLAdapter;
class KOSGMLAdapterFactory;

class KOSGuaranteedEngineMessageListener {
public:
    // The kinds of consumed message.
    enum MessageTypeIds {
        ADMIN_MESSAGE_FROM_COUNTERPARTY = 0,
        ADMIN_MESSAGE_TO_COUNTERPARTY = 1,
        APP_MESSAGE_FROM_COUNTERPARTY = 2,
        APP_MESSAGE_TO_COUNTERPARTY = 3,
        RESENT_MESSAGE = 4,
    };

    // Needs an initialised engine proxy (else KOSEngineException "Proxy was not
    // initialized!"). An empty target is replaced by a listener that ignores every event.
    explicit KOSGuaranteedEngineMessageListener(const counted_ptr<IKOSEventListener>& target);
    // Hands the adapter back to the factory it came from while the proxy still offers that
    // factory; otherwise the adapter is left alone (its engine side may be gone). Never throws.
    virtual ~KOSGuaranteedEngineMessageListener();

    // One adapter belongs to one listener: a copy would hand it back twice.
    KOSGuaranteedEngineMessageListener(const KOSGuaranteedEngineMessageListener&) = delete;
    KOSGuaranteedEngineMessageListener& operator=(const KOSGuaranteedEngineMessageListener&) =
        delete;

    // Called by the adapter on the engine's threads; passed to the target.
    virtual void processEvent(counted_ptr<KOSEvent> event);
    virtual void processStateEvent(counted_ptr<KOSConnectionStateEvent> event);

    // The adapter operations below throw KOSEngineException when the factory gave no adapter.
    KOSGMLAdapter& getAdapter();
    void setLastConsumedAdminMessageFromCounterPartyId(const std::string& connectionName, int id);
    void setLastConsumedAdminMessageToCounterPartyId(const std::string& connectionName, int id);
    void setLastConsumedAppMessageFromCounterPartyId(const std::string& connectionName, int id);
    void setLastConsumedAppMessageToCounterPartyId(const std::string& connectionName, int id);
    void setLastConsumedResentMessageId(const std::string& connectionName, int id);
    void retrievePotentiallyLostMessages();
    void setSubscriptionFilter(const std::string& filter);
    std::string getSubscriptionFilter();
    void resetSubscriptionFilter();

protected:
    void setLastConsumedMessage(const std::string& connectionName, int id, MessageTypeIds kind);

private:
    counted_ptr<IKOSEventListener> target_;
    KOSGMLAdapter* adapter_;
    KOSGMLAdapterFactory* factory_;  // where adapter_ came from
};

// The gateway side of one guaranteed listener.
class KOSGMLAdapter {
public:
    KOSGMLAdapter() = default;
    KOSGMLAdapter(const KOSGMLAdapter&) = default;
    KOSGMLAdapter& operator=(const KOSGMLAdapter&) = default;
    virtual ~KOSGMLAdapter();

    virtual void setLastConsumedMessage(const std::string& connectionName, int id,
                                        KOSGuaranteedEngineMessageListener::MessageTypeIds kind) = 0;
    virtual void retrievePotentiallyLostMessages() = 0;
    virtual void setSubscriptionFilter(const std::string& filter) = 0;
    virtual std::string getSubscriptionFilter() = 0;
    virtual void resetSubscriptionFilter() = 0;
    virtual void processEvent(counted_ptr<KOSEvent> event) = 0;
    virtual void processStateEvent(counted_ptr<KOSConnectionStateEvent> event) = 0;
    virtual void subscribe(const UserTicket& ticket, const std::string& connectionName,
                           bool forAppMessages, bool forAdminMessages, bool third) = 0;
    virtual void unsubscribe(const UserTicket& ticket, const std::string& connectionName,
                             bool forAppMessages, bool forAdminMessages, bool third) = 0;
};

// Makes and takes back a gateway's GML adapters. The base implementation only reports that
// it was called: newGMLAdapter gives no adapter, deleteGMLAdapter frees nothing.
class KOSGMLAdapterFactory {
public:
    KOSGMLAdapterFactory() = default;
    KOSGMLAdapterFactory(const KOSGMLAdapterFactory&) = default;
    KOSGMLAdapterFactory& operator=(const KOSGMLAdapterFactory&) = default;
    virtual ~KOSGMLAdapterFactory();

    virtual KOSGMLAdapter* newGMLAdapter(KOSGuaranteedEngineMessageListener* listener);
    virtual void deleteGMLAdapter(KOSGMLAdapter* adapter);
};
