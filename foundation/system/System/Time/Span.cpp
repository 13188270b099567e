/*
 * Builds, parses, prints and does arithmetic on a signed count of 100 ns ticks held in one 64-bit
 * integer. Printing, from toString and both stream operators, goes through format, which takes the
 * magnitude, rounds it once and cuts the rounded count into hours, minutes, seconds and fraction.
 * Magnitudes, sums and negations are computed unsigned, so that the smallest value, which stands
 * for none, can be handled without undefined behaviour. Floating-point results come back through
 * roundToTicks, which turns what does not fit into none, while the factories by count and the
 * parser throw instead.
 */
#include "System/Time/Span.h"

#include "Lang/Throw.h"
#include "Xtl/StringCast.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

namespace System::Time {

namespace {

// The upper limits are Span's own members (MAX_YEARS ...), which the member functions see.
constexpr int64_t MIN_YEARS = -Span::MAX_YEARS;
constexpr int64_t MIN_DAYS = -Span::MAX_DAYS;
constexpr int64_t MIN_MINUTES = -Span::MAX_MINUTES;
constexpr int64_t MIN_SECONDS = -Span::MAX_SECONDS;
constexpr int64_t MIN_MILLISECONDS = -Span::MAX_MILLISECONDS;
constexpr int64_t MIN_MICROSECONDS = -Span::MAX_MICROSECONDS;

// The decimal point of the C locale, which this program never changes.
constexpr char decimalPoint = '.';

// The subtraction is done unsigned because the magnitude of the smallest Tick, 2^63, has no signed
// 64-bit form.
uint64_t absoluteTicks(Tick ticks)
{
    return ticks < 0 ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

std::u16string utf16Of(const Lang::String& text)
{
#if ZELK_WIDE_STRING
    return text;
#else
    return Xtl::widen(text);
#endif
}

// The text of a span; ASCII only.
std::string format(Tick ticks, uint32_t precision, uint32_t width, bool showPlus)
{
    // Tested first, since the none value has a magnitude of 2^63 and would otherwise print as a
    // very long span.
    if (ticks == Span::noneTicks) {
        return "(null)";
    }
    const bool negative = ticks < 0;
    // Rounding the whole count before it is split lets a carry reach the higher fields: 59.96 s at
    // precision 1 is 599,600,000 ticks, becomes 600,000,000 and prints as 0:01:00.0.
    const uint64_t rounded = Private::roundTicks(absoluteTicks(ticks), precision);
    std::string text = negative ? "-" : (showPlus ? "+" : "");
    int64_t hoursWidth = 0;
    if (width != 0) {
        // What is left for the hours after the sign, the point with its fraction and the six
        // characters of :mm:ss. Width 10 at precision 0 without a sign leaves 4, so 3:03:04
        // becomes 0003:03:04. Computed signed, because a small width goes below zero.
        hoursWidth = static_cast<int64_t>(width) - static_cast<int64_t>(text.size()) -
                     (precision != 0 ? static_cast<int64_t>(precision) + 1 : 0) - 6;
        hoursWidth = hoursWidth < 0 ? 0 : hoursWidth;
    }
    // All whole hours: a span of a day or more keeps its days in the hours field.
    const uint64_t hours = rounded / static_cast<uint64_t>(Span::ticksPerHour);
    const auto minutes = static_cast<unsigned>(rounded / Span::ticksPerMinute % 60);
    const auto seconds = static_cast<unsigned>(rounded / Span::ticksPerSecond % 60);
    const std::string hourDigits = std::to_string(hours);
    if (static_cast<int64_t>(hourDigits.size()) < hoursWidth) {
        text.append(static_cast<size_t>(hoursWidth) - hourDigits.size(), '0');
    }
    text += hourDigits;
    char rest[8];
    std::snprintf(rest, sizeof rest, ":%02u:%02u", minutes, seconds);
    text += rest;
    if (precision != 0) {
        text += decimalPoint;
        Private::appendFraction(text, rounded, precision);
    }
    return text;
}

} // namespace

namespace Private {

const uint64_t powersOfTen[19] = {
    1ULL,
    10ULL,
    100ULL,
    1'000ULL,
    10'000ULL,
    100'000ULL,
    1'000'000ULL,
    10'000'000ULL,
    100'000'000ULL,
    1'000'000'000ULL,
    10'000'000'000ULL,
    100'000'000'000ULL,
    1'000'000'000'000ULL,
    10'000'000'000'000ULL,
    100'000'000'000'000ULL,
    1'000'000'000'000'000ULL,
    10'000'000'000'000'000ULL,
    100'000'000'000'000'000ULL,
    1'000'000'000'000'000'000ULL,
};

uint64_t roundTicks(uint64_t ticks, uint32_t precision)
{
    precision = precision > 12 ? 12 : precision;
    // Whole seconds are cut, not rounded: 3:03:04.5 prints as 3:03:04, as a clock shows it.
    if (precision > 0 && precision < 7) {
        // Half a unit of the last digit kept. 1.25 s at precision 1 is 12,500,000 ticks; adding
        // 500,000 gives 13,000,000, which the cut below leaves as 1.3 s.
        ticks += 5 * powersOfTen[6 - precision];
    }
    if (precision <= 7) {
        ticks -= ticks % powersOfTen[7 - precision];
    }
    return ticks;
}

// Needs a precision of at least 1: zero still yields the one digit 0, and the padding length
// digits - value.size() would wrap around. format calls it only for a non-zero precision.
void appendFraction(std::string& text, uint64_t roundedTicks, uint32_t precision)
{
    const uint32_t digits = precision > 12 ? 12 : precision;
    uint64_t fraction = roundedTicks % static_cast<uint64_t>(Span::ticksPerSecond);
    if (digits <= 7) {
        fraction /= powersOfTen[7 - digits];
    } else {
        fraction *= powersOfTen[digits - 7];
    }
    const std::string value = std::to_string(fraction);
    text.append(digits - value.size(), '0');
    text += value;
    // Past the twelve digits that are computed, the digits are zeros.
    text.append(precision - digits, '0');
}

Tick roundToTicks(double ticks)
{
    // A NaN fails both range comparisons below and would reach the cast, whose result is then
    // undefined.
    if (std::isnan(ticks)) {
        return Span::noneTicks;
    }
    const double rounded = std::round(ticks);
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The upper bound is exclusive because 2^63 itself is one above the largest Tick; infinities
    // end here too. Exactly -2^63 passes and is the none value anyway.
    if (rounded >= limit || rounded < -limit) {
        return Span::noneTicks;
    }
    return static_cast<Tick>(rounded);
}

Lang::String asciiString(const std::string& text)
{
    return Lang::String(text.begin(), text.end());
}

} // namespace Private

// A part may exceed its field and signs may differ. 1 day, 2 hours, 3 minutes and 4 seconds make
// 937,840,000,000 ticks. Since the sum wraps, an intermediate overflow cancels out whenever the
// true total fits.
Span::Span(int32_t days, int32_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds, int64_t microseconds,
           int64_t ticks)
{
    using Private::wrapAdd;
    using Private::wrapMul;
    m_ticks =
        wrapAdd(wrapAdd(wrapAdd(wrapMul(days, ticksPerDay), wrapMul(hours, ticksPerHour)),
                        wrapAdd(wrapMul(minutes, ticksPerMinute), wrapMul(seconds, ticksPerSecond))),
                wrapAdd(wrapAdd(wrapMul(milliseconds, ticksPerMillisecond), wrapMul(microseconds, ticksPerMicrosecond)),
                        ticks));
}

Span::Span(double seconds) : m_ticks(Private::roundToTicks(seconds * static_cast<double>(ticksPerSecond))) {}

// The limits keep the signed product in range, where an overflow would be undefined. They are
// symmetric, so the result is never the none value. The five factories by count below work the
// same way.
Span Span::fromYears(int64_t years)
{
    if (years < MIN_YEARS || years > MAX_YEARS) {
        LANG_THROW(Lang::OutOfRangeException("years", years, MIN_YEARS, MAX_YEARS));
    }
    return fromTicks(years * ticksPerYear);
}

Span Span::fromDays(int64_t days)
{
    if (days < MIN_DAYS || days > MAX_DAYS) {
        LANG_THROW(Lang::OutOfRangeException("days", days, MIN_DAYS, MAX_DAYS));
    }
    return fromTicks(days * ticksPerDay);
}

Span Span::fromMinutes(int64_t minutes)
{
    if (minutes < MIN_MINUTES || minutes > MAX_MINUTES) {
        LANG_THROW(Lang::OutOfRangeException("minutes", minutes, MIN_MINUTES, MAX_MINUTES));
    }
    return fromTicks(minutes * ticksPerMinute);
}

Span Span::fromSeconds(int64_t seconds)
{
    if (seconds < MIN_SECONDS || seconds > MAX_SECONDS) {
        LANG_THROW(Lang::OutOfRangeException("seconds", seconds, MIN_SECONDS, MAX_SECONDS));
    }
    return fromTicks(seconds * ticksPerSecond);
}

Span Span::fromMilliseconds(int64_t milliseconds)
{
    if (milliseconds < MIN_MILLISECONDS || milliseconds > MAX_MILLISECONDS) {
        // The expression is traced as written.
        // clang-format off
        LANG_THROW(Lang::OutOfRangeException( "milliseconds", milliseconds, MIN_MILLISECONDS, MAX_MILLISECONDS ));
        // clang-format on
    }
    return fromTicks(milliseconds * ticksPerMillisecond);
}

Span Span::fromMicroseconds(int64_t microseconds)
{
    if (microseconds < MIN_MICROSECONDS || microseconds > MAX_MICROSECONDS) {
        // The expression is traced as written.
        // clang-format off
        LANG_THROW(Lang::OutOfRangeException( "microseconds", microseconds, MIN_MICROSECONDS, MAX_MICROSECONDS ));
        // clang-format on
    }
    return fromTicks(microseconds * ticksPerMicrosecond);
}

// Reads the first number, then pairs of digits after colons, then sums the fields from the last
// one. Empty text is a zero span and a sign is refused; a missing first number counts as 0, so :05
// is five seconds.
Span Span::fromString(const Lang::String& text)
{
    const std::u16string units = utf16Of(text);
    const std::string timeString = Lang::NarrowText(text).str();
    const size_t end = units.size();
    if (end == 0) {
        return Span();
    }

    // Numbers overflowing 64 bits make no span; they are refused like any other bad text.
    bool overflow = false;
    uint64_t numbers[4] = {};
    size_t count = 0;
    size_t i = 0;
    for (; i < end && isDigit(units[i]); ++i) {
        overflow |= __builtin_mul_overflow(numbers[0], 10u, &numbers[0]);
        overflow |= __builtin_add_overflow(numbers[0], static_cast<unsigned>(units[i] - u'0'), &numbers[0]);
    }
    count = 1;

    uint64_t fraction = 0;
    while (i < end) {
        const char16_t c = units[i];
        // Tested before the field count, so that a fraction is still read after four fields.
        if (c == u'.' || c == static_cast<char16_t>(decimalPoint)) {
            ++i;
            // Seven rounds whatever the digits given, so the value comes out in ticks: .5 becomes
            // 5,000,000. Further digits are cut, not rounded.
            for (int place = 0; place < 7; ++place) {
                fraction *= 10;
                if (i < end && isDigit(units[i])) {
                    fraction += units[i++] - u'0';
                } else {
                    i = end; // a non-digit ends the digits; the rest is ignored
                }
            }
            break;
        }
        if (count == 4) {
            break;
        }
        if (c != u':') {
            LANG_THROW(Lang::Exception("Invalid Time::Span string" + timeString));
        }
        if (++i == end) {
            LANG_THROW(Lang::Exception("Invalid Time::Span string" + timeString));
        }
        if (!isDigit(units[i])) {
            LANG_THROW(Lang::Exception("Invalid Time::Span string" + timeString));
        }
        const uint64_t tens = units[i] - u'0';
        if (++i == end) {
            LANG_THROW(Lang::Exception("Invalid Time::Span string" + timeString));
        }
        if (!isDigit(units[i])) {
            LANG_THROW(Lang::Exception("Invalid Time::Span string" + timeString));
        }
        numbers[count++] = tens * 10 + (units[i++] - u'0');
    }

    // The numbers from the last: seconds, minutes, hours, days.
    static constexpr uint64_t unitTicks[4] = {Span::ticksPerSecond, Span::ticksPerMinute, Span::ticksPerHour,
                                              Span::ticksPerDay};
    uint64_t total = fraction;
    // For 1:02:03.5 the numbers are 1, 2, 3 and the sum is 5,000,000 + 30,000,000 + 1,200,000,000
    // + 36,000,000,000 = 37,235,000,000 ticks.
    for (size_t k = 0; k < count; ++k) {
        uint64_t part = 0;
        overflow |= __builtin_mul_overflow(numbers[count - 1 - k], unitTicks[k], &part);
        overflow |= __builtin_add_overflow(total, part, &total);
    }
    // A total above the largest Tick would turn negative in the cast.
    if (overflow || total > static_cast<uint64_t>(std::numeric_limits<Tick>::max())) {
        LANG_THROW(Lang::Exception("Invalid Time::Span string" + timeString));
    }
    return fromTicks(static_cast<Tick>(total));
}

Lang::String Span::toString(uint32_t precision, uint32_t width, bool showPlus) const
{
    return Private::asciiString(format(m_ticks, precision, width, showPlus));
}

int64_t Span::getDays() const
{
    return static_cast<int64_t>(absoluteTicks(m_ticks) / ticksPerDay);
}

int32_t Span::getHours() const
{
    return static_cast<int32_t>(absoluteTicks(m_ticks) % ticksPerDay / ticksPerHour);
}

int32_t Span::getMinutes() const
{
    return static_cast<int32_t>(absoluteTicks(m_ticks) % ticksPerHour / ticksPerMinute);
}

int32_t Span::getSeconds() const
{
    return static_cast<int32_t>(absoluteTicks(m_ticks) % ticksPerMinute / ticksPerSecond);
}

// Adds half a millisecond before dividing, with no carry: 0.9996 s answers 1000 while getSeconds
// still answers 0.
int32_t Span::getMilliseconds() const
{
    return static_cast<int32_t>((absoluteTicks(m_ticks) % ticksPerSecond + ticksPerMillisecond / 2) /
                                ticksPerMillisecond);
}

// None negates to itself, since 0 - 2^63 is 2^63 modulo 2^64.
Span Span::operator-() const
{
    return fromTicks(static_cast<Tick>(0 - static_cast<uint64_t>(m_ticks)));
}

Span& Span::operator+=(Span other)
{
    m_ticks = Private::wrapAdd(m_ticks, other.m_ticks);
    return *this;
}

Span& Span::operator-=(Span other)
{
    m_ticks = Private::wrapAdd(m_ticks, (-other).m_ticks);
    return *this;
}

// The count passes through a double with its 53-bit mantissa, so above 2^53 ticks, about 28 years,
// low ticks may be lost even for a factor of 1.
Span& Span::operator*=(double factor)
{
    m_ticks = Private::roundToTicks(static_cast<double>(m_ticks) * factor);
    return *this;
}

// A zero divisor gives an infinity or a NaN, and both become none.
Span& Span::operator/=(double divisor)
{
    m_ticks = Private::roundToTicks(static_cast<double>(m_ticks) / divisor);
    return *this;
}

namespace {

// A negative value counts as 0, and the cap bounds the length of the text. A stream starts with
// precision 6, so a span written without manipulators shows six fraction digits.
uint32_t streamPrecision(std::streamsize precision)
{
    return precision < 0 ? 0 : static_cast<uint32_t>(precision > 0xFFFF ? 0xFFFF : precision);
}

uint32_t streamWidth(std::streamsize width)
{
    return width < 0 ? 0 : static_cast<uint32_t>(width > 0xFFFF ? 0xFFFF : width);
}

} // namespace

// The width is only read here; inserting the text clears it and pads with the stream's fill
// character whatever is still shorter, such as (null).
std::ostream& operator<<(std::ostream& out, const Span& span)
{
    const std::string text = format(span.getTicks(), streamPrecision(out.precision()), streamWidth(out.width()),
                                    (out.flags() & std::ios_base::showpos) != 0);
    return out << text;
}

std::wostream& operator<<(std::wostream& out, const Span& span)
{
    const std::string text = format(span.getTicks(), streamPrecision(out.precision()), streamWidth(out.width()),
                                    (out.flags() & std::ios_base::showpos) != 0);
    return out << std::wstring(text.begin(), text.end());
}

} // namespace System::Time
