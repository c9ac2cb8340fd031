// FileDB logging (a replaceable log facility, debug trace file) and the process-wide
// sync-to-disk policy.
#pragma once

#include <cstdarg>
#include <cstdint>

struct logSink;
typedef void (*logSinkRelease)(logSink* sink);
typedef void (*logSinkWrite)(logSink* sink, const char* format, va_list args);

// One output channel of a log facility. Implementations put their own state after these
// two members (the Java binding keeps its VM and logger there).
struct logSink {
  logSinkRelease release;
  logSinkWrite write;
};

struct logFacility;
typedef void (*logFacilityRelease)(logFacility* facility);

// The log hook of the library. NOTE lines go to the info sink, WARNING lines to the warning
// sink; the debug and error sinks are never used by the library.
struct logFacility {
  logFacilityRelease release;
  logSink* debug;
  logSink* info;
  logSink* warning;
  logSink* error;
};

// Installs a facility (NULL drops every NOTE and WARNING line from then on). The previous
// facility's release operation is called once, after the new one is in place. The library
// never frees a facility itself.
void fdbLog_setFacility(logFacility* facility);
logFacility* fdbLog_getFacility(void);

// The facility installed at load time: every sink prints to standard error. The JNI binding
// installs it again, and turns sync to disk off, whenever a class loader loads it.
logFacility* fdbLog_defaultFacility(void);

// "FileDB/C WARNING: <function>(): " and the message, as two writes to the warning sink.
void fdbLog_warning(const char* functionName, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "FileDB/C NOTE: <function>(): " and the message to the info sink; debug builds only.
void fdbLog_note(const char* functionName, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "FileDB/C DEBUG: <function>(): " and the message into the trace file; debug builds only.
void fdbLog_debug(const char* functionName, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Raw text into the trace file "filedb-<pid>.log" in the working directory (standard error
// when it cannot be opened); debug builds only.
void fdbLog_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fdbLog_traceV(const char* format, va_list args);
// One piece of text to the info or warning sink; nothing when no facility is installed.
void fdbLog_infoV(const char* format, va_list args);
void fdbLog_warningV(const char* format, va_list args);

// Library code writes NOTE and DEBUG lines through these, so that release builds do not even
// evaluate their arguments.
#if defined(KOS_DEBUG_BUILD)
#define FDB_NOTE(...) fdbLog_note(__VA_ARGS__)
#define FDB_DEBUG(...) fdbLog_debug(__VA_ARGS__)
#else
#define FDB_NOTE(...) ((void)0)
#define FDB_DEBUG(...) ((void)0)
#endif

// The sync-to-disk policy applied by every table-file flush; all zero (disabled) until set.
void fdb_setDoSyncToDisk(bool enabled, int seconds, int count);
bool fdb_isSyncToDiskEnabled(void);
int fdb_getSyncSeconds(void);
int fdb_getSyncCount(void);
