/*
 * Carries events from Java threads to native listeners and converts messages, events and
 * connection states between their Java and native forms. A ListenerHandle enters its
 * JavaEngineListener in a mutex-guarded table and gives Java the key as a number; an event native
 * looks that number up, wraps and converts the Java event, and passes the result to the listener
 * on the calling thread. The natives must be bound through registerAtJava before Java can call
 * them. Field contents go through JavaFieldGroup in both directions.
 */
#include "javagateway/JavaEngineListener.h"

#include <cstddef>
#include <iostream>
#include <mutex>
#include <unordered_map>

#include "Handles.h"
#include "JavaNames.h"
#include "ResolvedJavaCalls.h"
#include "fixapi/KOSEngineProxy.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

using namespace java_names;

namespace {

constexpr const char* kListenerClass = "com/tavmoor/kosmarin/engine/cppgate/KOSCppEventListener";
constexpr const char* kFieldGroupSignature = kWalkSignature;

void report(const char* text) { std::cout << text << std::flush; }

// The live handles: the wrapper and the number of ListenerHandles that keep it live. Never
// destroyed, since Java threads may still deliver while the process exits.
struct LiveHandle {
    counted_ptr<JavaEngineListener> listener;
    std::size_t holders = 0;
};

std::mutex& liveHandlesMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Callers hold liveHandlesMutex() for as long as they use the map or a reference into it, as
// enroll, withdraw and liveListener do.
std::unordered_map<jlong, LiveHandle>& liveHandles() {
    static auto* handles = new std::unordered_map<jlong, LiveHandle>;
    return *handles;
}

// Adds one holder. operator[] creates a missing entry with holders at 0, which marks the first
// enrolment and makes it store the listener; a second ListenerHandle on the same wrapper just
// raises the count to 2. An empty listener gets no entry.
void enroll(const counted_ptr<JavaEngineListener>& listener) {
    if (listener.isNull()) return;
    std::lock_guard<std::mutex> lock(liveHandlesMutex());
    LiveHandle& live = liveHandles()[toHandle(listener.get())];
    if (live.holders++ == 0) live.listener = listener;
}

// Takes one holder away: from 2 the count drops to 1 and the entry stays, from 1 it drops to 0 and
// the entry is erased. Each call must pair with an earlier enroll of the same listener.
void withdraw(const counted_ptr<JavaEngineListener>& listener) {
    if (listener.isNull()) return;
    // Locals are destroyed in reverse order, so this one outlives the lock. If the wrapper were
    // destroyed under the lock, a ListenerHandle released in the process would lock the same
    // non-recursive mutex again.
    counted_ptr<JavaEngineListener> last;  // let go of once the lock is released
    std::lock_guard<std::mutex> lock(liveHandlesMutex());
    auto found = liveHandles().find(toHandle(listener.get()));
    if (found == liveHandles().end() || --found->second.holders != 0) return;
    last = found->second.listener;
    liveHandles().erase(found);
}

// The wrapper of a live handle, held for the caller; empty for any other handle.
counted_ptr<JavaEngineListener> liveListener(jlong handle) {
    // The counted copy is made while the lock is held, so a withdraw on another thread can't drop
    // the table's reference between lookup and copy.
    std::lock_guard<std::mutex> lock(liveHandlesMutex());
    auto found = liveHandles().find(handle);
    return found == liveHandles().end() ? counted_ptr<JavaEngineListener>()
                                        : found->second.listener;
}

// The steps every event native shares: wrap the thread's environment and the event, convert,
// hand to the listener on this thread. Nothing escapes into Java; a failure drops the event.
template <class Wrapper, class Deliver>
void processEventByListener(JNIEnv* env, jlong handle, jobject event, Deliver deliver) noexcept {
    try {
        // A subscriber already let go of: the event has no one to reach.
        const counted_ptr<JavaEngineListener> listener = liveListener(handle);
        if (listener.isNull()) return;
        Java java(env);
        // The event stays Java's reference: the handle takes a new one of its own.
        JavaObject object(java, java.allocate(event));
        Wrapper wrapper(object);
        // Named so that it lives until the try block ends, spanning conversion and delivery; an
        // unnamed temporary would be gone before the next line.
        const KOSEngineProxy::EventDelivery delivery;
        // The wrapper's type picks the convert overload at compile time: message events give a
        // KOSEvent, state events a KOSConnectionStateEvent, matching the parameter of the lambda
        // each native passes.
        deliver(*listener, JavaEventConverter::convert(wrapper));
    } catch (const JNIException& e) {
        std::cout << "in ProcessEventByListener: caught JNIException: " << e.what() << "\n"
                  << std::flush;
    } catch (...) {
        report("in ProcessEventByListener: caught unknown exception\n");
    }
}

void JNICALL nativeOnAdminEvent(JNIEnv* env, jobject, jlong handle, jobject event) {
    processEventByListener<JavaAdminMessageEvent>(
        env, handle, event,
        [](JavaEngineListener& listener, counted_ptr<KOSEvent> e) { listener.processEvent(e); });
}

void JNICALL nativeOnAppEvent(JNIEnv* env, jobject, jlong handle, jobject event) {
    processEventByListener<JavaAppMessageEvent>(
        env, handle, event,
        [](JavaEngineListener& listener, counted_ptr<KOSEvent> e) { listener.processEvent(e); });
}

void JNICALL nativeOnStateEvent(JNIEnv* env, jobject, jlong handle, jobject event) {
    processEventByListener<JavaConnectionStateEvent>(
        env, handle, event,
        [](JavaEngineListener& listener, counted_ptr<KOSConnectionStateEvent> e) {
            listener.processStateEvent(e);
        });
}

// Calls a method of target without arguments: through the resolved set when the gateway has
// installed one, else by name.
template <class Result>
void callGetter(Result* result, const JavaObject& target,
                JavaObjectCallInfo ResolvedJavaCalls::*resolved, const char* className,
                const char* method, const char* signature) {
    // calls shares ownership of the set until the statement ends, so the set outlasts the Java
    // call even if another one is installed meanwhile.
    if (const auto calls = ResolvedJavaCalls::current()) {
        JavaObjectCallInfo info(target, (*calls).*resolved);
        JavaCall(result, &info);
    } else {
        JavaCall(result, target, className, method, signature);
    }
}

// The message as an instance of messageClass: itself when it is one, else a new one around its
// field group.
JavaObject asMessageOf(const JavaMessage& message, const char* messageClass) {
    JavaObject object = message.getMessage();
    Java& java = object.allocator();
    JavaClass cls = java.findClass(messageClass);
    // A message that already has the class keeps its identity. Otherwise the new object is built
    // around the same Java field group, so no field is converted again.
    if (java->IsInstanceOf(object(), cls())) return object;
    return java.newObject(messageClass, kFieldGroupSignature, message.getFieldGroup()());
}

}  // namespace

