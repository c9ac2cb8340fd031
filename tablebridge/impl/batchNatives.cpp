// Batch delivery to Java: JNIFdbMessageTable.readMessages and the JNIFdbMessageWatcher natives.
//
// Records are gathered in a jniBatch and handed to a Java onGetMessages as a few arrays per
// call. The Java arrays are made once per read and reused; per record only the byte[] of its
// fields (or raw bytes) is made, and its local reference is deleted as soon as the array holds
// it: the watcher never returns to Java while it runs, so a reference kept per record would
// pile up without bound.
//
// The raw form gathers its records' bytes natively and has them copied into one byte[] each on
// the Java side, straight from native memory (RecordArrays, a class the library carries and
// defines itself), with two JNI calls per batch instead of four per record, which cost more
// than reading the records.
#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "filedb/fdbLog.h"
#include "filedb/messageTable.h"
#include "filedb/messageWatcher.h"
#include "tablebridge/impl/tableUse.h"
#include "tablebridge/jniUtil.h"

namespace {

enum batchForm { BATCH_PAIRS = 1, BATCH_RAW = 2 };

constexpr const char* kPairSignature = "(I[J[[B[[B)I";
constexpr const char* kRawSignature = "(I[I[[B)I";
constexpr const char* kListenerClass = "com/tavmoor/kosmarin/engine/filedb/IKOSFdbMessageListener";
constexpr const char* kWatcherClass = "com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbMessageWatcher";

// The classes and methods a batch is bound to, looked up by name on first use and kept as weak
// global references: the library holds nothing that keeps the class loader of the classes it
// serves alive, so that the loader can be collected and the library loaded again by another
// one (an application server redeploying the engine). A batch takes a global reference to its
// class for the length of its call; a class gone with its loader is looked up again.
struct boundClass {
  const char* name;
  jweak cls;
  jmethodID forms[2];  // onGetMessages of the pair form and of the raw form
};

constexpr const char* kRecordArraysClassName = "com/tavmoor/kosmarin/tablebridge/RecordArrays";
constexpr const char* kSplitSignature = "(Ljava/nio/ByteBuffer;[II[[B)V";

struct {
  std::mutex lock;
  jclass byteArray = nullptr;  // "[B", a class of the boot loader: held strongly
  boundClass classes[2] = {{kListenerClass, nullptr, {}}, {kWatcherClass, nullptr, {}}};
  // RecordArrays as this library defined it in the loader of the watcher class (weak as
  // above), or refused when it could not be defined or does not work there.
  jweak recordArrays = nullptr;
  jmethodID split = nullptr;
  bool recordArraysRefused = false;
} lookups;

}  // namespace

// The class file of RecordArrays (generated from tablebridge/java).
extern const unsigned char kRecordArraysClass[];
extern const std::size_t kRecordArraysClassSize;

