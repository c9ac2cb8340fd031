// A transaction that waits for its server holds up no other thread's DDE calls.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dde/ddeml.h"
#include "platform/dde/ddeserver.h"

namespace {

// Runs two client instances on two threads: one waits up to 500 ms on a server told not to answer,
// while the other initialises, connects to a second server and executes there. The second starts
// once the silent server has recorded the command, and must finish while waiterDone is still
// false.
HDDEDATA CALLBACK silentCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) { return nullptr; }

// The null topic matches any topic, so the service name alone picks the server.
HCONV connect(DWORD instance, const char16_t* service) {
  HSZ s = DdeCreateStringHandleW(instance, service, CP_WINUNICODE);
  HCONV conversation = DdeConnect(instance, s, nullptr, nullptr);
  DdeFreeStringHandle(instance, s);
  return conversation;
}

HDDEDATA execute(HCONV conversation, DWORD timeout) {
  char16_t command[] = u"cmd";
  // 6 bytes are the three UTF-16 units of the command without its terminator.
  return DdeClientTransaction(reinterpret_cast<LPBYTE>(command), 6, conversation, nullptr, 0, XTYP_EXECUTE,
                              timeout, nullptr);
}

TEST(DdeThreadTest, OtherThreadsGoOnWhileATransactionWaits) {
  dde::Server silent(u"Silent", u"System");
  silent.setExecuteReply(dde::ExecuteReply::NoAnswer);
  dde::Server prompt(u"Prompt", u"System");

  std::atomic<bool> waiterDone{false};
  std::thread waiter([&] {
    DWORD instance = 0;
    ASSERT_EQ(DdeInitializeW(&instance, silentCallback, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR);
    HCONV conversation = connect(instance, u"Silent");
    EXPECT_EQ(execute(conversation, 500), nullptr);
    // Set right after the wait ends, so a false value below means the transaction was still
    // pending.
    waiterDone = true;
    EXPECT_EQ(DdeGetLastError(instance), DMLERR_EXECACKTIMEOUT);
    DdeUninitialize(instance);
  });

  // Once the silent server holds the command, the waiter is waiting for its answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (silent.executes().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(silent.executes().size(), 1u);

  DWORD instance = 0;
  ASSERT_EQ(DdeInitializeW(&instance, silentCallback, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR);
  HCONV conversation = connect(instance, u"Prompt");
  ASSERT_NE(conversation, nullptr);
  EXPECT_NE(execute(conversation, 1000), nullptr);
  EXPECT_FALSE(waiterDone);
  DdeUninitialize(instance);
  waiter.join();
}

}  // namespace
