/*
 * Declares the one set of operations that both the engine proxy and the gateways behind it
 * implement, so the proxy can pass a call on with the same arguments. A connection is identified
 * by its name in each call, and the class itself holds no state. Messages go out through the send
 * and post operations. They come back either through listeners, registered by event type or
 * directly, or through the retrieval operations, which read them into containers owned by the
 * caller.
 */
#pragma once

// The engine interface: what an application does with FIX connections. KOSEngineProxy
// implements it for applications and forwards every operation to a gateway (IKOSGateway).
// Every operation but destroyDirectSubscriber takes the caller's ticket first; the
// operations run in the caller's thread.

#include <string>
#include <vector>

#include "fixapi/IKOSEventListener.h"
#include "fixapi/KOSConnectionState.h"
#include "fixapi/KOSMessage.h"
#include "fixapi/counted_ptr.h"
#include "infra/Time.h"
#include "infra/UserTicket.h"

// A forward declaration is enough, because the type appears here only as the argument of
// counted_ptr references.
class KOSGuaranteedEngineMessageListener;

// IKOSGateway derives from this class, so a new pure virtual operation must be implemented in the
// proxy and in every concrete gateway before either can be created. KOSGatewayBase supplies only
// subscribe and unsubscribe. Several operations are overloaded: a derived class that declares just
// one overload hides the others for calls made through that class.
class IKOSEngine {
public:
    using MessageVector = std::vector<counted_ptr<KOSMessage>>;

    // Must be spelled out, since declaring the copy constructor suppresses the implicit default
    // one.
    IKOSEngine() = default;
    IKOSEngine(const IKOSEngine&) = default;
    IKOSEngine& operator=(const IKOSEngine&) = default;
    // Virtual, so that deleting a proxy or gateway through an IKOSEngine pointer runs the derived
    // destructor.
    virtual ~IKOSEngine();

    virtual void connect(const UserTicket& ticket, const std::string& connectionName,
                         counted_ptr<KOSFieldGroup> logonFields) = 0;
    // The form for callers with no logon fields of their own to supply.
    virtual void connect(const UserTicket& ticket, const std::string& connectionName) = 0;
    virtual void disconnect(const UserTicket& ticket, const std::string& connectionName,
                            const std::string& logoutText) = 0;
    virtual void resetConnection(const UserTicket& ticket, const std::string& connectionName) = 0;
    // The unit of timeout is not fixed by the type, so implementations and callers have to agree
    // on it.
    virtual bool pingConnection(const UserTicket& ticket, const std::string& connectionName,
                                long timeout) = 0;
    virtual bool isConnected(const UserTicket& ticket, const std::string& connectionName) = 0;
    // The names come back through connectionNames; nothing is returned, unlike in the retrieval
    // operations.
    virtual void getConnectionNameList(const UserTicket& ticket,
                                       std::vector<std::string>& connectionNames) = 0;

