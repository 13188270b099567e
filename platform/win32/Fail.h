// The failure answer of a call of the BOOL kind: the error as the thread's last error, and FALSE.
#pragma once

#include "win32/LastError.h"

namespace platform {

inline BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace platform
