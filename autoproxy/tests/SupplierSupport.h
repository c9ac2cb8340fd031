// What the supplier tests share: a gateway that keeps its direct and guaranteed subscribers
// and delivers events to them on whatever thread asks, a recording GML adapter factory, and
// an event sink that reads each event late-bound, as a script's handler does.
#pragma once

#include "ComObjects.h"
#include "NoOpGateway.h"

#include "autoproxy/AutoproxyInterfaces.h"
#include "fixapi/KOSEvent.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace autoproxy_test {

// The GML adapters' calls, one line each: "setLastConsumedMessage FIX1 7 4",
// "retrievePotentiallyLostMessages", "newGMLAdapter", "deleteGMLAdapter".
class GmlJournal {
public:
    static void record(const std::string& line);
    static std::vector<std::string> take();
};

class RecordingGmlFactory : public KOSGMLAdapterFactory {
public:
    KOSGMLAdapter* newGMLAdapter(KOSGuaranteedEngineMessageListener* listener) override;
    void deleteGMLAdapter(KOSGMLAdapter* adapter) override;

    // newGMLAdapter calls thrower (when set) instead of making an adapter.
    static void failNew(std::function<void()> thrower);
};

// The gateway of the supplier tests (made by EventGateway::start, which initialises the
// engine proxy with it). Subscriptions of either kind are kept until unsubscribed.
class EventGateway : public noop_gateway::NoOpGateway {
public:
    explicit EventGateway(bool threadSafe) : NoOpGateway(threadSafe) {}
    ~EventGateway() override;

    static void start(bool threadSafe = false);
    // The gateway of the running engine proxy.
    static EventGateway& current();

    // To every direct subscriber, then every guaranteed one, on the calling thread.
    void deliver(const counted_ptr<KOSEvent>& event);
    void deliverState(const counted_ptr<KOSConnectionStateEvent>& event);
    std::size_t subscribers();
    // The engine lets go of every listener it holds, as unsubscribing them all would.
    void dropSubscriptions();

    void subscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                         counted_ptr<KOSGuaranteedEngineMessageListener>& listener) override;
    void subscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                         counted_ptr<IKOSEventListener>& listener) override;
    void unsubscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                           counted_ptr<KOSGuaranteedEngineMessageListener>& listener) override;
    void unsubscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                           counted_ptr<IKOSEventListener>& listener) override;
    KOSGMLAdapterFactory& getGMLAdapterFactory() override { return gmlFactory_; }

private:
    std::mutex mutex_;
    std::vector<counted_ptr<IKOSEventListener>> direct_;
    std::vector<counted_ptr<KOSGuaranteedEngineMessageListener>> guaranteed_;
    RecordingGmlFactory gmlFactory_;
};

// A message event with MsgType (35) and Text (58).
counted_ptr<KOSEvent> appEvent(const std::string& connection, const std::string& text);
counted_ptr<KOSEvent> adminEvent(const std::string& connection, const std::string& text);

// An event sink in the apartment of the thread that makes it, answering IUnknown, IDispatch
// and (unless told otherwise) _IKOSComEventSupplierEvents. eventReceived reads the event
// through IDispatch only (connectionName, type, message.fieldGroup.getField(58).value.value),
// records it with the thread it ran on, runs `action` and returns `result`.
class EventSink final : public _IKOSComEventSupplierEvents {
public:
    struct Received {
        std::string connectionName;
        LONG type = -1;
        std::string text;
        std::thread::id thread;
    };

    explicit EventSink(bool answersEvents = true) : answersEvents_(answersEvents) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO*, UINT*) override;

    std::vector<Received> received();
    std::size_t count();

    std::function<void()> action;
    ATL::CComVariant result;  // what eventReceived returns

private:
    ~EventSink() = default;

    std::atomic<ULONG> refs_{1};
    bool answersEvents_;
    std::mutex mutex_;
    std::vector<Received> received_;
};

// A form container's extender: the outer object of an aggregate, whose IUnknown is the
// control's identity for the container. It answers IUnknown itself and every other interface
// through the control of class clsid that it aggregates, and its last release lets go of the
// control. It lives in the apartment of the thread that makes it: a call on it from any other
// thread is noted.
class Extender final : public IUnknown {
public:
    explicit Extender(REFCLSID clsid);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    std::atomic<ULONG> refs{1};             // the maker's reference
    std::atomic<ULONG> innerLeft{~0u};      // the control's own count after the extender let go
    std::atomic<bool> calledElsewhere{false};

private:
    void noteThread();

    const std::thread::id home_ = std::this_thread::get_id();
    IUnknown* inner_ = nullptr;  // the control's own (non-delegating) IUnknown
};

// A control as its container holds it: made plain, or aggregated in an Extender.
class HeldControl {
public:
    HeldControl(REFCLSID clsid, bool aggregated);
    ~HeldControl();
    HeldControl(const HeldControl&) = delete;
    HeldControl& operator=(const HeldControl&) = delete;

    IUnknown* get() const { return identity_; }
    // The container's last reference: the control goes with it, the extender's count and the
    // control's own end at 0, and nothing but the container's thread ever touched the extender.
    void releaseLast();
    bool released() const { return identity_ == nullptr; }

private:
    std::unique_ptr<Extender> extender_;
    IUnknown* identity_ = nullptr;
};

// subscribe (or, with on false, unsubscribe) a supplier of class clsid for the application
// and administrative events of connection.
HRESULT subscribeSupplier(IUnknown* supplier, REFCLSID clsid, IKOSComUserTicket* ticket,
                          BSTR* connection, bool on = true);

// Pumps the calling apartment until done() holds; false after a generous limit.
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace autoproxy_test
