#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// The state of a FIX connection: a set of state bits (the engine's numbers, copied
// unchanged), the time of the last state change (milliseconds since 1970 UTC), the heartbeat
// interval, the last error and the two socket addresses. The bits and heartbeats are 32-bit
// values; the long arguments are narrowed (bits) or clamped (heartbeats) when stored.
// A plain value: copies are independent.
class KOSConnectionState {
public:
    KOSConnectionState();  // no bits, time 0, heartbeats -1
    explicit KOSConnectionState(long state);
    KOSConnectionState(long state, double timeLastStateChange);
    KOSConnectionState(long state, double timeLastStateChange, const std::string& lastError);
    KOSConnectionState(const KOSConnectionState& other) = default;
    KOSConnectionState& operator=(const KOSConnectionState& other) = default;
    virtual ~KOSConnectionState();

    long getState() const { return state_; }
    // Replaces the whole bit set; the time is left alone.
    void setState(long state);
    double getTimeLastStateChange() const { return timeLastStateChange_; }
    void setTimeLastStateChange(double time) { timeLastStateChange_ = time; }
    long getHeartbeats() const { return heartbeats_; }
    void setHeartbeats(long heartbeats);
    const std::string& getLastError() const { return lastError_; }
    void setLastError(const std::string& text) { lastError_ = text; }
    const std::string& getLocalAddress() const { return localAddress_; }
    void setLocalAddress(const std::string& text) { localAddress_ = text; }
    const std::string& getRemoteAddress() const { return remoteAddress_; }
    void setRemoteAddress(const std::string& text) { remoteAddress_ = text; }

    // Set or clear bits and stamp the time of the change (whole seconds, in milliseconds).
    void enterState(long bits);
    void leaveState(long bits);
    void changeState(long bits, bool enter);

    // (state AND bits) > 0 as signed 32-bit numbers.
    bool isStateActive(long bits) const;
    bool isLoggedOut() const { return isStateActive(0x10); }
    bool isLinkActive() const { return isStateActive(0x20); }
    bool isSessionActive() const { return isStateActive(0x40); }
    bool isMessagingIdle() const { return isStateActive(0x80); }
    bool hasDisconnected() const { return isStateActive(0x100); }
    bool isUnavailable() const { return isStateActive(0x4000); }
    bool isOnHold() const { return isStateActive(0x20000); }

    static const std::string STATE_CONNECTED;
    static const std::string STATE_NOT_CONNECTED;
    static const std::string STATE_AUTHORIZING;
    static const std::string STATE_UNAVAILABLE;
    static const std::string STATE_AVAILABLE;
    static const std::string STATE_CONNECTING;
    static const std::string STATE_DISCONNECTING;
    static const std::string STATE_ON_HOLD;
    static const std::string MSGING_STATE_ACTIVE;
    static const std::string MSGING_STATE_IDLE;
    static const std::string MSGING_STATE_TIMED_OUT;
    static const std::string MSGING_STATE_BROKEN;
    static const std::string MSGING_STATE_LOGGED_OUT;
    static const std::string MSGING_STATE_UNREACHABLE;
    static const std::string MSGING_STATE_REJECTED;
    static const std::string MSGING_STATE_DB_ERROR;
    static const std::string MSGING_STATE_CRYPT_ERROR;

private:
    void saveCurrentTime();

    std::string lastError_;
    std::string remoteAddress_;
    std::string localAddress_;
    double timeLastStateChange_;
    std::int32_t state_;
    std::int32_t heartbeats_;
};

// " [connected. Logged on] [Messaging: idle] [Remote address: ...] ..." on one line.
std::ostream& operator<<(std::ostream& os, const KOSConnectionState& state);
