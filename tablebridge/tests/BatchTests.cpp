// readMessages and the watcher natives: batches of 2000, the final empty call, errors raised
// by the Java side, and references that must not outlive their batch.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "BridgeTestSupport.h"
#include "filedb/messageWatcher.h"
#include "JvmTestSupport.h"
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

  // Closes the table through the native, as Java does, and forgets it.
  void closeOwn(jlong h) {
    closeTable(h);
    handles.erase(std::find(handles.begin(), handles.end(), h));
  }
  // Descriptors this process holds on files of the test's directory.
  int openFiles() const {
    int n = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* e = readdir(fds)) {
      char target[4096];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t l = readlink(link.c_str(), target, sizeof target - 1);
      if (l > 0 && std::string(target, static_cast<std::size_t>(l)).rfind(dir.path() + "/", 0) == 0) ++n;
    }
    closedir(fds);
    return n;
  }
  void setField(jobject object, const char* name, const char* type, jlong value) {
    jfieldID f = env()->GetFieldID(env()->GetObjectClass(object), name, type);
    if (type[0] == 'Z') env()->SetBooleanField(object, f, value != 0);
    else env()->SetLongField(object, f, value);
  }
  void uninitialize(jobject w) {
    JVOID(CallVoidMethod(w, env()->GetMethodID(cls(kWatcherClass), "uninitialize", "()V")));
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

// An empty wire message or non-metadata field (stored as its NUL alone) reaches Java as byte[0]
// or "", a missing one as null, on every road: readMessages, both watcher forms, the iterator.
TEST_F(BridgeBatch, EmptyFieldsStayDistinctFromMissingOnes) {
  fdbtest::Layout layout;
  layout.messagesPerFrame = 1000;
  layout.numericNames = {"Qty"};  // a field after the non-metadata fields, so that it can be empty
  EXPECT_EQ(fdbtest::runWriter(fdbtest::tableLine(dir.file("e"), layout) +
                               "open 2\n"
                               "record 1 1 0 1 1000 D 0 0|CL1|EX1||-|l:1\n"
                               "record 2 2 0 2 2000 D 0 0|CL2|EX2|-||l:2\n"
                               "record 3 3 0 3 3000 D 0 0|CL3|EX3|8=X|58=y|l:3\n"
                               "close\n"),
            0);
  const jlong h = openTable(config("e", dir.path(), {}, {"Qty"}), 0);
  ASSERT_NE(h, 0) << takeException();
  handles.push_back(h);
  const std::string expected = "1000||<null>\n2000|<null>|\n3000|8=X|58=y\n";

  jobject l = listener(true);
  readMessages(h, {1, 2, 3}, l);
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(callString(l, "records"), expected);

  jobject pairs = watcher({h}, 3);
  EXPECT_EQ(startWatching(pairs, 1, {-1}, false), 0);
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(callString(pairs, "records"), expected);
  uninitialize(pairs);
  jobject raw = watcher({h}, 3);
  EXPECT_EQ(startWatching(raw, 1, {-1}, true), 0);
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(callString(raw, "counts").substr(0, 2), "3,");
  uninitialize(raw);

  auto call = [&](jlong it, const char* name, const char* type) {
    const std::string signature = std::string("(J)") + type;
    return JCALL(CallStaticObjectMethod(cls(kIteratorClass), staticMethod(kIteratorClass, name, signature.c_str()), it));
  };
  auto bytesText = [](jobject array) {
    if (array == nullptr) return std::string("<null>");
    auto a = static_cast<jbyteArray>(array);
    std::string out(static_cast<std::size_t>(env()->GetArrayLength(a)), '\0');
    env()->GetByteArrayRegion(a, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
    env()->DeleteLocalRef(a);
    return out;
  };
  const jlong it = JCALL(CallStaticLongMethod(cls(kTableClass), staticMethod(kTableClass, "getMessages", "(JLjava/lang/Object;)J"),
                                               h, nullptr));
  ASSERT_NE(it, 0) << takeException();
  std::string asBytes, asText;
  while (JCALL(CallStaticBooleanMethod(cls(kIteratorClass), staticMethod(kIteratorClass, "next", "(J)Z"), it))) {
    const jlong ts = JCALL(CallStaticLongMethod(cls(kIteratorClass), staticMethod(kIteratorClass, "getTimestamp", "(J)J"), it));
    asBytes += std::to_string(ts) + "|" + bytesText(call(it, "getWireMessageAsByteArray", "[B")) + "|" +
               bytesText(call(it, "getNonMetadataFieldsAsByteArray", "[B")) + "\n";
    asText += std::to_string(ts) + "|" + text(static_cast<jstring>(call(it, "getWireMessage", "Ljava/lang/String;"))) +
              "|" + text(static_cast<jstring>(call(it, "getNonMetadataFields", "Ljava/lang/String;"))) + "\n";
  }
  EXPECT_EQ(takeException(), "");
  JVOID(CallStaticVoidMethod(cls(kIteratorClass), staticMethod(kIteratorClass, "close", "(J)V"), it));
  EXPECT_EQ(asBytes, expected);
  EXPECT_EQ(asText, expected);
}

// The raw form hands over every record's encoding byte for byte, in the native watcher's
// order: small records (cut out of one array per call on the Java side) mixed with records
// too large for that (a byte[] each, made natively) and records at the size between, across
// batches.
TEST_F(BridgeBatch, WatcherRawRecordsAreTheRecordsBytes) {
  const std::string path = dir.file("mixed");
  const fdbtest::Layout layout{1000, {}, {}};  // the Java configuration's
  constexpr std::uint32_t kRecords = 2600;
  {
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_CREATE, &rc));
    ASSERT_EQ(rc, FDB_OK);
    for (std::uint32_t i = 1; i <= kRecords; ++i) {
      fdbtest::OwnedRecord r = fdbtest::makeRecord(i, layout);
      const std::size_t extra = i % 9 == 0 ? 6000 : i % 13 == 0 ? 4096 - 140 + i % 5 : i % 3;
      r.strings[2].append(extra, static_cast<char>('a' + i % 26));
      ASSERT_EQ(fdbtest::writeRecord(t.get(), r), FDB_OK);
    }
  }
  // What the native watcher hands over.
  std::vector<std::string> expected;
  {
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, layout, TABLE_FILE_READ, &rc));
    ASSERT_EQ(rc, FDB_OK);
    messageTable* tables[] = {t.get()};
    messageWatcher* w = messageWatcher_create(tables, 1);
    ASSERT_NE(w, nullptr);
    const std::int32_t start[] = {-1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(messageWatcher_startWatching(
                  w, 1, start, &expected,
                  [](std::int32_t* cmd, void* c, const mtRecordHeader* h, const mtStringField*,
                     const mtStringField*, const void* raw, std::uint32_t rawLen, std::int32_t) -> fdbErrorCode {
                    *cmd = h == nullptr ? 1 : 0;
                    if (h) static_cast<std::vector<std::string>*>(c)->emplace_back(static_cast<const char*>(raw), rawLen);
                    return FDB_OK;
                  }),
              0);
    testing::internal::GetCapturedStderr();
    messageWatcher_destroy(w);
  }
  ASSERT_EQ(expected.size(), kRecords);
  const jlong h = openTable(config("mixed", dir.path()), 0);
  ASSERT_NE(h, 0) << takeException();
  handles.push_back(h);
  jobject w = watcher({h}, kRecords);
  setField(w, "keepRaw", "Z", 1);
  EXPECT_EQ(startWatching(w, 1, {-1}, true), 0);
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(callString(w, "counts"), "2000,600,0");
  jmethodID raw = env()->GetMethodID(cls(kRecordingWatcher), "raw", "(I)[B");
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    auto bytes = static_cast<jbyteArray>(JCALL(CallObjectMethod(w, raw, static_cast<jint>(i))));
    ASSERT_NE(bytes, nullptr) << i;
    std::string got(static_cast<std::size_t>(env()->GetArrayLength(bytes)), '\0');
    env()->GetByteArrayRegion(bytes, 0, static_cast<jsize>(got.size()), reinterpret_cast<jbyte*>(got.data()));
    env()->DeleteLocalRef(bytes);
    ASSERT_EQ(got, expected[i]) << "record " << i + 1;
  }
  uninitialize(w);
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

