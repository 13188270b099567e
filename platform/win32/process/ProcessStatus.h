// Other processes by id, and the memory counters of a process.
//
// OpenProcess gives a handle to a running process of this machine, found by its id under
// /proc. The handle names the process by its id; it cannot be waited on (the handles that
// CreateProcess gives can). GetProcessMemoryInfo reads the counters of a process from
// /proc/<id>/stat and /proc/<id>/status:
//   PageFaultCount       minor + major page faults
//   PeakWorkingSetSize   VmHWM (bytes)
//   WorkingSetSize       VmRSS (bytes)
//   PagefileUsage        VmSize (bytes)
//   PeakPagefileUsage    VmPeak (bytes)
// and the four pool quotas, which Linux does not have, as 0. A value the system does not give
// (a process that has ended but not yet been reaped) is 0.
#pragma once

#include "win32/Types.h"
#include "win32/sync/Handle.h"

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

struct PROCESS_MEMORY_COUNTERS {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
};
using PPROCESS_MEMORY_COUNTERS = PROCESS_MEMORY_COUNTERS*;

// A handle to the process with this id, or null: ERROR_INVALID_PARAMETER when there is no such
// process (id 0 included), ERROR_ACCESS_DENIED when its data may not be read. The access mask
// and the inherit flag are accepted and not checked.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

// The counters of a process: a handle from OpenProcess or CreateProcess, or
// GetCurrentProcess(). size must be at least sizeof(PROCESS_MEMORY_COUNTERS)
// (ERROR_INSUFFICIENT_BUFFER); cb is set to that size. FALSE with ERROR_INVALID_HANDLE for a
// handle that names no process, ERROR_INVALID_PARAMETER when the process is gone.
BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size);
