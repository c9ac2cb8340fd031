/*
 * Each test starts with an empty journal and zeroed concurrency counters, and ends by trying to
 * bring the proxy down. A test calls initialize, attaches listeners with subscribed, then drives
 * the proxy directly or pushes events in through deliver, which goes by the live gateway. The
 * journal is shared by the whole process, so initialize empties it too, leaving a test only the
 * calls that follow.
 */
#pragma once

// What the engine proxy's tests share: a fixture that leaves the proxy uninitialised and
// the probe's journal empty, and a listener that records what it receives.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixapi/KOSEngineProxy.h"
#include "infra/InfraException.h"
#include "gateways/GatewayProbe.h"

namespace proxytest {

using Calls = std::vector<std::string>;

inline const UserTicket ticket("u", "s");

inline std::string address(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

inline counted_ptr<KOSMessage> messageOfType(const std::string& type) {
    return counted_ptr<KOSMessage>(
        new KOSMessage(counted_ptr<KOSFieldGroup>(new KOSFieldGroup(type))));
}

// Records the events it receives; optionally runs an action inside processEvent.
class RecordingListener : public IKOSEventListener {
public:
    void processEvent(counted_ptr<KOSEvent> event) override {
        events.push_back(event->getConnectionName() + (event->isAdmin() ? " admin" : " app"));
        if (action) action(event);
    }
    void processStateEvent(counted_ptr<KOSConnectionStateEvent> event) override {
        events.push_back(event->getConnectionName() + " state");
    }

    std::vector<std::string> events;
    std::function<void(counted_ptr<KOSEvent>)> action;
};

class EngineProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        GatewayProbe::takeCalls();
        GatewayProbe::resetInside();
    }

    void TearDown() override {
        // An InfraException from uninitialize is swallowed and the call repeated while the proxy
        // still reports itself initialised. Three attempts at most, so a lasting failure cannot
        // loop for ever.
        for (int attempt = 0; attempt < 3 && KOSEngineProxy::isInitialized(); ++attempt) {
            try {
                KOSEngineProxy::uninitialize();
            } catch (const InfraException&) {
            }
        }
        GatewayProbe::takeCalls();
    }

    static KOSEngineProxy& proxy() { return KOSEngineProxy::getInstance(); }

    static void initialize(const std::string& address) {
        KOSEngineProxy::initialize(Url(address));
        GatewayProbe::takeCalls();
    }

    // Takes ownership of the raw event. A gateway must be live, since current() is null otherwise.
    static void deliver(KOSEvent* event) {
        GatewayProbe::current()->deliver(counted_ptr<KOSEvent>(event));
    }

    // raw receives a view without ownership: it is valid only while the returned pointer or
    // another counted_ptr holds the listener.
    static counted_ptr<IKOSEventListener> subscribed(const std::string& connection,
                                                     const std::string& type,
                                                     RecordingListener** raw = nullptr) {
        auto* listener = new RecordingListener;
        counted_ptr<IKOSEventListener> held(listener);
        proxy().subscribe(ticket, held, connection, type);
        if (raw != nullptr) *raw = listener;
        return held;
    }
};

}  // namespace proxytest