// A watcher ended from its own onGetMessages: uninitialize there stops the watch at its next
// pass and the watcher is destroyed once startWatching returns; a second start while one runs is
// refused.
TEST_F(BridgeBatch, WatcherUninitializedOrStartedAgainFromItsCallback) {
  const jlong h = writtenTable(2500);
  jobject again = watcher({h}, 2500);
  setField(again, "startAgainInFirstCall", "Z", 1);
  EXPECT_EQ(startWatching(again, 1, {-1}, false), 0);
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(callString(again, "counts"), "2000,500,0");
  jobject error = env()->GetObjectField(again, env()->GetFieldID(cls(kRecordingWatcher), "startAgainError", "Ljava/lang/String;"));
  EXPECT_EQ(text(static_cast<jstring>(error)), "8: Wrong parameter");
  uninitialize(again);

  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    jobject w = watcher({h}, 1 << 30);  // would never stop by itself
    setField(w, "uninitializeInFirstCall", "Z", 1);
    EXPECT_EQ(startWatching(w, 1, {-1}, raw), 0);
    EXPECT_EQ(takeException(), "");
    EXPECT_EQ(callString(w, "counts"), "2000");
    uninitialize(w);  // a second time: the handle is 0 now
  }

  // From another thread, once the watch has begun: it ends at its next call (it would never
  // end by itself).
  jobject w = watcher({h}, 1 << 30);
  jobject shared = env()->NewGlobalRef(w);
  std::thread stopper([shared] {
    JavaVM* vm = existingJavaVM();
    JNIEnv* e = nullptr;
    ASSERT_EQ(vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr), JNI_OK);
    jclass c = e->GetObjectClass(shared);
    jmethodID counts = e->GetMethodID(c, "counts", "()Ljava/lang/String;");
    for (;;) {  // the first call (2000 records) has been made
      auto s = static_cast<jstring>(e->CallObjectMethod(shared, counts));
      e->ExceptionCheck();
      const bool begun = e->GetStringLength(s) > 0;
      e->DeleteLocalRef(s);
      if (begun) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    e->CallVoidMethod(shared, e->GetMethodID(c, "uninitialize", "()V"));
    e->ExceptionCheck();
    e->DeleteLocalRef(c);
    vm->DetachCurrentThread();
  });
  EXPECT_EQ(startWatching(w, 1, {-1}, false), 0);
  stopper.join();
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(callString(w, "counts").substr(0, 4), "2000");
  env()->DeleteGlobalRef(shared);
}

