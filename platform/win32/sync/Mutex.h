// Mutexes: waited on with WaitForSingleObject/WaitForMultipleObjects (time-outs included),
// recursive for their holder, released with ReleaseMutex once per take. A holder that ends
// while holding (a thread, or the process of a named mutex) leaves the mutex abandoned: the
// next wait answers WAIT_ABANDONED_0 and the waiter owns it.
//
// A mutex is a robust recursive pthread mutex. A named one lives in a file under
// <state root>/locks, mapped by every process that opens it, so that all processes of one
// state root share it; names are case-sensitive, as on Windows. A process keeps the mapping of
// a name once it has opened it. The mutex memory is made fresh when no process has the name
// open, as a Windows mutex vanishes with its last handle. The file's blocks are reserved before
// it is mapped, so a full file system fails the creation (ERROR_DISK_FULL) instead of faulting.
#pragma once

#include "win32/sync/Handle.h"

#include <cstdint>

constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;

// Creates the mutex, or opens the existing mutex of that name (last error
// ERROR_ALREADY_EXISTS; initialOwner is then ignored, as on Windows). An empty name is no name.
// Null on failure (ERROR_INVALID_NAME for a name with a NUL-free text that cannot name a file).
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);

// Releases one take. FALSE with ERROR_NOT_OWNER when the calling thread does not hold it.
BOOL ReleaseMutex(HANDLE mutex);

namespace platform {

// How a named mutex's file gets its blocks before it is mapped: answers 0, or the errno value
// that says why not. posix_fallocate unless replaced.
using ReserveFileSpace = int (*)(int fd, int64_t length);
// Replaces the reservation (null puts posix_fallocate back) and answers the one before: the
// tests' seam for a file system that has no room left.
ReserveFileSpace setReserveFileSpace(ReserveFileSpace reserve);

} // namespace platform
