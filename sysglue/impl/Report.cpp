/*
 * Prints one line naming the calling thread's last error, with its system text or, when there is
 * none, its number.
 */
#include "Report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void reportLastError(const char* text) {
    // Saved before anything else, as later library calls may overwrite errno.
    const int code = errno;
    char buffer[256];
    // GNU strerror_r: the text may be a static one instead of buffer.
    const char* systemText = strerror_r(code, buffer, sizeof buffer);
    if (systemText != nullptr && systemText[0] != '\0') {
        std::printf("%s: %s.\n", text, systemText);
    } else {
        std::printf("Warning/C: FormatMessage() failed. GetLastError() = %lu.\n",
                    static_cast<unsigned long>(code));
        std::printf("Error/C: %s: error %lu.\n", text, static_cast<unsigned long>(code));
    }
    std::fflush(stdout);
}
