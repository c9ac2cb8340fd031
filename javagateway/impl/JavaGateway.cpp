/*
 * Forwards a C++ engine interface to an engine running in a Java VM, through JNI calls to static
 * methods of one bridge class. Operations attach a Java object, convert their arguments, call the
 * bridge through callBridge and convert the answer back; JNI failures become engine exceptions.
 * connectAdapter must have started the engine first, and disconnectAdapter undoes it in a fixed
 * order. Plain listeners reach Java as the address of a wrapper held in subscribers_, while
 * guaranteed listeners subscribe through their own adapter and are held until the stop. The flags
 * connected_ and starting_ decide what start, stop and destruction do.
 */
#include "javagateway/JavaGateway.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>

#include "Handles.h"
#include "JavaNames.h"
#include "ResolvedJavaCalls.h"
#include "fixapi/KOSEngineException.h"
#include "infra/InfraException.h"
#include "infra/UtilityFunctions.h"
#include "javagateway/JavaEngineConfigProvider.h"
#include "javagateway/JavaFieldGroup.h"
#include "javagateway/JavaGMLAdapter.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"
#include "msgmarkup/KOSXMLUtilityFunctions.h"

using namespace java_names;

namespace {

// Connections whose sends carry the engine's nano time: filled at every start, never cleared.
std::map<std::string, std::string> nanoTimedConnections;

// Flushes at once, so the text is out even if the process ends abruptly afterwards.
void report(const std::string& text) { std::cout << text << std::flush; }

// Runs a Java-bound operation; a JNI or Java failure reaches the caller as the engine's
// unknown remote exception with the same text.
template <class Operation>
auto remote(Operation operation) -> decltype(operation()) {
    try {
        // The result type is taken from the operation itself, so a lambda that returns a reference
        // passes the reference through. An exception that is not a JNIException leaves unchanged.
        return operation();
    } catch (const JNIException& e) {
        throw KOSEngineUnknownRemoteException(e.what());
    }
}

// Calls a bridge method: through the set resolved when the gateway connected, else by name.
// The arguments follow the method's signature as for JavaCall.
template <class... Args>
void callBridge(Java& java, BridgeMethod method, Args... args) {
    // The local calls keeps the resolved set alive until the Java call returns, even if
    // disconnectAdapter installs null from another thread meanwhile.
    if (const auto calls = ResolvedJavaCalls::current()) {
        JavaCall(java, &calls->bridge(method), args...);
    } else {
        const MethodName& name = bridgeMethodName(method);
        JavaCall(java, kBridgeClass, name.name, name.signature, args...);
    }
}

// For methods that return something. The type behind result must fit the return type in the
// signature: jboolean for Z, jint for I, jlong for J, and JavaObject for objects and arrays.
template <class Result, class... Args>
void callBridge(Result* result, Java& java, BridgeMethod method, Args... args) {
    if (const auto calls = ResolvedJavaCalls::current()) {
        JavaCall(result, java, &calls->bridge(method), args...);
    } else {
        const MethodName& name = bridgeMethodName(method);
        JavaCall(result, java, kBridgeClass, name.name, name.signature, args...);
    }
}

// Gives sendAll the element class of its array, from the resolved set when there is one, else by a
// lookup by name.
JavaClass fieldGroupClass(Java& java) {
    if (const auto calls = ResolvedJavaCalls::current())
        return JavaClass(java, static_cast<jclass>(java.allocate(calls->fieldGroupClass())));
    return java.findClass(kFieldGroupClass);
}

// Being noreturn, it can be the whole body of a method that returns a value or a reference.
[[noreturn]] void notImplemented(const char* name) {
    throw KOSEngineUnknownRemoteException(std::string("Method ") + name + " is not implemented yet");
}

// The long arguments are the system's 32-bit values: wider ones are clamped, not wrapped.
jint toJint(long value) {
    // With a 64-bit long, 3000000000 becomes 2147483647; a plain cast would wrap it to
    // -1294967296. Where long has 32 bits the clamp changes nothing.
    return static_cast<jint>(std::clamp<long>(value, std::numeric_limits<jint>::min(),
                                              std::numeric_limits<jint>::max()));
}

// Called before a listener is dereferenced or handed to Java, so a null one is refused before the
// gateway's lists change.
template <class Listener>
void refuseNullListener(const counted_ptr<Listener>& listener) {
    if (!listener.isNull()) return;
    report("JavaGateway: listener is NULL.\n");
    throw KOSEngineUnknownRemoteException("JavaGateway: listener is NULL");
}

// Milliseconds since 1970 GMT, -1 for an undefined time.
jlong toMillis(const infra::Time& time) {
    // The cast drops a fraction of a millisecond.
    return static_cast<jlong>(UtilityFunctions::timeToDouble(time));
}

// The reference points into the message's own field group, so the message must outlive its use. A
// null message and one without a field group are refused alike.
const KOSFieldGroup& bodyOf(const counted_ptr<KOSMessage>& message) {
    if (message.isNull() || message->getFieldGroup().isNull())
        throw KOSInvalidMessageException("Message has no field group");
    return *message->getFieldGroup();
}

counted_ptr<KOSMessage> messageFromText(const std::string& text) {
    try {
        // Initialized before each parse, so text can be sent without any earlier setup by the
        // caller. Badly formed text is reported as an invalid message, the same kind of error that
        // bodyOf gives.
        KOSXMLUtilityFunctions::initialize();
        return KOSXMLUtilityFunctions::xmlstringToMessage(text);
    } catch (const XMLBadFormatException& e) {
        throw KOSInvalidMessageException(e.what());
    }
}

// Hands the messages' field groups to the bridge as one array; nothing for no messages.
void sendAll(BridgeMethod method, const std::string& connectionName,
             const IKOSEngine::MessageVector& messages) {
    if (messages.empty()) return;
    remote([&] {
        Java java;
        JavaClass elementClass = fieldGroupClass(java);
        // The array is created with the first message's group as its initial element, which is why
        // an empty vector must have returned before this point. With three messages, the loop
        // below then fills indexes 1 and 2.
        JavaArray groups = jArray(static_cast<int>(messages.size()), elementClass,
                                  JavaFieldGroup(java, bodyOf(messages[0])).getFieldGroup());
        for (std::size_t i = 1; i < messages.size(); ++i)
            groups.set(i, JavaFieldGroup(java, bodyOf(messages[i])).getFieldGroup());
        // Reached after every message was converted. If one has no field group, bodyOf throws
        // earlier and none of the batch is sent.
        callBridge(java, method, cToJ(java, connectionName)(), groups());
    });
}

// out = one new message per field group of the Java array, in order.
IKOSEngine::MessageVector& toMessages(JavaArray groups, IKOSEngine::MessageVector& out) {
    const std::int32_t n = groups.size();
    // Whatever the caller's vector held is replaced, and an empty array empties it. If a
    // conversion below throws, the vector already has its new size but its later elements are not
    // yet filled.
    out.resize(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        counted_ptr<KOSFieldGroup> group = JavaFieldGroup(groups[static_cast<std::size_t>(i)]);
        out[static_cast<std::size_t>(i)] = counted_ptr<KOSMessage>(new KOSMessage(group));
    }
    return out;
}

// The bridge through which the Java engine delivers to a guaranteed listener; null when its
// adapter is none of this gateway's.
BridgeListener* bridgeOf(KOSGuaranteedEngineMessageListener& listener) {
    try {
        // The cast gives null for an adapter of another kind. A listener whose adapter can't be
        // obtained ends in the catch and counts as having no bridge too, so callers test for null
        // alone.
        auto* adapter = dynamic_cast<JavaGMLAdapter*>(&listener.getAdapter());
        return adapter != nullptr ? &adapter->bridge() : nullptr;
    } catch (const KOSEngineException&) {
        return nullptr;
    }
}

}  // namespace

