/*
 * Moves values between Java objects and C memory through JNI and translates errors both ways.
 * Getter calls by name run through callObjectMethodV; its result is unboxed by boxedGetter or
 * copied by arrayToC, so the exported functions mostly supply types and signatures. Copies handed
 * to C come from malloc or calloc, so the caller frees them with std::free, or jniFreeStringArray
 * for string arrays. Pending exceptions steer the flow: most helpers leave one in place for a
 * later jniCheckException, which clears it and returns FDB_JNI_ERROR, while jniThrowFdbError
 * raises a Java exception from an error code.
 */
#include "tablebridge/jniUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "filedb/fdbLog.h"
#include "jvmkit/ModifiedUtf8.h"

namespace {

// Where the JVM's description of an exception goes before it is cleared.
void describeAndClear(JNIEnv* env) {
  // The description has to come first, because clearing discards the exception it would print.
  env->ExceptionDescribe();
  env->ExceptionClear();
}

// Splits methodName/returnType into a name and a signature by the rule in jniUtil.h; false
// when either would not fit its 255-byte buffer.
bool methodSignature(const char* methodName, const char* returnType, char (&name)[255],
                     char (&signature)[255]) {
  // A parenthesis in methodName starts the parameter list: "getX(I)" with "[J" gives the name
  // "getX" and the signature "(I)[J". Without one, "getX" with "[J" gives "()[J", and a returnType
  // that already opens with '(' is taken as the whole signature.
  const char* paren = std::strchr(methodName, '(');
  int written = 0;
  if (paren != nullptr) {
    const std::size_t nameLength = static_cast<std::size_t>(paren - methodName);
    // The name may have at most 254 characters, leaving one byte for the terminator written below.
    if (nameLength >= sizeof name) return false;
    std::memcpy(name, methodName, nameLength);
    name[nameLength] = 0;
    written = std::snprintf(signature, sizeof signature, "%s%s", paren, returnType);
  } else {
    if (std::strlen(methodName) >= sizeof name) return false;
    std::strcpy(name, methodName);
    written = returnType[0] == '('
                  ? std::snprintf(signature, sizeof signature, "%s", returnType)
                  : std::snprintf(signature, sizeof signature, "()%s", returnType);
  }
  // snprintf returns the length it needed, not the length it wrote, so 255 or more means the
  // signature was cut off and must not be looked up.
  return written > 0 && static_cast<std::size_t>(written) < sizeof signature;
}

// Calls an object-returning method looked up on the object's runtime class and returns a local
// reference the caller must delete. Null has several causes: a null object, a name or signature
// that is too long, a missing method, a getter that returned null, or an exception. Only in the
// exception case does something stay pending, so callers that need the difference must check for
// it. The args list is consumed here and can't be reused for a second call.
jobject callObjectMethodV(JNIEnv* env, jobject object, const char* methodName,
                          const char* returnType, va_list args) {
  // Method lookups and calls aren't allowed while an exception is pending, so an earlier failure
  // passes through untouched.
  if (object == nullptr || env->ExceptionCheck()) return nullptr;
  char name[255];
  char signature[255];
  if (!methodSignature(methodName, returnType, name, signature)) return nullptr;
  jclass cls = env->GetObjectClass(object);
  jmethodID method = env->GetMethodID(cls, name, signature);
  env->DeleteLocalRef(cls);
  if (method == nullptr) {
    env->ExceptionClear();  // NoSuchMethodError: reported as a missing getter
    return nullptr;
  }
  jobject result = env->CallObjectMethodV(object, method, args);
  if (env->ExceptionCheck()) {  // left pending for the caller's check
    if (result != nullptr) env->DeleteLocalRef(result);
    return nullptr;
  }
  return result;
}

// Calls a getter that returns a boxed object, then unboxes it with a second call to unboxName.
// *value is written only on success, so a caller can preload a default and ignore a false return.
// False covers both a null box and an exception; the latter stays pending.
template <typename T, typename Unbox>
bool boxedGetter(JNIEnv* env, jobject object, const char* methodName, const char* boxClass,
                 const char* unboxName, const char* unboxSignature, T* value, va_list args,
                 Unbox unbox) {
  jobject boxed = callObjectMethodV(env, object, methodName, boxClass, args);
  if (boxed == nullptr) return false;
  bool ok = false;
  jclass cls = env->GetObjectClass(boxed);
  jmethodID method = env->GetMethodID(cls, unboxName, unboxSignature);
  // The method ID outlives this reference: it stays valid while the class is loaded, and the boxed
  // object keeps it loaded.
  env->DeleteLocalRef(cls);
  if (method != nullptr) {
    T result = unbox(env, boxed, method);
    // After an exception the returned primitive is meaningless, so it is kept in a local until
    // this check passes.
    if (!env->ExceptionCheck()) {
      *value = result;
      ok = true;
    }
  }
  env->DeleteLocalRef(boxed);
  return ok;
}

// Copies the start of a Java array into a malloc'd buffer. On entry *count is the number of
// elements wanted, negative for all; on return it is the number copied, 0 on failure. For an array
// of 5, -1 copies 5, 3 copies the first 3, and 6 returns null without raising an exception.
template <typename T, typename JArray, typename Copy>
T* arrayToC(JNIEnv* env, JArray array, std::int32_t* count, Copy copy) {
  const std::int32_t wanted = *count;
  *count = 0;
  if (array == nullptr || env->ExceptionCheck()) return nullptr;
  const jsize length = env->GetArrayLength(array);
  const std::int32_t n = wanted < 0 ? length : wanted;
  if (n > length) return nullptr;
  // Asking for at least one byte gives an empty array a non-null buffer, so null always means
  // failure or a null array.
  T* out = static_cast<T*>(std::malloc(n > 0 ? sizeof(T) * static_cast<std::size_t>(n) : 1));
  if (out == nullptr) return nullptr;
  if (n > 0) copy(env, array, n, out);
  if (env->ExceptionCheck()) {
    std::free(out);
    return nullptr;
  }
  *count = n;
  return out;
}

// Fetches an array from a getter and copies all of it. Unlike arrayToC, *count is output only
// here: any value the caller left in it is ignored.
template <typename T, typename JArray, typename Copy>
T* arrayGetterV(JNIEnv* env, jobject object, const char* methodName, const char* returnType,
                std::int32_t* count, va_list args, Copy copy) {
  *count = 0;
  auto array = static_cast<JArray>(callObjectMethodV(env, object, methodName, returnType, args));
  if (array == nullptr) return nullptr;
  // Minus one requests the full length. arrayToC resets n to 0 before it can fail, so copying n
  // back to *count is right on both paths.
  std::int32_t n = -1;
  T* out = arrayToC<T>(env, array, &n, copy);
  env->DeleteLocalRef(array);
  *count = n;
  return out;
}

// These copiers are shared by the direct array conversions and the getters. The casts bridge JNI's
// integer types and the fixed-width ones, which have the same size but may be distinct types.
const auto copyInts = [](JNIEnv* env, jintArray a, jsize n, std::int32_t* out) {
  env->GetIntArrayRegion(a, 0, n, reinterpret_cast<jint*>(out));
};
const auto copyLongs = [](JNIEnv* env, jlongArray a, jsize n, std::int64_t* out) {
  env->GetLongArrayRegion(a, 0, n, reinterpret_cast<jlong*>(out));
};
const auto copyDoubles = [](JNIEnv* env, jdoubleArray a, jsize n, double* out) {
  env->GetDoubleArrayRegion(a, 0, n, out);
};

// Length of the modified UTF-8 sequence starting at p (1 to 3), or 0 when it is not one.
std::size_t sequenceLength(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  // A zero byte is excluded: modified UTF-8 writes U+0000 as C0 80, which the two-byte test
  // accepts.
  if (c >= 0x01 && c <= 0x7F) return 1;
  if ((c & 0xE0) == 0xC0 && left >= 2 && (p[1] & 0xC0) == 0x80) return 2;
  if ((c & 0xF0) == 0xE0 && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) return 3;
  return 0;
}

}  // namespace

