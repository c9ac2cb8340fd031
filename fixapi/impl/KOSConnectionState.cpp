/*
 * Keeps the state of one engine connection and prints it as a row of bracketed items. The state is
 * a set of bits: enterState, leaveState and changeState edit single bits and stamp the time of the
 * change, while setState replaces all the bits and leaves that time alone. Times are milliseconds
 * since 1970, held in a double. The output operator asks the object through its public queries and
 * turns the answers into the state names defined here.
 */
#include "fixapi/KOSConnectionState.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <ostream>

namespace {

// State bits of the engine's connection state.
constexpr std::int32_t LOGGED_OUT = 0x10;
constexpr std::int32_t TIMED_OUT = 0x200;
constexpr std::int32_t BROKEN = 0x400;
constexpr std::int32_t DB_ERROR = 0x800;
constexpr std::int32_t CRYPT_ERROR = 0x1000;
constexpr std::int32_t UNREACHABLE = 0x2000;
constexpr std::int32_t UNAVAILABLE = 0x4000;

// Bits keep their low 32 bits, as on a 32-bit long.
std::int32_t toBits(long bits) { return static_cast<std::int32_t>(bits); }

// Unlike toBits, which drops the high bits, this stops a count at the end of the 32-bit range: on
// a 64-bit long, 5000000000 becomes 2147483647 and not 705032704.
std::int32_t clampTo32(long value) {
    return static_cast<std::int32_t>(std::clamp<long>(value, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

// Texts this long are shown by their length only.
constexpr std::size_t LONG_TEXT = 2048;

// A text of 2047 characters is printed whole, one of 2048 only as "length = 2048". An empty text
// still gets its label and brackets.
void printItem(std::ostream& os, const char* label, const std::string& text) {
    os << " [" << label << ": ";
    if (text.size() >= LONG_TEXT) {
        os << " length = " << text.size();
    } else {
        os << text;
    }
    os << "]";
}

void printTime(std::ostream& os, double timeLastStateChange) {
    // Rounds to the nearest second for times from 1970 on: 1499 gives 1.999 and so 1, 1500 gives
    // 2.
    const double seconds = std::trunc(timeLastStateChange / 1000.0 + 0.5);
    std::tm local{};
    // The range test keeps the conversion to time_t defined for any stored value.
    const bool representable = seconds >= -9.2e18 && seconds <= 9.2e18;
    // The 0 is only a filler: the next test looks at representable first, so an out-of-range or
    // NaN time ends in the error text and is not shown as 1970.
    const std::time_t t = representable ? static_cast<std::time_t>(seconds) : 0;
    // localtime_r fills the local struct instead of a buffer shared by all threads. It returns
    // null when the year does not fit, which also leads to the error text.
    if (representable && localtime_r(&t, &local) != nullptr) {
        char text[2046];
        const std::size_t length = std::strftime(text, sizeof text, "%c", &local);
        os.write(text, static_cast<std::streamsize>(length));
    } else {
        os << "wrong time is provided (" << timeLastStateChange << ")";
    }
}

}  // namespace

const std::string KOSConnectionState::STATE_CONNECTED = "connected";
const std::string KOSConnectionState::STATE_NOT_CONNECTED = "disconnected";
const std::string KOSConnectionState::STATE_AUTHORIZING = "authorizing";
const std::string KOSConnectionState::STATE_UNAVAILABLE = "unavailable";
const std::string KOSConnectionState::STATE_AVAILABLE = "available";
const std::string KOSConnectionState::STATE_CONNECTING = "connecting";
const std::string KOSConnectionState::STATE_DISCONNECTING = "disconnecting";
const std::string KOSConnectionState::STATE_ON_HOLD = "on hold";
const std::string KOSConnectionState::MSGING_STATE_ACTIVE = "active";
const std::string KOSConnectionState::MSGING_STATE_IDLE = "idle";
const std::string KOSConnectionState::MSGING_STATE_TIMED_OUT = "timed out";
const std::string KOSConnectionState::MSGING_STATE_BROKEN = "broken";
const std::string KOSConnectionState::MSGING_STATE_LOGGED_OUT = "logged out";
const std::string KOSConnectionState::MSGING_STATE_UNREACHABLE = "unreachable";
const std::string KOSConnectionState::MSGING_STATE_REJECTED = "rejected";
const std::string KOSConnectionState::MSGING_STATE_DB_ERROR = "db error";
const std::string KOSConnectionState::MSGING_STATE_CRYPT_ERROR = "crypt error";

KOSConnectionState::KOSConnectionState() : KOSConnectionState(0, 0.0) {}

KOSConnectionState::KOSConnectionState(long state) : KOSConnectionState(state, 0.0) {}

// The other constructors all end up here, so heartbeats start at -1 until setHeartbeats is called.
KOSConnectionState::KOSConnectionState(long state, double timeLastStateChange)
    : timeLastStateChange_(timeLastStateChange), state_(toBits(state)), heartbeats_(-1) {}

KOSConnectionState::KOSConnectionState(long state, double timeLastStateChange,
                                       const std::string& lastError)
    : KOSConnectionState(state, timeLastStateChange) {
    lastError_ = lastError;
}

KOSConnectionState::~KOSConnectionState() = default;

void KOSConnectionState::setState(long state) { state_ = toBits(state); }
void KOSConnectionState::setHeartbeats(long heartbeats) { heartbeats_ = clampTo32(heartbeats); }

void KOSConnectionState::enterState(long bits) {
    state_ |= toBits(bits);
    saveCurrentTime();
}

// Clears only the given bits: 0x210 without 0x200 leaves 0x10. The time is stamped even when none
// of the bits was set.
void KOSConnectionState::leaveState(long bits) {
    state_ &= ~toBits(bits);
    saveCurrentTime();
}

void KOSConnectionState::changeState(long bits, bool enter) {
    if (enter) {
        enterState(bits);
    } else {
        leaveState(bits);
    }
}

// One common bit is enough: with state 0x210, asking for 0x600 leaves 0x200, so the answer is
// true.
bool KOSConnectionState::isStateActive(long bits) const { return (state_ & toBits(bits)) > 0; }

// The clock has whole seconds; the factor 1000 gives the milliseconds that printTime divides away
// again.
void KOSConnectionState::saveCurrentTime() {
    timeLastStateChange_ = 1000.0 * static_cast<double>(std::time(nullptr));
}

std::ostream& operator<<(std::ostream& os, const KOSConnectionState& state) {
    os << " [";
    if (state.isLinkActive()) {
        os << KOSConnectionState::STATE_CONNECTED;
    } else if (state.isOnHold()) {
        os << KOSConnectionState::STATE_ON_HOLD;
    } else {
        os << KOSConnectionState::STATE_NOT_CONNECTED;
    }
    os << ". ";
    if (state.isSessionActive()) {
        os << "Logged on]";
    } else if (state.isLinkActive()) {
        os << "Not logged on]";
    } else {
        os << "]";
    }
    os << " [Messaging: ";
    if (state.isSessionActive()) {
        os << (state.isMessagingIdle() ? KOSConnectionState::MSGING_STATE_IDLE
                                       : KOSConnectionState::MSGING_STATE_ACTIVE);
    } else {
        // Reached only without an active session, so a running session hides these bits. The table
        // sets the output order, which is not the order of the bit values: 0x600 prints "broken,
        // timed out". With none of the bits set the item stays empty.
        const std::pair<std::int32_t, const std::string*> problems[] = {
            {LOGGED_OUT, &KOSConnectionState::MSGING_STATE_LOGGED_OUT},
            {BROKEN, &KOSConnectionState::MSGING_STATE_BROKEN},
            {TIMED_OUT, &KOSConnectionState::MSGING_STATE_TIMED_OUT},
            {DB_ERROR, &KOSConnectionState::MSGING_STATE_DB_ERROR},
            {CRYPT_ERROR, &KOSConnectionState::MSGING_STATE_CRYPT_ERROR},
            {UNREACHABLE, &KOSConnectionState::MSGING_STATE_UNREACHABLE},
            {UNAVAILABLE, &KOSConnectionState::STATE_UNAVAILABLE},
        };
        const char* separator = "";
        for (const auto& [bit, name] : problems) {
            if (state.isStateActive(bit)) {
                os << separator << *name;
                separator = ", ";
            }
        }
    }
    os << "]";
    printItem(os, "Remote address", state.getRemoteAddress());
    printItem(os, "Local address", state.getLocalAddress());
    os << " [Last state change: ";
    printTime(os, state.getTimeLastStateChange());
    os << "]";
    os << " [Heartbeat: " << state.getHeartbeats() << "]";
    printItem(os, "Last error", state.getLastError());
    return os;
}
