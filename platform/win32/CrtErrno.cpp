/*
 * Turns Linux errno values into the numbers the Windows C run-time library uses, so that message
 * texts keyed by those numbers are found. One function holds the whole mapping as a switch, and
 * the other feeds it the calling thread's current errno.
 */
#include "win32/CrtErrno.h"

#include <cerrno>

namespace platform {

// The two numberings agree only in part, so the cases go by constant and not by number: on common
// Linux machines ENOENT is 2 on both sides, while ENAMETOOLONG is 36 and becomes 38, and 36 in the
// result means a deadlock. A value must therefore be translated exactly once.
int crtErrno(int e)
{
    // Handled before the switch, because the default case would turn 0, which means no error, into
    // CRT_EOTHER (131).
    if (e <= 0) {
        return e;
    }
    switch (e) {
    case EPERM: return CRT_EPERM;
    case ENOENT: return CRT_ENOENT;
    case ESRCH: return CRT_ESRCH;
    case EINTR: return CRT_EINTR;
    case EIO: return CRT_EIO;
    case ENXIO: return CRT_ENXIO;
    case E2BIG: return CRT_E2BIG;
    case ENOEXEC: return CRT_ENOEXEC;
    case EBADF: return CRT_EBADF;
    case ECHILD: return CRT_ECHILD;
    case EAGAIN: return CRT_EAGAIN; // EWOULDBLOCK too
    case ENOMEM: return CRT_ENOMEM;
    case EACCES: return CRT_EACCES;
    case EFAULT: return CRT_EFAULT;
    case EBUSY: return CRT_EBUSY;
    case EEXIST: return CRT_EEXIST;
    case EXDEV: return CRT_EXDEV;
    case ENODEV: return CRT_ENODEV;
    case ENOTDIR: return CRT_ENOTDIR;
    case EISDIR: return CRT_EISDIR;
    case EINVAL: return CRT_EINVAL;
    case ENFILE: return CRT_ENFILE;
    case EMFILE: return CRT_EMFILE;
    case ENOTTY: return CRT_ENOTTY;
    case EFBIG: return CRT_EFBIG;
    case ENOSPC: return CRT_ENOSPC;
    case ESPIPE: return CRT_ESPIPE;
    case EROFS: return CRT_EROFS;
    case EMLINK: return CRT_EMLINK;
    case EPIPE: return CRT_EPIPE;
    case EDOM: return CRT_EDOM;
    case ERANGE: return CRT_ERANGE;
    case EDEADLK: return CRT_EDEADLK; // EDEADLOCK too
    case ENAMETOOLONG: return CRT_ENAMETOOLONG;
    case ENOLCK: return CRT_ENOLCK;
    case ENOSYS: return CRT_ENOSYS;
    case ENOTEMPTY: return CRT_ENOTEMPTY;
    case EILSEQ: return CRT_EILSEQ;
    case EADDRINUSE: return CRT_EADDRINUSE;
    case EADDRNOTAVAIL: return CRT_EADDRNOTAVAIL;
    case EAFNOSUPPORT: return CRT_EAFNOSUPPORT;
    case EALREADY: return CRT_EALREADY;
    case EBADMSG: return CRT_EBADMSG;
    case ECANCELED: return CRT_ECANCELED;
    case ECONNABORTED: return CRT_ECONNABORTED;
    case ECONNREFUSED: return CRT_ECONNREFUSED;
    case ECONNRESET: return CRT_ECONNRESET;
    case EDESTADDRREQ: return CRT_EDESTADDRREQ;
    case EHOSTUNREACH: return CRT_EHOSTUNREACH;
    case EIDRM: return CRT_EIDRM;
    case EINPROGRESS: return CRT_EINPROGRESS;
    case EISCONN: return CRT_EISCONN;
    case ELOOP: return CRT_ELOOP;
    case EMSGSIZE: return CRT_EMSGSIZE;
    case ENETDOWN: return CRT_ENETDOWN;
    case ENETRESET: return CRT_ENETRESET;
    case ENETUNREACH: return CRT_ENETUNREACH;
    case ENOBUFS: return CRT_ENOBUFS;
    case ENODATA: return CRT_ENODATA;
    case ENOLINK: return CRT_ENOLINK;
    case ENOMSG: return CRT_ENOMSG;
    case ENOPROTOOPT: return CRT_ENOPROTOOPT;
    case ENOSR: return CRT_ENOSR;
    case ENOSTR: return CRT_ENOSTR;
    case ENOTCONN: return CRT_ENOTCONN;
    case ENOTRECOVERABLE: return CRT_ENOTRECOVERABLE;
    case ENOTSOCK: return CRT_ENOTSOCK;
    // A second case label for EOPNOTSUPP would not compile where both names have one value, so
    // CRT_EOPNOTSUPP is never returned from here.
    case ENOTSUP: return CRT_ENOTSUP; // EOPNOTSUPP is the same number on Linux
    case EOVERFLOW: return CRT_EOVERFLOW;
    case EOWNERDEAD: return CRT_EOWNERDEAD;
    case EPROTO: return CRT_EPROTO;
    case EPROTONOSUPPORT: return CRT_EPROTONOSUPPORT;
    case EPROTOTYPE: return CRT_EPROTOTYPE;
    case ETIME: return CRT_ETIME;
    case ETIMEDOUT: return CRT_ETIMEDOUT;
    case ETXTBSY: return CRT_ETXTBSY;
    // Linux errors without a case end here, ESTALE for example, and can no longer be told apart
    // afterwards.
    default: return CRT_EOTHER;
    }
}

// Call it directly after the failing call, since a library call in between may overwrite errno.
int currentCrtErrno()
{
    return crtErrno(errno);
}

} // namespace platform
