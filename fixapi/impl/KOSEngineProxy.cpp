/*
 * Runs the single engine proxy of the process: it obtains a gateway, forwards engine calls to it
 * and hands the gateway's events to subscribed listeners. Each kind of shared state has its own
 * lock: instanceMutex guards Instance_, gatewayMutex_ the gateway pointer, mapMutex_ the listener
 * maps, and callMutex_ the calls into a gateway that is not thread-safe. initialize must succeed
 * before other use, and uninitialize takes the gateway away again. Shared pointers are copied
 * under their lock and used after it, so an object stays alive for a thread still working with it.
 */
#include "fixapi/KOSEngineProxy.h"

#include <cxxabi.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <typeinfo>
#include <utility>

#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"
#include "fixapi/NullMutex.h"
#include "infra/DynamicLibrary.h"
#include "infra/InfraException.h"
#include "infra/ValuePresentation.h"

namespace {

using ListenerPtr = counted_ptr<IKOSEventListener>;
using ListenerMultimap = std::multimap<std::string, ListenerPtr>;

// The listeners of one connection name, in subscription order.
class ListenerIteratorImpl : public KOSIterator<ListenerPtr> {
public:
    // Covers the half-open range of entries with this exact name; for an unknown name both ends
    // are equal and hasNext is false at once. The iterator points into the map, so the map's lock
    // must be held for as long as it is used.
    ListenerIteratorImpl(const std::string& connectionName, ListenerMultimap* map)
        : connectionName_(connectionName), position_(map->lower_bound(connectionName_)),
          end_(map->upper_bound(connectionName_)) {}
    ListenerIteratorImpl(const ListenerIteratorImpl&) = delete;
    ListenerIteratorImpl& operator=(const ListenerIteratorImpl&) = delete;

    bool hasNext() override { return position_ != end_; }
    void toNext() override { ++position_; }
    const ListenerPtr& current() const override { return position_->second; }
    ListenerPtr& current() override { return position_->second; }

private:
    // Must stay declared before position_ and end_: members are initialised in declaration order,
    // and both bounds are computed from this copy.
    std::string connectionName_;
    ListenerMultimap::iterator position_;
    ListenerMultimap::iterator end_;
};

// Takes no lock itself. The proxy calls it with mapMutex_ held.
class ConnectionToListenersMapImpl : public KOSEngineProxy::ConnectionToListenersMap {
public:
    // Adding the same listener object twice under one name has no effect, so it gets each event
    // once. The same object may still be entered under several names.
    void addListener(const std::string& connectionName, ListenerPtr listener) override {
        auto [first, last] = listeners_.equal_range(connectionName);
        for (auto it = first; it != last; ++it) {
            if (it->second == listener) return;
        }
        // Inserted after the entries of the same name: subscription order is kept.
        listeners_.emplace_hint(last, connectionName, listener);
    }

    // Stopping at the first match is enough, because addListener keeps no duplicates. The return
    // is also needed because erase invalidates the iterator. A listener that is not found is
    // silently ignored.
    void removeListener(const std::string& connectionName, ListenerPtr listener) override {
        auto [first, last] = listeners_.equal_range(connectionName);
        for (auto it = first; it != last; ++it) {
            if (it->second == listener) {
                listeners_.erase(it);
                return;
            }
        }
    }

