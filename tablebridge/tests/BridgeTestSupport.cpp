/*
 * A static initializer hands googletest an environment that starts the JVM before the first test,
 * and the helpers then work on that one JVM through env(). Class lookups go through a cache of
 * global references, while the other objects made here are local references that last no longer
 * than the running test's frame. Lookup failures are reported as test failures, and Java
 * exceptions stay pending until takeException turns them into text, so a test should call it
 * before its next ordinary JNI call.
 */
#include "BridgeTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "JvmTestSupport.h"
#include "jvmkit/Java.h"
#include "jvmkit/JVMOptions.h"

namespace bridgetest {
namespace {

class BridgeJvm : public testing::Environment {
 public:
  void SetUp() override {
    // Options have to be complete before the Java object is built, because a JVM reads its library
    // path at startup.
    addTestJvmOptions(options_);
    options_.add("-Djava.library.path=" KOS_LIBRARY_DIR);
    options_.add("-Dkosmarin.tablebridge.library=" KOS_TABLEBRIDGE_NAME);
    java_ = std::make_unique<Java>(options_);
    // The loader class loads the library; initLibrary as the engine does at start.
    JVOID(CallStaticVoidMethod(cls(kLoaderClass), staticMethod(kLoaderClass, "initLibrary", "()V")));
  }

 private:
  // Declared before java_, so it is destroyed after it.
  JVMOptions options_;
  std::unique_ptr<Java> java_;
};

// The comma expression exists to run the registration during static initialization, ahead of main;
// googletest then owns and deletes the environment.
const bool registered = (testing::AddGlobalTestEnvironment(new BridgeJvm), true);

}  // namespace

// 4096 is the number of local references the frame guarantees room for; PushLocalFrame returns 0
// on success.
void BridgeTest::SetUp() { ASSERT_EQ(env()->PushLocalFrame(4096), 0); }
// An exception the test did not take fails it here and is cleared, so it cannot reach the next
// test. Popping with null keeps no reference, so a derived fixture must finish its JNI work before
// calling this.
void BridgeTest::TearDown() {
  EXPECT_EQ(takeException(), "");
  env()->PopLocalFrame(nullptr);
}

// GetEnv does not attach a thread. A thread started by a test has to attach itself and use its own
// JNIEnv, not these helpers.
JNIEnv* env() {
  JavaVM* vm = existingJavaVM();
  JNIEnv* e = nullptr;
  if (vm == nullptr || vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_4) != JNI_OK) {
    ADD_FAILURE() << "no JVM on this thread";
    return nullptr;
  }
  return e;
}

// The map has no lock, so call this from one thread. Failed lookups are not stored and are tried
// again next time.
jclass cls(const char* name) {
  static std::map<std::string, jclass> classes;
  auto it = classes.find(name);
  if (it != classes.end()) return it->second;
  JNIEnv* e = env();
  jclass local = e->FindClass(name);
  if (local == nullptr) {
    e->ExceptionDescribe();
    e->ExceptionClear();
    ADD_FAILURE() << "no class " << name;
    return nullptr;
  }
  // A local reference would die with the current test's frame and leave a dangling entry in the
  // map.
  auto global = static_cast<jclass>(e->NewGlobalRef(local));
  e->DeleteLocalRef(local);
  classes[name] = global;
  return global;
}

jmethodID staticMethod(const char* className, const char* name, const char* signature) {
  jmethodID m = env()->GetStaticMethodID(cls(className), name, signature);
  if (m == nullptr) {
    env()->ExceptionClear();
    ADD_FAILURE() << "no method " << name << signature;
  }
  return m;
}

std::string takeException() {
  JNIEnv* e = env();
  jthrowable t = e->ExceptionOccurred();
  if (t == nullptr) return "";
  // Cleared before the calls below, since JNI forbids most functions while an exception is
  // pending; t keeps the object reachable. Code 21 with message "JNI error" becomes "21: JNI
  // error".
  e->ExceptionClear();
  std::string out;
  jclass fdb = cls("com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbException");
  if (e->IsInstanceOf(t, fdb)) {
    const jint code = JCALL(CallIntMethod(t, e->GetMethodID(fdb, "getCode", "()I")));
    auto message = static_cast<jstring>(
        JCALL(CallObjectMethod(t, e->GetMethodID(cls("java/lang/Throwable"), "getMessage", "()Ljava/lang/String;"))));
    out = std::to_string(code) + ": " + text(message);
  } else {
    jclass c = e->GetObjectClass(t);
    auto name = static_cast<jstring>(
        JCALL(CallObjectMethod(c, e->GetMethodID(cls("java/lang/Class"), "getName", "()Ljava/lang/String;"))));
    out = text(name);
    e->DeleteLocalRef(c);
  }
  e->DeleteLocalRef(t);
  return out;
}

jstring str(const std::string& s) { return env()->NewStringUTF(s.c_str()); }

jobjectArray strings(const std::vector<std::string>& texts) {
  std::vector<const char*> p;
  for (const auto& t : texts) p.push_back(t.c_str());
  return nullableStrings(p);
}

