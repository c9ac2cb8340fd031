#pragma once

// The gateway of engine-URL protocol "java": every engine operation calls a static method of
// the Java engine's bridge class KOSCppEngineProxyBridge on the caller's thread (attaching it
// to the JVM for the call when needed). Messages cross as field groups (JavaFieldGroup);
// events come back on Java threads through the natives of JavaEngineListener.
//
// Not thread-safe: the engine proxy serialises every call into it. A Java failure reaches the
// caller as KOSEngineUnknownRemoteException with the Java message (KOSConnectionUnavailable-
// Exception from disconnect, KOSCannotConnectException from connectAdapter).
//
// The library exports the factory create_java_gateway, which the engine proxy finds by name.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fixapi/IKOSGateway.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"
#include "fixapi/counted_ptr.h"
#include "infra/Url.h"
#include "javagateway/JavaEngineListener.h"
#include "jvmkit/JVMOptions.h"

class JavaGateway : public KOSGatewayBase {
public:
    // WrongConfigurationException for an empty provider or one that is not a
    // JavaEngineConfigProvider.
    explicit JavaGateway(counted_ptr<IKOSEngineConfigProvider> provider);
    JavaGateway(const JavaGateway& other) = default;
    JavaGateway& operator=(const JavaGateway& other) = default;
    // Releases the members; does not stop the Java side. While that side may still run (the
    // gateway was not stopped, or its stop failed) the listener wrappers it calls back through,
    // and the guaranteed listeners, are left alive for the rest of the process instead.
    ~JavaGateway() override;

    // Joins or creates the JVM, starts the engine with its six start arguments and remembers
    // the connections whose sends are time-stamped. Nothing when running already.
    void connectAdapter() override;
    // Stops the engine, then destroys the JVM when this gateway's start created it (and no
    // other non-daemon Java thread lives). Failures are reported on standard output only.
    void disconnectAdapter() override;
    bool isThreadSafe() override { return false; }
    KOSGMLAdapterFactory& getGMLAdapterFactory() override;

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
    // Do nothing: wrappers stay until the gateway goes, since Java may still call them.
    void destroyDirectSubscriber(counted_ptr<KOSGuaranteedEngineMessageListener>& listener) override;
    void destroyDirectSubscriber(counted_ptr<IKOSEventListener>& listener) override;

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
    MessageVector& retrieveMessageChain(const UserTicket& ticket, const std::string& connectionName,
                                        MessageVector& messages, const std::vector<int>& ids,
                                        const std::vector<std::string>& texts, bool flag) override;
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
    void postMultipleInternalMessages(const UserTicket& ticket, const std::string& connectionName,
                                      const MessageVector& messages) override;
    long long getMillisTime(const UserTicket& ticket) override;

private:
    // One guaranteed subscription, kept so that disconnectAdapter can end it at the engine.
    struct GuaranteedSubscription {
        KOSGuaranteedEngineMessageListener* listener;
        std::string connectionName;
        bool forAppMessages;
        bool forAdminMessages;
        bool third;

        bool operator==(const GuaranteedSubscription&) const = default;
    };

    void configure(counted_ptr<IKOSEngineConfigProvider> provider);
    counted_ptr<JavaEngineListener> getJavaSubscriber(counted_ptr<IKOSEventListener>& listener,
                                                      bool& isNew);
    void keepGuaranteed(counted_ptr<KOSGuaranteedEngineMessageListener>& listener,
                        const GuaranteedSubscription& subscription);
    void endGuaranteedSubscriptions();
    void resolveEventCalls(Java& java);

    bool createdVM_ = false;
    std::int32_t connected_ = 0;
    std::int32_t starting_ = 0;
    // Direct subscribers and their wrappers, kept until the gateway goes: Java may still
    // deliver to a wrapper after its unsubscribe.
    // The handles keep the wrappers live for the event natives.
    std::map<counted_ptr<IKOSEventListener>, ListenerHandle> subscribers_;
    counted_ptr<JVMOptions> options_;
    counted_ptr<IKOSEngineConfigProvider> javaProvider_;
    // Guaranteed listeners stay alive until the engine stopped: it delivers to their adapters.
    std::vector<counted_ptr<KOSGuaranteedEngineMessageListener>> guaranteedListeners_;
    std::vector<GuaranteedSubscription> guaranteedSubscriptions_;
};

// The factory the engine proxy looks up: a gateway over a JavaEngineConfigProvider built from
// the URL, or an empty pointer (with the reason on standard output).
extern "C" counted_ptr<IKOSGateway> create_java_gateway(const Url& url);
