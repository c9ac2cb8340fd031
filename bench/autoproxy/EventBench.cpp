// Event fan-out: an engine thread hands one application event to the event supplier, which
// builds the COM event and fires it into the sinks' apartment (a client thread pumping its
// calls), waiting for each sink; with 1 and with 4 sinks. Side by side with the floor of any
// cross-thread hand-off: a bare mutex/condition-variable ping-pong between two threads.
// Prints the ratios (aim: at most 3x for one sink).

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "NoOpGateway.h"
#include "autoproxy/AutoproxyInterfaces.h"
#include "autoproxy/ComConversions.h"
#include "fixapi/KOSEvent.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"

namespace {

using ATL::CComBSTR;
using ATL::CComPtr;

// Keeps the direct subscribers, for the benchmark to deliver to.
class SubscribingGateway : public noop_gateway::NoOpGateway {
public:
    SubscribingGateway() : NoOpGateway(false) {}
    // Keeps the listener and ignores the other arguments, so that the benchmark can call
    // processEvent on it directly.
    void subscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                         counted_ptr<IKOSEventListener>& listener) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        listeners.push_back(listener);
    }
    std::mutex mutex;
    std::vector<counted_ptr<IKOSEventListener>> listeners;
};

// Points at the gateway made last without owning it; the counted_ptr returned by createGateway
// does. Client reads it, so startEngine() has to come first.
SubscribingGateway* gateway = nullptr;

class Factory : public IKOSGatewayFactory {
public:
    counted_ptr<IKOSGateway> createGateway(counted_ptr<IKOSEngineConfigProvider>) override
    {
        gateway = new SubscribingGateway;
        return counted_ptr<IKOSGateway>(gateway);
    }
};

// A sink that only counts its calls.
class CountingSink final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        // Besides the two base interfaces, the sink answers to the id of the event interface, by
        // which a connection point asks for it. A dispinterface has the vtable of IDispatch, so
        // one pointer serves all three.
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != DIID__IKOSComEventSupplierEvents)
            return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override
    {
        // The new count is kept in a local, because after the decrement another thread may drop
        // the last reference and delete the object.
        const ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        ++calls;
        return S_OK;
    }
    std::atomic<ULONG> refs{1};
    std::atomic<long> calls{0};
};

// A client apartment on its own thread with a subscribed supplier and `sinks` sinks, pumping
// until the fixture ends.
class Client {
public:
    explicit Client(int sinks)
    {
        // Can be a local captured by reference: the constructor waits for it, and the thread does
        // not touch it after setting it.
        std::atomic<bool> ready{false};
        thread_ = std::thread([this, sinks, &ready] {
            CoInitialize(nullptr);
            tid_ = GetCurrentThreadId();
            autoproxy::createObject(CLSID_KOSComEventSupplier, IKOSComEventSupplier::kIid,
                                    reinterpret_cast<void**>(&supplier_));
            CComPtr<IConnectionPointContainer> container;
            supplier_->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(&container));
            CComPtr<IConnectionPoint> point;
            container->FindConnectionPoint(DIID__IKOSComEventSupplierEvents, &point);
            for (int i = 0; i < sinks; ++i) {
                auto* sink = new CountingSink;
                DWORD cookie = 0;
                point->Advise(sink, &cookie);
                // Drops the creator's reference and leaves the sink to the connection point: the
                // count is 1 on creation, 2 after Advise and 1 here.
                sink->Release();
            }
            CComPtr<IKOSComUserTicket> ticket;
            autoproxy::createObject(CLSID_KOSComUserTicket, IKOSComUserTicket::kIid,
                                    reinterpret_cast<void**>(&ticket));
            CComBSTR connection(std::string_view("BENCH"));
            supplier_->subscribe(ticket, &connection.m_str, 1, 1);
            ready = true;
            CoPumpMessages(INFINITE);
            point.Release();
            container.Release();
            // supplier_ is a member, so without this it would be released by the thread that
            // destroys the Client, after its apartment has closed.
            supplier_.Release();
            CoUninitialize();
        });
        while (!ready)
            std::this_thread::yield();
        std::lock_guard<std::mutex> lock(gateway->mutex);
        // The last listener is this client's as long as clients live one after another; the
        // destructor empties the whole list, so two at once would disturb each other.
        listener_ = gateway->listeners.back();
    }
    ~Client()
    {
        // Ends CoPumpMessages, so that the thread can clean up and return; otherwise join would
        // wait forever.
        CoPostQuitMessage(tid_);
        thread_.join();
        std::lock_guard<std::mutex> lock(gateway->mutex);
        gateway->listeners.clear();
    }
    IKOSEventListener& listener() { return *listener_; }

