// The event suppliers with real threads: the connection point's table of sinks, events fired
// from engine threads into the sinks' apartment, the guaranteed supplier's listener, and
// releasing a supplier (or uninitialising the engine) while another thread is inside it.
#include "EngineFixture.h"
#include "LateBinding.h"
#include "SupplierSupport.h"

#include "fixapi/KOSEngineProxy.h"
#include "infra/InfraException.h"
#include "platform/com/runtime.h"

#include <atomic>
#include <functional>
#include <latch>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

// The server's entry points, as the COM runtime finds them.
extern "C" HRESULT DllCanUnloadNow();
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);

namespace autoproxy_test {
namespace {

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;

class Suppliers : public EngineFixture {
protected:
    // A connection point of a new supplier of class clsid.
    CComPtr<IConnectionPoint> eventPoint(REFCLSID clsid, CComPtr<IUnknown>& supplier)
    {
        EXPECT_EQ(autoproxy::createObject(clsid, IID_IUnknown,
                                          reinterpret_cast<void**>(&supplier)),
                  S_OK);
        return eventPointOf(supplier);
    }

    // The event connection point of a supplier.
    static CComPtr<IConnectionPoint> eventPointOf(IUnknown* supplier)
    {
        CComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(supplier->QueryInterface(IID_IConnectionPointContainer,
                                           reinterpret_cast<void**>(&container)),
                  S_OK);
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(DIID__IKOSComEventSupplierEvents, &point), S_OK);
        return point;
    }

    // A sink of this apartment, advised on point; its cookie goes to *cookie.
    EventSink* advise(IConnectionPoint* point, DWORD* cookie = nullptr)
    {
        auto* sink = new EventSink;
        DWORD c = 0;
        EXPECT_EQ(point->Advise(sink, &c), S_OK);
        sink->Release();  // the connection holds it
        if (cookie != nullptr)
            *cookie = c;
        return sink;
    }