// ---- JavaEngineListener

JavaEngineListener::~JavaEngineListener() = default;

void JavaEngineListener::processEvent(counted_ptr<KOSEvent> event) { listener_->processEvent(event); }

void JavaEngineListener::processStateEvent(counted_ptr<KOSConnectionStateEvent> event) {
    listener_->processStateEvent(event);
}

void JavaEngineListener::registerAtJava(Java& java) {
    // In the signature, J is the jlong handle and the Object is the event; they must agree with
    // the C++ parameters that follow jobject, or the function misreads its arguments.
    static JNINativeMethod natives[] = {
        {const_cast<char*>("nativeOnAdminEvent"), const_cast<char*>("(JLjava/lang/Object;)V"),
         reinterpret_cast<void*>(&nativeOnAdminEvent)},
        {const_cast<char*>("nativeOnAppEvent"), const_cast<char*>("(JLjava/lang/Object;)V"),
         reinterpret_cast<void*>(&nativeOnAppEvent)},
        {const_cast<char*>("nativeOnStateEvent"), const_cast<char*>("(JLjava/lang/Object;)V"),
         reinterpret_cast<void*>(&nativeOnStateEvent)},
    };
    // The count must equal the number of table entries: a larger one reads past the array, a
    // smaller one leaves natives unbound. Repeating the call binds the same functions again.
    java.registerNatives(java.findClass(kListenerClass), natives, 3);
}

// ---- ListenerHandle

ListenerHandle::ListenerHandle(const counted_ptr<JavaEngineListener>& listener)
    : listener_(listener) {
    enroll(listener_);
}

// Delegates so that the copy counts as a holder of its own; a memberwise copy would skip enroll,
// and its destructor would withdraw once too often.
ListenerHandle::ListenerHandle(const ListenerHandle& other) : ListenerHandle(other.listener_) {}