    counted_ptr<KOSIterator<ListenerPtr>> getListeners(const std::string& connectionName) override {
        return counted_ptr<KOSIterator<ListenerPtr>>(
            new ListenerIteratorImpl(connectionName, &listeners_));
    }

private:
    ListenerMultimap listeners_;
};

std::string demangledTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, so it must go back through free and not delete.
    // If demangling fails, the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

using GatewayFunction = counted_ptr<IKOSGateway> (*)(const Url&);

// The protocol names a library that the loader looks for in its search order. The address
// may come from outside (a COM client's engineIOR), so a protocol holding a path separator,
// which would make the loader open a file by path, is refused before anything is loaded.
void refuseProtocolPath(const std::string& protocol) {
    // The length 3 is given explicitly so that the NUL character belongs to the refused set;
    // without it the literal would end after the two slashes. A protocol such as "../x" is refused
    // for its slash.
    if (protocol.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        throw WrongConfigurationException("Engine address protocol \"" + protocol +
                                          "\" is not a gateway name.");
    }
}

// Guards Instance_ itself (the pointer object, not the proxy).
std::mutex& instanceMutex() {
    // A function-local static exists from the first call on, so the proxy can be used even during
    // another library's static initialisation.
    static std::mutex mutex;
    return mutex;
}

// The depth of EventDelivery scopes on this thread.
thread_local int eventDeliveryDepth = 0;

// The call mutex of a gateway that is not thread-safe: recursive, like the AutoMutex it stands
// for, and able to turn deliveries away while the proxy stops (see EventDelivery). Built on a
// plain mutex and a condition, so that a waiting delivery sees the stop at once.
class CallMutex : public IMutex {
public:
    bool initialize() override { return true; }
    bool uninitialize() override { return true; }
    bool isInitialised() const override { return true; }
    // An ordinary call waits as long as it takes and is not turned away by a stop, so the thread
    // that runs uninitialize can still get the mutex after announcing the stop.
    bool lock() override {
        std::unique_lock<std::mutex> lock(mutex_);
        return acquire(lock, false);
    }
    // The same for a delivery: false, without the mutex, while the proxy stops, unless this
    // thread holds the mutex already (an event delivered inside its own engine call).
    bool lockForDelivery() {
        std::unique_lock<std::mutex> lock(mutex_);
        return acquire(lock, true);
    }
    // Only the outermost unlock frees the mutex: from depth 2 it goes to 1 and returns true
    // without waking anyone. A thread that does not own the mutex gets false and changes nothing.
    bool unlock() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
            if (--depth_ > 0) return true;
            owner_ = std::thread::id();
        }
        // Done after mutex_ is released, so that a woken thread does not run straight into a lock
        // still held here.
        changed_.notify_all();
        return true;
    }
    void setStopping(bool stopping) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = stopping;
        }
        // All waiters must be woken: ordinary callers and deliveries wait on the same condition,
        // and a single wake-up could reach an ordinary caller, which would just go back to sleep.
        changed_.notify_all();
    }

private:
    // Expects mutex_ to be locked through the lock argument; wait lets it go while sleeping and
    // takes it again before returning.
    bool acquire(std::unique_lock<std::mutex>& lock, bool delivery) {
        const std::thread::id self = std::this_thread::get_id();
        // Comes before the look at stopping_, so a thread already inside an engine call can nest
        // further calls even during a stop. Waiting here would block the thread on itself.
        if (depth_ > 0 && owner_ == self) {
            ++depth_;
            return true;
        }
        // An ordinary call wakes for a free mutex only, a delivery also for a stop. For example,
        // while uninitialize holds the mutex at depth 1, setStopping has already ended the wait of
        // a delivery.
        changed_.wait(lock, [&] { return depth_ == 0 || (delivery && stopping_); });
        // The stop counts even if the mutex happens to be free by now, so no delivery slips in
        // between setStopping and the lock that uninitialize takes.
        if (delivery && stopping_) return false;
        owner_ = self;
        depth_ = 1;
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Meaningful only while depth_ is above 0.
    std::thread::id owner_;
    int depth_ = 0;
    bool stopping_ = false;
};

}  // namespace

// A counter and not a flag, because deliveries can nest: when a listener causes another delivery
// on its thread the depth goes from 1 to 2, and the end of the inner one leaves 1, still marking
// the outer one.
KOSEngineProxy::EventDelivery::EventDelivery() { ++eventDeliveryDepth; }
KOSEngineProxy::EventDelivery::~EventDelivery() { --eventDeliveryDepth; }

