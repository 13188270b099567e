#include "win32/Unique.h"

#include <unistd.h>

namespace platform {

// Linux releases the descriptor even when close answers EINTR, so it is never closed again.
void FdTraits::close(int fd) noexcept
{
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
}

void HandleTraits::close(HANDLE handle) noexcept
{
    const DWORD savedError = GetLastError();
    CloseHandle(handle);
    SetLastError(savedError);
}

void RegKeyTraits::close(HKEY key) noexcept
{
    const DWORD savedError = GetLastError();
    RegCloseKey(key);
    SetLastError(savedError);
}

} // namespace platform
