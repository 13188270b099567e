// A thread that runs one work object.
//
// The thread is created suspended and runs the work's `run` once `start` is called. A stop is
// a request: `stop` sets the work's stop flag and calls its `onStop`; the work is expected to
// notice and return. `waitForStop` waits for the end up to a limit. A thread that does not end
// in time is never killed: it is marked abandoned and left to finish on its own, and the
// caller gets the exception "Thread did not exit cleanly within wait limit.".
//
// What the thread reports (its state, the failed flag and the exception that ended the work)
// lives in a control block that the thread shares with this object, so a thread that outlives
// its Thread object writes only there. The work object itself must outlive the thread.
#pragma once

#include "Lang/Exception.h"
#include "System/Time/Span.h"

#include "win32/Unique.h"
#include "win32/sync/Handle.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace System::Threading {

class Thread {
public:
    enum State : int32_t {
        Created = 0,
        Running = 1,
        StopRequested = 3,
        Finished = 4,
    };

    // The base of the work a thread runs.
    class Work {
    public:
        Work() = default;
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
        virtual ~Work();

        // The body of the work; the base does nothing.
        virtual void run();
        // Called on the thread that requests the stop, possibly while run is active; the base
        // does nothing.
        virtual void onStop();
        // Offers the processor to another thread: true when the work runs under a thread and
        // the offer was made. False (without offering) outside a thread.
        virtual bool yield();

        // Notes the thread and runs the work (the thread entry calls this).
        void execute(Thread* thread);
        // Sets the stop flag, then calls onStop.
        void requestStop();
        bool isStopRequested() const { return m_stop.load(std::memory_order_acquire); }

    private:
        friend class Thread;
        std::atomic<Thread*> m_thread{nullptr};
        std::atomic<bool> m_stop{false};
    };

    // Creates the thread, suspended. A null work throws Lang::Exception "Work pointer is
    // NULL."; a thread the system refuses throws Lang::ErrnoException "Thread creation failed".
    explicit Thread(Work* work);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Waits (up to an hour) for a started thread that has not finished and is not abandoned; a
    // thread never started ends without running its work. Never throws.
    ~Thread();

    // Lets the thread run. Throws Win32::Exception when the thread cannot be resumed.
    void start();
    // Asks the work to stop (nothing once the thread finished). Accepted before start too: the
    // work then starts with its stop flag set.
    void stop();
    // Waits for the thread to end, at most `limit` (none, or more milliseconds than 32 bits
    // hold: no limit; a negative limit: no wait). Answers the wait's result once the thread has
    // finished; otherwise marks it abandoned and throws Lang::Exception "Thread did not exit
    // cleanly within wait limit.". A thread that was never started cannot end: no wait.
    DWORD waitForStop(const System::Time::Span& limit);

    State getState() const;
    // Whether the work ended by an exception, and that exception (a Lang::Exception; other
    // exceptions are kept as a Lang::Exception with their text, or the default one).
    bool hasFailed() const;
    Lang::Exception getLastError() const;
    DWORD getThreadId() const { return m_threadId; }
    bool isAbandoned() const;

private:
    struct Control;

    platform::UniqueHandle m_handle;
    Work* m_work = nullptr;
    DWORD m_threadId = 0xFFFFFFFF;
    bool m_started = false;
    std::shared_ptr<Control> m_control;
};

} // namespace System::Threading
