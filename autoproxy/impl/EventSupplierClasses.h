// The two event suppliers: controls that fire the engine's message events to the sinks of
// their _IKOSComEventSupplierEvents connection point. Included by Classes.h after the bases
// the classes derive from.
//
// The engine never holds a supplier: it holds a KOSComDelegatingListener, which forwards to
// the supplier while the supplier lives. Events arrive on the engine's threads; each delivery
// builds a KOSComEvent in the delivering thread's apartment and fires it (ConnectionPointMT.h).
#pragma once

#include "ConnectionPointMT.h"

#include "fixapi/IKOSEventListener.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"

#include <condition_variable>
#include <mutex>

namespace autoproxy {

// Links the engine's listener copies to a supplier without owning it (the supplier's lifetime
// stays with COM reference counting). State events end here.
class KOSComDelegatingListener : public IKOSEventListener {
public:
    explicit KOSComDelegatingListener(IKOSEventListener* target) : target_(target) {}
    ~KOSComDelegatingListener() override;

    // Forwards to the target, if there still is one, on the calling (engine) thread.
    void processEvent(counted_ptr<KOSEvent> event) override;

    // Clears the target, then returns once no delivery of another thread is inside it any
    // more; later events are dropped. Such a delivery has not fired yet (a firing holds the
    // supplier, so the supplier cannot be going then) and only finds that it cannot hold it.
    // Deliveries of the calling thread itself are not waited for: the supplier goes at the end
    // of one of them when a sink let go of its last other reference.
    void detach();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    IKOSEventListener* target_;  // guarded by mutex_
    int inFlight_ = 0;           // deliveries inside target_, guarded by mutex_
};

// The supplier's own members: event delivery and the link, shared by both classes.
class EventDelivery : public IKOSEventListener {
public:
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

protected:
    EventDelivery();
    ~EventDelivery() override;

    // On the engine's thread: enters a single-threaded apartment (or stays in the
    // multithreaded one the thread is in already), builds the COM event and fires it. COM
    // failures are written to standard output and never reach the engine; the engine API's
    // own exceptions (a message that does not convert) do.
    void deliver(const counted_ptr<KOSEvent>& event);
    virtual HRESULT fire(IKOSComEvent* event) = 0;
    // A new reference on the supplier, or null once its last reference is gone (it is being
    // destroyed): a reference count is never raised from zero.
    virtual IUnknown* holdUnlessReleased() = 0;

    // Stops the deliveries before the connection points go: called from FinalRelease.
    void detach() { link_->detach(); }

    counted_ptr<IKOSEventListener> delegatingListener_;

private:
    KOSComDelegatingListener* link_;  // the object delegatingListener_ holds
};

template <class T, const CLSID* pclsid, class I>
class EventSupplierClass
    : public ControlClass<T, pclsid, I, &DIID__IKOSComEventSupplierEvents>,
      public ATL::IConnectionPointContainerImpl<T>,
      public ATL::IPropertyNotifySinkCP<T>,
      public CProxy_IKOSComEventSupplierEvents<T>,
      public EventDelivery {
public:
    void FinalRelease() { detach(); }
    void processEvent(counted_ptr<KOSEvent> event) override { deliver(event); }

protected:
    HRESULT fire(IKOSComEvent* event) override { return this->Fire_eventReceived(event); }
    IUnknown* holdUnlessReleased() override
    {
        LONG count = this->m_dwRef.load();
        while (count > 0) {
            if (this->m_dwRef.compare_exchange_weak(count, count + 1))
                return static_cast<T*>(this)->GetUnknown();
        }
        return nullptr;
    }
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
