// The library's lock: re-entrant for the thread that holds it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace System::Threading {

class CriticalSection {
public:
    CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection();

    // Waits until the calling thread holds the lock (at once when it holds it already).
    void lock();
    // Gives back one lock; the lock is free when every lock of the holder is given back. A
    // thread that does not hold it changes nothing.
    void unlock();
    // Takes the lock when that needs no wait.
    bool tryLock();
    // Whether the calling thread holds the lock.
    bool heldByMe() const { return m_section->owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // Holds a critical section for its own lifetime.
    class ScopedLock {
    public:
        explicit ScopedLock(CriticalSection& section) : m_section(section) { m_section.lock(); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;
        ~ScopedLock() { m_section.unlock(); }

    private:
        CriticalSection& m_section;
    };

private:
    struct Section {
        std::mutex mutex;
        std::atomic<std::thread::id> owner{};
        unsigned depth = 0; // touched by the owner only
    };
    std::unique_ptr<Section> m_section;
};

} // namespace System::Threading
