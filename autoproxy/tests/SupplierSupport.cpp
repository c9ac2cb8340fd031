/*
 * Stands in for the parts around an event supplier: the gateway that sends events, the sink that
 * receives them, the GML adapter, and the container that aggregates a control. A test starts the
 * engine with EventGateway::start, subscribes through a supplier and passes an event to deliver.
 * The sink then reads the event late-bound and stores what it found, along with the thread it was
 * called on. Adapter calls go into one journal shared by the process. Mutexes guard the journal,
 * the subscriber lists and the received events, and each is released before foreign code runs.
 */
#include "SupplierSupport.h"
#include "LateBinding.h"

#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSEngineProxy.h"
#include "platform/com/runtime.h"

#include <algorithm>
#include <sstream>
#include <utility>

// The server's entry point, as the COM runtime finds it.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);

namespace autoproxy_test {

// ---- GML adapters ------------------------------------------------------------------------

namespace {

// Adapters have no link to the test that caused them to be made, so they all write to this one
// journal. A test has to take() earlier entries if it wants to compare only its own.
std::mutex journalMutex;
std::vector<std::string> journal;

// Two calls leave an entry in the journal. The others do nothing, so they cannot disturb a
// comparison of the recorded lines.
class RecordingGmlAdapter : public KOSGMLAdapter {
public:
    void setLastConsumedMessage(const std::string& connectionName, int id,
                                KOSGuaranteedEngineMessageListener::MessageTypeIds kind) override
    {
        // The kind is written as its number. Message 7 on FIX1 with a kind of value 2 gives
        // "setLastConsumedMessage FIX1 7 2".
        std::ostringstream line;
        line << "setLastConsumedMessage " << connectionName << " " << id << " "
             << static_cast<int>(kind);
        GmlJournal::record(line.str());
    }
    void retrievePotentiallyLostMessages() override
    {
        GmlJournal::record("retrievePotentiallyLostMessages");
    }
    void setSubscriptionFilter(const std::string&) override {}
    std::string getSubscriptionFilter() override { return {}; }
    void resetSubscriptionFilter() override {}
    void processEvent(counted_ptr<KOSEvent>) override {}
    void processStateEvent(counted_ptr<KOSConnectionStateEvent>) override {}
    void subscribe(const UserTicket&, const std::string&, bool, bool, bool) override {}
    void unsubscribe(const UserTicket&, const std::string&, bool, bool, bool) override {}
};

// Refers to the gateway without owning it. The counted pointer returned by createGateway owns it,
// and the destructor resets this pointer.
EventGateway* currentGateway = nullptr;

class EventGatewayFactory : public IKOSGatewayFactory {
public:
    explicit EventGatewayFactory(bool threadSafe) : threadSafe_(threadSafe) {}
    counted_ptr<IKOSGateway> createGateway(counted_ptr<IKOSEngineConfigProvider>) override
    {
        currentGateway = new EventGateway(threadSafe_);
        return counted_ptr<IKOSGateway>(currentGateway);
    }

private:
    bool threadSafe_;
};

counted_ptr<KOSMessage> messageWithText(const std::string& msgType, const std::string& text)
{
    counted_ptr<KOSFieldGroup> body(new KOSFieldGroup(msgType));
    // EventSink::Invoke reads its text from the same field 58, so the two numbers have to change
    // together.
    body->setFieldValue(58, text);
    return counted_ptr<KOSMessage>(new KOSMessage(body));
}

}  // namespace

void GmlJournal::record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(journalMutex);
    journal.push_back(line);
}

std::vector<std::string> GmlJournal::take()
{
    std::lock_guard<std::mutex> lock(journalMutex);
    // Returns the entries and leaves the journal empty in one step under the lock, so no line
    // recorded meanwhile is lost or returned twice.
    return std::exchange(journal, {});
}

namespace {
std::mutex newFailureMutex;
std::function<void()> newFailure;
}  // namespace

// Sets what the next calls of newGMLAdapter run before they create anything. It stays in force
// until it is replaced, and an empty function switches it off.
void RecordingGmlFactory::failNew(std::function<void()> thrower)
{
    std::lock_guard<std::mutex> lock(newFailureMutex);
    newFailure = std::move(thrower);
}

// The attempt is recorded first, so the journal shows it even when the thrower ends the call and
// no adapter is created. The thrower is copied under the lock and run after it is released, which
// lets it call failNew itself.
KOSGMLAdapter* RecordingGmlFactory::newGMLAdapter(KOSGuaranteedEngineMessageListener*)
{
    GmlJournal::record("newGMLAdapter");
    std::function<void()> thrower;
    {
        std::lock_guard<std::mutex> lock(newFailureMutex);
        thrower = newFailure;
    }
    if (thrower) thrower();
    return new RecordingGmlAdapter;
}

void RecordingGmlFactory::deleteGMLAdapter(KOSGMLAdapter* adapter)
{
    GmlJournal::record("deleteGMLAdapter");
    delete adapter;
}

// ---- the gateway -------------------------------------------------------------------------