namespace {

void deleteWeak(JNIEnv* env, jweak* ref) {
  if (*ref != nullptr) env->DeleteWeakGlobalRef(*ref);
  *ref = nullptr;
}

void forgetRecordArrays(JNIEnv* env) {
  deleteWeak(env, &lookups.recordArrays);
  lookups.split = nullptr;
  lookups.recordArraysRefused = false;
}

// The text of the pending Java exception (cleared), for a warning.
std::string takeExceptionText(JNIEnv* env) {
  jthrowable thrown = env->ExceptionOccurred();
  env->ExceptionClear();
  if (thrown == nullptr) return "no exception";
  std::string out = "an exception";
  jclass throwable = env->FindClass("java/lang/Throwable");
  jmethodID toString = throwable ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
  auto text = toString ? static_cast<jstring>(env->CallObjectMethod(thrown, toString)) : nullptr;
  if (char* chars = env->ExceptionCheck() ? nullptr : jniStringToC(env, text)) {
    out = chars;
    std::free(chars);
  }
  env->ExceptionClear();
  if (text) env->DeleteLocalRef(text);
  if (throwable) env->DeleteLocalRef(throwable);
  env->DeleteLocalRef(thrown);
  return out;
}

// Calls split over two records of a tiny batch and checks what it made: a class defined where
// its own references (java.nio.ByteBuffer) cannot be resolved fails only when it first runs.
// Empty when it works, else why not (the exception cleared).
std::string probeSplit(JNIEnv* env, jclass cls, jmethodID split) {
  static unsigned char bytes[3] = {1, 2, 3};
  const jint ends[3] = {1, -1, 3};
  std::string why;
  jobject buffer = env->NewDirectByteBuffer(bytes, sizeof bytes);
  jintArray javaEnds = buffer ? env->NewIntArray(3) : nullptr;
  jobjectArray records = javaEnds ? env->NewObjectArray(3, lookups.byteArray, nullptr) : nullptr;
  if (records != nullptr) {
    env->SetIntArrayRegion(javaEnds, 0, 3, ends);
    env->CallStaticVoidMethod(cls, split, buffer, javaEnds, 3, records);
  }
  if (env->ExceptionCheck()) {
    why = takeExceptionText(env);
  } else if (records == nullptr) {
    why = "out of memory";
  } else {
    auto first = static_cast<jbyteArray>(env->GetObjectArrayElement(records, 0));
    auto last = static_cast<jbyteArray>(env->GetObjectArrayElement(records, 2));
    if (!first || !last || env->GetArrayLength(first) != 1 || env->GetArrayLength(last) != 2) {
      why = "it does not copy the records";
    }
    if (first) env->DeleteLocalRef(first);
    if (last) env->DeleteLocalRef(last);
  }
  if (records) env->DeleteLocalRef(records);
  if (javaEnds) env->DeleteLocalRef(javaEnds);
  if (buffer) env->DeleteLocalRef(buffer);
  return why;
}

// RecordArrays for the watcher class `cls` as a new local reference, defined in its class
// loader on first use; null when it cannot be had there: the raw form then makes its byte[]
// one by one. Only a class this library defined itself is used: one of the same name that is
// there already (DefineClass refuses a second) may do anything. Why it cannot be had goes to
// *why, once per loader. Called under lookups.lock.
jclass lookUpRecordArrays(JNIEnv* env, jclass cls, jmethodID* split, std::string* why) {
  if (lookups.recordArrays != nullptr) {
    if (auto own = static_cast<jclass>(env->NewLocalRef(lookups.recordArrays))) {
      *split = lookups.split;
      return own;
    }
    forgetRecordArrays(env);  // gone with its loader
  }
  if (lookups.recordArraysRefused) return nullptr;
  lookups.recordArraysRefused = true;
  jclass classClass = env->FindClass("java/lang/Class");
  jmethodID getLoader =
      classClass ? env->GetMethodID(classClass, "getClassLoader", "()Ljava/lang/ClassLoader;") : nullptr;
  jobject loader = getLoader ? env->CallObjectMethod(cls, getLoader) : nullptr;
  jclass defined = nullptr;
  jmethodID method = nullptr;
  if (!env->ExceptionCheck()) {
    defined = env->DefineClass(kRecordArraysClassName, loader, reinterpret_cast<const jbyte*>(::kRecordArraysClass),
                               static_cast<jsize>(kRecordArraysClassSize));
  }
  if (defined != nullptr) method = env->GetStaticMethodID(defined, "split", kSplitSignature);
  if (method != nullptr) {
    *why = probeSplit(env, defined, method);
  } else {
    *why = takeExceptionText(env);
  }
  if (why->empty()) lookups.recordArrays = env->NewWeakGlobalRef(defined);
  if (lookups.recordArrays != nullptr) {
    lookups.recordArraysRefused = false;
    lookups.split = *split = method;
  } else if (defined != nullptr) {
    env->DeleteLocalRef(defined);
    defined = nullptr;
  }
  env->ExceptionClear();
  if (loader) env->DeleteLocalRef(loader);
  if (classClass) env->DeleteLocalRef(classClass);
  return defined;
}

// What a batch is bound to; the classes as new global references for the length of its call,
// which the batch deletes (also when the lookup failed).
struct boundLookups {
  jclass cls = nullptr;  // global
  jmethodID method = nullptr;
  jclass byteArray = nullptr;     // the looked-up global reference
  jclass recordArrays = nullptr;  // global; null: none
  jmethodID split = nullptr;
};

// The class named (one of the two above), its method of the form and "[B"; 1 when any of them
// is missing (the Java error printed and cleared).
fdbErrorCode lookUp(JNIEnv* env, const char* className, batchForm form, boundLookups* out) {
  std::string refusal;
  {
    std::lock_guard<std::mutex> hold(lookups.lock);
    const bool watcher = std::strcmp(className, kListenerClass) != 0;
    boundClass* bound = &lookups.classes[watcher ? 1 : 0];
    if (lookups.byteArray == nullptr) {
      lookups.byteArray = static_cast<jclass>(jniNewGlobalRef(env, env->FindClass("[B")));
    }
    auto cls = bound->cls ? static_cast<jclass>(env->NewLocalRef(bound->cls)) : nullptr;
    if (cls == nullptr && !env->ExceptionCheck()) {  // first use, or gone with its loader
      deleteWeak(env, &bound->cls);
      bound->forms[0] = bound->forms[1] = nullptr;
      if (watcher) forgetRecordArrays(env);
      cls = env->FindClass(bound->name);
      if (cls != nullptr) bound->cls = env->NewWeakGlobalRef(cls);
    }
    jmethodID& id = bound->forms[form == BATCH_RAW ? 1 : 0];
    if (id == nullptr && bound->cls != nullptr && !env->ExceptionCheck()) {
      id = env->GetMethodID(cls, "onGetMessages", form == BATCH_RAW ? kRawSignature : kPairSignature);
    }
    if (env->ExceptionCheck() || lookups.byteArray == nullptr || bound->cls == nullptr || id == nullptr) {
      jniCheckException(env);
      if (cls) env->DeleteLocalRef(cls);
      return FDB_OUT_OF_MEMORY;
    }
    out->method = id;
    out->byteArray = lookups.byteArray;
    if (form == BATCH_RAW) {
      out->recordArrays = static_cast<jclass>(jniNewGlobalRef(env, lookUpRecordArrays(env, cls, &out->split, &refusal)));
    }
    out->cls = static_cast<jclass>(jniNewGlobalRef(env, cls));
    if (out->recordArrays == nullptr) out->split = nullptr;
    env->ExceptionClear();  // a global reference refused for want of memory
  }
  if (!refusal.empty()) {
    fdbLog_warning("JNIFdbMessageWatcher_startWatching",
                   "the library's class com.tavmoor.kosmarin.tablebridge.RecordArrays cannot be used in "
                   "the watcher's class loader (%s): raw records are made one at a time\n",
                   refusal.c_str());
  }
  return out->cls == nullptr ? FDB_OUT_OF_MEMORY : FDB_OK;
}

void releaseLookups(JNIEnv* env) {
  std::lock_guard<std::mutex> hold(lookups.lock);
  if (lookups.byteArray != nullptr) env->DeleteGlobalRef(lookups.byteArray);
  lookups.byteArray = nullptr;
  for (boundClass& bound : lookups.classes) {
    deleteWeak(env, &bound.cls);
    bound.forms[0] = bound.forms[1] = nullptr;
  }
  forgetRecordArrays(env);
}

struct jniBatch;
typedef fdbErrorCode (*batchAdd)(jniBatch* batch, const mtRecordHeader* header,
                                 const mtStringField* wire, const mtStringField* nonMetadata,
                                 const void* rawData, std::uint32_t rawLen, std::int32_t index);
typedef fdbErrorCode (*batchFlush)(jniBatch* batch, std::int32_t* newCommand);

struct jniBatch {
  batchAdd add;
  batchFlush flush;
  JNIEnv* env;            // the calling thread's; a batch lives for one native call
  jobject listener;       // global reference
  jclass listenerClass;   // global reference
  jmethodID method;
  jclass elementClass;    // "[B" (the looked-up global reference, not the batch's own)
  std::uint32_t count;
  std::int32_t capacity;  // twice the requested batch size
  std::int64_t* timestamps;
  jlongArray javaTimestamps;
  jobjectArray javaWire;
  jobjectArray javaNonMetadata;
  jobjectArray javaRaw;
  std::int32_t* indexes;
  jintArray javaIndexes;
  // Raw form with RecordArrays (recordArrays not null): the bytes of the records of the batch
  // one after another (staged), where each ends (stagedEnds; -1 for a record stored in javaRaw
  // directly), Java's view of the staged bytes (remade when they move) and the ends' copy.
  jclass recordArrays;  // global reference
  jmethodID split;
  unsigned char* staged;
  std::uint32_t stagedLength;
  std::uint32_t stagedCapacity;
  std::int32_t* stagedEnds;
  jintArray javaStagedEnds;
  jobject javaStaged;  // a direct ByteBuffer over staged
  const unsigned char* javaStagedBytes;  // what it is over
  std::uint32_t javaStagedLength;
  // The watcher's empty calls only ask whether to stop: a Java exception there is printed and
  // the watch goes on. Records handed over are another matter (see jniBatch_onRecord).
  bool emptyCallErrorsIgnored;
  // Set when Java uninitialized the watcher while it runs: the watch ends at its next call.
  const std::atomic<bool>* uninitialized;
};

// The staging buffer of the last batch, kept for the next: a buffer of this size is fresh
// memory for the system, and touching it page by page anew at every watch costs more than
// the records it carries. At most one is kept, of at most kKeptStagingMax bytes.
constexpr std::uint32_t kKeptStagingMax = 1u << 20;

struct keptStaging {
  std::mutex lock;
  unsigned char* bytes = nullptr;
  std::uint32_t capacity = 0;
} kept;

void takeKeptStaging(jniBatch* b) {
  std::lock_guard<std::mutex> hold(kept.lock);
  b->staged = kept.bytes;
  b->stagedCapacity = kept.capacity;
  kept.bytes = nullptr;
  kept.capacity = 0;
}

void keepStaging(jniBatch* b) {
  {
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.bytes == nullptr && b->stagedCapacity <= kKeptStagingMax) {
      kept.bytes = b->staged;
      kept.capacity = b->stagedCapacity;
      b->staged = nullptr;
    }
  }
  std::free(b->staged);
  b->staged = nullptr;
  b->stagedCapacity = 0;
}

