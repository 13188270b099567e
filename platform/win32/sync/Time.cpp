/*
 * Turns calendar dates into 64-bit tick counts and back, and reads the system clocks. Both
 * directions meet in a day number counted from 1601-01-01: a date becomes days and then ticks,
 * while ticks split into whole days and a rest within the day. Splitting needs a tick count that
 * is not negative, so the callers check or clamp before they do it. Wall clock readings are
 * clamped on their way to ticks; the performance counter and tick count use the monotonic clock
 * and bypass the calendar code.
 */
#include "win32/sync/Time.h"

#include "win32/Errors.h"
#include "win32/Fail.h"
#include "win32/LastError.h"

#include <ctime>
#include <limits>

namespace {

constexpr int64_t ticksPerMillisecond = 10'000;
constexpr int64_t ticksPerSecond = 10'000'000;
constexpr int64_t ticksPerDay = 86'400 * ticksPerSecond;
// Ticks are handled as signed numbers, so a FILETIME with the top bit set shows up as negative and
// lies outside the usable range.
constexpr int64_t maxTicks = std::numeric_limits<int64_t>::max();

bool isLeap(int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 1..12, since it indexes the table directly.
int daysIn(int64_t year, int month)
{
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : lengths[month - 1];
}

// Days since 1601-01-01 of a proleptic Gregorian date (valid for year >= 1601). The year is
// shifted to start in March so that the leap day ends it.
int64_t daysFromCivil(int64_t year, int month, int day)
{
    // January and February count as months 10 and 11 of the year before: 2000-02-29 becomes day
    // 365, the last one, of shifted year 1999.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = year / 400;
    const int64_t yearOfEra = year - era * 400;
    // Five months from March on hold 153 days, so (153 * m + 2) / 5 gives the days before month m:
    // 0 for March, 31 for April, 61 for May.
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 0000-03-01 is day 0 of this count; 1601-01-01 is day 584,694.
    return era * 146'097 + dayOfEra - 584'694;
}

struct Civil {
    int64_t year;
    int month;
    int day;
};

// Inverse of daysFromCivil, for days >= 0. Day 0 becomes 584,694: era 4, day 306 of the era, month
// index 10, hence January 1 of 1600 + 1.
Civil civilFromDays(int64_t days)
{
    days += 584'694;
    const int64_t era = days / 146'097;
    const int64_t dayOfEra = days - era * 146'097;
    // The corrections take out the leap days before the division by 365. On the last day of an
    // era, 146,096 - 100 + 4 - 1 = 145,999 gives year 399; without the last term it would give
    // 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    return Civil{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool ticksFromSystemTime(const SYSTEMTIME& st, int64_t& ticks)
{
    // The month is tested before daysIn uses it as an index. Year 30827 is the last that fits into
    // the signed tick range as a whole. On failure ticks is left untouched.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > daysIn(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999) {
        return false;
    }
    ticks = daysFromCivil(st.wYear, st.wMonth, st.wDay) * ticksPerDay +
            ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * ticksPerSecond + st.wMilliseconds * ticksPerMillisecond;
    return true;
}

// Needs ticks >= 0, because a negative remainder would wrap in the WORD fields. Ticks below a
// whole millisecond are dropped.
SYSTEMTIME systemTimeFromTicks(int64_t ticks)
{
    const int64_t days = ticks / ticksPerDay;
    int64_t rest = ticks % ticksPerDay;
    const Civil civil = civilFromDays(days);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(civil.year);
    st.wMonth = static_cast<WORD>(civil.month);
    st.wDay = static_cast<WORD>(civil.day);
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(rest / (3600 * ticksPerSecond));
    rest %= 3600 * ticksPerSecond;
    st.wMinute = static_cast<WORD>(rest / (60 * ticksPerSecond));
    rest %= 60 * ticksPerSecond;
    st.wSecond = static_cast<WORD>(rest / ticksPerSecond);
    rest %= ticksPerSecond;
    st.wMilliseconds = static_cast<WORD>(rest / ticksPerMillisecond);
    return st;
}

timespec clockNow(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now;
}

} // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime)
{
    int64_t ticks = 0;
    // The null tests come first, as the conversion dereferences systemTime. The output is written
    // only after the conversion has succeeded.
    if (!systemTime || !fileTime || !ticksFromSystemTime(*systemTime, ticks)) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    *fileTime = platform::toFileTime(ticks);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    if (!fileTime || !systemTime) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    const int64_t ticks = platform::fileTimeTicks(*fileTime);
    if (ticks < 0) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    *systemTime = systemTimeFromTicks(ticks);
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* systemTime)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    *systemTime = systemTimeFromTicks(platform::fileTimeTicks(now));
}

