// ddelink in a real JVM: the Java classes DDEInstance and DDEConversation load libddelink.so
// themselves and call its natives; the tests play the DDE servers in this process.

#include <gtest/gtest.h>

#include <jni.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jvmkit/Java.h"
#include "jvmkit/tests/JvmTestSupport.h"
#include "platform/dde/ddeserver.h"

namespace {

constexpr const char* kInstanceClass = "com/tavmoor/util/dde/impl/DDEInstance";
constexpr const char* kConversationClass = "com/tavmoor/util/dde/impl/DDEConversation";

// Null until DdeLinkJvm::SetUp fills it, which gtest runs before the first test. A JNIEnv belongs
// to one thread, so the tests must use it on the thread that ran SetUp.
JNIEnv* env = nullptr;

// One virtual machine serves the whole program, because a process cannot start a second one; a
// fixture that made its own would fail from the second test on.
class DdeLinkJvm : public testing::Environment {
public:
  void SetUp() override {
    addTestJvmOptions(options_);
    // The virtual machine takes its library path at startup, so this option must be added before
    // Java is constructed.
    options_.add(std::string("-Djava.library.path=") + KOS_DDELINK_DIR);
    java_ = std::make_unique<Java>(options_);
    env = java_->getEnv();
  }

private:
  // Declared before java_, so the options are destroyed after the virtual machine that was started
  // with them.
  JVMOptions options_;
  std::unique_ptr<Java> java_;
};

// The initializer runs before main, so the environment is registered in time for RUN_ALL_TESTS;
// the comma expression only gives the constant a value. gtest takes ownership of the environment
// and deletes it.
const bool jvmRegistered = (testing::AddGlobalTestEnvironment(new DdeLinkJvm), true);

// The bytes a server should receive for text, two for each code unit and low byte first: U+20AC
// becomes ac 20, and U+00E9 becomes e9 00.
std::vector<std::uint8_t> utf16Bytes(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));  // this machine's order: little-endian
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// Every test runs in a local frame of its own, and with one started client instance.
class DdeLinkTest : public testing::Test {
protected:
  // The classes and the instance are kept as local references, so they are valid only until
  // TearDown pops this frame. The 64 is the capacity asked for. A failed ASSERT here skips the
  // test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(env->PushLocalFrame(64), JNI_OK);
    instanceClass_ = env->FindClass(kInstanceClass);
    conversationClass_ = env->FindClass(kConversationClass);
    ASSERT_NE(instanceClass_, nullptr);
    ASSERT_NE(conversationClass_, nullptr);
    instance_ = newObject(instanceClass_, "()V");
    ASSERT_EQ(callInt(instance_, "initializeInstance", "()I"), 0);
    id_ = handleOf(instance_);
  }

  // A leftover exception is reported and cleared first, since JNI forbids most calls while one is
  // pending. The instance is closed before the frame is popped, because instance_ is a reference
  // in that frame.
  void TearDown() override {
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    callInt(instance_, "close0", "(I)I", id_);
    env->PopLocalFrame(nullptr);
    EXPECT_EQ(dde::liveStringHandles(), 0u);
  }

  // The arguments pass through JNI's C variadic call, which converts nothing to the signature's
  // types. A J parameter therefore needs a real jlong, as in jlong{0}; a plain 0 would go as an
  // int.
  template <typename... Args>
  jobject newObject(jclass cls, const char* signature, Args... args) {
    return env->NewObject(cls, env->GetMethodID(cls, "<init>", signature), args...);
  }

  template <typename... Args>
  jint callInt(jobject target, const char* name, const char* signature, Args... args) {
    jclass cls = env->GetObjectClass(target);
    const jint result = env->CallIntMethod(target, env->GetMethodID(cls, name, signature), args...);
    env->DeleteLocalRef(cls);
    return result;
  }

  jint handleOf(jobject instance) { return env->GetIntField(instance, env->GetFieldID(instanceClass_, "handle_", "I")); }

  // Adds no terminator: the array is exactly as long as text, so each test decides whether a 0 is
  // in it. Empty text gives an array of length 0, not null.
  jcharArray chars(const std::u16string& text) {
    jcharArray array = env->NewCharArray(static_cast<jsize>(text.size()));
    env->SetCharArrayRegion(array, 0, static_cast<jsize>(text.size()), reinterpret_cast<const jchar*>(text.data()));
    return array;
  }

  // Answers 0 both when nothing connected and when the native threw; in the second case the
  // exception stays pending, and the caller must take it before making other JNI calls.
  jlong connect(jcharArray service, jcharArray topic) {
    jmethodID method = env->GetMethodID(instanceClass_, "initiateConversation0", "(I[C[C)J");
    return env->CallLongMethod(instance_, method, id_, service, topic);
  }

  // The native works only on the conversation passed as an argument and ignores its object, so a
  // throwaway DDEConversation made with 0 is enough to call it on.
  jboolean execute(jlong conversation, jcharArray command, jint timeout) {
    jobject any = newObject(conversationClass_, "(J)V", jlong{0});
    jmethodID method = env->GetMethodID(conversationClass_, "executeTransaction0", "(J[CI)Z");
    return env->CallBooleanMethod(any, method, conversation, command, timeout);
  }

  jint disconnect(jlong conversation) {
    return callInt(newObject(conversationClass_, "(J)V", jlong{0}), "close0", "(J)I", conversation);
  }

  jint lastError() { return callInt(instance_, "getLastError0", "(I)I", id_); }

  // The class name of the pending exception (cleared), or "" when none is pending.
  std::string takeException() {
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown == nullptr) return "";
    // Cleared before the class is asked for its name, because Java methods must not be called with
    // an exception pending; thrown remains a valid reference afterwards. getName answers with
    // dots, as in java.lang.NullPointerException, unlike the slashes that FindClass takes.
    env->ExceptionClear();
    jclass cls = env->GetObjectClass(thrown);
    jclass classClass = env->GetObjectClass(cls);
    auto name = static_cast<jstring>(
        env->CallObjectMethod(cls, env->GetMethodID(classClass, "getName", "()Ljava/lang/String;")));
    const char* utf = env->GetStringUTFChars(name, nullptr);
    std::string text(utf);
    env->ReleaseStringUTFChars(name, utf);
    return text;
  }

  jclass instanceClass_ = nullptr;
  jclass conversationClass_ = nullptr;
  jobject instance_ = nullptr;
  jint id_ = 0;
};

