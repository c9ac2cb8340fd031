// The Logger against the real libsysglue.so: this program links sysglue and sets the native log
// level through its native, so the Logger following that level also proves that infra's
// run-time binding found this same copy of the library.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "infra/Logger.h"
#include "infra/UtilityFunctions.h"
#include "NativeLogLevelTest.h"
#include "sysglue/SysGlue.h"

extern char** environ;

namespace {

class LoggerTest : public NativeLogLevelTest {
protected:
    // What action writes to standard output and standard error.
    template <class Action>
    static std::pair<std::string, std::string> written(Action action) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        action();
        std::string err = testing::internal::GetCapturedStderr();
        return {testing::internal::GetCapturedStdout(), err};
    }
};

// "KIND: [20260317 10:11:12.000 UTC] [tid] "
std::string prefixPattern(const std::string& kind) {
    return kind + R"(: \[\d{8} \d\d:\d\d:\d\d\.000 [^\]]*\] \[)" +
           std::to_string(UtilityFunctions::getSmartThreadId()) + R"(\] )";
}

// 2009-03-05 07:08:09
infra::Time exampleTime() {
    infra::Time time;
    time.tm_year = 109;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 7;
    time.tm_min = 8;
    time.tm_sec = 9;
    return time;
}

TEST_F(LoggerTest, FollowsTheLevelSetInSysglue) {
    setNativeLevel(2);
    EXPECT_EQ(Logger::getGlobalLogLevel(), 2);
    setNativeLevel(-1);
    EXPECT_EQ(Logger::getGlobalLogLevel(), -1);
    testing::internal::CaptureStdout();
    setNativeLevel(7);  // out of range: reported, the level stays
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unknown log level value (7) is passed to sysglue.nativeSetNativeLogLevel(). "
              "Allowed values are: [-1,0,1,2].\n");
    EXPECT_EQ(Logger::getGlobalLogLevel(), -1);
}

