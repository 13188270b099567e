#include "packet/Notifier.h"

namespace Zelk::Outside {

void joinUnlessSelf(std::thread& thread)
{
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

Notifier::~Notifier()
{
    stop();
    for (std::thread& thread : m_retired) {
        thread.detach(); // destroyed from its own job: the thread ends right after it
    }
}

void Notifier::post(std::function<void()> job)
{
    std::thread ended;
    {
        platform::LockGuard guard(m_lock);
        if (!m_accepting) {
            return;
        }
        m_jobs.push_back(std::move(job));
        if (m_running) {
            return;
        }
        // The thread before, if any, found no job left and takes the lock no more.
        ended = std::move(m_thread);
        m_thread = std::thread([this, generation = m_generation] { run(generation); });
        m_running = true;
    }
    joinUnlessSelf(ended);
}

void Notifier::stop()
{
    std::vector<std::thread> ended;
    std::deque<std::function<void()>> dropped; // what they hold goes outside the lock
    {
        platform::LockGuard guard(m_lock);
        ++m_generation;
        m_accepting = false;
        m_running = false;
        dropped.swap(m_jobs);
        if (m_thread.joinable()) {
            m_retired.push_back(std::move(m_thread));
        }
        const auto self = std::this_thread::get_id();
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            if (it->get_id() == self) {
                ++it;
            } else {
                ended.push_back(std::move(*it));
                it = m_retired.erase(it);
            }
        }
    }
    for (std::thread& thread : ended) {
        thread.join();
    }
}

void Notifier::resume()
{
    platform::LockGuard guard(m_lock);
    m_accepting = true;
}

void Notifier::run(uint64_t generation)
{
    for (;;) {
        std::function<void()> job;
        {
            platform::LockGuard guard(m_lock);
            if (generation != m_generation) {
                return; // stopped: the stop has taken the thread over
            }
            if (m_jobs.empty()) {
                m_running = false;
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
        // Whatever the job held goes here, before the lock is taken again.
    }
}

} // namespace Zelk::Outside
