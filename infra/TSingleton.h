#pragma once

// A process-wide instance of T, kept in T's static std::atomic<T*> T::Instance_ (which T makes
// visible to TSingleton<T>). The pointer does not own the instance. initialize and uninitialize are
// start-up and shut-down actions; getInstance may run on any thread.

#include <atomic>

#include "infra/InfraException.h"

template <class T>
class TSingleton {
public:
    // SingletonStateException "Currently uninitialized" when none is installed.
    static T& getInstance() {
        T* instance = T::Instance_.load(std::memory_order_acquire);
        if (instance == nullptr) {
            throw SingletonStateException("Currently uninitialized");
        }
        return *instance;
    }

    static bool isInitialized() { return T::Instance_.load(std::memory_order_acquire) != nullptr; }

    // Installs the instance; SingletonStateException when one is installed already or when it
    // is null.
    static void initialize(T* instance) {
        if (isInitialized()) {
            throw SingletonStateException("Currently initialized");
        }
        if (instance == nullptr) {
            throw SingletonStateException("Singleton instance cannot be null");
        }
        T::Instance_.store(instance, std::memory_order_release);
    }

    // Returns the installed instance and leaves it installed, so that values go on converting
    // after the one who installed it has gone. SingletonStateException when none is installed.
    static T* uninitialize() { return &getInstance(); }

protected:
    TSingleton() = default;
    TSingleton(const TSingleton&) = default;
    TSingleton& operator=(const TSingleton&) = default;
    virtual ~TSingleton() = default;
};
