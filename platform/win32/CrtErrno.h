// The C run-time error numbers as the Windows C run-time library numbers them.
//
// The library shows errno values in messages and keys its errno texts by these numbers
// (36 is a deadlock, 42 an illegal byte sequence, 80 a truncated string), so errno is
// translated from Linux numbering at the moment it is captured.
#pragma once

namespace platform {

constexpr int CRT_EPERM = 1;
constexpr int CRT_ENOENT = 2;
constexpr int CRT_ESRCH = 3;
constexpr int CRT_EINTR = 4;
constexpr int CRT_EIO = 5;
constexpr int CRT_ENXIO = 6;
constexpr int CRT_E2BIG = 7;
constexpr int CRT_ENOEXEC = 8;
constexpr int CRT_EBADF = 9;
constexpr int CRT_ECHILD = 10;
constexpr int CRT_EAGAIN = 11;
constexpr int CRT_ENOMEM = 12;
constexpr int CRT_EACCES = 13;
constexpr int CRT_EFAULT = 14;
constexpr int CRT_EBUSY = 16;
constexpr int CRT_EEXIST = 17;
constexpr int CRT_EXDEV = 18;
constexpr int CRT_ENODEV = 19;
constexpr int CRT_ENOTDIR = 20;
constexpr int CRT_EISDIR = 21;
constexpr int CRT_EINVAL = 22;
constexpr int CRT_ENFILE = 23;
constexpr int CRT_EMFILE = 24;
constexpr int CRT_ENOTTY = 25;
constexpr int CRT_EFBIG = 27;
constexpr int CRT_ENOSPC = 28;
constexpr int CRT_ESPIPE = 29;
constexpr int CRT_EROFS = 30;
constexpr int CRT_EMLINK = 31;
constexpr int CRT_EPIPE = 32;
constexpr int CRT_EDOM = 33;
constexpr int CRT_ERANGE = 34;
constexpr int CRT_EDEADLK = 36;
constexpr int CRT_ENAMETOOLONG = 38;
constexpr int CRT_ENOLCK = 39;
constexpr int CRT_ENOSYS = 40;
constexpr int CRT_ENOTEMPTY = 41;
constexpr int CRT_EILSEQ = 42;
constexpr int CRT_STRUNCATE = 80;
// The POSIX supplement of the Windows run-time library.
constexpr int CRT_EADDRINUSE = 100;
constexpr int CRT_EADDRNOTAVAIL = 101;
constexpr int CRT_EAFNOSUPPORT = 102;
constexpr int CRT_EALREADY = 103;
constexpr int CRT_EBADMSG = 104;
constexpr int CRT_ECANCELED = 105;
constexpr int CRT_ECONNABORTED = 106;
constexpr int CRT_ECONNREFUSED = 107;
constexpr int CRT_ECONNRESET = 108;
constexpr int CRT_EDESTADDRREQ = 109;
constexpr int CRT_EHOSTUNREACH = 110;
constexpr int CRT_EIDRM = 111;
constexpr int CRT_EINPROGRESS = 112;
constexpr int CRT_EISCONN = 113;
constexpr int CRT_ELOOP = 114;
constexpr int CRT_EMSGSIZE = 115;
constexpr int CRT_ENETDOWN = 116;
constexpr int CRT_ENETRESET = 117;
constexpr int CRT_ENETUNREACH = 118;
constexpr int CRT_ENOBUFS = 119;
constexpr int CRT_ENODATA = 120;
constexpr int CRT_ENOLINK = 121;
constexpr int CRT_ENOMSG = 122;
constexpr int CRT_ENOPROTOOPT = 123;
constexpr int CRT_ENOSR = 124;
constexpr int CRT_ENOSTR = 125;
constexpr int CRT_ENOTCONN = 126;
constexpr int CRT_ENOTRECOVERABLE = 127;
constexpr int CRT_ENOTSOCK = 128;
constexpr int CRT_ENOTSUP = 129;
constexpr int CRT_EOPNOTSUPP = 130;
constexpr int CRT_EOTHER = 131;
constexpr int CRT_EOVERFLOW = 132;
constexpr int CRT_EOWNERDEAD = 133;
constexpr int CRT_EPROTO = 134;
constexpr int CRT_EPROTONOSUPPORT = 135;
constexpr int CRT_EPROTOTYPE = 136;
constexpr int CRT_ETIME = 137;
constexpr int CRT_ETIMEDOUT = 138;
constexpr int CRT_ETXTBSY = 139;

// The Windows number of a Linux errno value. 0 stays 0; an errno that the Windows run-time
// library has no number for becomes CRT_EOTHER; a negative value is kept as it is.
int crtErrno(int linuxErrno);

// crtErrno(errno), leaving errno unchanged.
int currentCrtErrno();

} // namespace platform