void deleteGlobal(JNIEnv* env, jobject* ref) {
  if (*ref != nullptr) env->DeleteGlobalRef(*ref);
  *ref = nullptr;
}

void releaseArrays(jniBatch* b) {
  JNIEnv* env = b->env;
  deleteGlobal(env, reinterpret_cast<jobject*>(&b->javaTimestamps));
  deleteGlobal(env, reinterpret_cast<jobject*>(&b->javaWire));
  deleteGlobal(env, reinterpret_cast<jobject*>(&b->javaNonMetadata));
  deleteGlobal(env, reinterpret_cast<jobject*>(&b->javaRaw));
  deleteGlobal(env, reinterpret_cast<jobject*>(&b->javaIndexes));
  deleteGlobal(env, reinterpret_cast<jobject*>(&b->javaStagedEnds));
  deleteGlobal(env, reinterpret_cast<jobject*>(&b->javaStaged));
  std::free(b->timestamps);
  std::free(b->indexes);
  keepStaging(b);
  std::free(b->stagedEnds);
  b->timestamps = nullptr;
  b->indexes = nullptr;
  b->staged = nullptr;
  b->stagedEnds = nullptr;
  b->stagedLength = b->stagedCapacity = b->javaStagedLength = 0;
  b->javaStagedBytes = nullptr;
  b->capacity = 0;
}

