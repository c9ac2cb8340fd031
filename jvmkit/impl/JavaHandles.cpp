// The typed reference handles: out-of-line destructors (one vtable per class) and the object
// array's members.

#include "jvmkit/Java.h"

#include <limits>

namespace {

// JNI indexes arrays with a jint. An index beyond its range is out of bounds for every Java
// array: it is passed as the largest jint, so that Java reports it, rather than cut to 32 bits,
// which could turn it into a valid index.
jint javaIndex(std::size_t index) {
    constexpr auto largest = static_cast<std::size_t>(std::numeric_limits<jint>::max());
    return static_cast<jint>(index < largest ? index : largest);
}

}  // namespace

JavaObject::~JavaObject() = default;
JavaString::~JavaString() = default;
JavaArray::~JavaArray() = default;
JavaException::~JavaException() = default;
JavaGlobalObject::~JavaGlobalObject() = default;

std::int32_t JavaArray::size() {
    if (!*this) return 0;
    length_ = allocator()->GetArrayLength((*this)());
    return length_;
}

JavaObject JavaArray::operator[](std::size_t index) {
    return allocator().getArrayElement(*this, javaIndex(index));
}

void JavaArray::set(std::size_t index, JavaObject value) {
    allocator().setArrayElement(*this, javaIndex(index), value);
}

// The object-array handle's members are part of the library's interface.
template class JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jobjectArray, jobject>;
