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

// ---- the delegating listener -------------------------------------------------------------

KOSComDelegatingListener::~KOSComDelegatingListener() = default;

namespace {

// The deliveries the calling thread is inside, innermost first: a supplier that goes at the
// end of its own delivery detaches on the delivering thread and must not wait for itself.
struct DeliveryFrame {
    const KOSComDelegatingListener* link;
    const DeliveryFrame* outer;
};
thread_local const DeliveryFrame* deliveriesOfThisThread = nullptr;

int deliveriesOnThisThread(const KOSComDelegatingListener* link)
{
    int count = 0;
    for (const DeliveryFrame* frame = deliveriesOfThisThread; frame; frame = frame->outer)
        count += frame->link == link;
    return count;
}

}  // namespace

void KOSComDelegatingListener::processEvent(counted_ptr<KOSEvent> event)
{
    IKOSEventListener* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (target_ == nullptr)
            return;
        target = target_;
        ++inFlight_;
    }
    struct Leave {
        KOSComDelegatingListener& self;
        DeliveryFrame frame;
        ~Leave()
        {
            deliveriesOfThisThread = frame.outer;
            std::lock_guard<std::mutex> lock(self.mutex_);
            --self.inFlight_;
            // A detaching thread may itself be inside deliveries: it waits for fewer than all.
            if (self.target_ == nullptr)
                self.idle_.notify_all();
        }
    } leave{*this, {this, deliveriesOfThisThread}};
    deliveriesOfThisThread = &leave.frame;
    target->processEvent(event);
}

void KOSComDelegatingListener::detach()
{
    const int own = deliveriesOnThisThread(this);
    std::unique_lock<std::mutex> lock(mutex_);
    target_ = nullptr;
    idle_.wait(lock, [&] { return inFlight_ <= own; });
}

// ---- delivery ----------------------------------------------------------------------------

namespace {

constexpr LONG kAdminEventType = 1;
constexpr LONG kAppEventType = 2;

// Decided by the event's run-time class, not by what the message says of itself.
LONG comEventType(const KOSEvent& event)
{
    if (dynamic_cast<const KOSAdminMessageEvent*>(&event) != nullptr)
        return kAdminEventType;
    if (dynamic_cast<const KOSAppMessageEvent*>(&event) != nullptr)
        return kAppEventType;
    return 0;
}

void reportComError(HRESULT hr)
{
    std::cout << "COM error inside KOSComEventSupplier: " << static_cast<long>(hr) << std::endl;
}

// Leaves the apartment that the delivery entered, on every way out.
struct ApartmentVisit {
    HRESULT entered;
    ~ApartmentVisit()
    {
        if (SUCCEEDED(entered))
            CoUninitialize();
    }
};

}  // namespace

EventDelivery::EventDelivery()
    : delegatingListener_(new KOSComDelegatingListener(this)),
      link_(static_cast<KOSComDelegatingListener*>(delegatingListener_.get()))
{
}

EventDelivery::~EventDelivery()
{
    // FinalRelease has detached already; this covers an object whose construction failed.
    link_->detach();
}

void EventDelivery::deliver(const counted_ptr<KOSEvent>& event)
{
    if (event.isNull())
        return;
    // A thread already in the multithreaded apartment delivers there.
    const ApartmentVisit visit{CoInitialize(nullptr)};
    if (FAILED(visit.entered) && visit.entered != RPC_E_CHANGED_MODE) {
        reportComError(visit.entered);
        return;
    }
    // The delivery holds the supplier, so that a sink may let go of the client's last reference
    // from inside eventReceived: the supplier then goes as the delivery ends, on this thread and
    // still in its apartment. A supplier whose last reference is gone already is not fired.
    CComPtr<IUnknown> self;
    self.Attach(holdUnlessReleased());
    if (!self)
        return;
    try {
        CComPtr<IKOSComEvent> comEvent = newObject<IKOSComEvent>(CLSID_KOSComEvent);
        CComPtr<IKOSComMessage> message = newObject<IKOSComMessage>(CLSID_KOSComMessage);
        CComBSTR name{std::string_view(event->getConnectionName())};
        check(comEvent->put_connectionName(&name.m_str));
        if (const LONG type = comEventType(*event); type != 0)
            check(comEvent->put_type(type));
        const counted_ptr<KOSMessage> engineMessage = event->getMessage();
        if (!engineMessage.isNull())
            toComMessage(*engineMessage, message);
        check(comEvent->put_message(message));
        HRESULT fired = S_OK;
        try {
            fired = fire(comEvent);
        } catch (...) {
            std::cout << "Unknown exception catched during firing event to ActiveX client"
                      << std::endl;
        }
        check(fired);
    } catch (const ComFailure& failure) {
        reportComError(failure.hr());
    }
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
    if (userTicket == nullptr || connectionName == nullptr)
        return E_POINTER;
    return reportingCall(clsid, [&] {
        const Caller caller(userTicket, connectionName);
        ((*caller.engine).*member)(caller.ticket, caller.connection, forAppMessages != 0,
                                   forAdminMessages != 0, false, listener());
        return S_OK;
    });
}

}  // namespace

HRESULT CKOSComEventSupplier::subscribe(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                        LONG forAppMessages, LONG forAdminMessages)
{
    return subscription(CLSID_KOSComEventSupplier, userTicket, connectionName, forAppMessages,
                        forAdminMessages, static_cast<SubscribeMember>(&KOSEngineProxy::subscribeDirect),
                        [this]() -> counted_ptr<IKOSEventListener>& { return delegatingListener_; });
}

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
    detach();
    // When the engine holds no copy, this hands the adapter back to the gateway's factory.
    guaranteedListener_ = counted_ptr<KOSGuaranteedEngineMessageListener>();
}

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

HRESULT CKOSComGuaranteedEventSupplier::setLastConsumed(BSTR* connectionName, LONG id,
                                                        LastConsumedSetter setter)
{
    if (connectionName == nullptr)
        return E_POINTER;
    return reportingCall(CLSID_KOSComGuaranteedEventSupplier, [&] {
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

HRESULT CKOSComGuaranteedEventSupplier::retrievePotentiallyLostMessages()
{
    return reportingCall(CLSID_KOSComGuaranteedEventSupplier, [&] {
        guaranteedListener()->retrievePotentiallyLostMessages();
        return S_OK;
    });
}

}  // namespace autoproxy
