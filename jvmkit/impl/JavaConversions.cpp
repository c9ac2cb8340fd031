// Values across the JNI boundary: texts, text arrays, maps, primitive arrays and object arrays.

#include "jvmkit/JavaConversions.h"

#include <cstring>
#include <iostream>
#include <limits>

#include "jvmkit/JavaCall.h"
#include "jvmkit/ModifiedUtf8.h"
#include "JavaPlainArray.h"

namespace {

// JNI reads texts in modified UTF-8: each character in one to three bytes, a character beyond
// U+FFFF as its two UTF-16 surrogates of three bytes each, U+0000 as C0 80. Standard UTF-8
// writes a character beyond U+FFFF in four bytes instead, and a native text may also hold zero
// bytes or bytes that begin no character. The JVM does not stop at such a byte: it keeps a
// character or two of it and drops the rest of the text.

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the character at p that JNI reads as it stands; 0 when there is none.
std::size_t modifiedUtf8Length(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    if (c >= 0x01 && c < 0x80) return 1;
    if (c >= 0xC0 && c < 0xE0) return left >= 2 && isContinuation(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c < 0xF0)
        return left >= 3 && isContinuation(p[1]) && isContinuation(p[2]) ? 3 : 0;
    return 0;
}

// The character beyond U+FFFF that standard UTF-8 writes in the four bytes at p; 0 for none.
char32_t supplementaryAt(const unsigned char* p, std::size_t left) {
    if (left < 4 || p[0] < 0xF0 || p[0] > 0xF4) return 0;
    if (!isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3])) return 0;
    const char32_t c = (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                       (char32_t(p[2] & 0x3F) << 6) | char32_t(p[3] & 0x3F);
    return c >= 0x10000 && c <= 0x10FFFF ? c : 0;
}

void appendThreeBytes(std::string& out, char32_t unit) {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
}

// The text as JNI must read it: the text itself when it already is modified UTF-8, else a copy
// in out where a four-byte character becomes its two surrogates, a zero byte becomes C0 80 and
// any other byte that begins no character becomes the character of that number (U+0080 to
// U+00FF), so that nothing after it is lost.
const char* forJni(const char* text, std::size_t length, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    for (std::size_t n; i < length && (n = modifiedUtf8Length(p + i, length - i)) != 0;) i += n;
    if (i == length) return text;
    out.assign(text, i);
    while (i < length) {
        if (const std::size_t n = modifiedUtf8Length(p + i, length - i); n != 0) {
            out.append(text + i, n);
            i += n;
        } else if (const char32_t c = supplementaryAt(p + i, length - i); c != 0) {
            appendThreeBytes(out, 0xD800 + ((c - 0x10000) >> 10));
            appendThreeBytes(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
            i += 4;
        } else {
            out += static_cast<char>(0xC0 | (p[i] >> 6));
            out += static_cast<char>(0x80 | (p[i] & 0x3F));
            ++i;
        }
    }
    return out.c_str();
}

JavaString newString(Java& java, const char* text, std::size_t length) {
    std::string rewritten;
    JavaString s(java, java->NewStringUTF(forJni(text, length, rewritten)));
    if (!s) {
        if (java->ExceptionCheck()) java->ExceptionClear();
        throw JNIException("Can't create Java string\n");
    }
    return s;
}

}  // namespace

JavaString cToJ(Java& java, const char* text) {
    if (text == nullptr) throw JNIException("Can't create Java string\n");
    return newString(java, text, std::strlen(text));
}

JavaString cToJ(Java& java, const std::string& text) {
    return newString(java, text.c_str(), text.size());
}

std::string jToC(JavaString s) {
    if (!s) return std::string();
    Java& java = s.allocator();
    const char* chars = java->GetStringUTFChars(s(), nullptr);
    if (chars == nullptr) {
        if (java->ExceptionCheck()) java->ExceptionClear();
        throw JNIException("Out of memory\n");
    }
    std::string result = standardUtf8FromJni(chars);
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
