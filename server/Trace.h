// The server's debug trace: progress lines and numbered events, each stamped with the time
// since TraceStart as "sss.mmm : ". A line is built in a buffer of its caller's own of
// traceLineSize bytes (a longer message is cut, the line still ends with CR LF; a message's own
// line end at its end is not doubled, so no blank line follows it) and sent to
// the debugger output (win32/process/DebugOutput.h), which drops it unless a test listens or
// ZELK_DEBUG_OUTPUT names a file. Any thread may trace; no lock is taken.
#pragma once

#include "win32/Types.h"

#include <cstdarg>
#include <cstdint>
#include <string>

constexpr size_t traceLineSize = 512;

// Starts the trace clock (the tick count now).
void TraceStart();
// Does nothing; called last.
void TraceEnd();

// Builds and sends one line with the printf-style message; answers the line's length without
// its CR LF.
int TraceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "Msg <code>" below 200000 (negative codes included), "Warning <code>" below 300000,
// "ERROR <code>" from there.
void TraceCode(int32_t code);

// The line that TraceMessage sends, `elapsedMilliseconds` after TraceStart, with its CR LF:
// never longer than traceLineSize - 1 bytes.
std::string TraceFormatLine(DWORD elapsedMilliseconds, const char* format, va_list args);
