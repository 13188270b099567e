/*
 * Checks the conversions between calendar fields, 100-ns ticks since 1601, local time and Unix
 * time, then the clocks themselves. Expected values come from fixed tables or, for the long
 * day-by-day walk, from calendar rules applied to the previous day. makeTime builds the inputs
 * without a weekday, so a weekday in a result has to come from the conversion. text prints all
 * fields, weekday included, and serves both for comparing and for failure messages.
 */
#include "win32/sync/Time.h"

#include "win32/Errors.h"
#include "win32/LastError.h"

#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace TimeTest_test {

// Leaves wDayOfWeek at 0 whatever the date. Callers that compare whole values must set the weekday
// themselves.
SYSTEMTIME makeTime(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    st.wMilliseconds = ms;
    return st;
}

std::string text(const SYSTEMTIME& st)
{
    // Large enough for out-of-range fields too: eight values of 65535 take 40 characters and the
    // separators 10, so 50 and the terminator fit.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow%u", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
    return buffer;
}

// Compares without formatting, so the walk over 292194 days builds strings only when a day fails.
bool same(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wDayOfWeek == b.wDayOfWeek &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

struct CalendarCase {
    SYSTEMTIME time;
    // 100-ns units since 1601-01-01. For 1970-01-01 that is 134774 days * 864000000000 =
    // 116444736000000000.
    int64_t ticks;
    // Expected weekday, 0 for Sunday. 1601-01-01 is a Monday (1), and 134774 days later (1 +
    // 134774) % 7 = 4, a Thursday.
    WORD dayOfWeek;
};

// Known instants both ways, the ends of the range included.
TEST(Win32Time, KnownInstantsConvertBothWays)
{
    const CalendarCase cases[] = {
        {makeTime(1601, 1, 1), 0, 1},
        {makeTime(1970, 1, 1), 116444736000000000LL, 4},
        {makeTime(2008, 1, 1), 128436192000000000LL, 2},
        {makeTime(2000, 2, 29, 12, 34, 56, 789), 125963012967890000LL, 2},
        {makeTime(30827, 12, 31, 23, 59, 59, 999), 9223149887999990000LL, 5},
    };
    for (const auto& c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft)) << text(c.time);
        EXPECT_EQ(platform::fileTimeTicks(ft), c.ticks) << text(c.time);

        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        // The input carried weekday 0, which SystemTimeToFileTime must ignore; the way back must
        // fill in the real one.
        SYSTEMTIME expected = c.time;
        expected.wDayOfWeek = c.dayOfWeek;
        EXPECT_EQ(text(back), text(expected));
    }
}

// The largest FILETIME still converts (to a year past the last one SystemTimeToFileTime takes);
// one with the top bit set is refused.
TEST(Win32Time, FileTimeLimits)
{
    SYSTEMTIME st{};
    // The last seven digits of INT64_MAX, 4775807, are the fraction of a second: .4775807 s. The
    // expected .477 shows that it is cut off, not rounded to .478.
    FILETIME largest = platform::toFileTime(INT64_MAX);
    ASSERT_TRUE(FileTimeToSystemTime(&largest, &st));
    EXPECT_EQ(text(st), "30828-09-14 02:48:05.477 dow4");

    // The high half comes second, so this sets the top bit alone, which is negative when read as a
    // signed 64-bit count.
    FILETIME negative{0, 0x80000000u};
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Win32Time, InvalidFieldsAreRefused)
{
    // Each entry breaks one rule. 1900 is no leap year, being divisible by 100 but not by 400;
    // second 60 is refused, so leap seconds have no representation; 1600-12-31 lies a day before
    // tick 0.
    const SYSTEMTIME bad[] = {
        makeTime(1600, 12, 31),
        makeTime(30828, 1, 1),
        makeTime(2000, 0, 1),
        makeTime(2000, 13, 1),
        makeTime(2000, 1, 0),
        makeTime(1900, 2, 29),
        makeTime(2001, 4, 31),
        makeTime(2000, 1, 1, 24),
        makeTime(2000, 1, 1, 0, 60),
        makeTime(2000, 1, 1, 0, 0, 60),
        makeTime(2000, 1, 1, 0, 0, 0, 1000),
    };
    for (const auto& st : bad) {
        // Recognisable values, so that a write to the output before the refusal would show.
        FILETIME ft{123, 456};
        // Cleared on each pass; otherwise the code left by the previous entry would satisfy the
        // check below.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << text(st);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << text(st);
        EXPECT_EQ(ft.dwLowDateTime, 123u) << "output untouched on failure";
    }
}

