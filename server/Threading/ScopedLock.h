// Holds a LockableObject for a scope: takes it without time-out and gives it back at the end.
// The answer of Lock is not looked at, so the guarded code also runs when the lock could not be
// taken (a mutex that failed to be created) and when it was found abandoned (the caller then
// holds it, and the release at the end succeeds). To the lock analysis the lock is held for the
// scope: a user of a LockableObject that may fail to be made refuses to work without it (as the
// component registry's creation does).
#pragma once

#include "Threading/LockableObject.h"

namespace Zelk::Threading {

class ZELK_SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(LockableObject& lock) ZELK_ACQUIRE(lock) : m_lock(&lock) { m_lock->Lock(INFINITE); }
    ~ScopedLock() ZELK_RELEASE() { m_lock->Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    LockableObject* m_lock;
};

} // namespace Zelk::Threading
