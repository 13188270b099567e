// A child program started from a command line.
//
// The command line follows the Windows rules (blanks separate, double quotes group, backslashes
// escape only before a quote); its first word names the program, looked up in PATH when it has
// no folder. `execute()` starts the child on this program's standard input, output and error
// and returns at once. `execute(logger)` sends everything the child writes to its standard
// output and error (one pipe for both) to `logger.write(text, Info, 119)` in pieces read at
// most 1,023 bytes at a time, in order, and returns when the child has ended. The child's bytes
// are UTF-8; a piece ends at its first NUL byte.
//
// `getResult` answers 259 (STILL_ACTIVE) while the child runs, then its exit code (128 + the
// signal number for a child killed by a signal, 0 after `terminate`).
//
// Failures of the system throw Win32::Exception with the Windows error code (no trace line).
// A process object belongs to one thread.
#pragma once

#include "Lang/String.h"

#include "win32/Types.h"

#include <memory>
#include <string>

namespace App {
class Logger;
}

namespace System {

namespace Private {
class ProcessImpl;
}

class Process {
public:
    explicit Process(const std::u16string& commandLine);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Closes this object's handles to the child; the child runs on.
    ~Process();

    // Appends one blank and the argument, as it is (quote it when it holds blanks).
    Process& operator<<(const Lang::String& argument);
    std::u16string getCommandLine() const;

    // Starts the child sharing this program's standard input, output and error.
    void execute();
    // Starts the child with its output captured to the logger; returns when the child has
    // ended and its output has been read (what a child it left behind writes later is not).
    void execute(App::Logger& logger);

    // Waits for the child to end: WAIT_OBJECT_0.
    DWORD wait();
    // The exit code, or 259 while the child runs.
    DWORD getResult();
    // Kills the child (its exit code becomes 0). False when it was not started or has ended.
    bool terminate();

private:
    std::unique_ptr<Private::ProcessImpl> m_impl;
};

} // namespace System
