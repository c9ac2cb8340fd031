// The common ground of the FileDB JNI natives: FileDB errors thrown as JNIFdbException, native
// objects crossing as long handles, and the conversions between Java and native data.
//
// Rules every native follows: a FileDB error is thrown through jniThrowFdbError and the native
// returns at once with 0, null or false; a Java exception raised by a JNI call inside a native
// is printed, cleared and reported as error 21, so that Java sees one JNIFdbException; no JNI
// call runs while an exception is pending. Memory returned by the conversions comes from
// malloc and is freed by the caller.
#pragma once

#include <jni.h>

#include <cstdint>
#include <cstdlib>

#include "filedb/fdbError.h"
#include "filedb/mtRecord.h"

inline constexpr const char* kJNIFdbExceptionClass =
    "com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbException";

// Makes Java throw the JNIFdbException of code (made by createUnderlyingError with the code's
// text). For 21 a pending Java exception is printed and cleared first; any other pending one
// is cleared too, as nothing may be called over it.
void jniThrowFdbError(JNIEnv* env, fdbErrorCode code);
// 21 when a Java exception is pending (printed and cleared), else 0.
fdbErrorCode jniCheckException(JNIEnv* env);
// true when pointer is set; otherwise throws code and gives false.
bool jniCheckHandle(JNIEnv* env, const void* pointer, fdbErrorCode code);

template <typename T>
T* jniHandleToPointer(jlong handle) {
  return reinterpret_cast<T*>(static_cast<std::intptr_t>(handle));
}
inline jlong jniPointerToHandle(const void* pointer) {
  return static_cast<jlong>(reinterpret_cast<std::intptr_t>(pointer));
}

// count elements of a Java array copied into new memory; *count < 0 on entry means the whole
// array; *count on return is the number copied (0 on failure). NULL for a null array, a count
// beyond the array's length, or no memory (an empty copy is a 1-byte allocation, not NULL).
std::int32_t* jniIntArrayToC(JNIEnv* env, jintArray array, std::int32_t* count);
std::int64_t* jniLongArrayToC(JNIEnv* env, jlongArray array, std::int32_t* count);
double* jniDoubleArrayToC(JNIEnv* env, jdoubleArray array, std::int32_t* count);
// 0; 2 for a null array; 21 for a Java exception (count beyond the array's length).
fdbErrorCode jniSetLongArray(JNIEnv* env, jlongArray array, std::int32_t count,
                             const std::int64_t* values);
// A copy of the string's text in standard UTF-8 (a character beyond U+FFFF in four bytes, not
// as JNI's two surrogates), for names and paths; NULL for a null string or on failure.
char* jniStringToC(JNIEnv* env, jstring string);
// count strings of array as copies (null elements stay NULL); 0, 1 out of memory, 21 for a
// Java failure or count beyond the array. On failure nothing is left allocated.
fdbErrorCode jniStringArrayToC(JNIEnv* env, char*** out, std::int32_t count, jobjectArray array);
void jniFreeStringArray(char** strings, std::int32_t count);

// A Java String from native text: the text is made valid modified UTF-8 first (a NUL byte or an
// invalid sequence becomes '?'), so that no byte of the file can upset the JVM. NULL for NULL.
jstring jniNewString(JNIEnv* env, const char* text);
jstring jniNewStringN(JNIEnv* env, const char* text, std::size_t length);
typedef const char* (*jniStringGetter)(void* context, std::int32_t index);
typedef std::int64_t (*jniLongGetter)(void* context, std::int32_t index);
jobjectArray jniNewStringArray(JNIEnv* env, void* context, std::int32_t count, jniStringGetter getter);
jlongArray jniNewLongArray(JNIEnv* env, void* context, std::int32_t count, jniLongGetter getter);
// A stored string field's text without the NUL the writer added, its length in *length; NULL
// for a null field (stored length 0). An empty text is stored as its NUL alone: it is present
// with length 0, so that Java gets byte[0] or "" for it and null only for a missing field.
const char* jniFieldText(const mtStringField* field, std::uint32_t* length);
// A byte[] of length bytes; NULL on failure (the exception stays pending).
jbyteArray jniNewByteArray(JNIEnv* env, const void* bytes, std::int32_t length);
// A global reference to local (deleted); NULL stays NULL.
jobject jniNewGlobalRef(JNIEnv* env, jobject local);

// Calls an instance method found by name on the object's class. Signature rule: a name with
// "(" gives the method name before it and the signature from it followed by returnType;
// otherwise a returnType beginning with "(" is the whole signature; otherwise "()" + returnType.
// NULL when the method is missing (NoSuchMethodError cleared) or it returned null; a Java
// exception it raised stays pending for the caller's check.
jobject jniCallObjectMethod(JNIEnv* env, jobject object, const char* methodName,
                            const char* returnType, ...);
// Boxed getters: true with *value set; false when the getter is missing, returned null or
// raised (value untouched; the exception stays pending).
bool jniGetBoxedInt(JNIEnv* env, jobject object, const char* methodName, std::int32_t* value, ...);
bool jniGetBoxedLong(JNIEnv* env, jobject object, const char* methodName, std::int64_t* value, ...);
bool jniGetBoxedDouble(JNIEnv* env, jobject object, const char* methodName, double* value, ...);
bool jniGetBoxedBoolean(JNIEnv* env, jobject object, const char* methodName, bool* value, ...);
// Array getters: a copy of the returned array and its length in *count; NULL when the getter
// returned null or failed.
std::int32_t* jniGetIntArray(JNIEnv* env, jobject object, const char* methodName, std::int32_t* count, ...);
std::int64_t* jniGetLongArray(JNIEnv* env, jobject object, const char* methodName, std::int32_t* count, ...);
double* jniGetDoubleArray(JNIEnv* env, jobject object, const char* methodName, std::int32_t* count, ...);

// A String[] getter's result as native copies (null elements stay NULL) and its length in
// *count (0 for null); 21 when the getter raised (cleared), 1 when out of memory.
fdbErrorCode jniGetStringArray(JNIEnv* env, jobject object, const char* methodName, char*** out,
                               std::int32_t* count, ...);

// Frees with std::free on scope exit.
struct jniFree {
  void operator()(void* p) const { std::free(p); }
};
