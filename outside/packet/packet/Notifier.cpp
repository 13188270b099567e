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
}

void Notifier::post(std::function<void()> job)
{
    std::lock_guard guard(m_lock);
    m_jobs.push_back(std::move(job));
    if (!m_thread.joinable()) {
        m_thread = std::thread([this, generation = m_generation] { run(generation); });
    }
    m_wake.notify_one();
}

void Notifier::stop()
{
    std::thread thread;
    {
        std::lock_guard guard(m_lock);
        ++m_generation;
        m_jobs.clear();
        thread = std::move(m_thread);
        m_wake.notify_all();
    }
    joinUnlessSelf(thread);
}

void Notifier::run(uint64_t generation)
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [&] { return generation != m_generation || !m_jobs.empty(); });
        if (generation != m_generation) {
            return;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // whatever the job held goes before the lock is taken again
        lock.lock();
    }
}

} // namespace Zelk::Outside
