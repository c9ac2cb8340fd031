#pragma once

#include <iosfwd>
#include <string>

#include "fixapi/KOSFieldGroup.h"
#include "fixapi/counted_ptr.h"

// A FIX message: a holder of its body group. Copies share the body.
class KOSMessage {
public:
    KOSMessage();
    explicit KOSMessage(counted_ptr<KOSFieldGroup> body);
    KOSMessage(const KOSMessage& other);
    KOSMessage& operator=(const KOSMessage& other);
    virtual ~KOSMessage();

    virtual void setFieldGroup(counted_ptr<KOSFieldGroup> body);
    virtual const counted_ptr<KOSFieldGroup> getFieldGroup() const;
    virtual counted_ptr<KOSFieldGroup> getFieldGroup();

    // The engine's time stamp (field 16577, milliseconds since 1970) and the message's id
    // within its connection (field 16580) on the messages the engine delivers. Both throw
    // KOSEngineException when the message has no body or no such field.
    double getTimeStamp() const;
    int getConnectionMessageId() const;

private:
    counted_ptr<KOSFieldGroup> body_;
};

// The body's group text form; nothing for a message without body.
std::ostream& operator<<(std::ostream& os, const KOSMessage& message);

// FIX MsgType values (case-sensitive). The last six are the system's own message types.
class KOS {
public:
    KOS(const KOS&) = default;
    KOS& operator=(const KOS&) = default;
    virtual ~KOS();

    static std::string MSGTYPE_HEARTBEAT;
    static std::string MSGTYPE_TEST_REQUEST;
    static std::string MSGTYPE_RESEND_REQUEST;
    static std::string MSGTYPE_REJECT;
    static std::string MSGTYPE_SEQUENCE_RESET;
    static std::string MSGTYPE_LOGOUT;
    static std::string MSGTYPE_INDICATION_OF_INTEREST;
    static std::string MSGTYPE_ADVERTISEMENT;
    static std::string MSGTYPE_EXECUTION_REPORT;
    static std::string MSGTYPE_ORDER_CANCEL_REJECT;
    static std::string MSGTYPE_LOGON;
    static std::string MSGTYPE_NEWS;
    static std::string MSGTYPE_EMAIL;
    static std::string MSGTYPE_NEW_ORDER_SINGLE;
    static std::string MSGTYPE_ORDER_LIST;
    static std::string MSGTYPE_ORDER_CANCEL_REQUEST;
    static std::string MSGTYPE_ORDER_CANCEL_REPLACE_REQUEST;
    static std::string MSGTYPE_ORDER_STATUS_REQUEST;
    static std::string MSGTYPE_ALLOCATION;
    static std::string MSGTYPE_LIST_CANCEL_REQUEST;
    static std::string MSGTYPE_LIST_EXECUTE;
    static std::string MSGTYPE_LIST_STATUS_REQUEST;
    static std::string MSGTYPE_LIST_STATUS;
    static std::string MSGTYPE_ALLOCATION_ACK;
    static std::string MSGTYPE_DONT_KNOW_TRADE;
    static std::string MSGTYPE_QUOTE_REQUEST;
    static std::string MSGTYPE_QUOTE;
    static std::string MSGTYPE_SETTLEMENT_INSTRUCTIONS;
    static std::string MSGTYPE_BOOK_REQUEST;
    static std::string MSGTYPE_BOOK_FULL;
    static std::string MSGTYPE_BOOK_INCREMENTAL;
    static std::string MSGTYPE_BOOK_REQUESTREJECT;
    static std::string MSGTYPE_ACCOUNT_ALLOCATION;
    static std::string MSGTYPE_COMMAND;

protected:
    KOS() = default;
};

// The event types under which listeners subscribe at the engine proxy.
class KOSEngineDefs {
public:
    KOSEngineDefs& operator=(const KOSEngineDefs&) = default;

    static const std::string APP_EVENT_TYPE;    // "APP"
    static const std::string ADMIN_EVENT_TYPE;  // "ADMIN"
    static const std::string STATE_EVENT_TYPE;  // "STATE"
};
