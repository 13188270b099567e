/*
 * Runs one work object on a system thread that is created suspended, so construction and start are
 * separate steps. The new thread executes the work, records the exception that ended it, if there
 * was one, and lastly stores Finished; the Thread object reads both from the control block they
 * share. The running thread and the callers of start and stop may write the state at the same
 * time, so start and stop change it by a compare-exchange that never leaves Finished. The started
 * flag is a plain bool: start, waitForStop and the destructor must not overlap on different
 * threads.
 */
#include "System/Threading/Thread.h"

#include "Lang/Diagnostics.h"
#include "Lang/Throw.h"
#include "Platform/ExceptionTranslator.h"
#include "Win32/Exception.h"

#include "win32/LastError.h"
#include "win32/process/Thread.h"
#include "win32/sync/Lock.h"

#include <cerrno>

namespace System::Threading {

// Shared by the Thread object and its running thread.
struct Thread::Control {
    Control(Work* work, Thread* owner) : work(work), owner(owner) {}

    void fail(const Lang::Exception& error)
    {
        // The exception is stored before the flag is set, so a caller that sees hasFailed answer
        // true also finds the exception in getLastError.
        platform::LockGuard guard(lock);
        lastError = error;
        failed.store(true, std::memory_order_release);
    }

    Work* const work;
    // Given to the work as a mark that it runs under a thread: yield compares it with null and
    // nothing dereferences it, so it may outlast the Thread object.
    Thread* const owner;
    std::atomic<int32_t> state{Created};
    std::atomic<bool> failed{false};
    std::atomic<bool> abandoned{false};
    mutable platform::Lock lock{"the thread's last error lock"}; // guards lastError
    Lang::Exception lastError;
};

namespace {

// Moves the state to `target` unless the thread has finished. Answers the state it replaced.
int32_t moveState(std::atomic<int32_t>& state, int32_t target)
{
    int32_t current = state.load(std::memory_order_acquire);
    // A failed exchange reloads current, so a thread that finishes between the load and the
    // exchange is still noticed.
    while (current != Thread::Finished && !state.compare_exchange_weak(current, target, std::memory_order_acq_rel)) {
    }
    return current;
}

// The milliseconds of a wait limit.
DWORD waitMilliseconds(const System::Time::Span& limit)
{
    if (limit.isNone()) {
        return INFINITE;
    }
    const int64_t ticks = limit.getTicks();
    if (ticks < 0) {
        return 0;
    }
    const int64_t milliseconds = ticks / System::Time::Span::ticksPerMillisecond;
    // The cast would cut a larger value: 2^33 milliseconds would become 0, no wait at all. Here
    // the shift gives 2, so the wait has no limit.
    if ((milliseconds >> 32) > 0) {
        return INFINITE;
    }
    return static_cast<DWORD>(milliseconds);
}

} // namespace

Thread::Work::~Work()
{
    m_thread.store(nullptr);
}

void Thread::Work::run() {}

void Thread::Work::onStop() {}

bool Thread::Work::yield()
{
    return m_thread.load() != nullptr && SwitchToThread() != FALSE;
}

void Thread::Work::execute(Thread* thread)
{
    // Noted before run, so that a yield made inside run finds the thread.
    m_thread.store(thread);
    run();
}

void Thread::Work::requestStop()
{
    // The flag comes first: a run that onStop wakes must already see isStopRequested answer true.
    m_stop.store(true, std::memory_order_release);
    onStop();
}

Thread::Thread(Work* work) : m_work(work)
{
    if (!work) {
        LANG_THROW(Lang::Exception("Work pointer is NULL."));
    }
    m_control = std::make_shared<Control>(work, this);
    m_handle.reset(platform::createThread(
        [control = m_control]() -> DWORD {
            Lang::Platform::installSeTranslator();
            try {
                try {
                    control->work->execute(control->owner);
                } catch (const Lang::Exception& error) {
                    control->fail(error);
                } catch (const std::exception& error) {
                    control->fail(Lang::Exception(error, Lang::Exception::unknownLocation()));
                } catch (...) {
                    control->fail(Lang::Exception());
                }
            } catch (...) {
                // Storing the failure failed: the thread still finishes.
            }
            // Stored last and with release order, so a caller that reads Finished also sees a
            // failure recorded before it.
            control->state.store(Finished, std::memory_order_release);
            return 0;
        },
        true, &m_threadId));
    if (!m_handle) {
        errno = EAGAIN;
        LANG_THROW(Lang::ErrnoException("Thread creation failed"));
    }
}

Thread::~Thread()
{
    try {
        if (!m_started) {
            // Suspended for ever otherwise: let it end without running the work.
            platform::cancelThread(m_handle.get());
            WaitForSingleObject(m_handle.get(), INFINITE);
        } else if (!m_control->abandoned.load() && getState() != Finished) {
            try {
                waitForStop(System::Time::Span(0, 1, 0, 0));
            } catch (...) {
                Lang::traceDropped("Thread: waiting for the thread to stop in the destructor failed");
            }
        }
        // By hand, once the thread is joined: a failed close is traced.
        if (!CloseHandle(m_handle.release())) {
            Lang::trace("Thread handle failed to close.\n");
        }
    } catch (...) {
        Lang::traceDropped("Thread: ending the thread in the destructor failed");
    }
    m_work = nullptr;
}

void Thread::start()
{
    // Running before the gate opens: a work that ends at once must leave Finished behind.
    const int32_t previous = moveState(m_control->state, Running);
    if (ResumeThread(m_handle.get()) == 0xFFFFFFFF) {
        int32_t running = Running;
        // Puts the old state back only while it is still Running, so a stop made meanwhile is
        // kept. If the thread was stopped before this start, previous is StopRequested and that is
        // restored.
        m_control->state.compare_exchange_strong(running, previous);
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    m_started = true;
}

void Thread::stop()
{
    if (getState() == Finished) {
        return;
    }
    if (!m_work) {
        LANG_THROW(Lang::Exception("Work pointer is NULL."));
    }
    m_work->requestStop();
    moveState(m_control->state, StopRequested);
}

DWORD Thread::waitForStop(const System::Time::Span& limit)
{
    const DWORD result = m_started ? WaitForSingleObject(m_handle.get(), waitMilliseconds(limit)) : WAIT_TIMEOUT;
    // The state decides, not the wait's result: a thread that stores Finished just after the wait
    // timed out counts as ended, and the answer is then WAIT_TIMEOUT without an exception.
    if (getState() == Finished) {
        return result;
    }
    if (m_started) {
        m_control->abandoned.store(true);
    }
    LANG_THROW(Lang::Exception("Thread did not exit cleanly within wait limit."));
}

Thread::State Thread::getState() const
{
    return static_cast<State>(m_control->state.load(std::memory_order_acquire));
}

bool Thread::hasFailed() const
{
    return m_control->failed.load(std::memory_order_acquire);
}

Lang::Exception Thread::getLastError() const
{
    platform::LockGuard guard(m_control->lock);
    return m_control->lastError;
}

bool Thread::isAbandoned() const
{
    return m_control->abandoned.load();
}

} // namespace System::Threading
