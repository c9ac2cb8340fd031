#pragma once

// The system's lock: IMutex and its recursive implementation SimpleMutex, the self-initialising
// AutoMutex, the scoped Guard and LockableParent, a base class that carries its own mutex.

#include <atomic>
#include <iostream>
#include <thread>

#include <pthread.h>

class IMutex {
public:
    virtual ~IMutex();
    virtual bool initialize() = 0;
    virtual bool uninitialize() = 0;
    virtual bool lock() = 0;
    virtual bool unlock() = 0;
    virtual bool isInitialised() const = 0;

    IMutex(const IMutex&) = delete;
    IMutex& operator=(const IMutex&) = delete;

protected:
    IMutex() = default;
};

// A recursive mutex: the owning thread may lock again, and each lock() is matched by one
// unlock(). It waits without a time-out and has no try-lock. lock() and unlock() act only
// while the mutex is initialised and return false otherwise.
class SimpleMutex : public IMutex {
public:
    SimpleMutex();
    // Destroys the mutex when still initialised, first releasing every hold of the destroying
    // thread.
    ~SimpleMutex() override;

    // Creates the mutex when not yet initialised; false when the platform refuses to create it.
    // A second call does nothing and returns true.
    bool initialize() override;
    // Destroys the mutex (releasing the calling thread's holds first) and clears the flag;
    // false when another thread still holds it, which leaves it initialised.
    bool uninitialize() override;
    bool lock() override;
    // False when not initialised or when the calling thread does not hold the mutex.
    bool unlock() override;
    bool isInitialised() const override;

private:
    void releaseOwnHolds();

    pthread_mutex_t mutex_;
    bool initialised_ = false;
    // The holding thread and its lock depth; the depth is touched only by the holder.
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
};

// A SimpleMutex that is initialised for its whole life.
class AutoMutex : public SimpleMutex {
public:
    AutoMutex();
    ~AutoMutex() override;
};

// Scoped lock over an IMutex. A null mutex is reported on standard output and nothing is locked.
class Guard {
public:
    explicit Guard(IMutex* mutex) : mutex_(mutex) {
        if (mutex_ == nullptr) {
            warnNull();
        } else {
            mutex_->lock();
        }
    }
    ~Guard() {
        if (mutex_ == nullptr) {
            warnNull();
        } else {
            mutex_->unlock();
        }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    static void warnNull() {
        std::cout << "\n\n\n\n\n!!!!!! Guard: &mutex = NULL!!!\n\n\n\n\n" << std::flush;
    }

    IMutex* mutex_;
};

// A base class that owns a recursive mutex living inside the object.
class LockableParent {
public:
    LockableParent();
    virtual ~LockableParent();
    virtual bool lock();
    virtual bool unlock();

    LockableParent(const LockableParent&) = delete;
    LockableParent& operator=(const LockableParent&) = delete;

private:
    AutoMutex mutex_;
};
