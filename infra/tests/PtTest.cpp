/*
 * Exercises the pt primitives from outside: atomic word operations, a counting semaphore with
 * time-outs, threads with a stop signal, and the error path that ends the process. The thread
 * tests go through FunctionThread, which runs a given function as its body and leaves plain fields
 * for the test to read after waitfor(). An autofree object cannot be read after its end, so its
 * destructor reports through an atomic flag that the test owns. Cases that end the process run in
 * a child, so a handler installed there leaves the parent's handler alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "infra/pt/pt.h"
#include "Eventually.h"

namespace {

// A pt::thread whose body is a function; records the thread it ran on and what ran after it.
class FunctionThread : public pt::thread {
public:
    // The flag behind deleted must outlive this object, since the destructor writes to it from
    // whichever thread does the deleting; null means nobody is told.
    FunctionThread(bool autofree, std::function<void(FunctionThread&)> body,
                   std::atomic<bool>* deleted = nullptr)
        : pt::thread(autofree), body_(std::move(body)), deleted_(deleted) {}
    ~FunctionThread() override {
        if (deleted_ != nullptr) {
            deleted_->store(true);
        }
    }

    // Written on the thread before it finishes; read after waitfor().
    unsigned ranOn = 0;
    int executions = 0;
    bool cleanedUpAfterBody = false;

protected:
    void execute() override {
        ranOn = pt::currentThreadId();
        ++executions;
        body_(*this);
    }
    // True only when the body has run exactly once before cleanup; a cleanup that came first would
    // see 0 and record false.
    void cleanup() override { cleanedUpAfterBody = executions == 1; }

private:
    std::function<void(FunctionThread&)> body_;
    std::atomic<bool>* deleted_;
};

void noBody(FunctionThread&) {}

// Has no time limit: a thread that fails to delete itself hangs the test instead of failing an
// expectation.
void waitUntil(const std::atomic<bool>& flag) {
    while (!flag.load()) {
        std::this_thread::yield();
    }
}

TEST(PtAtomicTest, WordOperationsReturnWhatTheySay) {
    int word = 0;
    // exchange returns the former value, so the second call gives 1 though the word does not
    // change; increment and decrement return the new value.
    EXPECT_EQ(pt::exchange(&word, 1), 0);
    EXPECT_EQ(pt::exchange(&word, 1), 1);
    word = 41;
    EXPECT_EQ(pt::increment(&word), 42);
    EXPECT_EQ(word, 42);
    EXPECT_EQ(pt::decrement(&word), 41);
    EXPECT_EQ(pt::load(&word), 41);

    int target = 7;
    void* pointer = nullptr;
    EXPECT_EQ(pt::exchange(&pointer, &target), nullptr);
    EXPECT_EQ(pt::exchange(&pointer, nullptr), &target);
}

TEST(PtAtomicTest, IncrementsFromSeveralThreadsAreNotLost) {
    // Neighbouring words share lock-table entries with each other's neighbours.
    int words[4] = {0, 0, 0, 0};
    std::vector<std::thread> threads;
    // Each of the four threads adds 5000 to a word and takes 5000 from words[0] again, so words[0]
    // ends at 0 and words[3] at 4 * 5000 = 20000; one lost update would change a total.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&words] {
            for (int i = 0; i < 5000; ++i) {
                for (int& word : words) {
                    pt::increment(&word);
                }
                pt::decrement(&words[0]);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[3], 20000);
}

TEST(PtTimedsemTest, CountsReleasesAndTimesOut) {
    pt::timedsem sem(0);
    EXPECT_FALSE(sem.wait(0));
    EXPECT_FALSE(sem.wait(20));
    // Releases made while nobody waits are counted: two of them satisfy two waits and the third
    // wait fails. A time-out of 0 only polls and -1 waits without limit.
    sem.release();
    sem.release();
    EXPECT_TRUE(sem.wait(0));
    EXPECT_TRUE(sem.wait(-1));
    EXPECT_FALSE(sem.wait(0));

    pt::timedsem two(2);
    EXPECT_TRUE(two.wait(0));
    EXPECT_TRUE(two.wait(0));
    EXPECT_FALSE(two.wait(0));
}

TEST(PtTimedsemTest, WaiterWithoutTimeOutIsReleasedByAnotherThread) {
    pt::timedsem sem(0);
    std::thread releaser([&sem] {
        pt::sleep(10);
        sem.release();
    });
    EXPECT_TRUE(sem.wait(-1));
    releaser.join();
}

TEST(PtTimedsemTest, WaiterMayDeleteTheSemaphoreAsSoonAsItIsReleased) {
    // The releaser may still be inside release() when the waiter returns and deletes the
    // semaphore; the sanitizers see any touch of freed memory.
    for (int round = 0; round < 200; ++round) {
        auto* sem = new pt::timedsem(0);
        std::thread releaser([sem] { sem->release(); });
        EXPECT_TRUE(sem->wait(-1));
        // Deleting before the join is the point: joining first would let release() finish and
        // remove the overlap under test.
        delete sem;
        releaser.join();
    }
}

TEST(PtThreadTest, RunsBodyThenCleanupOnItsOwnThreadOnce) {
    const int liveBefore = pt::load(&pt::liveObjectCount);
    {
        FunctionThread thread(false, noBody);
        EXPECT_EQ(thread.getId(), 0u);
        thread.start();
        thread.start();
        const unsigned id = thread.getId();
        EXPECT_NE(id, 0u);
        EXPECT_FALSE(pt::isCurrentThread(id));
        thread.waitfor();
        thread.waitfor();
        EXPECT_EQ(thread.ranOn, id);
        EXPECT_EQ(thread.executions, 1);
        EXPECT_TRUE(thread.cleanedUpAfterBody);
        EXPECT_TRUE(thread.isFinished());
    }
    EXPECT_EQ(pt::load(&pt::liveObjectCount), liveBefore);
}

TEST(PtThreadTest, StopSignalIsGivenOnceAndConsumedByTheWait) {
    FunctionThread thread(false, [](FunctionThread& self) {
        // The body waits for the stop signal, as a worker loop does.
        self.waitForSignal(-1);
    });
    thread.start();
    EXPECT_FALSE(thread.isSignalled());
    thread.signal();
    thread.signal();
    thread.waitfor();
    // The flag stays set after the body has used up the release, so isSignalled() and
    // waitForSignal() can give different answers.
    EXPECT_TRUE(thread.isSignalled());
    // The body consumed the single release; the second signal() added none.
    EXPECT_FALSE(thread.waitForSignal(0));
}

TEST(PtThreadTest, SignalBeforeWaitIsKept) {
    FunctionThread thread(false, noBody);
    thread.signal();
    EXPECT_TRUE(thread.waitForSignal(0));
    EXPECT_FALSE(thread.waitForSignal(0));
    EXPECT_TRUE(thread.isSignalled());
}

TEST(PtThreadTest, AutofreeThreadDeletesItselfAfterItsBody) {
    const int liveBefore = pt::load(&pt::liveObjectCount);
    for (int round = 0; round < 50; ++round) {
        // A body that ends at once: start() must be done with the object before it goes.
        std::atomic<bool> deleted{false};
        (new FunctionThread(true, noBody, &deleted))->start();
        waitUntil(deleted);
    }
    for (int round = 0; round < 100; ++round) {
        // The body ends as soon as it sees the signal: signal() must not touch the object
        // after setting the flag.
        std::atomic<bool> deleted{false};
        auto* thread = new FunctionThread(
            true, [](FunctionThread& self) { self.waitForSignal(-1); }, &deleted);
        thread->start();
        thread->signal();
        waitUntil(deleted);
    }
    // The flag is set in the derived destructor, before the bases (which count) have run.
    EXPECT_TRUE(eventually([&] { return pt::load(&pt::liveObjectCount) == liveBefore; }));
}

// ---- fatal paths, each in a child process ----------------------------------------------

class PtFatalTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Returns without exiting, yet the tests that install it expect an exit code: ending the process
// is left to fatalError().
void announcingHandler(int code, const char* message) {
    std::fprintf(stderr, "handler saw %x <%s>\n", static_cast<unsigned>(code), message);
    std::fflush(stderr);
}

TEST_F(PtFatalTest, DefaultHandlerWritesTheLineAndExitsWithTheCode) {
    // The line shows the code as five hex digits, while the exit status keeps the low eight bits:
    // 0xc0029 ends as 0x29.
    EXPECT_EXIT(pt::fatalError(pt::FATAL_SEMAPHORE, "Timed semaphore failed"),
                ::testing::ExitedWithCode(0x29),
                "^Internal error: Fatal \\[c0029\\]: Timed semaphore failed\n$");
    EXPECT_EXIT(pt::fatalError(0x12, "short"), ::testing::ExitedWithCode(0x12),
                "Fatal \\[00012\\]: short");
}

TEST_F(PtFatalTest, InstalledHandlerIsCalledInsteadAndCanBeRemoved) {
    EXPECT_EQ(pt::getFatalErrorHandler(), &pt::defaultFatalErrorHandler);
    EXPECT_EXIT(
        {
            EXPECT_EQ(pt::setFatalErrorHandler(&announcingHandler),
                      &pt::defaultFatalErrorHandler);
            pt::fatalError(pt::FATAL_THREAD_CREATE, "CreateThread() failed");
        },
        ::testing::ExitedWithCode(0x28), "^handler saw c0028 <CreateThread\\(\\) failed>\n$");
    EXPECT_EXIT(
        {
            pt::setFatalErrorHandler(nullptr);
            pt::fatalError(pt::FATAL_SEMAPHORE, "silent");
        },
        ::testing::ExitedWithCode(0x29), "^$");
    EXPECT_EQ(pt::getFatalErrorHandler(), &pt::defaultFatalErrorHandler);
}

TEST_F(PtFatalTest, MisusedWaitforAndOverfullSemaphoreAreFatal) {
    // The body blocks on a signal that is not given, so the autofree object still exists when
    // waitfor() is called on it.
    EXPECT_EXIT(
        {
            pt::setFatalErrorHandler(&announcingHandler);
            auto* thread = new FunctionThread(
                true, [](FunctionThread& self) { self.waitForSignal(-1); });
            thread->start();
            thread->waitfor();
        },
        ::testing::ExitedWithCode(0x30),
        "handler saw c0030 <Can not waitfor\\(\\) on an autofree thread>");
    // The body waits for its own thread. The sleep keeps the scope open, so the object is not
    // destroyed before the body gets there.
    EXPECT_EXIT(
        {
            FunctionThread thread(false, [](FunctionThread& self) { self.waitfor(); });
            thread.start();
            pt::sleep(10000);
        },
        ::testing::ExitedWithCode(0x2F), "Fatal \\[c002f\\]: Can not waitfor\\(\\) on myself");
    // From 65534 the two releases would make 65536, and going past the limit ends the process
    // instead of wrapping the count.
    EXPECT_EXIT(
        {
            pt::timedsem sem(65534);
            sem.release();
            sem.release();
        },
        ::testing::ExitedWithCode(0x29), "Fatal \\[c0029\\]: Timed semaphore failed");
}

TEST_F(PtFatalTest, ExceptionLeavingABodyEndsTheProcess) {
    EXPECT_DEATH(
        {
            FunctionThread thread(false, [](FunctionThread&) { throw 42; });
            thread.start();
            thread.waitfor();
        },
        "terminate");
}

}  // namespace
