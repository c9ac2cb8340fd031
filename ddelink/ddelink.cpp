// ddelink: the natives of com.tavmoor.util.dde.impl.DDEInstance and DDEConversation, a DDE
// client over the DDE Management Library (Unicode functions). It keeps no state: the instance
// identifier lives in the Java object's field handle_, conversation handles travel as longs.
//
// Texts from Java are char[] arrays of UTF-16 code units (jchar, the library's WCHAR). Names
// are copied up to their first 0 character, or to the array's end when it holds none, and
// terminated here, so an unterminated array is never read past. A null array raises
// NullPointerException in Java.

#include <jni.h>

#include <cstdint>
#include <new>
#include <string>

#include "platform/dde/ddeml.h"

static_assert(sizeof(jchar) == sizeof(WCHAR), "Java characters are the library's UTF-16 units");

namespace {

HDDEDATA CALLBACK ddeClientCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  return nullptr;
}

HCONV toConversation(jlong conversation) {
  return reinterpret_cast<HCONV>(static_cast<std::intptr_t>(conversation));
}

void throwJava(JNIEnv* env, const char* className, const char* message) {
  jclass cls = env->FindClass(className);
  if (cls != nullptr) {
    env->ThrowNew(cls, message);
    env->DeleteLocalRef(cls);
  }
}

bool throwIfNull(JNIEnv* env, jcharArray array, const char* what) {
  if (array != nullptr) return false;
  throwJava(env, "java/lang/NullPointerException", what);
  return true;
}

// The name in array up to its first 0 character; false with an exception pending on failure.
bool copyName(JNIEnv* env, jcharArray array, const char* what, std::u16string& name) {
  if (throwIfNull(env, array, what)) return false;
  const jsize length = env->GetArrayLength(array);
  name.resize(static_cast<std::size_t>(length));
  env->GetCharArrayRegion(array, 0, length, reinterpret_cast<jchar*>(name.data()));
  if (env->ExceptionCheck()) return false;
  if (const auto end = name.find(u'\0'); end != std::u16string::npos) name.resize(end);
  return true;
}

// A string handle for a non-empty name; false when the library refused one. An empty name
// makes no handle (0), which the library reads as "any".
bool makeStringHandle(DWORD instance, const std::u16string& name, HSZ* handle) {
  *handle = DdeCreateStringHandleW(instance, name.c_str(), CP_WINUNICODE);
  return *handle != nullptr || name.empty();
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tavmoor_util_dde_impl_DDEInstance_initializeInstance(JNIEnv* env, jobject self) {
  DWORD instance = 0;
  const UINT rc = DdeInitializeW(&instance, ddeClientCallback, APPCMD_CLIENTONLY, 0);
  if (rc != DMLERR_NO_ERROR) return static_cast<jint>(rc);
  jclass cls = env->GetObjectClass(self);
  jfieldID handle = env->GetFieldID(cls, "handle_", "I");
  env->DeleteLocalRef(cls);
  if (handle == nullptr) {
    // NoSuchFieldError is pending; an instance that Java cannot name would never be ended.
    DdeUninitialize(instance);
    return static_cast<jint>(DMLERR_SYS_ERROR);
  }
  env->SetIntField(self, handle, static_cast<jint>(instance));
  return 0;
}

JNIEXPORT jlong JNICALL Java_com_tavmoor_util_dde_impl_DDEInstance_initiateConversation0(
    JNIEnv* env, jobject, jint instance, jcharArray service, jcharArray topic) {
  std::u16string serviceName;
  std::u16string topicName;
  try {
    if (!copyName(env, service, "service", serviceName) || !copyName(env, topic, "topic", topicName)) return 0;
  } catch (const std::bad_alloc&) {
    throwJava(env, "java/lang/OutOfMemoryError", "DDE names");
    return 0;
  }
  const auto id = static_cast<DWORD>(instance);
  HSZ serviceHandle = nullptr;
  HSZ topicHandle = nullptr;
  HCONV conversation = nullptr;
  // A name the library refused must not become "any service" or "any topic".
  if (makeStringHandle(id, serviceName, &serviceHandle) && makeStringHandle(id, topicName, &topicHandle)) {
    conversation = DdeConnect(id, serviceHandle, topicHandle, nullptr);
  }
  if (topicHandle != nullptr) DdeFreeStringHandle(id, topicHandle);
  if (serviceHandle != nullptr) DdeFreeStringHandle(id, serviceHandle);
  return static_cast<jlong>(reinterpret_cast<std::intptr_t>(conversation));
}

JNIEXPORT jint JNICALL Java_com_tavmoor_util_dde_impl_DDEInstance_close0(JNIEnv*, jobject, jint instance) {
  return DdeUninitialize(static_cast<DWORD>(instance));
}

JNIEXPORT jint JNICALL Java_com_tavmoor_util_dde_impl_DDEInstance_getLastError0(JNIEnv*, jobject, jint instance) {
  return static_cast<jint>(DdeGetLastError(static_cast<DWORD>(instance)));
}

// Always true: a failure (time-out, refusal) is the instance's last error, read by getLastError0.
JNIEXPORT jboolean JNICALL Java_com_tavmoor_util_dde_impl_DDEConversation_executeTransaction0(
    JNIEnv* env, jobject, jlong conversation, jcharArray command, jint timeout) {
  if (throwIfNull(env, command, "command")) return JNI_TRUE;
  const jsize length = env->GetArrayLength(command);
  jchar* chars = env->GetCharArrayElements(command, nullptr);
  if (chars == nullptr) return JNI_TRUE;  // OutOfMemoryError is pending
  DdeClientTransaction(reinterpret_cast<LPBYTE>(chars), static_cast<DWORD>(length) * 2, toConversation(conversation),
                       nullptr, 0, XTYP_EXECUTE, static_cast<DWORD>(timeout), nullptr);
  env->ReleaseCharArrayElements(command, chars, JNI_ABORT);
  return JNI_TRUE;
}

JNIEXPORT jint JNICALL Java_com_tavmoor_util_dde_impl_DDEConversation_close0(JNIEnv*, jobject, jlong conversation) {
  return DdeDisconnect(toConversation(conversation));
}

}  // extern "C"
