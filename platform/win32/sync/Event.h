// Events: manual-reset (signaled until reset) and auto-reset (one satisfied wait consumes the
// signal: a set wakes exactly one waiter). Events are objects of this process: a named event
// is refused (ERROR_NOT_SUPPORTED), an empty name is no name.
#pragma once

#include "win32/sync/Handle.h"

#include <atomic>

constexpr DWORD CREATE_EVENT_MANUAL_RESET = 0x1;
constexpr DWORD CREATE_EVENT_INITIAL_SET = 0x2;
constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD SYNCHRONIZE = 0x00100000;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD desiredAccess);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

namespace platform {

class EventObject final : public Waitable {
public:
    EventObject(bool manualReset, bool initialState) : manualReset(manualReset), signaled(initialState) {}

    void set();
    void reset();
    bool isSet() const;

    bool ready() const override ZELK_REQUIRES(waitLock()) { return signaled; }
    DWORD take() override ZELK_REQUIRES(waitLock());

    // The background file requests (win32/files/FileApi.h) that will set this event when they end:
    // a thread waiting for it waits for work of its own, not for its user.
    std::atomic<int> fileRequests{0};

private:
    const bool manualReset;
    bool signaled ZELK_GUARDED_BY(waitLock());
};

} // namespace platform
