// Values across the JNI boundary: texts, text arrays, maps, primitive arrays and object arrays.

#include "jvmkit/JavaConversions.h"

#include <iostream>
#include <limits>

#include "jvmkit/JavaCall.h"
#include "JavaPlainArray.h"

JavaString cToJ(Java& java, const char* text) {
    JavaString s(java, java->NewStringUTF(text));
    if (!s) {
        if (java->ExceptionCheck()) java->ExceptionClear();
        throw JNIException("Can't create Java string\n");
    }
    return s;
}

JavaString cToJ(Java& java, const std::string& text) { return cToJ(java, text.c_str()); }

std::string jToC(JavaString s) {
    if (!s) return std::string();
    Java& java = s.allocator();
    const char* chars = java->GetStringUTFChars(s(), nullptr);
    if (chars == nullptr) {
        if (java->ExceptionCheck()) java->ExceptionClear();
        throw JNIException("Out of memory\n");
    }
    std::string result(chars);
    java->ReleaseStringUTFChars(s(), chars);
    return result;
}

void jToC(std::vector<std::string>& out, JavaArray a) {
    out.resize(static_cast<std::size_t>(a.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = jToC(JavaString(a[i]));
}

JavaArray cToJ(Java& java, std::vector<std::string>& v) {
    JavaClass stringClass = java.findClass("java/lang/String");
    JavaArray array = jArray(static_cast<int>(v.size()), stringClass, JavaObject(java, nullptr));
    for (std::size_t i = 0; i < v.size(); ++i) array.set(i, cToJ(java, v[i]));
    return array;
}

JavaObject cToJ(Java& java, const std::map<std::string, std::string>& m) {
    JavaObject map = java.newObject("java/util/HashMap");
    if (!map) throw JNIException("Failed to create HashMap");
    JavaObject previous(java, nullptr);
    for (const auto& [key, value] : m) {
        JavaString javaKey = cToJ(java, key);
        JavaString javaValue = cToJ(java, value);
        JavaCall(&previous, map, "java/util/HashMap", "put",
                 "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;", javaKey(), javaValue());
    }
    return map;
}

namespace {

template <class E, class V>
JavaObject primitiveArray(Java& java, const std::vector<V>& v) {
    // A Java array holds at most the largest jint elements; a size cut to 32 bits would make
    // an array, and a native buffer, smaller than the loop below fills.
    if (v.size() > static_cast<std::size_t>(std::numeric_limits<jint>::max()))
        throw JNIException("Creating new array failed");
    JavaPlainArray<JavaPlainTraits<E>> array(java, static_cast<std::int32_t>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) array[i] = static_cast<E>(v[i]);
    return array;
}

}  // namespace

JavaObject cToJ(Java& java, const std::vector<bool>& v) {
    return primitiveArray<jboolean>(java, v);
}

JavaObject cToJ(Java& java, const std::vector<int>& v) { return primitiveArray<jint>(java, v); }

JavaObject cToJ(Java& java, const std::vector<long long>& v) {
    return primitiveArray<jlong>(java, v);
}

JavaObject cToJ(Java& java, const std::vector<double>& v) {
    return primitiveArray<jdouble>(java, v);
}

JavaArray jArray(int n, const JavaClass& cls, JavaObject init) {
    Java& java = init.allocator();
    JavaArray array(java, java->NewObjectArray(n, cls(), init()));
    if (!array) {
        if (java->ExceptionCheck()) java->ExceptionClear();
        throw JNIException("Failed to create object array\n");
    }
    return array;
}

JavaArray jArray(int n, JavaString init) {
    Java& java = init.allocator();
    return jArray(n, java.findClass("java/lang/String"), init);
}

void objectToString(std::string& out, JavaObject o) { out = jToC(JavaString(o)); }

// ---- trace hooks

void newJavaArrayPrologue(jint n) { std::cout << "creating new java array[" << n << "]\n" << std::flush; }

void newJavaArrayEpilogue() {}

void copyFromJavaPrologue() { std::cout << "+ copying array FROM java\n" << std::flush; }

void copyFromJavaEpilogue(std::size_t n) {
    std::cout << "- copying array FROM java (size=" << n << ")\n" << std::flush;
}

void copyToJavaPrologue(std::size_t n) {
    std::cout << "+ copying array TO java (size=" << n << ")\n" << std::flush;
}

void copyToJavaEpilogue() { std::cout << "- copying array TO java\n" << std::flush; }
