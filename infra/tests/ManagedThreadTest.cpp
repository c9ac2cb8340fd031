#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <unistd.h>

#include "infra/ManagedThread.h"
#include "infra/pt/pt.h"
#include "Eventually.h"

namespace {

// Waits for the stop request and records what the protected calls answered.
class StopWaiter : public ManagedThread {
public:
    StopWaiter(MemoryPolicy policy, std::atomic<bool>* destroyed = nullptr)
        : ManagedThread(policy), destroyed_(destroyed) {}
    ~StopWaiter() override {
        if (destroyed_ != nullptr) {
            destroyed_->store(true);
        }
    }
    void onExecute() override {
        running = true;
        stopSeen = waitForStopRequest(-1);
        // The signal was consumed; the request stays.
        consumed = !waitForStopRequest(0);
        stillRequested = isRequestedToStop();
        returned = true;
    }

    std::atomic<bool> running{false};
    std::atomic<bool> returned{false};
    bool stopSeen = false;
    bool consumed = false;
    bool stillRequested = false;

private:
    std::atomic<bool>* destroyed_;
};

TEST(ManagedThreadTest, StartAndStopHandshakes) {
    StopWaiter thread(ManagedThread::DELETED_BY_OWNER);
    thread.synchronizedStart();
    EXPECT_TRUE(eventually([&] { return thread.running.load(); }));
    EXPECT_FALSE(thread.returned);
    thread.synchronizedStop();
    EXPECT_TRUE(thread.returned);
    EXPECT_TRUE(thread.stopSeen);
    EXPECT_TRUE(thread.consumed);
    EXPECT_TRUE(thread.stillRequested);
    thread.synchronizedStop();
    thread.waitForFinish();
}

TEST(ManagedThreadTest, DeleteOnExitObjectsAreGoneWhenStopReturns) {
    const int liveBefore = pt::load(&pt::liveObjectCount);
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> destroyed{false};
        auto* thread = new StopWaiter(ManagedThread::DELETE_ON_EXIT, &destroyed);
        thread->synchronizedStart();
        thread->synchronizedStop();
        EXPECT_TRUE(destroyed);
    }
    for (int round = 0; round < 50; ++round) {
        // A body that returns at once: the thread may be gone before synchronizedStart is.
        std::atomic<bool> destroyed{false};
        class Quick : public ManagedThread {
        public:
            explicit Quick(std::atomic<bool>* destroyed)
                : ManagedThread(DELETE_ON_EXIT), destroyed_(destroyed) {}
            ~Quick() override { destroyed_->store(true); }

        private:
            std::atomic<bool>* destroyed_;
        };
        (new Quick(&destroyed))->synchronizedStart();
        EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
    }
    // A DELETE_ON_EXIT thread that never started is deleted by its owner.
    delete new StopWaiter(ManagedThread::DELETE_ON_EXIT);
    EXPECT_TRUE(eventually([&] { return pt::load(&pt::liveObjectCount) == liveBefore; }));
}

// A body that takes one step per release of `steps`, calling waitForResume() before counting it.
class Stepper : public ManagedThread {
public:
    Stepper() : ManagedThread(DELETED_BY_OWNER) {}
    void onExecute() override {
        while (!isRequestedToStop()) {
            if (!steps.wait(5)) {
                continue;
            }
            pausedWhenStepping = isRequestedToPause();
            waitForResume();
            ++passed;
        }
    }

    bool pauseRequested() const { return isRequestedToPause(); }

    pt::timedsem steps{0};
    std::atomic<int> passed{0};
    std::atomic<bool> pausedWhenStepping{false};
};

// synchronizedPause on another thread; the body steps into its pause point only once the pause
// is requested. synchronizedPause must not return before that.
void pauseThenStep(Stepper& thread) {
    std::atomic<bool> pauseReturned{false};
    std::thread pauser([&] {
        thread.synchronizedPause();
        pauseReturned = true;
    });
    EXPECT_TRUE(eventually([&] { return thread.pauseRequested(); }));
    pt::sleep(20);
    EXPECT_FALSE(pauseReturned) << "returned before the body reached waitForResume";
    thread.steps.release();
    pauser.join();
}

TEST(ManagedThreadTest, SynchronizedPauseParksTheBodyUntilResume) {
    Stepper thread;
    thread.synchronizedStart();
    pauseThenStep(thread);
    EXPECT_TRUE(thread.pausedWhenStepping);
    pt::sleep(20);
    EXPECT_EQ(thread.passed, 0) << "the body went on while paused";
    thread.resume();
    EXPECT_TRUE(eventually([&] { return thread.passed == 1; }));

    // Stopping a parked body resumes it.
    pauseThenStep(thread);
    thread.synchronizedStop();
    EXPECT_EQ(thread.passed, 2);
}

// A thread that was never started and one that has finished give the same answer: the pause
// is requested and synchronizedPause returns at once. Each runs on a thread of its own, left
// behind (with its object) should it hang, so that a hang fails the test instead of blocking it.
TEST(ManagedThreadTest, SynchronizedPauseOfAThreadNotRunningReturnsAtOnce) {
    auto* finished = new Stepper;
    finished->synchronizedStart();
    finished->synchronizedStop();
    auto* neverStarted = new Stepper;
    for (Stepper* thread : {finished, neverStarted}) {
        auto returned = std::make_shared<std::atomic<bool>>(false);
        std::thread([thread, returned] {
            thread->synchronizedPause();
            returned->store(true);
        }).detach();
        ASSERT_TRUE(eventually([&] { return returned->load(); }))
            << (thread == finished ? "finished" : "never started");
        EXPECT_TRUE(thread->pauseRequested());
    }
    delete finished;
    delete neverStarted;
}

TEST(ManagedThreadTest, PauseRequestsLeaveNoStaleState) {
    Stepper thread;
    thread.synchronizedStart();

    // A resume before the body reached its pause point cancels the pause...
    thread.pause(-1);
    thread.resume();
    thread.steps.release();
    ASSERT_TRUE(eventually([&] { return thread.passed == 1; }));
    // ... and is not kept for the next pause.
    pauseThenStep(thread);
    pt::sleep(20);
    EXPECT_EQ(thread.passed, 1);
    thread.resume();
    ASSERT_TRUE(eventually([&] { return thread.passed == 2; }));

    // A plain pause that timed out leaves no acknowledgement behind: a synchronized pause
    // after it still waits for the body to park.
    thread.pause(1);
    thread.steps.release();
    ASSERT_TRUE(eventually([&] { return thread.passed == 3; }));
    pauseThenStep(thread);
    EXPECT_EQ(thread.passed, 3);
    thread.synchronizedStop();
    EXPECT_EQ(thread.passed, 4);
}

TEST(ManagedThreadTest, BodyThatThrowsIsReportedAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    class Thrower : public ManagedThread {
    public:
        Thrower() : ManagedThread(DELETED_BY_OWNER) {}
        void onExecute() override { throw 1; }
    };
    EXPECT_DEATH(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the report goes to standard output
            Thrower thread;
            thread.synchronizedStart();
            thread.waitForFinish();
        },
        "ManagedThreadImpl::cleanup\\(\\) - THREAD [0-9]+ has exited ABNORMALY\n");
}

}  // namespace
