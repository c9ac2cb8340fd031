// Natives of JNIFdbLibLoader and the log facility that makes the Java engine's loggers the
// FileDB library's log output.
//
// A sink keeps the JavaVM, never a JNIEnv: the library logs from whichever thread it runs on,
// and a thread that has no JNI environment (not attached) writes nothing.
#include <jni.h>
#include <sys/resource.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "filedb/fdbLog.h"
#include "tablebridge/jniUtil.h"

namespace {

constexpr const char* kLogFacilityClass = "com/tavmoor/util/log/ILogFacility";
constexpr const char* kLoggerClass = "com/tavmoor/util/log/ILogger";
constexpr std::size_t kLogLineSize = 2048;

// Java loggers called on this thread and not yet returned. A logger may replace the facility
// from inside its write, while the library still holds the sink it writes to (a line is a
// prefix write and a message write): a facility released then is retired instead, and freed
// when the facility is next set from outside any write.
thread_local int writesUnderWay = 0;

struct {
  std::mutex lock;
  std::vector<logFacility*> facilities;
} retired;

struct javaLogSink {
  logSink base;  // first: the library sees a logSink
  JavaVM* vm;
  jobject logger;  // global reference
  jmethodID write;
};

JNIEnv* currentEnv(JavaVM* vm) {
  JNIEnv* env = nullptr;
  if (vm == nullptr || vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
    return nullptr;
  }
  return env;
}

// Cuts a truncated line back to a character boundary, so that a multi-byte sequence is never
// split.
std::size_t cutAtCharacter(const char* text, std::size_t length) {
  if (length == 0) return 0;
  std::size_t start = length - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto lead = static_cast<unsigned char>(text[start]);
  const std::size_t need = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 1;
  return length - start < need ? start : length;
}

void logSink_write(logSink* base, const char* format, va_list args) {
  auto* sink = reinterpret_cast<javaLogSink*>(base);
  JNIEnv* env = currentEnv(sink->vm);
  if (env == nullptr || env->ExceptionCheck()) return;
  char line[kLogLineSize];
  const int n = std::vsnprintf(line, sizeof line, format, args);
  if (n < 0) return;
  std::size_t length = std::strlen(line);
  if (static_cast<std::size_t>(n) >= sizeof line) length = cutAtCharacter(line, length);
  jstring message = jniNewStringN(env, line, length);
  if (message != nullptr && !env->ExceptionCheck()) {
    ++writesUnderWay;
    env->CallVoidMethod(sink->logger, sink->write, 2, message);
    --writesUnderWay;
    env->ExceptionCheck();
  }
  if (message != nullptr) env->DeleteLocalRef(message);
  jniCheckException(env);
}

void logSink_destroy(logSink* base) {
  auto* sink = reinterpret_cast<javaLogSink*>(base);
  if (sink == nullptr) return;
  // Without an environment on this thread the global reference cannot be deleted: it is left
  // to the JVM (a facility is replaced from Java threads, so this does not happen there).
  if (JNIEnv* env = currentEnv(sink->vm); env != nullptr && sink->logger != nullptr) {
    env->DeleteGlobalRef(sink->logger);
  }
  std::free(sink);
}

void logFacility_destroy(logFacility* facility) {
  if (facility == nullptr) return;
  if (writesUnderWay > 0) {
    std::lock_guard<std::mutex> hold(retired.lock);
    retired.facilities.push_back(facility);
    return;
  }
  for (logSink* sink : {facility->debug, facility->info, facility->warning, facility->error}) {
    if (sink != nullptr) sink->release(sink);
  }
  std::free(facility);
}

fdbErrorCode logSink_fromJava(JNIEnv* env, jobject javaFacility, const char* levelName,
                              logSink** out) {
  *out = nullptr;
  auto* sink = static_cast<javaLogSink*>(std::calloc(1, sizeof(javaLogSink)));
  if (sink == nullptr) return FDB_OUT_OF_MEMORY;
  sink->base.release = logSink_destroy;
  sink->base.write = logSink_write;
  fdbErrorCode rc = env->GetJavaVM(&sink->vm) == JNI_OK ? FDB_OK : FDB_JNI_ERROR;
  jclass facilityClass = nullptr;
  jclass loggerClass = nullptr;
  if (!rc) {
    facilityClass = env->FindClass(kLogFacilityClass);
    rc = facilityClass ? FDB_OK : FDB_JNI_ERROR;
  }
  if (!rc) {
    loggerClass = env->FindClass(kLoggerClass);
    rc = loggerClass ? FDB_OK : FDB_JNI_ERROR;
  }
  jmethodID level = nullptr;
  if (!rc) {
    level = env->GetMethodID(facilityClass, levelName, "()Lcom/tavmoor/util/log/ILogger;");
    rc = level ? FDB_OK : FDB_JNI_ERROR;
  }
  if (!rc) {
    jobject logger = env->CallObjectMethod(javaFacility, level);
    if (env->ExceptionCheck() || logger == nullptr) {
      rc = FDB_JNI_ERROR;
    } else {
      sink->logger = jniNewGlobalRef(env, logger);
    }
  }
  if (!rc) {
    sink->write = env->GetMethodID(loggerClass, "write", "(ILjava/lang/Object;)V");
    rc = sink->write ? FDB_OK : FDB_JNI_ERROR;
  }
  jniCheckException(env);
  if (facilityClass) env->DeleteLocalRef(facilityClass);
  if (loggerClass) env->DeleteLocalRef(loggerClass);
  if (rc) {
    logSink_destroy(&sink->base);
    return rc;
  }
  *out = &sink->base;
  return FDB_OK;
}

fdbErrorCode logFacility_fromJava(JNIEnv* env, jobject javaFacility, logFacility** out) {
  *out = nullptr;
  if (javaFacility == nullptr) return FDB_NULL_POINTER;
  auto* facility = static_cast<logFacility*>(std::calloc(1, sizeof(logFacility)));
  if (facility == nullptr) return FDB_OUT_OF_MEMORY;
  facility->release = logFacility_destroy;
  logSink** slots[] = {&facility->debug, &facility->info, &facility->warning, &facility->error};
  const char* names[] = {"debug", "info", "warning", "error"};
  for (int i = 0; i < 4; ++i) {
    if (fdbErrorCode rc = logSink_fromJava(env, javaFacility, names[i], slots[i])) {
      logFacility_destroy(facility);
      return rc;
    }
  }
  *out = facility;
  return FDB_OK;
}

// Installs facility (NULL: none); from outside any write, the retired facilities are freed too.
void installFacility(logFacility* facility) {
  fdbLog_setFacility(facility);
  if (writesUnderWay > 0) return;
  std::vector<logFacility*> done;
  {
    std::lock_guard<std::mutex> hold(retired.lock);
    done.swap(retired.facilities);
  }
  for (logFacility* old : done) logFacility_destroy(old);
}

}  // namespace

