#include "com/rpc/ThreadPool.h"

#include "win32/process/DebugOutput.h"
#include "win32/sync/Lock.h"
#include "win32/text/SystemMessage.h"

#include <deque>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace Com::Rpc {

// Shared with the threads, so that a thread that ends after the pool still finds it.
struct ThreadPool::State {
    platform::Lock mutex{"the thread pool's lock"};
    platform::Condition work;  // a task is queued, or the pool stops
    platform::Condition ended; // a thread has ended
    platform::Condition idled; // a thread has become idle
    std::deque<std::function<void()>> tasks ZELK_GUARDED_BY(mutex);
    size_t threads ZELK_GUARDED_BY(mutex) = 0;
    size_t idle ZELK_GUARDED_BY(mutex) = 0;
    size_t maxThreads = 0;
    ThreadPool::WhenFull whenFull = ThreadPool::WhenFull::Refuse;
    bool stopping ZELK_GUARDED_BY(mutex) = false;
    std::chrono::milliseconds idleTime;
};

namespace {

// The trace of a task that ended with an exception: the pool goes on with the next task. Call
// only in a catch.
void traceTaskFailure() noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& failure) {
            platform::debugOutput(
                "ThreadPool: a task ended with an exception: " + platform::withoutLineBreak(failure.what()) + "\n");
        } catch (...) {
            platform::debugOutput("ThreadPool: a task ended with an exception that is not a std::exception\n");
        }
    } catch (...) {
        // No memory for the line: the debugger output cannot be told either.
    }
}

void runThread(std::shared_ptr<ThreadPool::State> state)
{
    platform::ConditionGuard lock(state->mutex);
    for (;;) {
        if (state->tasks.empty()) {
            if (state->stopping) {
                break;
            }
            ++state->idle;
            state->idled.notifyAll();
            const auto deadline = std::chrono::steady_clock::now() + state->idleTime;
            bool woken = true;
            while (state->tasks.empty() && !state->stopping) {
                if (lock.waitUntil(state->work, deadline) == std::cv_status::timeout) {
                    woken = !state->tasks.empty() || state->stopping;
                    break;
                }
            }
            --state->idle;
            if (!woken) {
                break; // idle for the whole idle time
            }
            continue;
        }
        std::function<void()> task = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            traceTaskFailure();
        }
        task = nullptr; // what the task holds goes before the thread looks for more
        lock.lock();
    }
    --state->threads;
    state->ended.notifyAll();
    state->idled.notifyAll();
}

} // namespace

ThreadPool::ThreadPool(std::chrono::milliseconds idleTime, size_t maxThreads, WhenFull whenFull)
    : m_state(std::make_shared<State>())
{
    m_state->idleTime = idleTime;
    m_state->maxThreads = maxThreads;
    m_state->whenFull = whenFull;
}

ThreadPool::~ThreadPool()
{
    platform::ConditionGuard lock(m_state->mutex);
    m_state->stopping = true;
    m_state->work.notifyAll();
    while (m_state->threads != 0) {
        lock.wait(m_state->ended);
    }
}

std::shared_ptr<ThreadPool> ThreadPool::shared()
{
    // Never destroyed: connections may still be read when the process ends.
    static auto* pool = new std::shared_ptr<ThreadPool>(std::make_shared<ThreadPool>());
    return *pool;
}

bool ThreadPool::submit(std::function<void()> task)
{
    platform::LockGuard lock(m_state->mutex);
    m_state->tasks.push_back(std::move(task));
    if (m_state->idle >= m_state->tasks.size()) {
        m_state->work.notifyOne();
        return true;
    }
    // A queued task is taken, under this lock, by the next thread that finishes its task.
    const bool mayQueue = m_state->whenFull == WhenFull::Queue && m_state->threads > 0;
    if (m_state->threads >= m_state->maxThreads) {
        if (mayQueue) {
            return true;
        }
        m_state->tasks.pop_back();
        return false;
    }
    try {
        std::thread(runThread, m_state).detach();
        ++m_state->threads;
        return true;
    } catch (const std::system_error&) {
        if (mayQueue) {
            return true;
        }
        m_state->tasks.pop_back();
        return false;
    }
}

bool ThreadPool::waitIdle(std::chrono::milliseconds limit)
{
    platform::ConditionGuard lock(m_state->mutex);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_state->tasks.empty() || m_state->idle != m_state->threads) {
        if (lock.waitUntil(m_state->idled, deadline) == std::cv_status::timeout) {
            return m_state->tasks.empty() && m_state->idle == m_state->threads;
        }
    }
    return true;
}

size_t ThreadPool::threadCount() const
{
    platform::LockGuard lock(m_state->mutex);
    return m_state->threads;
}

} // namespace Com::Rpc
