// The Java gateway's own cost: sendMessage of a 30-field message with two repeating groups
// through the engine proxy and the gateway, against hand-written JNI with cached class and
// method ids doing the same conversion and call; and event delivery of the same message from
// Java threads to a native listener, from one and from four threads at once, against
// hand-written natives with cached class and method ids converting and delivering the same
// events.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "fixapi/KOSEngineProxy.h"
#include "fixapi/KOSEvent.h"
#include "infra/Value.h"
#include "javagateway/JavaEngineListener.h"
#include "javagateway/JavaFieldGroup.h"
#include "jvmkit/JVMOptions.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

namespace {

constexpr const char* kControl = "com/tavmoor/testing/EngineControl";
constexpr const char* kBridge = "com/tavmoor/kosmarin/engine/cppgate/KOSCppEngineProxyBridge";
constexpr const char* kBuilder = "com/tavmoor/kosmarin/engine/cppgate/KOSFieldGroupBuilder";
const UserTicket ticket("bench", "bench");

// The JVM compiles the Java side of a road (builder, bridge, engine, walker) while it is first
// taken, which on a loaded machine takes seconds: each compared pair of roads is taken, in turn,
// for this long before either is measured, so that the benchmark registered first does not pay
// for the compiling of both.
constexpr auto kWarmUp = std::chrono::seconds(8);

// The JVM (made here, on the main thread, which stays attached) and the engine behind the
// proxy, which joins it; the stand-in neither logs nor stores while the sends are measured.
Java& engine() {
    static Java* java = [] {
        static JVMOptions options;
        options.add(std::string("-Djava.class.path=") + KOS_JAVAENGINE_JAR);
        options.add("-Xrs");
        auto* created = new Java(options);
        KOSEngineProxy::initialize(Url("java:<null>"));
        JavaCall(*created, kControl, "setLogging", "(Z)V", static_cast<jint>(JNI_FALSE));
        return created;
    }();
    return *java;
}

void setStoring(bool on) {
    JavaCall(engine(), kControl, "setStoring", "(Z)V", static_cast<jint>(on));
}

Value typed(int type, double number) {
    Value v;
    v.setType(type);
    v = number;
    return v;
}

// 30 fields: 20 in the body (half numbers, half texts) and 5 in each of two repeating groups.
counted_ptr<KOSMessage> order() {
    counted_ptr<KOSFieldGroup> body(new KOSFieldGroup(std::string("D")));
    for (int tag = 100; body->isFieldPresent(35) && tag < 119; ++tag) {
        if (tag % 2 == 0)
            body->setFieldValue(tag, typed(2, tag * 1.5));
        else
            body->setFieldValue(tag, "text-" + std::to_string(tag));
    }
    for (int groupTag : {453, 78}) {
        counted_ptr<KOSFieldGroup> group(new KOSFieldGroup(groupTag));
        for (int tag = groupTag + 1; tag <= groupTag + 5; ++tag) {
            if (tag % 2 == 0)
                group->setFieldValue(tag, typed(1, tag));
            else
                group->setFieldValue(tag, "party-" + std::to_string(tag));
        }
        body->addGroup(group);
    }
    return counted_ptr<KOSMessage>(new KOSMessage(body));
}

void warmUpSends();

void BM_gatewaySendMessage(benchmark::State& state) {
    engine();
    setStoring(false);
    warmUpSends();
    KOSEngineProxy& proxy = KOSEngineProxy::getInstance();
    counted_ptr<KOSMessage> message = order();
    for (auto _ : state) benchmark::DoNotOptimize(proxy.sendMessage(ticket, "BENCH", message));
    setStoring(true);
}
BENCHMARK(BM_gatewaySendMessage);

// The same conversion and call written directly against JNI, every id looked up once. As JNI
// asks (and -Xcheck:jni enforces), every call into Java is followed by a check for an exception
// before the next JNI call; the gateway does the same.
class HandWrittenSender {
public:
    explicit HandWrittenSender(JNIEnv* env) : env_(env) {
        builder_ = globalClass(kBuilder);
        bridge_ = globalClass(kBridge);
        construct_ = env->GetMethodID(builder_, "<init>", "()V");
        start_ = env->GetMethodID(builder_, "fieldGroupStartMet", "(I)V");
        end_ = env->GetMethodID(builder_, "fieldGroupEndMet", "(I)V");
        number_ = env->GetMethodID(builder_, "fieldMet", "(IID)V");
        text_ = env->GetMethodID(builder_, "fieldMet", "(IILjava/lang/String;)V");
        result_ = env->GetMethodID(builder_, "getResult", "()Lcom/tavmoor/kosmarin/message/KOSFieldGroup;");
        send_ = env->GetStaticMethodID(bridge_, "sendMessage",
                                       "(Ljava/lang/String;Lcom/tavmoor/kosmarin/message/KOSFieldGroup;J)I");
    }
    ~HandWrittenSender() {
        env_->DeleteGlobalRef(builder_);
        env_->DeleteGlobalRef(bridge_);
    }

