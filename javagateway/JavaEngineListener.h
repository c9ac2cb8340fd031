#pragma once

// Events from the Java engine. The engine calls three natives of its KOSCppEventListener on
// its own threads with a handle (the address of a JavaEngineListener) and a Java event; the
// natives rebuild the event as a KOSAppMessageEvent, KOSAdminMessageEvent or
// KOSConnectionStateEvent and call the subscriber's listener on that same thread. Nothing
// here takes a lock: a listener receives events from several threads at once.
//
// The Java wrappers below live for one native call (or one gateway call) and belong to its
// thread; their copies share the Java references.

#include <cstdint>
#include <string>

#include "fixapi/IKOSEventListener.h"
#include "fixapi/KOSConnectionState.h"
#include "fixapi/KOSEvent.h"
#include "fixapi/KOSMessage.h"
#include "fixapi/counted_ptr.h"
#include "javagateway/JavaFieldGroup.h"
#include "jvmkit/Java.h"

// Stands for one subscriber at the Java engine: its address is the handle Java calls back
// with, which reaches it while a ListenerHandle keeps that handle live.
class JavaEngineListener : public IKOSEventListener {
public:
    explicit JavaEngineListener(counted_ptr<IKOSEventListener> listener) : listener_(listener) {}
    JavaEngineListener(const JavaEngineListener& other) = default;
    ~JavaEngineListener() override;

    void processEvent(counted_ptr<KOSEvent> event) override;
    void processStateEvent(counted_ptr<KOSConnectionStateEvent> event) override;

    // Registers the three event natives on KOSCppEventListener (again on every call).
    static void registerAtJava(Java& java);

    // The listener events are handed to.
    const counted_ptr<IKOSEventListener>& listener() const { return listener_; }

private:
    counted_ptr<IKOSEventListener> listener_;
};

// Keeps a JavaEngineListener's handle live for the event natives: while at least one
// ListenerHandle for a wrapper exists, events for its handle reach it. Each delivery holds the
// wrapper for its own length, so a wrapper let go of meanwhile (its gateway destroyed, its GML
// adapter deleted) lives until that delivery ends; an event for a handle no longer live is
// dropped.
class ListenerHandle {
public:
    explicit ListenerHandle(const counted_ptr<JavaEngineListener>& listener);
    ListenerHandle(const ListenerHandle& other);
    ListenerHandle& operator=(const ListenerHandle& other);
    ~ListenerHandle();

    // The handle Java calls back with: the wrapper's address.
    std::int64_t handle() const;
    const counted_ptr<JavaEngineListener>& listener() const { return listener_; }

private:
    counted_ptr<JavaEngineListener> listener_;
};

// A Java KOSMessage and its field group.
class JavaMessage {
public:
    explicit JavaMessage(JavaObject message);
    // A new Java KOSMessage around the group.
    explicit JavaMessage(const JavaFieldGroup& group);
    JavaMessage(const JavaMessage& other) = default;
    virtual ~JavaMessage();

    virtual JavaObject getMessage() const { return message_; }
    virtual JavaObject getFieldGroup() const { return fieldGroup_; }

private:
    JavaObject message_;
    JavaObject fieldGroup_;
};

class JavaMessageEvent {
public:
    // Empty name, null message and event.
    explicit JavaMessageEvent(Java& java);
    JavaMessageEvent(const JavaMessageEvent& other) = default;
    virtual ~JavaMessageEvent();

    virtual const std::string& getConnectionName() const { return connectionName_; }
    virtual JavaObject getEvent() const { return event_; }
    virtual JavaObject getMessage() const { return message_; }

protected:
    std::string connectionName_;
    JavaObject message_;
    JavaObject event_;
};

class JavaAppMessageEvent : public JavaMessageEvent {
public:
    // Reads the event's message and the message's connection name.
    explicit JavaAppMessageEvent(JavaObject event);
    // A new Java event around the message; the connection name stays empty.
    explicit JavaAppMessageEvent(const JavaMessage& message);
    JavaAppMessageEvent(const JavaAppMessageEvent& other) = default;
    ~JavaAppMessageEvent() override;
};

class JavaAdminMessageEvent : public JavaMessageEvent {
public:
    explicit JavaAdminMessageEvent(JavaObject event);
    explicit JavaAdminMessageEvent(const JavaMessage& message);
    JavaAdminMessageEvent(const JavaAdminMessageEvent& other) = default;
    ~JavaAdminMessageEvent() override;
};

class JavaConnectionStateEvent {
public:
    // JNIException "Can't get connection state from NULL event" for a null event.
    explicit JavaConnectionStateEvent(JavaObject event);
    JavaConnectionStateEvent(const JavaConnectionStateEvent& other) = default;

    const JavaObject& getConnectionState() const { return connectionState_; }
    const std::string& getConnectionName() const { return connectionName_; }

private:
    JavaObject connectionState_;
    std::string connectionName_;
};

// A Java KOSConnectionState read into a new KOSConnectionState (the time as a double,
// unscaled milliseconds).
class JavaConnectionState {
public:
    explicit JavaConnectionState(JavaObject state);
    operator counted_ptr<KOSConnectionState>() const { return state_; }

private:
    counted_ptr<KOSConnectionState> state_;
};

class JavaMessageConverter {
public:
    static counted_ptr<JavaMessage> convert(Java& java, const KOSMessage& message);
    static counted_ptr<KOSMessage> convert(const JavaMessage& message);
};

class JavaEventConverter {
public:
    static counted_ptr<KOSEvent> convert(const JavaAdminMessageEvent& event);
    static counted_ptr<KOSEvent> convert(const JavaAppMessageEvent& event);
    static counted_ptr<KOSConnectionStateEvent> convert(const JavaConnectionStateEvent& event);
    static counted_ptr<JavaAdminMessageEvent> convert(Java& java, const KOSAdminMessageEvent& event);
    static counted_ptr<JavaAppMessageEvent> convert(Java& java, const KOSAppMessageEvent& event);
};
