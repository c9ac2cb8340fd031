/*
 * Carries engine events to COM clients and lets those clients subscribe to them. A subscribe call
 * on either supplier reads the ticket and connection name and hands the engine a listener. When
 * the engine calls processEvent, the listener takes the shared sink list under its mutex, and
 * deliverEvent builds a COM event and invokes the sinks one after another. The guaranteed supplier
 * wraps the same delegating listener in an engine adapter, built at construction or on first need.
 * Detaching cuts the path from engine to sinks, whatever the engine still holds.
 */
#include "Classes.h"
#include "EngineCaller.h"
#include "ObjectCreation.h"

#include "autoproxy/ComConversions.h"
#include "autoproxy/ErrorReports.h"

#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSEvent.h"

#include <iostream>

namespace autoproxy {

using ATL::CComBSTR;
using ATL::CComPtr;

// ---- delivery ----------------------------------------------------------------------------

namespace {

constexpr LONG kAdminEventType = 1;
constexpr LONG kAppEventType = 2;

// Decided by the event's run-time class, not by what the message says of itself.
LONG comEventType(const KOSEvent& event)
{
    // An event that is neither an admin nor an application message event gives 0, which
    // deliverEvent takes as "do not set a type".
    if (dynamic_cast<const KOSAdminMessageEvent*>(&event) != nullptr)
        return kAdminEventType;
    if (dynamic_cast<const KOSAppMessageEvent*>(&event) != nullptr)
        return kAppEventType;
    return 0;
}

// The code is printed as a signed decimal, so E_POINTER (0x80004003) appears as -2147467261.
void reportComError(HRESULT hr)
{
    std::cout << "COM error inside KOSComEventSupplier: " << static_cast<long>(hr) << std::endl;
}

// Leaves the apartment that the delivery entered, on every way out.
struct ApartmentVisit {
    HRESULT entered;
    ~ApartmentVisit()
    {
        // S_OK and S_FALSE both count as entered, and each needs its own CoUninitialize.
        // RPC_E_CHANGED_MODE is a failure code, so a thread that was already multithreaded is not
        // left by mistake.
        if (SUCCEEDED(entered))
            CoUninitialize();
    }
};

// On the engine's thread: enters a single-threaded apartment (or stays in the multithreaded
// one the thread is in already), builds the COM event and fires it on sinks. COM failures are
// written to standard output and never reach the engine; the engine API's own exceptions (a
// message that does not convert) do.
void deliverEvent(EventSinks& sinks, const counted_ptr<KOSEvent>& event)
{
    // Checked before COM is entered, and needed because the event is dereferenced below.
    if (event.isNull())
        return;
    // A thread already in the multithreaded apartment delivers there.
    const ApartmentVisit visit{CoInitialize(nullptr)};
    if (FAILED(visit.entered) && visit.entered != RPC_E_CHANGED_MODE) {
        reportComError(visit.entered);
        return;
    }
    // The COM pointers live inside this block, so they are released before visit leaves the
    // apartment. Declared beside visit but ahead of it, they would be released after
    // CoUninitialize.
    try {
        CComPtr<IKOSComEvent> comEvent = newObject<IKOSComEvent>(CLSID_KOSComEvent);
        CComPtr<IKOSComMessage> message = newObject<IKOSComMessage>(CLSID_KOSComMessage);
        CComBSTR name{std::string_view(event->getConnectionName())};
        // This put takes its text by reference, hence the address of the inner BSTR; name stays
        // the owner and frees it.
        check(comEvent->put_connectionName(&name.m_str));
        if (const LONG type = comEventType(*event); type != 0)
            check(comEvent->put_type(type));
        const counted_ptr<KOSMessage> engineMessage = event->getMessage();
        // An event without an engine message still carries a COM message object, just one that
        // toComMessage has not filled.
        if (!engineMessage.isNull())
            toComMessage(*engineMessage, message);
        check(comEvent->put_message(message));
        // Starts as success, so that an exception swallowed below is reported once, by its own
        // text, and not again by the check.
        HRESULT fired = S_OK;
        try {
            fired = fireEventReceived(sinks, comEvent);
        } catch (...) {
            std::cout << "Unknown exception catched during firing event to ActiveX client"
                      << std::endl;
        }
        check(fired);
    } catch (const ComFailure& failure) {
        reportComError(failure.hr());
    }
}

}  // namespace

// Calls the sinks in slot order and returns the outcome of the last one present. With three sinks
// of which the second answers VT_ERROR and the third nothing, the result is S_OK; with no sinks it
// is S_OK too.
HRESULT fireEventReceived(EventSinks& sinks, IKOSComEvent* newEvent)
{
    HRESULT last = S_OK;
    // Read once, so a sink placed beyond this count while the loop runs is first called for the
    // next event.
    const int count = sinks.size();
    for (int i = 0; i < count; ++i) {
        CComPtr<IDispatch> sink;
        // Attach takes over the reference that sinkAt hands out without adding another; it is
        // released at the end of this pass.
        sink.Attach(sinks.sinkAt(i));
        if (sink == nullptr)
            continue;
        VARIANTARG argument;
        VariantInit(&argument);
        argument.vt = VT_DISPATCH;
        argument.pdispVal = newEvent;
        // Pays for the VariantClear of the argument below, which releases pdispVal. Without it
        // each sink called would use up one of the caller's references.
        newEvent->AddRef();
        DISPPARAMS params{&argument, nullptr, 1, 0};
        VARIANT result;
        // A sink that returns nothing leaves this VT_EMPTY, which is read as S_OK below.
        VariantInit(&result);
        // DISPID 1 is eventReceived in the events interface, as the interface table lists it. The
        // event is the single positional argument; no exception details are asked for.
        sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                     nullptr);
        last = result.vt == VT_ERROR ? result.scode : S_OK;
        // Whatever the sink returned (a text, an object) is let go here.
        VariantClear(&result);
        VariantClear(&argument);
    }
    return last;
}

