// A thread that runs posted jobs one after another, in the order posted: the port components
// send status notifications (server events, cookie sinks) from it, so that a slow receiver never
// holds up the thread that delivers responses. The thread starts with a job and ends once no job
// is left, so an idle notifier keeps no thread; the next post starts another.
#pragma once

#include "win32/sync/Lock.h"

#include <cstdint>
#include <deque>
#include <functional>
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

    platform::Lock m_lock{"a notifier's lock"};
    std::deque<std::function<void()>> m_jobs ZELK_GUARDED_BY(m_lock);
    uint64_t m_generation ZELK_GUARDED_BY(m_lock) = 0; // one per stop
    bool m_accepting ZELK_GUARDED_BY(m_lock) = true;
    bool m_running ZELK_GUARDED_BY(m_lock) = false;             // m_thread takes the jobs
    std::thread m_thread ZELK_GUARDED_BY(m_lock);               // the latest thread, running or ended
    std::vector<std::thread> m_retired ZELK_GUARDED_BY(m_lock); // stopped from themselves, joined later
};

// Ends a component's thread: joins it, or, called from that very thread, lets it end on its own.
void joinUnlessSelf(std::thread& thread);

} // namespace Zelk::Outside
