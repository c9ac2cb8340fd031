// The typed reference handles: out-of-line destructors (one vtable per class) and the object
// array's members.

#include "jvmkit/Java.h"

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
    return allocator().getArrayElement(*this, static_cast<jint>(index));
}

void JavaArray::set(std::size_t index, JavaObject value) {
    allocator().setArrayElement(*this, static_cast<jint>(index), value);
}

// The object-array handle's members are part of the library's interface.
template class JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jobjectArray, jobject>;
