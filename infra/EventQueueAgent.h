#pragma once

// An event queue, its dispatcher and its thread hooks in one class: a subclass overrides
// processEvent (and cancelEvent, threadStarted, threadStopped) and posts through postEvent.
// The agent traces its steps as debug lines at level 1.
//
// A subclass stops the agent in its own destructor: the dispatcher thread calls the subclass's
// operations until the queue has stopped.

#include <atomic>
#include <string>

#include "infra/EventQueue.h"

class DelegatingDispatcher;
class DelegatingMonitor;

class EventQueueAgent {
public:
    EventQueueAgent(const std::string& name, IQueueStat* stat);
    // Stops dispatching (through the queue's deletion); pending events are dropped.
    virtual ~EventQueueAgent();
    EventQueueAgent(const EventQueueAgent&) = delete;
    EventQueueAgent& operator=(const EventQueueAgent&) = delete;

    virtual void postEvent(void* event);
    // On the dispatcher thread; does nothing here.
    virtual void processEvent(void* event);
    // An event that will not be delivered; traces here.
    virtual void cancelEvent(void* event);
    // On the dispatcher thread when it starts and when it ends; trace here.
    virtual void threadStarted();
    virtual void threadStopped();

    void start();
    void stop();
    void cancelPendingEvents();
    const std::string& getName() const;
    // True between the dispatcher thread's start and stop hooks.
    bool isStarted() const;

private:
    friend class DelegatingMonitor;
    void startingHook();
    void stoppingHook();

    DelegatingDispatcher* dispatcher_;
    DelegatingMonitor* monitor_;
    EventQueue* queue_;
    std::atomic<bool> started_{false};
};