void jniBatch_destroy(jniBatch* b) {
  if (b == nullptr) return;
  if (b->env != nullptr) {
    releaseArrays(b);
    deleteGlobal(b->env, &b->listener);
    deleteGlobal(b->env, reinterpret_cast<jobject*>(&b->listenerClass));
    deleteGlobal(b->env, reinterpret_cast<jobject*>(&b->recordArrays));
  }
  std::free(b);
}

fdbErrorCode jniBatch_reserve(jniBatch* b, std::int32_t size) {
  const std::int64_t wanted = 2 * std::int64_t{size};
  if (b->capacity >= wanted) return FDB_OK;
  if (wanted > 0x7FFFFFFF) return FDB_OUT_OF_MEMORY;
  releaseArrays(b);
  JNIEnv* env = b->env;
  const auto n = static_cast<jsize>(wanted);
  b->javaTimestamps = static_cast<jlongArray>(jniNewGlobalRef(env, env->NewLongArray(n)));
  b->javaWire = static_cast<jobjectArray>(jniNewGlobalRef(env, env->NewObjectArray(n, b->elementClass, nullptr)));
  b->javaNonMetadata = static_cast<jobjectArray>(jniNewGlobalRef(env, env->NewObjectArray(n, b->elementClass, nullptr)));
  b->javaRaw = static_cast<jobjectArray>(jniNewGlobalRef(env, env->NewObjectArray(n, b->elementClass, nullptr)));
  b->javaIndexes = static_cast<jintArray>(jniNewGlobalRef(env, env->NewIntArray(n)));
  b->timestamps = static_cast<std::int64_t*>(std::malloc(sizeof(std::int64_t) * static_cast<std::size_t>(n)));
  b->indexes = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * static_cast<std::size_t>(n)));
  if (b->recordArrays != nullptr) {
    b->javaStagedEnds = static_cast<jintArray>(jniNewGlobalRef(env, env->NewIntArray(n)));
    b->stagedEnds = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * static_cast<std::size_t>(n)));
  }
  const bool staging = b->recordArrays == nullptr || (b->javaStagedEnds && b->stagedEnds);
  if (env->ExceptionCheck() || !b->javaTimestamps || !b->javaWire || !b->javaNonMetadata ||
      !b->javaRaw || !b->javaIndexes || !b->timestamps || !b->indexes || !staging) {
    env->ExceptionClear();
    releaseArrays(b);
    return FDB_OUT_OF_MEMORY;
  }
  b->capacity = n;
  return FDB_OK;
}

