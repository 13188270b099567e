/*
 * Writes an assertion's caption and text to standard error and answers with a choice held in one
 * atomic, and looks for a tracer in the process status so that a break is raised only under a
 * debugger.
 */
#include "win32/windows/Assertion.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {
namespace {

std::atomic<AssertionAnswer> scripted{AssertionAnswer::Ignore};

} // namespace

AssertionAnswer assertionDialog(std::string_view caption, std::string_view text)
{
    std::string out;
    out.append(caption).append("\n").append(text);
    if (out.empty() || out.back() != '\n') {
        out.push_back('\n');
    }
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    return scripted.load();
}

AssertionAnswer setAssertionAnswer(AssertionAnswer answer)
{
    return scripted.exchange(answer);
}

bool debuggerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            // "TracerPid:" is ten characters long; atoi skips the blank after it, and 0 means no
            // tracer.
            return std::atoi(line.c_str() + 10) != 0;
        }
    }
    return false;
}

void debugBreak()
{
    // Without a debugger, the default action of SIGTRAP would end the process.
    if (debuggerAttached()) {
        std::raise(SIGTRAP);
    }
}

} // namespace platform
