#include "infra/ManagedThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>

#include "infra/pt/pt.h"

namespace {

// The handshake state of one managed thread. Shared by the thread and by every call waiting on
// it, so that a DELETE_ON_EXIT thread may delete itself while a caller still returns from a wait.
struct Control {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool finished = false;
    bool pauseRequested = false;
    int pauseTimeout = 0;
    bool parked = false;
    // Counts resumes, so that a parked body tells its own resume from a time-out.
    std::uint64_t resumes = 0;

    void set(bool Control::*flag) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
    void waitFor(bool Control::*flag) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this, flag] { return this->*flag; });
    }
    void resume() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!pauseRequested) {
                return;
            }
            pauseRequested = false;
            pauseTimeout = 0;
            ++resumes;
        }
        changed.notify_all();
    }
};

}  // namespace

class ManagedThread::ManagedThreadImpl : public pt::thread {
public:
    ManagedThreadImpl(ManagedThread* owner, int policy)
        : pt::thread(policy == DELETE_ON_EXIT), owner_(owner), policy_(policy) {}

    ~ManagedThreadImpl() override {
        if (policy_ == DELETE_ON_EXIT && owner_ != nullptr) {
            owner_->impl_ = nullptr;
            delete owner_;
        }
        if (policy_ == DELETE_ON_EXIT && startCalled_) {
            // The last thing the thread does: synchronizedStop returns when all is gone.
            control_->set(&Control::finished);
        }
    }

    ManagedThread* owner_;
    int policy_;
    std::shared_ptr<Control> control_ = std::make_shared<Control>();
    // Written by the starting thread only.
    bool startCalled_ = false;
    bool bodyFinishedNormally_ = false;

protected:
    void execute() override {
        control_->set(&Control::started);
        owner_->onExecute();
        bodyFinishedNormally_ = true;
        if (policy_ != DELETE_ON_EXIT) {
            control_->set(&Control::finished);
        }
    }

    void cleanup() override {
        if (!bodyFinishedNormally_) {
            std::cout << "ManagedThreadImpl::cleanup() - THREAD " << getId()
                      << " has exited ABNORMALY\n"
                      << std::flush;
        }
    }
};

ManagedThread::ManagedThread(MemoryPolicy policy) : impl_(new ManagedThreadImpl(this, policy)) {}

ManagedThread::~ManagedThread() {
    if (impl_ == nullptr) {
        return;  // deleted by its own thread, on exit
    }
    if (impl_->policy_ == DELETE_ON_EXIT && impl_->startCalled_) {
        return;  // the thread deletes the implementation
    }
    // The body has returned, but the system thread may still be in its epilogue on impl_.
    if (impl_->startCalled_ && !pt::isCurrentThread(impl_->getId())) {
        impl_->waitfor();
    }
    impl_->owner_ = nullptr;
    delete impl_;
}

void ManagedThread::onExecute() {}

void ManagedThread::synchronizedStart() {
    // Copied first: a DELETE_ON_EXIT thread whose body returns at once deletes impl_.
    const std::shared_ptr<Control> control = impl_->control_;
    impl_->startCalled_ = true;
    impl_->start();
    control->waitFor(&Control::started);
}

void ManagedThread::synchronizedStop() {
    if (!impl_->startCalled_) {
        impl_->signal();
        return;
    }
    const std::shared_ptr<Control> control = impl_->control_;
    impl_->signal();
    // From here on, with DELETE_ON_EXIT, neither this object nor impl_ may be touched.
    control->resume();
    control->waitFor(&Control::finished);
}

void ManagedThread::synchronizedPause() {
    const std::shared_ptr<Control> control = impl_->control_;
    std::unique_lock<std::mutex> lock(control->mutex);
    if (!control->pauseRequested) {
        control->pauseRequested = true;
        control->pauseTimeout = 2147483647;
    }
    // A thread never started has no body to park: answered as for one that has finished.
    if (!impl_->startCalled_) {
        return;
    }
    control->changed.wait(lock, [&control] {
        return control->parked || !control->pauseRequested || control->finished;
    });
}

void ManagedThread::pause(int milliseconds) {
    Control& control = *impl_->control_;
    std::lock_guard<std::mutex> lock(control.mutex);
    if (!control.pauseRequested) {
        control.pauseRequested = true;
        control.pauseTimeout = milliseconds;
    }
}

void ManagedThread::resume() { impl_->control_->resume(); }

void ManagedThread::waitForFinish() { impl_->waitfor(); }

bool ManagedThread::isRequestedToStop() const { return impl_->isSignalled(); }

bool ManagedThread::waitForStopRequest(int milliseconds) {
    return impl_->waitForSignal(milliseconds);
}

bool ManagedThread::isRequestedToPause() const {
    Control& control = *impl_->control_;
    std::lock_guard<std::mutex> lock(control.mutex);
    return control.pauseRequested;
}

void ManagedThread::waitForResume() {
    Control& control = *impl_->control_;
    std::unique_lock<std::mutex> lock(control.mutex);
    if (!control.pauseRequested) {
        return;
    }
    control.parked = true;
    control.changed.notify_all();
    const std::uint64_t resumesBefore = control.resumes;
    const auto resumed = [&control, resumesBefore] { return control.resumes != resumesBefore; };
    if (control.pauseTimeout < 0) {
        control.changed.wait(lock, resumed);
    } else {
        control.changed.wait_for(lock, std::chrono::milliseconds(control.pauseTimeout), resumed);
    }
    control.parked = false;
    control.pauseRequested = false;
    control.pauseTimeout = 0;
}
