/*
 * Stands in for an overlapped file whose requests finish inside Read. Read leaves the count in the
 * OVERLAPPED record and sets its event, and GetOverlappedResult takes the count from there. The
 * record is the only link between the two calls, so it must stay unchanged in between.
 */
#include "ZeroReadAccess.h"

#include "win32/LastError.h"
#include "win32/sync/Event.h"

#include <cstring>

bool CZeroReadAccess::GetOverlappedResult(OVERLAPPED* overlapped, DWORD* count, bool wait)
{
    if (!overlapped || !count) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Without wait, the event is reset but not tested, so the caller must already know that the
    // request is done.
    if (wait ? WaitForSingleObject(overlapped->hEvent, INFINITE) != WAIT_OBJECT_0 : !ResetEvent(overlapped->hEvent)) {
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    *count = DWORD(overlapped->InternalHigh);
    return true;
}

bool CZeroReadAccess::Read(void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped)
{
    if (!buffer || !overlapped) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (count) {
        *count = 0;
    }
    std::memset(buffer, 0, length);
    // The record carries the request's own count, as a completed request of the system does.
    overlapped->Internal = ERROR_SUCCESS;
    // Stored before the event is set, since a waiter may read it at once.
    overlapped->InternalHigh = length;
    return SetEvent(overlapped->hEvent) != FALSE;
}

bool CZeroReadAccess::GetSize(uint64_t& size)
{
    size = m_length;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool CZeroReadAccess::GetDataRanges(uint64_t, uint64_t, size_t, std::vector<FILE_ALLOCATED_RANGE_BUFFER>& ranges,
                                    bool& more)
{
    ranges.clear();
    more = false;
    return true;
}
