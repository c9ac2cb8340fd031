/*
 * Links a native guaranteed-message listener with a Java adapter object: calls on JavaGMLAdapter
 * are forwarded to Java, and events raised there come back through JavaEngineListener to a
 * BridgeListener, which passes them on. JavaGMLAdapter holds the Java object by a global reference
 * and keeps the event route open with a ListenerHandle. BridgeListener picks the receiver of each
 * event under its mutex: the plain target, a held counted listener, or nobody. Copying an adapter
 * moves the Java object to the copy, after which the original throws when used.
 */
#include "javagateway/JavaGMLAdapter.h"

#include <iostream>

#include "Handles.h"
#include "JavaNames.h"
#include "ResolvedJavaCalls.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

using namespace java_names;

namespace {

// Calls a method of the Java adapter: through the set resolved when the gateway connected,
// else by name. The arguments follow the method's signature as for JavaCall.
template <class... Args>
void callAdapter(Java& java, jobject adapter, GmlAdapterMethod method, Args... args) {
    if (const auto calls = ResolvedJavaCalls::current()) {
        // allocate takes a separate reference for the JavaObject, so the adapter's global one is
        // not given away.
        JavaObjectCallInfo info(JavaObject(java, java.allocate(adapter)), calls->gmlAdapter(method));
        JavaCall(&info, args...);
    } else {
        const MethodName& name = gmlAdapterMethodName(method);
        JavaCall(&java, adapter, kGmlAdapterClass, name.name, name.signature, args...);
    }
}

template <class Result, class... Args>
void callAdapter(Result* result, Java& java, jobject adapter, GmlAdapterMethod method,
                 Args... args) {
    if (const auto calls = ResolvedJavaCalls::current()) {
        JavaObjectCallInfo info(JavaObject(java, java.allocate(adapter)), calls->gmlAdapter(method));
        JavaCall(result, &info, args...);
    } else {
        const MethodName& name = gmlAdapterMethodName(method);
        JavaCall(result, &java, adapter, kGmlAdapterClass, name.name, name.signature, args...);
    }
}

}  // namespace

BridgeListener::~BridgeListener() = default;

void BridgeListener::processEvent(counted_ptr<KOSEvent> event) {
    counted_ptr<KOSGuaranteedEngineMessageListener> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Never in a gateway's hands, its user keeps it; let go of by its gateway, it may be
        // gone.
        if (heldOnce_ && held_.isNull()) return;
        held = held_;
    }
    // Null here means hold was not called before this event, since the let-go case has already
    // returned. The lock is released by now, so a listener may call hold or letGo while handling
    // the event without locking mutex_ twice.
    if (held.isNull()) {
        target_->processEvent(event);
    } else {
        held->processEvent(event);
    }
    // A copy let go of here may be the last: the listener then goes with this delivery.
}

void BridgeListener::hold(const counted_ptr<KOSGuaranteedEngineMessageListener>& listener) {
    // Declared before the lock, so the replaced listener is released after the mutex and its
    // destructor does not run under it.
    counted_ptr<KOSGuaranteedEngineMessageListener> previous;
    std::lock_guard<std::mutex> lock(mutex_);
    previous = held_;
    held_ = listener;
    heldOnce_ = true;
}

// Hands the held listener to the caller. heldOnce_ stays true, so later events are dropped until
// hold supplies a listener again; a second call in a row returns an empty pointer.
counted_ptr<KOSGuaranteedEngineMessageListener> BridgeListener::letGo() {
    counted_ptr<KOSGuaranteedEngineMessageListener> held;
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(held, held_);
    return held;
}

void BridgeListener::processStateEvent(counted_ptr<KOSConnectionStateEvent>) {}

// listener_ must be declared before bridge_ and handle_, which both read it during initialisation.
// bridge_ is a plain pointer into what listener_ owns and does not keep it alive.
JavaGMLAdapter::JavaGMLAdapter(KOSGuaranteedEngineMessageListener* gml)
    : listener_(new JavaEngineListener(counted_ptr<IKOSEventListener>(new BridgeListener(gml)))),
      bridge_(static_cast<BridgeListener*>(listener_->listener().get())),
      handle_(listener_) {
    // Must be asked before the Java below is made: that attaches the thread, and the answer would
    // then be the same in either case. The destructor needs to know who did the attaching.
    environmentAttached_ = !Java::isThreadAttached();
    environment_ = std::make_unique<Java>();
    environmentThread_ = std::this_thread::get_id();
    JavaObject created =
        environment_->newObject(kGmlAdapterClass, "(J)V", static_cast<jlong>(handle_.handle()));
    // The reference in created is local to this thread; a global one lets later calls and other
    // threads use the object.
    adapterObject_ = std::make_unique<JavaGlobalObject>(*environment_, created());
}

// Takes the environment and the Java object away from other, hence the non-const parameter, but
// shares the listener. Copying handle_ enrols another holder, so events still arrive after other
// is destroyed.
JavaGMLAdapter::JavaGMLAdapter(JavaGMLAdapter& other)
    : KOSGMLAdapter(other),
      environment_(std::move(other.environment_)),
      adapterObject_(std::move(other.adapterObject_)),
      listener_(other.listener_),
      bridge_(other.bridge_),
      environmentThread_(other.environmentThread_),
      environmentAttached_(other.environmentAttached_),
      handle_(other.handle_) {}