// ---- the delegating listener -------------------------------------------------------------

KOSComDelegatingListener::~KOSComDelegatingListener() = default;

// The mutex covers only the copy of the pointer. Delivery runs unlocked, so a sink may cause a
// detach from inside its call without deadlock on the non-recursive mutex, and the local copy
// keeps the sink list alive until the delivery ends.
void KOSComDelegatingListener::processEvent(counted_ptr<KOSEvent> event)
{
    std::shared_ptr<EventSinks> target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        target = target_;
    }
    if (target)
        deliverEvent(*target, event);
}

// Leaves target_ null, so later events are dropped in processEvent. A second call swaps null with
// null and changes nothing.
void KOSComDelegatingListener::detach()
{
    std::shared_ptr<EventSinks> gone;  // let go of after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    gone.swap(target_);
}

// The listener gets a copy of the pointer before the last initializer moves it away. Members are
// initialized in the order the class declares them, so sinks_ must stay declared after
// delegatingListener_. link_ points to the same listener under its concrete type, which detach
// needs.
EventDelivery::EventDelivery(std::shared_ptr<EventSinks> sinks)
    : delegatingListener_(new KOSComDelegatingListener(sinks)),
      link_(static_cast<KOSComDelegatingListener*>(delegatingListener_.get())),
      sinks_(std::move(sinks))
{
}

EventDelivery::~EventDelivery()
{
    // FinalRelease has detached already; this covers an object whose construction failed.
    detach();
}

// The listener is cut first so that no new event picks up the sinks; closing the list then deals
// with deliveries that already hold it. It can run twice, from FinalRelease and the destructor, so
// both steps must bear repetition.
void EventDelivery::detach()
{
    link_->detach();
    sinks_->close();
}

// ---- the event supplier ------------------------------------------------------------------