EventGateway::~EventGateway()
{
    // A newer gateway may already have taken the place of this one. The late end of the old
    // gateway must not clear the pointer to the new one.
    if (currentGateway == this)
        currentGateway = nullptr;
}

// Hands the engine a factory, not a gateway. current() can be used only after the engine has
// called createGateway and for as long as that gateway lives.
void EventGateway::start(bool threadSafe)
{
    KOSEngineProxy::initialize(
        counted_ptr<IKOSEngineConfigProvider>(new noop_gateway::Provider),
        counted_ptr<IKOSGatewayFactory>(new EventGatewayFactory(threadSafe)));
}

EventGateway& EventGateway::current()
{
    return *currentGateway;
}

// Works on copies of both lists, because a listener may subscribe or unsubscribe while it handles
// the event and would otherwise block on the mutex or upset the loop. The copied pointers also
// keep the listeners alive until the loops end. Everything runs on the caller's thread, direct
// listeners first.
void EventGateway::deliver(const counted_ptr<KOSEvent>& event)
{
    std::vector<counted_ptr<IKOSEventListener>> direct;
    std::vector<counted_ptr<KOSGuaranteedEngineMessageListener>> guaranteed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        direct = direct_;
        guaranteed = guaranteed_;
    }
    for (auto& listener : direct)
        listener->processEvent(event);
    for (auto& listener : guaranteed)
        listener->processEvent(event);
}

// State events go to the direct listeners only; the guaranteed ones are not called.
void EventGateway::deliverState(const counted_ptr<KOSConnectionStateEvent>& event)
{
    std::vector<counted_ptr<IKOSEventListener>> direct;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        direct = direct_;
    }
    for (auto& listener : direct)
        listener->processStateEvent(event);
}

void EventGateway::dropSubscriptions()
{
    // The lists are swapped into locals declared outside the locked block. The listeners are
    // therefore released after the mutex is free, and a destructor that calls back into the
    // gateway does not block.
    std::vector<counted_ptr<IKOSEventListener>> direct;
    std::vector<counted_ptr<KOSGuaranteedEngineMessageListener>> guaranteed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        direct.swap(direct_);
        guaranteed.swap(guaranteed_);
    }
}

std::size_t EventGateway::subscribers()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return direct_.size() + guaranteed_.size();
}

void EventGateway::subscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                                   counted_ptr<KOSGuaranteedEngineMessageListener>& listener)
{
    // Each call adds an entry, even for a listener already in the list. Such a listener gets each
    // event twice and counts as two in subscribers().
    std::lock_guard<std::mutex> lock(mutex_);
    guaranteed_.push_back(listener);
}

void EventGateway::subscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                                   counted_ptr<IKOSEventListener>& listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    direct_.push_back(listener);
}

void EventGateway::unsubscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                                     counted_ptr<KOSGuaranteedEngineMessageListener>& listener)
{
    // Removes every entry of this listener and ignores ticket, connection and flags. After two
    // subscriptions of one listener, a single call takes subscribers() from 2 to 0.
    std::lock_guard<std::mutex> lock(mutex_);
    guaranteed_.erase(std::remove(guaranteed_.begin(), guaranteed_.end(), listener),
                      guaranteed_.end());
}

void EventGateway::unsubscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                                     counted_ptr<IKOSEventListener>& listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    direct_.erase(std::remove(direct_.begin(), direct_.end(), listener), direct_.end());
}

counted_ptr<KOSEvent> appEvent(const std::string& connection, const std::string& text)
{
    return counted_ptr<KOSEvent>(new KOSAppMessageEvent(connection, messageWithText("D", text)));
}

counted_ptr<KOSEvent> adminEvent(const std::string& connection, const std::string& text)
{
    return counted_ptr<KOSEvent>(
        new KOSAdminMessageEvent(connection, messageWithText("0", text)));
}

// ---- the sink ----------------------------------------------------------------------------

HRESULT EventSink::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // With answersEvents_ off, the sink denies the event interface and offers only IDispatch. One
    // pointer serves all three identifiers, because the event interface is called through
    // IDispatch::Invoke.
    if (iid != IID_IUnknown && iid != IID_IDispatch &&
        !(answersEvents_ && iid == DIID__IKOSComEventSupplierEvents))
        return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