TEST_F(DdeLinkTest, InitializeStoresTheIdentifierAndCloseEndsTheInstance) {
  EXPECT_NE(id_, 0);
  EXPECT_EQ(lastError(), 0);

  jobject second = newObject(instanceClass_, "()V");
  ASSERT_EQ(callInt(second, "initializeInstance", "()I"), 0);
  const jint secondId = handleOf(second);
  EXPECT_NE(secondId, id_);
  EXPECT_NE(callInt(second, "close0", "(I)I", secondId), 0);
  // The identifier is dead after the first close, so closing it again answers 0 and asking for its
  // last error gives DMLERR_INVALIDPARAMETER.
  EXPECT_EQ(callInt(second, "close0", "(I)I", secondId), 0);
  EXPECT_EQ(callInt(second, "getLastError0", "(I)I", secondId), static_cast<jint>(DMLERR_INVALIDPARAMETER));
}

TEST_F(DdeLinkTest, RefusedInitialisationReturnsTheCodeAndKeepsTheHandle) {
  jobject other = newObject(instanceClass_, "()V");
  // A marker value: initializeInstance must return the refusal before it touches handle_, so 4242
  // has to survive the call.
  env->SetIntField(other, env->GetFieldID(instanceClass_, "handle_", "I"), 4242);
  dde::refuseNextInitialize(DMLERR_DLL_USAGE);
  EXPECT_EQ(callInt(other, "initializeInstance", "()I"), static_cast<jint>(DMLERR_DLL_USAGE));
  EXPECT_EQ(handleOf(other), 4242);
}

