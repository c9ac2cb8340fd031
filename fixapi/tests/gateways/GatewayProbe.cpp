/*
 * Holds the state that tests and fake gateways share: the journal, the live gateway, the
 * concurrency counters and the disconnect hook. Gateways write to it from the threads that call
 * them, so the journal and hook have a mutex each and the rest is atomic. Tests empty the journal
 * and reset the counters between cases.
 */
#include "GatewayProbe.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace {

std::mutex journalMutex;
std::vector<std::string> journal;
std::atomic<GatewayProbe*> live{nullptr};
std::atomic<int> inside{0};
std::atomic<int> most{0};
std::mutex hookMutex;
std::function<void()> disconnectHook;

}  // namespace

GatewayProbe::GatewayProbe() { live.store(this); }

GatewayProbe::~GatewayProbe() {
    GatewayProbe* self = this;
    // Clears the entry only if it still names this object, so an older gateway destroyed late does
    // not unregister a newer one.
    live.compare_exchange_strong(self, nullptr);
}

GatewayProbe* GatewayProbe::current() { return live.load(); }

void GatewayProbe::record(const std::string& call) {
    std::lock_guard<std::mutex> lock(journalMutex);
    journal.push_back(call);
}

std::vector<std::string> GatewayProbe::takeCalls() {
    std::lock_guard<std::mutex> lock(journalMutex);
    std::vector<std::string> calls;
    calls.swap(journal);
    return calls;
}

void GatewayProbe::enter() {
    const int now = inside.fetch_add(1) + 1;
    int seen = most.load();
    // A failed exchange reloads seen, so the loop ends once the maximum is at least now.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
}

void GatewayProbe::leave() { inside.fetch_sub(1); }
int GatewayProbe::maxInside() { return most.load(); }

void GatewayProbe::resetInside() {
    inside.store(0);
    most.store(0);
}

void GatewayProbe::setDisconnectHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    disconnectHook = std::move(hook);
}

void GatewayProbe::disconnecting() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        // Copied so that the hook runs without the lock and may itself call setDisconnectHook.
        hook = disconnectHook;
    }
    if (hook) hook();
}
