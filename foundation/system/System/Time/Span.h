// A signed duration in 100 ns ticks, with its text form "[-|+]h:mm:ss[.fraction]".
//
// The smallest 64-bit value is the none value: no span, or an unlimited one. Arithmetic on
// ticks wraps (it never traps); a floating-point result that does not fit becomes none.
#pragma once

#include "Lang/String.h"

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <limits>

namespace System::Time {

using Tick = int64_t;

class Span {
public:
    static constexpr Tick ticksPerMicrosecond = 10;
    static constexpr Tick ticksPerMillisecond = 10'000;
    static constexpr Tick ticksPerSecond = 10'000'000;
    static constexpr Tick ticksPerMinute = 600'000'000;
    static constexpr Tick ticksPerHour = 36'000'000'000;
    static constexpr Tick ticksPerDay = 864'000'000'000;
    static constexpr Tick ticksPerYear = 315'569'260'000'000; // 365.2422 days

    // The largest whole counts of each unit that fit (the negative limit is the same with a
    // minus sign).
    static constexpr int64_t MAX_MICROSECONDS = 922'337'203'685'477'580;
    static constexpr int64_t MAX_MILLISECONDS = 922'337'203'685'477;
    static constexpr int64_t MAX_SECONDS = 922'337'203'685;
    static constexpr int64_t MAX_MINUTES = 15'372'286'728;
    static constexpr int64_t MAX_DAYS = 10'675'199;
    static constexpr int64_t MAX_YEARS = 29'227;

    static constexpr Tick noneTicks = std::numeric_limits<Tick>::min();

    constexpr Span() = default;
    // The sum of the parts, in ticks (wrapping, unchecked).
    Span(int32_t days, int32_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds = 0,
         int64_t microseconds = 0, int64_t ticks = 0);
    explicit Span(int32_t milliseconds) : m_ticks(static_cast<Tick>(milliseconds) * ticksPerMillisecond) {}
    // Rounded half away from zero to ticks; none when it does not fit.
    explicit Span(double seconds);

    static constexpr Span fromTicks(Tick ticks)
    {
        Span s;
        s.m_ticks = ticks;
        return s;
    }
    static constexpr Span none() { return fromTicks(noneTicks); }

    // Count times the unit; a count beyond the unit's limit throws Lang::OutOfRangeException.
    static Span fromYears(int64_t years);
    static Span fromDays(int64_t days);
    static Span fromMinutes(int64_t minutes);
    static Span fromSeconds(int64_t seconds);
    static Span fromMilliseconds(int64_t milliseconds);
    static Span fromMicroseconds(int64_t microseconds);

    // [[[days:]hours:]minutes:]seconds[.fraction]: every field after a ':' has exactly two
    // digits, the fraction up to seven. Throws Lang::Exception "Invalid Time::Span string"
    // followed by the text.
    static Span fromString(const Lang::String& text);

    // "(null)" for none; else sign, hours, ":mm:ss" and, for a precision above 0, the decimal
    // point and that many fraction digits, rounded (precision 0 cuts to whole seconds). The
    // hours are zero-padded so that the text is at least `width` long.
    Lang::String toString(uint32_t precision = 0, uint32_t width = 0, bool showPlus = false) const;

    constexpr Tick getTicks() const { return m_ticks; }
    constexpr bool isNone() const { return m_ticks == noneTicks; }
    constexpr bool isZero() const { return m_ticks == 0; }

    // Whole units, truncated toward zero, with the sign.
    int64_t getTotalYears() const { return m_ticks / ticksPerYear; }
    int64_t getTotalDays() const { return m_ticks / ticksPerDay; }
    int64_t getTotalHours() const { return m_ticks / ticksPerHour; }
    int64_t getTotalMinutes() const { return m_ticks / ticksPerMinute; }
    int64_t getTotalSeconds() const { return m_ticks / ticksPerSecond; }
    int64_t getTotalMilliseconds() const { return m_ticks / ticksPerMillisecond; }

    // Parts of the absolute value.
    int64_t getDays() const;
    int32_t getHours() const;
    int32_t getMinutes() const;
    int32_t getSeconds() const;
    // The fraction of the second rounded to three digits (0 to 1000).
    int32_t getMilliseconds() const;

    double getSecondsAsDouble() const { return static_cast<double>(m_ticks) / ticksPerSecond; }

    Span operator-() const;
    Span& operator+=(Span other);
    Span& operator-=(Span other);
    // Rounded half away from zero; none when the result does not fit.
    Span& operator*=(double factor);
    Span& operator/=(double divisor);

    friend Span operator+(Span a, Span b) { return a += b; }
    friend Span operator-(Span a, Span b) { return a -= b; }
    friend Span operator*(Span a, double factor) { return a *= factor; }
    friend Span operator/(Span a, double divisor) { return a /= divisor; }

    friend constexpr bool operator==(Span a, Span b) = default;
    friend constexpr std::strong_ordering operator<=>(Span a, Span b) = default;

private:
    Tick m_ticks = 0;
};

// toString with the stream's precision, width and show-positive flag.
std::ostream& operator<<(std::ostream& out, const Span& span);
std::wostream& operator<<(std::wostream& out, const Span& span);

namespace Private {

// Powers of ten, 10^0 to 10^18.
extern const uint64_t powersOfTen[19];

// The absolute tick count rounded half up to `precision` digits of a second (precision above
// 12 counts as 12; above 7 nothing changes). Precision 0 cuts to whole seconds.
uint64_t roundTicks(uint64_t ticks, uint32_t precision);

// The fraction digits of a rounded tick count: the count modulo a second, scaled to the
// precision and written with exactly `precision` digits.
void appendFraction(std::string& text, uint64_t roundedTicks, uint32_t precision);

// Wrapping 64-bit arithmetic on ticks.
constexpr Tick wrapAdd(Tick a, Tick b)
{
    return static_cast<Tick>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr Tick wrapMul(Tick a, Tick b)
{
    return static_cast<Tick>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// A floating-point tick count rounded half away from zero; the none value when it is not a
// number or does not fit.
Tick roundToTicks(double ticks);

// An ASCII text as a Lang::String.
Lang::String asciiString(const std::string& text);

} // namespace Private

} // namespace System::Time