// Holds the call mutex for one forwarded engine call, in one of two ways: through an ordinary
// Guard, or, on a thread that is delivering an event, through lockForDelivery, which can refuse.
// Just one of guard_ and delivery_ is set afterwards.
class KOSEngineProxy::CallGuard {
public:
    explicit CallGuard(const KOSEngineProxy& proxy) {
        // Gives null for the NullMutex of a thread-safe gateway. Nothing can block there, so the
        // plain guard serves deliveries as well.
        auto* call = dynamic_cast<CallMutex*>(proxy.callMutex_);
        if (eventDeliveryDepth == 0 || call == nullptr) {
            guard_.emplace(proxy.callMutex_);
            return;
        }
        // A delivery: the stop that holds the mutex waits for this delivery to end.
        if (!call->lockForDelivery()) throw KOSEngineException("Proxy was not initialized!");
        // Set only once the lock is held. When the constructor throws instead, the destructor does
        // not run and there is nothing to unlock.
        delivery_ = call;
    }
    ~CallGuard() {
        if (delivery_ != nullptr) delivery_->unlock();
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    std::optional<Guard> guard_;
    CallMutex* delivery_ = nullptr;
};

// Empty means not initialised. Every access goes through instanceMutex().
counted_ptr<KOSEngineProxy> KOSEngineProxy::Instance_;

KOSEngineProxy::ConnectionToListenersMap::~ConnectionToListenersMap() = default;

// callMutex_ stays null until setAdapter learns whether the gateway is thread-safe, so no engine
// call may be made before that.
KOSEngineProxy::KOSEngineProxy() : callMutex_(nullptr), mapMutex_(nullptr) {
    appListeners_ = KOSEngineProxy::createConnectionToAppListenersMap();
    adminListeners_ = KOSEngineProxy::createConnectionToAdminListenersMap();
    stateListeners_ = KOSEngineProxy::createConnectionToStateListenersMap();
    if (!TSingleton<ValuePresentation>::isInitialized()) {
        TSingleton<ValuePresentation>::initialize(new ValueDefaultPresentation);
    }
    // Allocated last: if an earlier step throws, the destructor does not run, and no raw pointer
    // is left behind.
    mapMutex_ = new AutoMutex;
}

KOSEngineProxy::~KOSEngineProxy() {
    appListeners_ = counted_ptr<ConnectionToListenersMap>();
    adminListeners_ = counted_ptr<ConnectionToListenersMap>();
    try {
        TSingleton<ValuePresentation>::uninitialize();
    } catch (const InfraException&) {
        // Nothing installed: nothing to hand back.
    }
    delete mapMutex_;
    delete callMutex_;
}

// The protocol of the address picks the library and its entry point: "abc" leads to the library
// name "abcgateway" and the function "create_abc_gateway". When a proxy is already installed the
// call returns at once and the new address is ignored. On failure the local proxy is dropped and
// Instance_ stays empty.
void KOSEngineProxy::initialize(const Url& url) {
    if (isInitialized()) return;
    counted_ptr<KOSEngineProxy> proxy(new KOSEngineProxy);
    counted_ptr<IKOSGateway> gateway;
    try {
        const std::string& protocol = url.getProtocol();
        refuseProtocolPath(protocol);
        const std::string functionName = "create_" + protocol + "_gateway";
        void* function = nullptr;
        // Whatever leaves this inner block, rethrown or reworded, is an InfraException, so the
        // outer handler catches it too and the caller sees a WrongConfigurationException.
        try {
            function = getDynamicMethod(protocol + "gateway", functionName, true);
        } catch (const InfraException& e) {
            // A protocol whose library is missing: the user wrote the protocol, not the
            // library's name, so the message says that first.
            if (e.getMessage().rfind("Cannot find library ", 0) != 0) throw;
            throw InfraException("No gateway serves the protocol \"" + protocol + "\": " +
                                 e.getMessage());
        }
        if (function == nullptr) {
            throw InfraException("Cannot find method \"" + functionName + "\".");
        }
        // The loader gives an untyped pointer, so nothing checks the signature here: the library's
        // function must match GatewayFunction exactly.
        gateway = reinterpret_cast<GatewayFunction>(function)(url);
    } catch (const InfraException& e) {
        throw WrongConfigurationException(e.getMessage());
    }
    // Outside the try block on purpose: errors from connecting keep their own type and do not
    // become configuration errors.
    install(proxy, gateway, "dll call returned empty adapter");
}

// Does the same with a gateway made by the caller's factory. An empty provider is not tested here;
// the IKOSGateway constructor refuses one. Exceptions of the factory pass unchanged.
void KOSEngineProxy::initialize(counted_ptr<IKOSEngineConfigProvider> provider,
                                counted_ptr<IKOSGatewayFactory> factory) {
    if (isInitialized()) return;
    if (factory.isNull()) throw WrongConfigurationException("Gateway factory cannot be NULL.");
    counted_ptr<KOSEngineProxy> proxy(new KOSEngineProxy);
    counted_ptr<IKOSGateway> gateway = factory->createGateway(provider);
    install(proxy, gateway, "Factory created empty adapter");
}

// The order matters: the gateway is set, then connected, and only then is the proxy published. If
// connecting throws, Instance_ stays empty and initialize can be tried again; other threads do not
// get to see a proxy whose gateway is not connected.
void KOSEngineProxy::install(counted_ptr<KOSEngineProxy> proxy, counted_ptr<IKOSGateway> gateway,
                             const char* emptyGatewayMessage) {
    if (gateway.isNull()) throw KOSAdapterCreationException(emptyGatewayMessage);
    proxy->setAdapter(gateway);
    proxy->getAdapter().connectAdapter();
    std::lock_guard<std::mutex> lock(instanceMutex());
    Instance_ = proxy;
}

// The gateway is disconnected and let go under the call mutex, so that an engine call of a
// caller holding the proxy finishes before, and finds no gateway after. The gateway itself is
// destroyed after the call mutex is released (unless a call of a thread-safe gateway still
// holds it: then that call destroys it), and the proxy when its last holder lets go.
void KOSEngineProxy::uninitialize() {
    // The instance lock is held just for this copy. Holding it through the disconnect would block
    // every thread that calls holdInstance or isInitialized meanwhile.
    const counted_ptr<KOSEngineProxy> proxy = [] {
        std::lock_guard<std::mutex> lock(instanceMutex());
        return Instance_;
    }();
    if (proxy.isNull()) return;
    counted_ptr<IKOSGateway> gateway;
    {
        // Before the lock: a delivery that calls the engine meanwhile must not wait for it.
        auto* call = dynamic_cast<CallMutex*>(proxy->callMutex_);
        if (call != nullptr) call->setStopping(true);
        // Waits until the engine call now running has finished; with a thread-safe gateway it does
        // not wait.
        Guard guard(proxy->callMutex_);
        gateway = proxy->heldAdapter();
        if (gateway.isNull()) return;  // another thread is uninitialising it
        try {
            gateway->disconnectAdapter();
        } catch (...) {
            // The disconnect failed, so gateway and proxy stay installed. Deliveries must be let
            // in again, or listeners could no longer call the engine.
            if (call != nullptr) call->setStopping(false);
            throw;
        }
        // An empty gateway makes setAdapter leave callMutex_ alone, which is essential as guard
        // still holds that mutex. The local gateway variable keeps the object alive beyond this
        // block.
        proxy->setAdapter(counted_ptr<IKOSGateway>());
    }
    // Locals are destroyed in reverse order: first this lock goes, then gateway, then proxy. So
    // neither destructor runs under the instance mutex, and whatever they do may call
    // isInitialized or holdInstance without blocking on this thread.
    std::lock_guard<std::mutex> lock(instanceMutex());
    // Another thread may have finished the same stop and installed a new proxy by now; the
    // comparison keeps that one in place.
    if (Instance_ == proxy) Instance_ = counted_ptr<KOSEngineProxy>();
}

// The answer can be out of date as soon as it is returned. Code that goes on to use the proxy
// should call holdInstance and keep the result.
bool KOSEngineProxy::isInitialized() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    return !Instance_.isNull();
}