    // -1 when Java threw.
    jint send(const char* connection, const KOSFieldGroup& group) {
        jint id = -1;
        jobject builder = env_->NewObject(builder_, construct_);
        if (!failed() && walk(builder, group)) {
            jobject built = env_->CallObjectMethod(builder, result_);
            if (!failed()) {
                jstring name = env_->NewStringUTF(connection);
                id = env_->CallStaticIntMethod(bridge_, send_, name, built, static_cast<jlong>(-1));
                if (failed()) id = -1;
                env_->DeleteLocalRef(name);
            }
            env_->DeleteLocalRef(built);
        }
        if (failed()) env_->ExceptionClear();
        env_->DeleteLocalRef(builder);
        return id;
    }

private:
    jclass globalClass(const char* name) {
        jclass local = env_->FindClass(name);
        auto global = static_cast<jclass>(env_->NewGlobalRef(local));
        env_->DeleteLocalRef(local);
        return global;
    }

    bool failed() { return env_->ExceptionCheck() == JNI_TRUE; }

    // false when Java threw; the exception stays pending.
    bool walk(jobject builder, const KOSFieldGroup& group) {
        env_->CallVoidMethod(builder, start_, group.getGroupTag());
        if (failed()) return false;
        for (auto groups = group.groupIterator(); groups->hasNext(); groups->toNext())
            if (!walk(builder, *groups->current())) return false;
        for (auto fields = group.fieldIterator(); fields->hasNext(); fields->toNext()) {
            const KOSField& field = *fields->current();
            if (Value::canHaveNumericRepresentation(field.getType())) {
                env_->CallVoidMethod(builder, number_, field.getType(), field.getTag(),
                                     field.getValue().getDoubleValue());
            } else {
                jstring text = env_->NewStringUTF(field.getValue().getStringValue().c_str());
                if (failed()) return false;
                env_->CallVoidMethod(builder, text_, field.getType(), field.getTag(), text);
                env_->DeleteLocalRef(text);
            }
            if (failed()) return false;
        }
        env_->CallVoidMethod(builder, end_, group.getGroupTag());
        return !failed();
    }

    JNIEnv* env_;
    jclass builder_, bridge_;
    jmethodID construct_, start_, end_, number_, text_, result_, send_;
};

// Both send roads, in turn, for kWarmUp; once per process.
void warmUpSends() {
    static bool warm = false;
    if (warm) return;
    warm = true;
    KOSEngineProxy& proxy = KOSEngineProxy::getInstance();
    HandWrittenSender sender(engine().operator->());
    counted_ptr<KOSMessage> message = order();
    const auto end = std::chrono::steady_clock::now() + kWarmUp;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 100; ++i) {
            benchmark::DoNotOptimize(proxy.sendMessage(ticket, "BENCH", message));
            benchmark::DoNotOptimize(sender.send("BENCH", *message->getFieldGroup()));
        }
    }
}

void BM_handWrittenJni(benchmark::State& state) {
    Java& java = engine();
    setStoring(false);
    warmUpSends();
    HandWrittenSender sender(java.operator->());
    counted_ptr<KOSMessage> message = order();
    for (auto _ : state) benchmark::DoNotOptimize(sender.send("BENCH", *message->getFieldGroup()));
    setStoring(true);
}
BENCHMARK(BM_handWrittenJni);

