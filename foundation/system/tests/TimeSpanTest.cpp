/*
 * Pins down how a signed count of 100 ns ticks is built, printed, parsed and computed with. Tables
 * pair inputs with exact ticks, text or error messages, often derived from the unit constants. The
 * smallest int64_t is reserved for "none", so real spans run from one above it to the largest
 * int64_t, and both ends are tested. Printing and parsing meet in the round trip, where the output
 * of one is fed to the other.
 */
#include "System/Time/Span.h"

#include "Lang/Exception.h"
#include "Xtl/StringCast.h"

#include "testing/Thrown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

namespace TimeSpanTest_test {

using System::Time::Span;
using ZelkTest::messageOf;

// The 64-bit type matters in table entries such as 599996 * second / 10000: the product does not
// fit 32 bits, and multiplying before dividing keeps the fraction, giving 599,996,000 ticks for
// 59.9996 s.
constexpr int64_t second = Span::ticksPerSecond;
constexpr int64_t hour = Span::ticksPerHour;
constexpr int64_t day = Span::ticksPerDay;

std::string narrow(const Lang::String& text)
{
    return Xtl::string_cast<std::string>(text);
}

Lang::String text(const char* s)
{
    return Xtl::string_cast<Lang::String>(s);
}

TEST(TimeSpan, ToString)
{
    struct Case {
        int64_t ticks;
        uint32_t precision;
        uint32_t width;
        bool showPlus;
        const char* expected;
    };
    // Width counts the whole text, sign and decimals included, and is filled with zeros before the
    // hours: -1.5 s takes 10 characters, so width 11 gives -00:00:01.5. Longer text is not cut.
    // None ignores width, precision and plus sign. The sign comes from the ticks, not from the
    // printed digits, so -1 tick at precision 0 is -0:00:00.
    const Case cases[] = {
        {3 * hour + 3 * 60 * second + 45 * second / 10, 1, 0, false, "3:03:04.5"},
        {3 * hour + 3 * 60 * second + 45 * second / 10, 0, 0, false, "3:03:04"},
        {Span::noneTicks, 3, 20, true, "(null)"},
        {-90 * second, 0, 0, false, "-0:01:30"},
        {90 * second, 0, 0, true, "+0:01:30"},
        {599996 * second / 10000, 3, 0, false, "0:01:00.000"}, // the rounding carries into the minutes
        {599996 * second / 10000, 0, 0, false, "0:00:59"},     // precision 0 cuts
        {25 * hour, 0, 0, false, "25:00:00"},                  // whole hours, days included
        {3 * day + 7 * hour + 5 * second + 1, 7, 0, false, "79:00:05.0000001"},
        {13 * hour + 5 * 60 * second + 725 * second / 100, 6, 12, false, "13:05:07.250000"},
        {5 * second, 0, 12, false, "000000:00:05"},
        {-15 * second / 10, 1, 10, false, "-0:00:01.5"},
        {-15 * second / 10, 1, 11, false, "-00:00:01.5"},
        {15 * second / 10, 1, 11, true, "+00:00:01.5"},
        {1, 9, 0, false, "0:00:00.000000100"},
        {15 * second / 10, 12, 0, false, "0:00:01.500000000000"},
        {15 * second / 10, 14, 0, false, "0:00:01.50000000000000"}, // past 12 digits: zeros, same value
        {-1, 0, 0, false, "-0:00:00"},
        {std::numeric_limits<int64_t>::max(), 0, 0, false, "256204778:48:05"},
        {std::numeric_limits<int64_t>::max(), 7, 0, false, "256204778:48:05.4775807"},
        {std::numeric_limits<int64_t>::min() + 1, 7, 0, false, "-256204778:48:05.4775807"},
        {std::numeric_limits<int64_t>::min() + 1, 0, 0, false, "-256204778:48:05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(Span::fromTicks(c.ticks).toString(c.precision, c.width, c.showPlus)), c.expected)
            << c.ticks << " p" << c.precision << " w" << c.width;
    }
}

TEST(TimeSpan, FromStringAccepts)
{
    struct Case {
        const char* text;
        int64_t ticks;
    };
    // The last number is seconds, with minutes, hours and days to its left, so 1:99 is 60 + 99 =
    // 159 seconds. The seventh decimal is one tick. Stray characters are tolerated after the
    // fourth number or inside a fraction.
    const Case cases[] = {
        {"", 0},
        {"1:02:03", 3723 * second},
        {"2:01:00:00", 2 * day + hour},
        {"1.5", 15 * second / 10},
        {".25", second / 4},
        {"1:00:00:00:99", day}, // reading stops after the fourth number
        {"1:00:00:00x", day},
        {"1:00:00:00.5", day + second / 2},
        {"1:99", 159 * second}, // two-digit fields are not range-checked
        {"12:30:00.5", 12 * hour + 30 * 60 * second + second / 2},
        {"0.123456789", 1234567},    // seven places, the rest ignored
        {"1.2x9", 12 * second / 10}, // a non-digit ends the fraction
        {"25:00:00", 25 * hour},
        {":30", 30 * second},
        {"007", 7 * second},
        {"10675199:02:48:05.4775807", std::numeric_limits<int64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Span::fromString(text(c.text)).getTicks(), c.ticks) << c.text;
    }
}

TEST(TimeSpan, FromStringRefuses)
{
    // A field after a colon needs two digits, so 1:2 fails where 1:99 passes. Signs and
    // surrounding spaces are refused. In the last entry each number fits, but 10,675,200 days
    // exceed the largest tick count, so the total must be checked too.
    const char* const cases[] = {
        "1:2",
        "1a",
        "-5",
        "1:",
        "1:a0",
        "1:0a",
        " 5",
        "5 ",
        "1:02:03x",
        "1;02",
        "99999999999999999999",      // does not fit 64 bits
        "10675199:02:48:05.4775808", // one tick past the largest span
        "10675200:00:00:00",
    };
    for (const char* c : cases) {
        EXPECT_EQ(messageOf<Lang::Exception>([&] { Span::fromString(text(c)); }),
                  std::string("Invalid Time::Span string") + c)
            << c;
    }
}

// What toString prints, fromString reads back, spans of several days included.
TEST(TimeSpan, TextRoundTrip)
{
    // Negative spans are absent because the parser takes no minus sign.
    const int64_t cases[] = {
        0, 1, 59 * second, 25 * hour + 1, 400 * day + 12345678, std::numeric_limits<int64_t>::max()};
    for (int64_t ticks : cases) {
        // Seven decimals reach a single tick; fewer would lose it. Days print as hours, so 400
        // days and 12,345,678 ticks become 9600:00:01.2345678, and the parser must accept a long
        // first field.
        const Lang::String printed = Span::fromTicks(ticks).toString(7);
        EXPECT_EQ(Span::fromString(printed).getTicks(), ticks) << narrow(printed);
    }
}

TEST(TimeSpan, UnitLimits)
{
    struct Case {
        Span (*make)(int64_t);
        // Largest count whose ticks still fit in int64_t: 9,223,372,036,854,775,807 /
        // 864,000,000,000, rounded down, gives 10,675,199 days.
        int64_t limit;
        int64_t unitTicks;
        const char* name;
    };
    const Case cases[] = {
        {&Span::fromYears, 29'227, Span::ticksPerYear, "years"},
        {&Span::fromDays, 10'675'199, day, "days"},
        {&Span::fromMinutes, 15'372'286'728, Span::ticksPerMinute, "minutes"},
        {&Span::fromSeconds, 922'337'203'685, second, "seconds"},
        {&Span::fromMilliseconds, 922'337'203'685'477, Span::ticksPerMillisecond, "milliseconds"},
        {&Span::fromMicroseconds, 922'337'203'685'477'580, Span::ticksPerMicrosecond, "microseconds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.make(c.limit).getTicks(), c.limit * c.unitTicks) << c.name;
        EXPECT_EQ(c.make(-c.limit).getTicks(), -c.limit * c.unitTicks) << c.name;
        const std::string bounds = " out of range [-" + std::to_string(c.limit) + ", " + std::to_string(c.limit) + "]";
        EXPECT_EQ(messageOf<Lang::Exception>([&] { c.make(c.limit + 1); }),
                  std::string(c.name) + " (" + std::to_string(c.limit + 1) + ")" + bounds);
        // The minus sign is written by hand in the expected text, since limit + 1 is formatted as
        // a positive number.
        EXPECT_EQ(messageOf<Lang::Exception>([&] { c.make(-c.limit - 1); }),
                  std::string(c.name) + " (-" + std::to_string(c.limit + 1) + ")" + bounds);
    }
}

TEST(TimeSpan, ConstructionAndParts)
{
    // Arguments run from days down to single ticks: 5 ms are 50,000 ticks, 6 microseconds are 60,
    // and the last 7 are added as they are.
    EXPECT_EQ(Span(1, 2, 3, 4, 5, 6, 7).getTicks(), day + 2 * hour + 3 * 600'000'000LL + 4 * second + 50'000 + 60 + 7);
    // A lone integer is milliseconds, whereas a lone double is seconds.
    EXPECT_EQ(Span(1500).getTicks(), 15 * second / 10);
    EXPECT_EQ(Span(-2).getTicks(), -20'000);
    // Seconds as floating point, rounded half away from zero.
    EXPECT_EQ(Span(0.00000005).getTicks(), 1);
    EXPECT_EQ(Span(-0.00000005).getTicks(), -1);
    EXPECT_EQ(Span(1e300).getTicks(), Span::noneTicks); // does not fit

    // The getTotal methods keep the sign and cut toward zero, so 26 h 3 min gives -26 hours. The
    // part getters return magnitudes, and getMilliseconds rounds 567.8 up to 568 where
    // getTotalMilliseconds cuts it to 567.
    const Span negative = -Span(1, 2, 3, 4, 567, 800);
    EXPECT_EQ(negative.getTotalDays(), -1);
    EXPECT_EQ(negative.getTotalHours(), -26);
    EXPECT_EQ(negative.getTotalMinutes(), -26 * 60 - 3);
    EXPECT_EQ(negative.getTotalSeconds(), -(26 * 3600 + 3 * 60 + 4));
    EXPECT_EQ(negative.getTotalMilliseconds(), -(26 * 3600 + 3 * 60 + 4) * 1000LL - 567);
    EXPECT_EQ(negative.getDays(), 1);
    EXPECT_EQ(negative.getHours(), 2);
    EXPECT_EQ(negative.getMinutes(), 3);
    EXPECT_EQ(negative.getSeconds(), 4);
    EXPECT_EQ(negative.getMilliseconds(), 568);
    EXPECT_DOUBLE_EQ(Span(2500).getSecondsAsDouble(), 2.5);
    EXPECT_EQ(Span::fromYears(2).getTotalYears(), 2);
}

TEST(TimeSpan, Arithmetic)
{
    Span s(1000);
    s += Span(500);
    EXPECT_EQ(s, Span(1500));
    s -= Span(2000);
    EXPECT_EQ(s, Span(-500));
    EXPECT_EQ((-s), Span(500));
    EXPECT_EQ(Span(1000) * 2.5, Span(2500));
    EXPECT_EQ(Span::fromTicks(3) / 2.0, Span::fromTicks(2)); // 1.5 rounds away from zero
    EXPECT_EQ(Span::fromTicks(-3) / 2.0, Span::fromTicks(-2));
    // Scaling without a representable result yields none, not an exception.
    EXPECT_TRUE((Span(1000) / 0.0).isNone());
    EXPECT_TRUE((Span::fromTicks(std::numeric_limits<int64_t>::max()) * 2.0).isNone());
    EXPECT_TRUE(Span::none().isNone());
    EXPECT_TRUE(Span().isZero());
    // None sorts below real spans because its count is the smallest int64_t, which is also where
    // the largest count lands when one tick is added.
    EXPECT_LT(Span::none(), Span(-1));
    // Tick arithmetic wraps instead of trapping.
    EXPECT_EQ(Span::fromTicks(std::numeric_limits<int64_t>::max()) + Span::fromTicks(1), Span::none());
}

TEST(TimeSpan, StreamOutput)
{
    const Span span = Span::fromTicks(15 * second / 10);
    std::ostringstream plain;
    plain << span; // the stream's default precision is 6
    EXPECT_EQ(plain.str(), "0:00:01.500000");

    std::ostringstream formatted;
    formatted.precision(1);
    // The width applies to the first span alone: it is used up there, so the bar and the null text
    // come out unpadded.
    formatted << std::showpos << std::setw(12) << span << '|' << Span::none();
    EXPECT_EQ(formatted.str(), "+000:00:01.5|(null)");

    std::wostringstream wide;
    // Precision 0 cuts the half second, so -1.5 s prints as one second.
    wide.precision(0);
    wide << -span;
    EXPECT_EQ(wide.str(), L"-0:00:01");
}

} // namespace TimeSpanTest_test
