#pragma once

// The insides of EventQueue: the pending list under the queue lock, the dispatcher thread, and
// the posters blocked by back-pressure.
//
// Lock order: the start/stop lock, then the queue lock, then the poster lock; posters wait on
// the poster semaphore only after leaving every lock.

#include <list>
#include <string>

#include "infra/EventQueue.h"
#include "infra/Mutex.h"
#include "infra/pt/pt.h"

class EventQueueThread;

class EventQueueImpl : public IEventProvider {
public:
    EventQueueImpl(IEventDispatcher& dispatcher, const std::string& name,
                   IEventQueueThreadHooks* hooks, IQueueStat* stat);
    ~EventQueueImpl() override;

    void startDispatching();
    void stopDispatching();
    void postEvent(void* event);
    void cancelPendingEvents();
    const std::string& getName() const { return name_; }

    bool hasEvents() override;
    void* nextEvent() override;
    // Takes the first pending event into *event in one step under the queue lock; false, and
    // *event untouched, when there is none. What the dispatcher thread uses: a posted event
    // may itself be null.
    bool takeEvent(void** event);

private:
    // Under the queue lock.
    bool postersToWake();
    // Releases one blocked poster, or all of them.
    void wakePosters(bool all);

    IEventDispatcher* dispatcher_;
    std::string name_;
    AutoMutex queueLock_;
    std::list<void*> pending_;
    // Changes under the queue lock (and the start/stop lock); null while not dispatching.
    EventQueueThread* thread_ = nullptr;
    IEventQueueThreadHooks* hooks_;
    IQueueStat* stat_;
    AutoMutex posterLock_;
    int waitingPosters_ = 0;
    pt::timedsem posterSemaphore_{0};
    // One start or stop at a time, so that a queue never has two dispatcher threads.
    AutoMutex startStopLock_;
};
