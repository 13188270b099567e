// Clocks and calendar conversions with the Windows names and contracts.
//
// FILETIME counts 100 ns ticks since 1601-01-01 00:00 UTC; SYSTEMTIME is its broken-down
// form. The conversions are our own proleptic Gregorian arithmetic, so they cover every
// FILETIME from 1601 on (the C library's date limits play no part). A failing call answers
// FALSE and sets the last error (ERROR_INVALID_PARAMETER for a value out of range).
//
// Local time follows the process's time zone ($TZ, else the system's), read afresh on each
// call. The performance counter is the monotonic clock in nanoseconds.
#pragma once

#include "win32/Types.h"

#include <cstdint>

// Only the current time zone exists here: the zone argument of
// SystemTimeToTzSpecificLocalTime must be null.
struct TIME_ZONE_INFORMATION;

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t FILETIME_UNIX_EPOCH = 116444736000000000LL;

// SYSTEMTIME -> FILETIME. wYear 1601..30827, wMonth 1..12, wDay within the month, wHour < 24,
// wMinute < 60, wSecond < 60, wMilliseconds < 1000; wDayOfWeek is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);

// FILETIME -> SYSTEMTIME (with the day of the week, 0 = Sunday). Values with the top bit set
// are refused.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// The current UTC time, to the millisecond.
void GetSystemTime(SYSTEMTIME* systemTime);

// The current UTC time, to the tick.
void GetSystemTimeAsFileTime(FILETIME* fileTime);

// UTC -> local time of the current zone (zone must be null). Fails when the local time falls
// before 1601 or the zone rules cannot be applied.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universalTime,
                                     SYSTEMTIME* localTime);

// The monotonic counter (nanoseconds) and its frequency (1,000,000,000 per second).
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Milliseconds of the monotonic clock, wrapping at 2^32.
DWORD GetTickCount();

namespace platform {

// FILETIME ticks <-> the two halves of a FILETIME.
constexpr int64_t fileTimeTicks(const FILETIME& fileTime)
{
    return static_cast<int64_t>((static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime);
}

constexpr FILETIME toFileTime(int64_t ticks)
{
    const auto bits = static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(bits & 0xFFFFFFFFu), static_cast<DWORD>(bits >> 32)};
}

// A Unix time (seconds and nanoseconds since 1970, as stat and clock_gettime give it) as
// FILETIME ticks; times before 1601 answer 0 and times past the FILETIME range its largest
// value.
int64_t fileTicksFromUnix(int64_t seconds, int64_t nanoseconds);

} // namespace platform
