#pragma once

// A primitive Java array filled from native memory: built with n elements, filled through
// operator[], then converted once to a JavaObject, which copies the elements into the Java
// array with one region call. Later changes of the native buffer do not reach Java.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "fixapi/counted_ptr.h"
#include "jvmkit/Java.h"

// The native buffer is a new[] array, so its last owner must free it with delete[].
template <class E>
struct array_destroy_policy {
    void destroy(E* p) const { delete[] p; }
};

template <class E>
struct JavaPlainTraits;

#define KOS_PLAIN_TRAITS(E, A, Name)                                                             \
    template <>                                                                                  \
    struct JavaPlainTraits<E> {                                                                  \
        using Element = E;                                                                       \
        using Array = A;                                                                         \
        static A newArray(JNIEnv* env, jsize n) { return env->New##Name##Array(n); }             \
        static void copy(JNIEnv* env, A array, jsize n, const E* buffer) {                       \
            env->Set##Name##ArrayRegion(array, 0, n, buffer);                                    \
        }                                                                                        \
    };
KOS_PLAIN_TRAITS(jboolean, jbooleanArray, Boolean)
KOS_PLAIN_TRAITS(jint, jintArray, Int)
KOS_PLAIN_TRAITS(jlong, jlongArray, Long)
KOS_PLAIN_TRAITS(jdouble, jdoubleArray, Double)
#undef KOS_PLAIN_TRAITS

template <class Traits>
class JavaPlainArray
    : public JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>,
                             typename Traits::Array, jobject> {
    using E = typename Traits::Element;
    using A = typename Traits::Array;
    using Base = JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, A, jobject>;

public:
    JavaPlainArray(Java& java, std::int32_t n) : Base(java, newArray(java, n)), size_(n) {
        buffer_ = counted_ptr<E, array_destroy_policy<E>>(new E[static_cast<std::size_t>(n)]);
    }
    ~JavaPlainArray() override = default;

    // No bounds check: index below the size is the caller's duty.
    E& operator[](std::size_t index) { return buffer_.get()[index]; }

    operator JavaObject() {
        copyToJava(this->allocator(), size_);
        return JavaObject(this->getHolder());
    }

private:
    static A newArray(Java& java, std::int32_t n) {
        A array = Traits::newArray(java.operator->(), n);
        if (array == nullptr) {
            java.checkException();
            throw JNIException("Creating new array failed");
        }
        return array;
    }

    // Only the first copy reaches Java.
    void copyToJava(Java& java, std::int32_t count) {
        std::int32_t k = count < size_ ? count : size_;
        if (copied_ || k <= 0) return;
        Traits::copy(java.operator->(), (*this)(), k, buffer_.get());
        java.checkException();
        copied_ = true;
    }

    counted_ptr<E, array_destroy_policy<E>> buffer_;
    std::int32_t size_;
    bool copied_ = false;
};
