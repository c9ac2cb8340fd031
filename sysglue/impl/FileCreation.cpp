// nativeCreateFileAt: a file created with a chosen time.
//
// Linux keeps no creation time that a program can set, so the instant becomes the new file's
// modification time (its access time is left as the creation made it).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>

#include "Report.h"
#include "jvmkit/ModifiedUtf8.h"
#include "sysglue/SysGlue.h"

namespace {

constexpr int kCreated = 1;
constexpr int kExisted = 0;
constexpr int kNoPath = -1;
constexpr int kBadTime = -2;
constexpr int kCannotCreate = -3;
constexpr int kCannotSetTime = -4;

// The range of times the system's runtime breaks down: 1970-01-01 to 3000-12-31 UTC.
constexpr std::int64_t kLastSecond = 32535215999;

// millis (since 1970, UTC) as a file time; false, reported, when out of range.
bool millisToFileTime(std::int64_t millis, timespec& fileTime) {
    const std::int64_t seconds = millis / 1000;
    std::tm broken{};
    const std::time_t asTime = static_cast<std::time_t>(seconds);
    if (millis < 0 || seconds > kLastSecond || gmtime_r(&asTime, &broken) == nullptr) {
        errno = EINVAL;
        reportLastError("Cannot convert system time to file time");
        return false;
    }
    fileTime.tv_sec = asTime;
    fileTime.tv_nsec = static_cast<long>(millis % 1000) * 1000000L;
    return true;
}

int createFileWithCreationTime(const char* path, std::int64_t millis) {
    timespec fileTime{};
    if (!millisToFileTime(millis, fileTime)) return kBadTime;

    char message[1024];
    // Opening an existing file only tells that it is there. O_NONBLOCK: a FIFO without a reader
    // must not hold the caller.
    constexpr int kOpen = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int file = open(path, kOpen);
    if (file >= 0) {
        close(file);
        return kExisted;
    }
    if (errno != ENOENT) return kExisted;

    file = open(path, kOpen | O_CREAT | O_EXCL, 0666);
    if (file < 0) {
        std::snprintf(message, sizeof message, "Cannot open log file '%s'", path);
        reportLastError(message);
        return kCannotCreate;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, fileTime};
    int result = kCreated;
    if (futimens(file, times) != 0) {
        std::snprintf(message, sizeof message, "Cannot set creation time on file '%s'", path);
        reportLastError(message);
        result = kCannotSetTime;
    }
    close(file);
    return result;
}

}  // namespace

jint JNICALL Java_com_tavmoor_util_SystemUtilities_nativeCreateFileAt(JNIEnv* env, jclass,
                                                                    jstring path, jlong millis) {
    // The file's name as the file system and Java's File hold it: standard UTF-8.
    std::string converted;
    const char* name = nullptr;
    if (const char* chars = path != nullptr ? env->GetStringUTFChars(path, nullptr) : nullptr) {
        try {
            converted = standardUtf8FromJni(chars);
            name = converted.c_str();
        } catch (const std::bad_alloc&) {
        }
        env->ReleaseStringUTFChars(path, chars);
    }
    int result = kNoPath;
    if (name == nullptr) {
        // GetStringUTFChars fails only for want of memory: nothing to report to Java.
        if (path != nullptr && env->ExceptionCheck()) env->ExceptionClear();
        std::printf("Debug/C: setting file creation time failed: cannot convert file name from "
                    "java to C.\n");
    } else {
        result = createFileWithCreationTime(name, millis);
    }

    if (Java_com_tavmoor_util_SystemUtilities_nativeGetNativeLogLevel(env, nullptr) == 2) {
        if (result == kCreated) {
            const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
            std::tm local{};
            localtime_r(&seconds, &local);
            std::printf("Debug/C: created file '%s' with timestamp [%u.%u.%u %u:%u:%u.%u local "
                        "time].\n",
                        name, static_cast<unsigned>(local.tm_year + 1900),
                        static_cast<unsigned>(local.tm_mon + 1),
                        static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                        static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                        static_cast<unsigned>(millis % 1000));
        } else if (result == kExisted) {
            std::printf("Debug/C: file '%s' already exists -> updating timestamp skipped.\n", name);
        } else {
            std::printf("Debug/C: creating file '%s' with timestamp %" PRId64
                        " failed: result = %d.\n",
                        name != nullptr ? name : "<not converted from java>",
                        static_cast<std::int64_t>(millis), result);
        }
    }
    std::fflush(stdout);
    return result;
}
