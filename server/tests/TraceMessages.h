// The trace messages sent while a TraceMessages lives, without their time prefixes and line ends.
// Threads may trace meanwhile: `lines` copies what arrived so far.
#pragma once

#include "win32/process/DebugOutput.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
            m_changed.notify_all();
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

    // Waits until `count` lines are `line`: false after a generous limit.
    bool waitFor(const std::string& line, size_t count = 1)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] {
            return static_cast<size_t>(std::count(messages.begin(), messages.end(), line)) >= count;
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    platform::DebugOutputHook m_previous;
};

} // namespace ServerTest
