// Elapsed time from the monotonic performance counter. The counter is consistent across
// processors, so readings need no pinning to one of them.
#pragma once

#include "System/Time/Span.h"

#include <cstdint>

namespace System::Time {

class StopWatch {
public:
    // Reads the counter frequency and starts. A failing counter throws Win32::Exception.
    StopWatch();

    // The counter now.
    int64_t getTime() const;

    // start = stop = now.
    void start();
    // stop = now.
    void stop();

    // stop - start; 0 until stop is called after start.
    Span getElapsed() const;
    // now - start.
    Span getSplit() const;

    int64_t getFrequency() const { return m_frequency; }

private:
    // A count of the counter as a span, rounded half away from zero to ticks.
    Span toSpan(int64_t counts) const;

    int64_t m_start = 0;
    int64_t m_stop = 0;
    int64_t m_frequency = 1000;
};

} // namespace System::Time
