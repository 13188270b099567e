// The library's lock: re-entrant for the thread that holds it. It is a capability of the lock
// analysis (win32/sync/ThreadAnnotations.h): members may name it in ZELK_GUARDED_BY, and ScopedLock
// is the guard the analysis sees.
#pragma once

#include "win32/sync/Lock.h"
#include "win32/sync/ThreadAnnotations.h"

namespace System::Threading {

class ZELK_CAPABILITY("mutex") CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Waits until the calling thread holds the lock (at once when it holds it already).
    void lock() ZELK_ACQUIRE();
    // Gives back one lock; the lock is free when every lock of the holder is given back. A
    // thread that does not hold it changes nothing.
    void unlock() ZELK_RELEASE();
    // Takes the lock when that needs no wait.
    bool tryLock() ZELK_TRY_ACQUIRE(true);
    // Whether the calling thread holds the lock.
    bool heldByMe() const { return m_section.heldByMe(); }

    // Holds a critical section for its own lifetime.
    class ZELK_SCOPED_CAPABILITY ScopedLock {
    public:
        explicit ScopedLock(CriticalSection& section) ZELK_ACQUIRE(section) : m_section(section) { m_section.lock(); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;
        ~ScopedLock() ZELK_RELEASE() { m_section.unlock(); }

    private:
        CriticalSection& m_section;
    };

private:
    platform::RecursiveLock m_section{"a CriticalSection"};
};

} // namespace System::Threading