// Enrolling first matters when both handles share one wrapper or are the same object: a count of 1
// goes to 2 and back to 1. The other order would reach 0 and erase the entry, and events arriving
// in between would be dropped.
ListenerHandle& ListenerHandle::operator=(const ListenerHandle& other) {
    enroll(other.listener_);
    withdraw(listener_);
    listener_ = other.listener_;
    return *this;
}

ListenerHandle::~ListenerHandle() { withdraw(listener_); }

// The number is the table's key, so it resolves only while some ListenerHandle for the wrapper
// exists. An empty listener was not enrolled, and events sent to its number are dropped.
std::int64_t ListenerHandle::handle() const { return toHandle(listener_.get()); }

// ---- Java messages

JavaMessage::JavaMessage(JavaObject message) : message_(message), fieldGroup_(message) {
    // fieldGroup_ holds the message itself just until this call overwrites it with the result of
    // getFields.
    callGetter(&fieldGroup_, message_, &ResolvedJavaCalls::messageFields, kMessageClass,
               "getFields", kFieldsGetter);
}

JavaMessage::JavaMessage(const JavaFieldGroup& group)
    : message_(group.getFieldGroup().allocator().newObject(kMessageClass, kFieldGroupSignature,
                                                           group.getFieldGroup()())),
      fieldGroup_(group.getFieldGroup()) {}

JavaMessage::~JavaMessage() = default;

// Both references start null because the subclasses fill them in their constructor bodies, from an
// event or from a message.
JavaMessageEvent::JavaMessageEvent(Java& java)
    : message_(java, nullptr), event_(java, nullptr) {}

JavaMessageEvent::~JavaMessageEvent() = default;

JavaAppMessageEvent::JavaAppMessageEvent(JavaObject event) : JavaMessageEvent(event.allocator()) {
    event_ = event;
    callGetter(&message_, event_, &ResolvedJavaCalls::appEventMessage, kAppEventClass,
               "getMessage", kAppMessageGetter);
    // The name is asked of the message, not of the event, so message_ must already be filled by
    // the call above.
    callGetter(&connectionName_, message_, &ResolvedJavaCalls::appMessageConnectionName,
               kAppMessageClass, "connectionName", kStringGetter);
}

JavaAppMessageEvent::JavaAppMessageEvent(const JavaMessage& message)
    : JavaMessageEvent(message.getMessage().allocator()) {
    // The event constructor below takes a KOSAppMessage and JNI does not convert references, so
    // the message is brought to that class first. The admin event takes the general KOSMessage and
    // needs no such step.
    message_ = asMessageOf(message, kAppMessageClass);
    event_ = message_.allocator().newObject(
        kAppEventClass, "(Lcom/tavmoor/kosmarin/message/KOSAppMessage;)V", message_());
}

JavaAppMessageEvent::~JavaAppMessageEvent() = default;

JavaAdminMessageEvent::JavaAdminMessageEvent(JavaObject event)
    : JavaMessageEvent(event.allocator()) {
    event_ = event;
    callGetter(&message_, event_, &ResolvedJavaCalls::adminEventMessage, kAdminEventClass,
               "getMessage", kAdminMessageGetter);
    callGetter(&connectionName_, message_, &ResolvedJavaCalls::adminMessageConnectionName,
               kAdminMessageClass, "connectionName", kStringGetter);
}

JavaAdminMessageEvent::JavaAdminMessageEvent(const JavaMessage& message)
    : JavaMessageEvent(message.getMessage().allocator()) {
    message_ = message.getMessage();
    event_ = message_.allocator().newObject(
        kAdminEventClass, "(Lcom/tavmoor/kosmarin/message/KOSMessage;)V", message_());
}

JavaAdminMessageEvent::~JavaAdminMessageEvent() = default;

// ---- connection states

JavaConnectionStateEvent::JavaConnectionStateEvent(JavaObject event)
    : connectionState_(event.allocator(), nullptr) {
    // Stops before a getter is called on a null object; for an event coming from Java,
    // processEventByListener catches this, reports it and drops the event.
    if (!event) throw JNIException("Can't get connection state from NULL event");
    callGetter(&connectionState_, event, &ResolvedJavaCalls::stateEventState, kStateEventClass,
               "getConnectionState", kStateGetter);
    JavaObject name(event.allocator(), nullptr);
    callGetter(&name, event, &ResolvedJavaCalls::stateEventName, kStateEventClass,
               "getConnectionName", kNameGetter);
    callGetter(&connectionName_, name, &ResolvedJavaCalls::connectionNameText, kNameClass,
               "getName", kStringGetter);
}

