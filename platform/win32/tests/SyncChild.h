// Child processes for the tests that need a second process: the test program starts itself
// again with ZELK_SYNC_CHILD naming a role (see SyncChild.cpp); the child talks to its parent
// through two pipes, one byte a step.
#pragma once

#include "win32/Handle.h"

#include <string>

namespace synctest {

class Child {
public:
    // Starts the role with its argument; the child's state root is $ZELK_ROOT of this process.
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

// A temporary state root for one test, in this process (setStateRoot) and in $ZELK_ROOT for
// children; removed with the object.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    const std::string& path() const { return root; }

private:
    std::string root;
};

} // namespace synctest
