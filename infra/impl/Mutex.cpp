#include "infra/Mutex.h"

IMutex::~IMutex() = default;

SimpleMutex::SimpleMutex() = default;

SimpleMutex::~SimpleMutex() {
    // Destroying a locked pthread mutex is undefined: let go of this thread's holds first.
    // Should another thread still hold it, destruction fails and the mutex is left behind.
    uninitialize();
}

bool SimpleMutex::initialize() {
    if (initialised_) {
        return true;
    }
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return false;
    }
    const bool created = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                   pthread_mutex_init(&mutex_, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    initialised_ = created;
    return created;
}

void SimpleMutex::releaseOwnHolds() {
    while (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        unlock();
    }
}

bool SimpleMutex::uninitialize() {
    if (!initialised_) {
        return true;
    }
    releaseOwnHolds();
    // Destroying a mutex another thread holds is undefined: refuse instead.
    if (owner_.load(std::memory_order_relaxed) != std::thread::id() ||
        pthread_mutex_destroy(&mutex_) != 0) {
        return false;
    }
    initialised_ = false;
    return true;
}

bool SimpleMutex::lock() {
    if (!initialised_ || pthread_mutex_lock(&mutex_) != 0) {
        return false;
    }
    if (depth_++ == 0) {
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    return true;
}

bool SimpleMutex::unlock() {
    // Only the holder may release; the owner check also keeps depth_ the holder's own.
    if (!initialised_ || owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        return false;
    }
    if (--depth_ == 0) {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
    }
    return pthread_mutex_unlock(&mutex_) == 0;
}

bool SimpleMutex::isInitialised() const { return initialised_; }

AutoMutex::AutoMutex() { initialize(); }

AutoMutex::~AutoMutex() { uninitialize(); }

LockableParent::LockableParent() = default;

LockableParent::~LockableParent() = default;

bool LockableParent::lock() { return mutex_.lock(); }

bool LockableParent::unlock() { return mutex_.unlock(); }