// Stores length bytes at position count of array: a byte[] of exactly these bytes (byte[0]
// for none), or a null element when data is NULL. Count is below the array's length, so the
// copy and the store cannot raise: only the allocation is checked.
fdbErrorCode storeBytes(jniBatch* b, jobjectArray array, const void* data, std::uint32_t length) {
  JNIEnv* env = b->env;
  jbyteArray bytes = nullptr;
  if (data != nullptr) {
    bytes = env->NewByteArray(static_cast<jsize>(length));
    if (bytes == nullptr) {
      env->ExceptionClear();
      return FDB_OUT_OF_MEMORY;
    }
    env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(length), static_cast<const jbyte*>(data));
  }
  env->SetObjectArrayElement(array, static_cast<jsize>(b->count), bytes);
  if (bytes != nullptr) env->DeleteLocalRef(bytes);
  return FDB_OK;
}

// A string field without the NUL the writer added: a null field is a null element, an empty
// text a byte[0].
fdbErrorCode storeField(jniBatch* b, jobjectArray array, const mtStringField* field) {
  std::uint32_t length = 0;
  const char* data = jniFieldText(field, &length);
  return storeBytes(b, array, data, length);
}

fdbErrorCode jniBatch_addPair(jniBatch* b, const mtRecordHeader* header, const mtStringField* wire,
                              const mtStringField* nonMetadata, const void*, std::uint32_t,
                              std::int32_t) {
  fdbErrorCode rc = storeField(b, b->javaWire, wire);
  if (!rc) rc = storeField(b, b->javaNonMetadata, nonMetadata);
  if (rc) return rc;
  b->timestamps[b->count] = header->timestamp;
  b->count += 1;
  return FDB_OK;
}

// Records up to this size are staged; a larger one gets its byte[] at once, so that the staged
// bytes of a batch stay within capacity x this.
constexpr std::uint32_t kStagedRecordMax = 4096;

// Appends a record's bytes to the staged ones; 1 when out of memory.
fdbErrorCode stage(jniBatch* b, const void* data, std::uint32_t length) {
  if (b->staged == nullptr) takeKeptStaging(b);
  if (b->stagedCapacity - b->stagedLength < length) {
    std::uint64_t wanted = b->stagedCapacity ? b->stagedCapacity : 64 * 1024;
    while (wanted - b->stagedLength < length) wanted *= 2;
    auto* grown = static_cast<unsigned char*>(std::realloc(b->staged, wanted));
    if (grown == nullptr) return FDB_OUT_OF_MEMORY;
    b->staged = grown;
    b->stagedCapacity = static_cast<std::uint32_t>(wanted);
  }
  std::memcpy(b->staged + b->stagedLength, data, length);
  b->stagedLength += length;
  return FDB_OK;
}

fdbErrorCode jniBatch_addRaw(jniBatch* b, const mtRecordHeader*, const mtStringField*,
                             const mtStringField*, const void* rawData, std::uint32_t rawLen,
                             std::int32_t index) {
  if (rawData == nullptr || rawLen == 0) return FDB_OUT_OF_MEMORY;
  if (b->recordArrays != nullptr && rawLen <= kStagedRecordMax) {
    if (fdbErrorCode rc = stage(b, rawData, rawLen)) return rc;
    b->stagedEnds[b->count] = static_cast<std::int32_t>(b->stagedLength);
  } else {
    if (fdbErrorCode rc = storeBytes(b, b->javaRaw, rawData, rawLen)) return rc;
    if (b->stagedEnds != nullptr) b->stagedEnds[b->count] = -1;
  }
  b->indexes[b->count] = index;
  b->count += 1;
  return FDB_OK;
}