// The counted pointer behind this reference is gone on return, so the reference holds only while
// the proxy stays installed or someone else holds it.
KOSEngineProxy& KOSEngineProxy::getInstance() { return *holdInstance(); }

counted_ptr<KOSEngineProxy> KOSEngineProxy::holdInstance() {
    counted_ptr<KOSEngineProxy> proxy;
    {
        std::lock_guard<std::mutex> lock(instanceMutex());
        proxy = Instance_;
    }
    if (proxy.isNull()) throw KOSEngineException("Proxy was not initialized!");
    return proxy;
}

// An empty argument takes the gateway away, any other installs it and picks the call mutex that
// suits it. No call may be running when a gateway is installed, because the old mutex is deleted.
void KOSEngineProxy::setAdapter(counted_ptr<IKOSGateway> gateway) {
    if (!gateway.isNull()) {
        // Only a proxy that nobody else holds yet gets a gateway, so the call mutex can change.
        delete callMutex_;
        if (gateway->isThreadSafe()) {
            callMutex_ = new NullMutex;
        } else {
            callMutex_ = new CallMutex;
        }
    }
    // The previous gateway is released after the lock: its destruction may call the proxy.
    std::lock_guard<std::mutex> lock(gatewayMutex_);
    // The swap leaves the previous gateway in the by-value parameter, which outlives the local
    // lock; a plain assignment could destroy it while gatewayMutex_ is held.
    std::swap(gateway_, gateway);
}