// Closing a table that a watcher, readMessages or an iterator still reads does not pull it from
// under them: its files stay open until the last of them is done, then the table is destroyed.
TEST_F(BridgeBatch, ATableClosedWhileItIsReadStaysUntilTheReaderIsDone) {
  const jlong h = writtenTable(2500);
  const int files = openFiles();
  ASSERT_GT(files, 0);
  jobject w = watcher({h}, 2500);
  setField(w, "closeTableInFirstCall", "J", h);
  handles.clear();
  EXPECT_EQ(startWatching(w, 1, {-1}, false), 0);
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(callString(w, "counts"), "2000,500,0");
  EXPECT_EQ(openFiles(), files);
  uninitialize(w);
  EXPECT_EQ(openFiles(), 0);

  const jlong r = writtenTable(2500, "r");
  jobject l = listener(false);
  env()->SetLongField(l, env()->GetFieldID(cls(kListener), "closeTableInFirstCall", "J"), r);
  handles.clear();
  std::vector<std::int32_t> ids;
  fdbtest::Layout layout;
  for (std::uint32_t i = 1; i <= 2500; ++i) ids.push_back(fdbtest::makeRecord(i, layout).header.connectionMsgId);
  readMessages(r, ids, l);
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(callString(l, "counts"), "2000,500,0");
  EXPECT_EQ(openFiles(), 0);

  const jlong q = writtenTable(3, "q");
  const jlong it = JCALL(CallStaticLongMethod(cls(kTableClass), staticMethod(kTableClass, "getMessages", "(JLjava/lang/Object;)J"),
                                               q, nullptr));
  ASSERT_NE(it, 0) << takeException();
  closeOwn(q);
  int seen = 0;
  while (JCALL(CallStaticBooleanMethod(cls(kIteratorClass), staticMethod(kIteratorClass, "next", "(J)Z"), it))) ++seen;
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(seen, 3);
  EXPECT_GT(openFiles(), 0);
  JVOID(CallStaticVoidMethod(cls(kIteratorClass), staticMethod(kIteratorClass, "close", "(J)V"), it));
  EXPECT_EQ(openFiles(), 0);
}

