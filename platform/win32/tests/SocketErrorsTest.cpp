/*
 * Checks how errno values and getaddrinfo results become Windows Sockets error numbers, by running
 * tables of expected pairs through each function. The last test covers reading the current errno
 * as a socket error and storing a number as the last socket error.
 */
#include "win32/SocketErrors.h"
#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

namespace SocketErrorsTest_test {

// Socket errors carry the Windows Sockets numbers, which clients see in HRESULTs.
TEST(SocketErrors, FromErrno)
{
    // Expected values given as plain numbers hold the function to the Windows values themselves,
    // whatever the header's constants say.
    struct Case {
        int native;
        int wsa;
    } cases[] = {
        {0, 0},
        {EINTR, 10004},
        {EACCES, WSAEACCES},
        {EINVAL, 10022},
        {EWOULDBLOCK, 10035},
        {ENOTSOCK, 10038},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETUNREACH, 10051},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {EPIPE, WSAECONNRESET}, // a send to a peer that left
        {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},
        {ENOENT, WSASYSCALLFAILURE}, // no socket meaning
        {EREMOTEIO, WSASYSCALLFAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        EXPECT_EQ(platform::wsaErrorFromErrno(c.native), c.wsa);
    }
}

TEST(SocketErrors, FromAddrInfo)
{
    // systemErrno carries the cause for EAI_SYSTEM: EMFILE becomes WSAEMFILE, while 0 leaves
    // nothing to translate and gives WSANO_RECOVERY.
    struct Case {
        int eai;
        int systemErrno;
        int wsa;
    } cases[] = {
        {0, 0, 0},
        {EAI_NONAME, 0, 11001},
        {EAI_AGAIN, 0, 11002},
        {EAI_FAIL, 0, 11003},
        {EAI_NODATA, 0, 11004},
        {EAI_ADDRFAMILY, 0, 11004},
        {EAI_FAMILY, 0, WSAEAFNOSUPPORT},
        {EAI_SERVICE, 0, WSATYPE_NOT_FOUND},
        {EAI_MEMORY, 0, WSA_NOT_ENOUGH_MEMORY},
        {EAI_SYSTEM, EMFILE, WSAEMFILE},
        {EAI_SYSTEM, 0, WSANO_RECOVERY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eai);
        EXPECT_EQ(platform::wsaErrorFromAddrInfo(c.eai, c.systemErrno), c.wsa);
    }
}

TEST(SocketErrors, CurrentKeepsErrnoAndLastErrorIsTheThreads)
{
    errno = ECONNREFUSED;
    EXPECT_EQ(platform::currentWsaError(), WSAECONNREFUSED);
    // Asking for the socket error must not disturb errno, so that a caller can still use it
    // afterwards.
    EXPECT_EQ(errno, ECONNREFUSED);
    WSASetLastError(WSAHOST_NOT_FOUND);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    // The number would outlive this test on the thread, so it is cleared for those that follow.
    WSASetLastError(0);
}

} // namespace SocketErrorsTest_test
