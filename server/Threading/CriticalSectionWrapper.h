// A lock for the threads of this process: re-entrant for its holder, who gives it back as often
// as it took it. Taking it waits without limit. It must not be held by any thread when it goes.
#pragma once

#include "System/Threading/CriticalSection.h"

namespace Zelk::Threading {

class CriticalSectionWrapper {
public:
    CriticalSectionWrapper() = default;
    CriticalSectionWrapper(const CriticalSectionWrapper&) = delete;
    CriticalSectionWrapper& operator=(const CriticalSectionWrapper&) = delete;
    virtual ~CriticalSectionWrapper() = default;

    void Lock() { m_section.lock(); }
    void Unlock() { m_section.unlock(); }
    // The same for std::unique_lock and std::lock_guard.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // Holds the lock for a scope.
    class Hold {
    public:
        explicit Hold(CriticalSectionWrapper& lock) : m_lock(lock) { m_lock.Lock(); }
        ~Hold() { m_lock.Unlock(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CriticalSectionWrapper& m_lock;
    };

private:
    System::Threading::CriticalSection m_section;
};

} // namespace Zelk::Threading
