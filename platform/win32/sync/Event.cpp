/*
 * Keeps one flag per event under waitLock() and exposes it through the Win32 event calls. A create
 * call reduces its arguments to two booleans and enters a new object in the handle table; SetEvent
 * and ResetEvent look that object up and change the flag. A wait tests the flag with ready() and
 * consumes it with take().
 */
#include "win32/sync/Event.h"

#include "win32/LastError.h"

namespace platform {

void EventObject::set()
{
    LockGuard guard(waitLock());
    signaled = true;
    // Waiters look again, but on an auto-reset event the first take() clears the flag, so the
    // others find ready() false and keep waiting.
    wakeWaiters();
}

void EventObject::reset()
{
    LockGuard guard(waitLock());
    signaled = false;
}

bool EventObject::isSet() const
{
    LockGuard guard(waitLock());
    return signaled;
}

DWORD EventObject::take()
{
    if (!manualReset) {
        signaled = false;
    }
    return WAIT_OBJECT_0;
}

} // namespace platform

namespace {

template<class Char>
bool refuseName(const Char* name)
{
    // Null and "" pass as unnamed; "a" is refused before any object is made.
    if (name && *name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return true;
    }
    return false;
}

} // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (refuseName(name)) {
        return nullptr;
    }
    return platform::newHandle(platform::make<platform::EventObject>(manualReset != FALSE, initialState != FALSE));
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (refuseName(name)) {
        return nullptr;
    }
    return platform::newHandle(platform::make<platform::EventObject>(manualReset != FALSE, initialState != FALSE));
}

HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES, LPCWSTR name, DWORD flags, DWORD)
{
    if (refuseName(name)) {
        return nullptr;
    }
    return platform::newHandle(platform::make<platform::EventObject>((flags & CREATE_EVENT_MANUAL_RESET) != 0,
                                                                     (flags & CREATE_EVENT_INITIAL_SET) != 0));
}

BOOL SetEvent(HANDLE event)
{
    auto object = platform::fromHandle<platform::EventObject>(event);
    if (!object) {
        return FALSE;
    }
    object->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto object = platform::fromHandle<platform::EventObject>(event);
    if (!object) {
        return FALSE;
    }
    object->reset();
    return TRUE;
}