    // Runs deliver on a new thread (an engine thread, in no apartment) while this apartment
    // pumps until it has ended.
    void onEngineThread(const std::function<void()>& deliver)
    {
        std::atomic<bool> done{false};
        std::thread engine([&] {
            deliver();
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        engine.join();
    }
};

// ---- the connection point's table --------------------------------------------------------

TEST_F(Suppliers, CookiesAreSlotNumbersAndFreedSlotsAreReused)
{
    CComPtr<IUnknown> supplier;
    CComPtr<IConnectionPoint> point = eventPoint(CLSID_KOSComEventSupplier, supplier);
    ASSERT_NE(point, nullptr);

    DWORD cookies[5] = {};
    for (int i = 0; i < 3; ++i)
        advise(point, &cookies[i]);
    EXPECT_EQ(cookies[0], 1u);
    EXPECT_EQ(cookies[1], 2u);
    EXPECT_EQ(cookies[2], 3u);

    EXPECT_EQ(point->Unadvise(2), S_OK);
    advise(point, &cookies[1]);
    EXPECT_EQ(cookies[1], 2u);
    advise(point, &cookies[3]);
    advise(point, &cookies[4]);  // the fifth grows the table from 4 to 8 slots
    EXPECT_EQ(cookies[3], 4u);
    EXPECT_EQ(cookies[4], 5u);

    EXPECT_EQ(point->Unadvise(2), S_OK);
    EXPECT_EQ(point->Unadvise(4), S_OK);
    struct Case {
        DWORD cookie;
        const char* what;
    };
    for (const Case& c : {Case{0, "zero"}, Case{9, "beyond the table"}, Case{2, "freed"},
                          Case{7, "never given"}})
        EXPECT_EQ(point->Unadvise(c.cookie), CONNECT_E_NOCONNECTION) << c.what;

    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[6] = {};
    ULONG fetched = 0;
    EXPECT_EQ(connections->Next(6, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    std::vector<DWORD> listed;
    for (ULONG i = 0; i < fetched; ++i) {
        listed.push_back(data[i].dwCookie);
        CComPtr<IDispatch> sink;
        EXPECT_EQ(data[i].pUnk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink)),
                  S_OK);
        data[i].pUnk->Release();
    }
    EXPECT_EQ(listed, (std::vector<DWORD>{1, 3, 5}));
}

TEST_F(Suppliers, AdviseRefusesWhatCannotBeASink)
{
    CComPtr<IUnknown> supplier;
    CComPtr<IConnectionPoint> point = eventPoint(CLSID_KOSComGuaranteedEventSupplier, supplier);
    ASSERT_NE(point, nullptr);

    auto* plain = new EventSink(false);  // IDispatch, but not the event interface
    DWORD cookie = 77;
    EXPECT_EQ(point->Advise(plain, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    plain->Release();
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(point->EnumConnections(nullptr), E_POINTER);

    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__IKOSComEventSupplierEvents);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(&container), S_OK);
    CComPtr<IUnknown> identity;
    container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity, supplier);
    CComPtr<IConnectionPoint> notify, none;
    EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, &notify), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
}

// ---- delivery from engine threads --------------------------------------------------------

TEST_F(Suppliers, EventsReachEverySinkInItsOwnApartmentWhileTheEngineThreadWaits)
{
    EventGateway::start();
    CComPtr<IKOSComEventSupplier> supplier =
        make<IKOSComEventSupplier>(CLSID_KOSComEventSupplier);
    CComPtr<IConnectionPoint> point = eventPointOf(supplier);
    ASSERT_TRUE(point);
    EventSink* first = advise(point);
    EventSink* failing = advise(point);
    DWORD failingCookie = 2;
    // The first returns a text, which the firing must let go; the second a failure.
    first->result = CComVariant(CComBSTR(std::string_view("not an HRESULT")));
    failing->result.vt = VT_ERROR;
    failing->result.scode = E_FAIL;
    ASSERT_EQ(supplier->subscribe(ticket, &connection.m_str, 1, 1), S_OK);

    std::size_t seenWhenDeliveryReturned = 0;
    testing::internal::CaptureStdout();
    onEngineThread([&] {
        EventGateway& gateway = EventGateway::current();
        gateway.deliver(adminEvent("FIX1", "heartbeat"));
        gateway.deliver(appEvent("FIX1", "order"));
        // By class, not by flag: an event of neither class says it is administrative.
        gateway.deliver(counted_ptr<KOSEvent>(new KOSEvent("FIX1", counted_ptr<KOSMessage>(), true)));
        gateway.deliverState(counted_ptr<KOSConnectionStateEvent>(
            new KOSConnectionStateEvent("FIX1", counted_ptr<KOSConnectionState>())));
        seenWhenDeliveryReturned = failing->count();
    });
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(seenWhenDeliveryReturned, 3u);
    for (EventSink* sink : {first, failing}) {
        const auto received = sink->received();
        ASSERT_EQ(received.size(), 3u);
        EXPECT_EQ(received[0].type, 1);
        EXPECT_EQ(received[0].text, "heartbeat");
        EXPECT_EQ(received[1].type, 2);
        EXPECT_EQ(received[1].text, "order");
        EXPECT_EQ(received[2].type, 0);
        EXPECT_EQ(received[2].text, "");
        for (const auto& r : received) {
            EXPECT_EQ(r.connectionName, "FIX1");
            EXPECT_EQ(r.thread, std::this_thread::get_id());
        }
    }
    // The failing sink was the last reached for each of the three events.
    const std::string line = "COM error inside KOSComEventSupplier: " +
                             std::to_string(static_cast<long>(E_FAIL)) + "\n";
    EXPECT_EQ(output, line + line + line);

    // With the failing sink gone, the text the first returns is no failure.
    ASSERT_EQ(point->Unadvise(failingCookie), S_OK);
    testing::internal::CaptureStdout();
    onEngineThread([] { EventGateway::current().deliver(appEvent("FIX1", "again")); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(first->count(), 4u);
    EXPECT_EQ(supplier->unsubscribe(ticket, &connection.m_str, 1, 1), S_OK);
    EXPECT_EQ(EventGateway::current().subscribers(), 0u);
}

TEST_F(Suppliers, SeveralEngineThreadsDeliverAtOnce)
{
    EventGateway::start();
    CComPtr<IUnknown> object;
    CComPtr<IConnectionPoint> point = eventPoint(CLSID_KOSComEventSupplier, object);
    EventSink* sink = advise(point);
    CComPtr<IKOSComEventSupplier> supplier;
    object->QueryInterface(IKOSComEventSupplier::kIid, reinterpret_cast<void**>(&supplier));
    ASSERT_EQ(supplier->subscribe(ticket, &connection.m_str, 1, 0), S_OK);

    constexpr int kThreads = 4;
    constexpr int kEvents = 15;
    std::atomic<int> finished{0};
    std::vector<std::thread> engine;
    std::latch go(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        engine.emplace_back([&, t] {
            go.arrive_and_wait();
            for (int e = 0; e < kEvents; ++e)
                EventGateway::current().deliver(
                    appEvent("FIX1", std::to_string(t) + "/" + std::to_string(e)));
            ++finished;
        });
    }
    EXPECT_TRUE(pumpUntil([&] { return finished.load() == kThreads; }));
    for (std::thread& t : engine)
        t.join();

    std::set<std::string> texts;
    for (const auto& r : sink->received()) {
        texts.insert(r.text);
        EXPECT_EQ(r.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEvents));
}

TEST_F(Suppliers, AnEngineThreadInTheMultithreadedApartmentDeliversThere)
{
    EventGateway::start();
    CComPtr<IKOSComEventSupplier> supplier =
        make<IKOSComEventSupplier>(CLSID_KOSComEventSupplier);
    CComPtr<IConnectionPoint> point = eventPointOf(supplier);
    EventSink* sink = advise(point);
    ASSERT_EQ(supplier->subscribe(ticket, &connection.m_str, 1, 1), S_OK);

    testing::internal::CaptureStdout();
    onEngineThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EventGateway::current().deliver(appEvent("FIX1", "from the MTA"));
        CoUninitialize();
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(sink->count(), 1u);
    EXPECT_EQ(sink->received()[0].text, "from the MTA");
}

// The client lets go of the supplier while an engine thread is inside a delivery: the supplier
// goes at once, in the client's apartment, whether it was made plain or aggregated in an outer
// object (which no engine thread touches); the delivery in flight ends normally (serving a
// sink of the releasing apartment needs that apartment to pump meanwhile, as any call into it
// does), and later events through the engine's copy of the listener are dropped.
TEST_F(Suppliers, ReleasingTheSupplierDuringADeliveryEndsItWithTheDelivery)
{
    EventGateway::start();
    struct Case {
        const char* what;
        bool sinkHere;  // the sink lives in the releasing apartment itself
    };
    for (const CLSID& clsid : {CLSID_KOSComEventSupplier, CLSID_KOSComGuaranteedEventSupplier}) {
        for (bool aggregated : {false, true}) {
            for (const Case& c :
                 {Case{"sink in another apartment", false}, Case{"sink here", true}}) {
                SCOPED_TRACE(std::string(c.what) + (aggregated ? ", aggregated" : ", plain") +
                             (clsid == CLSID_KOSComEventSupplier ? ", supplier"
                                                                 : ", guaranteed supplier"));
                HeldControl supplier(clsid, aggregated);
                CComPtr<IConnectionPoint> point = eventPointOf(supplier.get());
                ASSERT_EQ(subscribeSupplier(supplier.get(), clsid, ticket, &connection.m_str),
                          S_OK);

                std::atomic<bool> sinkEntered{false};
                std::atomic<bool> sinkDone{false};
                std::atomic<bool> quit{false};
                std::thread sinkThread;
                EventSink* sink = nullptr;
                CComPtr<IDispatch> keep;  // the sink outlives its connection
                if (c.sinkHere) {
                    sink = advise(point);
                    keep = sink;
                } else {
                    std::latch advised(1);
                    sinkThread = std::thread([&] {
                        CoInitialize(nullptr);
                        sink = advise(point);
                        keep = sink;
                        sink->action = [&] {
                            sinkEntered = true;
                            std::this_thread::sleep_for(std::chrono::milliseconds(30));
                            sinkDone = true;
                        };
                        advised.count_down();
                        pumpUntil([&] { return quit.load(); });
                        CoUninitialize();
                    });
                    advised.wait();
                }

                std::atomic<bool> delivering{false};
                std::atomic<bool> delivered{false};
                std::thread engine([&] {
                    delivering = true;
                    EventGateway::current().deliver(appEvent("FIX1", "in flight"));
                    delivered = true;
                });
                if (c.sinkHere) {
                    while (!delivering)
                        std::this_thread::yield();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } else {
                    EXPECT_TRUE(pumpUntil([&] { return sinkEntered.load(); }));
                }
                point.Release();
                supplier.releaseLast();  // the client's last reference
                EXPECT_TRUE(pumpUntil([&] { return delivered.load(); }));
                engine.join();
                if (!c.sinkHere) {
                    EXPECT_TRUE(sinkDone.load());
                }
                EXPECT_LE(sink->count(), 1u);

                // The engine still holds the listener: its events go nowhere now.
                std::thread late([] { EventGateway::current().deliver(appEvent("FIX1", "late")); });
                late.join();
                EXPECT_LE(sink->count(), 1u);
                quit = true;
                if (sinkThread.joinable())
                    sinkThread.join();
                EventGateway::current().dropSubscriptions();
            }
        }
    }
}

// A sink lets go of the client's last reference to the supplier from inside eventReceived,
// whether the delivery runs on the sink's own thread or comes from an engine thread: the
// supplier goes at once, the delivery ends normally (later events go nowhere; the checked
// builds see no use after its end).
TEST_F(Suppliers, ASinkMayReleaseTheLastReferenceInsideEventReceived)
{
    EventGateway::start();
    struct Case {
        const char* what;
        const CLSID* clsid;
        bool fromEngineThread;
    };
    const Case cases[] = {
        {"supplier, delivered on the sink's thread", &CLSID_KOSComEventSupplier, false},
        {"supplier, delivered from an engine thread", &CLSID_KOSComEventSupplier, true},
        {"guaranteed supplier, delivered on the sink's thread",
         &CLSID_KOSComGuaranteedEventSupplier, false},
        {"guaranteed supplier, delivered from an engine thread",
         &CLSID_KOSComGuaranteedEventSupplier, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IUnknown> object;
        CComPtr<IConnectionPoint> point = eventPoint(*c.clsid, object);
        if (*c.clsid == CLSID_KOSComEventSupplier) {
            CComPtr<IKOSComEventSupplier> supplier;
            object->QueryInterface(IKOSComEventSupplier::kIid,
                                   reinterpret_cast<void**>(&supplier));
            ASSERT_EQ(supplier->subscribe(ticket, &connection.m_str, 1, 1), S_OK);
        } else {
            CComPtr<IKOSComGuaranteedEventSupplier> supplier;
            object->QueryInterface(IKOSComGuaranteedEventSupplier::kIid,
                                   reinterpret_cast<void**>(&supplier));
            ASSERT_EQ(supplier->subscribe(ticket, &connection.m_str, 1, 1), S_OK);
        }
        EventSink* sink = advise(point);
        CComPtr<IDispatch> keep = sink;  // the sink outlives its connection
        sink->action = [&] {
            point.Release();
            object.Release();
        };

        const auto deliver = [](const char* text) {
            EventGateway::current().deliver(appEvent("FIX1", text));
            EventGateway::current().deliver(adminEvent("FIX1", text));
        };
        testing::internal::CaptureStdout();
        if (c.fromEngineThread)
            onEngineThread([&] { deliver("last"); });
        else
            deliver("last");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(object.p, nullptr);
        ASSERT_EQ(sink->count(), 1u);
        EXPECT_EQ(sink->received()[0].text, "last");

        onEngineThread([&] { deliver("late"); });
        deliver("late");
        EXPECT_EQ(sink->count(), 1u);
        EventGateway::current().dropSubscriptions();
    }
}

// ---- the guaranteed supplier -------------------------------------------------------------

TEST_F(Suppliers, GuaranteedSupplierMadeBeforeTheEngineBuildsItsListenerOnFirstUse)
{
    CComPtr<IKOSComGuaranteedEventSupplier> supplier =
        make<IKOSComGuaranteedEventSupplier>(CLSID_KOSComGuaranteedEventSupplier);
    CComBSTR fix1(std::string_view("FIX1"));
    EXPECT_EQ(supplier->subscribe(ticket, &fix1.m_str, 1, 1), DISP_E_EXCEPTION);
    EXPECT_EQ(takeError().description, "Proxy was not initialized!");
    EXPECT_EQ(supplier->setLastConsumedResentMessageId(&fix1.m_str, 5), DISP_E_EXCEPTION);
    const ErrorObject error = takeError();
    EXPECT_EQ(error.description, "Proxy was not initialized!");
    EXPECT_EQ(error.source, "Autoproxy.KOSComGuaranteedEventSupplier.1");
    EXPECT_EQ(supplier->retrievePotentiallyLostMessages(), DISP_E_EXCEPTION);
    takeError();

    EventGateway::start();
    GmlJournal::take();
    struct Case {
        HRESULT (IKOSComGuaranteedEventSupplier::*member)(BSTR*, LONG);
        LONG id;
        int kind;
    };
    const Case cases[] = {
        {&IKOSComGuaranteedEventSupplier::setLastConsumedAdminMessageFromCounterPartyId, 11, 0},
        {&IKOSComGuaranteedEventSupplier::setLastConsumedAdminMessageToCounterPartyId, 536870912,
         1},
        {&IKOSComGuaranteedEventSupplier::setLastConsumedAppMessageFromCounterPartyId, 0, 2},
        {&IKOSComGuaranteedEventSupplier::setLastConsumedAppMessageToCounterPartyId, -3, 3},
        {&IKOSComGuaranteedEventSupplier::setLastConsumedResentMessageId, 1610612736, 4},
    };
    std::vector<std::string> expected = {"newGMLAdapter"};
    for (const Case& c : cases) {
        EXPECT_EQ(((*supplier).*c.member)(&fix1.m_str, c.id), S_OK);
        expected.push_back("setLastConsumedMessage FIX1 " + std::to_string(c.id) + " " +
                           std::to_string(c.kind));
    }
    EXPECT_EQ(supplier->retrievePotentiallyLostMessages(), S_OK);
    expected.push_back("retrievePotentiallyLostMessages");
    EXPECT_EQ(GmlJournal::take(), expected);

    // Events through the guaranteed listener reach the sinks; releasing the supplier, once the
    // engine has let go of the listener, hands the adapter back.
    CComPtr<IConnectionPoint> point = eventPointOf(supplier);
    EventSink* sink = advise(point);
    ASSERT_EQ(supplier->subscribe(ticket, &fix1.m_str, 1, 1), S_OK);
    onEngineThread([] { EventGateway::current().deliver(adminEvent("FIX1", "guaranteed")); });
    ASSERT_EQ(sink->count(), 1u);
    EXPECT_EQ(sink->received()[0].type, 1);
    EXPECT_EQ(sink->received()[0].text, "guaranteed");
    ASSERT_EQ(supplier->unsubscribe(ticket, &fix1.m_str, 1, 1), S_OK);
    point.Release();
    supplier.Release();
    EXPECT_EQ(GmlJournal::take(), std::vector<std::string>{"deleteGMLAdapter"});
}

TEST_F(Suppliers, GuaranteedSupplierMadeAfterTheEngineHasItsAdapterAtOnce)
{
    EventGateway::start();
    GmlJournal::take();
    CComPtr<IKOSComGuaranteedEventSupplier> supplier =
        make<IKOSComGuaranteedEventSupplier>(CLSID_KOSComGuaranteedEventSupplier);
    EXPECT_EQ(GmlJournal::take(), std::vector<std::string>{"newGMLAdapter"});
    supplier.Release();
    EXPECT_EQ(GmlJournal::take(), std::vector<std::string>{"deleteGMLAdapter"});
}

// Creating the guaranteed supplier while the engine runs builds its guaranteed listener. When
// the gateway's adapter factory throws (the Java gateway's JNIException, or anything else), the
// creation through the class factory fails with an HRESULT instead of letting the exception out,
// and the half-made object is released: the server can be unloaded again.
TEST_F(Suppliers, AGuaranteedListenerThatCannotBeMadeFailsTheCreationCleanly)
{
    EventGateway::start();
    // Only what this test makes keeps the server loaded.
    proxy.Release();
    ticket.Release();
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_KOSComGuaranteedEventSupplier, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)),
              S_OK);
    const struct {
        const char* name;
        std::function<void()> thrower;
        HRESULT result;
        const char* description;  // null: no error object
    } cases[] = {
        {"an engine-side failure", [] { throw InfraException("no Java adapter"); },
         DISP_E_EXCEPTION, "no Java adapter"},
        {"a standard exception", [] { throw std::runtime_error("broken"); }, DISP_E_EXCEPTION,
         "broken"},
        {"out of memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, nullptr},
        {"no exception class", [] { throw 7; }, E_UNEXPECTED, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingGmlFactory::failNew(c.thrower);
        IUnknown* made = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made)),
                  c.result);
        EXPECT_EQ(made, nullptr);
        const ErrorObject error = takeError();
        EXPECT_EQ(error.present, c.description != nullptr);
        if (c.description != nullptr) {
            EXPECT_EQ(error.description, c.description);
            EXPECT_EQ(error.source, "Autoproxy.KOSComGuaranteedEventSupplier.1");
        }
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
    RecordingGmlFactory::failNew({});
    CComPtr<IUnknown> made;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made)), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    made.Release();
    factory.Release();
    KOSEngineProxy::uninitialize();
}

