// KOSEngineProxy::sendMessage on a gateway that does nothing, against a direct virtual call
// of the same gateway: the cost of the proxy's forwarding and call mutex. Prints the ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "fixapi/KOSEngineProxy.h"
#include "fixapi/KOSGuaranteedEngineMessageListener.h"

namespace {

class Provider : public IKOSEngineConfigProvider {
public:
    const std::string& getAdapterKind() const override { return kind_; }

private:
    std::string kind_ = "noop";
};

// Every operation returns at once.
class NoOpGateway : public KOSGatewayBase {
public:
    explicit NoOpGateway(bool threadSafe)
        : KOSGatewayBase(counted_ptr<IKOSEngineConfigProvider>(new Provider)),
          threadSafe_(threadSafe) {}

    void connectAdapter() override {}
    void disconnectAdapter() override {}
    bool isThreadSafe() override { return threadSafe_; }
    KOSGMLAdapterFactory& getGMLAdapterFactory() override { return factory_; }

    void connect(const UserTicket&, const std::string&, counted_ptr<KOSFieldGroup>) override {}
    void connect(const UserTicket&, const std::string&) override {}
    void disconnect(const UserTicket&, const std::string&, const std::string&) override {}
    void resetConnection(const UserTicket&, const std::string&) override {}
    bool pingConnection(const UserTicket&, const std::string&, long) override { return true; }
    bool isConnected(const UserTicket&, const std::string&) override { return true; }
    void getConnectionNameList(const UserTicket&, std::vector<std::string>&) override {}
    void subscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                         counted_ptr<KOSGuaranteedEngineMessageListener>&) override {}
    void subscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                         counted_ptr<IKOSEventListener>&) override {}
    void unsubscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                           counted_ptr<KOSGuaranteedEngineMessageListener>&) override {}
    void unsubscribeDirect(const UserTicket&, const std::string&, bool, bool, bool,
                           counted_ptr<IKOSEventListener>&) override {}
    void destroyDirectSubscriber(counted_ptr<KOSGuaranteedEngineMessageListener>&) override {}
    void destroyDirectSubscriber(counted_ptr<IKOSEventListener>&) override {}
    long sendAdminMessage(const UserTicket&, const std::string&, const std::string&) override {
        return 0;
    }
    long sendAdminMessage(const UserTicket&, const std::string&,
                          counted_ptr<KOSMessage>) override {
        return 0;
    }
    long resendMessages(const UserTicket&, const std::string&, const infra::Time&,
                        const infra::Time&, const std::string&) override {
        return 0;
    }
    MessageVector& retrieveMessagesByDateRange(const UserTicket&, const std::string&,
                                               MessageVector& m, long, const infra::Time&,
                                               const infra::Time&, const std::string&,
                                               bool) override {
        return m;
    }
    MessageVector& retrieveMessagesByDateRange(const UserTicket&, const std::string&,
                                               MessageVector& m, const infra::Time&,
                                               const infra::Time&, const std::string&,
                                               bool) override {
        return m;
    }
    MessageVector& retrieveMessagesByIdRange(const UserTicket&, const std::string&,
                                             MessageVector& m, long, long, long,
                                             const std::string&, bool) override {
        return m;
    }
    MessageVector& retrieveMessagesByIdSet(const UserTicket&, const std::string&,
                                           MessageVector& m, long, const std::vector<int>&,
                                           const std::string&, bool) override {
        return m;
    }
    MessageVector& retrieveMessagesByQuery(const UserTicket&, const std::string&,
                                           MessageVector& m, long, const std::string&,
                                           const std::string&, bool) override {
        return m;
    }
    MessageVector& retrieveMessageChain(const UserTicket&, const std::string&, MessageVector& m,
                                        const std::vector<int>&, const std::vector<std::string>&,
                                        bool) override {
        return m;
    }
    MessageVector& retrieveMessagesForResend(const UserTicket&, const std::string&,
                                             MessageVector& m, long, long,
                                             const std::string&) override {
        return m;
    }
    std::vector<std::vector<std::string>>& retrieveMessageLogData(
        const UserTicket&, const std::string&, long, const std::string&, const std::string&,
        const std::string&, std::vector<std::vector<std::string>>& rows) override {
        return rows;
    }
    long updateMessageLogData(const UserTicket&, const std::string&, long, const std::string&,
                              const std::string&) override {
        return 0;
    }
    long insertMessageLogData(const UserTicket&, const std::string&,
                              const MessageVector&) override {
        return 0;
    }
    long deleteMessageLogData(const UserTicket&, const std::string&, long,
                              const std::string&) override {
        return 0;
    }
    const counted_ptr<KOSConnectionState> getConnectionState(const UserTicket&,
                                                             const std::string&) const override {
        return counted_ptr<KOSConnectionState>();
    }
    std::vector<int> getMessageIds(const UserTicket&, const std::string&, long, bool) override {
        return {};
    }
    std::string getConnectionProperties(const UserTicket&, const std::string&) override {
        return {};
    }
    long sendMessage(const UserTicket&, const std::string&, const std::string&) override {
        return 0;
    }
    long sendMessage(const UserTicket&, const std::string&, counted_ptr<KOSMessage>) override {
        return ++sent_;
    }
    void sendMultipleMessages(const UserTicket&, const std::string&,
                              const MessageVector&) override {}
    long postInternalMessage(const UserTicket&, const std::string&, const std::string&) override {
        return 0;
    }
    long postInternalMessage(const UserTicket&, const std::string&,
                             counted_ptr<KOSMessage>) override {
        return 0;
    }
    void postMultipleInternalMessages(const UserTicket&, const std::string&,
                                      const MessageVector&) override {}
    long long getMillisTime(const UserTicket&) override { return 0; }

private:
    bool threadSafe_;
    long sent_ = 0;
    KOSGMLAdapterFactory factory_;
};

class Factory : public IKOSGatewayFactory {
public:
    explicit Factory(bool threadSafe) : threadSafe_(threadSafe) {}
    counted_ptr<IKOSGateway> createGateway(counted_ptr<IKOSEngineConfigProvider>) override {
        return counted_ptr<IKOSGateway>(new NoOpGateway(threadSafe_));
    }

private:
    bool threadSafe_;
};

const UserTicket ticket("bench", "bench");
const std::string connection = "A";

counted_ptr<KOSMessage> order() {
    return counted_ptr<KOSMessage>(new KOSMessage(
        counted_ptr<KOSFieldGroup>(new KOSFieldGroup(KOS::MSGTYPE_NEW_ORDER_SINGLE))));
}

void DirectVirtualCall(benchmark::State& state) {
    NoOpGateway gateway(false);
    IKOSEngine* engine = &gateway;
    counted_ptr<KOSMessage> message = order();
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine);
        benchmark::DoNotOptimize(engine->sendMessage(ticket, connection, message));
    }
}
BENCHMARK(DirectVirtualCall);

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

// Prints as usual and keeps each benchmark's CPU time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpuTimes;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto direct = reporter.cpuTimes.find("DirectVirtualCall");
    if (direct == reporter.cpuTimes.end() || direct->second <= 0) return 0;
    for (const char* name : {"ProxyWithCallMutex", "ProxyThreadSafeGateway"}) {
        const auto proxy = reporter.cpuTimes.find(name);
        if (proxy == reporter.cpuTimes.end()) continue;
        std::printf("%s / DirectVirtualCall: %.2f\n", name, proxy->second / direct->second);
    }
    return 0;
}
