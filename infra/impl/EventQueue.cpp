#include "infra/EventQueue.h"

#include "infra/impl/EventQueueImpl.h"

IEventDispatcher::~IEventDispatcher() = default;
void IEventDispatcher::cancelEvent(void*) {}
IEventQueueThreadHooks::~IEventQueueThreadHooks() = default;
IDiagnosable::~IDiagnosable() = default;
bool IQueueStat::isBusy() const { return false; }
bool IQueueStat::isReady() const { return true; }
IEventProvider::~IEventProvider() = default;

// The dispatcher thread of one queue. Joined and deleted by stopDispatching.
class EventQueueThread : public pt::thread {
public:
    EventQueueThread(IEventDispatcher& dispatcher, EventQueueImpl& provider,
                     IEventQueueThreadHooks* hooks)
        : pt::thread(false), dispatcher_(dispatcher), provider_(provider), hooks_(hooks) {}

    // At most one wake-up is ever outstanding: posts that each find the list empty while the
    // thread keeps draining would otherwise pile up counts until the semaphore overflows
    // (fatal) in a queue that runs long enough.
    void wake() {
        if (pt::exchange(&wakePending_, 1) == 0) {
            wakeSemaphore_.release();
        }
    }
    void waitStartedOrStopped() { startedStoppedSemaphore_.wait(-1); }

protected:
    void execute() override {
        if (hooks_ != nullptr) {
            hooks_->dispatcherThreadStartedHook();
        }
        startedStoppedSemaphore_.release();
        // Drain before every wait: events posted before the thread existed, or left behind by
        // an earlier stop, released no wake-up.
        while (!isSignalled()) {
            while (!isSignalled()) {
                try {
                    // Asking whether there is one and taking it under two takes of the lock
                    // would let a cancel in between empty the list, and a null event nobody
                    // posted would be delivered.
                    void* event;
                    if (!provider_.takeEvent(&event)) {
                        break;
                    }
                    dispatcher_.processEvent(event);
                } catch (...) {
                    // The event is lost; the next one is delivered all the same.
                }
            }
            if (isSignalled()) {
                break;
            }
            wakeSemaphore_.wait(-1);
            // Cleared before the drain: a post from here on wakes the thread again.
            pt::exchange(&wakePending_, 0);
        }
        if (hooks_ != nullptr) {
            hooks_->dispatcherThreadStoppedHook();
        }
        startedStoppedSemaphore_.release();
    }

private:
    pt::timedsem wakeSemaphore_{0};
    int wakePending_ = 0;
    pt::timedsem startedStoppedSemaphore_{0};
    IEventDispatcher& dispatcher_;
    EventQueueImpl& provider_;
    IEventQueueThreadHooks* hooks_;
};

EventQueueImpl::EventQueueImpl(IEventDispatcher& dispatcher, const std::string& name,
                               IEventQueueThreadHooks* hooks, IQueueStat* stat)
    : dispatcher_(&dispatcher), name_(name), hooks_(hooks), stat_(stat) {}

EventQueueImpl::~EventQueueImpl() { stopDispatching(); }

void EventQueueImpl::startDispatching() {
    Guard startStop(&startStopLock_);
    EventQueueThread* thread;
    {
        Guard queue(&queueLock_);
        if (thread_ != nullptr) {
            return;
        }
        // Known to posters before it runs, so that no post between here and its first wait
        // goes without a wake-up.
        thread_ = thread = new EventQueueThread(*dispatcher_, *this, hooks_);
    }
    thread->start();
    thread->waitStartedOrStopped();
}

void EventQueueImpl::stopDispatching() {
    Guard startStop(&startStopLock_);
    EventQueueThread* thread;
    {
        Guard queue(&queueLock_);
        thread = thread_;
        thread_ = nullptr;
    }
    if (thread == nullptr) {
        return;
    }
    thread->signal();
    thread->wake();
    thread->waitStartedOrStopped();
    // Deleted only once its system thread has ended.
    thread->waitfor();
    delete thread;
}

void EventQueueImpl::postEvent(void* event) {
    bool mustWait = false;
    {
        Guard queue(&queueLock_);
        const bool wasEmpty = pending_.empty();
        pending_.push_back(event);
        if (stat_ != nullptr) {
            stat_->queueSizeChanged(+1);
            if (stat_->isBusy()) {
                Guard posters(&posterLock_);
                ++waitingPosters_;
                mustWait = true;
            }
        }
        if (wasEmpty && thread_ != nullptr) {
            thread_->wake();
        }
    }
    if (mustWait) {
        posterSemaphore_.wait(-1);
    }
}

bool EventQueueImpl::hasEvents() {
    Guard queue(&queueLock_);
    return !pending_.empty();
}

bool EventQueueImpl::postersToWake() {
    Guard posters(&posterLock_);
    return waitingPosters_ > 0 && stat_->isReady();
}

void EventQueueImpl::wakePosters(bool all) {
    Guard posters(&posterLock_);
    // Counted again under the lock: a cancel may have released everyone since the decision.
    while (waitingPosters_ > 0) {
        --waitingPosters_;
        posterSemaphore_.release();
        if (!all) {
            break;
        }
    }
}

void* EventQueueImpl::nextEvent() {
    void* event = nullptr;
    takeEvent(&event);
    return event;
}

bool EventQueueImpl::takeEvent(void** event) {
    bool wake = false;
    {
        Guard queue(&queueLock_);
        if (pending_.empty()) {
            return false;
        }
        *event = pending_.front();
        pending_.pop_front();
        if (stat_ != nullptr) {
            stat_->queueSizeChanged(-1);
            wake = postersToWake();
        }
    }
    if (wake) {
        wakePosters(false);
    }
    return true;
}

void EventQueueImpl::cancelPendingEvents() {
    bool wake = false;
    {
        Guard queue(&queueLock_);
        // Taken out first: a cancelEvent that posts must not extend the walk.
        std::list<void*> cancelled;
        cancelled.swap(pending_);
        while (!cancelled.empty()) {
            try {
                dispatcher_->cancelEvent(cancelled.front());
            } catch (...) {
                // The events not yet cancelled stay pending, ahead of any posted meanwhile.
                cancelled.pop_front();
                pending_.splice(pending_.begin(), cancelled);
                throw;
            }
            cancelled.pop_front();
        }
        if (stat_ != nullptr) {
            stat_->queueCleared();
            wake = postersToWake();
        }
    }
    if (wake) {
        wakePosters(true);
    }
}

EventQueue::EventQueue(IEventDispatcher& dispatcher, const std::string& name)
    : impl_(new EventQueueImpl(dispatcher, name, nullptr, nullptr)) {}

EventQueue::EventQueue(IEventDispatcher& dispatcher, const std::string& name,
                       IEventQueueThreadHooks& hooks, IQueueStat* stat)
    : impl_(new EventQueueImpl(dispatcher, name, &hooks, stat)) {}

EventQueue::~EventQueue() { delete impl_; }

void EventQueue::dispatcherThreadStartedHook() {}
void EventQueue::dispatcherThreadStoppedHook() {}
void EventQueue::startDispatching() { impl_->startDispatching(); }
void EventQueue::stopDispatching() { impl_->stopDispatching(); }
void EventQueue::postEvent(void* event) { impl_->postEvent(event); }
void EventQueue::cancelPendingEvents() { impl_->cancelPendingEvents(); }
const std::string& EventQueue::getName() const { return impl_->getName(); }
