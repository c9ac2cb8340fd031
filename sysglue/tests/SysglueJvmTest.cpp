// sysglue in a real JVM: the Java side loads the library (its JNI_OnLoad starts the logoff
// detector), calls its natives, and infra's Logger binds to the copy that Java loaded. Each test
// makes the JVM it needs, with its own options: JNI allows one JVM per process, and CTest runs
// every test in a process of its own. This program does not link sysglue.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "JvmTestSupport.h"
#include "infra/Logger.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"
#include "platform/winsession/winsession.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUtilities = "com/tavmoor/util/SystemUtilities";
constexpr const char* kDetectorClass = "TavmoorLogoffDetectorWndClass";

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "sysglue-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::unique_ptr<Java> startJvm(const std::vector<std::string>& extra) {
    JVMOptions options;
    addTestJvmOptions(options);
    for (const auto& option : extra) options.add(option);
    StdoutCapture quiet;
    auto java = std::make_unique<Java>(options);
    quiet.finish();
    return java;
}

// What loading the library through the engine's class loader prints.
std::string loadSysglue(Java& java) {
    StdoutCapture capture;
    JavaCall(java, kTestControl, "loadLibrary", "(Ljava/lang/String;)V",
             cToJ(java, SYSGLUE_LIBRARY)());
    return capture.finish();
}

