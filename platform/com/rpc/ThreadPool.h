// An elastic pool of threads for the work of connections: reading frames and running incoming
// calls. A task never waits for a free thread: when no idle thread is there a new one starts,
// so calls that block for a long time (a wait for the server, a packet time-out) never hold
// up others. Threads that stay idle for the idle time end. The pool has a ceiling of threads,
// past which a task is refused (each connection also limits the calls it runs at once), or, in a
// pool made to queue, waits for the next thread that finishes its task.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace Com::Rpc {

class ThreadPool {
public:
    // What a task finds when the pool has its most threads and none is idle.
    enum class WhenFull : uint8_t {
        Refuse, // submit answers false
        Queue,  // the task waits for the next thread that finishes its task
    };
    explicit ThreadPool(std::chrono::milliseconds idleTime = std::chrono::seconds(30), size_t maxThreads = 2048,
                        WhenFull whenFull = WhenFull::Refuse);
    // Lets queued tasks finish and waits until every thread has ended.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The pool of the process; it lives as long as the process.
    static std::shared_ptr<ThreadPool> shared();

    // Runs the task on an idle thread or a new one. False (the task dropped) when no thread
    // could be started and none runs, or, in a pool that refuses, when it has its most threads
    // and none is idle. A task must not throw.
    bool submit(std::function<void()> task);

    // Threads that exist now, working or idle.
    size_t threadCount() const;
    // Waits until no task is queued or running: false when that did not happen within the limit.
    bool waitIdle(std::chrono::milliseconds limit);

    struct State; // shared with the threads

private:
    std::shared_ptr<State> m_state;
};

} // namespace Com::Rpc
