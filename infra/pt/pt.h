#pragma once

// Portable thread primitives: a thread base class with start, stop signal and join, a counting
// semaphore with time-outs, a base class that counts live objects, atomic word operations
// through a table of locks, and the fatal-error path. Used by infra's event queues and managed
// threads only.
//
// Every failure of the platform's thread and semaphore calls is fatal: the installed handler is
// called and the process ends with _exit(code). The exit status a parent sees is the code's low
// eight bits (0xC0029 -> 0x29).

#include <memory>

#include <pthread.h>

namespace pt {

// Fatal codes.
constexpr int FATAL_THREAD_CREATE = 0xC0028;
constexpr int FATAL_SEMAPHORE = 0xC0029;
constexpr int FATAL_WAITFOR_SELF = 0xC002F;
constexpr int FATAL_WAITFOR_AUTOFREE = 0xC0030;

// Atomic word operations. Each takes the lock of the word's entry in a table of 29 locks, acts
// and lets go; no operation holds two locks.
int exchange(int* target, int value);
void* exchange(void** target, void* value);
// Add or subtract one; the new value.
int increment(int* target);
int decrement(int* target);
// Reads the word under its lock: the flags below are written by one thread and read by another.
int load(const int* target);

// The number of live pt::unknown objects (changed through increment and decrement).
extern int liveObjectCount;

using FatalErrorHandler = void (*)(int code, const char* message);

// Calls the installed handler (when there is one) with code and message, then ends the process
// with _exit(code): no static destructor runs while other threads may still be working.
[[noreturn]] void fatalError(int code, const char* message);
// Installs a handler (nullptr: none) and returns the previous one.
FatalErrorHandler setFatalErrorHandler(FatalErrorHandler handler);
FatalErrorHandler getFatalErrorHandler();
// The initial handler: writes "Internal error: Fatal [%05x]: %s" and a line break to standard
// error (at most 2047 characters of text).
void defaultFatalErrorHandler(int code, const char* message);

// Suspends the calling thread; a signal does not cut it short.
void sleep(int milliseconds);
// The calling thread's system id (gettid).
unsigned currentThreadId();
bool isCurrentThread(unsigned id);

// Counts live objects in liveObjectCount.
class unknown {
public:
    unknown();
    virtual ~unknown();
    unknown(const unknown&) = delete;
    unknown& operator=(const unknown&) = delete;
};

// A counting semaphore (maximum count 65535). Its state lives in a block shared by every call
// in progress, so a thread that releases the semaphore right before another deletes it never
// touches freed memory, and a waiter keeps the block for its wait.
class timedsem : public unknown {
public:
    struct State;

    explicit timedsem(int initialCount);
    ~timedsem() override;

    // Waits for the count; milliseconds < 0 waits without time-out. True when obtained, false
    // on time-out. The time-out runs on the monotonic clock.
    bool wait(int milliseconds);
    // Adds one; releasing past the maximum count is fatal (FATAL_SEMAPHORE).
    void release();

    // A handle on the state that stays valid after this object is deleted: take it before an
    // action that may let another thread delete the object, and wait or release through it.
    class ref {
    public:
        bool wait(int milliseconds);
        void release();

    private:
        friend class timedsem;
        explicit ref(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };
    ref share() const { return ref(state_); }

private:
    std::shared_ptr<State> state_;
};

// A system thread run over this object. execute() is the body, cleanup() runs after it. An
// autofree object deletes itself when its thread ends and must not be touched by others after
// that (signal() is safe up to the end, see there).
class thread : public unknown {
public:
    explicit thread(bool autofree);
    // Lets go of the system thread when it was never joined.
    ~thread() override;

    // Begins the system thread once; later calls do nothing. Returns after id and handle are
    // stored; the body runs only from then on. Fatal FATAL_THREAD_CREATE when it cannot begin.
    void start();
    // Releases the stop signal once; later calls do nothing. Safe on an autofree thread that
    // may end (and delete itself) as soon as it sees the signal.
    void signal();
    bool isSignalled() const;
    // Waits for the stop signal (consuming it); true when it came in time.
    bool waitForSignal(int milliseconds);
    // Joins the system thread once; later calls do nothing. Fatal FATAL_WAITFOR_SELF from the
    // thread itself, FATAL_WAITFOR_AUTOFREE on an autofree thread.
    void waitfor();
    unsigned getId() const;
    // finished is set once the body and cleanup() have returned.
    bool isFinished() const;

protected:
    virtual void execute() = 0;
    virtual void cleanup();

private:
    static void* threadProc(void* self);

    unsigned id_ = 0;
    pthread_t handle_ = 0;  // 0 until started and again after waitfor()
    bool autofree_;
    int running_ = 0;
    int signalled_ = 0;
    int finished_ = 0;
    int released_ = 0;
    timedsem relaxSemaphore_{0};
};

}  // namespace pt
