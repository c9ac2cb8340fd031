// readMessages and the watcher natives: batches of 2000, the final empty call, errors raised
// by the Java side, and references that must not outlive their batch.
#include <gtest/gtest.h>

#include <string>

#include "BridgeTestSupport.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using namespace bridgetest;

constexpr const char* kListener = "com/tavmoor/testing/FdbRecordingListener";
constexpr const char* kRecordingWatcher = "com/tavmoor/testing/FdbRecordingWatcher";

class BridgeBatch : public BridgeTest {
 protected:
  // A table of `records` synthetic records written by the table writer process.
  jlong writtenTable(std::uint32_t records, const std::string& name = "t") {
    fdbtest::Layout layout;
    layout.messagesPerFrame = 1000;
    const std::string script = fdbtest::tableLine(dir.file(name), layout) + "\nopen 2\ngen 1 " +
                               std::to_string(records) + "\nclose\n";
    EXPECT_EQ(fdbtest::runWriter(script), 0);
    const jlong h = openTable(config(name, dir.path()), 0);
    EXPECT_NE(h, 0) << takeException();
    handles.push_back(h);
    return h;
  }
  void TearDown() override {
    for (jlong h : handles) closeTable(h);
    BridgeTest::TearDown();
  }

  jobject listener(bool keep) {
    jclass c = cls(kListener);
    return JCALL(NewObject(c, env()->GetMethodID(c, "<init>", "(Z)V"), keep));
  }
  void readMessages(jlong h, const std::vector<std::int32_t>& ids, jobject l) {
    JVOID(CallStaticVoidMethod(cls(kTableClass),
                                staticMethod(kTableClass, "readMessages",
                                             "(J[IILcom/tavmoor/kosmarin/engine/filedb/IKOSFdbMessageListener;)V"),
                                h, ints(ids), static_cast<jint>(ids.size()), l));
  }
  jobject watcher(const std::vector<std::int64_t>& tables, jint want) {
    jclass c = cls(kRecordingWatcher);
    return JCALL(NewObject(c, env()->GetMethodID(c, "<init>", "([JI)V"), longs(tables), want));
  }
  jint startWatching(jobject w, jint count, const std::vector<std::int32_t>& start, bool raw) {
    jclass c = cls(kWatcherClass);
    jfieldID handleField = env()->GetFieldID(c, "handle", "J");
    return JCALL(CallIntMethod(w, env()->GetMethodID(c, "startWatching", "(JI[IZ)I"),
                                env()->GetLongField(w, handleField), count, ints(start), raw));
  }

  fdbtest::TempDir dir;
  std::vector<jlong> handles;
};

TEST_F(BridgeBatch, ReadMessagesDeliversInBatchesOf2000) {
  const jlong h = writtenTable(2500);
  fdbtest::Layout layout;
  std::vector<std::int32_t> ids;
  for (std::uint32_t i = 1; i <= 2500; ++i) ids.push_back(fdbtest::makeRecord(i, layout).header.connectionMsgId);
  jobject all = listener(false);
  readMessages(h, ids, all);
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(callString(all, "counts"), "2000,500,0");

  jobject some = listener(true);
  readMessages(h, {3, 4}, some);
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(callString(some, "counts"), "2,0");
  const auto r3 = fdbtest::stringsOf(fdbtest::makeRecord(3, layout));
  const auto r4 = fdbtest::stringsOf(fdbtest::makeRecord(4, layout));
  EXPECT_EQ(callString(some, "records"),
            std::to_string(fdbtest::makeRecord(3, layout).header.timestamp) + "|" + r3[2] + "|" + r3[3] + "\n" +
            std::to_string(fdbtest::makeRecord(4, layout).header.timestamp) + "|" + r4[2] + "|" + r4[3] + "\n");

  jobject none = listener(false);
  readMessages(h, {-7}, none);
  EXPECT_EQ(callString(none, "counts"), "0");

  jobject failing = listener(false);
  env()->SetIntField(failing, env()->GetFieldID(cls(kListener), "throwAtCall", "I"), 1);
  testing::internal::CaptureStderr();
  readMessages(h, ids, failing);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(takeException(), "21: JNI error");
  readMessages(h, ids, nullptr);
  EXPECT_EQ(takeException(), "2: Null pointer");
}

// 2500 records written by another process reach Java as 2000, 500 and an empty call; the
// first record's array is collectable while the watcher still runs (no reference leaks).
TEST_F(BridgeBatch, WatcherDeliversBatchesAndLeaksNoReferences) {
  const jlong h = writtenTable(2500);
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    jobject w = watcher({h}, 2500);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(startWatching(w, 1, {-1}, raw), 0);
    EXPECT_EQ(takeException(), "");
    EXPECT_EQ(callString(w, "counts"), "2000,500,0");
    jobject collected = env()->GetObjectField(w, env()->GetFieldID(cls(kRecordingWatcher), "firstCollected", "Ljava/lang/Boolean;"));
    ASSERT_NE(collected, nullptr);
    EXPECT_TRUE(JCALL(CallBooleanMethod(collected, env()->GetMethodID(cls("java/lang/Boolean"), "booleanValue", "()Z"))));
    if (raw) {
      const std::string records = callString(w, "records");
      EXPECT_EQ(records.substr(0, 2), "0|");
    }
    JVOID(CallStaticVoidMethod(cls(kWatcherClass), staticMethod(kWatcherClass, "uninitialize", "(J)V"),
                                env()->GetLongField(w, env()->GetFieldID(cls(kWatcherClass), "handle", "J"))));
  }
}

TEST_F(BridgeBatch, WatcherRefusals) {
  const jlong a = writtenTable(3, "a");
  const jlong b = writtenTable(3, "b");
  jobject twice = watcher({a, a}, 1);
  EXPECT_EQ(takeException(), "8: Wrong parameter");
  (void)twice;
  jobject w = watcher({a, b}, 6);
  ASSERT_EQ(takeException(), "");
  // The code is thrown (and returned, which Java does not see once it throws).
  startWatching(w, 3, {-1, -1}, false);
  EXPECT_EQ(takeException(), "20: Index out of bounds");
  startWatching(w, 1, {-1}, false);
  EXPECT_EQ(takeException(), "20: Index out of bounds");
  // A consumer that throws on a call with records ends the watch with 21.
  env()->SetIntField(w, env()->GetFieldID(cls(kRecordingWatcher), "throwAtRecords", "I"), 1);
  testing::internal::CaptureStderr();
  startWatching(w, 2, {-1, -1}, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(takeException(), "21: JNI error");
  const jlong none = JCALL(CallStaticLongMethod(cls(kWatcherClass), staticMethod(kWatcherClass, "initialize", "([J)J"),
                                                 longs({a, 0})));
  EXPECT_EQ(none, 0);
  EXPECT_EQ(takeException(), "3: Attempting to perform read/write operations on a closed (not opened) table");
  jclass c = cls(kWatcherClass);
  JCALL(CallIntMethod(w, env()->GetMethodID(c, "startWatching", "(JI[IZ)I"), jlong{0}, 1, ints({-1}), JNI_FALSE));
  EXPECT_EQ(takeException(), "2: Null pointer");
}

}  // namespace