// ---- the engine proxy's lifetime ---------------------------------------------------------

// One apartment loops on engine calls (the engine proxy class's and a supplier's) while
// another uninitialises the engine: every call either completes or reports "Proxy was not
// initialized!", and nothing is used after it is freed (the sanitizer builds watch).
TEST_F(Suppliers, UninitialisingFromAnotherApartmentDuringEngineCalls)
{
    for (bool threadSafe : {false, true}) {
        SCOPED_TRACE(threadSafe ? "thread-safe gateway" : "serialised gateway");
        EventGateway::start(threadSafe);
        std::atomic<int> calls{0};
        std::atomic<int> refused{0};
        std::atomic<bool> stopped{false};
        std::thread caller([&] {
            CoInitialize(nullptr);
            CComPtr<IKOSComEngineProxy> own = make<IKOSComEngineProxy>(CLSID_KOSComEngineProxy);
            CComPtr<IKOSComEventSupplier> supplier =
                make<IKOSComEventSupplier>(CLSID_KOSComEventSupplier);
            CComPtr<IKOSComUserTicket> mine = make<IKOSComUserTicket>(CLSID_KOSComUserTicket);
            CComBSTR name(std::string_view("FIX1"));
            // Bounded: goes on a little after the engine has stopped.
            for (int i = 0; i < 20000 && refused < 50; ++i) {
                LONG connected = 0;
                const HRESULT hr = i % 2 == 0 ? own->isConnected(mine, &name.m_str, &connected)
                                              : supplier->subscribe(mine, &name.m_str, 1, 1);
                if (hr == S_OK) {
                    ++calls;
                } else {
                    EXPECT_EQ(hr, DISP_E_EXCEPTION);
                    EXPECT_EQ(takeError().description, "Proxy was not initialized!");
                    if (stopped)
                        ++refused;
                }
            }
            supplier.Release();
            CoUninitialize();
        });
        std::thread stopper([&] {
            CoInitialize(nullptr);
            CComPtr<IKOSComEngineProxy> own = make<IKOSComEngineProxy>(CLSID_KOSComEngineProxy);
            while (calls < 200)
                std::this_thread::yield();
            EXPECT_EQ(own->uninitialize(), S_OK);
            stopped = true;
            CoUninitialize();
        });
        stopper.join();
        caller.join();
        EXPECT_FALSE(KOSEngineProxy::isInitialized());
        EXPECT_GE(calls.load(), 200);
    }
}

}  // namespace
}  // namespace autoproxy_test
