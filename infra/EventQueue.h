#pragma once

// Event queues: producers post opaque events (void*) from any thread; one dispatcher thread per
// queue hands them, in posting order, to a dispatcher object. Queue statistics may make posters
// wait while they report the consumer busy (back-pressure).

#include <string>

class EventQueueImpl;

// Receives the events of one queue on its dispatcher thread.
class IEventDispatcher {
public:
    virtual ~IEventDispatcher();
    // One event, on the dispatcher thread, with no queue lock held. An exception is swallowed:
    // the event is lost and dispatching goes on.
    virtual void processEvent(void* event) = 0;
    // An event that will not be delivered (cancelPendingEvents); the place to release it.
    virtual void cancelEvent(void* event);
};

// Called on the dispatcher thread when it starts and when it ends.
class IEventQueueThreadHooks {
public:
    virtual ~IEventQueueThreadHooks();
    virtual void dispatcherThreadStartedHook() = 0;
    virtual void dispatcherThreadStoppedHook() = 0;
};

// What a diagnosable object tells about itself; the event queue never asks.
class IDiagnosable {
public:
    virtual ~IDiagnosable();
    virtual std::string getDiagnosticName() const = 0;
    virtual std::string getDiagnosticState() const = 0;
    virtual void resetDiagnostics() = 0;

protected:
    IDiagnosable() = default;
};

// Statistics of one queue. Called under the queue's lock, from posters and the dispatcher.
class IQueueStat : public IDiagnosable {
public:
    // +1 per posted event, -1 per event taken for delivery.
    virtual void queueSizeChanged(int change) = 0;
    // After the pending events were cancelled.
    virtual void queueCleared() = 0;
    // While true, every post blocks its poster ...
    virtual bool isBusy() const;
    // ... until an event is taken while this is true (one poster per event), or the pending
    // events are cancelled (all posters).
    virtual bool isReady() const;

protected:
    IQueueStat() = default;
};

// The queue as the dispatcher thread sees it.
class IEventProvider {
public:
    virtual ~IEventProvider();
    virtual bool hasEvents() = 0;
    // Takes the first pending event; nullptr when there is none.
    virtual void* nextEvent() = 0;
};

// A queue with its dispatcher thread. Events may be posted whether or not the queue is
// dispatching; those pending when dispatching starts are delivered first.
class EventQueue {
public:
    // The dispatcher (and hooks and statistics) are not owned and must outlive the queue.
    EventQueue(IEventDispatcher& dispatcher, const std::string& name);
    EventQueue(IEventDispatcher& dispatcher, const std::string& name,
               IEventQueueThreadHooks& hooks, IQueueStat* stat);
    // Stops dispatching, then drops pending events without cancelling them.
    virtual ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Empty; the queue does not call them.
    virtual void dispatcherThreadStartedHook();
    virtual void dispatcherThreadStoppedHook();

    // Creates the dispatcher thread when there is none; returns after the thread has called
    // dispatcherThreadStartedHook. A second call does nothing.
    void startDispatching();
    // Stops and ends the dispatcher thread (after the event being delivered, if any, and
    // dispatcherThreadStoppedHook); pending events stay. Does nothing when not dispatching.
    // Not from the dispatcher thread itself.
    void stopDispatching();
    // Appends an event; may block the poster while the statistics report busy.
    void postEvent(void* event);
    // Calls the dispatcher's cancelEvent for each pending event in order and empties the queue;
    // releases every blocked poster when the statistics report ready.
    void cancelPendingEvents();
    const std::string& getName() const;

private:
    EventQueueImpl* impl_;
};
