// The logoff detector, started when the Java side loads the library: a thread with a hidden
// window that answers the session's end, and (when Java enables the helper) a console control
// handler. Either writes a record file "Logoff_<UTC date>_<UTC time>_<pid>.log" into the folder
// that the Java system property LOGS_DIR names.
//
// The folder is read once, before the detector thread starts, and never changes afterwards.
// An empty LOGS_DIR means the current directory; when the property could not be read at all no
// record is written.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "Report.h"
#include "jvmkit/ModifiedUtf8.h"
#include "platform/winsession/winsession.h"
#include "sysglue/SysGlue.h"

namespace {

constexpr const char* kUtilitiesClass = "com/tavmoor/util/SystemUtilities";
constexpr const char* kHelperMethod = "isLogoffHelperEnabled";
constexpr const char* kHelperSignature = "()Z";
constexpr const char* kSystemClass = "java/lang/System";
constexpr const char* kGetProperty = "getProperty";
constexpr const char* kGetPropertySignature =
    "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;";
constexpr const char* kWindowClass = "TavmoorLogoffDetectorWndClass";
// Windows' limit for a user name.
constexpr std::size_t kUserNameLength = 256;

// Null: the property could not be read. Written once by JNI_OnLoad before the detector starts.
char* logsDir = nullptr;

// The user this process runs as; empty when it cannot be told.
void userName(char (&name)[kUserNameLength + 1]) {
    name[0] = '\0';
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        std::snprintf(name, sizeof name, "%s", found->pw_name);
    }
}

void writeLogoffRecord(const char* folder) {
    if (folder == nullptr) return;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) == nullptr) return;
    char fileName[128];
    std::snprintf(fileName, sizeof fileName, "Logoff_%04d%02d%02d_%02d%02d%02d_%d.log",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<int>(getpid()));
    char path[4096];
    const int length = folder[0] == '\0'
                           ? std::snprintf(path, sizeof path, "%s", fileName)
                           : std::snprintf(path, sizeof path, "%s/%s", folder, fileName);
    // A path cut short would name another file: no record then.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return;

    const int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (file < 0) return;
    char name[kUserNameLength + 1];
    userName(name);
    char record[sizeof name + 8];
    const int recordLength = std::snprintf(record, sizeof record, "LOGOFF %s", name);
    if (recordLength > 0) {
        [[maybe_unused]] const ssize_t written =
            write(file, record, static_cast<std::size_t>(recordLength));
    }
    close(file);
}

LRESULT CALLBACK logoffWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            if ((lParam & ENDSESSION_LOGOFF) != 0) writeLogoffRecord(logsDir);
            return TRUE;
        case WM_ENDSESSION:
        case WM_DESTROY:
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

BOOL WINAPI logoffCtrlHandler(DWORD event) {
    if (event != CTRL_LOGOFF_EVENT) return FALSE;
    writeLogoffRecord(logsDir);
    return TRUE;
}

// The load address of this library, or null.
HINSTANCE currentModuleHandle() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&currentModuleHandle), &info) == 0) return nullptr;
    return static_cast<HINSTANCE>(info.dli_fbase);
}

void* logoffDetectorThread(void*) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = logoffWindowProc;
    windowClass.hInstance = currentModuleHandle();
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassA(&windowClass) == 0) {
        reportLastError("Logoff Detector error: couldn't register a window class. Exiting thread.");
        return nullptr;
    }
    HWND window = CreateWindowExA(0, kWindowClass, "", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    if (window == nullptr) {
        reportLastError("Logoff Detector error: couldn't create a window. Exiting thread.");
        return nullptr;
    }
    ShowWindow(window, SW_HIDE);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return nullptr;
}

// A pending exception left by a failed lookup would fail the library's loading: clear it.
bool failed(JNIEnv* env, bool lookupFailed) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    return lookupFailed;
}

// Whether the Java method just called threw; clears the exception. A method that throws
// returns an undefined value, which must not be used.
bool threw(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

void readLogsDir(JNIEnv* env) {
    jclass system = env->FindClass(kSystemClass);
    if (failed(env, system == nullptr)) {
        std::printf("LogsDir: Couldn't find %s class.\n", kSystemClass);
        return;
    }
    jmethodID getProperty = env->GetStaticMethodID(system, kGetProperty, kGetPropertySignature);
    if (failed(env, getProperty == nullptr)) {
        std::printf("LogsDir: Couldn't find static %s method with %s signature.\n", kGetProperty,
                    kGetPropertySignature);
        env->DeleteLocalRef(system);
        return;
    }
    jstring key = env->NewStringUTF("LOGS_DIR");
    jstring none = key != nullptr ? env->NewStringUTF("") : nullptr;
    jstring value = nullptr;
    if (!failed(env, none == nullptr)) {
        value = static_cast<jstring>(env->CallStaticObjectMethod(system, getProperty, key, none));
        // A failing getProperty (a security manager, say) leaves the folder unknown.
        if (threw(env)) value = nullptr;
    }
    if (value != nullptr) {
        const char* text = env->GetStringUTFChars(value, nullptr);
        if (failed(env, text == nullptr)) {
            std::printf("Logoff Detector getLogsDir() error: Out of memory.\n");
        } else {
            // The folder's name as the file system holds it: standard UTF-8.
            try {
                logsDir = strdup(standardUtf8FromJni(text).c_str());
            } catch (const std::bad_alloc&) {
            }
            if (logsDir == nullptr) std::printf("Logoff Detector getLogsDir() error: Out of memory.\n");
            env->ReleaseStringUTFChars(value, text);
        }
        env->DeleteLocalRef(value);
    }
    if (none != nullptr) env->DeleteLocalRef(none);
    if (key != nullptr) env->DeleteLocalRef(key);
    env->DeleteLocalRef(system);
}

// Starts the detector; only JNI_OnLoad calls it, once per process.
void startLogoffDetector(JNIEnv* env) {
    readLogsDir(env);
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int error = pthread_create(&thread, &attributes, logoffDetectorThread, nullptr);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        reportLastError("Failed to create Logoff Detector.");
    } else {
        std::printf("Logoff Detector is created.\n");
    }
}

}  // namespace

jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK) {
        std::printf("Couldn't get JVM environment interface.\n");
        std::fflush(stdout);
        return JNI_VERSION_1_2;
    }
    jclass utilities = env->FindClass(kUtilitiesClass);
    if (failed(env, utilities == nullptr)) {
        std::printf("Couldn't find %s class.\n", kUtilitiesClass);
        std::fflush(stdout);
        return JNI_VERSION_1_2;
    }
    jmethodID helperEnabled = env->GetStaticMethodID(utilities, kHelperMethod, kHelperSignature);
    if (failed(env, helperEnabled == nullptr)) {
        std::printf("Couldn't find static %s method with %s signature.\n", kHelperMethod,
                    kHelperSignature);
        std::fflush(stdout);
        env->DeleteLocalRef(utilities);
        return JNI_VERSION_1_2;
    }
    const jboolean enabled = env->CallStaticBooleanMethod(utilities, helperEnabled);
    // A throwing isLogoffHelperEnabled counts as "not enabled".
    if (!threw(env) && enabled) {
        if (SetConsoleCtrlHandler(logoffCtrlHandler, TRUE)) {
            std::printf("Logoff-persistent handler is set.\n");
        } else {
            reportLastError("Couldn't set Logoff-persistent handler");
        }
    } else {
        std::printf("Logoff helper is not enabled.\n");
    }
    env->DeleteLocalRef(utilities);
    startLogoffDetector(env);
    std::fflush(stdout);
    return JNI_VERSION_1_2;
}