// Has RecordArrays copy the staged records into the byte[] of javaRaw, through a direct
// buffer over the staged bytes (remade when they moved or grew): one copy of their ends and
// one call per batch. 1 when Java is out of memory.
fdbErrorCode cutStaged(jniBatch* b) {
  JNIEnv* env = b->env;
  if (b->javaStagedBytes != b->staged || b->javaStagedLength != b->stagedCapacity) {
    deleteGlobal(env, &b->javaStaged);
    b->javaStagedBytes = nullptr;
    b->javaStaged = jniNewGlobalRef(env, env->NewDirectByteBuffer(b->staged, b->stagedCapacity));
    if (b->javaStaged == nullptr) {
      env->ExceptionClear();
      return FDB_OUT_OF_MEMORY;
    }
    b->javaStagedBytes = b->staged;
    b->javaStagedLength = b->stagedCapacity;
  }
  const auto n = static_cast<jsize>(b->count);
  env->SetIntArrayRegion(b->javaStagedEnds, 0, n, reinterpret_cast<const jint*>(b->stagedEnds));
  env->CallStaticVoidMethod(b->recordArrays, b->split, b->javaStaged, b->javaStagedEnds, n, b->javaRaw);
  if (env->ExceptionCheck()) {  // the copies can fail only for want of memory
    env->ExceptionClear();
    return FDB_OUT_OF_MEMORY;
  }
  b->stagedLength = 0;
  return FDB_OK;
}

fdbErrorCode jniBatch_flushPairs(jniBatch* b, std::int32_t* newCommand) {
  JNIEnv* env = b->env;
  const auto n = static_cast<jsize>(b->count);
  if (n > 0) {
    env->SetLongArrayRegion(b->javaTimestamps, 0, n, reinterpret_cast<const jlong*>(b->timestamps));
    if (env->ExceptionCheck()) return jniCheckException(env), FDB_INDEX_OUT_OF_BOUNDS;
  }
  *newCommand = env->CallIntMethod(b->listener, b->method, n, b->javaTimestamps, b->javaWire,
                                   b->javaNonMetadata);
  if (fdbErrorCode rc = jniCheckException(env)) return rc;
  b->count = 0;
  return FDB_OK;
}

fdbErrorCode jniBatch_flushRaw(jniBatch* b, std::int32_t* newCommand) {
  JNIEnv* env = b->env;
  const auto n = static_cast<jsize>(b->count);
  if (n > 0) {
    env->SetIntArrayRegion(b->javaIndexes, 0, n, reinterpret_cast<const jint*>(b->indexes));
    if (env->ExceptionCheck()) return jniCheckException(env), FDB_INDEX_OUT_OF_BOUNDS;
    if (b->recordArrays != nullptr && b->stagedLength > 0) {
      if (fdbErrorCode rc = cutStaged(b)) return rc;
    }
  }
  *newCommand = env->CallIntMethod(b->listener, b->method, n, b->javaIndexes, b->javaRaw);
  if (fdbErrorCode rc = jniCheckException(env)) return rc;
  b->count = 0;
  return FDB_OK;
}

fdbErrorCode jniBatch_bind(jniBatch* b, std::int32_t size, JNIEnv* env, jobject listener,
                           const char* className, batchForm form) {
  b->add = form == BATCH_RAW ? jniBatch_addRaw : jniBatch_addPair;
  b->flush = form == BATCH_RAW ? jniBatch_flushRaw : jniBatch_flushPairs;
  b->env = env;
  if (listener == nullptr) return FDB_NULL_POINTER;
  boundLookups bound;
  const fdbErrorCode rc = lookUp(env, className, form, &bound);
  b->listenerClass = bound.cls;
  b->method = bound.method;
  b->elementClass = bound.byteArray;
  b->recordArrays = bound.recordArrays;
  b->split = bound.split;
  if (rc) return rc;
  b->listener = env->NewGlobalRef(listener);
  if (b->listener == nullptr) {
    jniCheckException(env);
    return FDB_OUT_OF_MEMORY;
  }
  if (!env->IsInstanceOf(b->listener, b->listenerClass)) return FDB_WRONG_PARAMETER;
  b->count = 0;
  return jniBatch_reserve(b, size == 0 ? 1000 : size);
}

