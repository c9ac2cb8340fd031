// The binding redeployed: class loaders that load the library one after the other, each dropped
// and collected before the next, in a JVM this program makes (the library is never loaded by
// the application loader here). What one deployment set must not reach the next: every loader
// starts with the default log facility (standard error) and no sync to disk.
//
// The test keeps the library mapped itself (as the process would anyway), so that it can count
// the commits the library makes through its own copy of the FileDB functions.
#include <dlfcn.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "jvmkit/JVMOptions.h"
#include "jvmkit/Java.h"
#include "JvmTestSupport.h"
#include "filedb/impl/fdbSysOps.h"

namespace {

// A folder of its own under the system's temporary folder, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "tablebridge-redeploy-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

constexpr const char* kDriverClass = "com/tavmoor/testing/loaders/FdbLoaderDriver";
constexpr const char* kRecordingLogClass = "com/tavmoor/testing/FdbRecordingLog";
// The warning's head and message, two writes to the log: on standard error one after the
// other, in a recording log two lines ("level|code|text").
#define WARNING_HEAD "FileDB/C WARNING: JNIFdbMessageWatcher_startWatching(): "
#define WARNING_TEXT                                                                        \
  "the library's class com.tavmoor.kosmarin.tablebridge.RecordArrays cannot be used in the " \
  "watcher's class loader"

// The commits of the library's table files, counted on top of the real system calls.
std::atomic<int> commits{0};
fdbSysOps countingOps{};
const fdbSysOps* realOps = nullptr;

int countingFdatasync(int fd) {
  commits.fetch_add(1);
  return realOps->fdatasync(fd);
}

JNIEnv* env() {
  JavaVM* vm = existingJavaVM();
  JNIEnv* e = nullptr;
  if (vm == nullptr || vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_4) != JNI_OK) return nullptr;
  return e;
}

std::string javaText(jstring s) {
  if (s == nullptr) return "<null>";
  const char* chars = env()->GetStringUTFChars(s, nullptr);
  std::string out(chars);
  env()->ReleaseStringUTFChars(s, chars);
  env()->DeleteLocalRef(s);
  return out;
}

// A pending exception as its text (cleared), or "".
std::string takeThrown() {
  JNIEnv* e = env();
  jthrowable t = e->ExceptionOccurred();
  if (t == nullptr) return "";
  e->ExceptionClear();
  jclass c = e->FindClass("java/lang/Throwable");
  std::string out = javaText(static_cast<jstring>(
      e->CallObjectMethod(t, e->GetMethodID(c, "toString", "()Ljava/lang/String;"))));
  e->ExceptionClear();
  e->DeleteLocalRef(c);
  e->DeleteLocalRef(t);
  return out;
}