namespace {

using SubscribeMember = void (KOSEngineProxy::*)(const UserTicket&, const std::string&, bool,
                                                 bool, bool, counted_ptr<IKOSEventListener>&);
using GuaranteedSubscribeMember =
    void (KOSEngineProxy::*)(const UserTicket&, const std::string&, bool, bool, bool,
                             counted_ptr<KOSGuaranteedEngineMessageListener>&);

// subscribe and unsubscribe of both suppliers: listener() is asked after the ticket and the
// engine have been read.
template <class Member, class Listener>
HRESULT subscription(REFCLSID clsid, IKOSComUserTicket* userTicket, BSTR* connectionName,
                     LONG forAppMessages, LONG forAdminMessages, Member member,
                     Listener&& listener)
{
    // Tested outside reportingCall, so a null argument returns E_POINTER with no error report
    // made.
    if (userTicket == nullptr || connectionName == nullptr)
        return E_POINTER;
    return reportingCall(clsid, [&] {
        // Built before listener() runs, so a ticket that cannot be read fails before the
        // guaranteed supplier makes an adapter. The flags count as true for any nonzero value, so
        // VARIANT_TRUE (-1) and 1 act alike.
        const Caller caller(userTicket, connectionName);
        ((*caller.engine).*member)(caller.ticket, caller.connection, forAppMessages != 0,
                                   forAdminMessages != 0, false, listener());
        return S_OK;
    });
}

}  // namespace

// The cast picks the overload of subscribeDirect that takes a plain event listener. The lambda
// names its return type as a reference, because the engine member takes the listener by non-const
// reference.
HRESULT CKOSComEventSupplier::subscribe(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                        LONG forAppMessages, LONG forAdminMessages)
{
    return subscription(CLSID_KOSComEventSupplier, userTicket, connectionName, forAppMessages,
                        forAdminMessages, static_cast<SubscribeMember>(&KOSEngineProxy::subscribeDirect),
                        [this]() -> counted_ptr<IKOSEventListener>& { return delegatingListener_; });
}

// Hands over the same delegatingListener_ object that subscribe used, not a new wrapper around it.
HRESULT CKOSComEventSupplier::unsubscribe(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                          LONG forAppMessages, LONG forAdminMessages)
{
    return subscription(CLSID_KOSComEventSupplier, userTicket, connectionName, forAppMessages,
                        forAdminMessages,
                        static_cast<SubscribeMember>(&KOSEngineProxy::unsubscribeDirect),
                        [this]() -> counted_ptr<IKOSEventListener>& { return delegatingListener_; });
}

// ---- the guaranteed event supplier -------------------------------------------------------

HRESULT CKOSComGuaranteedEventSupplier::FinalConstruct()
{
    try {
        // With the engine not yet initialised, the adapter stays null and creation still succeeds.
        if (KOSEngineProxy::isInitialized())
            guaranteedListener();
    } catch (const KOSEngineException&) {
        // Uninitialised meanwhile: the first member that needs the listener builds it.
    } catch (...) {
        // The gateway could not make its adapter (the Java gateway's JNIException, say): the
        // creation fails with the report a member would give, and the creator releases the
        // object.
        return reportCurrentException(CLSID_KOSComGuaranteedEventSupplier);
    }
    return S_OK;
}

void CKOSComGuaranteedEventSupplier::FinalRelease()
{
    // Comes first, so that an adapter the engine still holds a copy of reaches no sinks after this
    // object is gone.
    detach();
    // When the engine holds no copy, this hands the adapter back to the gateway's factory.
    guaranteedListener_ = counted_ptr<KOSGuaranteedEngineMessageListener>();
}

// Builds the adapter around delegatingListener_ on the first call and returns the same one
// afterwards. If the construction throws, the member stays null and the next call tries again.
counted_ptr<KOSGuaranteedEngineMessageListener>&
CKOSComGuaranteedEventSupplier::guaranteedListener()
{
    if (guaranteedListener_.isNull())
        guaranteedListener_ = counted_ptr<KOSGuaranteedEngineMessageListener>(
            new KOSGuaranteedEngineMessageListener(delegatingListener_));
    return guaranteedListener_;
}

