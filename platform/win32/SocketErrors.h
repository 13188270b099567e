// The Windows Sockets error numbers of socket failures (win32/Errors.h lists them), and the
// thread's last socket error. The numbers show: clients receive them in HRESULTs, and logs and
// exceptions carry them. Linux errno values and getaddrinfo's EAI codes are mapped here, and
// nowhere else.
#pragma once

#include "win32/Types.h"

namespace platform {

// The Windows Sockets number of an errno value of a socket call. 0 stays 0; an errno that
// Windows Sockets has no number for becomes WSASYSCALLFAILURE.
int wsaErrorFromErrno(int linuxErrno);

// The Windows Sockets number of a getaddrinfo result (0 stays 0). EAI_SYSTEM maps the errno
// that the failing call left, given as systemErrno.
int wsaErrorFromAddrInfo(int eaiCode, int systemErrno);

// wsaErrorFromErrno(errno), leaving errno unchanged.
int currentWsaError();

} // namespace platform

// The thread's last socket error: the thread's last error, as on Windows.
int WSAGetLastError();
void WSASetLastError(int error);
