/*
 * Builds the failure messages that name a misused lock; checkTake runs before the mutex is locked,
 * because a second take could block forever.
 */
#include "win32/sync/Lock.h"

#include <string>

namespace platform {

void LockHolder::notHeld(const SourcePlace& where) const
{
    checkFailed("heldByMe()", std::string(name) + " is not held by the calling thread", where);
}

void Lock::checkTake() const
{
    ZELK_ASSERT(!heldByMe(), std::string(name) + " is taken twice by one thread");
    // Another thread holding inner passes, since heldByMe compares the owner with the calling
    // thread only.
    ZELK_ASSERT(inner == nullptr || !inner->heldByMe(),
                std::string(name) + " is taken while " + inner->name + " is held (the wrong order)");
}

} // namespace platform