bool detectorWindowAppears() {
    for (int i = 0; i < 5000; ++i) {
        if (FindWindowA(kDetectorClass, nullptr) != nullptr) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string userName() {
    passwd* entry = getpwuid(getuid());
    return entry != nullptr ? entry->pw_name : "";
}

std::string recordFileName(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char name[128];
    std::snprintf(name, sizeof name, "Logoff_%04d%02d%02d_%02d%02d%02d_%d.log", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(getpid()));
    return name;
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file of the folder by name, with its content.
std::map<std::string, std::string> filesIn(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = contentOf(entry.path());
    }
    return files;
}

int countOf(const std::string& text, const std::string& word) {
    int count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

TEST(SysglueJvmTest, HelperOnRecordsLogoffsFromTheWindowAndTheConsole) {
    TempDir logs;
    auto java = startJvm({"-Dcom.tavmoor.logoffHelper=true", "-DLOGS_DIR=" + logs.path().string()});
    EXPECT_EQ(loadSysglue(*java), "Logoff-persistent handler is set.\nLogoff Detector is created.\n");
    ASSERT_TRUE(detectorWindowAppears());

    // Records go to the file of the current second: files made beforehand for the coming
    // seconds must be appended to, never replaced.
    const std::time_t start = std::time(nullptr);
    for (std::time_t t = start - 1; t <= start + 30; ++t) {
        std::ofstream(logs.path() / recordFileName(t)) << "earlier;";
    }
    const auto before = filesIn(logs.path());

    EXPECT_TRUE(winsession::endSession(true));
    EXPECT_TRUE(winsession::consoleEvent(CTRL_LOGOFF_EVENT));
    EXPECT_TRUE(winsession::endSession(true));
    // Neither a shutdown nor another console event is a logoff.
    EXPECT_TRUE(winsession::endSession(false));
    EXPECT_FALSE(winsession::consoleEvent(CTRL_C_EVENT));
    EXPECT_FALSE(winsession::consoleEvent(CTRL_CLOSE_EVENT));

    const auto after = filesIn(logs.path());
    ASSERT_EQ(after.size(), before.size()) << "a record went to a file of another name";
    const std::regex record("earlier;(LOGOFF " + userName() + ")*");
    int records = 0;
    for (const auto& [name, content] : after) {
        EXPECT_TRUE(std::regex_match(content, record)) << name << ": " << content;
        records += countOf(content, "LOGOFF ");
    }
    EXPECT_EQ(records, 3);
}

TEST(SysglueJvmTest, HelperOffRecordsIntoTheCurrentDirectoryWithoutLogsDir) {
    TempDir cwd;
    const fs::path previous = fs::current_path();
    fs::current_path(cwd.path());
    auto java = startJvm({});
    EXPECT_EQ(loadSysglue(*java), "Logoff helper is not enabled.\nLogoff Detector is created.\n");
    ASSERT_TRUE(detectorWindowAppears());

    EXPECT_FALSE(winsession::consoleEvent(CTRL_LOGOFF_EVENT));  // no handler installed
    EXPECT_TRUE(filesIn(cwd.path()).empty());

    const std::time_t start = std::time(nullptr);
    EXPECT_TRUE(winsession::endSession(true));
    const std::time_t end = std::time(nullptr);
    const auto files = filesIn(cwd.path());
    ASSERT_EQ(files.size(), 1u);
    const auto& [name, content] = *files.begin();
    EXPECT_GE(name, recordFileName(start));
    EXPECT_LE(name, recordFileName(end));
    EXPECT_EQ(content, "LOGOFF " + userName());
    fs::current_path(previous);
}

TEST(SysglueJvmTest, LoadsWithoutTheUtilitiesClass) {
    TempDir emptyClassPath;
    // The later class path wins: the engine's classes are not there.
    auto java = startJvm({"-Djava.class.path=" + emptyClassPath.path().string()});
    StdoutCapture capture;
    // No class of the engine can load it: the JVM's System.load, called from here.
    JavaCall(*java, "java/lang/System", "load", "(Ljava/lang/String;)V",
             cToJ(*java, SYSGLUE_LIBRARY)());
    EXPECT_EQ(capture.finish(), "Couldn't find com/tavmoor/util/SystemUtilities class.\n");
    EXPECT_FALSE((*java)->ExceptionCheck());
    EXPECT_EQ(FindWindowA(kDetectorClass, nullptr), nullptr);
}

TEST(SysglueJvmTest, NativesAndTheLoggerFollowTheLevelSetFromJava) {
    auto java = startJvm({});
    loadSysglue(*java);
    jint pid = 0;
    JavaCall(&pid, *java, kUtilities, "nativeGetPID", "()I");
    EXPECT_EQ(pid, getpid());

    // The Logger binds now, by name, after Java loaded the library: it must find that copy.
    {
        StdoutCapture bindingTrace;
        Logger::getGlobalLogLevel();
    }
    for (jint level : {2, 0, -1, 1}) {
        JavaCall(*java, kUtilities, "nativeSetNativeLogLevel", "(I)V", level);
        jint fromJava = -9;
        JavaCall(&fromJava, *java, kUtilities, "nativeGetNativeLogLevel", "()I");
        EXPECT_EQ(fromJava, level);
        EXPECT_EQ(Logger::getGlobalLogLevel(), level);
    }
    testing::internal::CaptureStdout();
    {
        Logger log;
        log << logMax << "hidden" << flushln;
        log << logDefault << "shown" << flushln;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
    EXPECT_NE(out.find("] shown\n"), std::string::npos) << out;
}

TEST(SysglueJvmTest, CreateFileAtResultsAndReports) {
    TempDir dir;
    auto java = startJvm({});
    loadSysglue(*java);
    JavaCall(*java, kUtilities, "nativeSetNativeLogLevel", "(I)V", static_cast<jint>(2));

    const fs::path fresh = dir.path() / "fresh.log";
    const fs::path existing = dir.path() / "existing.log";
    const fs::path noFolder = dir.path() / "missing" / "x.log";
    const fs::path early = dir.path() / "early.log";
    std::ofstream(existing) << "keep";
    const fs::file_time_type existingTime = fs::last_write_time(existing);
    constexpr jlong kMillis = 1236236889123;  // 2009-03-05 07:08:09.123 UTC

    const struct {
        const char* name;
        const char* path;  // null: a null String
        jlong millis;
        jint result;
        std::string output;
    } cases[] = {
        {"new file", fresh.c_str(), kMillis, 1,
         "Debug/C: created file '" + fresh.string() +
             "' with timestamp [2009.3.5 7:8:9.123 local time].\n"},
        {"existing file", existing.c_str(), kMillis, 0,
         "Debug/C: file '" + existing.string() + "' already exists -> updating timestamp skipped.\n"},
        {"missing folder", noFolder.c_str(), kMillis, -3,
         "Cannot open log file '" + noFolder.string() + "': No such file or directory.\n" +
             "Debug/C: creating file '" + noFolder.string() +
             "' with timestamp 1236236889123 failed: result = -3.\n"},
        {"time before 1970", early.c_str(), -1500, -2,
         "Cannot convert system time to file time: Invalid argument.\nDebug/C: creating file '" +
             early.string() + "' with timestamp -1500 failed: result = -2.\n"},
        {"null path", nullptr, kMillis, -1,
         "Debug/C: setting file creation time failed: cannot convert file name from java to C.\n"
         "Debug/C: creating file '<not converted from java>' with timestamp 1236236889123 failed: "
         "result = -1.\n"},
    };
    for (const auto& c : cases) {
        JavaString path(*java, nullptr);
        if (c.path != nullptr) path = cToJ(*java, c.path);
        StdoutCapture capture;
        jint result = -9;
        JavaCall(&result, *java, kUtilities, "nativeCreateFileAt", "(Ljava/lang/String;J)I",
                 path(), c.millis);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(capture.finish(), c.output) << c.name;
    }

    struct stat made {};
    ASSERT_EQ(stat(fresh.c_str(), &made), 0);
    EXPECT_EQ(made.st_mtim.tv_sec, kMillis / 1000);
    EXPECT_EQ(made.st_mtim.tv_nsec, (kMillis % 1000) * 1000000);
    EXPECT_EQ(made.st_size, 0);
    EXPECT_EQ(contentOf(existing), "keep");
    EXPECT_EQ(fs::last_write_time(existing), existingTime);
    EXPECT_FALSE(fs::exists(early));

    // Below the maximum level a success says nothing.
    JavaCall(*java, kUtilities, "nativeSetNativeLogLevel", "(I)V", static_cast<jint>(1));
    StdoutCapture quiet;
    jint result = -9;
    JavaCall(&result, *java, kUtilities, "nativeCreateFileAt", "(Ljava/lang/String;J)I",
             cToJ(*java, (dir.path() / "quiet.log").string())(), kMillis);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(quiet.finish(), "");
}

// Paths beyond U+FFFF: Java's String holds U+1F600 as two surrogates, which JNI hands out as
// two three-byte forms; the file system holds the character's four standard bytes. The record
// folder (LOGS_DIR, set before the library loads) and the created file both take that form.
TEST(SysglueJvmTest, PathsBeyondUFFFFNameTheirFilesInStandardUtf8) {
    TempDir dir;
    const std::string smile = "\xF0\x9F\x98\x80";
    const fs::path logs = dir.path() / ("logs-" + smile);
    fs::create_directory(logs);
    auto java = startJvm({});
    JavaObject previous(*java, nullptr);
    JavaCall(&previous, *java, "java/lang/System", "setProperty",
             "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
             cToJ(*java, "LOGS_DIR")(), cToJ(*java, logs.string())());
    loadSysglue(*java);
    ASSERT_TRUE(detectorWindowAppears());

    const fs::path file = logs / ("smile-" + smile + ".log");
    jint result = -9;
    JavaCall(&result, *java, kUtilities, "nativeCreateFileAt", "(Ljava/lang/String;J)I",
             cToJ(*java, file.string())(), jlong{1236236889123});
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(fs::exists(file));
    // Created again under the same name: it is there already.
    JavaCall(&result, *java, kUtilities, "nativeCreateFileAt", "(Ljava/lang/String;J)I",
             cToJ(*java, file.string())(), jlong{1236236889123});
    EXPECT_EQ(result, 0);

    EXPECT_TRUE(winsession::endSession(true));
    const auto files = filesIn(logs);
    ASSERT_EQ(files.size(), 2u) << "a file went elsewhere";
    EXPECT_EQ(files.count(file.filename().string()), 1u);
    EXPECT_EQ(files.begin()->second, "LOGOFF " + userName());  // "Logoff_..." sorts first
    EXPECT_EQ(filesIn(dir.path()).size(), 1u) << "a stray file or folder";
}

}  // namespace
