#pragma once

// The caller identity passed with every engine operation, and the process-wide system ticket.
// A plain value.

#include <atomic>
#include <string>

class UserTicket {
public:
    UserTicket(const std::string& userId, std::string sessionId);
    UserTicket(const UserTicket& other);
    UserTicket& operator=(const UserTicket& other);
    virtual ~UserTicket();

    virtual const std::string& getUserId() const;
    virtual const std::string& getSessionId() const;

    // The built-in ticket ("system", "system") until setSystemTicket is called.
    static const UserTicket& getSystemTicket();
    // Nothing is copied: the caller keeps the ticket alive for as long as it is the system ticket.
    // A start-up action.
    static void setSystemTicket(const UserTicket& ticket);
    // A temporary would leave the system ticket dangling.
    static void setSystemTicket(const UserTicket&& ticket) = delete;

protected:
    virtual void setUserId(const std::string& userId);
    virtual void setSessionId(const std::string& sessionId);

private:
    // Null means the built-in ticket.
    static std::atomic<const UserTicket*> SystemTicket_;

    std::string sessionId_;
    std::string userId_;
};