// ---- construction

JavaGateway::JavaGateway(counted_ptr<IKOSEngineConfigProvider> provider) : KOSGatewayBase(provider) {
    // Throws when the provider is of the wrong kind, so no gateway object comes into being without
    // Java options. The engine is not started until connectAdapter.
    configure(provider);
}

// Does not stop the engine: disconnectAdapter has to be called for that. If the gateway is still
// running or starting, its listeners are moved out of reach of destruction instead.
JavaGateway::~JavaGateway() {
    if (connected_ == 0 && starting_ == 0) return;
    // Java holds the wrappers' addresses and may deliver at any time: freeing them here would
    // leave it calling into freed memory. Never freed, so that not even exit frees them.
    struct Abandoned {
        std::vector<ListenerHandle> handles;
        std::vector<counted_ptr<KOSGuaranteedEngineMessageListener>> guaranteed;
    };
    // One object for the whole process, reached through a pointer that is never deleted. Each
    // gateway destroyed while running adds its listeners to it.
    static Abandoned* abandoned = new Abandoned;
    for (const auto& entry : subscribers_) abandoned->handles.push_back(entry.second);
    abandoned->guaranteed.insert(abandoned->guaranteed.end(), guaranteedListeners_.begin(),
                                 guaranteedListeners_.end());
}