// Names are taken up to their first 0 character or the array's end; a name the library
// refuses connects to nothing (not to "any"). Both string handles are freed every time.
TEST_F(DdeLinkTest, ServiceAndTopicNames) {
  struct Case {
    const char* what;
    std::u16string service;
    std::u16string topic;
    bool connects;
  };
  // One character over the limit, so the library refuses the string handle and DdeConnect is not
  // reached.
  const std::u16string tooLong(kDdeMaxStringLength + 1, u'Q');
  // The explicit lengths keep the 0 characters, at which a string built from the bare literal
  // would end. "Quotes\0xyz" has 6 + 1 + 3 = 10 units; copyName finds the 0 at index 6 and cuts
  // the name to "Quotes".
  const Case cases[] = {
      {"terminated", std::u16string(u"Quotes\0", 7), std::u16string(u"System\0", 7), true},
      {"unterminated", u"Quotes", u"System", true},
      {"text after the 0", std::u16string(u"Quotes\0xyz", 10), std::u16string(u"System\0", 7), true},
      {"unknown service", std::u16string(u"Nobody\0", 7), std::u16string(u"System\0", 7), false},
      {"unknown topic", std::u16string(u"Quotes\0", 7), std::u16string(u"Other\0", 6), false},
      {"service too long", tooLong, std::u16string(u"System\0", 7), false},
      {"topic too long", std::u16string(u"Quotes\0", 7), tooLong, false},
  };
  dde::Server server(u"Quotes", u"System");
  // Shares neither name with the cases, so a conversation here would mean that both names had been
  // ignored.
  dde::Server decoy(u"Decoy", u"Decoy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const jlong conversation = connect(chars(c.service), chars(c.topic));
    EXPECT_EQ(takeException(), "");
    EXPECT_EQ(conversation != 0, c.connects);
    EXPECT_EQ(dde::liveStringHandles(), 0u);
    EXPECT_EQ(decoy.openConversations(), 0u);
    if (conversation != 0) {
      EXPECT_EQ(server.openConversations(), 1u);
      EXPECT_NE(disconnect(conversation), 0);
      // The second disconnect must answer 0, which shows that the first one really ended the
      // conversation.
      EXPECT_EQ(disconnect(conversation), 0);
    } else if (c.service != tooLong && c.topic != tooLong) {
      // Checked only where DdeConnect was tried; for an overlong name the error comes from the
      // refused string handle instead.
      EXPECT_EQ(lastError(), static_cast<jint>(DMLERR_NO_CONV_ESTABLISHED));
    }
    // Reading clears the error, so a code left by this case cannot satisfy the check in the next
    // one.
    lastError();
  }
  EXPECT_EQ(server.openConversations(), 0u);
}

TEST_F(DdeLinkTest, NullArraysRaiseNullPointerException) {
  dde::Server server(u"Quotes", u"System");
  EXPECT_EQ(connect(nullptr, chars(u"System")), 0);
  EXPECT_EQ(takeException(), "java.lang.NullPointerException");
  EXPECT_EQ(connect(chars(u"Quotes"), nullptr), 0);
  EXPECT_EQ(takeException(), "java.lang.NullPointerException");
  EXPECT_EQ(server.openConversations(), 0u);

  const jlong conversation = connect(chars(u"Quotes"), chars(u"System"));
  ASSERT_NE(conversation, 0);
  // The result is not checked, because an exception is pending; the native returns before any
  // transaction, so the server must have recorded nothing.
  execute(conversation, nullptr, 1000);
  EXPECT_EQ(takeException(), "java.lang.NullPointerException");
  EXPECT_TRUE(server.executes().empty());
  disconnect(conversation);
}