// Walks two full 400-year cycles day by day: each day follows the previous one by the calendar
// rules (month lengths, leap years, weekdays) and converts back to the same tick count.
TEST(Win32Time, EveryDayFollowsTheCalendar)
{
    // 86400 seconds of 10000000 ticks.
    constexpr int64_t ticksPerDay = 864000000000LL;
    SYSTEMTIME previous{};
    FILETIME first = platform::toFileTime(0);
    ASSERT_TRUE(FileTimeToSystemTime(&first, &previous));
    // 400 years hold 400 * 365 + 97 = 146097 days, an exact number of weeks, so dates and weekdays
    // both repeat after that. The walk ends on 2401-01-01.
    for (int64_t day = 1; day <= 2 * 146097; ++day) {
        FILETIME ft = platform::toFileTime(day * ticksPerDay);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        const int y = previous.wYear;
        const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
        const int lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        SYSTEMTIME expected = previous;
        expected.wDayOfWeek = static_cast<WORD>((previous.wDayOfWeek + 1) % 7);
        // Months count from 1, the array from 0. After 1601-02-28, lengths[1] is 28, so the day
        // cannot grow and the next branch expects 03-01.
        if (previous.wDay < lengths[previous.wMonth - 1]) {
            ++expected.wDay;
        } else if (previous.wMonth < 12) {
            expected.wDay = 1;
            ++expected.wMonth;
        } else {
            expected = makeTime(static_cast<WORD>(y + 1), 1, 1);
            // makeTime has just reset the weekday to 0, so it is set again here.
            expected.wDayOfWeek = static_cast<WORD>((previous.wDayOfWeek + 1) % 7);
        }
        ASSERT_TRUE(same(st, expected)) << "day " << day << ": " << text(st) << " after " << text(previous);
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        ASSERT_EQ(platform::fileTimeTicks(back), day * ticksPerDay);
        // The next expectation builds on this result, which has just been checked against the
        // calendar, so the chain reaches back to day 0.
        previous = st;
    }
}

TEST(Win32Time, LocalTimeFollowsTz)
{
    struct Case {
        const char* zone;
        SYSTEMTIME utc;
        std::string local; // empty: the conversion fails
    };
    // POSIX zone strings count hours west of Greenwich as positive: EST5 is UTC-5, and -5:30 is
    // UTC+5:30. The M rules start summer time on the second Sunday of March and end it on the
    // first of November, so 12:30 UTC becomes 07:30 in January and 08:30 in July. In the last row
    // 04:59 minus five hours falls before 1601, which has no tick count.
    const Case cases[] = {
        {"UTC0", makeTime(2008, 1, 15, 12, 30, 0, 250), "2008-01-15 12:30:00.250 dow2"},
        {"EST5EDT,M3.2.0,M11.1.0", makeTime(2008, 1, 15, 12, 30, 0, 250), "2008-01-15 07:30:00.250 dow2"},
        {"EST5EDT,M3.2.0,M11.1.0", makeTime(2008, 7, 15, 12, 30), "2008-07-15 08:30:00.000 dow2"},
        {"<+0530>-5:30", makeTime(2008, 12, 31, 20, 0), "2009-01-01 01:30:00.000 dow4"},
        {"<+0530>-5:30", makeTime(1601, 1, 1), "1601-01-01 05:30:00.000 dow1"},
        {"EST5EDT,M3.2.0,M11.1.0", makeTime(1601, 1, 1, 4, 59), ""},
    };
    for (const auto& c : cases) {
        ZelkTest::ScopedEnv zone("TZ", c.zone);
        SYSTEMTIME local{};
        SetLastError(0);
        // A null zone means the current one. TZ differs between rows of one process, so a zone
        // remembered from an earlier row would give wrong times here.
        const BOOL ok = SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local);
        if (c.local.empty()) {
            EXPECT_FALSE(ok) << c.zone << " " << text(c.utc);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        } else {
            ASSERT_TRUE(ok) << c.zone << " " << text(c.utc);
            EXPECT_EQ(text(local), c.local) << c.zone;
        }
    }
}

TEST(Win32Time, UnixTimesToTicks)
{
    struct Case {
        int64_t seconds;
        int64_t nanoseconds;
        int64_t ticks;
    };
    // Nanoseconds are cut to whole ticks: 1 s and 999999999 ns give 10000000 + 9999999. Results
    // before 1601 become 0: one second too early plus 9999999 ticks is still -1. Results past the
    // top become INT64_MAX, whether the seconds alone overflow or, as in the last row, only the
    // added fraction does: 4775807 ticks of room against 9999999.
    const Case cases[] = {
        {0, 0, FILETIME_UNIX_EPOCH},        {1, 999'999'999, FILETIME_UNIX_EPOCH + 19'999'999},
        {0, -100, FILETIME_UNIX_EPOCH - 1}, {-11644473600LL, 0, 0},
        {-11644473601LL, 999'999'999, 0},   {-11644473601LL, 0, 0},
        {INT64_MAX / 10, 0, INT64_MAX},     {(INT64_MAX - FILETIME_UNIX_EPOCH) / 10'000'000, 999'999'999, INT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fileTicksFromUnix(c.seconds, c.nanoseconds), c.ticks) << c.seconds << "," << c.nanoseconds;
    }
}

TEST(Win32Time, ClocksAnswer)
{
    LARGE_INTEGER frequency{}, first{}, second{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // One count per nanosecond.
    EXPECT_EQ(frequency.QuadPart, 1'000'000'000);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    // Two readings in a row may be equal, so the test asks for order, not progress.
    EXPECT_LE(first.QuadPart, second.QuadPart);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));

    // The wall clock lies well inside this century and to the millisecond.
    SYSTEMTIME now{};
    GetSystemTime(&now);
    EXPECT_GE(now.wYear, 2020);
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&now, &ft));
    // SYSTEMTIME stops at milliseconds, and one millisecond is 10000 ticks.
    EXPECT_EQ(platform::fileTimeTicks(ft) % 10'000, 0);
}

} // namespace TimeTest_test
