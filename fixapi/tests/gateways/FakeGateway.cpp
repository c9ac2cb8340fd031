// A gateway for the engine proxy's tests, loaded through the URL road (protocol "fake") or
// made by a test's factory (make_fake_gateway). Every engine operation is written to the
// probe's journal with its arguments and answers with a value the test can recognise.
//
// Options (the URL's configuration, comma-separated):
//   threadsafe             isThreadSafe() answers true
//   connect-fails          connectAdapter throws KOSCannotConnectException
//   disconnect-fails-once  the first disconnectAdapter throws KOSConnectionUnavailableException
//   basefactory            getGMLAdapterFactory gives a KOSGMLAdapterFactory of its own
//   keep-guaranteed        subscribeDirect keeps a guaranteed listener until the gateway is
//                          destroyed
//
// Connection names with a meaning:
//   "rendezvous"   pingConnection waits up to `timeout` ms for a second call inside the
//                  gateway and answers whether one came
//   "echo"         sendMessage delivers an application event with the message before it returns
//   "unknown"      isConnected throws the engine's KOSConnectionUnknownException by name
//   "lost"         connect throws KOSNotConnectedException

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "GatewayProbe.h"
#include "fixapi/IKOSGateway.h"
#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"
#include "infra/UtilityFunctions.h"
#include "infra/Url.h"

namespace {

std::string text(const UserTicket& ticket) {
    return ticket.getUserId() + "/" + ticket.getSessionId();
}

// tm_year counts from 1900 and tm_mon from 0, so a tm_year of 124 with a tm_mon of 0 is written as
// "2024-01". The parts are zero-padded to keep the text at a fixed width for ordinary dates.
std::string text(const infra::Time& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.milliseconds);
    return buffer;
}

// Shows field 35 only, so tests match on the message's type and not its content: a value of "D"
// gives "msg D". A missing message or field group reads "null", a group without the field "no
// type".
std::string text(const counted_ptr<KOSMessage>& message) {
    if (message.isNull() || message->getFieldGroup().isNull()) return "null";
    const counted_ptr<KOSField> type = message->getFieldGroup()->getField(35);
    return type.isNull() ? "no type" : "msg " + type->getValue().getStringValue();
}

// Of a logon group only field 553 reaches the journal; the other fields leave no trace there, even
// when 553 is absent and the text is just "group".
std::string text(const counted_ptr<KOSFieldGroup>& group) {
    if (group.isNull()) return "null";
    const counted_ptr<KOSField> user = group->getField(553);
    return user.isNull() ? "group" : "user " + user->getValue().getStringValue();
}

std::string text(const IKOSEngine::MessageVector& messages) {
    std::string out = "[";
    // out starts as "[" with size 1, so the first message gets no comma. Two messages of types D
    // and 8 give "[msg D,msg 8]", without the space that note puts between arguments.
    for (const auto& message : messages) out += (out.size() > 1 ? "," : "") + text(message);
    return out + "]";
}

std::string text(const std::vector<int>& ids) {
    std::string out = "[";
    for (int id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
    return out + "]";
}

std::string text(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const auto& t : texts) out += (out.size() > 1 ? "," : "") + t;
    return out + "]";
}

