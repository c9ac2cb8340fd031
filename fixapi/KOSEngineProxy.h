#pragma once

// The process-wide engine. It does no FIX work itself: initialize obtains a gateway (from the
// gateway library of the engine address's protocol, or from an application's factory) and
// every engine operation is forwarded to it under the call mutex. Subscriptions by event
// type ("APP", "ADMIN", "STATE") stay here, in three listener maps keyed by connection name,
// which receive what the gateway hands to IKOSGateway::eventReceived.
//
// Locks: the call mutex (recursive, or a NullMutex for a thread-safe gateway) is held around
// each gateway call, so an event delivered synchronously inside such a call runs under it.
// The map mutex guards the maps only; listeners are called after it is released. The two are
// never held together by the proxy. The statics must not run concurrently with each other.
//
// Lifetime: getInstance() hands out a plain reference, which an uninitialize on another thread
// frees. A caller that may meet one (an automation client's other apartment, say) takes
// holdInstance() instead and keeps it for the length of its call: the proxy then lives until
// the caller lets go, an engine call already inside the gateway finishes first (uninitialize
// waits for the call mutex), and later calls on the held proxy find no gateway and throw
// "Proxy was not initialized!".

#include <mutex>
#include <string>
#include <vector>

#include "fixapi/IKOSEngine.h"
#include "fixapi/IKOSGateway.h"
#include "fixapi/KOSIterator.h"
#include "fixapi/counted_ptr.h"
#include "infra/Mutex.h"
#include "infra/Url.h"

class KOSGMLAdapterFactory;

class KOSEngineProxy : public IKOSEngine {
public:
    // Listeners of one event type, by exact connection name, in subscription order.
    class ConnectionToListenersMap {
    public:
        virtual ~ConnectionToListenersMap();
        // Adds the listener unless that object is subscribed under that name already.
        virtual void addListener(const std::string& connectionName,
                                 counted_ptr<IKOSEventListener> listener) = 0;
        virtual void removeListener(const std::string& connectionName,
                                    counted_ptr<IKOSEventListener> listener) = 0;
        virtual counted_ptr<KOSIterator<counted_ptr<IKOSEventListener>>> getListeners(
            const std::string& connectionName) = 0;
    };

    // Loads library protocol + "gateway" and builds the gateway with its export
    // "create_" + protocol + "_gateway", then connects it. Nothing when already initialised.
    static void initialize(const Url& url);
    // The same with the gateway made by factory->createGateway(provider); an empty factory
    // throws WrongConfigurationException.
    static void initialize(counted_ptr<IKOSEngineConfigProvider> provider,
                           counted_ptr<IKOSGatewayFactory> factory);
    // Disconnects and drops the gateway and the proxy; nothing when not initialised.
    static void uninitialize();
    static bool isInitialized();
    // KOSEngineException "Proxy was not initialized!" when there is no proxy.
    static KOSEngineProxy& getInstance();
    // A counted reference to the proxy, for callers that may race with uninitialize; the same
    // exception when there is none.
    static counted_ptr<KOSEngineProxy> holdInstance();

    // Marks the calling thread, for the object's life, as delivering an event to a listener
    // (gateways put one around each delivery on the engine's threads; nesting is allowed).
    // uninitialize holds the call mutex while the engine stops, and the engine's stop waits for
    // the deliveries under way: an engine call made from a delivery while the proxy stops
    // therefore fails at once with KOSEngineException "Proxy was not initialized!" instead of
    // waiting for the call mutex, so that the stop does not wait for it in turn.
    class EventDelivery {
    public:
        EventDelivery();
        ~EventDelivery();
        EventDelivery(const EventDelivery&) = delete;
        EventDelivery& operator=(const EventDelivery&) = delete;
    };

    ~KOSEngineProxy() override;
    KOSEngineProxy(const KOSEngineProxy&) = delete;
    KOSEngineProxy& operator=(const KOSEngineProxy&) = delete;

