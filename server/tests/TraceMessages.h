// The trace messages sent while a TraceMessages lives, without their time prefixes and line ends.
// Threads may trace meanwhile: `lines` copies what arrived so far.
#pragma once

#include "win32/DebugOutput.h"

#include <algorithm>
#include <mutex>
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
            std::lock_guard guard(m_lock);
            messages.emplace_back(text.substr(at + 3, text.size() - at - 5));
        });
    }
    ~TraceMessages() { platform::setDebugOutputHook(m_previous); }
    TraceMessages(const TraceMessages&) = delete;
    TraceMessages& operator=(const TraceMessages&) = delete;

    std::vector<std::string> messages; // read directly once no other thread traces

    std::vector<std::string> lines()
    {
        std::lock_guard guard(m_lock);
        return messages;
    }
    // How many lines so far are `line`.
    size_t count(const std::string& line)
    {
        std::lock_guard guard(m_lock);
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), line));
    }

private:
    std::mutex m_lock;
    platform::DebugOutputHook m_previous;
};

} // namespace ServerTest