// Raises the Java exception built by the class's static factory method. It only becomes pending,
// so the native caller still has to return for Java to see it. If a step fails on the way, the
// JVM's own exception is what remains.
void jniThrowFdbError(JNIEnv* env, fdbErrorCode code) {
  // An exception already pending is printed and replaced, since the lookups below can't run with
  // one outstanding.
  if (env->ExceptionCheck()) describeAndClear(env);
  jclass cls = env->FindClass(kJNIFdbExceptionClass);
  if (cls == nullptr) return;  // Java sees the JVM's own error
  jmethodID create = env->GetStaticMethodID(
      cls, "createUnderlyingError",
      "(ILjava/lang/String;)Lcom/tavmoor/kosmarin/engine/filedb/jni/JNIFdbException;");
  if (create == nullptr) {
    env->DeleteLocalRef(cls);
    return;
  }
  jstring message = env->NewStringUTF(fdb_getErrorMessage(code));
  if (message == nullptr) {
    env->DeleteLocalRef(cls);
    return;
  }
  auto error = static_cast<jthrowable>(env->CallStaticObjectMethod(cls, create, code, message));
  env->DeleteLocalRef(message);
  env->DeleteLocalRef(cls);
  // If the factory method itself threw, that exception is left pending instead.
  if (error != nullptr && !env->ExceptionCheck()) {
    env->Throw(error);
  }
  if (error != nullptr) env->DeleteLocalRef(error);
}