// Accepts the Java provider and refuses others. The options are read once here and used by
// connectAdapter to open the VM; the provider is kept along with them.
void JavaGateway::configure(counted_ptr<IKOSEngineConfigProvider> provider) {
    auto* java = dynamic_cast<JavaEngineConfigProvider*>(provider.get());
    if (java == nullptr)
        throw WrongConfigurationException("Configuration provider \"" + provider->getAdapterKind() +
                                          "\" is not compatible with this adapter. Only \"" +
                                          JavaEngineConfigProvider::kind() +
                                          "\" is supported at this moment.");
    javaProvider_ = provider;
    options_ = java->getOptions();
}

// Has C linkage so that it can be found by its plain name. A failure is printed and answered with
// a null pointer rather than an exception, so the caller must test the result.
extern "C" counted_ptr<IKOSGateway> create_java_gateway(const Url& url) {
    try {
        counted_ptr<IKOSEngineConfigProvider> provider(new JavaEngineConfigProvider(url));
        return counted_ptr<IKOSGateway>(new JavaGateway(provider));
    } catch (const InfraException& e) {
        report("Can't create adapter from URL \"" + url.toString() +
               "\" because of underlying error: " + e.what() + "\n");
        return counted_ptr<IKOSGateway>();
    }
}

KOSGMLAdapterFactory& JavaGateway::getGMLAdapterFactory() {
    return JavaGMLAdapterFactory::getInstance();
}

// ---- start and stop

void JavaGateway::connectAdapter() {
    // Running is connected_ 1 with starting_ 0, stopped is both 0, and starting_ 1 means that the
    // Java main was entered but has not returned. A second call while running does nothing.
    if (connected_ == 1 && starting_ == 0) return;
    try {
        // Must be asked before the Java object below exists, since that may create the VM.
        // disconnectAdapter destroys the VM only if this gateway was the one to create it.
        createdVM_ = !Java::isVMCreated();
        Java java(*options_);
        const auto* provider = dynamic_cast<const JavaEngineConfigProvider*>(&getConfigProvider());
        if (provider == nullptr) throw KOSCannotConnectException("Configuration provider is not Java's");
        JavaArray args = provider->getJavaArgs(java);

        // Set before main runs, so that if main throws, disconnectAdapter sees a half-started
        // engine and stops it. A stopped gateway that fails before this line keeps both flags 0,
        // and disconnectAdapter then returns at once.
        starting_ = 1;
        connected_ = 0;
        JavaCall(java, kBridgeClass, "main", "([Ljava/lang/String;)V", args());
        connected_ = 1;
        starting_ = 0;
        // Comes before the first callBridge, so that the statistics call below can already use the
        // resolved methods. Events that arrive during main are handled by name.
        resolveEventCalls(java);

        JavaObject stats(java, nullptr);
        // Part of the start: if the names can't be read, the engine that just started is stopped
        // again and the caller gets a connect failure.
        callBridge(&stats, java, BridgeMethod::getConnectionStats);
        std::vector<std::string> names;
        jToC(names, JavaArray(stats));
        // The names serve as keys for the test in sendMessage. emplace leaves a name from an
        // earlier start as it is.
        for (const std::string& name : names) nanoTimedConnections.emplace(name, name);
    } catch (const JNIException& e) {
        // Copied out first, because the text is extended, printed and thrown again after the stop.
        std::string text = e.what();
        const auto* provider = dynamic_cast<const JavaEngineConfigProvider*>(&getConfigProvider());
        if (provider != nullptr && !provider->getMissingProcessNote().empty())
            text += " (" + provider->getMissingProcessNote() + ")";
        report(text + "\n");
        // Stops what was started before the caller hears of the failure, so that a later
        // connectAdapter begins from a stopped engine if the stop succeeds.
        disconnectAdapter();
        throw KOSCannotConnectException(text);
    } catch (...) {
        report("Unknown exception while initializing adapter\n");
        disconnectAdapter();
        throw KOSCannotConnectException("Unknown exception while initializing adapter");
    }
}

