// A named mutex (win32/Mutex.h): every Mutex constructed with the same name shares one lock,
// across processes of one state root. Recursive for its holder, released once per take.
#pragma once

#include "Threading/LockableObject.h"

#include "win32/Handle.h"

namespace Zelk::Threading {

class Mutex : public LockableObject {
public:
    // Creates the mutex, not owned, or opens the existing one of that name. A failed creation is
    // not reported: every Lock and Unlock then answers false.
    explicit Mutex(const char* name);
    // Closes the handle.
    ~Mutex() override;

    // Waits at most `milliseconds` (INFINITE: no limit). True only for a normal acquisition;
    // false on a time-out, a failed wait, and when the mutex was abandoned by a holder that
    // ended: the caller then owns it all the same and must Unlock it.
    bool Lock(DWORD milliseconds) override;
    // False when the calling thread does not hold the mutex (nothing changes then).
    bool Unlock() override;

private:
    HANDLE m_handle = nullptr;
};

} // namespace Zelk::Threading
