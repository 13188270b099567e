// A program of the build started through the platform's process launch and run to its end by
// a test, in a state root, with what it wrote on its two streams (testing/Program.h starts one
// with its own working folder, environment and mount namespace instead).
#pragma once

#include "win32/Handle.h"

#include <string>
#include <vector>

namespace ZelkTest {

// What a program run to its end wrote: its exit code (~0u when it did not end within the limit
// and was killed) and its two streams.
struct ProgramOutput {
    DWORD exitCode = ~0u;
    std::string out;
    std::string err;
};

// Waits up to 30 s for the end of a started program and closes its handle: its exit code, or
// ~0u (the program killed, a test failure) when it did not end.
DWORD finishProgram(HANDLE process, const std::string& program);

// Runs the program with the arguments (argv[0] is the program) in the state root `root`
// ($ZELK_ROOT), its standard input inherited, its output and error streams captured; waits up to
// 30 s for its end (a test failure when it does not end).
ProgramOutput runCapturing(const std::string& root, const std::string& program,
                           const std::vector<std::string>& arguments);

} // namespace ZelkTest