void JavaGateway::disconnectAdapter() {
    // Nothing to undo when stopped. This also makes it fit to be called from each failure path of
    // connectAdapter, however far the start came.
    if (connected_ == 0 && starting_ == 0) return;
    try {
        // Made first, so that the thread stays attached while the guaranteed listeners' global
        // references are deleted.
        Java java;
        // Released first, while the JVM is there to take the global references back; an event
        // still under way keeps its set until it ends.
        ResolvedJavaCalls::install(nullptr);
        // Needs the engine still running and the listeners still held, so it comes before
        // uninitialize and before guaranteedListeners_ is cleared.
        endGuaranteedSubscriptions();
        starting_ = 0;
        // Marks the engine as running until uninitialize has returned. If that call throws,
        // connected_ stays 1, so a later disconnectAdapter tries again and the destructor still
        // keeps the listeners from being freed.
        connected_ = 1;
        // Called by name, as the resolved set was removed above and this method has no entry in
        // BridgeMethod.
        JavaCall(java, kBridgeClass, "uninitialize", "()V");
        connected_ = 0;
        // Only now that the engine stopped. A delivery still under way (the stop gave up
        // waiting for it) holds its listener until it ends; the bridges drop later events.
        std::vector<counted_ptr<KOSGuaranteedEngineMessageListener>> released;
        // released takes over what the bridges held, so no listener is destroyed in the middle of
        // this loop. Being declared after java, it is destroyed before it, while the thread is
        // still attached.
        for (auto& listener : guaranteedListeners_) {
            if (BridgeListener* bridge = bridgeOf(*listener)) released.push_back(bridge->letGo());
        }
        guaranteedListeners_.clear();
    } catch (const JNIException& e) {
        // Also when the JVM went before the stop: its resolved methods are no use to anyone.
        ResolvedJavaCalls::install(nullptr);
        report(std::string("Caught exception during disconnecting adapter: ") + e.what() + "\n");
    }
    // Runs even when the stop above failed. It needs a Java object of its own, since the earlier
    // one ended with its block.
    if (createdVM_) {
        try {
            Java java;
            java.destroy();
        } catch (const JNIException& e) {
            report(std::string("Caught exception during disconnecting adapter: ") + e.what() + "\n");
        }
    }
}

// Events and conversions call the engine's methods through one set resolved here. Should a
// method not resolve, they go on looking the methods up by name, which reports the failure
// where the call is made, as it did before the set existed.
void JavaGateway::resolveEventCalls(Java& java) {
    // All or nothing: one method that can't be resolved makes the constructor throw, and then no
    // set is installed, rather than a partial one.
    try {
        ResolvedJavaCalls::install(std::make_shared<const ResolvedJavaCalls>(java));
    } catch (const JNIException&) {
        ResolvedJavaCalls::install(nullptr);
    }
}

// Ends every guaranteed subscription still open at the engine, while the engine still runs.
void JavaGateway::endGuaranteedSubscriptions() {
    // Each failure is caught inside the loop, so one subscription that can't be ended does not
    // keep the others open. The listener pointers are not owning; guaranteedListeners_ keeps their
    // targets alive.
    for (const GuaranteedSubscription& s : guaranteedSubscriptions_) {
        try {
            // The system ticket stands in for the users' tickets, which are not recorded with the
            // subscriptions.
            s.listener->getAdapter().unsubscribe(UserTicket::getSystemTicket(), s.connectionName,
                                                 s.forAppMessages, s.forAdminMessages, s.third);
        } catch (const InfraException& e) {
            report(std::string("Caught exception during disconnecting adapter: ") + e.what() + "\n");
        }
    }
    // Cleared whether or not each unsubscribe worked, so a repeated stop does not try them again.
    guaranteedSubscriptions_.clear();
}

// ---- connections

void JavaGateway::connect(const UserTicket&, const std::string& connectionName,
                          counted_ptr<KOSFieldGroup> logonFields) {
    // Tested before Java is touched, because the field group is dereferenced below.
    if (logonFields.isNull()) throw KOSInvalidMessageException("Logon field group is empty");
    remote([&] {
        Java java;
        JavaFieldGroup group(java, *logonFields);
        // The trailing call operators hand over the raw Java references. The temporaries that own
        // them live until the end of this statement, which covers the whole Java call; storing a
        // raw reference in a variable first would let its owner go too early.
        callBridge(java, BridgeMethod::connectWithLogon, cToJ(java, connectionName)(),
                   group.getFieldGroup()());
    });
}

void JavaGateway::connect(const UserTicket&, const std::string& connectionName) {
    remote([&] {
        Java java;
        callBridge(java, BridgeMethod::connect, cToJ(java, connectionName)());
    });
}