HRESULT CKOSComGuaranteedEventSupplier::subscribe(IKOSComUserTicket* userTicket,
                                                  BSTR* connectionName, LONG forAppMessages,
                                                  LONG forAdminMessages)
{
    return subscription(
        CLSID_KOSComGuaranteedEventSupplier, userTicket, connectionName, forAppMessages,
        forAdminMessages, static_cast<GuaranteedSubscribeMember>(&KOSEngineProxy::subscribeDirect),
        [this]() -> counted_ptr<KOSGuaranteedEngineMessageListener>& {
            return guaranteedListener();
        });
}

// Goes through guaranteedListener() as well, so an unsubscribe without an earlier subscribe may
// build the adapter.
HRESULT CKOSComGuaranteedEventSupplier::unsubscribe(IKOSComUserTicket* userTicket,
                                                    BSTR* connectionName, LONG forAppMessages,
                                                    LONG forAdminMessages)
{
    return subscription(
        CLSID_KOSComGuaranteedEventSupplier, userTicket, connectionName, forAppMessages,
        forAdminMessages,
        static_cast<GuaranteedSubscribeMember>(&KOSEngineProxy::unsubscribeDirect),
        [this]() -> counted_ptr<KOSGuaranteedEngineMessageListener>& {
            return guaranteedListener();
        });
}

// Shared body of the five setLastConsumed members, which differ only in the adapter member they
// pass. The id goes on as given, with no range check here.
HRESULT CKOSComGuaranteedEventSupplier::setLastConsumed(BSTR* connectionName, LONG id,
                                                        LastConsumedSetter setter)
{
    if (connectionName == nullptr)
        return E_POINTER;
    return reportingCall(CLSID_KOSComGuaranteedEventSupplier, [&] {
        // The name is converted before the adapter is asked for, so a failure here builds nothing.
        const std::string connection = textOf(*connectionName);
        ((*guaranteedListener()).*setter)(connection, static_cast<int>(id));
        return S_OK;
    });
}

HRESULT CKOSComGuaranteedEventSupplier::setLastConsumedAdminMessageFromCounterPartyId(
    BSTR* connectionName, LONG adminMessageId)
{
    return setLastConsumed(
        connectionName, adminMessageId,
        &KOSGuaranteedEngineMessageListener::setLastConsumedAdminMessageFromCounterPartyId);
}

HRESULT CKOSComGuaranteedEventSupplier::setLastConsumedAdminMessageToCounterPartyId(
    BSTR* connectionName, LONG adminMessageId)
{
    return setLastConsumed(
        connectionName, adminMessageId,
        &KOSGuaranteedEngineMessageListener::setLastConsumedAdminMessageToCounterPartyId);
}

HRESULT CKOSComGuaranteedEventSupplier::setLastConsumedAppMessageFromCounterPartyId(
    BSTR* connectionName, LONG appMessageId)
{
    return setLastConsumed(
        connectionName, appMessageId,
        &KOSGuaranteedEngineMessageListener::setLastConsumedAppMessageFromCounterPartyId);
}

HRESULT CKOSComGuaranteedEventSupplier::setLastConsumedAppMessageToCounterPartyId(
    BSTR* connectionName, LONG appMessageId)
{
    return setLastConsumed(
        connectionName, appMessageId,
        &KOSGuaranteedEngineMessageListener::setLastConsumedAppMessageToCounterPartyId);
}

HRESULT CKOSComGuaranteedEventSupplier::setLastConsumedResentMessageId(BSTR* connectionName,
                                                                       LONG resentMessageId)
{
    return setLastConsumed(connectionName, resentMessageId,
                           &KOSGuaranteedEngineMessageListener::setLastConsumedResentMessageId);
}

// Takes no ticket or connection name; it acts on the adapter as a whole and builds it if there is
// none yet.
HRESULT CKOSComGuaranteedEventSupplier::retrievePotentiallyLostMessages()
{
    return reportingCall(CLSID_KOSComGuaranteedEventSupplier, [&] {
        guaranteedListener()->retrievePotentiallyLostMessages();
        return S_OK;
    });
}

}  // namespace autoproxy
