// Waitable timers: signaled when due, then again every period when one is given. A
// synchronization timer (not manual-reset) is taken by the wait it satisfies; a manual-reset
// one stays signaled until it is set again. Timers are objects of this process: a named timer
// is refused (ERROR_NOT_SUPPORTED), an empty name is no name; a completion routine is refused
// too. Window timers (SetTimer) are in Message.h.
#pragma once

#include "win32/sync/Handle.h"

constexpr DWORD TIMER_ALL_ACCESS = 0x1F0003;
constexpr DWORD TIMER_MODIFY_STATE = 0x0002;
constexpr DWORD CREATE_WAITABLE_TIMER_MANUAL_RESET = 0x00000001;

using PTIMERAPCROUTINE = void (*)(LPVOID, DWORD, DWORD);

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCSTR name);
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCWSTR name);

// Due time in 100-nanosecond units: negative is relative to now, positive an absolute UTC
// file time. A period in milliseconds (0: once; negative: ERROR_INVALID_PARAMETER). Setting a
// timer makes it non-signaled. The resume flag is accepted (there is no suspend).
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE completion,
                      LPVOID argument, BOOL resume);
// Stops the timer; its signal state stays as it is.
BOOL CancelWaitableTimer(HANDLE timer);
