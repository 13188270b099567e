/*
 * Exercises calendar time held as a count of 100 ns ticks from 1 January 1601: building it from a
 * date, Unix seconds, a tm or text, reading its fields, printing, rounding and shifting it to
 * local time. Table-driven tests pair inputs with exact ticks, text or error messages. Spans
 * supply the time of day, since the calendar constructor is given year, month and day. The clock
 * and stopwatch tests check order and zero values instead, because real readings differ from run
 * to run.
 */
#include "System/Time/DateTime.h"
#include "System/Time/StopWatch.h"

#include "Lang/Exception.h"
#include "Win32/Exception.h"
#include "Xtl/StringCast.h"

#include "win32/Errors.h"

#include "testing/ScopedEnv.h"
#include "testing/Thrown.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace TimeDateTimeTest_test {

using System::Time::DateTime;
using System::Time::Month;
using System::Time::Span;
using ZelkTest::messageOf;

constexpr int64_t second = Span::ticksPerSecond;
constexpr int64_t day = Span::ticksPerDay;

// This helper and the next have external linkage, and TimeSpanTest.cpp defines the same two. The
// separate namespaces keep them from colliding when both files are linked into one program.
std::string narrow(const Lang::String& text)
{
    return Xtl::string_cast<std::string>(text);
}

Lang::String text(const char* s)
{
    return Xtl::string_cast<Lang::String>(s);
}

