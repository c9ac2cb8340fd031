#pragma once

// Native objects handed to Java as a 64-bit handle (their address), and back.

#include <jni.h>

#include <cstdint>

template <class T>
jlong toHandle(T* object) {
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(object));
}

template <class T>
T* fromHandle(jlong handle) {
    return reinterpret_cast<T*>(static_cast<std::intptr_t>(handle));
}
