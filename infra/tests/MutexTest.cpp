/*
 * Exercises recursive locking, ownership by thread, the initialise and uninitialise cycle and the
 * scoped Guard. A recursive mutex lets its holder in again, so only a second thread can show
 * whether it is free; HoldingThread plays that part, and its constructor returns once the lock
 * attempt is over. Exclusion is tested with plain counters that lose updates when it fails, and
 * Guard with a mutex that merely counts calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "infra/Mutex.h"

namespace {

// Holds `target` on its own thread until release() is called.
class HoldingThread {
public:
    // The target is locked before mutex_ is taken, and unlocked on this same thread, since another
    // thread's unlock is refused.
    explicit HoldingThread(IMutex& target) : thread_([this, &target] {
        const bool locked = target.lock();
        std::unique_lock<std::mutex> lock(mutex_);
        locked_ = locked;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        unlocked_ = target.unlock();
    }) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a notification sent before this wait began. If the target never
        // becomes free, the constructor blocks here.
        changed_.wait(lock, [this] { return held_; });
    }
    ~HoldingThread() { release(); }

    bool locked() const { return locked_; }
    // May be called again, as the destructor does after an explicit release: the thread is then no
    // longer joinable and the stored answer is returned.
    bool release() {
        if (thread_.joinable()) {
            {
                // This lock must end before the join, because the parked thread needs mutex_ to
                // leave its wait; holding it would deadlock.
                std::lock_guard<std::mutex> lock(mutex_);
                released_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
        return unlocked_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    bool locked_ = false;
    bool unlocked_ = false;
    // Declared last on purpose: members are initialised in declaration order, so the mutex,
    // condition and flags exist before the thread starts using them.
    std::thread thread_;
};

TEST(SimpleMutexTest, LockAndUnlockActOnlyWhileInitialised) {
    SimpleMutex mutex;
    EXPECT_FALSE(mutex.isInitialised());
    EXPECT_FALSE(mutex.lock());
    EXPECT_FALSE(mutex.unlock());
    EXPECT_TRUE(mutex.initialize());
    // Initialising twice is not counted: the single uninitialize below undoes both.
    EXPECT_TRUE(mutex.initialize());
    EXPECT_TRUE(mutex.isInitialised());
    EXPECT_TRUE(mutex.lock());
    EXPECT_TRUE(mutex.unlock());
    EXPECT_FALSE(mutex.unlock()) << "released more often than locked";
    EXPECT_TRUE(mutex.uninitialize());
    EXPECT_FALSE(mutex.isInitialised());
    EXPECT_FALSE(mutex.lock());
    EXPECT_TRUE(mutex.uninitialize());
}

TEST(SimpleMutexTest, ReentrantOnOneThreadAndFreeAfterMatchingUnlocks) {
    AutoMutex mutex;
    ASSERT_TRUE(mutex.isInitialised());
    EXPECT_TRUE(mutex.lock());
    EXPECT_TRUE(mutex.lock());
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(mutex.unlock());
    HoldingThread other(mutex);
    EXPECT_TRUE(other.locked());
    EXPECT_TRUE(other.release());
}

TEST(SimpleMutexTest, AnotherThreadWaitsForTheLastUnlock) {
    AutoMutex mutex;
    ASSERT_TRUE(mutex.lock());
    ASSERT_TRUE(mutex.lock());
    std::atomic<bool> finallyUnlocked{false};
    std::atomic<bool> waiting{false};
    bool sawFinalUnlock = false;
    std::thread other([&] {
        waiting = true;
        mutex.lock();
        // A plain bool is enough here, as the test reads it only after the join.
        sawFinalUnlock = finallyUnlocked;
        mutex.unlock();
    });
    while (!waiting) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(mutex.unlock());  // still held once: the other thread must go on waiting
    // Gives the other thread time to get in wrongly; it would then record false.
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
    }
    // Set before the last unlock, so a thread that gets the mutex through that unlock is bound to
    // read true.
    finallyUnlocked = true;
    EXPECT_TRUE(mutex.unlock());
    other.join();
    EXPECT_TRUE(sawFinalUnlock);
}

TEST(SimpleMutexTest, OnlyTheHolderMayUnlock) {
    AutoMutex mutex;
    HoldingThread other(mutex);
    // The refused unlock must leave the other thread's hold intact, which its own successful
    // release then confirms.
    EXPECT_FALSE(mutex.unlock());
    EXPECT_TRUE(other.release());
    EXPECT_TRUE(mutex.lock());
    EXPECT_TRUE(mutex.unlock());
}

TEST(SimpleMutexTest, ExclusiveAcrossThreads) {
    AutoMutex mutex;
    long counter = 0;  // deliberately unsynchronised but for the mutex
    constexpr int rounds = 20000;
    auto work = [&] {
        for (int i = 0; i < rounds; ++i) {
            Guard outer(&mutex);
            Guard inner(&mutex);
            // Reading and writing in separate steps lets an overlapping thread overwrite an
            // update. With exclusion, two threads of 20000 rounds give exactly 40000.
            const long seen = counter;
            counter = seen + 1;
        }
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    EXPECT_EQ(counter, 2L * rounds);
}

TEST(SimpleMutexTest, UninitializeReleasesOwnHoldsButNotAnotherThreads) {
    SimpleMutex mutex;
    ASSERT_TRUE(mutex.initialize());
    {
        HoldingThread other(mutex);
        EXPECT_FALSE(mutex.uninitialize()) << "destroyed while another thread holds it";
        EXPECT_TRUE(mutex.isInitialised());
        EXPECT_TRUE(other.release());
    }
    EXPECT_TRUE(mutex.lock());
    EXPECT_TRUE(mutex.lock());
    // One call lets go of both holds taken above.
    EXPECT_TRUE(mutex.uninitialize());
    EXPECT_FALSE(mutex.isInitialised());
    // A fresh mutex after re-initialising is free for another thread.
    ASSERT_TRUE(mutex.initialize());
    // Declared after the mutex, so it is destroyed first and has unlocked by the time the mutex
    // goes.
    HoldingThread other(mutex);
    EXPECT_TRUE(other.locked());
}

TEST(SimpleMutexTest, DestroyedWhileHeldByTheDestroyingThread) {
    // Destroying a held pthread mutex is undefined; the destructors uninitialise, which lets
    // go of the destroying thread's holds first. What must hold after it: the mutex is
    // released and destroyed, and refuses use until it is initialised again.
    AutoMutex held;
    ASSERT_TRUE(held.lock());
    ASSERT_TRUE(held.lock());
    ASSERT_TRUE(held.uninitialize());
    EXPECT_FALSE(held.isInitialised());
    EXPECT_FALSE(held.lock());
    EXPECT_FALSE(held.unlock());
    ASSERT_TRUE(held.initialize());
    {
        HoldingThread other(held);
        EXPECT_TRUE(other.locked()) << "another thread takes it at once";
    }

    // The destructors themselves, on mutexes the destroying thread holds; the sanitizer runs
    // watch what becomes of the held pthread mutexes.
    auto* mutex = new AutoMutex;
    ASSERT_TRUE(mutex->lock());
    ASSERT_TRUE(mutex->lock());
    delete mutex;
    auto* simple = new SimpleMutex;
    ASSERT_TRUE(simple->initialize());
    ASSERT_TRUE(simple->lock());
    delete simple;
}

// Records what a Guard does to its mutex.
class RecordingMutex : public IMutex {
public:
    bool initialize() override { return true; }
    bool uninitialize() override { return true; }
    bool lock() override {
        ++locks;
        return true;
    }
    bool unlock() override {
        ++unlocks;
        return true;
    }
    bool isInitialised() const override { return true; }

    int locks = 0;
    int unlocks = 0;
};

TEST(GuardTest, LocksForItsScope) {
    RecordingMutex mutex;
    {
        Guard guard(&mutex);
        EXPECT_EQ(mutex.locks, 1);
        EXPECT_EQ(mutex.unlocks, 0);
    }
    EXPECT_EQ(mutex.unlocks, 1);
}

TEST(GuardTest, NullMutexIsReportedOnConstructionAndDestruction) {
    testing::internal::CaptureStdout();
    { Guard guard(nullptr); }
    const std::string warning = "\n\n\n\n\n!!!!!! Guard: &mutex = NULL!!!\n\n\n\n\n";
    // The text is expected twice, once from the constructor and once from the destructor.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), warning + warning);
}

class Counter : public LockableParent {
public:
    long value = 0;
};

TEST(LockableParentTest, LockIsRecursiveAndExclusive) {
    Counter counter;
    EXPECT_TRUE(counter.lock());
    EXPECT_TRUE(counter.lock());
    // Both holds must be released here, or the threads below would wait forever.
    EXPECT_TRUE(counter.unlock());
    EXPECT_TRUE(counter.unlock());
    constexpr int rounds = 20000;
    auto work = [&] {
        for (int i = 0; i < rounds; ++i) {
            counter.lock();
            counter.value = counter.value + 1;
            counter.unlock();
        }
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    EXPECT_EQ(counter.value, 2L * rounds);
}

}  // namespace
