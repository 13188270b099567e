// The lock of the port configuration's cookie maps: an unnamed mutex (CreateMutexW) waited on
// with the system's waits, so that a wait has a result (a failed wait holds nothing; a mutex
// whose holder ended is held all the same, WAIT_ABANDONED). Both types are told to the lock
// analysis (win32/sync/ThreadAnnotations.h): members name a CookieLock in ZELK_GUARDED_BY, and what
// a CookieLockHold guards may be used only where held() answered true.
#pragma once

#include "win32/Errors.h"
#include "win32/Unique.h"
#include "win32/sync/Handle.h"
#include "win32/sync/Mutex.h"
#include "win32/sync/ThreadAnnotations.h"

class ZELK_CAPABILITY("mutex") CookieLock {
public:
    CookieLock() = default;
    CookieLock(const CookieLock&) = delete;
    CookieLock& operator=(const CookieLock&) = delete;

    // Makes the mutex, not owned. After a failed creation there is none and every wait fails.
    void create() { m_handle.reset(CreateMutexW(nullptr, FALSE, nullptr)); }
    // Closes the mutex; no thread may hold it or wait on it.
    void close() { m_handle.reset(); }
    HANDLE handle() const { return m_handle.get(); }

private:
    platform::UniqueHandle m_handle;
};

// Holds the cookie lock for a scope once its wait succeeded.
class ZELK_SCOPED_CAPABILITY CookieLockHold {
public:
    // The hold of a wait already made on lock.handle(): held when it answered WAIT_OBJECT_0 or
    // WAIT_ABANDONED.
    CookieLockHold(CookieLock& lock, DWORD waitResult) ZELK_EXCLUDES(lock)
        : m_lock(lock.handle()), m_held(waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED)
    {}
    // Waits for the lock without limit.
    explicit CookieLockHold(CookieLock& lock) ZELK_EXCLUDES(lock)
        : CookieLockHold(lock, WaitForSingleObject(lock.handle(), INFINITE))
    {}
    ~CookieLockHold() ZELK_RELEASE()
    {
        if (m_held) {
            ReleaseMutex(m_lock);
        }
    }
    CookieLockHold(const CookieLockHold&) = delete;
    CookieLockHold& operator=(const CookieLockHold&) = delete;

    // Whether the wait took the lock: what it guards is used only then.
    bool held() const ZELK_TRY_ACQUIRE(true) { return m_held; }

private:
    HANDLE m_lock;
    bool m_held;
};