// A char pointer passed to note would pick this overload, as a pointer converts to const void*
// before bool or std::string, and print an address. Text therefore has to arrive as std::string.
std::string text(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// Writes the identity of an object where text would write its content. The address is formatted by
// a stream just as proxytest::address does, so a test can compare the journal with a listener it
// holds.
template <class T>
std::string pointer(const counted_ptr<T>& p) {
    return p.isNull() ? std::string("null") : text(static_cast<const void*>(p.get()));
}

// These overloads must stand above note: for bool, long and std::string arguments the template
// finds only what is declared before it. A plain int would be ambiguous between bool and long,
// which is why callers cast to long.
std::string text(bool flag) { return flag ? "true" : "false"; }
std::string text(long number) { return std::to_string(number); }
std::string text(const std::string& s) { return s; }

// The fold appends the arguments from left to right, and the separator turns from "" to ", " after
// the first. A ticket u/s and the name A give "connect(u/s, A)"; with no arguments the fold is
// empty and the line is "connectAdapter()".
template <class... Args>
void note(const char* operation, const Args&... args) {
    std::string line = std::string(operation) + "(";
    [[maybe_unused]] const char* separator = "";
    ((line += separator + text(args), separator = ", "), ...);
    GatewayProbe::record(line + ")");
}

class FakeProvider : public IKOSEngineConfigProvider {
public:
    const std::string& getAdapterKind() const override { return kind_; }

private:
    // A member rather than a literal in the getter, because getAdapterKind returns a reference
    // that must outlive the call.
    std::string kind_ = "fake";
};

// Journals what it is told and keeps only the filter, so getSubscriptionFilter answers the last
// one set, or "" after a reset. The getter and the two event handlers leave no line in the
// journal. Subscriptions carry the prefix "adapter." to set them apart from calls on the gateway
// itself.
class FakeGMLAdapter : public KOSGMLAdapter {
public:
    void setLastConsumedMessage(const std::string& connectionName, int id,
                                KOSGuaranteedEngineMessageListener::MessageTypeIds kind) override {
        note("setLastConsumedMessage", connectionName, static_cast<long>(id),
               static_cast<long>(kind));
    }
    void retrievePotentiallyLostMessages() override { note("retrievePotentiallyLostMessages"); }
    void setSubscriptionFilter(const std::string& filter) override {
        filter_ = filter;
        note("setSubscriptionFilter", filter);
    }
    std::string getSubscriptionFilter() override { return filter_; }
    void resetSubscriptionFilter() override {
        filter_.clear();
        note("resetSubscriptionFilter");
    }
    void processEvent(counted_ptr<KOSEvent>) override {}
    void processStateEvent(counted_ptr<KOSConnectionStateEvent>) override {}
    void subscribe(const UserTicket& ticket, const std::string& connectionName, bool app,
                   bool admin, bool third) override {
        note("adapter.subscribe", ticket, connectionName, app, admin, third);
    }
    void unsubscribe(const UserTicket& ticket, const std::string& connectionName, bool app,
                     bool admin, bool third) override {
        note("adapter.unsubscribe", ticket, connectionName, app, admin, third);
    }

private:
    std::string filter_;
};

class FakeGMLAdapterFactory : public KOSGMLAdapterFactory {
public:
    // The listener's address goes into the journal but the adapter does not keep the listener. The
    // caller owns the result and gives it back through deleteGMLAdapter.
    KOSGMLAdapter* newGMLAdapter(KOSGuaranteedEngineMessageListener* listener) override {
        note("newGMLAdapter", static_cast<const void*>(listener));
        return new FakeGMLAdapter;
    }
    void deleteGMLAdapter(KOSGMLAdapter* adapter) override {
        // Recorded before the delete, while the pointer is still valid.
        note("deleteGMLAdapter", static_cast<const void*>(adapter));
        delete adapter;
    }
};

// Lives as long as the library, as a gateway's factory does.
FakeGMLAdapterFactory gmlFactory;

// For "rendezvous": wakes the calls waiting for a second one.
std::mutex rendezvousMutex;
std::condition_variable rendezvousArrived;

// The KOSGatewayBase side answers engine calls; the GatewayProbe side registers the object as the
// live gateway on construction and lets tests push events through it. Options are read once, in
// the constructor, and apart from the count of disconnect failures they stay fixed afterwards.
class FakeGateway : public KOSGatewayBase, public GatewayProbe {
public:
    FakeGateway(counted_ptr<IKOSEngineConfigProvider> provider, const std::string& options)
        : KOSGatewayBase(provider) {
        // Options combine in whatever order they come, so "threadsafe,connect-fails" sets both
        // flags. A token that matches none of the names is ignored without an error.
        for (const std::string& option : UtilityFunctions::getTokens(options, ",")) {
            if (option == "threadsafe") threadSafe_ = true;
            if (option == "connect-fails") connectFails_ = true;
            if (option == "disconnect-fails-once") disconnectFailures_ = 1;
            if (option == "basefactory") ownFactory_ = true;
            if (option == "keep-guaranteed") keepGuaranteed_ = true;
        }
        // The kind is read back through getConfigProvider, so the line shows which provider the
        // gateway was given: "created(fake, threadsafe)" for one made from a URL with that
        // configuration.
        note("created", getConfigProvider().getAdapterKind(), options);
    }
    // The body runs before the members are destroyed, so "destroyed()" is in the journal before
    // the kept guaranteed listeners are released.
    ~FakeGateway() override { note("destroyed"); }

    void deliver(counted_ptr<KOSEvent> event) override { eventReceived(event); }

    void connectAdapter() override {
        // Recorded before the throw, so a refused connection still shows as an attempt.
        note("connectAdapter");
        if (connectFails_) throw KOSCannotConnectException("engine refused to start");
    }
    void disconnectAdapter() override {
        note("disconnectAdapter");
        // The order matters: the call is in the journal before the hook runs, and the hook runs
        // even on the call that then fails. A hook that blocks holds up this disconnect, after its
        // line is already visible to the test.
        GatewayProbe::disconnecting();
        // A counter, so the failure wears off: it goes from 1 to 0 on the first call, which
        // throws, and the second call returns normally.
        if (disconnectFailures_ > 0) {
            --disconnectFailures_;
            throw KOSConnectionUnavailableException("engine still busy");
        }
    }
    bool isThreadSafe() override {
        note("isThreadSafe");
        return threadSafe_;
    }
    // The two factories differ in lifetime: baseFactory_ dies with this gateway, while gmlFactory
    // outlives it. A reference obtained under "basefactory" must not be used once the gateway is
    // gone.
    KOSGMLAdapterFactory& getGMLAdapterFactory() override {
        if (ownFactory_) return baseFactory_;
        return gmlFactory;
    }

    void connect(const UserTicket& t, const std::string& c,
                 counted_ptr<KOSFieldGroup> logon) override {
        note("connect", t, c, text(logon));
    }
    void connect(const UserTicket& t, const std::string& c) override {
        note("connect", t, c);
        // Only this overload treats "lost" specially; the one with a logon group records the call
        // and returns.
        if (c == "lost") throw KOSNotConnectedException("connection lost is not connected");
    }
    void disconnect(const UserTicket& t, const std::string& c, const std::string& logout) override {
        note("disconnect", t, c, logout);
    }
    void resetConnection(const UserTicket& t, const std::string& c) override {
        note("resetConnection", t, c);
    }
    bool pingConnection(const UserTicket& t, const std::string& c, long timeout) override {
        // Must come before the lock below. A second caller raises the count first and then
        // notifies under the mutex, so the first either sees the count of 2 when it checks or is
        // already waiting when the notification comes; no wake-up is lost between the two.
        GatewayProbe::enter();
        // Depends on the timeout so that a test can see it arrive unchanged: 7 answers true, 8
        // answers false.
        bool result = timeout == 7;
        if (c == "rendezvous") {
            // Met once two calls have been inside at the same time.
            std::unique_lock<std::mutex> lock(rendezvousMutex);
            rendezvousArrived.notify_all();
            // With a timeout of 500, two overlapping calls both see a maximum of 2 and answer
            // true; if the caller serialises them, the first waits out its 500 ms alone and
            // answers false. The maximum does not fall when calls leave, so without resetInside a
            // later single call would answer true at once. This branch writes nothing to the
            // journal.
            result = rendezvousArrived.wait_for(lock, std::chrono::milliseconds(timeout),
                                                [] { return GatewayProbe::maxInside() >= 2; });
        } else {
            note("pingConnection", t, c, timeout);
        }
        GatewayProbe::leave();
        return result;
    }
    bool isConnected(const UserTicket& t, const std::string& c) override {
        GatewayProbe::enter();
        note("isConnected", t, c);
        GatewayProbe::leave();
        // Thrown only after leave, so the count of calls inside goes back down on this path as
        // well. Of the other names, only "up" counts as connected.
        if (c == "unknown") {
            KOSUtilityFunctions::throwConcreteRemoteException(
                "com.tavmoor.kosmarin.engine.KOSConnectionUnknownException", "no connection unknown");
        }
        return c == "up";
    }
    void getConnectionNameList(const UserTicket& t, std::vector<std::string>& names) override {
        note("getConnectionNameList", t);
        // Assignment replaces whatever the caller's vector held; the message queries below append
        // instead.
        names = {"A", "B"};
    }
    void subscribeDirect(const UserTicket& t, const std::string& c, bool app, bool admin,
                         bool third,
                         counted_ptr<KOSGuaranteedEngineMessageListener>& listener) override {
        note("subscribeDirect", t, c, app, admin, third, pointer(listener));
        // The copy keeps the listener alive for as long as the gateway. Neither unsubscribeDirect
        // nor destroyDirectSubscriber takes it out again, so its release comes with the gateway's
        // destruction. The overload for IKOSEventListener keeps nothing.
        if (keepGuaranteed_) keptGuaranteed_.push_back(listener);
    }
    void subscribeDirect(const UserTicket& t, const std::string& c, bool app, bool admin,
                         bool third, counted_ptr<IKOSEventListener>& listener) override {
        note("subscribeDirect", t, c, app, admin, third, pointer(listener));
    }
    void unsubscribeDirect(const UserTicket& t, const std::string& c, bool app, bool admin,
                           bool third,
                           counted_ptr<KOSGuaranteedEngineMessageListener>& listener) override {
        note("unsubscribeDirect", t, c, app, admin, third,
               pointer(listener));
    }
    void unsubscribeDirect(const UserTicket& t, const std::string& c, bool app, bool admin,
                           bool third, counted_ptr<IKOSEventListener>& listener) override {
        note("unsubscribeDirect", t, c, app, admin, third,
               pointer(listener));
    }
    void destroyDirectSubscriber(
        counted_ptr<KOSGuaranteedEngineMessageListener>& listener) override {
        note("destroyDirectSubscriber", pointer(listener));
    }
    void destroyDirectSubscriber(counted_ptr<IKOSEventListener>& listener) override {
        note("destroyDirectSubscriber", pointer(listener));
    }
    // Operations that return a number each have their own constant, so a test can tell which
    // overload was reached: 11 for XML text here, 12 for a message object. The journal shows it
    // too, as the text itself or as "msg" and the type.
    long sendAdminMessage(const UserTicket& t, const std::string& c,
                          const std::string& xml) override {
        note("sendAdminMessage", t, c, xml);
        return 11;
    }
    long sendAdminMessage(const UserTicket& t, const std::string& c,
                          counted_ptr<KOSMessage> message) override {
        note("sendAdminMessage", t, c, message);
        return 12;
    }
    long resendMessages(const UserTicket& t, const std::string& c, const infra::Time& start,
                        const infra::Time& end, const std::string& filter) override {
        note("resendMessages", t, c, start, end, filter);
        return 13;
    }
    // Both date-range overloads use the same name in the journal and differ by argument: this one
    // has sentReceived between the connection and the start time.
    MessageVector& retrieveMessagesByDateRange(const UserTicket& t, const std::string& c,
                                               MessageVector& messages, long sentReceived,
                                               const infra::Time& start, const infra::Time& end,
                                               const std::string& filter, bool convert) override {
        note("retrieveMessagesByDateRange", t, c, sentReceived, start, end, filter, convert);
        return answer(messages);
    }
    MessageVector& retrieveMessagesByDateRange(const UserTicket& t, const std::string& c,
                                               MessageVector& messages, const infra::Time& start,
                                               const infra::Time& end, const std::string& filter,
                                               bool convert) override {
        note("retrieveMessagesByDateRange", t, c, start, end, filter, convert);
        return answer(messages);
    }
    MessageVector& retrieveMessagesByIdRange(const UserTicket& t, const std::string& c,
                                             MessageVector& messages, long sentReceived,
                                             long lower, long upper, const std::string& filter,
                                             bool convert) override {
        note("retrieveMessagesByIdRange", t, c, sentReceived, lower, upper, filter, convert);
        return answer(messages);
    }
    MessageVector& retrieveMessagesByIdSet(const UserTicket& t, const std::string& c,
                                           MessageVector& messages, long sentReceived,
                                           const std::vector<int>& ids, const std::string& filter,
                                           bool convert) override {
        note("retrieveMessagesByIdSet", t, c, sentReceived, ids, filter, convert);
        return answer(messages);
    }
    MessageVector& retrieveMessagesByQuery(const UserTicket& t, const std::string& c,
                                           MessageVector& messages, long sentReceived,
                                           const std::string& query, const std::string& filter,
                                           bool convert) override {
        note("retrieveMessagesByQuery", t, c, sentReceived, query, filter, convert);
        return answer(messages);
    }
    MessageVector& retrieveMessageChain(const UserTicket& t, const std::string& c,
                                        MessageVector& messages, const std::vector<int>& ids,
                                        const std::vector<std::string>& texts,
                                        bool flag) override {
        note("retrieveMessageChain", t, c, ids, texts, flag);
        return answer(messages);
    }
    MessageVector& retrieveMessagesForResend(const UserTicket& t, const std::string& c,
                                             MessageVector& messages, long begin, long end,
                                             const std::string& filter) override {
        note("retrieveMessagesForResend", t, c, begin, end, filter);
        return answer(messages);
    }
    std::vector<std::vector<std::string>>& retrieveMessageLogData(
        const UserTicket& t, const std::string& c, long number, const std::string& a,
        const std::string& b, const std::string& d,
        std::vector<std::vector<std::string>>& rows) override {
        note("retrieveMessageLogData", t, c, number, a, b, d);
        // Appends one row made of the connection and the first text, leaving earlier rows in
        // place. The other two texts can be checked only in the journal.
        rows.push_back({c, a});
        return rows;
    }
    long updateMessageLogData(const UserTicket& t, const std::string& c, long number,
                              const std::string& a, const std::string& b) override {
        note("updateMessageLogData", t, c, number, a, b);
        return 21;
    }
    long insertMessageLogData(const UserTicket& t, const std::string& c,
                              const MessageVector& messages) override {
        note("insertMessageLogData", t, c, messages);
        return 22;
    }
    long deleteMessageLogData(const UserTicket& t, const std::string& c, long number,
                              const std::string& a) override {
        note("deleteMessageLogData", t, c, number, a);
        return 23;
    }
    const counted_ptr<KOSConnectionState> getConnectionState(const UserTicket& t,
                                                             const std::string& c) const override {
        note("getConnectionState", t, c);
        // A fresh object on each call with the same fixed values, whatever the connection, so
        // callers share no state through it.
        return counted_ptr<KOSConnectionState>(new KOSConnectionState(0x60, 5000.0));
    }
    std::vector<int> getMessageIds(const UserTicket& t, const std::string& c, long number,
                                   bool flag) override {
        note("getMessageIds", t, c, number, flag);
        // Echoes the arguments as ids, which shows that both came through: number 5 with flag true
        // gives {5, 1}.
        return {static_cast<int>(number), flag ? 1 : 0};
    }
    std::string getConnectionProperties(const UserTicket& t, const std::string& c) override {
        note("getConnectionProperties", t, c);
        return "properties of " + c;
    }
    long sendMessage(const UserTicket& t, const std::string& c, const std::string& xml) override {
        note("sendMessage", t, c, xml);
        return 31;
    }
    long sendMessage(const UserTicket& t, const std::string& c,
                     counted_ptr<KOSMessage> message) override {
        note("sendMessage", t, c, message);
        // The event is handed over in the sending thread, after the call is in the journal and
        // before 32 is returned. A listener that calls the proxy from processEvent therefore runs
        // nested inside this send. The XML overload has no echo.
        if (c == "echo") eventReceived(counted_ptr<KOSEvent>(new KOSAppMessageEvent(c, message)));
        return 32;
    }
    void sendMultipleMessages(const UserTicket& t, const std::string& c,
                              const MessageVector& messages) override {
        // One journal line for the whole batch, with the types in the order given, e.g. "[msg
        // D,msg 8]"; an empty batch shows as "[]".
        note("sendMultipleMessages", t, c, messages);
    }
    long postInternalMessage(const UserTicket& t, const std::string& c,
                             const std::string& xml) override {
        note("postInternalMessage", t, c, xml);
        return 33;
    }
    long postInternalMessage(const UserTicket& t, const std::string& c,
                             counted_ptr<KOSMessage> message) override {
        note("postInternalMessage", t, c, message);
        return 34;
    }
    void postMultipleInternalMessages(const UserTicket& t, const std::string& c,
                                      const MessageVector& messages) override {
        note("postMultipleInternalMessages", t, c, messages);
    }
    long long getMillisTime(const UserTicket& t) override {
        note("getMillisTime", t);
        // Larger than 32 bits can hold, so a narrowing anywhere on the way back would change the
        // value.
        return 1234567890123LL;
    }

private:
    // Appends one news message and returns the caller's own vector. Existing entries stay, so a
    // vector that held 2 messages comes back with 3, and the returned reference and the argument
    // are the same object.
    static MessageVector& answer(MessageVector& messages) {
        messages.push_back(counted_ptr<KOSMessage>(
            new KOSMessage(counted_ptr<KOSFieldGroup>(new KOSFieldGroup(KOS::MSGTYPE_NEWS)))));
        return messages;
    }

    bool threadSafe_ = false;
    bool connectFails_ = false;
    int disconnectFailures_ = 0;
    bool ownFactory_ = false;
    bool keepGuaranteed_ = false;
    KOSGMLAdapterFactory baseFactory_;
    // Released when the gateway goes, as a gateway that keeps its subscribers does.
    std::vector<counted_ptr<KOSGuaranteedEngineMessageListener>> keptGuaranteed_;
};

}  // namespace

// C linkage keeps the symbol name unmangled, so it can be looked up by name in the loaded library.
// Each call makes a new gateway with its own FakeProvider, and the URL's configuration becomes the
// option list.
extern "C" counted_ptr<IKOSGateway> create_fake_gateway(const Url& url) {
    return counted_ptr<IKOSGateway>(
        new FakeGateway(counted_ptr<IKOSEngineConfigProvider>(new FakeProvider),
                        url.getConfiguration()));
}

// Takes the provider from the caller, so a test can check that its own one reaches the gateway:
// the "created" line shows that provider's kind.
extern "C" counted_ptr<IKOSGateway> make_fake_gateway(
    counted_ptr<IKOSEngineConfigProvider> provider, const std::string& options) {
    return counted_ptr<IKOSGateway>(new FakeGateway(provider, options));
}