class RedeployedBinding : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    options_ = std::make_unique<JVMOptions>();
    options_->add(std::string("-Djava.class.path=") + KOS_JAVAENGINE_JAR + ":" + KOS_LOADER_CLASSES_JAR);
    options_->add("-Djava.library.path=" KOS_LIBRARY_DIR);
    options_->add("-Dkosmarin.tablebridge.library=" KOS_TABLEBRIDGE_NAME);
    options_->add("-Xrs");
    options_->add("-Xmx256m");
    options_->add("-XX:+UseSerialGC");
    const char* check = std::getenv("KOS_CHECK_JNI");
    if (check != nullptr && std::strcmp(check, "1") == 0) options_->add("-Xcheck:jni");
    java_ = std::make_unique<Java>(*options_);
  }

  void SetUp() override {
    library_ = dlopen(KOS_LIBRARY_DIR "/lib" KOS_TABLEBRIDGE_NAME ".so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto sysOps = reinterpret_cast<const fdbSysOps& (*)()>(dlsym(library_, "_Z10fdb_sysOpsv"));
    setSysOps_ = reinterpret_cast<void (*)(const fdbSysOps*)>(dlsym(library_, "_Z17fdbTest_setSysOpsPK9fdbSysOps"));
    ASSERT_NE(sysOps, nullptr);
    ASSERT_NE(setSysOps_, nullptr);
    realOps = &sysOps();
    countingOps = *realOps;
    countingOps.fdatasync = countingFdatasync;
    setSysOps_(&countingOps);
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(env()->PushLocalFrame(256), 0);
  }

  void TearDown() override {
    env()->PopLocalFrame(nullptr);
    if (setSysOps_ != nullptr) setSysOps_(nullptr);
    if (library_ != nullptr) dlclose(library_);
  }

  jobject newRecordingLog() {
    jclass c = env()->FindClass(kRecordingLogClass);
    jobject log = env()->NewObject(c, env()->GetMethodID(c, "<init>", "(Z)V"), JNI_FALSE);
    EXPECT_EQ(takeThrown(), "");
    return log;
  }

  // The lines a recording log holds, one a line.
  std::string lines(jobject log) {
    JNIEnv* e = env();
    jclass c = e->GetObjectClass(log);
    auto all = static_cast<jobjectArray>(e->CallObjectMethod(log, e->GetMethodID(c, "lines", "()[Ljava/lang/String;")));
    EXPECT_EQ(takeThrown(), "");
    e->DeleteLocalRef(c);
    std::string out;
    for (jsize i = 0; all != nullptr && i < e->GetArrayLength(all); ++i) {
      auto line = static_cast<jstring>(e->GetObjectArrayElement(all, i));
      e->ExceptionCheck();
      out += javaText(line);
      out += "\n";
    }
    if (all != nullptr) e->DeleteLocalRef(all);
    return out;
  }

  // One deployment (FdbLoaderDriver.deploy): what it returned, with what it wrote to standard
  // error in *standardError.
  std::string deploy(const std::string& table, const char* steps, jobject facility, std::string* standardError) {
    JNIEnv* e = env();
    jclass driver = e->FindClass(kDriverClass);
    jmethodID method = e->GetStaticMethodID(
        driver, "deploy",
        "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)"
        "Ljava/lang/String;");
    testing::internal::CaptureStderr();
    auto result = static_cast<jstring>(e->CallStaticObjectMethod(
        driver, method, e->NewStringUTF(KOS_JAVAENGINE_JAR), e->NewStringUTF(KOS_LOADER_CLASSES_JAR),
        e->NewStringUTF(dir_.path().c_str()), e->NewStringUTF(table.c_str()), e->NewStringUTF(steps), facility));
    const std::string thrown = takeThrown();
    *standardError = testing::internal::GetCapturedStderr();
    // Shown again, so that the JVM's own complaints (-Xcheck:jni) reach the test's output.
    std::cerr << *standardError;
    e->DeleteLocalRef(driver);
    return thrown.empty() ? javaText(result) : thrown;
  }

  TempDir dir_;
  void* library_ = nullptr;
  void (*setSysOps_)(const fdbSysOps*) = nullptr;
  static std::unique_ptr<JVMOptions> options_;
  static std::unique_ptr<Java> java_;
};

std::unique_ptr<JVMOptions> RedeployedBinding::options_;
std::unique_ptr<Java> RedeployedBinding::java_;

// Four deployments in turn, each watching 39 records that the library must make one array at a
// time (its loader cannot resolve java.nio.ByteBuffer), which it warns about once per loader.
// A deployment that sets a log facility gets the warning there; one that sets none gets it on
// standard error, whatever the one before set and whether or not it ended with uninitLibrary.
// Sync to disk applies to the deployment that asked for it only.
TEST_F(RedeployedBinding, EveryLoaderStartsWithTheDefaultLogAndNoSync) {
  jobject first = newRecordingLog();
  jobject third = newRecordingLog();
  struct Deployment {
    const char* steps;
    jobject facility;  // the facility handed in; null: none set
    bool syncs;
  } deployments[] = {
      {"log sync uninit", first, true},
      {"", nullptr, false},  // after a deployment that ended with uninitLibrary
      {"log sync", third, true},
      {"", nullptr, false},  // after one whose facility (of a shared class) stayed installed
  };
  int n = 0;
  for (const Deployment& d : deployments) {
    ++n;
    std::string table = "t";
    table += std::to_string(n);
    SCOPED_TRACE(testing::Message() << "deployment " << n << " \"" << d.steps << "\"");
    const std::string firstBefore = lines(first);
    const std::string thirdBefore = lines(third);
    commits = 0;
    std::string standardError;
    EXPECT_EQ(deploy(table, d.steps, d.facility, &standardError), "39 records");
    if (d.facility != nullptr) {
      EXPECT_EQ(standardError.find(WARNING_TEXT), std::string::npos) << standardError;
      EXPECT_NE(lines(d.facility).find("warning|2|" WARNING_HEAD "\nwarning|2|" WARNING_TEXT), std::string::npos)
          << lines(d.facility);
    } else {
      EXPECT_NE(standardError.find(WARNING_HEAD WARNING_TEXT), std::string::npos) << standardError;
      EXPECT_NE(standardError.find("FileDB/C: Watcher started from uniformIds"), std::string::npos) << standardError;
      EXPECT_EQ(lines(first), firstBefore);
      EXPECT_EQ(lines(third), thirdBefore);
    }
    if (d.syncs) {
      EXPECT_GE(commits.load(), 39);
    } else {
      EXPECT_EQ(commits.load(), 0);
    }
  }
}

}  // namespace