    // The third flag is passed through to the gateway unchanged. The Java gateway hands it to
    // the engine's bridge, where it is part of the subscription: unsubscribeDirect must repeat
    // the three flags given here (fixapi/README.md).
    virtual void subscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                                 bool forAppMessages, bool forAdminMessages, bool third,
                                 counted_ptr<KOSGuaranteedEngineMessageListener>& listener) = 0;
    // The listener is taken by non-const reference, so the caller needs a variable of exactly this
    // counted_ptr type. A temporary, or a counted_ptr to a derived listener class, won't bind, and
    // the variable's declared type decides which overload runs.
    virtual void subscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                                 bool forAppMessages, bool forAdminMessages, bool third,
                                 counted_ptr<IKOSEventListener>& listener) = 0;
    virtual void unsubscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                                   bool forAppMessages, bool forAdminMessages, bool third,
                                   counted_ptr<KOSGuaranteedEngineMessageListener>& listener) = 0;
    virtual void unsubscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                                   bool forAppMessages, bool forAdminMessages, bool third,
                                   counted_ptr<IKOSEventListener>& listener) = 0;
    // Takes neither a connection name nor flags: the listener alone identifies what is to be
    // destroyed, so the call can't be limited to one connection.
    virtual void destroyDirectSubscriber(
        counted_ptr<KOSGuaranteedEngineMessageListener>& listener) = 0;
    virtual void destroyDirectSubscriber(counted_ptr<IKOSEventListener>& listener) = 0;

    // Event types are KOSEngineDefs' "APP", "ADMIN" and "STATE".
    virtual void subscribe(const UserTicket& ticket, counted_ptr<IKOSEventListener>& listener,
                           const std::string& connectionName, const std::string& eventType) = 0;
    // The listener comes before the connection name here, the reverse of unsubscribeDirect. A
    // gateway built on KOSGatewayBase does nothing in this call, as the proxy keeps these
    // subscriptions.
    virtual void unsubscribe(const UserTicket& ticket, counted_ptr<IKOSEventListener>& listener,
                             const std::string& connectionName, const std::string& eventType) = 0;

    // Takes the message as XML text; the overload below takes a message object instead.
    virtual long sendAdminMessage(const UserTicket& ticket, const std::string& connectionName,
                                  const std::string& messageXml) = 0;
    virtual long sendAdminMessage(const UserTicket& ticket, const std::string& connectionName,
                                  counted_ptr<KOSMessage> message) = 0;
    virtual long resendMessages(const UserTicket& ticket, const std::string& connectionName,
                                const infra::Time& start, const infra::Time& end,
                                const std::string& filter) = 0;

    // sentReceived: 0 sent only, 1 received only, 2 both. The retrieval operations fill the
    // caller's vector and return it.
    virtual MessageVector& retrieveMessagesByDateRange(
        const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
        long sentReceived, const infra::Time& start, const infra::Time& end,
        const std::string& filter, bool convertToPublishFormat) = 0;
    // Without sentReceived, the caller can't choose the direction. As in the other retrievals, the
    // result refers to the caller's own vector, so a reference to it must not outlive messages,
    // while storing it in a plain auto variable copies the vector.
    virtual MessageVector& retrieveMessagesByDateRange(
        const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
        const infra::Time& start, const infra::Time& end, const std::string& filter,
        bool convertToPublishFormat) = 0;
    // Three long arguments stand side by side, so swapping them still compiles. The values 2, 100,
    // 200 ask for both directions and ids from 100 to 200.
    virtual MessageVector& retrieveMessagesByIdRange(
        const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
        long sentReceived, long lowerId, long upperId, const std::string& filter,
        bool convertToPublishFormat) = 0;
    // Ids are int here, matching what getMessageIds returns, but long in
    // retrieveMessagesByIdRange; a larger long value would not survive the conversion.
    virtual MessageVector& retrieveMessagesByIdSet(
        const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
        long sentReceived, const std::vector<int>& messageIds, const std::string& filter,
        bool convertToPublishFormat) = 0;
    // logQuery and filter are both strings, so the compiler won't notice if they are exchanged.
    virtual MessageVector& retrieveMessagesByQuery(
        const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
        long sentReceived, const std::string& logQuery, const std::string& filter,
        bool convertToPublishFormat) = 0;
    virtual MessageVector& retrieveMessageChain(
        const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
        const std::vector<int>& ids, const std::vector<std::string>& texts, bool flag) = 0;
    // Selects by sequence number, not by message id, and hands the messages to the caller, where
    // resendMessages returns only a number.
    virtual MessageVector& retrieveMessagesForResend(
        const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
        long beginSeqNum, long endSeqNum, const std::string& filter) = 0;
    // Delivers rows of strings instead of KOSMessage objects, again in a container the caller
    // owns.
    virtual std::vector<std::vector<std::string>>& retrieveMessageLogData(
        const UserTicket& ticket, const std::string& connectionName, long number,
        const std::string& text1, const std::string& text2, const std::string& text3,
        std::vector<std::vector<std::string>>& rows) = 0;
    virtual long updateMessageLogData(const UserTicket& ticket, const std::string& connectionName,
                                      long number, const std::string& text1,
                                      const std::string& text2) = 0;
    // Takes a whole vector but returns a single long, so there is no separate result for each
    // message.
    virtual long insertMessageLogData(const UserTicket& ticket, const std::string& connectionName,
                                      const MessageVector& messages) = 0;
    virtual long deleteMessageLogData(const UserTicket& ticket, const std::string& connectionName,
                                      long number, const std::string& text) = 0;

    // The only const operation, so it can be called through a const engine. An override must
    // repeat the trailing const and the const return type; without the trailing const it would
    // declare a different function.
    virtual const counted_ptr<KOSConnectionState> getConnectionState(
        const UserTicket& ticket, const std::string& connectionName) const = 0;
    // The ids are returned by value and can be passed straight to retrieveMessagesByIdSet.
    virtual std::vector<int> getMessageIds(const UserTicket& ticket,
                                           const std::string& connectionName, long number,
                                           bool flag) = 0;
    virtual std::string getConnectionProperties(const UserTicket& ticket,
                                                const std::string& connectionName) = 0;

    virtual long sendMessage(const UserTicket& ticket, const std::string& connectionName,
                             const std::string& messageXml) = 0;
    virtual long sendMessage(const UserTicket& ticket, const std::string& connectionName,
                             counted_ptr<KOSMessage> message) = 0;
    // Returns nothing, so unlike sendMessage it gives the caller no number for any message.
    virtual void sendMultipleMessages(const UserTicket& ticket, const std::string& connectionName,
                                      const MessageVector& messages) = 0;
    // Has the same parameters as sendMessage, so calling one in place of the other compiles
    // without complaint.
    virtual long postInternalMessage(const UserTicket& ticket, const std::string& connectionName,
                                     const std::string& messageXml) = 0;
    virtual long postInternalMessage(const UserTicket& ticket, const std::string& connectionName,
                                     counted_ptr<KOSMessage> message) = 0;
    // Like sendMultipleMessages, reports no number for the messages it was given.
    virtual void postMultipleInternalMessages(const UserTicket& ticket,
                                              const std::string& connectionName,
                                              const MessageVector& messages) = 0;

    // The engine's clock in milliseconds.
    virtual long long getMillisTime(const UserTicket& ticket) = 0;
};