// Returns a counted copy, so the gateway survives for the caller even if setAdapter replaces it
// right afterwards. The result may be empty; currentAdapter is the variant that throws.
counted_ptr<IKOSGateway> KOSEngineProxy::heldAdapter() const {
    std::lock_guard<std::mutex> lock(gatewayMutex_);
    return gateway_;
}

// Without a gateway the proxy is as good as uninitialised. That is the case while
// uninitialize releases the gateway: whatever the gateway's destruction releases (a
// guaranteed listener handing back its adapter, say) finds no gateway to call.
counted_ptr<IKOSGateway> KOSEngineProxy::currentAdapter() const {
    counted_ptr<IKOSGateway> gateway = heldAdapter();
    if (gateway.isNull()) throw KOSEngineException("Proxy was not initialized!");
    return gateway;
}

// Neither holds the gateway for the caller nor takes the call mutex. The reference must not be
// used after uninitialize.
IKOSGateway& KOSEngineProxy::getAdapter() { return *currentAdapter(); }

counted_ptr<KOSEngineProxy::ConnectionToListenersMap>
KOSEngineProxy::createConnectionToAppListenersMap() {
    return counted_ptr<ConnectionToListenersMap>(new ConnectionToListenersMapImpl);
}

counted_ptr<KOSEngineProxy::ConnectionToListenersMap>
KOSEngineProxy::createConnectionToAdminListenersMap() {
    return counted_ptr<ConnectionToListenersMap>(new ConnectionToListenersMapImpl);
}

counted_ptr<KOSEngineProxy::ConnectionToListenersMap>
KOSEngineProxy::createConnectionToStateListenersMap() {
    return counted_ptr<ConnectionToListenersMap>(new ConnectionToListenersMapImpl);
}

// The comparison is exact, so "app" is unknown. On false, out is left as it was; on true it shares
// the proxy's own map and is not a copy, so its use needs mapMutex_.
bool KOSEngineProxy::selectListenersMap(counted_ptr<ConnectionToListenersMap>& out,
                                        const std::string& eventType) {
    if (eventType == KOSEngineDefs::APP_EVENT_TYPE) {
        out = appListeners_;
    } else if (eventType == KOSEngineDefs::ADMIN_EVENT_TYPE) {
        out = adminListeners_;
    } else if (eventType == KOSEngineDefs::STATE_EVENT_TYPE) {
        out = stateListeners_;
    } else {
        return false;
    }
    return true;
}

// Works on the proxy's maps only: the gateway is not told and the ticket is not looked at. Type
// and listener are checked before the lock, so a refused call changes nothing.
void KOSEngineProxy::subscribe(const UserTicket&, counted_ptr<IKOSEventListener>& listener,
                               const std::string& connectionName, const std::string& eventType) {
    counted_ptr<ConnectionToListenersMap> map;
    if (!selectListenersMap(map, eventType)) {
        throw KOSInvalidConfigPropertiesException("Attempt to subscribe to unknown event type: " +
                                                  eventType);
    }
    if (listener.isNull()) {
        throw KOSInvalidConfigPropertiesException("Listener cannot be NULL.");
    }
    Guard guard(mapMutex_);
    map->addListener(connectionName, listener);
}

// An empty listener is not refused here as it is in subscribe; it matches no entry, since
// subscribe lets none in.
void KOSEngineProxy::unsubscribe(const UserTicket&, counted_ptr<IKOSEventListener>& listener,
                                 const std::string& connectionName,
                                 const std::string& eventType) {
    counted_ptr<ConnectionToListenersMap> map;
    if (!selectListenersMap(map, eventType)) {
        throw KOSInvalidConfigPropertiesException(
            "Attempt to unsubscribe from unknown event type: " + eventType);
    }
    Guard guard(mapMutex_);
    map->removeListener(connectionName, listener);
}