void JavaGateway::disconnect(const UserTicket&, const std::string& connectionName,
                             const std::string& logoutText) {
    // Does not use remote, because here a Java failure is reported as an unavailable connection
    // instead of an unknown remote error.
    try {
        Java java;
        callBridge(java, BridgeMethod::disconnect, cToJ(java, connectionName)(),
                   cToJ(java, logoutText)());
    } catch (const JNIException& e) {
        throw KOSConnectionUnavailableException(e.what());
    }
}

void JavaGateway::resetConnection(const UserTicket&, const std::string& connectionName) {
    remote([&] {
        Java java;
        callBridge(java, BridgeMethod::resetConnection, cToJ(java, connectionName)());
    });
}

bool JavaGateway::pingConnection(const UserTicket&, const std::string& connectionName, long timeout) {
    return remote([&] {
        Java java;
        // Must be a jboolean to fit the Z in the signature; the comparison with JNI_TRUE then
        // turns it into a C++ bool.
        jboolean answer = JNI_FALSE;
        callBridge(&answer, java, BridgeMethod::pingConnection, cToJ(java, connectionName)(),
                   toJint(timeout));
        return answer == JNI_TRUE;
    });
}

bool JavaGateway::isConnected(const UserTicket&, const std::string& connectionName) {
    return remote([&] {
        Java java;
        jboolean answer = JNI_FALSE;
        callBridge(&answer, java, BridgeMethod::isConnected, cToJ(java, connectionName)());
        return answer == JNI_TRUE;
    });
}

void JavaGateway::getConnectionNameList(const UserTicket&, std::vector<std::string>& connectionNames) {
    // Cleared before the call, so that after a failure the caller does not take the previous names
    // for the current ones.
    connectionNames.clear();
    remote([&] {
        Java java;
        JavaObject names(java, nullptr);
        callBridge(&names, java, BridgeMethod::getConnectionNameList);
        jToC(connectionNames, JavaArray(names));
    });
}

const counted_ptr<KOSConnectionState> JavaGateway::getConnectionState(
    const UserTicket&, const std::string& connectionName) const {
    // A default state that the converted one replaces. On failure it is dropped, since the catch
    // block throws.
    counted_ptr<KOSConnectionState> state(new KOSConnectionState());
    try {
        Java java;
        JavaObject javaState(java, nullptr);
        callBridge(&javaState, java, BridgeMethod::getConnectionState,
                   cToJ(java, connectionName)());
        // Converted inside the try block, while the Java object is in scope, so a JNI failure
        // during the conversion is translated as well. Unlike remote, this catch also prints the
        // text.
        state = JavaConnectionState(javaState);
    } catch (const JNIException& e) {
        report(std::string("caught JNIException: ") + e.what() + "\n");
        throw KOSEngineUnknownRemoteException(e.what());
    }
    return state;
}

// ---- subscriptions

counted_ptr<JavaEngineListener> JavaGateway::getJavaSubscriber(
    counted_ptr<IKOSEventListener>& listener, bool& isNew) {
    // One wrapper serves all subscriptions of a listener, so unsubscribeDirect can pass Java the
    // same handle that subscribe did. isNew tells the caller whether it has to take the entry back
    // on failure.
    auto found = subscribers_.find(listener);
    isNew = found == subscribers_.end();
    if (!isNew) return found->second.listener();
    counted_ptr<JavaEngineListener> wrapper(new JavaEngineListener(listener));
    // The map has to hold the wrapper, because Java gets just its address and keeps nothing alive
    // by it.
    subscribers_.emplace(listener, ListenerHandle(wrapper));
    return wrapper;
}

void JavaGateway::subscribeDirect(const UserTicket&, const std::string& connectionName,
                                  bool forAppMessages, bool forAdminMessages, bool third,
                                  counted_ptr<IKOSEventListener>& listener) {
    refuseNullListener(listener);
    bool isNew = false;
    counted_ptr<JavaEngineListener> wrapper = getJavaSubscriber(listener, isNew);
    try {
        Java java;
        // Done before the engine is told of the listener, as its events may follow at once.
        JavaEngineListener::registerAtJava(java);
        // The three flags are Z in the signature but travel as jint, 1 or 0. The last argument is
        // the wrapper's address as a Java long, the J.
        callBridge(java, BridgeMethod::subscribe, cToJ(java, connectionName)(),
                   static_cast<jint>(forAppMessages), static_cast<jint>(forAdminMessages),
                   static_cast<jint>(third), toHandle(wrapper.get()));
    } catch (const JNIException& e) {
        // Only an entry made by this call is removed. An older wrapper may belong to a
        // subscription that still works, and erasing it could free an object whose address Java
        // holds.
        if (isNew) subscribers_.erase(listener);
        throw KOSEngineUnknownRemoteException(e.what());
    }
}