TEST_F(LoggerTest, LevelRuleByGlobalLevel) {
    using Manipulator = Logger& (*)(Logger&);
    const struct {
        const char* name;
        Manipulator manipulator;
        bool writtenAt[4];  // global level -1, 0, 1, 2
    } cases[] = {
        {"logMin", logMin, {false, true, true, true}},
        {"logDefault", logDefault, {false, false, true, true}},
        {"logMax", logMax, {false, false, false, true}},
        {"logWarning", logWarning, {false, false, true, true}},
        {"logErr", logErr, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        for (int global = -1; global <= 2; ++global) {
            setNativeLevel(global);
            auto [out, err] = written([&] {
                Logger log;
                log << c.manipulator << "item" << flushln;
            });
            const bool wasWritten = (out + err).find("item\n") != std::string::npos;
            EXPECT_EQ(wasWritten, c.writtenAt[global + 1]) << c.name << " at global " << global;
        }
    }
    setNativeLevel(2);
    auto [out, err] = written([] {
        Logger never(-1);
        never << "dropped" << flushln;
    });
    EXPECT_EQ(out + err, "");
}

TEST_F(LoggerTest, PrefixesAndTargets) {
    setNativeLevel(2);
    auto [out, err] = written([] {
        Logger log;
        log << "a=" << 1 << ' ' << std::string("b") << flushln;
        log << logWarning << "careful" << flushln;
        log << logErr << "broken" << flushln;
        // After an error line the logger is a default debug logger again.
        log << "after" << flushln;
    });
    EXPECT_TRUE(std::regex_match(out, std::regex(prefixPattern("DEBUG") + "a=1 b\n" +
                                                 prefixPattern("WARNING") + "careful\n" +
                                                 prefixPattern("DEBUG") + "after\n")))
        << out;
    EXPECT_TRUE(std::regex_match(err, std::regex(prefixPattern("ERROR") + "broken\n"))) << err;
}

TEST_F(LoggerTest, LineEndsAndDirectAppends) {
    setNativeLevel(1);
    auto [out, err] = written([] {
        Logger log;
        log << flush << flushln;          // nothing buffered: nothing written
        log << logMax << "dropped" << endl << flush;  // a dropped line leaves no break behind
        log << logDefault << "one" << flush << flush;  // the second flush writes nothing
        log << endl << flush;
        log << exampleTime() << flushln;  // a time at line start brings no prefix
    });
    EXPECT_TRUE(std::regex_match(out, std::regex(prefixPattern("DEBUG") + "one"))) << out;
    EXPECT_EQ(err, "");

    auto [direct, none] = written([] {
        Logger log;
        log << exampleTime();
        log << "x" << flushln;
    });
    EXPECT_EQ(direct.substr(0, 22), "20090305 07:08:09.000 ") << direct;
    EXPECT_TRUE(std::regex_search(direct, std::regex(prefixPattern("DEBUG") + "x\n$"))) << direct;
}

TEST_F(LoggerTest, DestructorWritesTheUnfinishedLine) {
    setNativeLevel(1);
    auto [out, err] = written([] {
        Logger log;
        log << "left open";
    });
    EXPECT_TRUE(std::regex_match(out, std::regex(prefixPattern("DEBUG") + "left open"))) << out;
}

TEST_F(LoggerTest, TimeStampPrintsLocalTime) {
    // TZ=UTC in the tests' environment.
    EXPECT_EQ(TimeStamp(1236236889).str(), "03/05/09 07:08:09");
    EXPECT_FALSE(TimeStamp().str().empty());
}

TEST_F(LoggerTest, LinesOfTwoThreadsNeverInterleave) {
    setNativeLevel(1);
    constexpr int kLines = 400;
    auto [out, err] = written([] {
        auto writer = [](const char* word) {
            Logger log;
            for (int i = 0; i < kLines; ++i) {
                // Several items per line, so that a line is built in pieces.
                log << word << ' ' << i << ' ' << word << flushln;
            }
        };
        std::thread first(writer, "alpha");
        std::thread second(writer, "omega");
        first.join();
        second.join();
    });
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    const std::regex shape(R"(DEBUG: \[[^\]]*\] \[\d+\] (alpha \d+ alpha|omega \d+ omega))");
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    EXPECT_EQ(count, 2 * kLines);
}

// Where sysglue cannot be found, each logging call that needs the level throws the loader's
// message and writes nothing, and the next one tries again; errors need no level.
TEST(LoggerBindingTest, AMissingSysglueFailsEachCallAndIsTriedAgain) {
    namespace fs = std::filesystem;
    std::string root = (fs::temp_directory_path() / "logger-binding-XXXXXX").string();
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    fs::create_directories(fs::path(root) / "bin");
    fs::create_directories(fs::path(root) / "lib");
    const fs::path probe = fs::path(root) / "bin" / "probe";
    fs::copy_file(INFRA_LOGGER_BINDING_PROBE, probe);
    fs::copy_file(INFRA_LIBRARY, fs::path(root) / "lib" / fs::path(INFRA_LIBRARY).filename());

    // Without LD_LIBRARY_PATH (the sanitizer builds point it at the build's libraries).
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.push_back(*e);
    }
    env.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string path = probe.string();
    char* argv[] = {path.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = -1;
    if (spawned == 0) waitpid(child, &status, 0);
    fs::remove_all(root);
    ASSERT_EQ(spawned, 0);
    EXPECT_EQ(status, 0);

    // Two failed attempts, each with the loader's traces, then the error line.
    std::string pattern;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        pattern += R"(\+DLL::open: trying to open dynamic library "sysglue"\n)";
        pattern += R"(Dynamic library name translated from "sysglue" to "libsysglue.so".\n)";
        pattern += R"(DLL operation error:\n[^\n]*\n-DLL::open: failed\n)";
        pattern += "attempt " + std::to_string(attempt);
        pattern += R"(: Cannot find library "sysglue". [^\n]*libsysglue.so[^\n]*\n)";
    }
    pattern += R"(ERROR: \[[^\]]*\] \[\d+\] error line\n)";
    const std::regex whole(pattern);
    EXPECT_TRUE(std::regex_match(text, whole)) << text;
    EXPECT_EQ(text.find("never written"), std::string::npos);
}

}  // namespace