// The dynamic type of the event selects the map, and the event's connection name selects the
// listeners in it. An empty event is ignored.
void KOSEngineProxy::notifyListeners(counted_ptr<KOSEvent> event) {
    if (event.isNull()) return;
    counted_ptr<ConnectionToListenersMap> map;
    const KOSEvent& e = *event;
    if (dynamic_cast<const KOSAppMessageEvent*>(&e) != nullptr) {
        map = appListeners_;
    } else if (dynamic_cast<const KOSAdminMessageEvent*>(&e) != nullptr) {
        map = adminListeners_;
    } else if (dynamic_cast<const KOSConnectionStateEvent*>(&e) != nullptr) {
        // A known type, so it ends here without the message printed for unknown ones.
        return;
    } else {
        std::cout << "Received event of unknown type: " << demangledTypeName(typeid(e))
                  << std::endl;
        return;
    }

    // The listeners are copied under the lock and called without it. A listener may therefore
    // subscribe or unsubscribe inside processEvent without invalidating the iteration. One that is
    // removed meanwhile can still get this event, and its copy here keeps it alive until the loop
    // ends.
    std::vector<ListenerPtr> listeners;
    {
        Guard guard(mapMutex_);
        for (auto it = map->getListeners(e.getConnectionName()); it->hasNext(); it->toNext()) {
            listeners.push_back(it->current());
        }
    }
    // Marks the thread for CallGuard until the function returns, also when a listener throws.
    // Without the mark, a listener calling the engine could wait for the mutex held by
    // uninitialize while the disconnect waits for that listener.
    const EventDelivery delivery;
    // An exception from one listener leaves the loop, so those after it do not get the event.
    for (ListenerPtr& listener : listeners) listener->processEvent(event);
}

// Every forwarded operation: the gateway's own operation with the same arguments, under the
// call mutex; results and exceptions pass unchanged.

#define KOS_FORWARD(call)          \
    CallGuard guard(*this);        \
    return currentAdapter()->call

// As in all forwards, the guard comes first and the gateway is looked up under it: a call that
// waited while uninitialize ran finds no gateway and throws instead of using a disconnected one.
// The temporary pointer from currentAdapter keeps the gateway alive until the call returns.
void KOSEngineProxy::connect(const UserTicket& ticket, const std::string& connectionName,
                             counted_ptr<KOSFieldGroup> logonFields) {
    KOS_FORWARD(connect(ticket, connectionName, logonFields));
}

void KOSEngineProxy::connect(const UserTicket& ticket, const std::string& connectionName) {
    KOS_FORWARD(connect(ticket, connectionName));
}

void KOSEngineProxy::disconnect(const UserTicket& ticket, const std::string& connectionName,
                                const std::string& logoutText) {
    KOS_FORWARD(disconnect(ticket, connectionName, logoutText));
}

void KOSEngineProxy::resetConnection(const UserTicket& ticket, const std::string& connectionName) {
    KOS_FORWARD(resetConnection(ticket, connectionName));
}

// The call mutex stays held for the whole ping, so with a gateway that is not thread-safe other
// threads' engine calls wait for it too.
bool KOSEngineProxy::pingConnection(const UserTicket& ticket, const std::string& connectionName,
                                    long timeout) {
    KOS_FORWARD(pingConnection(ticket, connectionName, timeout));
}

bool KOSEngineProxy::isConnected(const UserTicket& ticket, const std::string& connectionName) {
    KOS_FORWARD(isConnected(ticket, connectionName));
}

void KOSEngineProxy::getConnectionNameList(const UserTicket& ticket,
                                           std::vector<std::string>& connectionNames) {
    KOS_FORWARD(getConnectionNameList(ticket, connectionNames));
}

// Goes straight to the gateway and leaves the proxy's listener maps alone, so unsubscribe cannot
// undo it; unsubscribeDirect is the counterpart.
void KOSEngineProxy::subscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                                     bool forAppMessages, bool forAdminMessages, bool third,
                                     counted_ptr<KOSGuaranteedEngineMessageListener>& listener) {
    KOS_FORWARD(subscribeDirect(ticket, connectionName, forAppMessages, forAdminMessages, third,
                                listener));
}

void KOSEngineProxy::subscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                                     bool forAppMessages, bool forAdminMessages, bool third,
                                     counted_ptr<IKOSEventListener>& listener) {
    KOS_FORWARD(subscribeDirect(ticket, connectionName, forAppMessages, forAdminMessages, third,
                                listener));
}

