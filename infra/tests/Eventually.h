#pragma once

// For tests that wait on another thread: polls a condition every millisecond, for at most ten
// seconds; whether it came true.

#include "infra/pt/pt.h"

template <class Predicate>
bool eventually(Predicate predicate) {
    for (int spins = 0; spins < 10000; ++spins) {
        if (predicate()) {
            return true;
        }
        pt::sleep(1);
    }
    return predicate();
}