// The record callback of the watcher and of readMessages; no record: an idle call or the end.
fdbErrorCode jniBatch_onRecord(jniBatch* b, std::int32_t* newCommand, const mtRecordHeader* header,
                               const mtStringField* wire, const mtStringField* nonMetadata,
                               const void* rawData, std::uint32_t rawLen, std::int32_t index) {
  *newCommand = 0;
  fdbErrorCode rc = FDB_OK;
  if (header != nullptr) {
    if (b->count >= static_cast<std::uint32_t>(b->capacity)) rc = b->flush(b, newCommand);
    if (!rc && *newCommand == 0) rc = b->add(b, header, wire, nonMetadata, rawData, rawLen, index);
    return rc;
  }
  // A failed flush of records is an error even in the watcher's idle call: those records were
  // consumed and would otherwise be lost without a word.
  if (b->count > 0) rc = b->flush(b, newCommand);
  if (!rc && *newCommand == 0) {
    rc = b->flush(b, newCommand);
    if (rc && b->emptyCallErrorsIgnored) rc = FDB_OK;
  }
  return rc;
}

fdbErrorCode readMessagesCallback(int* newCommand, void* context, mtRecordHeader* header,
                                  mtStringField* strings, int stringCount, mtNumericField*, int) {
  std::int32_t command = 0;
  const bool record = header != nullptr && strings != nullptr && stringCount >= 2;
  const fdbErrorCode rc = jniBatch_onRecord(
      static_cast<jniBatch*>(context), &command, record ? header : nullptr,
      record ? &strings[stringCount - 2] : nullptr, record ? &strings[stringCount - 1] : nullptr,
      nullptr, 0, 0);
  *newCommand = command;
  return rc;
}

fdbErrorCode watcherCallback(std::int32_t* newCommand, void* context, const mtRecordHeader* header,
                             const mtStringField* wire, const mtStringField* nonMetadata,
                             const void* rawData, std::uint32_t rawLen, std::int32_t index) {
  auto* batch = static_cast<jniBatch*>(context);
  if (batch->uninitialized != nullptr && batch->uninitialized->load()) {
    *newCommand = 1;
    return FDB_OK;
  }
  return jniBatch_onRecord(batch, newCommand, header, wire, nonMetadata, rawData, rawLen, index);
}

// The live watchers. Java may uninitialize a watcher while it is watched (from its own
// onGetMessages or from another thread): the watch then ends at its next call and the watcher
// is destroyed when startWatching returns. One watch runs on a watcher at a time.
struct watcherState {
  bool running = false;
  std::atomic<bool> uninitialized{false};
};

struct {
  std::mutex lock;
  std::unordered_map<messageWatcher*, watcherState> states;
} watchers;

void destroyWatcher(messageWatcher* watcher) {
  tableUse_detach(watcher, [watcher] { messageWatcher_destroy(watcher); });
}

// Marks the watcher running and gives its state; 2 for a watcher that is not there, 8 when a
// watch runs on it already.
fdbErrorCode beginWatch(messageWatcher* watcher, watcherState** state) {
  std::lock_guard<std::mutex> hold(watchers.lock);
  auto found = watchers.states.find(watcher);
  if (found == watchers.states.end()) return FDB_NULL_POINTER;
  if (found->second.running) return FDB_WRONG_PARAMETER;
  found->second.running = true;
  *state = &found->second;
  return FDB_OK;
}

void endWatch(messageWatcher* watcher) {
  {
    std::lock_guard<std::mutex> hold(watchers.lock);
    auto found = watchers.states.find(watcher);
    found->second.running = false;
    if (!found->second.uninitialized) return;
    watchers.states.erase(found);
  }
  destroyWatcher(watcher);
}

jniBatch* jniBatch_create() { return static_cast<jniBatch*>(std::calloc(1, sizeof(jniBatch))); }

}  // namespace