void KOSEngineProxy::unsubscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                                       bool forAppMessages, bool forAdminMessages, bool third,
                                       counted_ptr<KOSGuaranteedEngineMessageListener>& listener) {
    KOS_FORWARD(unsubscribeDirect(ticket, connectionName, forAppMessages, forAdminMessages, third,
                                  listener));
}

void KOSEngineProxy::unsubscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                                       bool forAppMessages, bool forAdminMessages, bool third,
                                       counted_ptr<IKOSEventListener>& listener) {
    KOS_FORWARD(unsubscribeDirect(ticket, connectionName, forAppMessages, forAdminMessages, third,
                                  listener));
}

void KOSEngineProxy::destroyDirectSubscriber(
    counted_ptr<KOSGuaranteedEngineMessageListener>& listener) {
    KOS_FORWARD(destroyDirectSubscriber(listener));
}

void KOSEngineProxy::destroyDirectSubscriber(counted_ptr<IKOSEventListener>& listener) {
    KOS_FORWARD(destroyDirectSubscriber(listener));
}

long KOSEngineProxy::sendAdminMessage(const UserTicket& ticket, const std::string& connectionName,
                                      const std::string& messageXml) {
    KOS_FORWARD(sendAdminMessage(ticket, connectionName, messageXml));
}

long KOSEngineProxy::sendAdminMessage(const UserTicket& ticket, const std::string& connectionName,
                                      counted_ptr<KOSMessage> message) {
    KOS_FORWARD(sendAdminMessage(ticket, connectionName, message));
}

long KOSEngineProxy::resendMessages(const UserTicket& ticket, const std::string& connectionName,
                                    const infra::Time& start, const infra::Time& end,
                                    const std::string& filter) {
    KOS_FORWARD(resendMessages(ticket, connectionName, start, end, filter));
}

// Passes on the very reference the gateway returns. The call mutex is free again by then, so it
// has to refer to something that outlives the call, such as the caller's messages.
IKOSEngine::MessageVector& KOSEngineProxy::retrieveMessagesByDateRange(
    const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
    long sentReceived, const infra::Time& start, const infra::Time& end,
    const std::string& filter, bool convertToPublishFormat) {
    KOS_FORWARD(retrieveMessagesByDateRange(ticket, connectionName, messages, sentReceived, start,
                                            end, filter, convertToPublishFormat));
}

IKOSEngine::MessageVector& KOSEngineProxy::retrieveMessagesByDateRange(
    const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
    const infra::Time& start, const infra::Time& end, const std::string& filter,
    bool convertToPublishFormat) {
    KOS_FORWARD(retrieveMessagesByDateRange(ticket, connectionName, messages, start, end, filter,
                                            convertToPublishFormat));
}

IKOSEngine::MessageVector& KOSEngineProxy::retrieveMessagesByIdRange(
    const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
    long sentReceived, long lowerId, long upperId, const std::string& filter,
    bool convertToPublishFormat) {
    KOS_FORWARD(retrieveMessagesByIdRange(ticket, connectionName, messages, sentReceived, lowerId,
                                          upperId, filter, convertToPublishFormat));
}

IKOSEngine::MessageVector& KOSEngineProxy::retrieveMessagesByIdSet(
    const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
    long sentReceived, const std::vector<int>& messageIds, const std::string& filter,
    bool convertToPublishFormat) {
    KOS_FORWARD(retrieveMessagesByIdSet(ticket, connectionName, messages, sentReceived, messageIds,
                                        filter, convertToPublishFormat));
}

IKOSEngine::MessageVector& KOSEngineProxy::retrieveMessagesByQuery(
    const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
    long sentReceived, const std::string& logQuery, const std::string& filter,
    bool convertToPublishFormat) {
    KOS_FORWARD(retrieveMessagesByQuery(ticket, connectionName, messages, sentReceived, logQuery,
                                        filter, convertToPublishFormat));
}

IKOSEngine::MessageVector& KOSEngineProxy::retrieveMessageChain(
    const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
    const std::vector<int>& ids, const std::vector<std::string>& texts, bool flag) {
    KOS_FORWARD(retrieveMessageChain(ticket, connectionName, messages, ids, texts, flag));
}

IKOSEngine::MessageVector& KOSEngineProxy::retrieveMessagesForResend(
    const UserTicket& ticket, const std::string& connectionName, MessageVector& messages,
    long beginSeqNum, long endSeqNum, const std::string& filter) {
    KOS_FORWARD(retrieveMessagesForResend(ticket, connectionName, messages, beginSeqNum,
                                          endSeqNum, filter));
}

