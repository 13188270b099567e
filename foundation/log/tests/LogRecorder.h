// A line sink that keeps what it is given, narrowed, for the tests of both builds.
#pragma once

#include "App/Logger.h"
#include "Lang/String.h"
#include "Xtl/StringCast.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace LogTest {

// The fields of a log line, split at TAB.
inline std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> parts(1);
    for (char c : line) {
        if (c == '\t') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

inline bool isDigits(const std::string& s, size_t from = 0, size_t to = std::string::npos)
{
    to = std::min(to, s.size());
    if (from >= to) {
        return false;
    }
    for (size_t i = from; i < to; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return true;
}

// A clock field: hours without leading zero, then ":mm:ss.ffffff".
inline bool isClock(const std::string& s)
{
    const size_t colon = s.find(':');
    return colon != std::string::npos && colon >= 1 && colon <= 2 && isDigits(s, 0, colon) && s.size() == colon + 13 &&
           s[colon + 3] == ':' && s[colon + 6] == '.' && isDigits(s, colon + 1, colon + 3) && s[colon + 1] <= '5' &&
           isDigits(s, colon + 4, colon + 6) && s[colon + 4] <= '5' && isDigits(s, colon + 7);
}

inline Lang::String text(const std::string& narrow)
{
    return Xtl::string_cast<Lang::String>(narrow);
}

struct Recorder {
    struct Line {
        std::string text;
        int32_t level;
    };
    std::vector<Line> lines;
    // Lines whose text contains this throw std::runtime_error instead of being kept.
    std::string failOn;

    static void sink(void* context, const Lang::String& line, const App::Logger::Level& level)
    {
        auto* self = static_cast<Recorder*>(context);
        std::string narrow = Xtl::string_cast<std::string>(line);
        if (!self->failOn.empty() && narrow.find(self->failOn) != std::string::npos) {
            throw std::runtime_error("sink failed");
        }
        self->lines.push_back({std::move(narrow), level});
    }
    void attach(App::Logger& logger) { logger.setLineSink(this, &Recorder::sink); }
};

} // namespace LogTest
