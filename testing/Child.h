// Child processes for the tests that need a second process.
//
// The test program starts itself again in a role: a function that a test file registers by
// name at start-up. Parent and child talk through two pipes, one byte a step; the child's state
// root is the root of the parent at the start (a ZelkTest::StateRoot, or the program's own).
//
//   const ZelkTest::ChildRole holder("hold", [](const std::string& name) {
//       ... take the object named `name` ...
//       ZelkTest::toParent('L');
//       ZelkTest::fromParent(); // until told to go
//       return 0;               // the child's exit code
//   });
//
//   ZelkTest::Child child("hold", "Name");
//   ASSERT_EQ(child.receive(), 'L');
#pragma once

#include "win32/sync/Handle.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace ZelkTest {

// The body of a role: takes the argument the parent gave and answers the exit code.
using RoleBody = int (*)(const std::string& argument);

// Registers a role under its name, for the whole program; a name may be taken once.
class ChildRole {
public:
    ChildRole(const char* name, RoleBody body);
};

// In a child: the next byte from the parent (0 when the parent closed its end), and a byte to it.
char fromParent();
void toParent(char byte);

// The parent's side: a running child in a role, killed and reaped with the object.
class Child {
public:
    Child(const std::string& role, const std::string& argument);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next byte the child writes, or 0 when none comes within the limit or it ended.
    char receive(int limitMs = 20000);
    void send(char byte);
    // Waits for the end; answers the exit code (or ~0u when it did not end within the limit).
    DWORD finish(DWORD limitMs = 20000);
    HANDLE process() const { return handle; }

private:
    HANDLE handle = nullptr;
    int toChild = -1;
    int fromChild = -1;
};

// Waits up to `limitMs` for the child process `pid` (forked or spawned by this process) to end,
// kills it when it has not, and reaps it: its exit code (128 + the signal's number when a signal
// ended it), or -1 when it did not end within the limit.
int reapChild(pid_t pid, int limitMs = 20000);

// The Linux path of this test program.
std::string programPath();

// The command line that starts this test program in a role (the program's path in double
// quotes, then the switch, the state root, the role and its argument), for a registration that
// another program starts.
std::string roleCommandLine(const std::string& role, const std::string& argument);

// Runs `body` without the superuser's rights, which reach past every permission (a read-only
// folder, for one): when the program runs as root, in a forked child that gave them up (user and
// group 65534); otherwise in this process. Answers what the body answered; a child that could
// not give up root, or did not end normally, answers false with a test failure.
bool runWithoutRoot(const std::function<bool()>& body);

// For the test main: when the program was started as a child, plays its role and ends the
// process with the role's exit code; otherwise returns at once.
void playChildRole(int argc, char** argv);

} // namespace ZelkTest