std::vector<std::vector<std::string>>& KOSEngineProxy::retrieveMessageLogData(
    const UserTicket& ticket, const std::string& connectionName, long number,
    const std::string& text1, const std::string& text2, const std::string& text3,
    std::vector<std::vector<std::string>>& rows) {
    KOS_FORWARD(retrieveMessageLogData(ticket, connectionName, number, text1, text2, text3, rows));
}

long KOSEngineProxy::updateMessageLogData(const UserTicket& ticket,
                                          const std::string& connectionName, long number,
                                          const std::string& text1, const std::string& text2) {
    KOS_FORWARD(updateMessageLogData(ticket, connectionName, number, text1, text2));
}

long KOSEngineProxy::insertMessageLogData(const UserTicket& ticket,
                                          const std::string& connectionName,
                                          const MessageVector& messages) {
    KOS_FORWARD(insertMessageLogData(ticket, connectionName, messages));
}

long KOSEngineProxy::deleteMessageLogData(const UserTicket& ticket,
                                          const std::string& connectionName, long number,
                                          const std::string& text) {
    KOS_FORWARD(deleteMessageLogData(ticket, connectionName, number, text));
}

// Written out but equal to KOS_FORWARD. It can be const because CallGuard takes a const proxy and
// currentAdapter is const as well.
const counted_ptr<KOSConnectionState> KOSEngineProxy::getConnectionState(
    const UserTicket& ticket, const std::string& connectionName) const {
    CallGuard guard(*this);
    return currentAdapter()->getConnectionState(ticket, connectionName);
}

std::vector<int> KOSEngineProxy::getMessageIds(const UserTicket& ticket,
                                               const std::string& connectionName, long number,
                                               bool flag) {
    KOS_FORWARD(getMessageIds(ticket, connectionName, number, flag));
}

std::string KOSEngineProxy::getConnectionProperties(const UserTicket& ticket,
                                                    const std::string& connectionName) {
    KOS_FORWARD(getConnectionProperties(ticket, connectionName));
}

long KOSEngineProxy::sendMessage(const UserTicket& ticket, const std::string& connectionName,
                                 const std::string& messageXml) {
    KOS_FORWARD(sendMessage(ticket, connectionName, messageXml));
}

// Only the counted pointer is handed over; the message itself is not copied here, so the caller
// still shares it with the gateway during the call.
long KOSEngineProxy::sendMessage(const UserTicket& ticket, const std::string& connectionName,
                                 counted_ptr<KOSMessage> message) {
    KOS_FORWARD(sendMessage(ticket, connectionName, message));
}

// The batch is one gateway call under one hold of the call mutex: with a gateway that is not
// thread-safe, no other thread's send through the proxy gets in between.
void KOSEngineProxy::sendMultipleMessages(const UserTicket& ticket,
                                          const std::string& connectionName,
                                          const MessageVector& messages) {
    KOS_FORWARD(sendMultipleMessages(ticket, connectionName, messages));
}

long KOSEngineProxy::postInternalMessage(const UserTicket& ticket,
                                         const std::string& connectionName,
                                         const std::string& messageXml) {
    KOS_FORWARD(postInternalMessage(ticket, connectionName, messageXml));
}

long KOSEngineProxy::postInternalMessage(const UserTicket& ticket,
                                         const std::string& connectionName,
                                         counted_ptr<KOSMessage> message) {
    KOS_FORWARD(postInternalMessage(ticket, connectionName, message));
}

void KOSEngineProxy::postMultipleInternalMessages(const UserTicket& ticket,
                                                  const std::string& connectionName,
                                                  const MessageVector& messages) {
    KOS_FORWARD(postMultipleInternalMessages(ticket, connectionName, messages));
}

long long KOSEngineProxy::getMillisTime(const UserTicket& ticket) {
    KOS_FORWARD(getMillisTime(ticket));
}

// The guard covers only the lookup, not later use of the factory, so the reference is good only
// while its gateway lives. Once uninitialize has taken the gateway away this throws, which tells a
// late caller that there is no factory to hand an adapter back to.
KOSGMLAdapterFactory& KOSEngineProxy::getGMLAdapterFactory() {
    KOS_FORWARD(getGMLAdapterFactory());
}
