/*
 * Measures time between readings of the Windows performance counter. The constructor fixes the
 * frequency and takes the first reading; start and stop only store raw counts, and getElapsed and
 * getSplit turn a difference of counts into a Span through toSpan.
 */
#include "System/Time/StopWatch.h"

#include "Lang/Throw.h"
#include "Win32/Exception.h"

#include "win32/LastError.h"
#include "win32/sync/Time.h"

namespace System::Time {

StopWatch::StopWatch()
{
    LARGE_INTEGER frequency;
    // toSpan divides by the frequency, so a value that is not positive is refused here.
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) {
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    m_frequency = frequency.QuadPart;
    m_start = m_stop = getTime();
}

int64_t StopWatch::getTime() const
{
    LARGE_INTEGER count;
    if (!QueryPerformanceCounter(&count)) {
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    return count.QuadPart;
}

void StopWatch::start()
{
    m_start = m_stop = getTime();
}

void StopWatch::stop()
{
    m_stop = getTime();
}

Span StopWatch::getElapsed() const
{
    return toSpan(m_stop - m_start);
}

Span StopWatch::getSplit() const
{
    return toSpan(getTime() - m_start);
}

Span StopWatch::toSpan(int64_t counts) const
{
    // Whole seconds and the rest apart, so that nothing overflows and no precision is lost.
    const bool negative = counts < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(counts) : static_cast<uint64_t>(counts);
    const auto frequency = static_cast<uint64_t>(m_frequency);
    const uint64_t seconds = magnitude / frequency;
    const uint64_t rest = magnitude % frequency;
    // Half the divisor is added to round: at 3,000,000 counts a second, 2 counts give 21,500,000 /
    // 3,000,000 = 7 ticks.
    const uint64_t fraction = (rest * Span::ticksPerSecond + frequency / 2) / frequency;
    const uint64_t ticks = seconds * Span::ticksPerSecond + fraction;
    return Span::fromTicks(negative ? static_cast<Tick>(0 - ticks) : static_cast<Tick>(ticks));
}

} // namespace System::Time
