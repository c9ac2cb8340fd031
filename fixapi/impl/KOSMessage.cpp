/*
 * Gives access to the engine's own fields in a message, and defines the message type codes and
 * event type names as strings. A KOSMessage is a thin holder of a shared field group: its getters
 * look a tag up in that group on every call and keep no result. The strings are filled during
 * static initialisation, so static initialisers in other source files can't count on finding them
 * ready.
 */
#include "fixapi/KOSMessage.h"

#include <ostream>

#include "fixapi/KOSEngineException.h"

namespace {

constexpr int TIME_STAMP_TAG = 16577;
constexpr int CONNECTION_MESSAGE_ID_TAG = 16580;

// An empty body and a missing tag end in the same exception, so callers get a value or a throw.
// The returned reference outlives the local `field` and relies on the group still holding that
// field; both callers read the number out at once.
const Value& engineField(const counted_ptr<KOSFieldGroup>& body, int tag) {
    if (!body.isNull()) {
        const KOSFieldGroup& group = *body;
        const counted_ptr<KOSField> field = group.getField(tag);
        if (!field.isNull()) return field->getValue();
    }
    throw KOSEngineException("Message has no field " + std::to_string(tag) + ".");
}

}  // namespace

KOSMessage::KOSMessage() = default;
KOSMessage::KOSMessage(counted_ptr<KOSFieldGroup> body) : body_(body) {}
// Copies share one field group, so a field changed through one copy is seen through the other.
KOSMessage::KOSMessage(const KOSMessage& other) = default;
KOSMessage& KOSMessage::operator=(const KOSMessage& other) = default;
KOSMessage::~KOSMessage() = default;

void KOSMessage::setFieldGroup(counted_ptr<KOSFieldGroup> body) { body_ = body; }
const counted_ptr<KOSFieldGroup> KOSMessage::getFieldGroup() const { return body_; }
counted_ptr<KOSFieldGroup> KOSMessage::getFieldGroup() { return body_; }

double KOSMessage::getTimeStamp() const {
    return engineField(body_, TIME_STAMP_TAG).getDoubleValue();
}

int KOSMessage::getConnectionMessageId() const {
    return static_cast<int>(engineField(body_, CONNECTION_MESSAGE_ID_TAG).getLongValue());
}

// A message without a body prints nothing and does not throw, unlike the two getters above.
std::ostream& operator<<(std::ostream& os, const KOSMessage& message) {
    const counted_ptr<KOSFieldGroup> body = message.getFieldGroup();
    if (!body.isNull()) os << *body;
    return os;
}

KOS::~KOS() = default;

// Case matters in these codes: "R" is a quote request and "r" a book request. The strings are not
// const, so an assignment anywhere changes them for the whole program.
std::string KOS::MSGTYPE_HEARTBEAT = "0";
std::string KOS::MSGTYPE_TEST_REQUEST = "1";
std::string KOS::MSGTYPE_RESEND_REQUEST = "2";
std::string KOS::MSGTYPE_REJECT = "3";
std::string KOS::MSGTYPE_SEQUENCE_RESET = "4";
std::string KOS::MSGTYPE_LOGOUT = "5";
std::string KOS::MSGTYPE_INDICATION_OF_INTEREST = "6";
std::string KOS::MSGTYPE_ADVERTISEMENT = "7";
std::string KOS::MSGTYPE_EXECUTION_REPORT = "8";
std::string KOS::MSGTYPE_ORDER_CANCEL_REJECT = "9";
std::string KOS::MSGTYPE_LOGON = "A";
std::string KOS::MSGTYPE_NEWS = "B";
std::string KOS::MSGTYPE_EMAIL = "C";
std::string KOS::MSGTYPE_NEW_ORDER_SINGLE = "D";
std::string KOS::MSGTYPE_ORDER_LIST = "E";
std::string KOS::MSGTYPE_ORDER_CANCEL_REQUEST = "F";
std::string KOS::MSGTYPE_ORDER_CANCEL_REPLACE_REQUEST = "G";
std::string KOS::MSGTYPE_ORDER_STATUS_REQUEST = "H";
std::string KOS::MSGTYPE_ALLOCATION = "J";
std::string KOS::MSGTYPE_LIST_CANCEL_REQUEST = "K";
std::string KOS::MSGTYPE_LIST_EXECUTE = "L";
std::string KOS::MSGTYPE_LIST_STATUS_REQUEST = "M";
std::string KOS::MSGTYPE_LIST_STATUS = "N";
std::string KOS::MSGTYPE_ALLOCATION_ACK = "P";
std::string KOS::MSGTYPE_DONT_KNOW_TRADE = "Q";
std::string KOS::MSGTYPE_QUOTE_REQUEST = "R";
std::string KOS::MSGTYPE_QUOTE = "S";
std::string KOS::MSGTYPE_SETTLEMENT_INSTRUCTIONS = "T";
std::string KOS::MSGTYPE_BOOK_REQUEST = "r";
std::string KOS::MSGTYPE_BOOK_FULL = "s";
std::string KOS::MSGTYPE_BOOK_INCREMENTAL = "t";
std::string KOS::MSGTYPE_BOOK_REQUESTREJECT = "u";
std::string KOS::MSGTYPE_ACCOUNT_ALLOCATION = "UAJ";
std::string KOS::MSGTYPE_COMMAND = "UCC";

// Subscriptions match these names exactly: "APP" is accepted where "app" is refused.
const std::string KOSEngineDefs::APP_EVENT_TYPE = "APP";
const std::string KOSEngineDefs::ADMIN_EVENT_TYPE = "ADMIN";
const std::string KOSEngineDefs::STATE_EVENT_TYPE = "STATE";
