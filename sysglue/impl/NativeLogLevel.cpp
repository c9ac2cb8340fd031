// The process-wide native log level and the table of its subscribers.
//
// No lock anywhere: Java threads set the level while native threads subscribe and log, so the
// level and every slot are atomics. The slots are filled from the first on and never shrink; a
// slot freed by unsubscribeLogger holds noOpLogCallback and is the first one taken again.

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysglue/SysGlue.h"

namespace {

constexpr int kNotRead = -2;
constexpr int kLevelNone = -1;
constexpr int kLevelMin = 0;
constexpr int kLevelDefault = 1;
constexpr int kLevelMax = 2;
constexpr std::size_t kSubscriberSlots = 50;

std::atomic<int> nativeLogLevel{kNotRead};
// nullptr: never used; noOpLogCallback: freed.
std::array<std::atomic<LogLevelCallback>, kSubscriberSlots> loggerSubscribers{};

void noOpLogCallback(int) {}

int levelFromName(const char* name) {
    static const struct {
        const char* name;
        int level;
    } names[] = {{"none", kLevelNone}, {"min", kLevelMin}, {"default", kLevelDefault},
                 {"max", kLevelMax}};
    for (const auto& entry : names) {
        if (std::strcmp(name, entry.name) == 0) return entry.level;
    }
    return kLevelDefault;
}

// The level, read from the environment the first time it is asked for.
int currentNativeLogLevel() {
    int level = nativeLogLevel.load();
    if (level != kNotRead) return level;
    const char* name = std::getenv("nativeLoggerOutputLevel");
    int fromEnvironment = levelFromName(name != nullptr ? name : "");
    // A level set by another thread meanwhile wins over the environment.
    nativeLogLevel.compare_exchange_strong(level, fromEnvironment);
    return nativeLogLevel.load();
}

}  // namespace

int subscribeLogger(LogLevelCallback callback) {
    for (auto& slot : loggerSubscribers) {
        LogLevelCallback held = slot.load();
        // Taking a slot must not race with another subscriber taking the same one.
        while (held == nullptr || held == &noOpLogCallback) {
            if (slot.compare_exchange_weak(held, callback)) return currentNativeLogLevel();
        }
    }
    return currentNativeLogLevel();
}

void unsubscribeLogger(LogLevelCallback callback) {
    for (auto& slot : loggerSubscribers) {
        LogLevelCallback held = callback;
        if (slot.compare_exchange_strong(held, &noOpLogCallback)) return;
    }
}

jint JNICALL Java_com_tavmoor_util_SystemUtilities_nativeGetPID(JNIEnv*, jclass) {
    return static_cast<jint>(getpid());
}

jint JNICALL Java_com_tavmoor_util_SystemUtilities_nativeGetNativeLogLevel(JNIEnv*, jclass) {
    return currentNativeLogLevel();
}

void JNICALL Java_com_tavmoor_util_SystemUtilities_nativeSetNativeLogLevel(JNIEnv*, jclass,
                                                                         jint level) {
    if (level < kLevelNone || level > kLevelMax) {
        std::printf("Unknown log level value (%d) is passed to sysglue.nativeSetNativeLogLevel()."
                    " Allowed values are: [%d,%d,%d,%d].\n",
                    static_cast<int>(level), kLevelNone, kLevelMin, kLevelDefault, kLevelMax);
        level = currentNativeLogLevel();
    }
    nativeLogLevel.store(level);
    for (auto& slot : loggerSubscribers) {
        LogLevelCallback callback = slot.load();
        if (callback == nullptr) break;
        callback(level);
    }
}