// Reads all six values from Java before setting the first one, so a getter that throws leaves no
// half-filled state behind.
JavaConnectionState::JavaConnectionState(JavaObject s) : state_(new KOSConnectionState()) {
    std::string localAddress;
    callGetter(&localAddress, s, &ResolvedJavaCalls::stateLocalAddress, kStateClass,
               "getLocalAddress", kStringGetter);
    std::string remoteAddress;
    callGetter(&remoteAddress, s, &ResolvedJavaCalls::stateRemoteAddress, kStateClass,
               "getRemoteAddress", kStringGetter);
    std::string lastError;
    callGetter(&lastError, s, &ResolvedJavaCalls::stateLastError, kStateClass, "getLastError",
               kStringGetter);
    jint state = 0;
    callGetter(&state, s, &ResolvedJavaCalls::stateState, kStateClass, "getState", "()I");
    jint heartbeats = 0;
    callGetter(&heartbeats, s, &ResolvedJavaCalls::stateHeartbeats, kStateClass, "getHeartbeats",
               "()I");
    jlong time = 0;
    callGetter(&time, s, &ResolvedJavaCalls::stateTime, kStateClass, "getTimeLastStateChange",
               "()J");
    state_->setLocalAddress(localAddress);
    state_->setRemoteAddress(remoteAddress);
    state_->setLastError(lastError);
    state_->setState(state);
    state_->setHeartbeats(heartbeats);
    // A double holds whole numbers exactly up to 2^53: 9007199254740992 arrives unchanged, while
    // 9007199254740993 is rounded to 9007199254740992.
    state_->setTimeLastStateChange(static_cast<double>(time));
}

// ---- converters

counted_ptr<JavaMessage> JavaMessageConverter::convert(Java& java, const KOSMessage& message) {
    const counted_ptr<KOSFieldGroup> group = message.getFieldGroup();
    if (group.isNull()) throw JNIException("Can't convert a message without a field group");
    return counted_ptr<JavaMessage>(new JavaMessage(JavaFieldGroup(java, *group)));
}

counted_ptr<KOSMessage> JavaMessageConverter::convert(const JavaMessage& message) {
    // JavaFieldGroup's conversion operator runs here: it has Java walk the group and builds a new
    // native one from the callbacks.
    counted_ptr<KOSFieldGroup> group = JavaFieldGroup(message.getFieldGroup());
    return counted_ptr<KOSMessage>(new KOSMessage(group));
}

counted_ptr<KOSEvent> JavaEventConverter::convert(const JavaAdminMessageEvent& event) {
    counted_ptr<KOSMessage> message = JavaMessageConverter::convert(JavaMessage(event.getMessage()));
    return counted_ptr<KOSEvent>(new KOSAdminMessageEvent(event.getConnectionName(), message));
}

counted_ptr<KOSEvent> JavaEventConverter::convert(const JavaAppMessageEvent& event) {
    counted_ptr<KOSMessage> message = JavaMessageConverter::convert(JavaMessage(event.getMessage()));
    return counted_ptr<KOSEvent>(new KOSAppMessageEvent(event.getConnectionName(), message));
}

counted_ptr<KOSConnectionStateEvent> JavaEventConverter::convert(
    const JavaConnectionStateEvent& event) {
    counted_ptr<KOSConnectionState> state = JavaConnectionState(event.getConnectionState());
    return counted_ptr<KOSConnectionStateEvent>(
        new KOSConnectionStateEvent(event.getConnectionName(), state));
}

counted_ptr<JavaAdminMessageEvent> JavaEventConverter::convert(Java& java,
                                                               const KOSAdminMessageEvent& event) {
    counted_ptr<KOSMessage> message = event.getMessage();
    if (message.isNull()) throw JNIException("Can't convert an event without a message");
    return counted_ptr<JavaAdminMessageEvent>(
        new JavaAdminMessageEvent(*JavaMessageConverter::convert(java, *message)));
}

counted_ptr<JavaAppMessageEvent> JavaEventConverter::convert(Java& java,
                                                             const KOSAppMessageEvent& event) {
    counted_ptr<KOSMessage> message = event.getMessage();
    if (message.isNull()) throw JNIException("Can't convert an event without a message");
    // The converter yields an object of kMessageClass; the event's constructor then puts an app
    // message around the same field group when it is not one already.
    return counted_ptr<JavaAppMessageEvent>(
        new JavaAppMessageEvent(*JavaMessageConverter::convert(java, *message)));
}
