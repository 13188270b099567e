/*
 * Checks that Linux errno numbers are translated into those of the Windows C run-time library,
 * first from a table and then through the current errno.
 */
#include "win32/CrtErrno.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace CrtErrnoTest_test {

// Linux numbers become the Windows run-time library's; the ones that differ matter most.
TEST(CrtErrno, Mapping)
{
    struct Case {
        int native;
        int crt;
    } cases[] = {
        {0, 0},
        {ENOENT, 2},
        {EBADF, 9},
        {EACCES, 13},
        {EEXIST, 17},
        {EINVAL, 22},
        {ENOSPC, 28},
        {ERANGE, 34},
        {EDEADLK, 36},
        {ENAMETOOLONG, 38},
        {ENOSYS, 40},
        {ENOTEMPTY, 41},
        {EILSEQ, 42},
        {EWOULDBLOCK, 11},
        {ETIMEDOUT, 138},
        {ECONNREFUSED, 107},
        {EOPNOTSUPP, platform::CRT_ENOTSUP},
        {ENOTBLK, platform::CRT_EOTHER},   // Linux only
        {EREMOTEIO, platform::CRT_EOTHER}, // Linux only
        {-1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        EXPECT_EQ(platform::crtErrno(c.native), c.crt);
    }
}

TEST(CrtErrno, CurrentKeepsErrno)
{
    // EDEADLK suits this test because its Linux number differs from the 36 in the table above: a
    // call that wrote its result back into errno would be caught by the last line.
    errno = EDEADLK;
    EXPECT_EQ(platform::currentCrtErrno(), platform::CRT_EDEADLK);
    EXPECT_EQ(errno, EDEADLK);
}

} // namespace CrtErrnoTest_test
