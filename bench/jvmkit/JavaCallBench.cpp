// The cost of jvmkit's convenience: a call by class, method name and signature with a String
// argument and result, against the same call by hand with cached class and method ids; and a
// caller that is attached already, against one that attaches (with the attach hook) and
// detaches for every call.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "jvmkit/JVMOptions.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

namespace {

constexpr const char* kTestControl = "com/tavmoor/testing/TestControl";
constexpr const char* kEchoString = "(Ljava/lang/String;)Ljava/lang/String;";

// Creates the JVM once, then detaches the main thread, so that each benchmark decides whether
// its caller is attached.
void ensureJvm() {
    static const bool created = [] {
        static JVMOptions options;
        options.add(std::string("-Djava.class.path=") + KOS_JAVAENGINE_JAR);
        options.add("-Xrs");
        static Java creator(options);
        JavaVM* vm = nullptr;
        creator->GetJavaVM(&vm);
        vm->DetachCurrentThread();
        return true;
    }();
    (void)created;
}

void BM_javaCallByNames(benchmark::State& state) {
    ensureJvm();
    Java java;
    const std::string text = "benchmark text";
    for (auto _ : state) {
        std::string result;
        JavaCall(&result, java, kTestControl, "echoString", kEchoString, cToJ(java, text)());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_javaCallByNames);

void BM_byHandCachedIds(benchmark::State& state) {
    ensureJvm();
    Java java;
    JNIEnv* env = java.operator->();
    jclass local = env->FindClass(kTestControl);
    auto cls = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    jmethodID echo = env->GetStaticMethodID(cls, "echoString", kEchoString);
    const std::string text = "benchmark text";
    for (auto _ : state) {
        jstring argument = env->NewStringUTF(text.c_str());
        auto returned = static_cast<jstring>(env->CallStaticObjectMethod(cls, echo, argument));
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            state.SkipWithError("Java exception");
            break;
        }
        const char* chars = env->GetStringUTFChars(returned, nullptr);
        std::string result(chars);
        env->ReleaseStringUTFChars(returned, chars);
        env->DeleteLocalRef(returned);
        env->DeleteLocalRef(argument);
        benchmark::DoNotOptimize(result);
    }
    env->DeleteGlobalRef(cls);
}
BENCHMARK(BM_byHandCachedIds);

void BM_attachedCaller(benchmark::State& state) {
    ensureJvm();
    Java keepsAttached;
    for (auto _ : state) {
        Java java;
        jint result = 0;
        JavaCall(&result, java, kTestControl, "echoInt", "(I)I", 1);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_attachedCaller);

void BM_unattachedCaller(benchmark::State& state) {
    ensureJvm();
    for (auto _ : state) {
        Java java;  // attach, run the attach hook; detached again at the end of the iteration
        jint result = 0;
        JavaCall(&result, java, kTestControl, "echoInt", "(I)I", 1);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_unattachedCaller);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nTime ratios:\n");
    reporter.printRatio("JavaCall by names / by hand with cached ids", "BM_javaCallByNames",
                        "BM_byHandCachedIds");
    reporter.printRatio("unattached caller / attached caller", "BM_unattachedCaller",
                        "BM_attachedCaller");
    return 0;
}
