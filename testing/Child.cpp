/*
 * Runs parts of a test in a second process and steps it from the parent. ChildRole objects fill a
 * table of roles; Child starts the same binary with a role's name on the command line; there
 * playChildRole finds the name in the new process's own table and ends with the body's result. It
 * must therefore run before the tests, or the child would run them instead. The step bytes travel
 * over the child's standard input and output, so a role body that prints to stdout mixes its text
 * into them.
 */
#include "testing/Child.h"

#include "win32/Unique.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/process/Root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ZelkTest {
namespace {

// argv of a child: program, switch, state root, role, argument (and whatever a starter appends).
constexpr const char* childSwitch = "--zelk-test-child";

std::map<std::string, RoleBody>& roles()
{
    // A local static, made at the first call: ChildRole objects in other source files register
    // during static initialisation, whose order between files is not fixed.
    static std::map<std::string, RoleBody> table;
    return table;
}

} // namespace

bool runWithoutRoot(const std::function<bool()>& body)
{
    if (::geteuid() != 0) {
        return body();
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "no child process";
        return false;
    }
    // What the body answered comes back as exit code 0 or 1, and 2 is kept for a failed change of
    // ids. The group goes first, because after setuid the process may no longer change it.
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the child without root did not end normally";
        return false;
    }
    EXPECT_NE(WEXITSTATUS(status), 2) << "root could not be given up";
    return WEXITSTATUS(status) == 0;
}

ChildRole::ChildRole(const char* name, RoleBody body)
{
    // emplace keeps the existing entry and answers false for a name already taken.
    if (!roles().emplace(name, body).second) {
        std::fprintf(stderr, "The child role \"%s\" is registered twice\n", name);
        std::abort();
    }
}

char fromParent()
{
    char byte = 0;
    return ::read(0, &byte, 1) == 1 ? byte : 0;
}

void toParent(char byte)
{
    [[maybe_unused]] ssize_t n = ::write(1, &byte, 1);
}

Child::Child(const std::string& role, const std::string& argument)
{
    int down[2];
    int up[2];
    // Close-on-exec keeps the parent's ends out of other programs it starts; a stray copy of a
    // write end would hide the end of file from the reader.
    if (::pipe2(down, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    if (::pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        ADD_FAILURE() << "pipe";
        return;
    }
    platform::SpawnRequest request;
    request.program = "/proc/self/exe";
    request.arguments = {"zelk-test-child", childSwitch, platform::stateRoot(), role, argument};
    // The child reads `down` as descriptor 0 and writes `up` as descriptor 1, the numbers that
    // fromParent and toParent use.
    request.standardDescriptors[0] = down[0];
    request.standardDescriptors[1] = up[1];
    DWORD pid = 0;
    handle = platform::spawnProcess(request, &pid);
    ::close(down[0]);
    ::close(up[1]);
    toChild = down[1];
    fromChild = up[0];
    EXPECT_NE(handle, nullptr) << "cannot start the child";
}

Child::~Child()
{
    if (handle) {
        TerminateProcess(handle, 1);
        WaitForSingleObject(handle, 20000);
        CloseHandle(handle);
    }
    if (toChild >= 0) {
        ::close(toChild);
    }
    if (fromChild >= 0) {
        ::close(fromChild);
    }
}

char Child::receive(int limitMs)
{
    pollfd p{fromChild, POLLIN, 0};
    char byte = 0;
    // poll also wakes when the child closes its end; read then gives 0 bytes, and the answer is 0.
    // A role should not send 0 as a step, since it looks the same as silence.
    if (::poll(&p, 1, limitMs) == 1 && ::read(fromChild, &byte, 1) == 1) {
        return byte;
    }
    return 0;
}

void Child::send(char byte)
{
    // A child that has already ended makes the write fail with EPIPE; the SIGPIPE it raises is
    // blocked on this thread and taken back, so that it never ends the test program.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    // A SIGPIPE that was waiting before this write is not ours to take, so it is left pending.
    const bool alreadyPending = [&] {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }();
    const ssize_t n = ::write(toChild, &byte, 1);
    if (n < 0 && errno == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    // Restored last: unblocking before sigtimedwait has taken the signal would deliver it.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

DWORD Child::finish(DWORD limitMs)
{
    if (WaitForSingleObject(handle, limitMs) != WAIT_OBJECT_0) {
        return ~0u;
    }
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    return code;
}

std::string programPath()
{
    // The link is resolved here because in another program /proc/self/exe would name that program.
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string roleCommandLine(const std::string& role, const std::string& argument)
{
    // Same order of words as in Child's request; playChildRole reads them by position.
    return "\"" + programPath() + "\" " + childSwitch + " " + platform::stateRoot() + " " + role + " " + argument;
}

void playChildRole(int argc, char** argv)
{
    // Arguments after the role's own are the role's to ignore (a local server's "-Embedding").
    if (argc < 5 || std::strcmp(argv[1], childSwitch) != 0) {
        return;
    }
    platform::setStateRoot(argv[2]);
    const auto role = roles().find(argv[3]);
    if (role == roles().end()) {
        std::fprintf(stderr, "No child role \"%s\"\n", argv[3]);
        ::_exit(3);
    }
    // _exit: the child ends as a process that dies, without the clean-up of a normal exit.
    ::_exit(role->second(argv[4]));
}

int reapChild(pid_t pid, int limitMs)
{
    const platform::UniqueFd descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    pollfd end{descriptor.get(), POLLIN, 0};
    // A pidfd becomes readable when its process ends, but the process stays a zombie until
    // waitpid, so the kill cannot hit a reused pid. Having no pidfd counts as not ended.
    const bool ended = descriptor && ::poll(&end, 1, limitMs) > 0;
    if (!ended) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ended) {
        return -1;
    }
    // A child ended by SIGTERM (15) gives 128 + 15 = 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace ZelkTest
