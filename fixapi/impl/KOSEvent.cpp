/*
 * Models what is reported about a connection: a message, tagged as admin or application, or a
 * change of connection state. The base class holds the connection name, the admin flag and a
 * counted pointer to the message, while the derived constructors fix the flag so that callers
 * cannot choose it. A state event uses the constructors without a message and adds its own state
 * pointer. The stream operator works out which kind it has and prints the matching layout.
 */
#include "fixapi/KOSEvent.h"

#include <ostream>

KOSEvent::KOSEvent(const std::string& connectionName, counted_ptr<KOSMessage> message,
                   bool isAdmin)
    : isAdmin_(isAdmin), message_(message), connectionName_(connectionName) {}

// The name is copied into a string, so the pointer must not be null but need not outlive the call.
KOSEvent::KOSEvent(const char* connectionName, counted_ptr<KOSMessage> message, bool isAdmin)
    : isAdmin_(isAdmin), message_(message), connectionName_(connectionName) {}

// message_ stays null here, so code that reads getMessage() must test isNull() first.
KOSEvent::KOSEvent(const std::string& connectionName)
    : isAdmin_(false), connectionName_(connectionName) {}

KOSEvent::KOSEvent(const char* connectionName) : isAdmin_(false), connectionName_(connectionName) {}

KOSEvent::~KOSEvent() = default;

const std::string& KOSEvent::getConnectionName() const { return connectionName_; }
const counted_ptr<KOSMessage> KOSEvent::getMessage() const { return message_; }
bool KOSEvent::isAdmin() const { return isAdmin_; }
void KOSEvent::setMessage(counted_ptr<KOSMessage> message) { message_ = message; }
void KOSEvent::setConnectionName(const std::string& name) { connectionName_ = name; }

KOSAppMessageEvent::KOSAppMessageEvent(const std::string& connectionName,
                                       counted_ptr<KOSMessage> message)
    : KOSEvent(connectionName, message, false) {}
KOSAppMessageEvent::KOSAppMessageEvent(const char* connectionName, counted_ptr<KOSMessage> message)
    : KOSEvent(connectionName, message, false) {}
KOSAppMessageEvent::~KOSAppMessageEvent() = default;

KOSAdminMessageEvent::KOSAdminMessageEvent(const std::string& connectionName,
                                           counted_ptr<KOSMessage> message)
    : KOSEvent(connectionName, message, true) {}
KOSAdminMessageEvent::KOSAdminMessageEvent(const char* connectionName,
                                           counted_ptr<KOSMessage> message)
    : KOSEvent(connectionName, message, true) {}
KOSAdminMessageEvent::~KOSAdminMessageEvent() = default;

KOSConnectionStateEvent::KOSConnectionStateEvent(const std::string& connectionName,
                                                 counted_ptr<KOSConnectionState> state)
    : KOSEvent(connectionName), state_(state) {}
KOSConnectionStateEvent::KOSConnectionStateEvent(const char* connectionName,
                                                 counted_ptr<KOSConnectionState> state)
    : KOSEvent(connectionName), state_(state) {}
KOSConnectionStateEvent::~KOSConnectionStateEvent() = default;

counted_ptr<KOSConnectionState> KOSConnectionStateEvent::getConnectionState() const {
    return state_;
}

void KOSConnectionStateEvent::setConnectionState(counted_ptr<KOSConnectionState> state) {
    state_ = state;
}

std::ostream& operator<<(std::ostream& os, const KOSEvent& event) {
    os << "Connection name: " << event.getConnectionName();
    // The pointer form of dynamic_cast yields null for other events instead of throwing. State
    // events must branch off here, or they would print under the message heading.
    if (const auto* stateEvent = dynamic_cast<const KOSConnectionStateEvent*>(&event)) {
        os << "\nNew state is: ";
        const counted_ptr<KOSConnectionState> state = stateEvent->getConnectionState();
        // A null state leaves the heading with nothing after it.
        if (!state.isNull()) os << *state;
        return os << "\n";
    }
    os << "\nMessage:\n";
    const counted_ptr<KOSMessage> message = event.getMessage();
    if (!message.isNull()) os << *message;
    return os << "\n";
}
