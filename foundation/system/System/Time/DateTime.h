// A point in time: 100 ns ticks since 1601-01-01 00:00:00 UTC (the FILETIME scale), years
// 1601 to 30827. Valid values are 0 and above; the none value is the same bit pattern as
// Span's.
#pragma once

#include "Lang/String.h"
#include "System/Time/Month.h"
#include "System/Time/Span.h"

#include <compare>
#include <cstdint>
#include <ctime>
#include <iosfwd>

namespace System::Time {

class DateTime {
public:
    static constexpr int32_t MIN_DATETIME_YEAR = 1601;
    static constexpr int32_t MAX_DATETIME_YEAR = 30827;
    // Ticks between 1601-01-01 and 1970-01-01.
    static constexpr Tick unixEpochTicks = 116'444'736'000'000'000;

    constexpr DateTime() = default;
    // A negative count throws Lang::OutOfRangeException "tick".
    explicit DateTime(Tick ticks);
    // That day at 00:00:00.000 UTC. Checks the year (1601..30827), the month (1..12) and the
    // day (1..days of the month), in that order, each with Lang::OutOfRangeException.
    DateTime(int32_t year, Month month, uint32_t day);
    // A 32-bit C run-time time value: seconds since 1970-01-01 UTC, read as unsigned.
    explicit DateTime(uint32_t timeT);
    // The fields of a broken-down time (seconds to year, milliseconds 0); null gives 0 ticks.
    // Fields out of range throw Win32::Exception.
    explicit DateTime(const std::tm* time);

    // "year/month/day [time]", the time as Span::fromString reads it: "2008/01/15 12:30:00.5".
    // A field that cannot be read throws std::out_of_range; a field out of range throws as
    // the constructor does.
    static DateTime fromString(const Lang::String& text);

    // The current UTC time, to the millisecond.
    static DateTime now();

    static constexpr DateTime none()
    {
        DateTime d;
        d.m_ticks = Span::noneTicks;
        return d;
    }

    constexpr Tick getTicks() const { return m_ticks; }
    constexpr bool isNone() const { return m_ticks == Span::noneTicks; }
    constexpr bool isZero() const { return m_ticks == 0; }
    constexpr bool isValid() const { return m_ticks >= 0; }

    // The calendar fields (UTC). A value that is not valid throws Win32::Exception.
    int32_t getYear() const;
    int32_t getMonth() const;
    int32_t getDay() const;
    int32_t getHour() const;
    int32_t getMinute() const;
    int32_t getSecond() const;
    int32_t getMillisecond() const;
    // 0 for Sunday.
    int32_t getDayOfWeek() const;
    // 1 for January 1st.
    int32_t getDayOfYear() const;

    // The same day at 00:00:00.000.
    DateTime getDate() const;
    // The time of day.
    Span getTime() const;
    // The time since the preceding Sunday 00:00.
    Span getTimeOfWeek() const;

    // Rounded to `precision` digits of a second, as Span::toString rounds.
    DateTime round(uint32_t precision) const;

    // The local time of the current time zone ($TZ), to the tick.
    DateTime toLocal() const;

    // Seconds since 1970-01-01, truncated toward zero.
    int64_t toTimeT() const;

    // "YYYY/MM/DD hh:mm:ss" and, for a precision above 0, the decimal point and that many
    // fraction digits, rounded.
    Lang::String toString(uint32_t precision = 0) const;

    DateTime& operator+=(Span span);
    DateTime& operator-=(Span span);
    friend DateTime operator+(DateTime d, Span s) { return d += s; }
    friend DateTime operator-(DateTime d, Span s) { return d -= s; }
    friend Span operator-(DateTime a, DateTime b)
    {
        return Span::fromTicks(Private::wrapAdd(a.m_ticks, (-Span::fromTicks(b.m_ticks)).getTicks()));
    }

    friend constexpr bool operator==(DateTime a, DateTime b) = default;
    friend constexpr std::strong_ordering operator<=>(DateTime a, DateTime b) = default;

private:
    static constexpr DateTime fromTicksUnchecked(Tick ticks)
    {
        DateTime d;
        d.m_ticks = ticks;
        return d;
    }
    // Throws Lang::OutOfRangeException "tick" for a negative count.
    void checkTicks() const;

    Tick m_ticks = 0;
};

// toString with the stream's precision.
std::ostream& operator<<(std::ostream& out, const DateTime& dateTime);
std::wostream& operator<<(std::wostream& out, const DateTime& dateTime);

} // namespace System::Time
