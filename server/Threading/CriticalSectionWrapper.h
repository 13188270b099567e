// A lock for the threads of this process: re-entrant for its holder, who gives it back as often
// as it took it. Taking it waits without limit. It must not be held by any thread when it goes.
// It is a capability of the lock analysis (win32/sync/ThreadAnnotations.h): members may name it in
// ZELK_GUARDED_BY, and Hold is the guard the analysis sees.
#pragma once

#include "System/Threading/CriticalSection.h"
#include "win32/Check.h"
#include "win32/sync/ThreadAnnotations.h"

namespace Zelk::Threading {

class ZELK_CAPABILITY("mutex") CriticalSectionWrapper {
public:
    CriticalSectionWrapper() = default;
    CriticalSectionWrapper(const CriticalSectionWrapper&) = delete;
    CriticalSectionWrapper& operator=(const CriticalSectionWrapper&) = delete;
    virtual ~CriticalSectionWrapper() = default;

    void Lock() ZELK_ACQUIRE() { m_section.lock(); }
    void Unlock() ZELK_RELEASE() { m_section.unlock(); }
    // The same for std::unique_lock and std::lock_guard.
    void lock() ZELK_ACQUIRE() { Lock(); }
    void unlock() ZELK_RELEASE() { Unlock(); }

    // Stops the process (with assertions on) unless the calling thread holds the lock; for code
    // the analysis sees apart from the hold, such as a lambda called under it.
    void assertHeld() const ZELK_ASSERT_CAPABILITY(this)
    {
        ZELK_ASSERT(m_section.heldByMe(), "the calling thread does not hold the lock");
    }

    // The one guard of this lock: holds it from its construction, may let it go and take it again
    // (as std::unique_lock does), and at its end gives it back only when it holds it.
    class ZELK_SCOPED_CAPABILITY Hold {
    public:
        explicit Hold(CriticalSectionWrapper& lock) ZELK_ACQUIRE(lock) : m_lock(lock) { m_lock.Lock(); }
        ~Hold() ZELK_RELEASE()
        {
            if (m_held) {
                m_lock.Unlock();
            }
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        void lock() ZELK_ACQUIRE()
        {
            m_lock.Lock();
            m_held = true;
        }
        void unlock() ZELK_RELEASE()
        {
            m_held = false;
            m_lock.Unlock();
        }
        bool owns_lock() const { return m_held; }

    private:
        CriticalSectionWrapper& m_lock;
        bool m_held = true;
    };

private:
    System::Threading::CriticalSection m_section;
};

} // namespace Zelk::Threading
