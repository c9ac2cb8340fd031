#pragma once

// What the tests see of the fake gateways, which live in libraries loaded with dlopen: the
// calls a gateway received, in order, and a way to hand events to the engine proxy as a
// gateway does. This library is linked by the tests and by the fake gateway libraries, so
// both share one journal.

#include <functional>
#include <string>
#include <vector>

#include "fixapi/KOSEvent.h"
#include "fixapi/counted_ptr.h"

class GatewayProbe {
public:
    GatewayProbe(const GatewayProbe&) = delete;
    GatewayProbe& operator=(const GatewayProbe&) = delete;
    virtual ~GatewayProbe();

    // Through IKOSGateway::eventReceived, in the calling thread.
    virtual void deliver(counted_ptr<KOSEvent> event) = 0;

    // The live fake gateway, or null.
    static GatewayProbe* current();

    // The journal: one line per call, e.g. "pingConnection(u/s, A, 7)".
    static void record(const std::string& call);
    static std::vector<std::string> takeCalls();  // and clear

    // How many calls were inside a gateway at once, at most, since the last reset.
    static void enter();
    static void leave();
    static int maxInside();
    static void resetInside();

    // What a fake gateway's disconnectAdapter does besides recording the call, as an engine's
    // stop waits for its deliveries; nothing when no hook is set (an empty function clears it).
    static void setDisconnectHook(std::function<void()> hook);
    static void disconnecting();

protected:
    GatewayProbe();
};