    void connect(const UserTicket& ticket, const std::string& connectionName,
                 counted_ptr<KOSFieldGroup> logonFields) override;
    void connect(const UserTicket& ticket, const std::string& connectionName) override;
    void disconnect(const UserTicket& ticket, const std::string& connectionName,
                    const std::string& logoutText) override;
    void resetConnection(const UserTicket& ticket, const std::string& connectionName) override;
    bool pingConnection(const UserTicket& ticket, const std::string& connectionName,
                        long timeout) override;
    bool isConnected(const UserTicket& ticket, const std::string& connectionName) override;
    void getConnectionNameList(const UserTicket& ticket,
                               std::vector<std::string>& connectionNames) override;
    void subscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                         bool forAppMessages, bool forAdminMessages, bool third,
                         counted_ptr<KOSGuaranteedEngineMessageListener>& listener) override;
    void subscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                         bool forAppMessages, bool forAdminMessages, bool third,
                         counted_ptr<IKOSEventListener>& listener) override;
    void unsubscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                           bool forAppMessages, bool forAdminMessages, bool third,
                           counted_ptr<KOSGuaranteedEngineMessageListener>& listener) override;
    void unsubscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                           bool forAppMessages, bool forAdminMessages, bool third,
                           counted_ptr<IKOSEventListener>& listener) override;
    void destroyDirectSubscriber(
        counted_ptr<KOSGuaranteedEngineMessageListener>& listener) override;
    void destroyDirectSubscriber(counted_ptr<IKOSEventListener>& listener) override;

    // Kept in the proxy's listener maps; the gateway is not told. An unknown event type
    // throws KOSInvalidConfigPropertiesException, and subscribe refuses an empty listener.
    void subscribe(const UserTicket& ticket, counted_ptr<IKOSEventListener>& listener,
                   const std::string& connectionName, const std::string& eventType) override;
    void unsubscribe(const UserTicket& ticket, counted_ptr<IKOSEventListener>& listener,
                     const std::string& connectionName, const std::string& eventType) override;

    long sendAdminMessage(const UserTicket& ticket, const std::string& connectionName,
                          const std::string& messageXml) override;
    long sendAdminMessage(const UserTicket& ticket, const std::string& connectionName,
                          counted_ptr<KOSMessage> message) override;
    long resendMessages(const UserTicket& ticket, const std::string& connectionName,
                        const infra::Time& start, const infra::Time& end,
                        const std::string& filter) override;
    MessageVector& retrieveMessagesByDateRange(const UserTicket& ticket,
                                               const std::string& connectionName,
                                               MessageVector& messages, long sentReceived,
                                               const infra::Time& start, const infra::Time& end,
                                               const std::string& filter,
                                               bool convertToPublishFormat) override;
    MessageVector& retrieveMessagesByDateRange(const UserTicket& ticket,
                                               const std::string& connectionName,
                                               MessageVector& messages, const infra::Time& start,
                                               const infra::Time& end, const std::string& filter,
                                               bool convertToPublishFormat) override;
    MessageVector& retrieveMessagesByIdRange(const UserTicket& ticket,
                                             const std::string& connectionName,
                                             MessageVector& messages, long sentReceived,
                                             long lowerId, long upperId, const std::string& filter,
                                             bool convertToPublishFormat) override;
    MessageVector& retrieveMessagesByIdSet(const UserTicket& ticket,
                                           const std::string& connectionName,
                                           MessageVector& messages, long sentReceived,
                                           const std::vector<int>& messageIds,
                                           const std::string& filter,
                                           bool convertToPublishFormat) override;
    MessageVector& retrieveMessagesByQuery(const UserTicket& ticket,
                                           const std::string& connectionName,
                                           MessageVector& messages, long sentReceived,
                                           const std::string& logQuery, const std::string& filter,
                                           bool convertToPublishFormat) override;
    MessageVector& retrieveMessageChain(const UserTicket& ticket,
                                        const std::string& connectionName,
                                        MessageVector& messages, const std::vector<int>& ids,
                                        const std::vector<std::string>& texts,
                                        bool flag) override;
    MessageVector& retrieveMessagesForResend(const UserTicket& ticket,
                                             const std::string& connectionName,
                                             MessageVector& messages, long beginSeqNum,
                                             long endSeqNum, const std::string& filter) override;
    std::vector<std::vector<std::string>>& retrieveMessageLogData(
        const UserTicket& ticket, const std::string& connectionName, long number,
        const std::string& text1, const std::string& text2, const std::string& text3,
        std::vector<std::vector<std::string>>& rows) override;
    long updateMessageLogData(const UserTicket& ticket, const std::string& connectionName,
                              long number, const std::string& text1,
                              const std::string& text2) override;
    long insertMessageLogData(const UserTicket& ticket, const std::string& connectionName,
                              const MessageVector& messages) override;
    long deleteMessageLogData(const UserTicket& ticket, const std::string& connectionName,
                              long number, const std::string& text) override;
    const counted_ptr<KOSConnectionState> getConnectionState(
        const UserTicket& ticket, const std::string& connectionName) const override;
    std::vector<int> getMessageIds(const UserTicket& ticket, const std::string& connectionName,
                                   long number, bool flag) override;
    std::string getConnectionProperties(const UserTicket& ticket,
                                        const std::string& connectionName) override;
    long sendMessage(const UserTicket& ticket, const std::string& connectionName,
                     const std::string& messageXml) override;
    long sendMessage(const UserTicket& ticket, const std::string& connectionName,
                     counted_ptr<KOSMessage> message) override;
    void sendMultipleMessages(const UserTicket& ticket, const std::string& connectionName,
                              const MessageVector& messages) override;
    long postInternalMessage(const UserTicket& ticket, const std::string& connectionName,
                             const std::string& messageXml) override;
    long postInternalMessage(const UserTicket& ticket, const std::string& connectionName,
                             counted_ptr<KOSMessage> message) override;
    void postMultipleInternalMessages(const UserTicket& ticket,
                                      const std::string& connectionName,
                                      const MessageVector& messages) override;
    long long getMillisTime(const UserTicket& ticket) override;

    virtual KOSGMLAdapterFactory& getGMLAdapterFactory();

