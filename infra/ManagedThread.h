#pragma once

// A thread whose body a subclass supplies (onExecute), with synchronous start, stop and pause
// handshakes. Stopping and pausing are cooperative: the body asks isRequestedToStop() or waits
// in waitForStopRequest(), and calls waitForResume() where it may pause.
//
//     class Poller : public ManagedThread {
//     public:
//         Poller() : ManagedThread(DELETED_BY_OWNER) {}
//         void onExecute() override {
//             while (!waitForStopRequest(100)) { poll(); waitForResume(); }
//         }
//     };

class ManagedThread {
public:
    enum MemoryPolicy {
        // The owner deletes the ManagedThread once the body has finished.
        DELETED_BY_OWNER = 0,
        // The thread deletes itself and its ManagedThread when the body has ended; nothing may
        // touch them after synchronizedStop returns (or once the body returned by itself).
        DELETE_ON_EXIT = 1
    };

    explicit ManagedThread(MemoryPolicy policy);
    // DELETED_BY_OWNER: waits for the system thread to end (the body has finished by contract),
    // then deletes the implementation.
    virtual ~ManagedThread();
    ManagedThread(const ManagedThread&) = delete;
    ManagedThread& operator=(const ManagedThread&) = delete;

    // The body; must not let an exception escape (the process ends after reporting it).
    virtual void onExecute();

    // Starts the thread and returns when the body is about to run.
    void synchronizedStart();
    // Asks the body to stop, resumes it when a pause is requested, and returns when the body
    // has returned (with DELETE_ON_EXIT: when the objects are gone). Returns at once when the
    // thread was never started.
    void synchronizedStop();
    // Requests a pause without time-out (unless one is requested already) and returns when the
    // body has parked in waitForResume(), when the request has gone (resumed or timed out), or
    // when the body has finished or was never started (the request stays in both cases).
    void synchronizedPause();
    // Requests a pause of at most `milliseconds` (< 0: without time-out); a pause already
    // requested keeps its time-out.
    void pause(int milliseconds);
    // Withdraws the pause request and lets a parked body go on. A resume before the body
    // reached waitForResume() cancels the pause.
    void resume();
    // Joins the system thread; fatal with DELETE_ON_EXIT (pt::FATAL_WAITFOR_AUTOFREE).
    void waitForFinish();

    class ManagedThreadImpl;

protected:
    bool isRequestedToStop() const;
    // Waits for the stop signal and consumes it: true once per stop request, when it came in
    // time. isRequestedToStop() stays true afterwards.
    bool waitForStopRequest(int milliseconds);
    bool isRequestedToPause() const;
    // Parks the body while a pause is requested, until resume(), a stop, or the pause's
    // time-out; then clears the request.
    void waitForResume();

private:
    ManagedThreadImpl* impl_;
};
