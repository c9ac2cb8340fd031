// Apartments and the Global Interface Table with real threads: calls run on the owner's
// thread, events reach sinks in their own apartment, and a gone owner or a revoked cookie
// fails without hanging.

#include <future>
#include <thread>

#include <algorithm>

#include "platform/com/registry.h"
#include "platform/com/typelib.h"
#include "platform/com/tests/testserver.h"
#include "platform/com/tests/testsupport.h"

using ATL::CComPtr;
using ATL::CComVariant;
using comtest::i4;
using comtest::invoke;

namespace {

IGlobalInterfaceTable* git() {
  IGlobalInterfaceTable* table = nullptr;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)));
  return table;
}

LONG threadIdOf(IDispatch* object) {
  CComVariant tid;
  EXPECT_EQ(S_OK, invoke(object, u"threadId", DISPATCH_PROPERTYGET, {}, &tid));
  return tid.lVal;
}

// A thread in its own single-threaded apartment: runs `setup` there, then serves calls
// until stop(). With `leaveApartment` false it ends without CoUninitialize.
class StaThread {
 public:
  explicit StaThread(std::function<void()> setup, bool leaveApartment = true) {
    std::promise<DWORD> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, setup = std::move(setup), leaveApartment, &started] {
      CoInitialize(nullptr);
      setup();
      started.set_value(GetCurrentThreadId());
      CoPumpMessages(INFINITE);
      if (leaveApartment) CoUninitialize();
    });
    tid_ = ready.get();
  }
  ~StaThread() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    CoPostQuitMessage(tid_);
    thread_.join();
  }
  DWORD tid() const { return tid_; }

 private:
  std::thread thread_;
  DWORD tid_ = 0;
};

CComPtr<ICalculator> newCalculator(LONG total) {
  CComPtr<ICalculator> calc;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Calculator, &calc));
  if (calc) calc->put_total(total);
  return calc;
}

class ComApartmentTest : public testing::Test {
 protected:
  void SetUp() override {
    comlayer::RegistryUseMemory();
    ASSERT_EQ(S_OK, comtest::registerTestServer());
  }
  comtest::Apartment apartment_;  // the test's own thread is a single-threaded apartment
};

TEST(ComApartments, InitializationIsCountedAndKeepsItsModel) {
  std::thread([] {
    EXPECT_FALSE(comlayer::InApartment());
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoPumpMessages(0));
    EXPECT_EQ(S_OK, CoInitialize(nullptr));
    EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    EXPECT_EQ(S_FALSE, CoPumpMessages(0));  // nothing queued: times out at once
    CoUninitialize();
    EXPECT_TRUE(comlayer::InApartment());
    CoUninitialize();
    EXPECT_FALSE(comlayer::InApartment());
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    EXPECT_EQ(0u, CoPumpPendingCalls());
    CoUninitialize();
  }).join();
  EXPECT_EQ(E_INVALIDARG, CoPostQuitMessage(0));
}

