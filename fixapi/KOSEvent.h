#pragma once

#include <iosfwd>
#include <string>

#include "fixapi/KOSConnectionState.h"
#include "fixapi/KOSMessage.h"
#include "fixapi/counted_ptr.h"

// An engine event for one connection. Message events carry a message (shared, not copied);
// state events carry a connection state instead. Listeners tell them apart by class.
class KOSEvent {
public:
    KOSEvent(const std::string& connectionName, counted_ptr<KOSMessage> message, bool isAdmin);
    KOSEvent(const char* connectionName, counted_ptr<KOSMessage> message, bool isAdmin);
    KOSEvent(const KOSEvent& other) = default;
    KOSEvent& operator=(const KOSEvent& other) = default;
    virtual ~KOSEvent();

    virtual const std::string& getConnectionName() const;
    virtual const counted_ptr<KOSMessage> getMessage() const;
    virtual bool isAdmin() const;

protected:
    explicit KOSEvent(const std::string& connectionName);
    explicit KOSEvent(const char* connectionName);

    virtual void setMessage(counted_ptr<KOSMessage> message);
    virtual void setConnectionName(const std::string& connectionName);

private:
    bool isAdmin_;
    counted_ptr<KOSMessage> message_;
    std::string connectionName_;
};

// An application-level message of the connection.
class KOSAppMessageEvent : public KOSEvent {
public:
    KOSAppMessageEvent(const std::string& connectionName, counted_ptr<KOSMessage> message);
    KOSAppMessageEvent(const char* connectionName, counted_ptr<KOSMessage> message);
    KOSAppMessageEvent(const KOSAppMessageEvent& other) = default;
    KOSAppMessageEvent& operator=(const KOSAppMessageEvent& other) = default;
    ~KOSAppMessageEvent() override;
};

// A session-level (administrative) message of the connection.
class KOSAdminMessageEvent : public KOSEvent {
public:
    KOSAdminMessageEvent(const std::string& connectionName, counted_ptr<KOSMessage> message);
    KOSAdminMessageEvent(const char* connectionName, counted_ptr<KOSMessage> message);
    KOSAdminMessageEvent(const KOSAdminMessageEvent& other) = default;
    KOSAdminMessageEvent& operator=(const KOSAdminMessageEvent& other) = default;
    ~KOSAdminMessageEvent() override;
};

// A change of the connection's state; the state is shared, not copied.
class KOSConnectionStateEvent : public KOSEvent {
public:
    KOSConnectionStateEvent(const std::string& connectionName,
                            counted_ptr<KOSConnectionState> state);
    KOSConnectionStateEvent(const char* connectionName, counted_ptr<KOSConnectionState> state);
    KOSConnectionStateEvent(const KOSConnectionStateEvent& other) = default;
    KOSConnectionStateEvent& operator=(const KOSConnectionStateEvent& other) = default;
    ~KOSConnectionStateEvent() override;

    counted_ptr<KOSConnectionState> getConnectionState() const;
    void setConnectionState(counted_ptr<KOSConnectionState> state);

private:
    counted_ptr<KOSConnectionState> state_;
};

// "Connection name: <name>\nNew state is: <state>\n" for a state event,
// "Connection name: <name>\nMessage:\n<message>\n" for any other.
std::ostream& operator<<(std::ostream& os, const KOSEvent& event);
