// The console's control handlers: what a program does when it is asked to stop from outside.
// SIGINT arrives as CTRL_C_EVENT; SIGTERM and SIGHUP (the program's terminal closed) arrive as
// CTRL_CLOSE_EVENT, the event of a console window that closes.
//
// The first handler added blocks the three signals in the calling thread, and so in every thread it
// starts afterwards (add it before the program starts its threads), and starts a thread that
// reads them through a signalfd: never inside a signal handler, so a handler may take locks and
// post messages. Each signal calls the handlers, the last added first, until one answers TRUE;
// when none does (or none is installed any more) the process ends as the signal would have
// ended it. The reading thread lives as long as the process.
#pragma once

#include "win32/Types.h"

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;

using PHANDLER_ROUTINE = BOOL (*)(DWORD controlType);

// Adds (add TRUE) or removes (FALSE) a handler. FALSE with ERROR_INVALID_PARAMETER for a null
// handler or one to remove that is not installed; FALSE with ERROR_NOT_ENOUGH_MEMORY when the
// reading thread cannot be started (nothing is blocked then).
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

namespace platform {

// A write to a pipe or socket whose reader has gone fails with EPIPE instead of ending the
// process by SIGPIPE; the programs call this first in main, so a closed log pipe is an error
// they report, never a silent end. Programs started through spawnProcess get the default back.
void ignoreBrokenPipes();

} // namespace platform
