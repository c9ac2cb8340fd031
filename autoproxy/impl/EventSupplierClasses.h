// The two event suppliers: controls that fire the engine's message events to the sinks of
// their _IKOSComEventSupplierEvents connection point. Included by Classes.h after the bases
// the classes derive from.
//
// The engine never holds a supplier: it holds a KOSComDelegatingListener, which holds the
// supplier's table of sinks (ConnectionPointMT.h) until the supplier goes. Events arrive on the
// engine's threads; each delivery builds a KOSComEvent in the delivering thread's apartment and
// fires it on that table. A delivery touches nothing of the supplier itself, neither its
// members nor its reference count (for an aggregated supplier that is its outer object's, which
// lives in the client's apartment): a supplier goes whenever its client lets go of it, even
// from inside eventReceived while an engine thread waits, and closes its table as it goes.
#pragma once

#include "ConnectionPointMT.h"

#include "fixapi/IKOSEventListener.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"

#include <memory>
#include <mutex>

namespace autoproxy {

// Links the engine's listener copies to a supplier's sinks without owning the supplier (its
// lifetime stays with COM reference counting). State events end here.
class KOSComDelegatingListener : public IKOSEventListener {
public:
    explicit KOSComDelegatingListener(std::shared_ptr<EventSinks> target)
        : target_(std::move(target))
    {
    }
    ~KOSComDelegatingListener() override;

    // Fires the event on the target's sinks, if there still is a target, on the calling
    // (engine) thread.
    void processEvent(counted_ptr<KOSEvent> event) override;

    // Lets go of the target: later events are dropped. A delivery that took the target before
    // goes on with it and finds its sinks as they are (none once the supplier closed them).
    void detach();

private:
    std::mutex mutex_;
    std::shared_ptr<EventSinks> target_;  // guarded by mutex_
};

// The supplier's link to the engine, shared by both classes.
class EventDelivery {
public:
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

protected:
    explicit EventDelivery(std::shared_ptr<EventSinks> sinks);
    ~EventDelivery();

    // Ends the deliveries before the supplier goes (called from FinalRelease): the engine's
    // listener copies drop later events, and the sinks are let go of, so that a delivery still
    // under way reaches none of them any more.
    void detach();

    counted_ptr<IKOSEventListener> delegatingListener_;

private:
    KOSComDelegatingListener* link_;  // the object delegatingListener_ holds
    std::shared_ptr<EventSinks> sinks_;
};

template <class T, const CLSID* pclsid, class I>
class EventSupplierClass
    : public ControlClass<T, pclsid, I, &DIID__IKOSComEventSupplierEvents>,
      public ATL::IConnectionPointContainerImpl<T>,
      public ATL::IPropertyNotifySinkCP<T>,
      public CProxy_IKOSComEventSupplierEvents<T>,
      public EventDelivery {
public:
    EventSupplierClass() : EventDelivery(this->sinks()) {}
    void FinalRelease() { detach(); }
};

#define AUTOPROXY_SUPPLIER_MAPS(name)                                                          \
    BEGIN_COM_MAP(C##name)                                                                     \
    COM_INTERFACE_ENTRY(I##name)                                                               \
    COM_INTERFACE_ENTRY(IDispatch)                                                             \
    AUTOPROXY_CONTROL_ENTRIES                                                                  \
    COM_INTERFACE_ENTRY(IProvideClassInfo)                                                     \
    COM_INTERFACE_ENTRY(IProvideClassInfo2)                                                    \
    COM_INTERFACE_ENTRY(ISupportErrorInfo)                                                     \
    COM_INTERFACE_ENTRY(IConnectionPointContainer)                                             \
    END_COM_MAP()                                                                              \
    BEGIN_CONNECTION_POINT_MAP(C##name)                                                        \
    CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)                                            \
    CONNECTION_POINT_ENTRY(_IKOSComEventSupplierEvents::kIid)                                  \
    END_CONNECTION_POINT_MAP()

class CKOSComEventSupplier
    : public EventSupplierClass<CKOSComEventSupplier, &CLSID_KOSComEventSupplier,
                                IKOSComEventSupplier> {
public:
    DECLARE_REGISTRY_RESOURCEID(124)
    AUTOPROXY_SUPPLIER_MAPS(KOSComEventSupplier)

    HRESULT subscribe(IKOSComUserTicket* userTicket, BSTR* connectionName, LONG forAppMessages,
                      LONG forAdminMessages) override;
    HRESULT unsubscribe(IKOSComUserTicket* userTicket, BSTR* connectionName, LONG forAppMessages,
                        LONG forAdminMessages) override;
};

class CKOSComGuaranteedEventSupplier
    : public EventSupplierClass<CKOSComGuaranteedEventSupplier,
                                &CLSID_KOSComGuaranteedEventSupplier,
                                IKOSComGuaranteedEventSupplier> {
public:
    DECLARE_REGISTRY_RESOURCEID(125)
    AUTOPROXY_SUPPLIER_MAPS(KOSComGuaranteedEventSupplier)

    // Builds the guaranteed listener when the engine proxy is initialised; otherwise the
    // first member that needs it does.
    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT subscribe(IKOSComUserTicket* userTicket, BSTR* connectionName, LONG forAppMessages,
                      LONG forAdminMessages) override;
    HRESULT unsubscribe(IKOSComUserTicket* userTicket, BSTR* connectionName, LONG forAppMessages,
                        LONG forAdminMessages) override;
    HRESULT setLastConsumedAdminMessageFromCounterPartyId(BSTR* connectionName,
                                                          LONG adminMessageId) override;
    HRESULT setLastConsumedAdminMessageToCounterPartyId(BSTR* connectionName,
                                                        LONG adminMessageId) override;
    HRESULT setLastConsumedAppMessageFromCounterPartyId(BSTR* connectionName,
                                                        LONG appMessageId) override;
    HRESULT setLastConsumedAppMessageToCounterPartyId(BSTR* connectionName,
                                                      LONG appMessageId) override;
    HRESULT setLastConsumedResentMessageId(BSTR* connectionName, LONG resentMessageId) override;
    HRESULT retrievePotentiallyLostMessages() override;

private:
    // The guaranteed listener, built now if it is not yet; KOSEngineException "Proxy was not
    // initialized!" while it cannot be.
    counted_ptr<KOSGuaranteedEngineMessageListener>& guaranteedListener();
    using LastConsumedSetter = void (KOSGuaranteedEngineMessageListener::*)(const std::string&,
                                                                             int);
    HRESULT setLastConsumed(BSTR* connectionName, LONG id, LastConsumedSetter setter);

    counted_ptr<KOSGuaranteedEngineMessageListener> guaranteedListener_;
};

#undef AUTOPROXY_SUPPLIER_MAPS

}  // namespace autoproxy
