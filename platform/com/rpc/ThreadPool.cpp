#include "com/rpc/ThreadPool.h"

#include "win32/DebugOutput.h"
#include "win32/SystemMessage.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace Com::Rpc {

// Shared with the threads, so that a thread that ends after the pool still finds it.
struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable work;  // a task is queued, or the pool stops
    std::condition_variable ended; // a thread has ended
    std::condition_variable idled; // a thread has become idle
    std::deque<std::function<void()>> tasks;
    size_t threads = 0;
    size_t idle = 0;
    size_t maxThreads = 0;
    ThreadPool::WhenFull whenFull = ThreadPool::WhenFull::Refuse;
    bool stopping = false;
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
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->tasks.empty()) {
            if (state->stopping) {
                break;
            }
            ++state->idle;
            state->idled.notify_all();
            const bool woken =
                state->work.wait_for(lock, state->idleTime, [&] { return !state->tasks.empty() || state->stopping; });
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
    state->ended.notify_all();
    state->idled.notify_all();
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
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->work.notify_all();
    m_state->ended.wait(lock, [&] { return m_state->threads == 0; });
}

std::shared_ptr<ThreadPool> ThreadPool::shared()
{
    // Never destroyed: connections may still be read when the process ends.
    static auto* pool = new std::shared_ptr<ThreadPool>(std::make_shared<ThreadPool>());
    return *pool;
}

bool ThreadPool::submit(std::function<void()> task)
{
    std::unique_lock lock(m_state->mutex);
    m_state->tasks.push_back(std::move(task));
    if (m_state->idle >= m_state->tasks.size()) {
        m_state->work.notify_one();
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
    std::unique_lock lock(m_state->mutex);
    return m_state->idled.wait_for(lock, limit,
                                   [&] { return m_state->tasks.empty() && m_state->idle == m_state->threads; });
}

size_t ThreadPool::threadCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->threads;
}

} // namespace Com::Rpc