void JavaGateway::unsubscribeDirect(const UserTicket&, const std::string& connectionName,
                                    bool forAppMessages, bool forAdminMessages, bool third,
                                    counted_ptr<IKOSEventListener>& listener) {
    auto found = subscribers_.find(listener);
    // A listener that never subscribed is ignored without an error.
    if (found == subscribers_.end()) return;
    remote([&] {
        Java java;
        // The entry stays in subscribers_ afterwards: the listener may have other subscriptions,
        // and events may still be on their way. A later subscribe uses the same wrapper again.
        callBridge(java, BridgeMethod::unsubscribe, cToJ(java, connectionName)(),
                   static_cast<jint>(forAppMessages), static_cast<jint>(forAdminMessages),
                   static_cast<jint>(third), found->second.handle());
    });
}

void JavaGateway::subscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                                  bool forAppMessages, bool forAdminMessages, bool third,
                                  counted_ptr<KOSGuaranteedEngineMessageListener>& listener) {
    refuseNullListener(listener);
    // Lent to the bridge before the engine is told, since events may follow at once, and for
    // as long as the gateway keeps the listener.
    const bool kept = std::find(guaranteedListeners_.begin(), guaranteedListeners_.end(),
                                listener) != guaranteedListeners_.end();
    // Stays null when the listener is already kept, because then its bridge holds it from an
    // earlier subscription. The undo below would otherwise take the listener away from that one.
    BridgeListener* bridge = kept ? nullptr : bridgeOf(*listener);
    if (bridge != nullptr) bridge->hold(listener);
    try {
        remote([&] {
            listener->getAdapter().subscribe(ticket, connectionName, forAppMessages,
                                             forAdminMessages, third);
        });
    } catch (...) {
        // Takes back the hold made by this call. The caller's own pointer keeps the listener alive
        // when the returned one is dropped.
        if (bridge != nullptr) bridge->letGo();
        throw;
    }
    // Recorded after the engine accepted, so the stop does not try to end a subscription that
    // never came about.
    keepGuaranteed(listener, {listener.get(), connectionName, forAppMessages, forAdminMessages, third});
}

void JavaGateway::unsubscribeDirect(const UserTicket& ticket, const std::string& connectionName,
                                    bool forAppMessages, bool forAdminMessages, bool third,
                                    counted_ptr<KOSGuaranteedEngineMessageListener>& listener) {
    refuseNullListener(listener);
    // If this throws, the record below is not erased, and disconnectAdapter tries to end the
    // subscription once more.
    remote([&] {
        listener->getAdapter().unsubscribe(ticket, connectionName, forAppMessages,
                                           forAdminMessages, third);
    });
    // The listener itself is kept until disconnectAdapter: a delivery may be under way.
    std::erase(guaranteedSubscriptions_, GuaranteedSubscription{listener.get(), connectionName,
                                                                 forAppMessages, forAdminMessages,
                                                                 third});
}

// Keeps two lists without duplicates, one of owned listeners and one of subscriptions. A listener
// subscribed to two connections is held once but has two subscriptions to end.
void JavaGateway::keepGuaranteed(counted_ptr<KOSGuaranteedEngineMessageListener>& listener,
                                 const GuaranteedSubscription& subscription) {
    if (std::find(guaranteedListeners_.begin(), guaranteedListeners_.end(), listener) ==
        guaranteedListeners_.end())
        guaranteedListeners_.push_back(listener);
    // A repeated subscription is ended once.
    if (std::find(guaranteedSubscriptions_.begin(), guaranteedSubscriptions_.end(),
                  subscription) == guaranteedSubscriptions_.end())
        guaranteedSubscriptions_.push_back(subscription);
}

// Frees nothing, as guaranteed listeners are let go in disconnectAdapter, after the engine
// stopped.
void JavaGateway::destroyDirectSubscriber(counted_ptr<KOSGuaranteedEngineMessageListener>&) {}

// Leaves the wrapper in subscribers_, because Java may still hold its address.
void JavaGateway::destroyDirectSubscriber(counted_ptr<IKOSEventListener>&) {}

// ---- messages