TEST_F(ComApartmentTest, AnInterfaceFromTheTableIsCalledOnItsOwnersThread) {
  DWORD cookie = 0;
  ICalculator* original = nullptr;
  StaThread owner([&] {
    CComPtr<ICalculator> calc = newCalculator(5);
    ASSERT_EQ(S_OK, git()->RegisterInterfaceInGlobal(calc, uuidof<ICalculator>(), &cookie));
    // In its own apartment the table gives the object itself.
    CComPtr<ICalculator> same;
    ASSERT_EQ(S_OK, git()->GetInterfaceFromGlobal(cookie, uuidof<ICalculator>(),
                                                  reinterpret_cast<void**>(&same)));
    EXPECT_EQ(calc.p, same.p);
    original = calc;
  });
  ASSERT_NE(0u, cookie);

  CComPtr<IDispatch> proxy;
  ASSERT_EQ(S_OK, git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)));
  EXPECT_NE(static_cast<IDispatch*>(original), proxy.p);
  EXPECT_EQ(static_cast<LONG>(owner.tid()), threadIdOf(proxy));
  EXPECT_NE(static_cast<LONG>(GetCurrentThreadId()), threadIdOf(proxy));
  CComVariant result;
  ASSERT_EQ(S_OK, invoke(proxy, u"ADD", DISPATCH_METHOD, {i4(2), i4(3)}, &result));
  EXPECT_EQ(5, result.lVal);

  // The proxy speaks IDispatch only: the dual interface's vtable stays behind.
  void* typed = nullptr;
  EXPECT_EQ(E_NOINTERFACE, git()->GetInterfaceFromGlobal(cookie, uuidof<ICalculator>(), &typed));
  EXPECT_EQ(E_NOINTERFACE, proxy->QueryInterface(uuidof<ICalculator>(), &typed));

  // Objects coming back are proxies to the owner as well; errors travel in EXCEPINFO.
  ASSERT_EQ(S_OK, invoke(proxy, u"makeChild", DISPATCH_METHOD, {}, &result));
  ASSERT_EQ(VT_DISPATCH, result.vt);
  EXPECT_EQ(static_cast<LONG>(owner.tid()), threadIdOf(result.pdispVal));
  CComVariant total;
  ASSERT_EQ(S_OK, invoke(result.pdispVal, u"total", DISPATCH_PROPERTYGET, {}, &total));
  EXPECT_EQ(6, total.lVal);
  result.Clear();
  LONG remainder = 0;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_I4 | VT_BYREF;
  out.plVal = &remainder;
  EXCEPINFO excep{};
  EXPECT_EQ(DISP_E_EXCEPTION, invoke(proxy, u"divide", DISPATCH_METHOD, {i4(1), i4(0), out}, &result, &excep));
  EXPECT_EQ(std::u16string(u"Division by zero"), excep.bstrDescription);
  ClearExcepInfo(&excep);
  // Without EXCEPINFO the error object comes to the caller's thread, as a call in the same
  // apartment leaves it.
  EXPECT_EQ(DISP_E_EXCEPTION, invoke(proxy, u"divide", DISPATCH_METHOD, {i4(1), i4(0), out}, &result));
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
  ATL::CComBSTR description;
  info->GetDescription(&description);
  EXPECT_EQ(std::u16string(u"Division by zero"), description.View());
  info.Release();

  // A revoked cookie is gone; a proxy taken before keeps working.
  ASSERT_EQ(S_OK, git()->RevokeInterfaceFromGlobal(cookie));
  EXPECT_EQ(E_INVALIDARG, git()->RevokeInterfaceFromGlobal(cookie));
  void* none = nullptr;
  EXPECT_EQ(E_INVALIDARG, git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, &none));
  EXPECT_EQ(static_cast<LONG>(owner.tid()), threadIdOf(proxy));
  proxy.Release();  // the object is released on its owner's thread
  owner.stop();
}

TEST_F(ComApartmentTest, AnInterfaceAskedForBeforeItsLibraryIsRegisteredIsCheckedAgainLater) {
  ASSERT_EQ(S_OK, UnRegisterTypeLib(LIBID_ComLayerTest, 1, 0, 1033, SYS_WIN64));
  DWORD cookie = 0;
  StaThread owner([&] {
    ASSERT_EQ(S_OK, git()->RegisterInterfaceInGlobal(newCalculator(1), uuidof<ICalculator>(), &cookie));
  });
  ASSERT_NE(0u, cookie);
  // No library describes the IID yet, so nothing says its vtable goes beyond IDispatch.
  void* typed = nullptr;
  if (SUCCEEDED(git()->GetInterfaceFromGlobal(cookie, uuidof<ICalculator>(), &typed))) {
    static_cast<IUnknown*>(typed)->Release();
  }
  // Once the library says it is a dual interface, the proxy no longer passes for it.
  ASSERT_EQ(S_OK, comtest::registerTestServer());
  typed = nullptr;
  EXPECT_EQ(E_NOINTERFACE, git()->GetInterfaceFromGlobal(cookie, uuidof<ICalculator>(), &typed));
  CComPtr<IDispatch> proxy;
  ASSERT_EQ(S_OK, git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)));
  EXPECT_EQ(E_NOINTERFACE, proxy->QueryInterface(uuidof<ICalculator>(), &typed));
  proxy.Release();
  ASSERT_EQ(S_OK, git()->RevokeInterfaceFromGlobal(cookie));
  owner.stop();
}

TEST_F(ComApartmentTest, AGoneOwnerAnswersDisconnected) {
  for (bool leaveApartment : {true, false}) {
    DWORD cookie = 0;
    StaThread owner([&] {
      ASSERT_EQ(S_OK, git()->RegisterInterfaceInGlobal(newCalculator(1), IID_IDispatch, &cookie));
    }, leaveApartment);
    CComPtr<IDispatch> proxy;
    ASSERT_EQ(S_OK, git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)));
    owner.stop();  // leaves its apartment, or just ends

    CComVariant result;
    EXPECT_EQ(RPC_E_DISCONNECTED, invoke(proxy, u"add", DISPATCH_METHOD, {i4(1), i4(2)}, &result))
        << leaveApartment;
    void* none = nullptr;
    EXPECT_EQ(RPC_E_DISCONNECTED, git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, &none));
    EXPECT_EQ(S_OK, git()->RevokeInterfaceFromGlobal(cookie));
  }
}

