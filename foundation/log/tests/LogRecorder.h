// A line sink that keeps what it is given, narrowed, for the tests of both builds.
#pragma once

#include "App/Logger.h"
#include "Lang/String.h"
#include "Xtl/StringCast.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace LogTest {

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