class CountingListener : public IKOSEventListener {
public:
    void processEvent(counted_ptr<KOSEvent> event) override {
        benchmark::DoNotOptimize(event->getMessage()->getFieldGroup()->getGroupTag());
        count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<long> count{0};
};

// The listener's event native and the walker's natives written directly against JNI, every id
// looked up once: the same Java calls, in the same order, as the gateway's, and the same
// native event handed to the same listener wrapper. Registered in place of the gateway's
// natives while its benchmark runs.
namespace handwritten {

constexpr const char* kListener = "com/tavmoor/kosmarin/engine/cppgate/KOSCppEventListener";
constexpr const char* kWalker = "com/tavmoor/kosmarin/engine/cppgate/KOSCppFieldGroupWalker";

struct Ids {
    jclass walker;
    jmethodID walkerInit, walkThrough, eventMessage, connectionName, messageFields;
};
Ids ids;

struct Builder {
    std::vector<counted_ptr<KOSFieldGroup>> open;
    counted_ptr<KOSFieldGroup> result;
};

Builder& builderOf(jlong handle) { return *reinterpret_cast<Builder*>(handle); }

void JNICALL start(JNIEnv*, jclass, jlong handle, jint tag) {
    Builder& b = builderOf(handle);
    counted_ptr<KOSFieldGroup> group(new KOSFieldGroup(tag));
    if (b.open.empty())
        b.result = group;
    else
        b.open.back()->addGroup(group);
    b.open.push_back(group);
}

void JNICALL numberField(JNIEnv*, jclass, jlong handle, jint type, jint tag, jdouble value, jint) {
    Value v;
    v.setType(type);
    v = value;
    builderOf(handle).open.back()->setFieldValue(tag, v);
}

void JNICALL textField(JNIEnv* env, jclass, jlong handle, jint type, jint tag, jstring value, jint) {
    const char* chars = env->GetStringUTFChars(value, nullptr);
    std::string text(chars, static_cast<std::size_t>(env->GetStringUTFLength(value)));
    env->ReleaseStringUTFChars(value, chars);
    Value v;
    v.setType(type);
    v = text;
    builderOf(handle).open.back()->setFieldValue(tag, v);
}

void JNICALL end(JNIEnv*, jclass, jlong handle, jint) { builderOf(handle).open.pop_back(); }

jobject call(JNIEnv* env, jobject target, jmethodID method) {
    jobject result = env->CallObjectMethod(target, method);
    if (env->ExceptionCheck()) env->ExceptionClear();
    return result;
}

void JNICALL onAppEvent(JNIEnv* env, jobject, jlong handle, jobject event) {
    jobject message = call(env, event, ids.eventMessage);
    auto name = static_cast<jstring>(call(env, message, ids.connectionName));
    const char* chars = env->GetStringUTFChars(name, nullptr);
    std::string connection(chars, static_cast<std::size_t>(env->GetStringUTFLength(name)));
    env->ReleaseStringUTFChars(name, chars);
    jobject fields = call(env, message, ids.messageFields);
    Builder builder;
    jobject walker = env->NewObject(ids.walker, ids.walkerInit, reinterpret_cast<jlong>(&builder));
    env->CallVoidMethod(walker, ids.walkThrough, fields);
    if (env->ExceptionCheck()) env->ExceptionClear();
    for (jobject local : {message, static_cast<jobject>(name), fields, walker}) env->DeleteLocalRef(local);
    counted_ptr<KOSEvent> delivered(new KOSAppMessageEvent(
        connection, counted_ptr<KOSMessage>(new KOSMessage(builder.result))));
    reinterpret_cast<JavaEngineListener*>(handle)->processEvent(delivered);
}

jclass globalClass(JNIEnv* env, const char* name) {
    jclass local = env->FindClass(name);
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

// Registers the hand-written natives; the gateway's come back with restore().
void install(JNIEnv* env) {
    jclass listener = globalClass(env, kListener);
    jclass appEvent = env->FindClass("com/tavmoor/kosmarin/engine/esevent/KOSAppMessageEvent");
    jclass appMessage = env->FindClass("com/tavmoor/kosmarin/message/KOSAppMessage");
    jclass message = env->FindClass("com/tavmoor/kosmarin/message/KOSMessage");
    ids.walker = globalClass(env, kWalker);
    ids.walkerInit = env->GetMethodID(ids.walker, "<init>", "(J)V");
    ids.walkThrough = env->GetMethodID(ids.walker, "walkThrough",
                                       "(Lcom/tavmoor/kosmarin/message/KOSFieldGroup;)V");
    ids.eventMessage = env->GetMethodID(appEvent, "getMessage",
                                        "()Lcom/tavmoor/kosmarin/message/KOSAppMessage;");
    ids.connectionName = env->GetMethodID(appMessage, "connectionName", "()Ljava/lang/String;");
    ids.messageFields = env->GetMethodID(message, "getFields",
                                         "()Lcom/tavmoor/kosmarin/message/KOSFieldGroup;");
    JNINativeMethod listenerNatives[] = {
        {const_cast<char*>("nativeOnAppEvent"), const_cast<char*>("(JLjava/lang/Object;)V"),
         reinterpret_cast<void*>(&onAppEvent)},
    };
    JNINativeMethod walkerNatives[] = {
        {const_cast<char*>("nativeFieldGroupStartMet"), const_cast<char*>("(JI)V"),
         reinterpret_cast<void*>(&start)},
        {const_cast<char*>("nativeFieldMet"), const_cast<char*>("(JIIDI)V"),
         reinterpret_cast<void*>(&numberField)},
        {const_cast<char*>("nativeFieldMet"), const_cast<char*>("(JIILjava/lang/String;I)V"),
         reinterpret_cast<void*>(&textField)},
        {const_cast<char*>("nativeFieldGroupEndMet"), const_cast<char*>("(JI)V"),
         reinterpret_cast<void*>(&end)},
    };
    env->RegisterNatives(listener, listenerNatives, 1);
    env->RegisterNatives(ids.walker, walkerNatives, 4);
    for (jobject local : {static_cast<jobject>(appEvent), static_cast<jobject>(appMessage),
                          static_cast<jobject>(message)})
        env->DeleteLocalRef(local);
    env->DeleteGlobalRef(listener);
}

void restore(Java& java) {
    JavaEngineListener::registerAtJava(java);
    JavaFieldGroupBuilder::registerAtJava(java);
    java->DeleteGlobalRef(ids.walker);
}

}  // namespace handwritten

// A new counting listener of connection gets the batches that fire asks for (fire is given a
// function that fires one batch of events per Java thread, from so many threads), through the
// gateway's natives or the hand-written ones. Returns the number of events delivered.
template <class Fire>
long deliverEvents(const std::string& connection, bool handWritten, Fire fire) {
    constexpr int kBatch = 200;
    KOSEngineProxy& proxy = KOSEngineProxy::getInstance();
    auto* counting = new CountingListener;
    counted_ptr<IKOSEventListener> listener(counting);
    proxy.subscribeDirect(ticket, connection, false, false, false, listener);
    proxy.sendMessage(ticket, connection, order());  // stored, not delivered (no flags)
    Java& java = engine();
    if (handWritten) handwritten::install(java.operator->());
    JavaString name = cToJ(java, connection);
    fire([&](int threads) {
        JavaCall(java, kControl, "fireStored", "(Ljava/lang/String;II)V", name(),
                 static_cast<jint>(threads), static_cast<jint>(kBatch));
    });
    if (handWritten) handwritten::restore(java);
    proxy.unsubscribeDirect(ticket, connection, false, false, false, listener);
    return counting->count.load();
}

// Both event roads, in turn, for kWarmUp; once per process.
void warmUpEvents() {
    static bool warm = false;
    if (warm) return;
    warm = true;
    const auto end = std::chrono::steady_clock::now() + kWarmUp;
    for (bool handWritten = false; std::chrono::steady_clock::now() < end; handWritten = !handWritten) {
        deliverEvents("WARMUP", handWritten, [](auto fireBatch) {
            for (int i = 0; i < 10; ++i) fireBatch(1);
        });
    }
}

// Each iteration is one batch of events per Java thread; items are events delivered.
void eventDelivery(benchmark::State& state, bool handWritten) {
    engine();
    warmUpEvents();
    const int threads = static_cast<int>(state.range(0));
    const std::string connection =
        (handWritten ? "HANDWRITTEN" : "EVENTS") + std::to_string(threads);
    state.SetItemsProcessed(deliverEvents(connection, handWritten, [&](auto fireBatch) {
        for (auto _ : state) fireBatch(threads);
    }));
}

void BM_eventDelivery(benchmark::State& state) { eventDelivery(state, false); }
BENCHMARK(BM_eventDelivery)->Arg(1)->Arg(4)->UseRealTime();

void BM_handWrittenEventDelivery(benchmark::State& state) { eventDelivery(state, true); }
BENCHMARK(BM_handWrittenEventDelivery)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nTime ratios:\n");
    reporter.printRatio("sendMessage through the gateway / hand-written JNI (aim <= 2)",
                        "BM_gatewaySendMessage", "BM_handWrittenJni");
    reporter.printRatio("event delivery, 1 Java thread / hand-written JNI (aim <= 3)",
                        "BM_eventDelivery/1/real_time", "BM_handWrittenEventDelivery/1/real_time");
    // A batch of 4 threads carries four times the events of a batch of one.
    reporter.printRatio("time per event, 4 Java threads / 1 Java thread",
                        "BM_eventDelivery/4/real_time", "BM_eventDelivery/1/real_time", 0.25);
    if (KOSEngineProxy::isInitialized()) KOSEngineProxy::uninitialize();
    return 0;
}