void GetSystemTimeAsFileTime(FILETIME* fileTime)
{
    const timespec now = clockNow(CLOCK_REALTIME);
    *fileTime = platform::toFileTime(platform::fileTicksFromUnix(now.tv_sec, now.tv_nsec));
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universalTime,
                                     SYSTEMTIME* localTime)
{
    int64_t ticks = 0;
    if (zone || !universalTime || !localTime || !ticksFromSystemTime(*universalTime, ticks)) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    // Whole seconds since 1970, rounded down, name the second whose zone rules apply.
    const int64_t sinceUnix = ticks - FILETIME_UNIX_EPOCH;
    // Division truncates towards zero, so times before 1970 need a correction: -1 tick gives 0
    // with remainder -1, and becomes second -1.
    int64_t seconds = sinceUnix / ticksPerSecond;
    if (sinceUnix % ticksPerSecond < 0) {
        --seconds;
    }
    const auto unixTime = static_cast<time_t>(seconds);
    tm broken{};
    tzset(); // localtime_r alone may keep a zone read before $TZ changed
    if (!localtime_r(&unixTime, &broken)) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    // tm_gmtoff is in seconds east of UTC, so one hour east adds 36,000,000,000 ticks. Shifting
    // the full tick count keeps the milliseconds.
    const int64_t offset = static_cast<int64_t>(broken.tm_gmtoff) * ticksPerSecond;
    // Both limits are compared before the addition, so that it can neither overflow nor give a
    // negative count.
    if ((offset < 0 && ticks < -offset) || (offset > 0 && ticks > maxTicks - offset)) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    *localTime = systemTimeFromTicks(ticks + offset);
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    const timespec now = clockNow(CLOCK_MONOTONIC);
    // One count is one nanosecond, which must agree with QueryPerformanceFrequency.
    count->QuadPart = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    frequency->QuadPart = 1'000'000'000;
    return TRUE;
}

DWORD GetTickCount()
{
    const timespec now = clockNow(CLOCK_MONOTONIC);
    const auto ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
    // The cast keeps the low 32 bits, so the value wraps after about 49.7 days. Unsigned
    // differences stay right across one wrap: 5 - 4,294,967,290 is 11.
    return static_cast<DWORD>(ms);
}

namespace platform {

int64_t fileTicksFromUnix(int64_t seconds, int64_t nanoseconds)
{
    // Normalise the nanoseconds into [0, 1e9) so that only the seconds can leave the range.
    seconds += nanoseconds / 1'000'000'000;
    nanoseconds %= 1'000'000'000;
    // The remainder takes the sign of its operand: 0 s and -1 ns become -1 s and 999,999,999 ns.
    if (nanoseconds < 0) {
        nanoseconds += 1'000'000'000;
        --seconds;
    }
    constexpr int64_t firstSecond = -FILETIME_UNIX_EPOCH / ticksPerSecond;
    // Within these limits the multiplication below cannot overflow.
    constexpr int64_t lastSecond = (maxTicks - FILETIME_UNIX_EPOCH) / ticksPerSecond;
    if (seconds < firstSecond) {
        return 0;
    }
    if (seconds > lastSecond) {
        return maxTicks;
    }
    const int64_t base = seconds * ticksPerSecond + FILETIME_UNIX_EPOCH;
    const int64_t fraction = nanoseconds / 100;
    // The last second starts 4,775,807 ticks below the maximum while the fraction can reach
    // 9,999,999, so the sum is clamped as well.
    return base > maxTicks - fraction ? maxTicks : base + fraction;
}

} // namespace platform