extern "C" {

// The library's unloading (its class loader collected): what the lookups kept is let go, for a
// load by another class loader in a process that kept the library mapped.
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) == JNI_OK) releaseLookups(env);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_readMessages(
    JNIEnv* env, jclass, jlong handle, jintArray connectionMessageIds, jint count, jobject listener) {
  auto* table = jniHandleToPointer<messageTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return;
  jniBatch* batch = jniBatch_create();
  if (batch == nullptr) {
    jniThrowFdbError(env, FDB_OUT_OF_MEMORY);
    return;
  }
  tableUse_attach(batch, &table, 1);  // the listener may close the table
  fdbErrorCode rc = jniBatch_bind(batch, 1000, env, listener, kListenerClass, BATCH_PAIRS);
  std::int32_t* ids = nullptr;
  std::int32_t n = count;
  if (!rc) {
    ids = jniIntArrayToC(env, connectionMessageIds, &n);
    if (ids == nullptr) rc = FDB_JNI_ERROR;
  }
  if (!rc) rc = mt_readMessages(table, ids, static_cast<std::uint32_t>(n), batch, readMessagesCallback);
  std::free(ids);
  tableUse_detach(batch, [batch] { jniBatch_destroy(batch); });
  if (rc) jniThrowFdbError(env, rc);
}

JNIEXPORT jlong JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageWatcher_initialize(
    JNIEnv* env, jclass, jlongArray tableHandles) {
  std::int32_t count = -1;
  std::unique_ptr<std::int64_t, jniFree> handles(jniLongArrayToC(env, tableHandles, &count));
  if (!handles) return 0;
  std::unique_ptr<messageTable*, jniFree> tables(
      static_cast<messageTable**>(std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1, sizeof(messageTable*))));
  if (!tables) return 0;
  for (std::int32_t i = 0; i < count; ++i) {
    tables.get()[i] = jniHandleToPointer<messageTable>(handles.get()[i]);
    if (!jniCheckHandle(env, tables.get()[i], FDB_TABLE_CLOSED)) return 0;
    for (std::int32_t j = 0; j < i; ++j) {
      if (tables.get()[j] == tables.get()[i]) {  // two readers would share one file position
        jniThrowFdbError(env, FDB_WRONG_PARAMETER);
        return 0;
      }
    }
  }
  messageWatcher* watcher = messageWatcher_create(tables.get(), count);
  if (watcher != nullptr) {
    tableUse_attach(watcher, tables.get(), count);
    std::lock_guard<std::mutex> hold(watchers.lock);
    watchers.states.try_emplace(watcher);
  }
  return jniPointerToHandle(watcher);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageWatcher_uninitialize(
    JNIEnv*, jclass, jlong handle) {
  auto* watcher = jniHandleToPointer<messageWatcher>(handle);
  {
    std::lock_guard<std::mutex> hold(watchers.lock);
    auto found = watchers.states.find(watcher);
    if (found == watchers.states.end()) return;  // 0, or uninitialized already
    if (found->second.running) {
      found->second.uninitialized = true;
      return;
    }
    watchers.states.erase(found);
  }
  destroyWatcher(watcher);
}

JNIEXPORT jint JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageWatcher_startWatching(
    JNIEnv* env, jobject self, jlong handle, jint count, jintArray startUniformIds, jboolean rawRecords) {
  jniBatch* batch = jniBatch_create();
  if (batch == nullptr) {
    jniThrowFdbError(env, FDB_OUT_OF_MEMORY);
    return FDB_OUT_OF_MEMORY;
  }
  fdbErrorCode rc = jniBatch_bind(batch, 1000, env, self, kWatcherClass,
                                  rawRecords ? BATCH_RAW : BATCH_PAIRS);
  batch->emptyCallErrorsIgnored = true;
  std::int32_t* ids = nullptr;
  if (!rc) {
    std::int32_t n = count < 0 ? 0 : count;
    ids = count < 0 ? nullptr : jniIntArrayToC(env, startUniformIds, &n);
    if (ids == nullptr) {
      FDB_DEBUG("JNIFdbMessageWatcher_startWatching",
                "index out of bounds while obtaiting uniformMessageIds from passed array (passed "
                "size = %d)\n",
                count);
      jniCheckException(env);
      rc = FDB_INDEX_OUT_OF_BOUNDS;
    }
  }
  auto* watcher = jniHandleToPointer<messageWatcher>(handle);
  watcherState* state = nullptr;
  if (!rc) rc = beginWatch(watcher, &state);
  if (!rc) {
    batch->uninitialized = &state->uninitialized;
    rc = messageWatcher_startWatching(watcher, count, ids, batch, watcherCallback);
    endWatch(watcher);
  }
  std::free(ids);
  jniBatch_destroy(batch);
  if (rc) jniThrowFdbError(env, rc);
  return rc;
}

}  // extern "C"
