// A named mutex (win32/sync/Mutex.h): every Mutex constructed with the same name shares one lock,
// across processes of one state root. Recursive for its holder, released once per take.
#pragma once

#include "Threading/LockableObject.h"

#include "win32/Unique.h"
#include "win32/sync/Handle.h"

#include <string>

namespace Zelk::Threading {

class Mutex : public LockableObject {
public:
    // Creates the mutex, not owned, or opens the existing one of that name. A failed creation
    // throws nothing: every Lock and Unlock then answers false, and CreationError says why.
    explicit Mutex(const char* name);
    // Closes the handle.
    ~Mutex() override;

    // Waits at most `milliseconds` (INFINITE: no limit). True only for a normal acquisition;
    // false on a time-out, a failed wait, and when the mutex was abandoned by a holder that
    // ended: the caller then owns it all the same and must Unlock it.
    bool Lock(DWORD milliseconds) override;
    // As Lock, but a mutex abandoned by a holder that ended counts as taken (true, `abandoned`
    // set): for a lock whose holder may be killed, such as the single-instance lock of a server
    // that crashed, which leaves nothing behind that the next holder must mend.
    bool LockTakingAbandoned(DWORD milliseconds, bool& abandoned);
    // False when the calling thread does not hold the mutex (nothing changes then).
    bool Unlock() override;

    // Why the mutex could not be made (a system error code, ERROR_DISK_FULL when its file found
    // no room); ERROR_SUCCESS when it was.
    DWORD CreationError() const { return m_creationError; }
    // The line that says why: the lock "<name>" cannot be made in <state root>/locks: <reason>.
    std::string CreationFailure() const;

private:
    std::string m_name;
    platform::UniqueHandle m_handle;
    DWORD m_creationError = ERROR_SUCCESS;
};

} // namespace Zelk::Threading
