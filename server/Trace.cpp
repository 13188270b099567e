/*
 * Formats trace lines with an elapsed-time stamp and sends them to the debugger output. TraceCode
 * picks a severity word and goes through TraceMessage, which leaves the building of the line to
 * TraceFormatLine. The one shared value is the start tick, an atomic, so tracing threads need no
 * lock.
 */
#include "Trace.h"

#include "win32/process/DebugOutput.h"
#include "win32/sync/Time.h"
#include "win32/text/Format.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<DWORD> traceClock{0};

} // namespace

void TraceStart()
{
    traceClock.store(GetTickCount());
}

void TraceEnd() {}

std::string TraceFormatLine(DWORD elapsedMilliseconds, const char* format, va_list args)
{
    char line[traceLineSize];
    const int prefix =
        std::snprintf(line, sizeof line, "%03u.%03u : ", elapsedMilliseconds / 1000, elapsedMilliseconds % 1000);
    // Room for the message: what is left after the prefix, less CR LF and the NUL.
    const size_t room = sizeof line - static_cast<size_t>(prefix) - 2;
    int written = 0;
    if (format != nullptr) {
        va_list copy;
        va_copy(copy, args);
        written = std::vsnprintf(line + prefix, room, platform::translateFormat(format).c_str(), copy);
        va_end(copy);
    }
    size_t length = static_cast<size_t>(prefix);
    if (written > 0) {
        // vsnprintf answers the length it wanted, not what fitted. With a 10-byte prefix the room
        // is 500: a 600-character message counts as 499, and the line ends up 10 + 499 + 2 = 511
        // bytes long.
        length += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
    }
    // A message that ends with its own line end ("** Event ... %d\n") ends the line once.
    while (length > static_cast<size_t>(prefix) && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
        --length;
    }
    line[length++] = '\r';
    line[length++] = '\n';
    return std::string(line, length);
}

int TraceMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The unsigned subtraction stays right when the tick count wraps past zero between TraceStart
    // and this line.
    const std::string line = TraceFormatLine(GetTickCount() - traceClock.load(), format, args);
    va_end(args);
    platform::debugOutput(line);
    return static_cast<int>(line.size()) - 2;
}

void TraceCode(int32_t code)
{
    if (code < 200000) {
        TraceMessage("Msg %d", code);
    } else if (code < 300000) {
        TraceMessage("Warning %d", code);
    } else {
        TraceMessage("ERROR %d", code);
    }
}
