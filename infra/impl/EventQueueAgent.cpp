#include "infra/EventQueueAgent.h"

#include "infra/Logger.h"
#include "infra/UtilityFunctions.h"

namespace {

// One debug line at level 1 per trace, from a logger of its own: the agent's threads trace at
// once, and a logger's buffer belongs to one thread. Never throws: when the native log level
// cannot be bound, the trace is dropped and the agent goes on (this runs in destructors and on
// the dispatcher thread's hooks).
void trace(const char* text) noexcept {
    try {
        Logger log(1);
        log << "[" << UtilityFunctions::getSmartThreadId() << "] [" << TimeStamp(0).str()
            << "] " << text;
    } catch (...) {
    }
}

}  // namespace

class DelegatingDispatcher : public IEventDispatcher {
public:
    explicit DelegatingDispatcher(EventQueueAgent* agent) : agent_(agent) {}
    void processEvent(void* event) override { agent_->processEvent(event); }
    void cancelEvent(void* event) override { agent_->cancelEvent(event); }

private:
    EventQueueAgent* agent_;
};

class DelegatingMonitor : public IEventQueueThreadHooks {
public:
    explicit DelegatingMonitor(EventQueueAgent* agent) : agent_(agent) {}
    void dispatcherThreadStartedHook() override { agent_->startingHook(); }
    void dispatcherThreadStoppedHook() override { agent_->stoppingHook(); }

private:
    EventQueueAgent* agent_;
};

EventQueueAgent::EventQueueAgent(const std::string& name, IQueueStat* stat)
    : dispatcher_(new DelegatingDispatcher(this)),
      monitor_(new DelegatingMonitor(this)),
      queue_(new EventQueue(*dispatcher_, name, *monitor_, stat)) {}

EventQueueAgent::~EventQueueAgent() {
    trace("+ EventQueueAgent::~EventQueueAgent\n");
    trace("- EventQueueAgent::~EventQueueAgent\n");
    delete queue_;
    delete monitor_;
    delete dispatcher_;
}

void EventQueueAgent::postEvent(void* event) { queue_->postEvent(event); }

void EventQueueAgent::processEvent(void*) {}

void EventQueueAgent::cancelEvent(void*) { trace("EventQueueAgent::cancelEvent()\n"); }

void EventQueueAgent::threadStarted() {
    trace("+ EventQueueAgent::threadStarted\n");
    trace("- EventQueueAgent::threadStarted\n");
}

void EventQueueAgent::threadStopped() {
    trace("+ EventQueueAgent::threadStopped\n");
    trace("- EventQueueAgent::threadStopped\n");
}

void EventQueueAgent::start() {
    trace("+ starting event queue\n");
    queue_->startDispatching();
    trace("- starting event queue\n");
}

void EventQueueAgent::stop() {
    trace("+ stopping event queue\n");
    queue_->stopDispatching();
    trace("- stopping event queue\n");
}

void EventQueueAgent::cancelPendingEvents() { queue_->cancelPendingEvents(); }

const std::string& EventQueueAgent::getName() const { return queue_->getName(); }

bool EventQueueAgent::isStarted() const { return started_.load(); }

void EventQueueAgent::startingHook() {
    trace("+ startingHook\n");
    threadStarted();
    started_.store(true);
    trace("- startingHook\n");
}

void EventQueueAgent::stoppingHook() {
    trace("+ stopping hook\n");
    threadStopped();
    started_.store(false);
    trace("- stopping hook\n");
}
