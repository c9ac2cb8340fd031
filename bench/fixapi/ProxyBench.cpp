// KOSEngineProxy::sendMessage on a gateway that does nothing, against a direct virtual call
// of the same gateway: the cost of the proxy's forwarding and call mutex. Prints the ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/RatioReporter.h"
#include "NoOpGateway.h"

namespace {

using noop_gateway::Factory;
using noop_gateway::NoOpGateway;
using noop_gateway::Provider;

// The ticket and connection name are built once, at namespace scope, so that making their strings
// is not part of any timed loop.
const UserTicket ticket("bench", "bench");
const std::string connection = "A";

// Only the message type is set, as the gateway never looks inside. Callers build the order before
// their loop, which keeps its allocations out of the time.
counted_ptr<KOSMessage> order() {
    return counted_ptr<KOSMessage>(new KOSMessage(
        counted_ptr<KOSFieldGroup>(new KOSFieldGroup(KOS::MSGTYPE_NEW_ORDER_SINGLE))));
}

void DirectVirtualCall(benchmark::State& state) {
    NoOpGateway gateway(false);
    IKOSEngine* engine = &gateway;
    counted_ptr<KOSMessage> message = order();
    for (auto _ : state) {
        // Makes the compiler treat the pointer as possibly changed, so it can't work out the
        // object's type and replace the virtual call with a direct or inlined one.
        benchmark::DoNotOptimize(engine);
        benchmark::DoNotOptimize(engine->sendMessage(ticket, connection, message));
    }
}
BENCHMARK(DirectVirtualCall);

// The proxy must be initialized before getInstance is used, and is uninitialized after the loop so
// that the next benchmark can install a gateway with the other flag.
void proxySend(benchmark::State& state, bool threadSafe) {
    KOSEngineProxy::initialize(counted_ptr<IKOSEngineConfigProvider>(new Provider),
                               counted_ptr<IKOSGatewayFactory>(new Factory(threadSafe)));
    counted_ptr<KOSMessage> message = order();
    KOSEngineProxy& proxy = KOSEngineProxy::getInstance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(proxy.sendMessage(ticket, connection, message));
    }
    KOSEngineProxy::uninitialize();
}

void ProxyWithCallMutex(benchmark::State& state) { proxySend(state, false); }
BENCHMARK(ProxyWithCallMutex);

void ProxyThreadSafeGateway(benchmark::State& state) { proxySend(state, true); }
BENCHMARK(ProxyThreadSafeGateway);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Must come before the ratios, which are looked up by the names of the registered functions.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTime ratios:\n");
    reporter.printRatio("sendMessage through the proxy / direct virtual call", "ProxyWithCallMutex",
                        "DirectVirtualCall");
    reporter.printRatio("the same with a thread-safe gateway / direct virtual call",
                        "ProxyThreadSafeGateway", "DirectVirtualCall");
    return 0;
}
