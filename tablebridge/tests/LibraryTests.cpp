// The library natives, the log facility and the common error rules: zero handles, Java
// exceptions raised inside a native, texts that reach Java.
#include <gtest/gtest.h>

#include <string>

#include "BridgeTestSupport.h"
#include "testSupport.h"

namespace {

using namespace bridgetest;

// Calls the library's Java natives the way Java code would and checks which error text or log line
// comes back. The logging tests build a recording logger in Java, install it through the loader
// class, provoke one known warning with an oversized session-info configuration and read the
// logger's lines back. The installed facility belongs to the library and not to a single test, so
// the tests that set one end by dropping it with uninitLibrary.
class BridgeLibrary : public BridgeTest {};

// Every entry gets one newline after it, so an entry whose own text ends in a newline shows up
// with two.
std::string joinedLines(jobject log) {
  JNIEnv* e = env();
  jclass c = e->GetObjectClass(log);
  auto lines = static_cast<jobjectArray>(JCALL(CallObjectMethod(log, e->GetMethodID(c, "lines", "()[Ljava/lang/String;"))));
  e->DeleteLocalRef(c);
  std::string out;
  for (jsize i = 0; i < e->GetArrayLength(lines); ++i) {
    out += text(static_cast<jstring>(e->GetObjectArrayElement(lines, i)));
    out += "\n";
  }
  e->DeleteLocalRef(lines);
  return out;
}

jobject newRecordingLog(bool warningThrows) {
  jclass c = cls("com/tavmoor/testing/FdbRecordingLog");
  return JCALL(NewObject(c, env()->GetMethodID(c, "<init>", "(Z)V"), warningThrows));
}

void setLogFacility(jobject facility) {
  JVOID(CallStaticVoidMethod(cls(kLoaderClass),
                              staticMethod(kLoaderClass, "setLogFacility", "(Lcom/tavmoor/util/log/ILogFacility;)V"),
                              facility));
}

// A session-info configuration with 33 tags: the provider warns and refuses it with 20.
std::string openWithTooManyTags(const std::string& root) {
  // One tag more than the limit of 32, the smallest count that is refused.
  std::vector<std::int32_t> tags(33, 1);
  jobject c = config("si", root, {}, {}, &tags);
  // The returned handle is ignored because this call is meant to fail; its exception text is what
  // the caller compares.
  JCALL(CallStaticLongMethod(cls(kSessionInfoClass),
                              staticMethod(kSessionInfoClass, "initializeNative", "(Ljava/lang/Object;I)J"), c, 2));
  env()->DeleteLocalRef(c);
  return takeException();
}

TEST_F(BridgeLibrary, ZeroHandlesGiveTheirCodesAndTexts) {
  const std::string closedTable =
      "3: Attempting to perform read/write operations on a closed (not opened) table";
  const std::string closedIterator = "30: Attempting to perform operations on a closed iterator";
  struct Case {
    const char* cls;
    const char* method;
    const char* signature;
    std::string expected;
  } cases[] = {
      {kTableClass, "dropNative", "(J)V", closedTable},
      {kTableClass, "closeNative", "(J)V", closedTable},
      {kTableClass, "getLastUniformMessageId", "(J)I", closedTable},
      {kSessionInfoClass, "dropNative", "(J)V", closedTable},
      {kIteratorClass, "next", "(J)Z", closedIterator},
      {kIteratorClass, "getMsgType", "(J)Ljava/lang/String;", closedIterator},
      {kIteratorClass, "getWireMessageAsByteArray", "(J)[B", closedIterator},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    jmethodID m = staticMethod(c.cls, c.method, c.signature);
    std::string sig(c.signature);
    // The last letter of the signature is the return type and decides which JNI call fits: "(J)V"
    // ends in V, while "(J)[B" ends in B and a String result in a semicolon, so both of those fall
    // through to the object call.
    if (sig.back() == 'V') JVOID(CallStaticVoidMethod(cls(c.cls), m, jlong{0}));
    else if (sig.back() == 'I') EXPECT_EQ(JCALL(CallStaticIntMethod(cls(c.cls), m, jlong{0})), 0);
    else if (sig.back() == 'Z') EXPECT_EQ(JCALL(CallStaticBooleanMethod(cls(c.cls), m, jlong{0})), JNI_FALSE);
    else EXPECT_EQ(JCALL(CallStaticObjectMethod(cls(c.cls), m, jlong{0})), nullptr);
    // Taken inside the loop, so that no exception is still pending when the next case makes its
    // JNI calls.
    EXPECT_EQ(takeException(), c.expected);
  }
  // The close natives accept 0.
  closeTable(0);
  JVOID(CallStaticVoidMethod(cls(kIteratorClass), staticMethod(kIteratorClass, "close", "(J)V"), jlong{0}));
  EXPECT_EQ(takeException(), "");
}

TEST_F(BridgeLibrary, AJavaExceptionInsideANativeBecomesError21) {
  JNIEnv* e = env();
  jclass c = cls("com/tavmoor/testing/FdbThrowingConfig");
  jobject throwing = JCALL(NewObject(c, e->GetMethodID(c, "<init>", "()V")));
  // The Java exception's own text is expected on standard error, while the caller sees only the
  // bridge's code 21, so both places are read.
  testing::internal::CaptureStderr();
  EXPECT_EQ(openTable(throwing, 2), 0);
  const std::string thrown = takeException();
  const std::string described = testing::internal::GetCapturedStderr();
  EXPECT_EQ(thrown, "21: JNI error");
  EXPECT_NE(described.find("no root"), std::string::npos) << described;
  EXPECT_FALSE(e->ExceptionCheck());
  e->DeleteLocalRef(throwing);
}

TEST_F(BridgeLibrary, LogFacilityGetsPrefixAndMessageAsTwoCalls) {
  fdbtest::TempDir dir;
  jobject log = newRecordingLog(false);
  setLogFacility(log);
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(openWithTooManyTags(dir.path()), "20: Index out of bounds");
  // The head and the message are two entries with their own level and code. The message ends in
  // its own newline, hence the two at the end.
  EXPECT_EQ(joinedLines(log),
            "warning|2|FileDB/C WARNING: jniConfigProvider_make(): \n"
            "warning|2|Number of configured session info table fields exceeds limit (32)\n\n");

  // Long messages reach Java cut to 2047 bytes, and never inside a character.
  using warningFunction = void (*)(const char*, const char*, ...);
  // The function is looked up by its mangled C++ name, so the pointer type has to repeat the
  // variadic parameters exactly.
  auto warning = reinterpret_cast<warningFunction>(librarySymbol("_Z14fdbLog_warningPKcS0_z"));
  ASSERT_NE(warning, nullptr);
  JVOID(CallVoidMethod(log, env()->GetMethodID(env()->GetObjectClass(log), "clear", "()V")));
  // Finding 2047 letters with a newline straight after them proves the exact cut, because a longer
  // entry would have another x there.
  warning("f", "%s", std::string(3000, 'x').c_str());
  // 2046 letters and the two bytes of the last character before "tail" make 2048, so a cut at 2047
  // would split that character. It is left out whole and 2046 bytes arrive.
  warning("f", "%s", (std::string(2046, 'a') + "\xC3\xA9" + "tail").c_str());
  // The byte FF occurs in no UTF-8 text, and a question mark takes its place.
  warning("f", "%s", "bad \xFF byte");
  const std::string lines = joinedLines(log);
  EXPECT_NE(lines.find("warning|2|" + std::string(2047, 'x') + "\n"), std::string::npos);
  EXPECT_NE(lines.find("warning|2|" + std::string(2046, 'a') + "\n"), std::string::npos);
  EXPECT_NE(lines.find("warning|2|bad ? byte\n"), std::string::npos);

  // A facility that cannot be built leaves the previous one in place, and nothing is thrown.
  jobject broken = newRecordingLog(true);
  testing::internal::CaptureStderr();
  setLogFacility(broken);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(takeException(), "");
  JVOID(CallVoidMethod(log, env()->GetMethodID(env()->GetObjectClass(log), "clear", "()V")));
  // The same warning again shows that the first logger is still the one being written to.
  EXPECT_EQ(openWithTooManyTags(dir.path()), "20: Index out of bounds");
  EXPECT_NE(joinedLines(log).find("exceeds limit (32)"), std::string::npos);

  // uninitLibrary drops the facility: warnings go nowhere.
  JVOID(CallStaticVoidMethod(cls(kLoaderClass), staticMethod(kLoaderClass, "uninitLibrary", "()V")));
  // Emptied before the last warning, so that an empty result can only mean that nothing more
  // arrived.
  JVOID(CallVoidMethod(log, env()->GetMethodID(env()->GetObjectClass(log), "clear", "()V")));
  EXPECT_EQ(openWithTooManyTags(dir.path()), "20: Index out of bounds");
  EXPECT_EQ(joinedLines(log), "");
  env()->DeleteLocalRef(broken);
  env()->DeleteLocalRef(log);
}

// A logger that replaces or drops the library's facility from inside its write: the line it is
// writing ends where it began, the next line goes where the logger asked.
TEST_F(BridgeLibrary, ALoggerMayReplaceTheFacilityWhileItWrites) {
  fdbtest::TempDir dir;
  jclass c = cls("com/tavmoor/testing/FdbRecordingLog");
  // With false the logger installs the second one, with true it installs null, which means no
  // facility.
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop);
    jobject first = newRecordingLog(false);
    jobject second = newRecordingLog(false);
    env()->SetBooleanField(first, env()->GetFieldID(c, "replaceInFirstWrite", "Z"), JNI_TRUE);
    env()->SetObjectField(first, env()->GetFieldID(c, "replacement", "Lcom/tavmoor/util/log/ILogFacility;"),
                          drop ? nullptr : second);
    setLogFacility(first);
    // The first warning goes whole to the first logger, head and message, although the swap
    // happens during the head. The second warning goes to the replacement, or nowhere when it is
    // null.
    EXPECT_EQ(openWithTooManyTags(dir.path()), "20: Index out of bounds");
    EXPECT_EQ(openWithTooManyTags(dir.path()), "20: Index out of bounds");
    const std::string line = "warning|2|FileDB/C WARNING: jniConfigProvider_make(): \n"
                             "warning|2|Number of configured session info table fields exceeds limit (32)\n\n";
    EXPECT_EQ(joinedLines(first), line);
    EXPECT_EQ(joinedLines(second), drop ? "" : line);
    // Facilities set from outside any write are still replaced and released as before.
    setLogFacility(first);
    EXPECT_EQ(takeException(), "");
  }
  JVOID(CallStaticVoidMethod(cls(kLoaderClass), staticMethod(kLoaderClass, "uninitLibrary", "()V")));
}

}  // namespace