TEST_F(ComApartmentTest, ACallWaitingForAnOwnerThatLeavesIsDisconnected) {
  DWORD cookie = 0;
  std::promise<void> leave;
  std::promise<void> registered;
  std::thread owner([&] {
    CoInitialize(nullptr);
    git()->RegisterInterfaceInGlobal(newCalculator(1), IID_IDispatch, &cookie);
    registered.set_value();
    leave.get_future().wait();  // never pumps
    CoUninitialize();
  });
  registered.get_future().wait();
  std::thread caller([&] {
    comtest::Apartment apartment;
    CComPtr<IDispatch> proxy;
    ASSERT_EQ(S_OK, git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)));
    leave.set_value();  // whether the call is queued before or after the owner leaves,
    CComVariant result;  // it is answered RPC_E_DISCONNECTED
    EXPECT_EQ(RPC_E_DISCONNECTED, invoke(proxy, u"add", DISPATCH_METHOD, {i4(1), i4(2)}, &result));
  });
  caller.join();
  owner.join();
  git()->RevokeInterfaceFromGlobal(cookie);
}

TEST_F(ComApartmentTest, EventsFromOtherThreadsReachTheSinkInItsApartment) {
  auto* sink = new comtest::RecordingSink(DIID__ICalculatorEvents);
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, git()->RegisterInterfaceInGlobal(sink, DIID__ICalculatorEvents, &cookie));
  const DWORD sinkThread = GetCurrentThreadId();

  // Each delivering thread enters an apartment for the delivery, as an engine thread does.
  constexpr int kThreads = 2;
  std::vector<std::thread> engines;
  std::vector<LONG> engineTids(kThreads);
  std::atomic<int> finished{0};
  for (int t = 0; t < kThreads; ++t) {
    engines.emplace_back([&, t] {
      CoInitialize(nullptr);
      engineTids[static_cast<std::size_t>(t)] = static_cast<LONG>(GetCurrentThreadId());
      {
        CComPtr<IDispatch> events;
        ASSERT_EQ(S_OK, git()->GetInterfaceFromGlobal(cookie, DIID__ICalculatorEvents,
                                                      reinterpret_cast<void**>(&events)));
        CComVariant number(static_cast<LONG>(100 + t));
        DISPPARAMS params{&number, nullptr, 1, 0};
        EXPECT_EQ(S_OK, events->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                       nullptr, nullptr, nullptr));
        // An object made in this thread: the sink calls back into it while this thread waits.
        CComPtr<ICalculator> calc = newCalculator(0);
        CComVariant object(static_cast<IDispatch*>(calc.p));
        DISPPARAMS withObject{&object, nullptr, 1, 0};
        EXPECT_EQ(S_OK, events->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                       &withObject, nullptr, nullptr, nullptr));
      }
      CoUninitialize();
      if (++finished == kThreads) CoPostQuitMessage(sinkThread);
    });
  }
  EXPECT_EQ(S_OK, CoPumpMessages(INFINITE));  // serves the deliveries until the last thread is done
  for (auto& e : engines) e.join();

  ASSERT_EQ(4u, sink->values.size());
  for (DWORD tid : sink->threads) EXPECT_EQ(sinkThread, tid);
  std::vector<LONG> expected{100, 101, engineTids[0], engineTids[1]};
  std::vector<LONG> seen = sink->values;
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, seen);
  ASSERT_EQ(S_OK, git()->RevokeInterfaceFromGlobal(cookie));
  EXPECT_EQ(1u, sink->refs_.load());
  sink->Release();
}

TEST(ComApartments, TheMultithreadedApartmentSharesItsObjects) {
  DWORD cookie = 0;
  auto* sink = new comtest::RecordingSink(DIID__ICalculatorEvents);
  std::promise<void> registered, done;
  IGlobalInterfaceTable* table = nullptr;
  std::thread first([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    table = git();
    table->RegisterInterfaceInGlobal(sink, IID_IDispatch, &cookie);
    registered.set_value();
    done.get_future().wait();
    git()->RevokeInterfaceFromGlobal(cookie);
    CoUninitialize();
  });
  registered.get_future().wait();
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IDispatch* direct = nullptr;
    EXPECT_EQ(S_OK, git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&direct)));
    EXPECT_EQ(static_cast<IDispatch*>(sink), direct);
    if (direct) direct->Release();
    CoUninitialize();
  }).join();
  std::thread([&] {
    void* none = nullptr;
    EXPECT_EQ(CO_E_NOTINITIALIZED, table->GetInterfaceFromGlobal(cookie, IID_IDispatch, &none));
  }).join();
  done.set_value();
  first.join();
  sink->Release();
}

}  // namespace
