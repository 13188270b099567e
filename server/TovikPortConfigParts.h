// What the sources of CTovikPortConfig share and its callers never see: a few text helpers and the
// accept thread's context.
#pragma once

#include "EventsLog.h"
#include "TovikPortConfig.h"
#include "Trace.h"

#include "win32/text/SystemText.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace TovikPortConfigParts {

// The class of every serial port's component.
inline constexpr const char16_t* serialPortProgId = u"Brevanta.TovikSerialPort.1";

inline std::u16string_view textOf(BSTR text)
{
    return text != nullptr ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// A trace line that also goes to the events log (the trace keeps it when the log fails).
inline void traceAndLog(const std::string& text)
{
    TraceMessage("%s", text.c_str());
    try {
        Zelk::Server::logServerLine(text);
    } catch (...) {
        // The trace has the line.
    }
}

// Narrow text through the ANSI code page (a null BSTR is empty).
inline std::string ansiText(BSTR text)
{
    return platform::toAnsi(text != nullptr ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
}

inline std::u16string comPortName(uint32_t number)
{
    return platform::fromAnsi("COM" + std::to_string(number));
}

} // namespace TovikPortConfigParts

// What the accept thread holds: the listener it shares and its reference on the configuration,
// and its own record of the incoming ports whose peers it has seen gone.
struct CTovikPortConfig::AcceptContext {
    using Clock = std::chrono::steady_clock;
    CTovikPortConfig* config;
    std::shared_ptr<CDiagTCPServer> server;
    std::map<SHORT, Clock::time_point> goneSince; // since the first look that found no peer
    Clock::time_point nextLook{};
};
