// The DDE client functions against servers played in process.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/dde/ddeml.h"
#include "platform/dde/ddeserver.h"

namespace {

// Runs the DDEML client calls of one instance against dde::Server objects in the same process, and
// checks return values, last errors and what the server recorded. The fixture opens an instance
// for a test, connect() turns two names into a conversation, and execute() sends an XTYP_EXECUTE
// transaction over it. TearDown ends the instance and then expects no live string handle, so a
// test that leaks one fails there. This vector is the state shared with the callback, which
// appends the conversations reported as ended.
std::vector<HCONV> disconnected;

// Keeps nothing but the handle that comes with XTYP_DISCONNECT, so a test can compare it with the
// one DdeConnect returned.
HDDEDATA CALLBACK recordingCallback(UINT type, UINT, HCONV conversation, HSZ, HSZ, HDDEDATA, ULONG_PTR,
                                    ULONG_PTR) {
  if (type == XTYP_DISCONNECT) disconnected.push_back(conversation);
  return nullptr;
}

// Two bytes per UTF-16 unit in the machine's own order, without a terminator: u"cmd" gives 6
// bytes. This matches the length execute() passes.
std::vector<std::uint8_t> bytesOf(const std::u16string& text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  return {p, p + 2 * text.size()};
}

// One client instance; connects by names through string handles, freed again at once.
class DdeClientTest : public testing::Test {
protected:
  void SetUp() override {
    // The vector is file-wide, so entries from an earlier test would still be in it.
    disconnected.clear();
    // instance_ must be 0 here: a non-zero value would ask to reinitialise an existing instance.
    ASSERT_EQ(DdeInitializeW(&instance_, recordingCallback, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR);
    ASSERT_NE(instance_, 0u);
  }
  void TearDown() override {
    // A test that has already ended its instance sets instance_ to 0 to skip this.
    if (instance_ != 0) DdeUninitialize(instance_);
    EXPECT_EQ(dde::liveStringHandles(), 0u);
  }

  // Both handles are freed before the conversation is used, so the tests also show that it does
  // not depend on them.
  HCONV connect(const std::u16string& service, const std::u16string& topic) {
    HSZ s = DdeCreateStringHandleW(instance_, service.c_str(), CP_WINUNICODE);
    HSZ t = DdeCreateStringHandleW(instance_, topic.c_str(), CP_WINUNICODE);
    HCONV conversation = DdeConnect(instance_, s, t, nullptr);
    // An empty name gives a null handle, and there is then nothing to free.
    if (t != nullptr) {
      EXPECT_EQ(DdeFreeStringHandle(instance_, t), 1);
    }
    if (s != nullptr) {
      EXPECT_EQ(DdeFreeStringHandle(instance_, s), 1);
    }
    return conversation;
  }

  // The command is taken by value because the transaction wants a non-const byte pointer. The
  // length is in bytes, hence the factor of 2.
  HDDEDATA execute(HCONV conversation, std::u16string command, DWORD timeout, DWORD* result = nullptr) {
    return DdeClientTransaction(reinterpret_cast<LPBYTE>(command.data()),
                                static_cast<DWORD>(2 * command.size()), conversation, nullptr, 0,
                                XTYP_EXECUTE, timeout, result);
  }

  DWORD instance_ = 0;
};

TEST_F(DdeClientTest, ExecuteReachesTheServerAsItsBytes) {
  dde::Server server(u"Quotes", u"System");
  HCONV conversation = connect(u"quotes", u"SYSTEM");  // names match without regard to case
  ASSERT_NE(conversation, nullptr);
  EXPECT_EQ(server.openConversations(), 1u);

  DWORD result = 0;
  // The euro sign lies outside Latin-1, so a narrowing conversion on the way would change the
  // recorded bytes. The 9 units must arrive as 18 bytes.
  EXPECT_NE(execute(conversation, u"[Open(\u20ac)]", 1000, &result), nullptr);
  EXPECT_EQ(result, DDE_FACK);
  // An empty command is still a transaction: the server records it as an entry of zero bytes.
  EXPECT_NE(execute(conversation, u"", 1000), nullptr);
  EXPECT_EQ(server.executes(), (std::vector<std::vector<std::uint8_t>>{bytesOf(u"[Open(\u20ac)]"), {}}));
  EXPECT_EQ(DdeGetLastError(instance_), DMLERR_NO_ERROR);

  EXPECT_EQ(DdeDisconnect(conversation), 1);
  EXPECT_EQ(DdeDisconnect(conversation), 0);
  EXPECT_EQ(server.openConversations(), 0u);
  // A command on an ended conversation fails before it reaches the server, whose count stays at 2.
  EXPECT_EQ(execute(conversation, u"late", 1000), nullptr);
  EXPECT_EQ(server.executes().size(), 2u);
}

TEST_F(DdeClientTest, ServerRepliesOtherThanAnAcknowledgementFailTheTransaction) {
  struct Case {
    dde::ExecuteReply reply;
    UINT error;
    DWORD status;
  };
  const Case cases[] = {
      {dde::ExecuteReply::Busy, DMLERR_BUSY, DDE_FBUSY},
      {dde::ExecuteReply::NotProcessed, DMLERR_NOTPROCESSED, DDE_FNOTPROCESSED},
      {dde::ExecuteReply::NoAnswer, DMLERR_EXECACKTIMEOUT, 0},
  };
  dde::Server server(u"Quotes", u"System");
  HCONV conversation = connect(u"Quotes", u"System");
  ASSERT_NE(conversation, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    server.setExecuteReply(c.reply);
    // No row expects this value, so the 0 of the NoAnswer row must have been written by the call.
    DWORD result = 0xdead;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(execute(conversation, u"cmd", 30, &result), nullptr);
    // Only the lower bound is checked; how much later the thread resumes depends on the scheduler.
    if (c.reply == dde::ExecuteReply::NoAnswer) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    }
    EXPECT_EQ(result, c.status);
    EXPECT_EQ(DdeGetLastError(instance_), c.error);
    EXPECT_EQ(DdeGetLastError(instance_), DMLERR_NO_ERROR);  // reading resets it
  }
  // The busy, refused and unanswered commands were all delivered; only their replies differ.
  EXPECT_EQ(server.executes().size(), 3u);