TEST_F(DdeLinkTest, TenCharactersArriveAsTwentyBytes) {
  dde::Server server(u"Quotes", u"System");
  const jlong conversation = connect(chars(u"Quotes"), chars(u"System"));
  ASSERT_NE(conversation, 0);
  const std::u16string command = u"[Buy(\u20ac\u00e9)]\0!";  // a 0 inside a command is sent too
  // Built from a literal, command ends before the 0 and holds 9 characters. Its data is
  // terminated, so copying 10 units takes those 9 and the 0, which makes 20 bytes on the wire.
  const std::u16string sent(command.data(), 10);
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_TRUE(execute(conversation, chars(sent), 1000));
  // An empty command is still a transaction: the server records an execute with no bytes.
  EXPECT_TRUE(execute(conversation, chars(u""), 1000));
  const auto executes = server.executes();
  ASSERT_EQ(executes.size(), 2u);
  EXPECT_EQ(executes[0].size(), 20u);
  EXPECT_EQ(executes[0], utf16Bytes(sent));
  EXPECT_TRUE(executes[1].empty());
  EXPECT_EQ(lastError(), 0);
  disconnect(conversation);
}

// A failed execute still answers true; the reason is the instance's last error, which reading
// clears.
TEST_F(DdeLinkTest, FailedExecuteReturnsTrueWithTheReasonAsLastError) {
  struct Case {
    dde::ExecuteReply reply;
    UINT error;
  };
  const Case cases[] = {
      {dde::ExecuteReply::NoAnswer, DMLERR_EXECACKTIMEOUT},
      {dde::ExecuteReply::NotProcessed, DMLERR_NOTPROCESSED},
      {dde::ExecuteReply::Busy, DMLERR_BUSY},
  };
  dde::Server server(u"Quotes", u"System");
  const jlong conversation = connect(chars(u"Quotes"), chars(u"System"));
  ASSERT_NE(conversation, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    server.setExecuteReply(c.reply);
    // The time-out is 20 milliseconds, which keeps the NoAnswer case short, as it has to run out.
    EXPECT_TRUE(execute(conversation, chars(u"cmd"), 20));
    EXPECT_EQ(lastError(), static_cast<jint>(c.error));
    EXPECT_EQ(lastError(), 0);
  }
  // The server records a command whatever it replies, so all three cases count.
  EXPECT_EQ(server.executes().size(), 3u);
  disconnect(conversation);
}

// The Java classes' own methods, as the engine uses them.
TEST_F(DdeLinkTest, JavaClassesConnectExecuteAndClose) {
  dde::Server server(u"Quotes", u"System");
  jmethodID initiate = env->GetMethodID(instanceClass_, "initiateConversation",
                                        "(Ljava/lang/String;Ljava/lang/String;)Lcom/tavmoor/util/dde/impl/DDEConversation;");
  jobject conversation = env->CallObjectMethod(instance_, initiate, env->NewStringUTF("Quotes"), env->NewStringUTF("System"));
  ASSERT_NE(conversation, nullptr);
  jmethodID executeMethod = env->GetMethodID(conversationClass_, "executeTransaction", "(Ljava/lang/String;I)Z");
  EXPECT_TRUE(env->CallBooleanMethod(conversation, executeMethod, env->NewStringUTF("go"), 1000));
  // The Java method passes the text without a terminator: "go" arrives as the four bytes 67 00 6f
  // 00.
  EXPECT_EQ(server.executes(), std::vector<std::vector<std::uint8_t>>{utf16Bytes(u"go")});
  jmethodID close = env->GetMethodID(conversationClass_, "close", "()Z");
  EXPECT_TRUE(env->CallBooleanMethod(conversation, close));
  EXPECT_EQ(server.openConversations(), 0u);

  // Here the native answers 0, which the Java method must turn into null and not into a
  // conversation object or an exception; TearDown checks for the latter.
  jobject none = env->CallObjectMethod(instance_, initiate, env->NewStringUTF("Nobody"), env->NewStringUTF("System"));
  EXPECT_EQ(none, nullptr);
}

}  // namespace
