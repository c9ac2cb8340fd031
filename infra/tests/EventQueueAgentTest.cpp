// EventQueueAgent with the real libsysglue.so holding the native log level, and, built into a
// second program with UNBOUND_LOGGER, with a library that carries sysglue's name but not its
// export, so that every trace fails to bind the level.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "infra/EventQueueAgent.h"
#include "infra/InfraException.h"
#include "infra/Logger.h"
#include "infra/UtilityFunctions.h"
#include "infra/pt/pt.h"
#ifndef UNBOUND_LOGGER
#include "NativeLogLevelTest.h"
#endif

namespace {

void* asEvent(std::intptr_t value) { return reinterpret_cast<void*>(value); }

// Records the agent's operations, each with the thread it ran on.
class RecordingAgent : public EventQueueAgent {
public:
    explicit RecordingAgent(IQueueStat* stat = nullptr) : EventQueueAgent("recording", stat) {}
    // The dispatcher thread calls this object's operations until the queue has stopped.
    ~RecordingAgent() override { stop(); }

    void processEvent(void* event) override {
        record("process " + std::to_string(reinterpret_cast<std::intptr_t>(event)));
    }
    void cancelEvent(void* event) override {
        record("cancel " + std::to_string(reinterpret_cast<std::intptr_t>(event)));
    }
    void threadStarted() override { record(isStarted() ? "started twice" : "started"); }
    void threadStopped() override { record(isStarted() ? "stopped" : "stopped twice"); }

    std::vector<std::string> calls(std::size_t count = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
        return calls_;
    }
    std::vector<unsigned> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        threads_.push_back(pt::currentThreadId());
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<unsigned> threads_;
};

// What the agent's life cycle hands to its operations does not depend on whether it can trace.
void checkLifeCycle() {
    RecordingAgent agent;
    EXPECT_EQ(agent.getName(), "recording");
    EXPECT_FALSE(agent.isStarted());
    agent.postEvent(asEvent(1));
    agent.start();
    EXPECT_TRUE(agent.isStarted());
    agent.postEvent(asEvent(2));
    EXPECT_EQ(agent.calls(3), (std::vector<std::string>{"started", "process 1", "process 2"}));
    agent.stop();
    EXPECT_FALSE(agent.isStarted());
    agent.postEvent(asEvent(3));
    agent.postEvent(asEvent(4));
    agent.cancelPendingEvents();
    EXPECT_EQ(agent.calls(), (std::vector<std::string>{"started", "process 1", "process 2",
                                                       "stopped", "cancel 3", "cancel 4"}));
    // Hooks and deliveries on the dispatcher thread, cancels on the caller's.
    const unsigned self = pt::currentThreadId();
    const auto threads = agent.threads();
    ASSERT_EQ(threads.size(), 6u);
    EXPECT_NE(threads[0], self);
    EXPECT_EQ(std::vector<unsigned>(threads.begin(), threads.begin() + 4),
              std::vector<unsigned>(4, threads[0]));
    EXPECT_EQ(threads[4], self);
    EXPECT_EQ(threads[5], self);
}

#ifndef UNBOUND_LOGGER

class EventQueueAgentTest : public NativeLogLevelTest {};

TEST_F(EventQueueAgentTest, HandsEventsAndThreadHooksToTheSubclass) { checkLifeCycle(); }

TEST_F(EventQueueAgentTest, TracesEachStepAsADebugLineOfItsOwn) {
    testing::internal::CaptureStdout();
    {
        EventQueueAgent agent("plain", nullptr);
        agent.start();
        agent.stop();
        agent.postEvent(asEvent(1));
        agent.cancelPendingEvents();
    }
    const std::string out = testing::internal::GetCapturedStdout();

    // "DEBUG: [<time>] [<tid>] [<tid>] [<local time>] <text>"
    const std::regex line(R"(DEBUG: \[[^\]]+\] \[(\d+)\] \[(\d+)\] \[[^\]]+\] (.*))");
    const std::string self = std::to_string(UtilityFunctions::getSmartThreadId());
    std::vector<std::string> texts;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        EXPECT_EQ(match[1], match[2]);
        const bool onDispatcher = text.find("Hook") != std::string::npos ||
                                  text.find("hook") != std::string::npos ||
                                  text.find("thread") != std::string::npos;
        EXPECT_EQ(match[1] != self, onDispatcher) << text;
        texts.push_back(match[3]);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "+ starting event queue", "+ startingHook",
                         "+ EventQueueAgent::threadStarted", "- EventQueueAgent::threadStarted",
                         "- startingHook", "- starting event queue", "+ stopping event queue",
                         "+ stopping hook", "+ EventQueueAgent::threadStopped",
                         "- EventQueueAgent::threadStopped", "- stopping hook",
                         "- stopping event queue", "EventQueueAgent::cancelEvent()",
                         "+ EventQueueAgent::~EventQueueAgent",
                         "- EventQueueAgent::~EventQueueAgent"}));
}

TEST_F(EventQueueAgentTest, TracesFollowTheNativeLogLevel) {
    setNativeLevel(0);
    testing::internal::CaptureStdout();
    {
        EventQueueAgent agent("quiet", nullptr);
        agent.start();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

#else

TEST(EventQueueAgentUnboundTest, WorksWhenTheLogLevelCannotBeBound) {
    // Loaded first under sysglue's name: the Logger's binding finds this library and misses
    // subscribeLogger in it.
    ASSERT_NE(dlopen(UNBOUND_LOGGER, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
    testing::internal::CaptureStdout();
    EXPECT_THROW(Logger::getGlobalLogLevel(), InfraException);
    EXPECT_NO_THROW(checkLifeCycle());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("DEBUG: ["), std::string::npos);
    EXPECT_NE(out.find("-DLL::find: failed"), std::string::npos);
}

#endif

}  // namespace