long JavaGateway::sendMessage(const UserTicket&, const std::string& connectionName,
                              counted_ptr<KOSMessage> message) {
    return remote([&] {
        Java java;
        // Goes to Java unchanged when the connection is not in nanoTimedConnections.
        jlong nanoTime = -1;
        // Read first, so that the stamp does not include the conversion.
        if (nanoTimedConnections.count(connectionName) != 0)
            callBridge(&nanoTime, java, BridgeMethod::getNanoTime);
        // A message without a field group fails here, before anything is sent, and remote lets
        // that error through under its own type.
        JavaFieldGroup group(java, bodyOf(message));
        jint id = 0;
        callBridge(&id, java, BridgeMethod::sendMessage, cToJ(java, connectionName)(),
                   group.getFieldGroup()(), nanoTime);
        return static_cast<long>(id);
    });
}

// The text is parsed before Java is touched; from there on it takes the same path as a ready
// message, nano time included.
long JavaGateway::sendMessage(const UserTicket& ticket, const std::string& connectionName,
                              const std::string& messageXml) {
    return sendMessage(ticket, connectionName, messageFromText(messageXml));
}

// Takes the same route as sendMessage. The kind of message is not checked here.
long JavaGateway::sendAdminMessage(const UserTicket& ticket, const std::string& connectionName,
                                   counted_ptr<KOSMessage> message) {
    return sendMessage(ticket, connectionName, message);
}

long JavaGateway::sendAdminMessage(const UserTicket& ticket, const std::string& connectionName,
                                   const std::string& messageXml) {
    return sendAdminMessage(ticket, connectionName, messageFromText(messageXml));
}

// Differs from sendMessage in the bridge method and in carrying no nano time.
long JavaGateway::postInternalMessage(const UserTicket&, const std::string& connectionName,
                                      counted_ptr<KOSMessage> message) {
    return remote([&] {
        Java java;
        JavaFieldGroup group(java, bodyOf(message));
        jint id = 0;
        callBridge(&id, java, BridgeMethod::postMessage, cToJ(java, connectionName)(),
                   group.getFieldGroup()());
        return static_cast<long>(id);
    });
}

long JavaGateway::postInternalMessage(const UserTicket& ticket, const std::string& connectionName,
                                      const std::string& messageXml) {
    return postInternalMessage(ticket, connectionName, messageFromText(messageXml));
}

void JavaGateway::sendMultipleMessages(const UserTicket&, const std::string& connectionName,
                                       const MessageVector& messages) {
    // The batch gives back no ids and carries no nano time, even on connections where sendMessage
    // would add one.
    sendAll(BridgeMethod::sendMessages, connectionName, messages);
}

void JavaGateway::postMultipleInternalMessages(const UserTicket&, const std::string& connectionName,
                                               const MessageVector& messages) {
    sendAll(BridgeMethod::postMessages, connectionName, messages);
}

// Asks the Java engine for its time instead of reading the clock here.
long long JavaGateway::getMillisTime(const UserTicket&) {
    return remote([&] {
        Java java;
        jlong millis = 0;
        callBridge(&millis, java, BridgeMethod::getMillisTime);
        return static_cast<long long>(millis);
    });
}

long JavaGateway::resendMessages(const UserTicket&, const std::string& connectionName,
                                 const infra::Time& start, const infra::Time& end,
                                 const std::string& filter) {
    return remote([&] {
        Java java;
        jint count = 0;
        // Both times travel as milliseconds, so an undefined start or end arrives as -1.
        callBridge(&count, java, BridgeMethod::resendMessages, cToJ(java, connectionName)(),
                   toMillis(start), toMillis(end), cToJ(java, filter)());
        return static_cast<long>(count);
    });
}

// ---- retrievals

IKOSEngine::MessageVector& JavaGateway::retrieveMessagesByIdRange(
    const UserTicket&, const std::string& connectionName, MessageVector& messages,
    long sentReceived, long lowerId, long upperId, const std::string& filter,
    bool convertToPublishFormat) {
    // The return type has to be spelled out: without it the lambda would return a copy of the
    // vector, which can't be passed on as the caller's reference.
    return remote([&]() -> MessageVector& {
        Java java;
        JavaObject groups(java, nullptr);
        // The three retrievals by id, date and query share one Java name, and the enumerator picks
        // the signature. The ids are clamped, so an upperId of 5000000000 asks for ids up to
        // 2147483647.
        callBridge(&groups, java, BridgeMethod::retrieveMessagesByIdRange,
                   cToJ(java, connectionName)(), toJint(sentReceived), toJint(lowerId),
                   toJint(upperId), cToJ(java, filter)(), static_cast<jint>(convertToPublishFormat));
        return toMessages(JavaArray(groups), messages);
    });
}

