// The server's locks: a critical section for the threads of this process, the base of a lock
// taken with a time-out, a named mutex shared by every holder of its name (in this process and
// in others of the same state root), and a guard that takes a lock without time-out for a
// scope. None of them throws: failures show only in the boolean answers. A LockableObject is a
// capability of the lock analysis (win32/sync/ThreadAnnotations.h): members may name it in
// ZELK_GUARDED_BY, and ScopedLock is the guard the analysis sees.
#pragma once

#include "win32/Errors.h"
#include "win32/Types.h"
#include "win32/sync/ThreadAnnotations.h"

namespace Zelk::Threading {

// A lock taken with a time-out in milliseconds (INFINITE: no limit).
class ZELK_CAPABILITY("mutex") LockableObject {
public:
    LockableObject() = default;
    LockableObject(const LockableObject&) = delete;
    LockableObject& operator=(const LockableObject&) = delete;
    virtual ~LockableObject() = default;

    // True only when the lock was taken normally.
    virtual bool Lock(DWORD milliseconds) = 0;
    // True when one take of the calling thread was given back.
    virtual bool Unlock() = 0;
};

} // namespace Zelk::Threading