private:
    std::thread thread_;
    std::atomic<DWORD> tid_{0};
    CComPtr<IKOSComEventSupplier> supplier_;
    counted_ptr<IKOSEventListener> listener_;
};

void startEngine()
{
    // The library may call the benchmark function several times with growing iteration counts; the
    // static initialiser runs once, so they share one engine.
    static const bool started = [] {
        comlayer::RegistryUseMemory();
        KOSEngineProxy::initialize(
            counted_ptr<IKOSEngineConfigProvider>(new noop_gateway::Provider),
            counted_ptr<IKOSGatewayFactory>(new Factory));
        return true;
    }();
    (void)started;
}

counted_ptr<KOSEvent> orderEvent()
{
    counted_ptr<KOSFieldGroup> body(new KOSFieldGroup("D"));
    body->setFieldValue(11, std::string("order-1"));
    body->setFieldValue(38, 100);
    body->setFieldValue(44, 101.25);
    body->setFieldValue(55, std::string("KOS"));
    return counted_ptr<KOSEvent>(
        new KOSAppMessageEvent("BENCH", counted_ptr<KOSMessage>(new KOSMessage(body))));
}

void EventFanOut(benchmark::State& state)
{
    startEngine();
    // Created outside the timed loop, as is the event, so thread start and subscription are not
    // measured.
    Client client(static_cast<int>(state.range(0)));
    const counted_ptr<KOSEvent> event = orderEvent();
    // This thread is the engine's: in no apartment, as a Java engine thread is.
    for (auto _ : state)
        client.listener().processEvent(event);
}
// Real time, because the sinks run on the client thread and this thread's CPU time would miss the
// waiting. It also adds /real_time to the names that main looks up.
BENCHMARK(EventFanOut)->Arg(1)->Arg(4)->UseRealTime();

// One round trip: this thread wakes the other and waits to be woken back.
void MutexPingPong(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable cv;
    long sent = 0;
    long answered = 0;
    bool stop = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            // Testing the counters means that a wake-up sent before this wait began is not lost
            // and a spurious one is ignored. In the first round sent is 1 and answered 0; the
            // partner sets answered to 1, and the other side's test 1 == 1 then holds.
            cv.wait(lock, [&] { return stop || sent > answered; });
            if (stop)
                return;
            answered = sent;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        ++sent;
        cv.notify_all();
        cv.wait(lock, [&] { return answered == sent; });
    }
    {
        // Changed under the mutex, so the partner cannot test the predicate, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    cv.notify_all();
    partner.join();
}
BENCHMARK(MutexPingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTime ratios:\n");
    // The names must match the registered ones, argument and suffix included; printRatio prints
    // nothing for a name that did not run.
    reporter.printRatio("event to 1 sink in a pumping apartment / mutex ping-pong",
                        "EventFanOut/1/real_time", "MutexPingPong/real_time");
    reporter.printRatio("event to 4 sinks in a pumping apartment / mutex ping-pong",
                        "EventFanOut/4/real_time", "MutexPingPong/real_time");
    // Comes after the runs, when the clients, local to EventFanOut, are gone and no longer use the
    // gateway.
    KOSEngineProxy::uninitialize();
    return 0;
}
