// The native log level and its subscriber table, through the library's exports. The level
// names are read once per process, so each case runs in a probe process of its own.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sysglue/SysGlue.h"

extern char** environ;

namespace {

// The probe's output, run with nativeLoggerOutputLevel set to value (unset when null).
std::string runProbe(const char* value) {
    std::vector<std::string> texts;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "nativeLoggerOutputLevel=", 24) != 0) texts.emplace_back(*e);
    }
    if (value != nullptr) texts.push_back(std::string("nativeLoggerOutputLevel=") + value);
    std::vector<char*> env;
    for (auto& text : texts) env.push_back(text.data());
    env.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return "<no pipe>";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(SYSGLUE_LEVEL_PROBE), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, SYSGLUE_LEVEL_PROBE, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0) return "<not started>";
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

TEST(NativeLogLevelTest, LevelNamesReadOncePerProcess) {
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "1 1"}, {"none", "-1 -1"}, {"min", "0 0"},  {"default", "1 1"},
        {"max", "2 2"},   {"Max", "1 1"},    {"", "1 1"},     {"maximum", "1 1"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(runProbe(value), expected) << (value != nullptr ? value : "(unset)");
    }
}

// Fifty-two distinct callbacks, each counting its calls and remembering the last level.
constexpr std::size_t kCallbacks = 52;
std::array<std::atomic<int>, kCallbacks> calls{};
std::array<std::atomic<int>, kCallbacks> lastLevel{};

template <std::size_t I>
void countingCallback(int level) {
    ++calls[I];
    lastLevel[I] = level;
}

template <std::size_t... I>
constexpr std::array<LogLevelCallback, kCallbacks> makeCallbacks(std::index_sequence<I...>) {
    return {&countingCallback<I>...};
}
constexpr std::array<LogLevelCallback, kCallbacks> callbacks =
    makeCallbacks(std::make_index_sequence<kCallbacks>{});

void setLevel(int level) {
    Java_com_tavmoor_util_SystemUtilities_nativeSetNativeLogLevel(nullptr, nullptr, level);
}

void resetCounts() {
    for (auto& c : calls) c = 0;
    for (auto& l : lastLevel) l = -9;
}

// Each test leaves the table with freed slots only, so that the next one finds 50 to fill.
class SubscriberTest : public testing::Test {
protected:
    void SetUp() override { resetCounts(); }
    void TearDown() override {
        for (LogLevelCallback callback : callbacks) unsubscribeLogger(callback);
    }
};

TEST_F(SubscriberTest, FiftySlotsThenFreedSlotsAreReused) {
    setLevel(1);
    for (std::size_t i = 0; i < 51; ++i) EXPECT_EQ(subscribeLogger(callbacks[i]), 1);
    EXPECT_EQ(calls[0], 0);  // not called at subscription
    setLevel(2);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(calls[i], 1) << i;
        EXPECT_EQ(lastLevel[i], 2) << i;
    }
    EXPECT_EQ(calls[50], 0);  // the 51st was dropped

    unsubscribeLogger(callbacks[9]);
    unsubscribeLogger(callbacks[51]);  // never subscribed: nothing happens
    EXPECT_EQ(subscribeLogger(callbacks[51]), 2);
    resetCounts();
    setLevel(0);
    EXPECT_EQ(calls[9], 0);
    EXPECT_EQ(calls[51], 1);  // took the freed slot
    EXPECT_EQ(lastLevel[51], 0);
    EXPECT_EQ(calls[50], 0);
    EXPECT_EQ(Java_com_tavmoor_util_SystemUtilities_nativeGetNativeLogLevel(nullptr, nullptr), 0);
}

TEST_F(SubscriberTest, AnUnknownLevelIsReportedAndTheCurrentOneIsPushed) {
    setLevel(-1);
    subscribeLogger(callbacks[0]);
    testing::internal::CaptureStdout();
    setLevel(5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unknown log level value (5) is passed to sysglue.nativeSetNativeLogLevel(). "
              "Allowed values are: [-1,0,1,2].\n");
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(lastLevel[0], -1);
    EXPECT_EQ(Java_com_tavmoor_util_SystemUtilities_nativeGetNativeLogLevel(nullptr, nullptr), -1);
}

// Subscriptions from several threads at once never share a slot.
TEST_F(SubscriberTest, ConcurrentSubscribersEachGetASlot) {
    constexpr std::size_t kThreads = 5;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (std::size_t i = t; i < 50; i += kThreads) subscribeLogger(callbacks[i]);
        });
    }
    for (auto& thread : threads) thread.join();
    setLevel(1);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(calls[i], 1) << i;
}

}  // namespace
