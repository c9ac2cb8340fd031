/*
 * Sends warnings and notes to the sinks of the installed facility, standard error by default, and
 * holds the sync-to-disk settings. Calls that take a function name go out with a prefix; the
 * variants taking a va_list pass the text on as it is. Notes, debug and trace output exist only in
 * a KOS_DEBUG_BUILD, and debug and trace lines bypass the facility for a log file of their own.
 */
#include "filedb/fdbLog.h"

#include <unistd.h>

#include <cstdio>

namespace {

void stderrWrite(logSink*, const char* format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fflush(stderr);
}
// The default sink and facility are static objects, so releasing them when another facility is
// installed must free nothing.
void releaseNothing(logSink*) {}
void releaseNothingFacility(logFacility*) {}

logSink defaultSink = {releaseNothing, stderrWrite};
logFacility defaultFacility = {releaseNothingFacility, &defaultSink, &defaultSink, &defaultSink,
                               &defaultSink};

// Plain process globals: the Java side sets them at start-up, before tables are used.
logFacility* installed = &defaultFacility;

struct SyncPolicy {
  bool enabled = false;
  int seconds = 0;
  int count = 0;
};
SyncPolicy syncPolicy;

void writeToSink(logSink* sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sinks accept only a va_list, so this wraps the loose arguments of a prefix into one.
void writeToSink(logSink* sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sink->write(sink, format, args);
  va_end(args);
}

// Prefix and message are two separate writes: a sink that makes one record per write (the
// Java one does) shows them as two records.
void prefixedLine(logSink* sink, const char* prefix, const char* functionName,
                  const char* format, va_list args) {
  // A facility may leave a sink null to drop that kind of message.
  if (sink == nullptr || sink->write == nullptr) return;
  writeToSink(sink, prefix, functionName);
  sink->write(sink, format, args);
}

}  // namespace

logFacility* fdbLog_defaultFacility(void) { return &defaultFacility; }

logFacility* fdbLog_getFacility(void) { return installed; }

// The installed facility is released when a different one replaces it, so the caller must not free
// it while it is in force. Installing the same one again releases nothing, and null silences the
// facility's output.
void fdbLog_setFacility(logFacility* facility) {
  logFacility* previous = installed;
  installed = facility;  // stored first: the release below may still log
  if (previous != nullptr && previous != facility && previous->release != nullptr) {
    previous->release(previous);
  }
}

void fdbLog_warning(const char* functionName, const char* format, ...) {
  if (installed == nullptr) return;
  va_list args;
  va_start(args, format);
  prefixedLine(installed->warning, "FileDB/C WARNING: %s(): ", functionName, format, args);
  va_end(args);
}

void fdbLog_note(const char* functionName, const char* format, ...) {
#if defined(KOS_DEBUG_BUILD)
  if (installed == nullptr) return;
  va_list args;
  va_start(args, format);
  prefixedLine(installed->info, "FileDB/C NOTE: %s(): ", functionName, format, args);
  va_end(args);
#else
  (void)functionName;
  (void)format;
#endif
}

void fdbLog_traceV(const char* format, va_list args) {
#if defined(KOS_DEBUG_BUILD)
  // Opened by the first trace of the process and kept until it ends.
  static std::FILE* traceFile = [] {
    // Process 1234 writes to filedb-1234.log in its working directory. The file is opened for
    // appending, and standard error takes its place if it cannot be opened.
    char name[64];
    std::snprintf(name, sizeof name, "filedb-%lu.log", static_cast<unsigned long>(getpid()));
    std::fprintf(stderr, "FileDB/C DEBUG: initing log file %s...\n", name);
    std::FILE* file = std::fopen(name, "a");
    return file != nullptr ? file : stderr;
  }();
  std::vfprintf(traceFile, format, args);
  std::fflush(traceFile);
#else
  (void)format;
  (void)args;
#endif
}

void fdbLog_trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fdbLog_traceV(format, args);
  va_end(args);
}

void fdbLog_debug(const char* functionName, const char* format, ...) {
#if defined(KOS_DEBUG_BUILD)
  fdbLog_trace("FileDB/C DEBUG: %s(): ", functionName);
  va_list args;
  va_start(args, format);
  fdbLog_traceV(format, args);
  va_end(args);
#else
  (void)functionName;
  (void)format;
#endif
}

// The sink consumes the argument list, so the caller must not read from it again, only end it.
void fdbLog_infoV(const char* format, va_list args) {
  if (installed == nullptr || installed->info == nullptr) return;
  installed->info->write(installed->info, format, args);
}

void fdbLog_warningV(const char* format, va_list args) {
  if (installed == nullptr || installed->warning == nullptr) return;
  installed->warning->write(installed->warning, format, args);
}

// Replaces all three settings together: a call that only switches the rule off must still pass the
// seconds and count to keep.
void fdb_setDoSyncToDisk(bool enabled, int seconds, int count) {
  syncPolicy = SyncPolicy{enabled, seconds, count};
}
bool fdb_isSyncToDiskEnabled(void) { return syncPolicy.enabled; }
int fdb_getSyncSeconds(void) { return syncPolicy.seconds; }
int fdb_getSyncCount(void) { return syncPolicy.count; }
