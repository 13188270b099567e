/*
 * Runs the test program a second time as a child that plays one role, so that tests can see what
 * happens between two processes. Child spawns the program's own executable with a switch, state
 * root, role and argument, joined by two pipes. In the new process a static object sees the switch
 * before main, runs the role and exits. Bytes on the child's standard output report its progress,
 * and bytes on its standard input let it go on.
 */
#include "SyncChild.h"

#include "win32/Message.h"
#include "win32/Mutex.h"
#include "win32/ProcessLaunch.h"
#include "win32/Root.h"
#include "win32/System.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace synctest {
namespace {

constexpr const char* childSwitch = "--zelk-sync-child";

// Answers 0 for the end of the pipe and for an error too, so a waiting role goes on when its
// parent closes the pipe or dies.
char readByte()
{
    char byte = 0;
    return ::read(0, &byte, 1) == 1 ? byte : 0;
}

void writeByte(char byte)
{
    [[maybe_unused]] ssize_t n = ::write(1, &byte, 1);
}

// The result becomes the child's exit code: 2 when the mutex could not be had, 3 for an unknown
// role.
int runRole(const std::string& role, const std::string& argument)
{
    if (role == "mutex-hold-exit" || role == "mutex-hold-release") {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, argument.c_str());
        if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
            return 2;
        }
        // Sent only once the mutex is held, so a parent that has received 'L' can rely on that.
        writeByte('L');
        if (role == "mutex-hold-exit") {
            return 0; // ends holding it
        }
        // The first wait lets the parent test the held mutex; the second keeps this process alive
        // while the parent tests the released one.
        readByte();
        writeByte(ReleaseMutex(mutex) ? 'R' : 'F');
        readByte();
        return 0;
    }
    if (role == "window") {
        // A task window titled by the argument, until told to go: 't' retitles it "After",
        // 'd' destroys it, anything else (or the end of the pipe) ends the program.
        WNDCLASSA c{};
        c.lpfnWndProc = DefWindowProcA;
        c.lpszClassName = "Tovik Task Window";
        RegisterClassA(&c);
        HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "Tovik Task Window", argument.c_str(),
                                      WS_POPUP, 0, 0, 400, 275, nullptr, nullptr, nullptr, nullptr);
        writeByte(window ? 'W' : 'F');
        for (;;) {
            char command = readByte();
            if (command == 't') {
                writeByte(SetWindowTextA(window, "After") ? 'T' : 'F');
            } else if (command == 'd') {
                writeByte(DestroyWindow(window) ? 'D' : 'F');
            } else {
                return 0;
            }
        }
    }
    if (role == "priority-idle") {
        bool set = SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
        // getpriority asks the kernel rather than the layer under test; 19 is the weakest nice
        // value on Linux.
        return set && GetPriorityClass(GetCurrentProcess()) == IDLE_PRIORITY_CLASS &&
                       ::getpriority(PRIO_PROCESS, 0) == 19
                   ? 0
                   : 1;
    }
    return 3;
}

// Runs before main when the program was started as a child: argv = program, switch, root,
// role, argument.
struct RoleRunner {
    RoleRunner()
    {
        // A static constructor gets no argv, so the arguments come from the kernel, each ended by
        // a null byte. Reading up to that byte keeps empty parts, so an empty role argument still
        // counts towards the five.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::vector<std::string> argv;
        for (std::string part; std::getline(in, part, '\0');) {
            argv.push_back(part);
        }
        if (argv.size() == 5 && argv[1] == childSwitch) {
            // The root is set first so that the role works in its parent's state root. Leaving
            // through _exit then skips main, and with it the tests, as well as static destructors.
            platform::setStateRoot(argv[2]);
            ::_exit(runRole(argv[3], argv[4]));
        }
    }
} roleRunner;

} // namespace

Child::Child(const std::string& role, const std::string& argument)
{
    int down[2];
    int up[2];
    // O_CLOEXEC keeps stray copies of the pipe ends out of started programs. A spare write end
    // held by the child would stop it from ever seeing its input end.
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    platform::SpawnRequest request;
    request.program = "/proc/self/exe";
    request.arguments = {"sync-child", childSwitch, platform::stateRoot(), role, argument};
    request.standardDescriptors[0] = down[0];
    request.standardDescriptors[1] = up[1];
    DWORD pid = 0;
    // After this the parent closes its copies of the child's ends; with up[1] still open here,
    // receive could not notice that the child has ended.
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
        // A role may be waiting for a byte that will not come, so the child is ended rather than
        // waited for.
        TerminateProcess(handle, 1);
        WaitForSingleObject(handle, 20000);
        CloseHandle(handle);
    }
    ::close(toChild);
    ::close(fromChild);
}

char Child::receive(int limitMs)
{
    pollfd p{fromChild, POLLIN, 0};
    char byte = 0;
    // poll also wakes when the child closes its end; read then gets no byte, and 0 is answered at
    // once instead of after the limit.
    if (::poll(&p, 1, limitMs) == 1 && ::read(fromChild, &byte, 1) == 1) {
        return byte;
    }
    return 0;
}

void Child::send(char byte)
{
    [[maybe_unused]] ssize_t n = ::write(toChild, &byte, 1);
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

TempRoot::TempRoot()
{
    // mkdtemp writes the final name into this array, so it must be writable.
    char pattern[] = "/tmp/zelk-sync-XXXXXX";
    root = ::mkdtemp(pattern);
    platform::setStateRoot(root);
}

TempRoot::~TempRoot()
{
    platform::setStateRoot({});
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

} // namespace synctest