JavaGMLAdapter& JavaGMLAdapter::operator=(JavaGMLAdapter& other) {
    if (&other == this) return *this;
    // The old Java object goes before the old environment_, whose destruction may detach the
    // thread.
    adapterObject_ = std::move(other.adapterObject_);
    environment_ = std::move(other.environment_);
    listener_ = other.listener_;
    bridge_ = other.bridge_;
    environmentThread_ = other.environmentThread_;
    environmentAttached_ = other.environmentAttached_;
    handle_ = other.handle_;
    return *this;
}

JavaGMLAdapter::~JavaGMLAdapter() {
    {
        // The global reference is deleted through the calling thread's environment, so a thread
        // that is not attached is attached for it.
        std::unique_ptr<Java> releasing;
        try {
            if (adapterObject_ && Java::isVMCreated() && !Java::isThreadAttached())
                releasing = std::make_unique<Java>();
        } catch (const JNIException& e) {
            std::cout << "JavaGMLAdapter: the Java adapter could not be let go of: " << e.what()
                      << "\n"
                      << std::flush;
        }
        // Done inside the block so that releasing, if made, still keeps the thread attached; it
        // ends at the closing brace.
        adapterObject_.reset();
    }
    // handle_ has its own copy, so the wrapper stays enrolled until the members are destroyed
    // after this body.
    listener_ = counted_ptr<JavaEngineListener>();
    if (environment_ && environmentAttached_ && std::this_thread::get_id() != environmentThread_) {
        // Its Java would detach this thread, which another Java may be using, instead of the
        // one it attached; that one can only detach itself. The small object is left behind.
        static_cast<void>(environment_.release());
        std::cout << "JavaGMLAdapter: destroyed on a thread other than the one that made it; "
                     "that thread stays attached to the Java VM\n"
                  << std::flush;
    }
    environment_.reset();
}

jobject JavaGMLAdapter::adapterReference() const {
    if (!adapterObject_) throw JNIException("JavaGMLAdapter: the Java adapter was handed to a copy");
    return (*adapterObject_)();
}

void JavaGMLAdapter::setLastConsumedMessage(const std::string& connectionName, int id,
                                            KOSGuaranteedEngineMessageListener::MessageTypeIds kind) {
    Java java;
    // The temporary from cToJ lives until the end of the whole call expression, so the raw
    // reference taken from it stays valid while Java runs.
    callAdapter(java, adapterReference(), GmlAdapterMethod::setLastConsumedMessage,
                cToJ(java, connectionName)(), static_cast<jint>(id), static_cast<jint>(kind));
}

void JavaGMLAdapter::retrievePotentiallyLostMessages() {
    Java java;
    // Comes before the call because Java can deliver events only through bound natives; calling an
    // unbound one raises UnsatisfiedLinkError there.
    JavaEngineListener::registerAtJava(java);
    callAdapter(java, adapterReference(), GmlAdapterMethod::retrievePotentiallyLostMessages);
}

void JavaGMLAdapter::setSubscriptionFilter(const std::string& filter) {
    Java java;
    callAdapter(java, adapterReference(), GmlAdapterMethod::setSubscriptionFilter,
                cToJ(java, filter)());
}

std::string JavaGMLAdapter::getSubscriptionFilter() {
    Java java;
    std::string filter;
    callAdapter(&filter, java, adapterReference(), GmlAdapterMethod::getSubscriptionFilter);
    return filter;
}

void JavaGMLAdapter::resetSubscriptionFilter() {
    Java java;
    callAdapter(java, adapterReference(), GmlAdapterMethod::resetSubscriptionFilter);
}

void JavaGMLAdapter::processEvent(counted_ptr<KOSEvent>) {}

void JavaGMLAdapter::processStateEvent(counted_ptr<KOSConnectionStateEvent>) {}

// The ticket is not used. Flags cross as jint, so app messages alone are sent as 1, 0, 0. The
// natives are bound first, as in retrievePotentiallyLostMessages.
void JavaGMLAdapter::subscribe(const UserTicket&, const std::string& connectionName,
                               bool forAppMessages, bool forAdminMessages, bool third) {
    Java java;
    JavaEngineListener::registerAtJava(java);
    callAdapter(java, adapterReference(), GmlAdapterMethod::subscribe, cToJ(java, connectionName)(),
                static_cast<jint>(forAppMessages), static_cast<jint>(forAdminMessages),
                static_cast<jint>(third));
}

void JavaGMLAdapter::unsubscribe(const UserTicket&, const std::string& connectionName,
                                 bool forAppMessages, bool forAdminMessages, bool third) {
    Java java;
    callAdapter(java, adapterReference(), GmlAdapterMethod::unsubscribe,
                cToJ(java, connectionName)(), static_cast<jint>(forAppMessages),
                static_cast<jint>(forAdminMessages), static_cast<jint>(third));
}

// Created on the first call; concurrent first calls wait for that one initialisation.
KOSGMLAdapterFactory& JavaGMLAdapterFactory::getInstance() {
    static JavaGMLAdapterFactory instance;
    return instance;
}

JavaGMLAdapterFactory::~JavaGMLAdapterFactory() = default;

// The caller owns the result and gives it back through deleteGMLAdapter, preferably on this
// thread: if the adapter attached the thread, destroying it elsewhere leaves this one attached.
KOSGMLAdapter* JavaGMLAdapterFactory::newGMLAdapter(KOSGuaranteedEngineMessageListener* gml) {
    return new JavaGMLAdapter(gml);
}

void JavaGMLAdapterFactory::deleteGMLAdapter(KOSGMLAdapter* adapter) { delete adapter; }
