// A thread that runs posted jobs one after another, in the order posted: the port components
// send status notifications (server events, cookie sinks) from it, so that a slow receiver never
// holds up the thread that delivers responses. The thread starts with a job and ends once no job
// is left, so an idle notifier keeps no thread; the next post starts another.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Zelk::Outside {

class Notifier {
public:
    Notifier() = default;
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Queues the job; ignored while stopped.
    void post(std::function<void()> job);
    // Drops the jobs not yet begun, waits for the running one and ends the thread. From a job
    // it does not wait for itself: that thread ends after the job and is joined by a later stop
    // or the destructor. Posts are ignored until resume().
    void stop();
    // Takes posts again after a stop.
    void resume();

private:
    void run(uint64_t generation);

    std::mutex m_lock;
    std::deque<std::function<void()>> m_jobs; // guarded by m_lock
    uint64_t m_generation = 0;                // one per stop; guarded by m_lock
    bool m_accepting = true;                  // guarded by m_lock
    bool m_running = false;                   // m_thread takes the jobs; guarded by m_lock
    std::thread m_thread;                     // the latest thread, running or ended; guarded by m_lock
    std::vector<std::thread> m_retired;       // stopped from themselves, joined later; guarded by m_lock
};

// Ends a component's thread: joins it, or, called from that very thread, lets it end on its own.
void joinUnlessSelf(std::thread& thread);

} // namespace Zelk::Outside
