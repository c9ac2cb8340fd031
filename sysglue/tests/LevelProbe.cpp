// Prints the native log level twice, the environment variable changed in between, as
// "<first> <second>": the level is read from the environment once per process.
#include <cstdio>
#include <cstdlib>

#include "sysglue/SysGlue.h"

int main() {
    const int first = Java_com_tavmoor_util_SystemUtilities_nativeGetNativeLogLevel(nullptr, nullptr);
    setenv("nativeLoggerOutputLevel", "none", 1);
    const int second = Java_com_tavmoor_util_SystemUtilities_nativeGetNativeLogLevel(nullptr, nullptr);
    std::printf("%d %d", first, second);
    return 0;
}
