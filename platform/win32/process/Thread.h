// Threads.
//
// A thread's handle is a platform::Signal: it becomes signaled when the thread function has
// returned, so WaitForSingleObject on it is a join with a time limit. A thread created
// suspended first publishes its id, then waits behind a gate until ResumeThread opens it. A
// thread whose gate was never opened when its last handle is closed (or that cancelThread
// cancels) ends without calling its function, so no thread is left suspended for ever.
//
// Threads are never killed: there is no TerminateThread. A thread that must be given up is
// simply left to run; its handle may be closed, and its own state stays alive until it ends.
//
// Thread ids are the kernel's thread ids (gettid).
#pragma once

#include "win32/process/ProcessLaunch.h" // the creation flags, CREATE_SUSPENDED among them
#include "win32/sync/Handle.h"

#include <functional>

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Starts a thread on start(parameter); with CREATE_SUSPENDED it waits for ResumeThread. The
// stack size is left to the system. Null on failure (last error ERROR_NOT_ENOUGH_MEMORY).
HANDLE CreateThread(void* securityAttributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId);

// Opens the gate of a thread created suspended. Answers the previous suspend count: 1 for a
// thread that was suspended, 0 for one that already runs, has ended or was cancelled;
// 0xFFFFFFFF with ERROR_INVALID_HANDLE for a handle that is not a thread.
DWORD ResumeThread(HANDLE thread);

// The calling thread's id.
DWORD GetCurrentThreadId();

// Offers the processor to another ready thread; TRUE when the system took the offer (Linux
// does not say whether another thread ran: a successful yield counts as TRUE).
BOOL SwitchToThread();

// Suspends the calling thread for at least that many milliseconds.
void Sleep(DWORD milliseconds);

namespace platform {

using ThreadFunction = std::function<DWORD()>;

// Starts a thread that runs function; suspended: behind the gate. The function must not
// throw. Null with last error ERROR_NOT_ENOUGH_MEMORY when no thread can be made; *threadId
// (when given) receives the new thread's id.
HANDLE createThread(ThreadFunction function, bool suspended, DWORD* threadId);

// The C run-time form: the handle as an integer, 0 on failure with errno set (EAGAIN).
uintptr_t beginThreadEx(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument,
                        unsigned initFlags, unsigned* threadId);

// A thread whose gate is still shut ends without running its function: true. False when it was
// resumed already (it runs or has ended) or the handle is not a thread.
bool cancelThread(HANDLE thread);

} // namespace platform
