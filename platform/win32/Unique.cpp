#include "win32/Unique.h"

#include "win32/Check.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace platform {

// Linux releases the descriptor even when close answers EINTR, so it is never closed again.
// EBADF means the descriptor was not open: closed twice, or closed behind the owner's back, and
// the number may since have gone to another owner. That is this code's own fault; the checked
// builds stop on it.
void FdTraits::close(int fd) noexcept
{
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0 || errno != EBADF;
    ZELK_ASSERT(closed, "descriptor " + std::to_string(fd) + " was not open when its owner closed it");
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