IKOSEngine::MessageVector& JavaGateway::retrieveMessagesByDateRange(
    const UserTicket&, const std::string& connectionName, MessageVector& messages,
    const infra::Time& start, const infra::Time& end, const std::string& filter,
    bool convertToPublishFormat) {
    return remote([&]() -> MessageVector& {
        Java java;
        JavaObject groups(java, nullptr);
        // Has no sentReceived argument, unlike the retrievals by id and by query.
        callBridge(&groups, java, BridgeMethod::retrieveMessagesByDateRange,
                   cToJ(java, connectionName)(), toMillis(start), toMillis(end),
                   cToJ(java, filter)(), static_cast<jint>(convertToPublishFormat));
        return toMessages(JavaArray(groups), messages);
    });
}

IKOSEngine::MessageVector& JavaGateway::retrieveMessagesByQuery(
    const UserTicket&, const std::string& connectionName, MessageVector& messages,
    long sentReceived, const std::string& logQuery, const std::string& filter,
    bool convertToPublishFormat) {
    return remote([&]() -> MessageVector& {
        Java java;
        JavaObject groups(java, nullptr);
        callBridge(&groups, java, BridgeMethod::retrieveMessagesByQuery,
                   cToJ(java, connectionName)(), toJint(sentReceived), cToJ(java, logQuery)(),
                   cToJ(java, filter)(), static_cast<jint>(convertToPublishFormat));
        return toMessages(JavaArray(groups), messages);
    });
}

IKOSEngine::MessageVector& JavaGateway::retrieveMessageChain(
    const UserTicket&, const std::string& connectionName, MessageVector& messages,
    const std::vector<int>& ids, const std::vector<std::string>& texts, bool flag) {
    return remote([&]() -> MessageVector& {
        Java java;
        JavaObject javaIds = cToJ(java, ids);
        // cToJ works on a copy, so the caller's const strings are left alone.
        std::vector<std::string> textCopy = texts;
        JavaArray javaTexts = cToJ(java, textCopy);
        JavaObject groups(java, nullptr);
        callBridge(&groups, java, BridgeMethod::retrieveMessageChain,
                   cToJ(java, connectionName)(), javaIds(), javaTexts(), static_cast<jint>(flag));
        return toMessages(JavaArray(groups), messages);
    });
}

// ---- not available through this gateway

IKOSEngine::MessageVector& JavaGateway::retrieveMessagesByDateRange(
    const UserTicket&, const std::string&, MessageVector&, long, const infra::Time&,
    const infra::Time&, const std::string&, bool) {
    // The number in the text tells this overload from the one that works. The caller's vector is
    // left as it was.
    notImplemented("retrieveMessagesByDateRange #2");
}

IKOSEngine::MessageVector& JavaGateway::retrieveMessagesByIdSet(const UserTicket&, const std::string&,
                                                               MessageVector&, long,
                                                               const std::vector<int>&,
                                                               const std::string&, bool) {
    notImplemented("retrieveMessagesByIdSet");
}

IKOSEngine::MessageVector& JavaGateway::retrieveMessagesForResend(const UserTicket&,
                                                                 const std::string&, MessageVector&,
                                                                 long, long, const std::string&) {
    notImplemented("retrieveMessagesForResend");
}

std::vector<std::vector<std::string>>& JavaGateway::retrieveMessageLogData(
    const UserTicket&, const std::string&, long, const std::string&, const std::string&,
    const std::string&, std::vector<std::vector<std::string>>&) {
    // Throws before the caller's rows are touched, so they can't be mistaken for a result.
    notImplemented("retrieveMessageLogData");
}

long JavaGateway::updateMessageLogData(const UserTicket&, const std::string&, long,
                                       const std::string&, const std::string&) {
    notImplemented("updateMessageLogData");
}

long JavaGateway::insertMessageLogData(const UserTicket&, const std::string&, const MessageVector&) {
    // Refuses even an empty vector, unlike the batch sends, which accept one and do nothing.
    notImplemented("insertMessageLogData");
}

long JavaGateway::deleteMessageLogData(const UserTicket&, const std::string&, long,
                                       const std::string&) {
    notImplemented("deleteMessageLogData");
}

std::vector<int> JavaGateway::getMessageIds(const UserTicket&, const std::string&, long, bool) {
    // Fails with an exception instead of an empty list, which would look like a log without
    // messages.
    notImplemented("getMessageIds");
}

std::string JavaGateway::getConnectionProperties(const UserTicket&, const std::string&) {
    notImplemented("getConnectionProperties");
}
