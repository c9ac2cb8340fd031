#pragma once

// Guaranteed delivery through the Java engine: one Java KOSCppGMLAdapter per guaranteed
// listener takes its bookkeeping (last consumed ids, redelivery, subscription filter,
// subscriptions) and delivers its events through the event natives, with the handle of a
// JavaEngineListener over a BridgeListener. State events end at the BridgeListener.
//
// An adapter belongs to the thread that made it: its Java is that thread's, and it is
// destroyed there. Bookkeeping calls may come from any thread (each uses its own Java and the
// global reference); nothing here takes a lock. An adapter destroyed on another thread (the
// gateway may hold the last copy of its listener until it stops) leaves its own thread's
// attachment alone rather than detach the destroying thread, and says so on standard output.

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fixapi/IKOSEventListener.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"
#include "fixapi/counted_ptr.h"
#include "javagateway/JavaEngineListener.h"
#include "jvmkit/Java.h"

// Hands message events to the guaranteed listener it serves and drops state events.
//
// The listener is not owned: it owns the adapter that owns this bridge. While a gateway holds
// the listener for a subscription it lends that hold here (hold), and each delivery keeps a copy
// for its whole length, so that a listener the gateway lets go of meanwhile (its engine stopped
// while a delivery was still under way) lives until that delivery ends. Once the gateway has let
// go (letGo) events are dropped: the listener may be gone. A bridge never held delivers to the
// listener as it stands (an adapter used without a gateway, whose user keeps the listener).
class BridgeListener : public IKOSEventListener {
public:
    explicit BridgeListener(KOSGuaranteedEngineMessageListener* target) : target_(target) {}
    ~BridgeListener() override;

    void processEvent(counted_ptr<KOSEvent> event) override;
    void processStateEvent(counted_ptr<KOSConnectionStateEvent> event) override;

    // listener: the one this bridge serves.
    void hold(const counted_ptr<KOSGuaranteedEngineMessageListener>& listener);
    // Ends the hold; the caller lets go of what it returns once it holds no lock of its own.
    counted_ptr<KOSGuaranteedEngineMessageListener> letGo();

private:
    KOSGuaranteedEngineMessageListener* target_;
    std::mutex mutex_;  // guards held_ and heldOnce_
    counted_ptr<KOSGuaranteedEngineMessageListener> held_;
    bool heldOnce_ = false;
};

class JavaGMLAdapter : public KOSGMLAdapter {
public:
    // JNIException when the Java adapter cannot be made.
    explicit JavaGMLAdapter(KOSGuaranteedEngineMessageListener* gml);
    // Moves the Java and the Java object out of the source; shares the listener.
    JavaGMLAdapter(JavaGMLAdapter& other);
    JavaGMLAdapter& operator=(JavaGMLAdapter& other);
    ~JavaGMLAdapter() override;

    void setLastConsumedMessage(const std::string& connectionName, int id,
                                KOSGuaranteedEngineMessageListener::MessageTypeIds kind) override;
    void retrievePotentiallyLostMessages() override;
    void setSubscriptionFilter(const std::string& filter) override;
    std::string getSubscriptionFilter() override;
    void resetSubscriptionFilter() override;
    // Events reach the guaranteed listener through the natives instead.
    void processEvent(counted_ptr<KOSEvent> event) override;
    void processStateEvent(counted_ptr<KOSConnectionStateEvent> event) override;
    void subscribe(const UserTicket& ticket, const std::string& connectionName, bool forAppMessages,
                   bool forAdminMessages, bool third) override;
    void unsubscribe(const UserTicket& ticket, const std::string& connectionName,
                     bool forAppMessages, bool forAdminMessages, bool third) override;

    // The bridge through which events reach the guaranteed listener.
    BridgeListener& bridge() const { return *bridge_; }

private:
    // The Java object's global reference, for calls from any thread; JNIException when this
    // adapter was copied away.
    jobject adapterReference() const;

    // Declared in this order so that the global reference goes before the Java it came from.
    std::unique_ptr<Java> environment_;
    std::unique_ptr<JavaGlobalObject> adapterObject_;
    counted_ptr<JavaEngineListener> listener_;
    // Owned by listener_ (shared with copies).
    BridgeListener* bridge_;
    // The thread whose Java environment_ is, and whether environment_ attached it (and so
    // would detach the thread it is destroyed on); both move with environment_.
    std::thread::id environmentThread_;
    bool environmentAttached_ = false;
    // Keeps listener_'s handle live for the event natives while this adapter exists.
    ListenerHandle handle_;
};

class JavaGMLAdapterFactory : public KOSGMLAdapterFactory {
public:
    // The one process-wide factory.
    static KOSGMLAdapterFactory& getInstance();
    ~JavaGMLAdapterFactory() override;

    KOSGMLAdapter* newGMLAdapter(KOSGuaranteedEngineMessageListener* gml) override;
    // Ignores null.
    void deleteGMLAdapter(KOSGMLAdapter* adapter) override;
};