protected:
    KOSEngineProxy();

    // Calls the listeners subscribed for the event's class and connection, in the calling
    // thread, without a proxy lock held. State events reach nobody here; empty events are
    // ignored.
    virtual void notifyListeners(counted_ptr<KOSEvent> event);
    virtual counted_ptr<ConnectionToListenersMap> createConnectionToAppListenersMap();
    virtual counted_ptr<ConnectionToListenersMap> createConnectionToAdminListenersMap();
    virtual counted_ptr<ConnectionToListenersMap> createConnectionToStateListenersMap();
    // Stores the gateway and picks the call mutex by its isThreadSafe().
    virtual void setAdapter(counted_ptr<IKOSGateway> gateway);
    // KOSEngineException "Proxy was not initialized!" when no gateway is set.
    virtual IKOSGateway& getAdapter();
    bool selectListenersMap(counted_ptr<ConnectionToListenersMap>& out,
                            const std::string& eventType);

private:
    friend class IKOSGateway;  // eventReceived -> notifyListeners

    // The call mutex held for one forwarded call (see EventDelivery).
    class CallGuard;

    static void install(counted_ptr<KOSEngineProxy> proxy, counted_ptr<IKOSGateway> gateway,
                        const char* emptyGatewayMessage);
    // The gateway, held for the length of one call; empty once the proxy has let it go.
    counted_ptr<IKOSGateway> heldAdapter() const;
    // The same, or KOSEngineException "Proxy was not initialized!" when empty.
    counted_ptr<IKOSGateway> currentAdapter() const;

    counted_ptr<ConnectionToListenersMap> appListeners_;
    counted_ptr<ConnectionToListenersMap> adminListeners_;
    counted_ptr<ConnectionToListenersMap> stateListeners_;
    // Chosen when a gateway is set and kept until the proxy is destroyed: a caller holding
    // the proxy may still lock it after uninitialize.
    IMutex* callMutex_;
    IMutex* mapMutex_;
    mutable std::mutex gatewayMutex_;  // guards gateway_ (held only to copy or swap it)
    counted_ptr<IKOSGateway> gateway_;

    static counted_ptr<KOSEngineProxy> Instance_;
};