// Consumes the pending exception: a second call right after returns FDB_OK, so the first result
// must be kept.
fdbErrorCode jniCheckException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return FDB_OK;
  describeAndClear(env);
  return FDB_JNI_ERROR;
}

// On false an exception has been raised, or raising it failed with one of the JVM's own, so the
// caller should return without further JNI work.
bool jniCheckHandle(JNIEnv* env, const void* pointer, fdbErrorCode code) {
  if (pointer != nullptr) return true;
  jniThrowFdbError(env, code);
  return false;
}

std::int32_t* jniIntArrayToC(JNIEnv* env, jintArray array, std::int32_t* count) {
  return arrayToC<std::int32_t>(env, array, count, copyInts);
}
std::int64_t* jniLongArrayToC(JNIEnv* env, jlongArray array, std::int32_t* count) {
  return arrayToC<std::int64_t>(env, array, count, copyLongs);
}
double* jniDoubleArrayToC(JNIEnv* env, jdoubleArray array, std::int32_t* count) {
  return arrayToC<double>(env, array, count, copyDoubles);
}

// Writes the first count values and leaves later elements of a longer Java array unchanged.
// Checking the range beforehand turns a bad count into an error code rather than a Java exception.
fdbErrorCode jniSetLongArray(JNIEnv* env, jlongArray array, std::int32_t count,
                             const std::int64_t* values) {
  if (array == nullptr) return FDB_NULL_POINTER;
  if (count < 0 || count > env->GetArrayLength(array)) return FDB_JNI_ERROR;
  env->SetLongArrayRegion(array, 0, count, reinterpret_cast<const jlong*>(values));
  return jniCheckException(env);
}

// Returns a malloc'd, zero-terminated copy, or null for a null string, a pending exception or lack
// of memory.
char* jniStringToC(JNIEnv* env, jstring string) {
  if (string == nullptr || env->ExceptionCheck()) return nullptr;
  const jsize bytes = env->GetStringUTFLength(string);
  // Two lengths are needed: the buffer is sized in encoded bytes, while GetStringUTFRegion takes
  // its range in UTF-16 units. "é" is one unit but two bytes.
  const jsize chars = env->GetStringLength(string);
  char* out = static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes) + 1));
  if (out == nullptr) return nullptr;
  env->GetStringUTFRegion(string, 0, chars, out);
  out[bytes] = 0;
  if (env->ExceptionCheck()) {
    std::free(out);
    return nullptr;
  }
  // Names and paths as files and tools hold them: a character beyond U+FFFF in the four bytes
  // of standard UTF-8, never shorter than JNI's six, so the text fits where it is.
  try {
    const std::string standard = standardUtf8FromJni(out);
    std::memcpy(out, standard.c_str(), standard.size() + 1);
  } catch (const std::bad_alloc&) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// Needs the same count the array was built with. Null entries are harmless, as free ignores them.
void jniFreeStringArray(char** strings, std::int32_t count) {
  if (strings == nullptr) return;
  for (std::int32_t i = 0; i < count; ++i) std::free(strings[i]);
  std::free(strings);
}

