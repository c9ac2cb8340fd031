// A gateway whose every operation returns at once, and the factory that makes it: what the
// benchmarks of the engine proxy and of its COM class call through.
#pragma once

#include <string>
#include <vector>

#include "fixapi/KOSEngineProxy.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"

namespace noop_gateway {

// Stands in for a real configuration: the one setting it answers is the adapter kind.
// NoOpGateway's constructor makes one for its base, and ProxyBench.cpp makes another for the
// proxy.
class Provider : public IKOSEngineConfigProvider {
public:
    // The result refers to the member, so it is valid only while this provider lives. Returning a
    // literal here instead would bind the reference to a temporary string.
    const std::string& getAdapterKind() const override { return kind_; }

private:
    std::string kind_ = "noop";
};

// Each override ignores its arguments, so a benchmark measures the road to the gateway and not
// work done in it. The results are fixed: retrieving methods hand back the caller's own container
// and the long results are 0, except for the sendMessage that takes a KOSMessage, which counts its
// calls.
class NoOpGateway : public KOSGatewayBase {
public:
    // The base receives a Provider made for this gateway alone and shares its ownership through
    // the counted_ptr. The flag is only stored: it changes what isThreadSafe reports, not how any
    // operation here behaves.
    explicit NoOpGateway(bool threadSafe)
        : KOSGatewayBase(counted_ptr<IKOSEngineConfigProvider>(new Provider)),
          threadSafe_(threadSafe) {}

    void connectAdapter() override {}
    void disconnectAdapter() override {}
    // This answer is the one difference between the two proxy benchmarks: false in
    // ProxyWithCallMutex, true in ProxyThreadSafeGateway. It stays the same for the gateway's
    // whole life.
    bool isThreadSafe() override { return threadSafe_; }
    // Hands out the member itself, so each call gives the same factory, and the reference must not
    // outlive the gateway.
    KOSGMLAdapterFactory& getGMLAdapterFactory() override { return factory_; }