// The close natives called twice with the same handle (the static natives keep no state of the
// Java object) close once.
TEST_F(BridgeBatch, HandlesClosedTwiceAreClosedOnce) {
  const jlong h = writtenTable(3);
  const jlong it = JCALL(CallStaticLongMethod(cls(kTableClass), staticMethod(kTableClass, "getMessages", "(JLjava/lang/Object;)J"),
                                               h, nullptr));
  ASSERT_NE(it, 0) << takeException();
  const jlong w = JCALL(CallStaticLongMethod(cls(kWatcherClass), staticMethod(kWatcherClass, "initialize", "([J)J"),
                                              longs({h})));
  ASSERT_NE(w, 0) << takeException();
  const std::vector<std::int32_t> tags{101};
  const jlong si = JCALL(CallStaticLongMethod(cls(kSessionInfoClass),
                                               staticMethod(kSessionInfoClass, "initializeNative", "(Ljava/lang/Object;I)J"),
                                               config("s", dir.path(), {}, {}, &tags), 2));
  ASSERT_NE(si, 0) << takeException();
  for (int twice = 0; twice < 2; ++twice) {
    JVOID(CallStaticVoidMethod(cls(kIteratorClass), staticMethod(kIteratorClass, "close", "(J)V"), it));
    JVOID(CallStaticVoidMethod(cls(kWatcherClass), staticMethod(kWatcherClass, "uninitialize", "(J)V"), w));
    JVOID(CallStaticVoidMethod(cls(kSessionInfoClass), staticMethod(kSessionInfoClass, "uninitializeNative", "(J)V"), si));
    closeTable(h);
  }
  handles.clear();
  EXPECT_EQ(openFiles(), 0);
}

// A query over the watched table from onGetMessages reads the same file: the watch goes on from
// where it was, not from where the query left the file.
TEST_F(BridgeBatch, AQueryFromTheCallbackDoesNotMoveTheWatch) {
  const jlong h = writtenTable(2500);
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    jobject w = watcher({h}, 2500);
    setField(w, "queryTableInFirstCall", "J", h);
    env()->SetIntField(w, env()->GetFieldID(cls(kRecordingWatcher), "stopAfterEmptyCalls", "I"), 12);
    EXPECT_EQ(startWatching(w, 1, {-1}, raw), 0);
    EXPECT_EQ(takeException(), "");
    EXPECT_EQ(callString(w, "counts"), "2000,500,0");
    EXPECT_EQ(env()->GetIntField(w, env()->GetFieldID(cls(kRecordingWatcher), "queried", "I")), 2500);
    uninitialize(w);
  }
}

}  // namespace