// Copies the first count elements. A null element becomes a null entry, and a count of zero or
// less succeeds with *out null. On failure everything copied so far is released and *out stays
// null.
fdbErrorCode jniStringArrayToC(JNIEnv* env, char*** out, std::int32_t count, jobjectArray array) {
  *out = nullptr;
  if (count <= 0) return FDB_OK;
  if (array == nullptr || count > env->GetArrayLength(array)) return FDB_JNI_ERROR;
  // calloc's null entries let the error paths free the full count even when only some slots are
  // filled.
  char** strings = static_cast<char**>(std::calloc(static_cast<std::size_t>(count), sizeof(char*)));
  if (strings == nullptr) return FDB_OUT_OF_MEMORY;
  for (std::int32_t i = 0; i < count; ++i) {
    auto element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
    if (env->ExceptionCheck()) {
      jniFreeStringArray(strings, count);
      return jniCheckException(env);
    }
    if (element == nullptr) continue;
    strings[i] = jniStringToC(env, element);
    // Released on each pass so that a long array doesn't fill the local reference table.
    env->DeleteLocalRef(element);
    if (strings[i] == nullptr) {
      // jniStringToC returns null both for an exception and for failed allocation; the pending
      // exception tells them apart.
      const fdbErrorCode rc = env->ExceptionCheck() ? jniCheckException(env) : FDB_OUT_OF_MEMORY;
      jniFreeStringArray(strings, count);
      return rc;
    }
  }
  *out = strings;
  return FDB_OK;
}

// Builds a Java string from text that needs no terminator. Each byte that doesn't start a sequence
// accepted by sequenceLength becomes '?', because NewStringUTF requires well-formed modified
// UTF-8. The bytes 41 C3 with length 2 give "A?", as the second sequence is cut short.
jstring jniNewStringN(JNIEnv* env, const char* text, std::size_t length) {
  if (text == nullptr) return nullptr;
  std::string safe;
  safe.reserve(length);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length;) {
    const std::size_t n = sequenceLength(p + i, length - i);
    if (n == 0) {
      safe.push_back('?');
      // Advancing a single byte lets scanning pick up again at the next valid sequence.
      ++i;
    } else {
      safe.append(text + i, n);
      i += n;
    }
  }
  return env->NewStringUTF(safe.c_str());
}

jstring jniNewString(JNIEnv* env, const char* text) {
  return text == nullptr ? nullptr : jniNewStringN(env, text, std::strlen(text));
}

// Asks getter for each index in order; null text leaves a null element. A null result means an
// exception is pending.
jobjectArray jniNewStringArray(JNIEnv* env, void* context, std::int32_t count,
                               jniStringGetter getter) {
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return nullptr;
  jobjectArray array = env->NewObjectArray(count, stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  for (std::int32_t i = 0; array != nullptr && i < count; ++i) {
    jstring s = jniNewString(env, getter(context, i));
    if (env->ExceptionCheck()) return nullptr;
    env->SetObjectArrayElement(array, i, s);
    if (s != nullptr) env->DeleteLocalRef(s);
    if (env->ExceptionCheck()) return nullptr;
  }
  return array;
}

jlongArray jniNewLongArray(JNIEnv* env, void* context, std::int32_t count, jniLongGetter getter) {
  jlongArray array = env->NewLongArray(count);
  if (array == nullptr) return nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    const jlong value = getter(context, i);
    env->SetLongArrayRegion(array, i, 1, &value);
  }
  return env->ExceptionCheck() ? nullptr : array;
}

// Gives the text and its length without one trailing zero byte: "ab" stored with its terminator
// has length 3 and yields 2. The pointer refers to the field's own data, so it must not be freed,
// and it may lack a terminator, so use *length.
const char* jniFieldText(const mtStringField* field, std::uint32_t* length) {
  *length = 0;
  if (field == nullptr || field->data == nullptr || field->length == 0) return nullptr;
  *length = field->data[field->length - 1] == 0 ? field->length - 1 : field->length;
  return field->data;
}

jbyteArray jniNewByteArray(JNIEnv* env, const void* bytes, std::int32_t length) {
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, length, static_cast<const jbyte*>(bytes));
  if (env->ExceptionCheck()) {
    env->DeleteLocalRef(array);
    return nullptr;
  }
  return array;
}

// Takes over the local reference, which is deleted even if no global one could be made. The caller
// must use only the result and later release it with DeleteGlobalRef.
jobject jniNewGlobalRef(JNIEnv* env, jobject local) {
  if (local == nullptr) return nullptr;
  jobject global = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  return global;
}

