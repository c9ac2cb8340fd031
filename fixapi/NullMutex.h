#pragma once

#include "infra/Mutex.h"

// A mutex that locks nothing: the engine proxy's call mutex for a thread-safe gateway.
class NullMutex : public IMutex {
public:
    NullMutex() = default;
    ~NullMutex() override;

    bool initialize() override { return true; }
    bool uninitialize() override { return true; }
    bool lock() override { return true; }
    bool unlock() override { return true; }
    bool isInitialised() const override { return true; }
};
