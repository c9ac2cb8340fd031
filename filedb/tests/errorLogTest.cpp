/*
 * Checks the error texts, the replaceable log facility, the sync-to-disk settings and the debug
 * trace file. Log lines go from the fdbLog calls to the sinks of the installed facility, which the
 * tests replace by recorders or watch through the captured standard error. Facility and settings
 * are shared by the whole process, so a test that changes them puts the defaults back at its end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "filedb/fdbError.h"
#include "filedb/fdbLog.h"
#include "testSupport.h"

namespace {

// Code 38 is the last with a text of its own. Code 0 and numbers outside the table share the
// fallback, so a caller may pass any integer.
TEST(FdbErrorTest, TextsOfCodesAndOutOfRangeCodes) {
  EXPECT_STREQ(fdb_getErrorMessage(0), "Unknown error");
  EXPECT_STREQ(fdb_getErrorMessage(10),
               "Unable to open a table file. The file might not exist or process might not have permission");
  EXPECT_STREQ(fdb_getErrorMessage(38), "Unable to open a table created with different configuration");
  EXPECT_STREQ(fdb_getErrorMessage(39), "Unknown error");
  EXPECT_STREQ(fdb_getErrorMessage(-1), "Unknown error");
}

TEST(FdbLogTest, DefaultFacilityPrintsPrefixAndMessageOnStandardError) {
  testing::internal::CaptureStderr();
  fdbLog_warning("someFunction", "value %d\n", 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FileDB/C WARNING: someFunction(): value 7\n");
}

// The sink must stay the first member: recordWrite gets a pointer to it and casts that back to the
// whole Recorder.
struct Recorder {
  logSink sink;
  std::vector<std::string> writes;
};

// Stores one entry per call, so a test can count the writes as well as compare the text. Text
// beyond 255 characters would be cut.
void recordWrite(logSink* sink, const char* format, va_list args) {
  char buffer[256];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  reinterpret_cast<Recorder*>(sink)->writes.push_back(buffer);
}

std::vector<logFacility*> released;
logFacility* installedDuringRelease = nullptr;
// Asks for the installed facility while the old one is being released, which reveals the order of
// the two steps inside fdbLog_setFacility.
void recordRelease(logFacility* facility) {
  released.push_back(facility);
  installedDuringRelease = fdbLog_getFacility();
}

TEST(FdbLogTest, WarningIsTwoWritesAndReplacingReleasesThePreviousFacilityOnce) {
  Recorder recorder{{nullptr, recordWrite}, {}};
  logFacility first{recordRelease, &recorder.sink, &recorder.sink, &recorder.sink, &recorder.sink};
  logFacility second{recordRelease, &recorder.sink, &recorder.sink, &recorder.sink, &recorder.sink};
  released.clear();
  fdbLog_setFacility(&first);
  fdbLog_warning("f", "a%s\n", "b");
  // Prefix and message arrive as separate writes, so a sink must not treat one write as one line.
  EXPECT_EQ(recorder.writes, (std::vector<std::string>{"FileDB/C WARNING: f(): ", "ab\n"}));

  fdbLog_setFacility(&second);
  // Installing the first facility replaced the default one, which does not report here, so the
  // list holds just the first.
  ASSERT_EQ(released, std::vector<logFacility*>{&first});
  EXPECT_EQ(installedDuringRelease, &second) << "the new facility is stored before the old one goes";

  // NULL removes every facility: lines vanish, they do not fall back to standard error.
  fdbLog_setFacility(nullptr);
  EXPECT_EQ(released.size(), 2u);
  testing::internal::CaptureStderr();
  fdbLog_warning("f", "gone\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(recorder.writes.size(), 2u);
  // The recorder and both facilities live on this stack frame, so the default has to be back
  // before the test returns.
  fdbLog_setFacility(fdbLog_defaultFacility());
}

TEST(FdbLogTest, NotesReachTheInfoSinkOnlyInDebugBuilds) {
  fdbtest::LogCapture log;
  fdbLog_note("f", "note\n");
#if defined(KOS_DEBUG_BUILD)
  EXPECT_EQ(log.notes(), "FileDB/C NOTE: f(): note\n");
#else
  EXPECT_EQ(log.notes(), "");
#endif
  EXPECT_EQ(log.warnings(), "");
}

TEST(FdbSyncSettingsTest, DisabledUntilSetAndReadBack) {
  // Expects the state of a fresh process; a test that enabled syncing earlier and did not reset it
  // would make this fail.
  EXPECT_FALSE(fdb_isSyncToDiskEnabled());
  EXPECT_EQ(fdb_getSyncSeconds(), 0);
  EXPECT_EQ(fdb_getSyncCount(), 0);
  fdb_setDoSyncToDisk(true, 3, 4);
  EXPECT_TRUE(fdb_isSyncToDiskEnabled());
  EXPECT_EQ(fdb_getSyncSeconds(), 3);
  EXPECT_EQ(fdb_getSyncCount(), 4);
  fdb_setDoSyncToDisk(false, 0, 0);
}

}  // namespace

namespace {

TEST(FdbLogTest, DebugLinesGoToTheTraceFileOfTheProcessInDebugBuilds) {
  std::string name = "filedb-" + std::to_string(getpid()) + ".log";
  // The announcement is expected when the trace file did not exist yet. An earlier debug line of
  // this process may already have created it, so the check below depends on this.
  bool existed = fdbtest::fileExists(name);
  testing::internal::CaptureStderr();
  fdbLog_debug("someFunction", "value %d\n", 42);
  fdbLog_trace("raw %s\n", "text");
  std::string announced = testing::internal::GetCapturedStderr();
#if defined(KOS_DEBUG_BUILD)
  if (!existed) {
    EXPECT_EQ(announced, "FileDB/C DEBUG: initing log file " + name + "...\n");
  }
  fdbtest::Bytes bytes = fdbtest::readBytes(name);
  std::string content(bytes.begin(), bytes.end());
  // Searches instead of comparing the whole file, which may hold earlier lines. The trace line
  // follows without prefix or function name.
  EXPECT_NE(content.find("FileDB/C DEBUG: someFunction(): value 42\nraw text\n"), std::string::npos);
#else
  EXPECT_EQ(announced, "");
  EXPECT_EQ(fdbtest::fileExists(name), existed) << "release builds have no trace file";
#endif
}

}  // namespace