    void connect(const UserTicket&, const std::string&, counted_ptr<KOSFieldGroup>) override {}
    void connect(const UserTicket&, const std::string&) override {}
    void disconnect(const UserTicket&, const std::string&, const std::string&) override {}
    void resetConnection(const UserTicket&, const std::string&) override {}
    // True whatever the user or connection name, even before connect or after disconnect, since no
    // connection state is kept.
    bool pingConnection(const UserTicket&, const std::string&, long) override { return true; }
    bool isConnected(const UserTicket&, const std::string&) override { return true; }
    // Leaves the caller's vector as it came: names already in it stay, and none are added.
    void getConnectionNameList(const UserTicket&, std::vector<std::string>&) override {}
    // The listener is neither kept nor called, so a subscription brings no events, and the
    // matching unsubscribeDirect has nothing to undo.
    void subscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                         counted_ptr<KOSGuaranteedEngineMessageListener>&) override {}
    void subscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                         counted_ptr<IKOSEventListener>&) override {}
    void unsubscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                           counted_ptr<KOSGuaranteedEngineMessageListener>&) override {}
    void unsubscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                           counted_ptr<IKOSEventListener>&) override {}
    // The pointer comes by reference but is not reset, so the caller still holds its listener
    // afterwards.
    void destroyDirectSubscriber(counted_ptr<KOSGuaranteedEngineMessageListener>&) override {}
    void destroyDirectSubscriber(counted_ptr<IKOSEventListener>&) override {}
    long sendAdminMessage(const UserTicket&, const std::string&, const std::string&) override {
        return 0;
    }
    long sendAdminMessage(const UserTicket&, const std::string&,
                          counted_ptr<KOSMessage>) override {
        return 0;
    }
    long resendMessages(const UserTicket&, const std::string&, const infra::Time&,
                        const infra::Time&, const std::string&) override {
        return 0;
    }
    // The returned reference is the caller's own vector, neither cleared nor filled: one that
    // arrives with 3 messages goes back with the same 3. The other retrieving methods keep to this
    // too.
    MessageVector& retrieveMessagesByDateRange(const UserTicket&, const std::string&,
                                               MessageVector& m, long, const infra::Time&,
                                               const infra::Time&, const std::string&,
                                               bool) override {
        return m;
    }
    MessageVector& retrieveMessagesByDateRange(const UserTicket&, const std::string&,
                                               MessageVector& m, const infra::Time&,
                                               const infra::Time&, const std::string&,
                                               bool) override {
        return m;
    }
    MessageVector& retrieveMessagesByIdRange(const UserTicket&, const std::string&,
                                             MessageVector& m, long, long, long,
                                             const std::string&, bool) override {
        return m;
    }
    MessageVector& retrieveMessagesByIdSet(const UserTicket&, const std::string&,
                                           MessageVector& m, long, const std::vector<int>&,
                                           const std::string&, bool) override {
        return m;
    }
    MessageVector& retrieveMessagesByQuery(const UserTicket&, const std::string&,
                                           MessageVector& m, long, const std::string&,
                                           const std::string&, bool) override {
        return m;
    }
    MessageVector& retrieveMessageChain(const UserTicket&, const std::string&, MessageVector& m,
                                        const std::vector<int>&, const std::vector<std::string>&,
                                        bool) override {
        return m;
    }
    MessageVector& retrieveMessagesForResend(const UserTicket&, const std::string&,
                                             MessageVector& m, long, long,
                                             const std::string&) override {
        return m;
    }
    // As with the message vectors, the rows go back untouched, and the result lives only as long
    // as the caller's argument.
    std::vector<std::vector<std::string>>& retrieveMessageLogData(
        const UserTicket&, const std::string&, long, const std::string&, const std::string&,
        const std::string&, std::vector<std::vector<std::string>>& rows) override {
        return rows;
    }
    long updateMessageLogData(const UserTicket&, const std::string&, long, const std::string&,
                              const std::string&) override {
        return 0;
    }
    long insertMessageLogData(const UserTicket&, const std::string&,
                              const MessageVector&) override {
        return 0;
    }
    long deleteMessageLogData(const UserTicket&, const std::string&, long,
                              const std::string&) override {
        return 0;
    }
    // Gives a default-constructed pointer: no state object is made, so a caller has none to read.
    const counted_ptr<KOSConnectionState> getConnectionState(const UserTicket&,
                                                             const std::string&) const override {
        return counted_ptr<KOSConnectionState>();
    }
    std::vector<int> getMessageIds(const UserTicket&, const std::string&, long, bool) override {
        return {};
    }
    std::string getConnectionProperties(const UserTicket&, const std::string&) override {
        return {};
    }
    // The text overload does not touch the counter, so mixing it with the KOSMessage overload
    // leaves no gaps in the numbers that one returns.
    long sendMessage(const UserTicket&, const std::string&, const std::string&) override {
        return 0;
    }
    // Raises the counter before returning it: the first call gives 1, the second 2. This is the
    // overload both sides of ProxyBench.cpp call, so its small cost is in both times.
    long sendMessage(const UserTicket&, const std::string&, counted_ptr<KOSMessage>) override {
        return ++sent_;
    }
    // A batch does not advance the counter: after one of 5 messages the next single sendMessage
    // still returns the number it would have had.
    void sendMultipleMessages(const UserTicket&, const std::string&,
                              const MessageVector&) override {}
    long postInternalMessage(const UserTicket&, const std::string&, const std::string&) override {
        return 0;
    }
    long postInternalMessage(const UserTicket&, const std::string&,
                             counted_ptr<KOSMessage>) override {
        return 0;
    }
    void postMultipleInternalMessages(const UserTicket&, const std::string&,
                                      const MessageVector&) override {}
    long long getMillisTime(const UserTicket&) override { return 0; }

private:
    bool threadSafe_;
    // Belongs to one gateway and starts at 0, so numbering begins again at 1 with each gateway
    // made.
    long sent_ = 0;
    KOSGMLAdapterFactory factory_;
};

// Carries the thread-safety choice from the benchmark to the gateway, which the benchmark does not
// create itself when it goes through the proxy.
class Factory : public IKOSGatewayFactory {
public:
    explicit Factory(bool threadSafe) : threadSafe_(threadSafe) {}
    // The provider passed in is not used, as the gateway makes its own. Each call gives a new
    // gateway with its own counter, owned by the returned pointer.
    counted_ptr<IKOSGateway> createGateway(counted_ptr<IKOSEngineConfigProvider>) override {
        return counted_ptr<IKOSGateway>(new NoOpGateway(threadSafe_));
    }

private:
    bool threadSafe_;
};

}  // namespace noop_gateway
