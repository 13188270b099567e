/*
 * Reports broken lock rules: a lock not held when it should be, taken twice by one thread, or
 * taken after its inner lock.
 */
#include "win32/Lock.h"

#include <string>

namespace platform {

void Lock::notHeld(const char* name, const SourcePlace& where)
{
    checkFailed("heldByMe()", std::string(name) + " is not held by the calling thread", where);
}

void Lock::checkTake() const
{
    ZELK_ASSERT(!heldByMe(), std::string(name) + " is taken twice by one thread");
    ZELK_ASSERT(inner == nullptr || !inner->heldByMe(),
                std::string(name) + " is taken while " + inner->name + " is held (the wrong order)");
}

} // namespace platform
