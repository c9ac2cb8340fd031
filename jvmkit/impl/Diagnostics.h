#pragma once

// Reporting inside jvmkit where an exception must not escape (destructors): one line on
// standard output instead.

#include <exception>
#include <iostream>
#include <string>

inline void reportSuppressed(const char* where, const std::exception& e) noexcept {
    try {
        std::string message = e.what();
        while (!message.empty() && message.back() == '\n') message.pop_back();
        std::cout << "Error/C: " << where << ": " << message << "\n" << std::flush;
    } catch (...) {
    }
}
