#include "infra/pt/pt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace pt {

// ---- atomic words ----------------------------------------------------------------------

namespace {

// 29, a prime: word addresses are multiples of 4 or 8 and would crowd onto few entries of a
// power-of-two table.
constexpr unsigned kLockCount = 29;
std::mutex lockTable[kLockCount];

std::mutex& lockFor(const void* word) {
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(word));
    return lockTable[address % kLockCount];
}

}  // namespace

int liveObjectCount = 0;

int exchange(int* target, int value) {
    std::lock_guard<std::mutex> guard(lockFor(target));
    const int previous = *target;
    *target = value;
    return previous;
}

void* exchange(void** target, void* value) {
    std::lock_guard<std::mutex> guard(lockFor(target));
    void* previous = *target;
    *target = value;
    return previous;
}

int increment(int* target) {
    std::lock_guard<std::mutex> guard(lockFor(target));
    return ++*target;
}

int decrement(int* target) {
    std::lock_guard<std::mutex> guard(lockFor(target));
    return --*target;
}

int load(const int* target) {
    std::lock_guard<std::mutex> guard(lockFor(target));
    return *target;
}

// ---- fatal path ------------------------------------------------------------------------

namespace {
std::atomic<FatalErrorHandler> installedHandler{&defaultFatalErrorHandler};
}

void defaultFatalErrorHandler(int code, const char* message) {
    char text[2048];
    int length = std::snprintf(text, sizeof text - 1, "Internal error: Fatal [%05x]: %s",
                               static_cast<unsigned>(code), message != nullptr ? message : "");
    length = std::clamp(length, 0, static_cast<int>(sizeof text) - 2);
    text[length++] = '\n';
    // write(2), not stdio: the process ends with _exit right after, and another thread may hold
    // the stdio lock.
    for (const char* next = text; length > 0;) {
        const ssize_t written = ::write(STDERR_FILENO, next, static_cast<size_t>(length));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        next += written;
        length -= static_cast<int>(written);
    }
}

void fatalError(int code, const char* message) {
    if (const FatalErrorHandler handler = installedHandler.load()) {
        handler(code, message);
    }
    ::_exit(code);
}

FatalErrorHandler setFatalErrorHandler(FatalErrorHandler handler) {
    return installedHandler.exchange(handler);
}

FatalErrorHandler getFatalErrorHandler() { return installedHandler.load(); }

void sleep(int milliseconds) {
    // sleep_for resumes after a signal until the whole time has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(milliseconds, 0)));
}

unsigned currentThreadId() { return static_cast<unsigned>(::gettid()); }

bool isCurrentThread(unsigned id) { return id == currentThreadId(); }

// ---- unknown ---------------------------------------------------------------------------

unknown::unknown() { increment(&liveObjectCount); }

unknown::~unknown() { decrement(&liveObjectCount); }

// ---- timedsem --------------------------------------------------------------------------

namespace {
constexpr int kMaximumCount = 65535;
}

struct timedsem::State {
    std::mutex mutex;
    // Waits on steady_clock, which libstdc++ maps to CLOCK_MONOTONIC: a change of the wall
    // clock neither stretches nor cuts a time-out.
    std::condition_variable available;
    int count;
};

timedsem::timedsem(int initialCount) {
    if (initialCount < 0 || initialCount > kMaximumCount) {
        fatalError(FATAL_SEMAPHORE, "Timed semaphore failed");
    }
    state_ = std::make_shared<State>();
    state_->count = initialCount;
}

timedsem::~timedsem() = default;

bool timedsem::wait(int milliseconds) { return share().wait(milliseconds); }

void timedsem::release() { share().release(); }

bool timedsem::ref::wait(int milliseconds) {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    const auto obtainable = [&state] { return state.count > 0; };
    if (milliseconds < 0) {
        state.available.wait(lock, obtainable);
    } else if (!state.available.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                         obtainable)) {
        return false;
    }
    --state.count;
    return true;
}

void timedsem::ref::release() {
    State& state = *state_;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.count == kMaximumCount) {
            fatalError(FATAL_SEMAPHORE, "Timed semaphore failed");
        }
        ++state.count;
    }
    state.available.notify_one();
}

// ---- thread ----------------------------------------------------------------------------

namespace {

// The hand-over between start() and the new thread: the body runs only after start() has stored
// id and handle, so an autofree thread cannot delete itself while start() still writes to it.
struct StartGate {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned id = 0;
    bool go = false;
};

struct StartArgument {
    thread* self;
    std::shared_ptr<StartGate> gate;
};

}  // namespace

thread::thread(bool autofree) : autofree_(autofree) {}

thread::~thread() {
    // An autofree thread was let go of at its start.
    if (exchange(&released_, 1) == 0 && handle_ != 0 && !autofree_) {
        ::pthread_detach(handle_);
    }
}

void thread::cleanup() {}

void thread::start() {
    if (exchange(&running_, 1) != 0) {
        return;
    }
    auto gate = std::make_shared<StartGate>();
    auto* argument = new StartArgument{this, gate};
    pthread_t handle;
    if (::pthread_create(&handle, nullptr, &thread::threadProc, argument) != 0) {
        delete argument;
        fatalError(FATAL_THREAD_CREATE, "CreateThread() failed");
    }
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->changed.wait(lock, [&gate] { return gate->id != 0; });
    id_ = gate->id;
    handle_ = handle;
    if (autofree_) {
        // Nobody joins an autofree thread: let the system reclaim it when it ends.
        ::pthread_detach(handle);
    }
    gate->go = true;
    gate->changed.notify_all();
}

void* thread::threadProc(void* raw) {
    thread* self;
    {
        const std::unique_ptr<StartArgument> argument(static_cast<StartArgument*>(raw));
        self = argument->self;
        StartGate& gate = *argument->gate;
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.id = currentThreadId();
        gate.changed.notify_all();
        gate.changed.wait(lock, [&gate] { return gate.go; });
    }
    std::exception_ptr escaped;
    try {
        self->execute();
    } catch (...) {
        escaped = std::current_exception();
    }
    self->cleanup();
    exchange(&self->finished_, 1);
    if (self->autofree_) {
        delete self;
    }
    if (escaped) {
        // An exception that leaves a thread body ends the process, after the epilogue.
        []([[maybe_unused]] const std::exception_ptr& error) noexcept {
            std::rethrow_exception(error);
        }(escaped);
    }
    return nullptr;
}

void thread::signal() {
    // Take the semaphore first: once signalled is set, an autofree thread may end and delete
    // this object before release() would have run.
    timedsem::ref relax = relaxSemaphore_.share();
    if (exchange(&signalled_, 1) == 0) {
        relax.release();
    }
}

bool thread::isSignalled() const { return load(&signalled_) != 0; }

bool thread::waitForSignal(int milliseconds) { return relaxSemaphore_.wait(milliseconds); }

void thread::waitfor() {
    if (exchange(&released_, 1) != 0) {
        return;
    }
    if (isCurrentThread(id_)) {
        fatalError(FATAL_WAITFOR_SELF, "Can not waitfor() on myself");
    }
    if (autofree_) {
        fatalError(FATAL_WAITFOR_AUTOFREE, "Can not waitfor() on an autofree thread");
    }
    if (handle_ != 0) {
        ::pthread_join(handle_, nullptr);
        handle_ = 0;
    }
}

unsigned thread::getId() const { return id_; }

bool thread::isFinished() const { return load(&finished_) != 0; }

}  // namespace pt