jobjectArray nullableStrings(const std::vector<const char*>& texts) {
  JNIEnv* e = env();
  jobjectArray a = e->NewObjectArray(static_cast<jsize>(texts.size()), cls("java/lang/String"), nullptr);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == nullptr) continue;
    jstring s = e->NewStringUTF(texts[i]);
    // Null entries are skipped above because the array starts out filled with null. Deleting each
    // string's reference keeps long lists from filling the frame.
    e->SetObjectArrayElement(a, static_cast<jsize>(i), s);
    e->DeleteLocalRef(s);
  }
  return a;
}

jintArray ints(const std::vector<std::int32_t>& values) {
  jintArray a = env()->NewIntArray(static_cast<jsize>(values.size()));
  env()->SetIntArrayRegion(a, 0, static_cast<jsize>(values.size()), reinterpret_cast<const jint*>(values.data()));
  return a;
}

jlongArray longs(const std::vector<std::int64_t>& values) {
  jlongArray a = env()->NewLongArray(static_cast<jsize>(values.size()));
  // jlong and int64_t can be different types of the same width, hence the cast.
  env()->SetLongArrayRegion(a, 0, static_cast<jsize>(values.size()), reinterpret_cast<const jlong*>(values.data()));
  return a;
}

jdoubleArray doubles(const std::vector<double>& values) {
  jdoubleArray a = env()->NewDoubleArray(static_cast<jsize>(values.size()));
  env()->SetDoubleArrayRegion(a, 0, static_cast<jsize>(values.size()), values.data());
  return a;
}

jbyteArray bytes(const std::string& data) {
  jbyteArray a = env()->NewByteArray(static_cast<jsize>(data.size()));
  env()->SetByteArrayRegion(a, 0, static_cast<jsize>(data.size()), reinterpret_cast<const jbyte*>(data.data()));
  return a;
}

// Consumes its argument, so a caller must not use s afterwards. A NUL character inside the string
// arrives as two nonzero bytes in JNI's modified UTF-8, so it does not cut the copy short.
std::string text(jstring s) {
  if (s == nullptr) return "<null>";
  JNIEnv* e = env();
  const char* chars = e->GetStringUTFChars(s, nullptr);
  std::string out(chars);
  e->ReleaseStringUTFChars(s, chars);
  e->DeleteLocalRef(s);
  return out;
}

jobject config(const std::string& name, const std::string& root,
               const std::vector<std::string>& stringNames,
               const std::vector<std::string>& numericNames, const std::vector<std::int32_t>* tags) {
  JNIEnv* e = env();
  jclass c = cls(kConfigClass);
  jstring n = str(name);
  jstring r = str(root);
  jobject object = JCALL(NewObject(c, e->GetMethodID(c, "<init>", "(Ljava/lang/String;Ljava/lang/String;)V"), n, r));
  e->DeleteLocalRef(n);
  e->DeleteLocalRef(r);
  auto with = [&](const char* method, const char* signature, jobject argument) {
    // The call yields a new local reference even if the method returns its own receiver; it is
    // dropped, and the configuration keeps being built through object.
    jobject self = JCALL(CallObjectMethod(object, e->GetMethodID(c, method, signature), argument));
    e->DeleteLocalRef(self);
    e->DeleteLocalRef(argument);
  };
  const char* withStrings = "([Ljava/lang/String;)Lcom/tavmoor/kosmarin/engine/filedb/jni/JNIFdbTableConfig;";
  if (!stringNames.empty()) with("withStringFields", withStrings, strings(stringNames));
  if (!numericNames.empty()) with("withNumericFields", withStrings, strings(numericNames));
  // Unlike the name lists, an empty tag list is still passed on, as an int[0]; only a null pointer
  // leaves the tags unset.
  if (tags != nullptr) {
    with("withSessionInfoTags", "([I)Lcom/tavmoor/kosmarin/engine/filedb/jni/JNIFdbTableConfig;", ints(*tags));
  }
  return object;
}

jlong openTable(jobject configuration, int mode) {
  return JCALL(CallStaticLongMethod(cls(kTableClass),
                                     staticMethod(kTableClass, "initializeNative", "(Ljava/lang/Object;I)J"),
                                     configuration, mode));
}

void closeTable(jlong handle) {
  JVOID(CallStaticVoidMethod(cls(kTableClass), staticMethod(kTableClass, "uninitializeNative", "(J)V"), handle));
}

std::string callString(jobject object, const char* method) {
  JNIEnv* e = env();
  jclass c = e->GetObjectClass(object);
  jmethodID m = e->GetMethodID(c, method, "()Ljava/lang/String;");
  e->DeleteLocalRef(c);
  return text(static_cast<jstring>(JCALL(CallObjectMethod(object, m))));
}

void* librarySymbol(const char* mangledName) {
  // RTLD_NOLOAD succeeds only if the library is already loaded, so no second copy can appear. The
  // dlclose below drops just the count added here, and the symbol stays valid while the JVM holds
  // the library.
  void* handle = dlopen(KOS_LIBRARY_DIR "/lib" KOS_TABLEBRIDGE_NAME ".so", RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, mangledName);
  dlclose(handle);
  return symbol;
}

}  // namespace bridgetest