  // An asynchronous execute is delivered and not waited for.
  DWORD transaction = 0;
  // The server is still set to NoAnswer by the last row, so a call that waited would return null.
  // The last argument receives a transaction number here, not a status.
  EXPECT_NE(execute(conversation, u"later", TIMEOUT_ASYNC, &transaction), nullptr);
  EXPECT_NE(transaction, 0u);
  EXPECT_EQ(server.executes().size(), 4u);
}

TEST_F(DdeClientTest, ConnectFindsOnlyAnOfferedServiceAndTopic) {
  dde::Server server(u"Quotes", u"System");
  EXPECT_EQ(connect(u"Nobody", u"System"), nullptr);
  EXPECT_EQ(DdeGetLastError(instance_), DMLERR_NO_CONV_ESTABLISHED);
  EXPECT_EQ(connect(u"Quotes", u"Other"), nullptr);
  EXPECT_EQ(DdeGetLastError(instance_), DMLERR_NO_CONV_ESTABLISHED);
  EXPECT_EQ(connect(u"Quote", u"System"), nullptr);  // no prefix match

  // A 0 handle (an empty name makes none) stands for any service or topic.
  EXPECT_NE(connect(u"", u"System"), nullptr);
  EXPECT_NE(connect(u"Quotes", u""), nullptr);
  // The refused attempts above left no conversation open; these two are the wildcard ones.
  EXPECT_EQ(server.openConversations(), 2u);
}

TEST_F(DdeClientTest, StringHandlesAreRefusedOutsideTheirLimits) {
  const std::u16string longest(kDdeMaxStringLength, u'x');
  HSZ ok = DdeCreateStringHandleW(instance_, longest.c_str(), CP_WINUNICODE);
  EXPECT_NE(ok, nullptr);
  // The refused free leaves the handle intact, as the next line frees it successfully.
  EXPECT_EQ(DdeFreeStringHandle(instance_ + 1, ok), 0);  // not that instance's
  EXPECT_EQ(DdeFreeStringHandle(instance_, ok), 1);
  EXPECT_EQ(DdeFreeStringHandle(instance_, ok), 0);

  const std::u16string tooLong(kDdeMaxStringLength + 1, u'x');
  EXPECT_EQ(DdeCreateStringHandleW(instance_, tooLong.c_str(), CP_WINUNICODE), nullptr);
  EXPECT_EQ(DdeGetLastError(instance_), DMLERR_INVALIDPARAMETER);
  EXPECT_EQ(DdeCreateStringHandleW(instance_, u"x", CP_WINANSI), nullptr);
  EXPECT_EQ(DdeGetLastError(instance_), DMLERR_INVALIDPARAMETER);
  EXPECT_EQ(DdeCreateStringHandleW(instance_, nullptr, CP_WINUNICODE), nullptr);
  EXPECT_EQ(DdeCreateStringHandleW(instance_ + 1, u"x", CP_WINUNICODE), nullptr);

  // A handle that is no string handle of the instance is refused, not taken for "any".
  dde::Server server(u"Quotes", u"System");
  // The server is running so that a bad handle mistaken for a wildcard would connect and give a
  // non-null result.
  EXPECT_EQ(DdeConnect(instance_, reinterpret_cast<HSZ>(0x7777), nullptr, nullptr), nullptr);
  EXPECT_EQ(DdeGetLastError(instance_), DMLERR_INVALIDPARAMETER);
}

TEST_F(DdeClientTest, EndingEitherSideEndsTheConversation) {
  auto server = std::make_unique<dde::Server>(u"Quotes", u"System");
  HCONV first = connect(u"Quotes", u"System");
  ASSERT_NE(first, nullptr);
  server.reset();  // the server goes away: the client hears of it
  // Checked without waiting: the callback has to have run by the time reset() returns.
  EXPECT_EQ(disconnected, std::vector<HCONV>{first});
  EXPECT_EQ(execute(first, u"cmd", 1000), nullptr);
  EXPECT_EQ(DdeDisconnect(first), 0);

  dde::Server again(u"Quotes", u"System");
  HCONV second = connect(u"Quotes", u"System");
  ASSERT_NE(second, nullptr);
  // Left unfreed on purpose, so that the count of 0 below shows DdeUninitialize released it.
  HSZ kept = DdeCreateStringHandleW(instance_, u"kept", CP_WINUNICODE);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(DdeUninitialize(instance_), 1);  // ends its conversations, frees its handles
  EXPECT_EQ(again.openConversations(), 0u);
  EXPECT_EQ(dde::liveStringHandles(), 0u);
  EXPECT_EQ(DdeUninitialize(instance_), 0);
  EXPECT_EQ(DdeGetLastError(instance_), DMLERR_INVALIDPARAMETER);
  // Keeps TearDown from ending the same instance again.
  instance_ = 0;
}

TEST(DdeInitializeTest, RefusalsAndReinitialisation) {
  DWORD id = 0;
  EXPECT_EQ(DdeInitializeW(&id, recordingCallback, APPCMD_CLIENTONLY, 1), DMLERR_INVALIDPARAMETER);
  EXPECT_EQ(DdeInitializeW(&id, nullptr, APPCMD_CLIENTONLY, 0), DMLERR_INVALIDPARAMETER);
  EXPECT_EQ(DdeInitializeW(nullptr, recordingCallback, APPCMD_CLIENTONLY, 0), DMLERR_INVALIDPARAMETER);

  // Arms a single failure: the next call returns this code and the one after it succeeds.
  dde::refuseNextInitialize(DMLERR_SYS_ERROR);
  EXPECT_EQ(DdeInitializeW(&id, recordingCallback, APPCMD_CLIENTONLY, 0), DMLERR_SYS_ERROR);
  // The failed call leaves id at 0, so the retry asks for a new instance rather than a
  // reinitialisation.
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(DdeInitializeW(&id, recordingCallback, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR);
  EXPECT_NE(id, 0u);

  const DWORD first = id;
  EXPECT_EQ(DdeInitializeW(&id, recordingCallback, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR);
  EXPECT_EQ(id, first);  // a non-zero identifier reinitialises that instance
  // A non-zero identifier that names no instance is refused, not replaced by a new one.
  DWORD unknown = first + 1000;
  EXPECT_EQ(DdeInitializeW(&unknown, recordingCallback, APPCMD_CLIENTONLY, 0), DMLERR_INVALIDPARAMETER);
  EXPECT_EQ(DdeUninitialize(first), 1);
}

}  // namespace
