// The debugger output.
//
// Linux has no system-wide debugger output channel. Text sent here goes to the hook that a
// test installed, if any, and to the file named by the environment variable
// ZELK_DEBUG_OUTPUT, if set (appended, one write per call; /dev/stderr shows it on the
// terminal); otherwise it is dropped. It is the developer's trace: the programs say what a user
// must know on their own streams.
#pragma once

#include "win32/Types.h"

#include <functional>
#include <string_view>

namespace platform {

using DebugOutputHook = std::function<void(std::string_view)>;
using DebugOutputHookW = std::function<void(std::u16string_view)>;

// Sends narrow text (the bytes as they are) / UTF-16 text to the debugger output.
void debugOutput(std::string_view text);
void debugOutput(std::u16string_view text);

// One line of a program's own trace: "<program> (process <id in decimal>): <text>" and a line
// end, to the debugger output (the steps that a program without a trace of its own takes:
// starting, connecting, ending).
void traceStep(std::string_view text);

// Installs the hook that receives every narrow / UTF-16 text, replacing the previous one,
// which is returned. An empty function removes the hook. The hook is called on the thread
// that writes, outside any lock of this layer.
DebugOutputHook setDebugOutputHook(DebugOutputHook hook);
DebugOutputHookW setDebugOutputHookW(DebugOutputHookW hook);

} // namespace platform

// The Windows names. A null pointer sends nothing.
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
