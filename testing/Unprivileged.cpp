/*
 * Runs a test's body without root's rights, forking only when the process has them; what the
 * forked body changes in memory stays in the child.
 */
#include "testing/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace ZelkTest {

bool runUnprivileged(const std::function<bool()>& body)
{
    if (::geteuid() != 0) {
        return body();
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "cannot fork";
        return false;
    }
    if (child == 0) {
        // The group goes first: after setuid the process may no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        ADD_FAILURE() << "the unprivileged child could not give up root, or did not end by itself";
        return false;
    }
    return WEXITSTATUS(status) == 0;
}

} // namespace ZelkTest
