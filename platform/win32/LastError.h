// The calling thread's last error, as GetLastError/SetLastError keep it.
#pragma once

#include "win32/Types.h"

DWORD GetLastError();
void SetLastError(DWORD code);
