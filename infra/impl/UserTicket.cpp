/*
 * Holds a user id with a session id, and shares one process-wide system ticket through an atomic
 * pointer, falling back to a built-in ticket while none is set.
 */
#include "infra/UserTicket.h"

namespace {

const UserTicket& builtInSystemTicket() {
    static const UserTicket ticket("system", "system");
    return ticket;
}

}  // namespace

std::atomic<const UserTicket*> UserTicket::SystemTicket_{nullptr};

UserTicket::UserTicket(const std::string& userId, std::string sessionId) {
    setUserId(userId);
    setSessionId(sessionId);
}

UserTicket::UserTicket(const UserTicket& other) = default;
UserTicket& UserTicket::operator=(const UserTicket& other) = default;
UserTicket::~UserTicket() = default;

const std::string& UserTicket::getUserId() const { return userId_; }

const std::string& UserTicket::getSessionId() const { return sessionId_; }

void UserTicket::setUserId(const std::string& userId) { userId_ = userId; }

void UserTicket::setSessionId(const std::string& sessionId) { sessionId_ = sessionId; }

const UserTicket& UserTicket::getSystemTicket() {
    const UserTicket* ticket = SystemTicket_.load(std::memory_order_acquire);
    return ticket != nullptr ? *ticket : builtInSystemTicket();
}

// Only the address is kept, so the ticket must stay alive as long as getSystemTicket may return it
// or a caller still uses that reference. The release store pairs with the acquire load there.
void UserTicket::setSystemTicket(const UserTicket& ticket) {
    SystemTicket_.store(&ticket, std::memory_order_release);
}