extern "C" {

// Every class loader that loads the library starts as the first one did: the default log
// facility (standard error) and no sync to disk. The process may keep the library mapped after
// an earlier loader was collected (an application server redeploying the engine), and with it
// whatever that loader set: no facility at all after its uninitLibrary, or its own loggers,
// which would swallow every line of the next deployment; its sync policy would be applied to
// tables the next deployment never asked to sync. A facility left installed is released here
// (its loggers' global references deleted on this thread).
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
  installFacility(fdbLog_defaultFacility());
  fdb_setDoSyncToDisk(false, 0, 0);
  return JNI_VERSION_1_8;
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbLibLoader_initLibrary(
    JNIEnv*, jclass) {
  // Many tables open at once: let the process hold up to 2048 descriptors where it may.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 2048) {
    limit.rlim_cur = limit.rlim_max < 2048 ? limit.rlim_max : 2048;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  FDB_DEBUG("JNIFdbLibLoader_initLibrary", "initializing log file\n");
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbLibLoader_uninitLibrary(
    JNIEnv*, jclass) {
  installFacility(nullptr);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbLibLoader_setLogFacility(
    JNIEnv* env, jclass, jobject javaFacility) {
  logFacility* facility = nullptr;
  if (logFacility_fromJava(env, javaFacility, &facility) == FDB_OK) installFacility(facility);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbLibLoader_setDoSyncToDisk(
    JNIEnv*, jclass, jboolean enabled, jint seconds, jint count) {
  fdb_setDoSyncToDisk(enabled == JNI_TRUE, seconds, count);
}

}  // extern "C"