jobject jniCallObjectMethod(JNIEnv* env, jobject object, const char* methodName,
                            const char* returnType, ...) {
  va_list args;
  va_start(args, returnType);
  jobject result = callObjectMethodV(env, object, methodName, returnType, args);
  va_end(args);
  return result;
}

// The variadic arguments of this and the following getters are the Java method's parameters, so
// they must match the list in methodName; a plain name takes none.
bool jniGetBoxedInt(JNIEnv* env, jobject object, const char* methodName, std::int32_t* value, ...) {
  va_list args;
  va_start(args, value);
  const bool ok = boxedGetter(env, object, methodName, "Ljava/lang/Integer;", "intValue", "()I",
                              value, args, [](JNIEnv* e, jobject o, jmethodID m) {
                                return static_cast<std::int32_t>(e->CallIntMethod(o, m));
                              });
  va_end(args);
  return ok;
}

bool jniGetBoxedLong(JNIEnv* env, jobject object, const char* methodName, std::int64_t* value, ...) {
  va_list args;
  va_start(args, value);
  const bool ok = boxedGetter(env, object, methodName, "Ljava/lang/Long;", "longValue", "()J",
                              value, args, [](JNIEnv* e, jobject o, jmethodID m) {
                                return static_cast<std::int64_t>(e->CallLongMethod(o, m));
                              });
  va_end(args);
  return ok;
}

bool jniGetBoxedDouble(JNIEnv* env, jobject object, const char* methodName, double* value, ...) {
  va_list args;
  va_start(args, value);
  const bool ok = boxedGetter(env, object, methodName, "Ljava/lang/Double;", "doubleValue", "()D",
                              value, args, [](JNIEnv* e, jobject o, jmethodID m) {
                                return static_cast<double>(e->CallDoubleMethod(o, m));
                              });
  va_end(args);
  return ok;
}

bool jniGetBoxedBoolean(JNIEnv* env, jobject object, const char* methodName, bool* value, ...) {
  va_list args;
  va_start(args, value);
  const bool ok = boxedGetter(env, object, methodName, "Ljava/lang/Boolean;", "booleanValue",
                              "()Z", value, args, [](JNIEnv* e, jobject o, jmethodID m) {
                                return e->CallBooleanMethod(o, m) == JNI_TRUE;
                              });
  va_end(args);
  return ok;
}

std::int32_t* jniGetIntArray(JNIEnv* env, jobject object, const char* methodName,
                             std::int32_t* count, ...) {
  va_list args;
  va_start(args, count);
  auto* out = arrayGetterV<std::int32_t, jintArray>(env, object, methodName, "[I", count, args, copyInts);
  va_end(args);
  return out;
}

std::int64_t* jniGetLongArray(JNIEnv* env, jobject object, const char* methodName,
                              std::int32_t* count, ...) {
  va_list args;
  va_start(args, count);
  auto* out = arrayGetterV<std::int64_t, jlongArray>(env, object, methodName, "[J", count, args, copyLongs);
  va_end(args);
  return out;
}

double* jniGetDoubleArray(JNIEnv* env, jobject object, const char* methodName,
                          std::int32_t* count, ...) {
  va_list args;
  va_start(args, count);
  auto* out = arrayGetterV<double, jdoubleArray>(env, object, methodName, "[D", count, args, copyDoubles);
  va_end(args);
  return out;
}

// Unlike the other getters, reports exceptions as an error code and leaves none pending. A missing
// method, a null array and an empty one all return FDB_OK with *out null and *count 0.
fdbErrorCode jniGetStringArray(JNIEnv* env, jobject object, const char* methodName, char*** out,
                               std::int32_t* count, ...) {
  *out = nullptr;
  *count = 0;
  va_list args;
  va_start(args, count);
  auto array = static_cast<jobjectArray>(
      callObjectMethodV(env, object, methodName, "[Ljava/lang/String;", args));
  va_end(args);
  if (fdbErrorCode rc = jniCheckException(env)) return rc;
  if (array == nullptr) return FDB_OK;
  *count = env->GetArrayLength(array);
  const fdbErrorCode rc = jniStringArrayToC(env, out, *count, array);
  env->DeleteLocalRef(array);
  // Keeps the count in step with *out, which is null after a failed copy.
  if (rc) *count = 0;
  return rc;
}