ULONG EventSink::Release()
{
    // The count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT EventSink::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO*, UINT*)
{
    // Accepts just the call a supplier makes to fire its event: member 1, called as a method, with
    // the event object as the single argument.
    if (member != 1 || (flags & DISPATCH_METHOD) == 0)
        return DISP_E_MEMBERNOTFOUND;
    if (params == nullptr || params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH)
        return DISP_E_TYPEMISMATCH;
    IDispatch* event = params->rgvarg[0].pdispVal;
    Received r;
    r.thread = std::this_thread::get_id();
    r.connectionName = comlayer::AnsiFromBstr(get(event, u"connectionName").bstrVal);
    r.type = get(event, u"type").lVal;
    // Follows the objects from message to field group to field 58 to its value. If there is no
    // message or no field group, the text stays empty and the event is still recorded.
    ATL::CComVariant message = get(event, u"message");
    if (message.vt == VT_DISPATCH && message.pdispVal != nullptr) {
        ATL::CComVariant group = get(message.pdispVal, u"fieldGroup");
        if (group.vt == VT_DISPATCH && group.pdispVal != nullptr) {
            ATL::CComVariant field = call(group.pdispVal, u"getField", {typed(VT_I4, 58)});
            ATL::CComVariant value = get(field.pdispVal, u"value");
            ATL::CComVariant text = get(value.pdispVal, u"value");
            if (text.vt == VT_BSTR)
                r.text = comlayer::AnsiFromBstr(text.bstrVal);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(r);
    }
    // Runs after the event is stored and the mutex is free, so the action can call count() or
    // received() and already finds this event.
    if (action)
        action();
    // The caller gets a copy of the result the test has set, so the sink can return the same value
    // for every event.
    if (result != nullptr)
        VariantCopy(result, &this->result);
    return S_OK;
}

std::vector<EventSink::Received> EventSink::received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::size_t EventSink::count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
}

// ---- the extender --------------------------------------------------------------------------

Extender::Extender(REFCLSID clsid)
{
    ATL::CComPtr<IClassFactory> factory;
    // Asks the entry point directly, so no registry entry is needed. CreateInstance gets this
    // object as the outer one, and COM then allows only IUnknown to be requested, which gives the
    // inner object's own IUnknown.
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->CreateInstance(this, IID_IUnknown, reinterpret_cast<void**>(&inner_)), S_OK);
}

HRESULT Extender::QueryInterface(REFIID iid, void** out)
{
    noteThread();
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // IUnknown is answered here because the outer object is the identity of the whole. Other
    // interfaces come from the inner object, whose reference counting is passed back to this one.
    if (iid == IID_IUnknown) {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    return inner_ == nullptr ? E_NOINTERFACE : inner_->QueryInterface(iid, out);
}

ULONG Extender::AddRef()
{
    noteThread();
    return ++refs;
}

ULONG Extender::Release()
{
    noteThread();
    const ULONG left = --refs;
    // inner_ is cleared before the inner object is released. If that object calls AddRef and
    // Release on the outer one while it ends, the count reaches zero again but finds nothing left
    // to release. The count it returned is kept for releaseLast.
    if (left == 0 && inner_ != nullptr)
        innerLeft = std::exchange(inner_, nullptr)->Release();
    return left;
}

void Extender::noteThread()
{
    // The flag is never reset here, so a single call from another thread is still visible when
    // releaseLast checks it.
    if (std::this_thread::get_id() != home_)
        calledElsewhere = true;
}

HeldControl::HeldControl(REFCLSID clsid, bool aggregated)
{
    // Both branches leave identity_ with one reference to give back. For the extender no AddRef is
    // made, since releaseLast expects its single Release to reach zero.
    if (aggregated) {
        extender_ = std::make_unique<Extender>(clsid);
        identity_ = extender_.get();
    } else {
        EXPECT_EQ(autoproxy::createObject(clsid, IID_IUnknown, reinterpret_cast<void**>(&identity_)),
                  S_OK);
    }
}

HeldControl::~HeldControl()
{
    if (identity_ != nullptr)
        identity_->Release();
}

void HeldControl::releaseLast()
{
    // The pointer is cleared first, so the destructor does not release a second time. A result
    // above zero means that someone still holds the control. The extender outlives this call, so
    // its record can be read afterwards.
    EXPECT_EQ(std::exchange(identity_, nullptr)->Release(), 0u);
    if (extender_) {
        EXPECT_EQ(extender_->innerLeft.load(), 0u);
        EXPECT_FALSE(extender_->calledElsewhere.load());
    }
}

namespace {

template <class I>
HRESULT subscribeTo(IUnknown* supplier, IKOSComUserTicket* ticket, BSTR* connection, bool on)
{
    ATL::CComPtr<I> typed;
    const HRESULT hr = supplier->QueryInterface(I::kIid, reinterpret_cast<void**>(&typed));
    if (FAILED(hr))
        return hr;
    return on ? typed->subscribe(ticket, connection, 1, 1)
              : typed->unsubscribe(ticket, connection, 1, 1);
}

}  // namespace

HRESULT subscribeSupplier(IUnknown* supplier, REFCLSID clsid, IKOSComUserTicket* ticket,
                          BSTR* connection, bool on)
{
    // Any class other than KOSComEventSupplier is treated as the guaranteed supplier. An object
    // that is neither fails in QueryInterface.
    return clsid == CLSID_KOSComEventSupplier
               ? subscribeTo<IKOSComEventSupplier>(supplier, ticket, connection, on)
               : subscribeTo<IKOSComGuaranteedEventSupplier>(supplier, ticket, connection, on);
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so something already done succeeds even with a
    // limit of zero. Messages are pumped between tests because calls meant for this apartment are
    // handled on this thread, and a plain sleep would hold them up.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        CoPumpMessages(5);
    }
    return true;
}

}  // namespace autoproxy_test
