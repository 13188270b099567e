/*
 * Routes a device request: fileSystemControl gets the first try, and what it does not claim goes
 * to the installed disk layer if the handle is a block device or regular file. The outcome then
 * goes to the overlapped record, the last error and the returned count.
 */
#include "win32/files/DeviceControl.h"

#include "win32/LastError.h"
#include "win32/sync/Event.h"

#include <sys/stat.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<DiskControl> diskControl{nullptr};

} // namespace

DiskControl setDiskControl(DiskControl control)
{
    return diskControl.exchange(control);
}

} // namespace platform

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped)
{
    if (returned) {
        *returned = 0;
    }
    BOOL answer = FALSE;
    if (platform::fileSystemControl(device, controlCode, inBuffer, inSize, outBuffer, outSize, returned, overlapped,
                                    answer)) {
        return answer;
    }
    platform::Ref<platform::KernelObject> object = platform::objectOf(device);
    if (!object) {
        return FALSE;
    }
    // Stays the answer when no disk layer is installed or the descriptor is of another kind.
    DWORD error = ERROR_INVALID_FUNCTION;
    DWORD count = 0;
    struct stat st {};
    const int fd = object->descriptor();
    // Loaded once, so the pointer tested is the one called even if setDiskControl swaps it
    // meanwhile.
    const platform::DiskControl control = platform::diskControl.load();
    if (fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)) && control) {
        error = control(fd, controlCode, inBuffer, inSize, outBuffer, outSize, count);
    }
    if (overlapped) {
        overlapped->Internal = error;
        overlapped->InternalHigh = error == ERROR_SUCCESS ? count : 0;
        if (overlapped->hEvent) {
            SetEvent(overlapped->hEvent);
        }
    }
    if (error != ERROR_SUCCESS) {
        // Set after SetEvent, so that call cannot replace the request's error.
        SetLastError(error);
        return FALSE;
    }
    if (returned) {
        *returned = count;
    }
    return TRUE;
}