TEST(TimeDateTime, DaysInMonth)
{
    struct Case {
        int32_t month;
        int32_t year;
        uint32_t days;
    };
    // 1900 is divisible by 100 but not by 400, so its February has 28 days, while 2000 has 29.
    // Years 0 and -4 would be leap years by the same arithmetic, yet 28 is expected. A month
    // outside 1 to 12 gives 0, not an exception.
    const Case cases[] = {{1, 2001, 31},  {2, 2001, 28}, {2, 2004, 29}, {2, 1900, 28}, {2, 2000, 29}, {4, 2001, 30},
                          {12, 2001, 31}, {2, 0, 28},    {2, -4, 28},   {0, 2001, 0},  {13, 2001, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Month::daysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
    }
}

// Year, then month, then day are checked, each with its own message.
TEST(TimeDateTime, CalendarConstructorChecks)
{
    struct Case {
        int32_t year;
        int32_t month;
        uint32_t day;
        const char* message; // null: accepted
        int64_t ticks;
    };
    // The ticks can be checked by hand: 29 February 2000 is 145,790 days after 1 January 1601,
    // times 864,000,000,000 ticks per day. The upper bound for the day depends on month and year,
    // so those two must be valid before the day can be judged.
    const Case cases[] = {
        {2000, 2, 29, nullptr, 125962560000000000LL},
        {1601, 1, 1, nullptr, 0},
        {30827, 12, 31, nullptr, 9223149024000000000LL},
        {1900, 2, 29, "day (29) out of range [1, 28]", 0},
        {2001, 4, 31, "day (31) out of range [1, 30]", 0},
        {2001, 4, 0, "day (0) out of range [1, 30]", 0},
        {1600, 1, 1, "year (1600) out of range [1601, 30827]", 0},
        {30828, 1, 1, "year (30828) out of range [1601, 30827]", 0},
        {2000, 13, 1, "month (13) out of range", 0},
        {2000, 0, 1, "month (0) out of range", 0},
        {1600, 13, 40, "year (1600) out of range [1601, 30827]", 0},
        {2000, 13, 40, "month (13) out of range", 0},
    };
    for (const auto& c : cases) {
        if (c.message) {
            EXPECT_EQ(messageOf([&] { DateTime(c.year, c.month, c.day); }), c.message);
        } else {
            EXPECT_EQ(DateTime(c.year, c.month, c.day).getTicks(), c.ticks) << c.year << "/" << c.month << "/" << c.day;
        }
    }
    // An int64_t argument is a raw tick count, whereas a uint32_t is Unix seconds, so the
    // argument's type decides its meaning.
    EXPECT_EQ(messageOf([] { DateTime(int64_t{-1}); }), "tick (-1) out of range [0, 9223372036854775807]");
}

TEST(TimeDateTime, OtherConstructors)
{
    EXPECT_EQ(DateTime(uint32_t{0}).getTicks(), DateTime::unixEpochTicks);
    // The 32-bit value is read as unsigned: the last second is in 2106.
    EXPECT_EQ(narrow(DateTime(uint32_t{0xFFFFFFFF}).toString()), "2106/02/07 06:28:15");

    EXPECT_TRUE(DateTime(static_cast<const std::tm*>(nullptr)).isZero());
    std::tm broken{};
    // tm_year counts from 1900 and tm_mon from 0, so 108 and 0 mean January 2008.
    broken.tm_year = 108;
    broken.tm_mon = 0;
    broken.tm_mday = 15;
    broken.tm_hour = 12;
    broken.tm_min = 30;
    broken.tm_sec = 45;
    EXPECT_EQ(narrow(DateTime(&broken).toString()), "2008/01/15 12:30:45");
    // A field that does not fit is refused, never cut down to another date.
    broken.tm_year = 108 + 65536; // 2008 once cut to 16 bits
    // The braces are needed: as a statement, DateTime(&broken) would declare a reference named
    // broken instead of constructing a temporary.
    EXPECT_THROW(DateTime{&broken}, Win32::Exception);
    broken.tm_year = 108;
    broken.tm_mon = -1;
    EXPECT_THROW(DateTime{&broken}, Win32::Exception);
}

TEST(TimeDateTime, CalendarFields)
{
    const DateTime t = DateTime(2008, 12, 31) + Span(0, 13, 5, 7, 250);
    EXPECT_EQ(t.getYear(), 2008);
    EXPECT_EQ(t.getMonth(), 12);
    EXPECT_EQ(t.getDay(), 31);
    EXPECT_EQ(t.getHour(), 13);
    EXPECT_EQ(t.getMinute(), 5);
    EXPECT_EQ(t.getSecond(), 7);
    EXPECT_EQ(t.getMillisecond(), 250);
    EXPECT_EQ(t.getDayOfWeek(), 3);
    EXPECT_EQ(t.getDayOfYear(), 366);
    EXPECT_EQ(DateTime(2007, 12, 31).getDayOfYear(), 365);
    EXPECT_EQ(DateTime(2008, 3, 1).getDayOfYear(), 61);
    // Days of the week count from Sunday as 0, and this was a Tuesday.
    EXPECT_EQ(DateTime(2008, 1, 1).getDayOfWeek(), 2);
    EXPECT_EQ(t.getDate(), DateTime(2008, 12, 31));
    EXPECT_EQ(t.getTime(), Span(0, 13, 5, 7, 250));
    // Wednesday: three days since Sunday.
    EXPECT_EQ(t.getTimeOfWeek(), Span(3, 13, 5, 7, 250));
    EXPECT_EQ(DateTime(2008, 1, 20).getTimeOfWeek(), Span());

    EXPECT_EQ(DateTime(1970, 1, 1).toTimeT(), 0);
    // Half a second before 1970 is -0.5 s; rounding down would give -1.
    EXPECT_EQ((DateTime(1970, 1, 1) - Span(500)).toTimeT(), 0); // truncated toward zero
    EXPECT_EQ(DateTime(2008, 1, 15).toTimeT(), 1200355200);

    EXPECT_EQ(DateTime(2008, 1, 2) - DateTime(2008, 1, 1), Span::fromDays(1));
    // none() can be created without an exception, but reading a calendar field from it throws.
    EXPECT_THROW(DateTime::none().getYear(), Win32::Exception);
}

TEST(TimeDateTime, ToStringAndRound)
{
    struct Case {
        int64_t ticks;
        uint32_t precision;
        const char* expected;
    };
    // 4000 ticks are 0.4 ms, so the clock reads 23:59:59.9996. Three decimals round up and carry
    // into the next date, four hold the value exactly, and precision 0 cuts instead of rounding.
    const int64_t beforeMidnight = DateTime(2008, 1, 16).getTicks() - 4000; // 0.9996 s before
    const Case cases[] = {
        {beforeMidnight, 3, "2008/01/16 00:00:00.000"},
        {beforeMidnight, 4, "2008/01/15 23:59:59.9996"},
        {beforeMidnight, 0, "2008/01/15 23:59:59"},
        {beforeMidnight, 7, "2008/01/15 23:59:59.9996000"},
        {0, 2, "1601/01/01 00:00:00.00"},
        {std::numeric_limits<int64_t>::max(), 7, "30828/09/14 02:48:05.4775807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(DateTime(c.ticks).toString(c.precision)), c.expected) << c.ticks << " p" << c.precision;
    }
    EXPECT_EQ(DateTime(beforeMidnight).round(3), DateTime(2008, 1, 16));
    // Nine digits are finer than a tick, so nothing changes. In the check after this one, one
    // decimal means steps of 1,000,000 ticks: the final 775,807 round up, and the total passes the
    // largest int64_t.
    EXPECT_EQ(DateTime(beforeMidnight).round(9).getTicks(), beforeMidnight);
    // Rounding past the largest tick count is refused, not wrapped.
    EXPECT_EQ(messageOf([] { DateTime(std::numeric_limits<int64_t>::max()).round(1); }),
              "tick (9223372036855000000) out of range [0, 9223372036854775807]");
    EXPECT_THROW(DateTime::none().toString(), Win32::Exception);

    std::ostringstream out;
    out.precision(1);
    out << DateTime(2008, 1, 15) + Span(0, 12, 30, 0, 550);
    EXPECT_EQ(out.str(), "2008/01/15 12:30:00.6");
}

TEST(TimeDateTime, FromString)
{
    struct Case {
        const char* text;
        int64_t ticks;
    };
    // The time part is read as a span, so four numbers mean days, hours, minutes and seconds:
    // 1:00:00:00 after 15 January yields the 16th.
    const Case accepted[] = {
        {"2008/01/15 12:30:00.5", 128448738005000000LL},
        {"2008-1-15\t12:30:00.5", 128448738005000000LL},
        {" 2008/01/15", DateTime(2008, 1, 15).getTicks()}, // a date alone is midnight
        {"2008/+1/15 1:00:00:00", DateTime(2008, 1, 16).getTicks()},
    };
    for (const auto& c : accepted) {
        EXPECT_EQ(DateTime::fromString(text(c.text)).getTicks(), c.ticks) << c.text;
    }

    struct Refused {
        const char* text;
        const char* message;
    };
    // The message shows which stage refused: a bad time part quotes just that part, a malformed
    // date quotes the date text, and a well-formed but impossible date gives the constructor's
    // range message.
    const Refused refused[] = {
        {"2008/02/30", "day (30) out of range [1, 29]"},
        {"1600/01/01 00:00", "year (1600) out of range [1601, 30827]"},
        {"2008/01/15 12:3", "Invalid Time::Span string12:3"},
        {"2008/01/15 x", "Invalid Time::Span stringx"},
        {"abc", "Invalid Time::DateTime stringabc"},
        {"2008/01", "Invalid Time::DateTime string2008/01"},
        {"2008//15", "Invalid Time::DateTime string2008//15"},
        {"99999999999/01/01", "Invalid Time::DateTime string99999999999/01/01"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(messageOf([&] { DateTime::fromString(text(c.text)); }), c.message) << c.text;
    }
    EXPECT_THROW(DateTime::fromString(text("2008")), std::out_of_range);
}

TEST(TimeDateTime, ToLocalFollowsTz)
{
    // The last argument is 1,234,567 ticks; its final 4,567 are less than one millisecond (10,000
    // ticks) and would vanish in a conversion limited to milliseconds.
    const DateTime winter = DateTime(2008, 1, 15) + Span(0, 12, 30, 0, 0, 0, 1234567);
    const DateTime summer = DateTime(2008, 7, 15) + Span(0, 12, 30, 0);
    {
        // POSIX zone strings count hours west of Greenwich as positive, so EST5 is UTC-5. Daylight
        // time runs from the second Sunday in March to the first in November, which makes July
        // UTC-4.
        ZelkTest::ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
        // The ticks below the millisecond are carried over.
        EXPECT_EQ(winter.toLocal(), winter - Span(0, 5, 0, 0));
        EXPECT_EQ(summer.toLocal(), summer - Span(0, 4, 0, 0));
        try {
            // Five hours before tick 0 would be a negative count, so the conversion has to throw.
            DateTime(int64_t{0}).toLocal();
            ADD_FAILURE() << "a local time before 1601";
        } catch (const Win32::Exception& e) {
            EXPECT_EQ(e.getCode(), ERROR_INVALID_PARAMETER);
        }
    }
    {
        ZelkTest::ScopedEnv zone("TZ", "<+0530>-5:30");
        EXPECT_EQ(winter.toLocal(), winter + Span(0, 5, 30, 0));
    }
}

TEST(TimeDateTime, NowIsTheWallClock)
{
    // time() may read a coarser clock that lags by a tick: allow a second either side.
    const DateTime before = DateTime(static_cast<uint32_t>(std::time(nullptr))) - Span(1000);
    const DateTime now = DateTime::now();
    // time() drops the fraction of the second, so without the added span this bound could lie
    // before now.
    const DateTime after = DateTime(static_cast<uint32_t>(std::time(nullptr))) + Span(2000);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_EQ(now.getTicks() % Span::ticksPerMillisecond, 0);
}

TEST(TimeStopWatch, ElapsedAndSplit)
{
    // Construction starts the watch, so no start() call comes before the first split.
    System::Time::StopWatch watch;
    EXPECT_EQ(watch.getFrequency(), 1'000'000'000);
    // Started and not stopped: no elapsed time, while the split keeps going.
    EXPECT_EQ(watch.getElapsed(), Span());
    const Span first = watch.getSplit();
    const Span later = watch.getSplit();
    EXPECT_GE(first, Span());
    EXPECT_LE(first, later);
    watch.stop();
    // stop() fixes the elapsed time, so two reads agree; a later start() begins a new run and
    // returns it to zero.
    const Span elapsed = watch.getElapsed();
    EXPECT_GE(elapsed, later);
    EXPECT_EQ(watch.getElapsed(), elapsed);
    watch.start();
    EXPECT_EQ(watch.getElapsed(), Span());
}

} // namespace TimeDateTimeTest_test
