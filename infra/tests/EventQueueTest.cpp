/*
 * Drives EventQueue from several threads and checks delivery order, start and stop, cancelling and
 * the blocking of posters. Events are integers carried in pointers, so a test can compare what
 * RecordingDispatcher was handed with what it posted. SwitchableStat steers the queue through its
 * busy and ready answers, and Poster makes a post that may block on a thread of its own. Tests
 * wait for the dispatcher thread through processed(count) or eventually. Dispatcher and statistics
 * are declared before the queue, so that they outlive it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "infra/EventQueue.h"
#include "infra/pt/pt.h"
#include "Eventually.h"

namespace {

// The pointer is only a carrier for the number and is never dereferenced here. Zero becomes the
// null event.
void* asEvent(std::intptr_t value) { return reinterpret_cast<void*>(value); }
std::intptr_t asValue(void* event) { return reinterpret_cast<std::intptr_t>(event); }

// Records what a queue hands over, and on which thread.
class RecordingDispatcher : public IEventDispatcher, public IEventQueueThreadHooks {
public:
    void processEvent(void* event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        processed_.push_back(asValue(event));
        threads_.push_back(pt::currentThreadId());
        changed_.notify_all();
        // Throws only after the event is recorded and announced, so a failing event still counts
        // in processed(). The lock guard frees the mutex as the exception leaves.
        if (asValue(event) == throwOn_) {
            throw std::runtime_error("handler failed");
        }
    }
    // Does not notify: the tests read cancelled() after cancelPendingEvents has returned on their
    // own thread.
    void cancelEvent(void* event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_.push_back(asValue(event));
    }
    void dispatcherThreadStartedHook() override {
        std::lock_guard<std::mutex> lock(mutex_);
        hookCalls_.push_back("started");
        hookThread_ = pt::currentThreadId();
    }
    void dispatcherThreadStoppedHook() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Compares with the thread noted by the last start hook, so a stop hook run on another
        // thread shows up as a different text.
        hookCalls_.push_back(pt::currentThreadId() == hookThread_ ? "stopped" : "stopped elsewhere");
    }

    // Writes without the lock, so call it before the queue starts dispatching.
    void throwOn(std::intptr_t value) { throwOn_ = value; }
    // Waits (at most 10 s) until count events were processed; what was processed.
    std::vector<std::intptr_t> processed(std::size_t count = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        // With a count of 0 the condition holds at once and this is a plain snapshot. After a
        // time-out the shorter list is returned, so the caller's comparison fails instead of
        // hanging.
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return processed_.size() >= count; });
        return processed_;
    }
    std::vector<std::intptr_t> cancelled() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancelled_;
    }
    std::vector<unsigned> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    std::vector<std::string> hookCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return hookCalls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::intptr_t> processed_;
    std::vector<std::intptr_t> cancelled_;
    std::vector<unsigned> threads_;
    std::vector<std::string> hookCalls_;
    unsigned hookThread_ = 0;
    std::intptr_t throwOn_ = -1;
};

// Statistics whose busy and ready answers the test sets.
class SwitchableStat : public IQueueStat {
public:
    std::string getDiagnosticName() const override { return "switchable"; }
    std::string getDiagnosticState() const override { return ""; }
    void resetDiagnostics() override {}
    // Keeps a running total of the changes reported by the queue, which lets a test see that a
    // post has been counted even while the poster is still blocked.
    void queueSizeChanged(int change) override { size += change; }
    void queueCleared() override {
        size = 0;
        ++clears;
    }
    bool isBusy() const override { return busy; }
    bool isReady() const override { return ready; }

    // Atomic because the test thread changes or reads these while posters and the dispatcher
    // thread use them.
    std::atomic<int> size{0};
    std::atomic<int> clears{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> ready{true};
};

// Posts one event on a thread of its own and tells when postEvent has returned.
class Poster {
public:
    Poster(EventQueue& queue, std::intptr_t value)
        : thread_([this, &queue, value] {
              queue.postEvent(asEvent(value));
              returned_ = true;
          }) {}
    ~Poster() { thread_.join(); }
    bool returned() const { return returned_; }
    void join() { thread_.join(); }

private:
    // Must stay declared before thread_: members are initialised in this order, and the thread
    // writes the flag as soon as it runs.
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

TEST(EventQueueTest, DeliversEachPostersEventsInOrderOnOneDispatcherThread) {
    RecordingDispatcher dispatcher;
    EventQueue queue(dispatcher, "orders");
    EXPECT_EQ(queue.getName(), "orders");
    queue.startDispatching();
    constexpr int kPosters = 4;
    constexpr int kEach = 300;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i) {
                // Thousands name the poster and the rest its sequence: p = 3, i = 299 gives 3300,
                // and 3300 / 1000 is 3 again. This works while kEach stays below 1000.
                queue.postEvent(asEvent(p * 1000 + i + 1));
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    const auto processed = dispatcher.processed(kPosters * kEach);
    ASSERT_EQ(processed.size(), std::size_t{kPosters * kEach});
    std::vector<std::intptr_t> last(kPosters, 0);
    for (const std::intptr_t value : processed) {
        const auto p = static_cast<std::size_t>(value / 1000);
        // Events of different posters may interleave freely, so order is checked against the last
        // value of the same poster only.
        EXPECT_GT(value, last[p]) << "out of order";
        last[p] = value;
    }
    const auto threads = dispatcher.threads();
    EXPECT_NE(threads.front(), pt::currentThreadId());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()),
              static_cast<std::ptrdiff_t>(threads.size()));
}

TEST(EventQueueTest, EventsPostedWhileNotDispatchingAreDeliveredOnStart) {
    RecordingDispatcher dispatcher;
    EventQueue queue(dispatcher, "cycles", dispatcher, nullptr);
    queue.postEvent(asEvent(1));
    queue.postEvent(nullptr);  // an event like any other
    queue.postEvent(asEvent(2));
    queue.startDispatching();
    // The repeated start must neither begin a second thread nor run the start hook again; the hook
    // count at the end would show it.
    queue.startDispatching();
    EXPECT_EQ(dispatcher.processed(3), (std::vector<std::intptr_t>{1, 0, 2}));

    std::vector<std::intptr_t> expected{1, 0, 2};
    for (int cycle = 0; cycle < 20; ++cycle) {
        queue.stopDispatching();
        queue.stopDispatching();
        // Two fresh values per cycle: 10 and 11 in the first, 48 and 49 in the last.
        const std::intptr_t first = 10 + 2 * cycle;
        queue.postEvent(asEvent(first));
        queue.postEvent(asEvent(first + 1));
        // No dispatcher thread: nothing can have been delivered.
        EXPECT_EQ(dispatcher.processed().size(), expected.size());
        queue.startDispatching();
        expected.push_back(first);
        expected.push_back(first + 1);
        EXPECT_EQ(dispatcher.processed(expected.size()), expected);
    }
    queue.stopDispatching();
    // Every start hook is matched by a stop hook on the same thread, before the calls returned.
    const auto hooks = dispatcher.hookCalls();
    // One start before the loop, a stop and a start in each of 20 cycles, and one final stop: 21
    // pairs, 42 calls.
    ASSERT_EQ(hooks.size(), 42u);
    for (std::size_t i = 0; i < hooks.size(); i += 2) {
        EXPECT_EQ(hooks[i], "started");
        EXPECT_EQ(hooks[i + 1], "stopped");
    }
}

TEST(EventQueueTest, PostsThatEachWakeABusyThreadDoNotPileUp) {
    // Every event arrives while the one before it is being delivered, after the list went
    // empty: each post wakes the thread, which never comes to wait. More of them than the
    // wake-up semaphore could count.
    class Relay : public IEventDispatcher {
    public:
        void processEvent(void*) override {
            // Tells the test that this event has been taken, then holds the dispatcher thread
            // until the next event is in the list.
            taken.release();
            go.wait(-1);
            ++delivered;
        }
        pt::timedsem taken{0};
        pt::timedsem go{0};
        std::atomic<int> delivered{0};
    };
    Relay relay;
    EventQueue queue(relay, "relay");
    queue.startDispatching();
    // Above the semaphore's maximum count of 65535, past which a release ends the process.
    constexpr int kEvents = 70000;
    queue.postEvent(asEvent(1));
    for (int value = 2; value <= kEvents; ++value) {
        // The order matters: wait until the previous event is in the handler, post the next one,
        // and only then let the handler return.
        relay.taken.wait(-1);
        queue.postEvent(asEvent(value));
        relay.go.release();
    }
    // The last event has no successor, so it is let go without another post.
    relay.taken.wait(-1);
    relay.go.release();
    // Polled, because the handler counts an event only after go has let it through.
    EXPECT_TRUE(eventually([&] { return relay.delivered == kEvents; }));
}

TEST(EventQueueTest, ThrowingHandlerDoesNotStopTheNextEvent) {
    RecordingDispatcher dispatcher;
    dispatcher.throwOn(2);
    EventQueue queue(dispatcher, "throws");
    queue.startDispatching();
    for (int value = 1; value <= 3; ++value) {
        queue.postEvent(asEvent(value));
    }
    // Event 2 is recorded before its handler throws, so it appears here; 3 proves that the
    // dispatcher thread went on.
    EXPECT_EQ(dispatcher.processed(3), (std::vector<std::intptr_t>{1, 2, 3}));
}

TEST(EventQueueTest, CancelCallsCancelOncePerPendingEventInOrder) {
    RecordingDispatcher dispatcher;
    SwitchableStat stat;
    {
        EventQueue queue(dispatcher, "cancel", dispatcher, &stat);
        for (int value = 1; value <= 5; ++value) {
            queue.postEvent(asEvent(value));
        }
        // Nothing is dispatching yet, so all five posts are still pending and counted.
        EXPECT_EQ(stat.size, 5);
        queue.cancelPendingEvents();
        EXPECT_EQ(dispatcher.cancelled(), (std::vector<std::intptr_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(stat.clears, 1);
        queue.cancelPendingEvents();
        // The second cancel finds an empty list and must not hand over the same events again.
        EXPECT_EQ(dispatcher.cancelled().size(), 5u);

        queue.startDispatching();
        queue.postEvent(asEvent(6));
        EXPECT_EQ(dispatcher.processed(1), (std::vector<std::intptr_t>{6}));
        queue.stopDispatching();
        // Left pending at destruction: dropped without a cancel.
        queue.postEvent(asEvent(7));
    }
    EXPECT_EQ(dispatcher.cancelled().size(), 5u);
    EXPECT_EQ(dispatcher.processed().size(), 1u);
}

// A cancel on another thread while the dispatcher drains: every posted event is either
// delivered or cancelled, exactly once, and nothing else is delivered (a cancel between "is
// there an event?" and "take it" used to hand the dispatcher a null event).
TEST(EventQueueTest, CancelWhileDrainingDeliversOnlyWhatWasPostedAndNotCancelled) {
    RecordingDispatcher dispatcher;
    EventQueue queue(dispatcher, "race");
    queue.startDispatching();
    std::intptr_t posted = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
        queue.postEvent(asEvent(++posted));
        queue.postEvent(asEvent(++posted));
        queue.cancelPendingEvents();
        // Looks once every 1024 events, since each look copies the whole list. A null event
        // already decides the test, so the loop ends early.
        if ((posted & 0x3ff) == 0) {
            const std::vector<std::intptr_t> processed = dispatcher.processed();
            if (std::count(processed.begin(), processed.end(), 0) > 0) {
                break;
            }
        }
    }
    // Stop first: with no dispatcher thread left, the cancel below collects everything still
    // pending and both lists are final.
    queue.stopDispatching();
    queue.cancelPendingEvents();

    std::vector<std::intptr_t> seen = dispatcher.processed();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0) << "null events delivered";
    const std::vector<std::intptr_t> cancelled = dispatcher.cancelled();
    seen.insert(seen.end(), cancelled.begin(), cancelled.end());
    std::sort(seen.begin(), seen.end());
    std::vector<std::intptr_t> expected(static_cast<std::size_t>(posted));
    for (std::intptr_t value = 1; value <= posted; ++value) {
        expected[static_cast<std::size_t>(value - 1)] = value;
    }
    // Delivered and cancelled events together must be exactly 1 to posted. A lost event leaves a
    // gap, and one handed over twice appears twice.
    EXPECT_EQ(seen, expected);
}

TEST(EventQueueTest, BusyStatisticsBlockPostersUntilAReadyTake) {
    RecordingDispatcher dispatcher;
    SwitchableStat stat;
    EventQueue queue(dispatcher, "pressure", dispatcher, &stat);
    queue.postEvent(asEvent(1));  // not busy: returns at once
    stat.busy = true;
    stat.ready = false;
    Poster blocked(queue, 2);
    // A size of 2 shows that the second event is in the queue, although its poster has not
    // returned.
    ASSERT_TRUE(eventually([&] { return stat.size == 2; }));
    // Gives the poster time to return wrongly; without the pause the next check could pass merely
    // because its thread was slow.
    pt::sleep(20);
    EXPECT_FALSE(blocked.returned());

    // Events are taken, but while not ready nobody is let go.
    queue.startDispatching();
    EXPECT_EQ(dispatcher.processed(2).size(), 2u);
    pt::sleep(20);
    EXPECT_FALSE(blocked.returned());

    // One poster per event taken while ready.
    stat.ready = true;
    // Cleared before the post below, which runs on the test's own thread and would otherwise block
    // it.
    stat.busy = false;
    queue.postEvent(asEvent(3));
    EXPECT_TRUE(eventually([&] { return blocked.returned(); }));
    EXPECT_EQ(dispatcher.processed(3), (std::vector<std::intptr_t>{1, 2, 3}));
}

TEST(EventQueueTest, CancelReleasesEveryBlockedPoster) {
    RecordingDispatcher dispatcher;
    SwitchableStat stat;
    EventQueue queue(dispatcher, "release", dispatcher, &stat);
    stat.busy = true;
    {
        std::vector<std::unique_ptr<Poster>> posters;
        for (int value = 1; value <= 3; ++value) {
            // Held by pointer because the running thread keeps the Poster's address, so the object
            // must not move when the vector grows.
            posters.push_back(std::make_unique<Poster>(queue, value));
        }
        ASSERT_TRUE(eventually([&] { return stat.size == 3; }));
        queue.cancelPendingEvents();
        for (auto& poster : posters) {
            EXPECT_TRUE(eventually([&] { return poster->returned(); }));
        }
    }
    // Only the number is checked: the three threads post in no fixed order.
    EXPECT_EQ(dispatcher.cancelled().size(), 3u);
    // Nobody is counted as waiting any more: a later ready take releases no one twice.
    stat.busy = false;
    queue.startDispatching();
    queue.postEvent(asEvent(4));
    EXPECT_EQ(dispatcher.processed(1), (std::vector<std::intptr_t>{4}));
}

}  // namespace
