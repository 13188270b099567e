/*
 * Translates errno values and getaddrinfo results into Windows Sockets numbers through two
 * switches. The resolver's switch hands EAI_SYSTEM on to the errno switch, and currentWsaError
 * applies that switch to the current errno. Mapping stores nothing: keeping a number as the
 * thread's last error is the separate step of WSASetLastError.
 */
#include "win32/SocketErrors.h"

#include "win32/Errors.h"
#include "win32/LastError.h"

#include <cerrno>
#include <netdb.h>

namespace platform {

int wsaErrorFromErrno(int e)
{
    switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    // Several errno values share one number here and below, so a result cannot be turned back into
    // the errno it came from.
    case EPERM:
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case ENFILE:
    case EMFILE: return WSAEMFILE;
    // On Linux both names have one value, so a second case label for EWOULDBLOCK would not
    // compile.
    case EAGAIN: return WSAEWOULDBLOCK; // EWOULDBLOCK too
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP; // ENOTSUP too
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // A send to a peer that reset the connection (or after the sending side was shut down).
    case EPIPE:
    case ECONNRESET: return WSAECONNRESET;
    case ENOMEM:
    case ENOBUFS: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    // An unlisted errno still comes out as a failure, never as 0.
    default: return WSASYSCALLFAILURE;
    }
}

int wsaErrorFromAddrInfo(int eaiCode, int systemErrno)
{
    switch (eaiCode) {
    case 0: return 0;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    // Differs from ENOMEM of a socket call, which becomes WSAENOBUFS above.
    case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    case EAI_NODATA:                        // the name is known but has no address
    case EAI_ADDRFAMILY: return WSANO_DATA; // ... of the family asked for
    case EAI_OVERFLOW: return WSAEFAULT;
    // With ECONNREFUSED as systemErrno this gives WSAECONNREFUSED. A systemErrno of 0 would map to
    // 0 and read as success, so it becomes WSANO_RECOVERY.
    case EAI_SYSTEM: return systemErrno != 0 ? wsaErrorFromErrno(systemErrno) : WSANO_RECOVERY;
    default: return WSANO_RECOVERY;
    }
}

int currentWsaError()
{
    // Taken first and put back last, so a caller can still report or test the same errno
    // afterwards.
    const int saved = errno;
    const int mapped = wsaErrorFromErrno(saved);
    errno = saved;
    return mapped;
}

} // namespace platform

int WSAGetLastError()
{
    // Socket and other errors share one slot, so a SetLastError made in between replaces the
    // socket's number.
    return static_cast<int>(GetLastError());
}

void WSASetLastError(int error)
{
    SetLastError(static_cast<DWORD>(error));
}
