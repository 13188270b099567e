// The trace messages sent while a TraceMessages lives, without their time prefixes and line ends.
#pragma once

#include "win32/DebugOutput.h"

#include <string>
#include <string_view>
#include <vector>

namespace ServerTest {

class TraceMessages {
public:
    TraceMessages()
    {
        m_previous = platform::setDebugOutputHook([this](std::string_view text) {
            const size_t at = text.find(" : ");
            messages.emplace_back(text.substr(at + 3, text.size() - at - 5));
        });
    }
    ~TraceMessages() { platform::setDebugOutputHook(m_previous); }
    TraceMessages(const TraceMessages&) = delete;
    TraceMessages& operator=(const TraceMessages&) = delete;

    std::vector<std::string> messages;

private:
    platform::DebugOutputHook m_previous;
};

} // namespace ServerTest
