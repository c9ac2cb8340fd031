#pragma once

#include "fixapi/counted_ptr.h"

class KOSEvent;
class KOSConnectionStateEvent;

// Receives engine events, on the thread that delivers them (often an engine thread).
class IKOSEventListener {
public:
    IKOSEventListener() = default;
    IKOSEventListener(const IKOSEventListener&) = default;
    IKOSEventListener& operator=(const IKOSEventListener&) = default;
    virtual ~IKOSEventListener();

    // Application and administrative message events.
    virtual void processEvent(counted_ptr<KOSEvent> event) = 0;
    // Connection-state events; ignored unless overridden.
    virtual void processStateEvent(counted_ptr<KOSConnectionStateEvent> event);
};
