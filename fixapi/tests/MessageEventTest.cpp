/*
 * Tests messages, the events that carry them, and the connection state with its text form.
 * Messages and events hold their content through counted pointers, so copies share it until a
 * pointer is replaced. The connection state is a set of bits with a time stamp, addresses, a
 * heartbeat interval and a last error; most of its tests compare the printed text, in which the
 * bits are turned into words. Those tests run under a fixture that fixes the time zone, because
 * the printed time is local time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSEvent.h"
#include "fixapi/KOSMessage.h"

namespace {

// The type ends up in tag 35 of the body, which is otherwise empty; in particular it has no time
// stamp or message id.
counted_ptr<KOSMessage> messageOfType(const std::string& type) {
    return counted_ptr<KOSMessage>(
        new KOSMessage(counted_ptr<KOSFieldGroup>(new KOSFieldGroup(type))));
}

std::string textOf(const KOSConnectionState& state) {
    std::ostringstream out;
    out << state;
    return out.str();
}

TEST(KOSMessageTest, CopiesShareTheBodyUntilOneIsReplaced) {
    KOSMessage source(counted_ptr<KOSFieldGroup>(new KOSFieldGroup("D")));
    KOSMessage copy(source);
    // Written through the copy and seen in the source, since both point to one field group.
    // setFieldGroup() below then swaps only the copy's pointer and leaves the source with the old
    // group.
    copy.getFieldGroup()->setFieldValue(11, std::string("order-1"));
    EXPECT_TRUE(source.getFieldGroup()->isFieldPresent(11));

    copy.setFieldGroup(counted_ptr<KOSFieldGroup>(new KOSFieldGroup("F")));
    EXPECT_EQ("D", source.getFieldGroup()->getField(35)->getValue().getStringValue());
    EXPECT_TRUE(KOSMessage().getFieldGroup().isNull());
}

TEST(KOSMessageTest, ReadsTheEngineTags) {
    KOSMessage message(counted_ptr<KOSFieldGroup>(new KOSFieldGroup("8")));
    // The message reads these two values from its body by tag: 16580 as the connection message id
    // and 16577 as the time stamp.
    message.getFieldGroup()->setFieldValue(16580, 42);
    message.getFieldGroup()->setFieldValue(16577, 1234.5);
    EXPECT_EQ(42, message.getConnectionMessageId());
    EXPECT_EQ(1234.5, message.getTimeStamp());
}

TEST(KOSMessageTest, MissingEngineTagsAreReportedNotRead) {
    KOSMessage withoutFields(counted_ptr<KOSFieldGroup>(new KOSFieldGroup("8")));
    KOSMessage withoutBody;
    // Covers both ways a value can be absent: a body without the tag, and no body at all, where
    // the getters must not dereference the empty pointer. Each ends in an exception rather than a
    // default value such as 0.
    for (const KOSMessage* message : {&withoutFields, &withoutBody}) {
        EXPECT_THROW(message->getTimeStamp(), KOSEngineException);
        EXPECT_THROW(message->getConnectionMessageId(), KOSEngineException);
    }
}

TEST(KOSMessageTest, TextFormIsTheBodys) {
    std::ostringstream message;
    message << *messageOfType("D");
    std::ostringstream body;
    body << KOSFieldGroup("D");
    EXPECT_EQ(body.str(), message.str());
}

TEST(KOSTest, MessageTypeConstants) {
    // Type texts are case-sensitive: "r" and "R" are two different messages, so comparisons must
    // not fold case.
    EXPECT_EQ("r", KOS::MSGTYPE_BOOK_REQUEST);
    EXPECT_EQ("R", KOS::MSGTYPE_QUOTE_REQUEST);
    EXPECT_EQ("0", KOS::MSGTYPE_HEARTBEAT);
    EXPECT_EQ("D", KOS::MSGTYPE_NEW_ORDER_SINGLE);
    EXPECT_EQ("T", KOS::MSGTYPE_SETTLEMENT_INSTRUCTIONS);
    EXPECT_EQ("u", KOS::MSGTYPE_BOOK_REQUESTREJECT);
    EXPECT_EQ("UAJ", KOS::MSGTYPE_ACCOUNT_ALLOCATION);
    EXPECT_EQ("UCC", KOS::MSGTYPE_COMMAND);
    EXPECT_EQ("APP", KOSEngineDefs::APP_EVENT_TYPE);
    EXPECT_EQ("ADMIN", KOSEngineDefs::ADMIN_EVENT_TYPE);
    EXPECT_EQ("STATE", KOSEngineDefs::STATE_EVENT_TYPE);
}

TEST(KOSEventTest, MessageEventsShareTheirMessageAndSayWhetherAdmin) {
    // One message of type "0" goes into both events. isAdmin() therefore follows the class of the
    // event and not the type of the message inside it.
    counted_ptr<KOSMessage> message = messageOfType("0");
    KOSAppMessageEvent app("A", message);
    KOSAdminMessageEvent admin(std::string("B"), message);
    EXPECT_FALSE(app.isAdmin());
    EXPECT_TRUE(admin.isAdmin());
    EXPECT_EQ("A", app.getConnectionName());
    EXPECT_TRUE(app.getMessage() == message);
    KOSAppMessageEvent copy(app);
    EXPECT_TRUE(copy.getMessage() == message);
    EXPECT_EQ("A", copy.getConnectionName());
}

TEST(KOSEventTest, StateEventsShareTheirState) {
    counted_ptr<KOSConnectionState> state(new KOSConnectionState(0x20));
    counted_ptr<KOSEvent> event(new KOSConnectionStateEvent("A", state));
    counted_ptr<KOSEvent> other(event);
    // The state is reachable only through the derived type. With references, dynamic_cast throws
    // std::bad_cast on a mismatch, so there is no null result to check.
    const auto& first = dynamic_cast<const KOSConnectionStateEvent&>(*event);
    const auto& second = dynamic_cast<const KOSConnectionStateEvent&>(*other);
    EXPECT_TRUE(first.getConnectionState() == second.getConnectionState());
    // A state event has no message, so code that handles events through the base class must expect
    // an empty pointer here.
    EXPECT_TRUE(event->getMessage().isNull());
    EXPECT_FALSE(event->isAdmin());
}

TEST(KOSEventTest, TextForms) {
    std::ostringstream messageText;
    messageText << KOSAppMessageEvent("A", messageOfType("D"));
    std::ostringstream body;
    body << KOSFieldGroup("D");
    // The body's text already ends in a line break and the event adds another, so the printed
    // event ends in an empty line. A state's text has no line break of its own and gets just the
    // one.
    EXPECT_EQ("Connection name: A\nMessage:\n" + body.str() + "\n", messageText.str());

    counted_ptr<KOSConnectionState> state(new KOSConnectionState(0x60));
    std::ostringstream stateText;
    stateText << KOSConnectionStateEvent("A", state);
    EXPECT_EQ("Connection name: A\nNew state is: " + textOf(*state) + "\n", stateText.str());
}

// The time of the last change prints in local time: the texts below are those of UTC,
// whatever zone the test runs in.
class KOSConnectionStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old zone is copied into a string because the setenv() call below may invalidate the
        // pointer that getenv() returned.
        if (const char* zone = std::getenv("TZ")) {
            savedZone_ = zone;
        }
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed variable; the same is needed after restoring it.
        tzset();
    }
    void TearDown() override {
        if (savedZone_) {
            setenv("TZ", savedZone_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty when TZ was not set at all. That differs from TZ set to an empty text, and TearDown()
    // restores each in its own way.
    std::optional<std::string> savedZone_;
};

TEST_F(KOSConnectionStateTest, EnterAndLeaveStampWholeSeconds) {
    KOSConnectionState state;
    EXPECT_EQ(0, state.getState());
    EXPECT_EQ(-1, state.getHeartbeats());
    state.enterState(0x20);
    state.enterState(0x40);
    // Entering a state adds its bit and keeps the others: 0x20 and 0x40 give 0x60.
    EXPECT_EQ(0x60, state.getState());
    const double stamped = state.getTimeLastStateChange();
    // The time is in milliseconds since 1970, so 1.6e12 is a moment in September 2020, and a
    // remainder of 0 by 1000 means whole seconds.
    EXPECT_GT(stamped, 1.6e12);
    EXPECT_EQ(0.0, std::fmod(stamped, 1000.0));
    // With false the bit is cleared, 0x60 becoming 0x40; with true it is added, 0x40 becoming
    // 0xC0.
    state.changeState(0x20, false);
    EXPECT_EQ(0x40, state.getState());
    state.changeState(0x80, true);
    EXPECT_EQ(0xC0, state.getState());

    state.setTimeLastStateChange(5.0);
    // Unlike entering a state, setState() replaces all bits at once and leaves the time of the
    // last change alone, so a caller must set that time itself.
    state.setState(0x10);
    EXPECT_EQ(0x10, state.getState());
    EXPECT_EQ(5.0, state.getTimeLastStateChange());
}

TEST_F(KOSConnectionStateTest, KeepsThirtyTwoBitValues) {
    KOSConnectionState state;
    state.setState(0x100000020L);  // bits beyond 32 are dropped
    EXPECT_EQ(0x20, state.getState());
    EXPECT_TRUE(state.isLinkActive());
    // Heartbeats outside the 32-bit range are held at the nearest limit, whereas the state above
    // is cut to its low 32 bits. Cutting would turn 2 to the power of 40 into 0.
    state.setHeartbeats(1L << 40);
    EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), state.getHeartbeats());
    state.setHeartbeats(-(1L << 40));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::min(), state.getHeartbeats());
    // The sign bit makes (state AND bits) negative: never active.
    state.setState(static_cast<long>(0x80000000u));
    EXPECT_FALSE(state.isStateActive(static_cast<long>(0x80000000u)));
}

TEST_F(KOSConnectionStateTest, PredicatesByBit) {
    const struct {
        long bit;
        bool (KOSConnectionState::*predicate)() const;
    } cases[] = {
        {0x10, &KOSConnectionState::isLoggedOut},     {0x20, &KOSConnectionState::isLinkActive},
        {0x40, &KOSConnectionState::isSessionActive}, {0x80, &KOSConnectionState::isMessagingIdle},
        {0x100, &KOSConnectionState::hasDisconnected}, {0x4000, &KOSConnectionState::isUnavailable},
        {0x20000, &KOSConnectionState::isOnHold},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE((KOSConnectionState(c.bit).*c.predicate)()) << c.bit;
        // Sets all bits except the one tested and the sign bit, for 0x10 that is 0x7fffffef, to
        // show that no other bit makes the predicate true.
        EXPECT_FALSE((KOSConnectionState(~c.bit & 0x7fffffff).*c.predicate)()) << c.bit;
    }
}

TEST_F(KOSConnectionStateTest, StateAndMessagingText) {
    // The first part says "on hold" only if the link bit 0x20 is missing: with both set the text
    // is "connected". Bit 0x40 decides the messaging part: when it is set the text is "idle" or
    // "active" depending on 0x80, and trouble bits such as 1024 are not listed. Without it the
    // trouble bits are listed in a fixed order that is not numeric, "broken" (1024) before "timed
    // out" (512).
    const struct {
        long state;
        const char* text;
    } cases[] = {
        {0x20 | 0x40 | 0x80, " [connected. Logged on] [Messaging: idle]"},
        {0x20 | 0x40, " [connected. Logged on] [Messaging: active]"},
        {0x40, " [disconnected. Logged on] [Messaging: active]"},
        {0x20, " [connected. Not logged on] [Messaging: ]"},
        {16 | 1024, " [disconnected. ] [Messaging: logged out, broken]"},
        {0x20000 | 512, " [on hold. ] [Messaging: timed out]"},
        {0x20 | 0x20000, " [connected. Not logged on] [Messaging: ]"},
        {16 | 512 | 1024 | 2048 | 4096 | 8192 | 16384,
         " [disconnected. ] [Messaging: logged out, broken, timed out, db error, crypt error, "
         "unreachable, unavailable]"},
        {0x40 | 16 | 1024, " [disconnected. Logged on] [Messaging: active]"},
    };
    for (const auto& c : cases) {
        const std::string text = textOf(KOSConnectionState(c.state));
        // Cuts the text before the address, so only the two parts that depend on the bits are
        // compared. The last-change time and the rest are left to the other tests.
        EXPECT_EQ(c.text, text.substr(0, text.find(" [Remote address"))) << c.state;
    }
}

TEST_F(KOSConnectionStateTest, WholeText) {
    // The constructor's time is in milliseconds: 1700000000000 is 1700000000 seconds, which is
    // 22:13:20 UTC on 14 November 2023.
    KOSConnectionState state(0x20 | 0x40 | 0x80, 1700000000000.0, "none");
    state.setRemoteAddress("10.0.0.1:9876");
    state.setLocalAddress("10.0.0.2:5000");
    state.setHeartbeats(30);
    EXPECT_EQ(" [connected. Logged on] [Messaging: idle] [Remote address: 10.0.0.1:9876]"
              " [Local address: 10.0.0.2:5000] [Last state change: Tue Nov 14 22:13:20 2023]"
              " [Heartbeat: 30] [Last error: none]",
              textOf(state));

    // A default state prints time 0 as the start of 1970 and a heartbeat of -1; there is no
    // special wording for values that were never set.
    EXPECT_EQ(" [disconnected. ] [Messaging: ] [Remote address: ] [Local address: ]"
              " [Last state change: Thu Jan  1 00:00:00 1970] [Heartbeat: -1] [Last error: ]",
              textOf(KOSConnectionState()));
}

TEST_F(KOSConnectionStateTest, LongTextsShowTheirLength) {
    KOSConnectionState state;
    state.setRemoteAddress(std::string(3000, 'r'));
    // The longest text printed in full is 2047 characters. From 2048 on, the length is printed in
    // place of the text, as the last error shows.
    state.setLocalAddress(std::string(2047, 'l'));
    state.setLastError(std::string(2048, 'e'));
    const std::string text = textOf(state);
    EXPECT_NE(std::string::npos, text.find(" [Remote address:  length = 3000]"));
    EXPECT_NE(std::string::npos,
              text.find(" [Local address: " + std::string(2047, 'l') + "]"));
    EXPECT_NE(std::string::npos, text.find(" [Last error:  length = 2048]"));
}

TEST_F(KOSConnectionStateTest, TimeOfLastChangeRoundsToSecondsOrIsReportedWrong) {
    // Milliseconds are rounded to the nearest second, not cut off: 1499 gives second 1 and 1500
    // gives second 2. Times far out of range, in either direction, print as a message with the raw
    // number instead of a date.
    const struct {
        double time;
        const char* text;
    } cases[] = {
        {1499.0, "[Last state change: Thu Jan  1 00:00:01 1970]"},
        {1500.0, "[Last state change: Thu Jan  1 00:00:02 1970]"},
        {1e30, "[Last state change: wrong time is provided (1e+30)]"},
        {-1e30, "[Last state change: wrong time is provided (-1e+30)]"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(std::string::npos, textOf(KOSConnectionState(0, c.time)).find(c.text))
            << textOf(KOSConnectionState(0, c.time));
    }
}

}  // namespace
