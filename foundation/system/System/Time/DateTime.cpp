/*
 * Turns calendar fields, C time values and date texts into one count of 100 ns ticks, and turns
 * that count back into fields and text. The calendar work passes through two helpers around the
 * Win32 SYSTEMTIME and FILETIME calls, which throw Win32::Exception when a conversion fails. The
 * tick count is the only state of a value, so each field is worked out anew on request. The
 * constructors from fields or counts refuse bad input, while += and -= store whatever sum comes
 * out, so a negative result shows up only at a later conversion or check.
 */
#include "System/Time/DateTime.h"

#include "Lang/Throw.h"
#include "Win32/Exception.h"
#include "Xtl/StringCast.h"

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/sync/Time.h"

#include <cstdio>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

namespace System::Time {

namespace {

Tick systemTimeToTicks(const SYSTEMTIME& systemTime)
{
    FILETIME fileTime;
    if (!SystemTimeToFileTime(&systemTime, &fileTime)) {
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    return platform::fileTimeTicks(fileTime);
}

SYSTEMTIME ticksToSystemTime(Tick ticks)
{
    const FILETIME fileTime = platform::toFileTime(ticks);
    SYSTEMTIME systemTime;
    if (!FileTimeToSystemTime(&fileTime, &systemTime)) {
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    return systemTime;
}

// The fields of a date text: "year/month/day rest", read as a C++ input stream reads a
// signed and two unsigned integers, skipping one character after the first two.
class FieldReader {
public:
    explicit FieldReader(const std::u16string& text) : m_text(text) {}

    bool readSigned(int32_t& value)
    {
        bool negative = false;
        uint64_t magnitude = 0;
        if (!readNumber(negative, magnitude)) {
            return false;
        }
        // The negative side reaches one further: "-2147483648" is read, "2147483648" is refused.
        const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
        if (magnitude > limit) {
            return false;
        }
        // The subtraction wraps in 64 bits and the cast keeps the low 32: a magnitude of 5 becomes
        // 2^64 - 5, then -5.
        value = negative ? static_cast<int32_t>(0 - magnitude) : static_cast<int32_t>(magnitude);
        return true;
    }

    // A minus sign negates modulo 2^32, as the stream's unsigned extraction does.
    bool readUnsigned(uint32_t& value)
    {
        bool negative = false;
        uint64_t magnitude = 0;
        if (!readNumber(negative, magnitude) || magnitude > 0xFFFFFFFFu) {
            return false;
        }
        // "-1" is read as 4294967295, so a day written that way is left for the DateTime
        // constructor to refuse.
        value = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
        return true;
    }

    // Any character passes as the separator, so "2008-01-15" reads like "2008/01/15". Just one is
    // skipped: in "2008 /01" the space is taken and the slash then fails as a number.
    bool skipOne()
    {
        if (m_pos == m_text.size()) {
            return false;
        }
        ++m_pos;
        return true;
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos])) {
            ++m_pos;
        }
    }

    std::u16string rest() const { return m_text.substr(m_pos); }

private:
    static bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    // Reads optional space, an optional sign and at least one digit. The caller must pass in false
    // and 0, because negative is written only when a sign is present and the digits are added onto
    // magnitude. The position moves even when the read fails.
    bool readNumber(bool& negative, uint64_t& magnitude)
    {
        skipSpace();
        if (m_pos < m_text.size() && (m_text[m_pos] == u'+' || m_text[m_pos] == u'-')) {
            negative = m_text[m_pos] == u'-';
            ++m_pos;
        }
        if (m_pos == m_text.size() || !isDigit(m_text[m_pos])) {
            return false;
        }
        bool overflow = false;
        for (; m_pos < m_text.size() && isDigit(m_text[m_pos]); ++m_pos) {
            // Tested before each multiplication, so magnitude stays far below the 64-bit limit. A
            // value slightly beyond 32 bits can still get through here, and the callers' own
            // limits refuse it. Leading zeros never count towards overflow.
            if (magnitude > 0xFFFFFFFFFULL) {
                overflow = true; // keep reading the digits, as the stream does
            } else {
                magnitude = magnitude * 10 + (m_text[m_pos] - u'0');
            }
        }
        return !overflow;
    }

    // Held by reference: the text must outlive the reader.
    const std::u16string& m_text;
    size_t m_pos = 0;
};

Lang::String fromUtf16(const std::u16string& text)
{
#if ZELK_WIDE_STRING
    return text;
#else
    return Xtl::narrow(text);
#endif
}

// The text of a date-time; fails as the calendar conversion does for values out of range.
std::string format(Tick ticks, uint32_t precision)
{
    uint64_t rounded = static_cast<uint64_t>(ticks);
    // A negative count skips the rounding and goes unchanged to the conversion, which refuses it.
    if (ticks >= 0) {
        // Rounding comes before the split into fields so that a carry reaches all of them:
        // 2008/12/31 23:59:59.96 at precision 1 gives 2009/01/01 00:00:00.0.
        rounded = Private::roundTicks(rounded, precision);
    }
    const SYSTEMTIME st = ticksToSystemTime(static_cast<Tick>(rounded));
    // Six WORD values of at most five digits, five separators and the NUL need 36 characters at
    // most.
    char text[48];
    std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    std::string result = text;
    if (precision != 0) {
        result += '.';
        // The fraction comes from the ticks, since SYSTEMTIME stops at milliseconds.
        Private::appendFraction(result, rounded, precision);
    }
    return result;
}

uint32_t streamPrecision(std::streamsize precision)
{
    return precision < 0 ? 0 : static_cast<uint32_t>(precision > 0xFFFF ? 0xFFFF : precision);
}

} // namespace

DateTime::DateTime(Tick ticks) : m_ticks(ticks)
{
    checkTicks();
}

void DateTime::checkTicks() const
{
    if (m_ticks < 0) {
        // The expression is traced as written.
        // clang-format off
        LANG_THROW(Lang::OutOfRangeException( "tick", m_ticks, 0LL, std::numeric_limits<Tick>::max() ));
        // clang-format on
    }
}

DateTime::DateTime(int32_t year, Month month, uint32_t day)
{
    if (year < MIN_DATETIME_YEAR || year > MAX_DATETIME_YEAR) {
        LANG_THROW(Lang::OutOfRangeException("year", year, MIN_DATETIME_YEAR, MAX_DATETIME_YEAR));
    }
    // The month must be known to be good before daysInMonth is asked about it below.
    if (month.toStorage() < 1 || month.toStorage() > 12) {
        LANG_THROW(Lang::OutOfRangeException("month", month.toStorage()));
    }
    if (day < 1 || day > Month::daysInMonth(month, year)) {
        // The expression is traced as written.
        // clang-format off
        LANG_THROW(Lang::OutOfRangeException( "day", day, 1U, Month::daysInMonth(month, year) ));
        // clang-format on
    }
    // Zeroed, so the time of day is midnight.
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month.toStorage());
    st.wDay = static_cast<WORD>(day);
    m_ticks = systemTimeToTicks(st);
}

// The epoch is a whole number of seconds (11644473600), so the sum is made in seconds and scaled
// once. Even the largest 32-bit value stays far inside the Tick range.
DateTime::DateTime(uint32_t timeT)
    : m_ticks((static_cast<Tick>(timeT) + unixEpochTicks / Span::ticksPerSecond) * Span::ticksPerSecond)
{
    checkTicks();
}

// The fields are taken as UTC with no zone shift, so a local broken-down time keeps its local
// clock reading.
DateTime::DateTime(const std::tm* time)
{
    if (!time) {
        // m_ticks keeps its initial 0.
        return;
    }
    // Each field must fit its SYSTEMTIME field; a value that does not is refused like any
    // other field out of range, never cut down to a different date.
    const int64_t fields[] = {time->tm_sec,
                              time->tm_min,
                              time->tm_hour,
                              time->tm_mday,
                              int64_t{time->tm_mon} + 1,
                              int64_t{time->tm_year} + 1900,
                              time->tm_wday};
    for (int64_t field : fields) {
        if (field < 0 || field > 0xFFFF) {
            // No Win32 call has failed at this point, so the error code that the exception reports
            // is set by hand.
            SetLastError(ERROR_INVALID_PARAMETER);
            throw Win32::Exception(GetLastError(), LANG_LOCATION);
        }
    }
    SYSTEMTIME st{};
    st.wSecond = static_cast<WORD>(fields[0]);
    st.wMinute = static_cast<WORD>(fields[1]);
    st.wHour = static_cast<WORD>(fields[2]);
    st.wDay = static_cast<WORD>(fields[3]);
    st.wMonth = static_cast<WORD>(fields[4]);
    st.wYear = static_cast<WORD>(fields[5]);
    st.wDayOfWeek = static_cast<WORD>(fields[6]);
    m_ticks = systemTimeToTicks(st);
}

// "2008/01/15 12:30:00.5" gives 2008, 1 and 15, and leaves "12:30:00.5" for Span. The time is
// parsed before the date is range-checked, so when both are bad the time's exception is the one
// thrown.
DateTime DateTime::fromString(const Lang::String& text)
{
#if ZELK_WIDE_STRING
    const std::u16string& units = text;
#else
    const std::u16string units = Xtl::widen(text);
#endif
    FieldReader reader(units);
    int32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    if (!reader.readSigned(year) || !reader.skipOne() || !reader.readUnsigned(month) || !reader.skipOne() ||
        !reader.readUnsigned(day)) {
        throw std::out_of_range("Invalid Time::DateTime string" + Lang::NarrowText(text).str());
    }
    reader.skipSpace();
    const Span time = Span::fromString(fromUtf16(reader.rest()));
    return DateTime(year, Month(static_cast<int32_t>(month)), day) + time;
}

DateTime DateTime::now()
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    return fromTicksUnchecked(systemTimeToTicks(st));
}

// Like the field getters after it, this converts the whole count for one field.
int32_t DateTime::getYear() const
{
    return ticksToSystemTime(m_ticks).wYear;
}

int32_t DateTime::getMonth() const
{
    return ticksToSystemTime(m_ticks).wMonth;
}

int32_t DateTime::getDay() const
{
    return ticksToSystemTime(m_ticks).wDay;
}

int32_t DateTime::getHour() const
{
    return ticksToSystemTime(m_ticks).wHour;
}

int32_t DateTime::getMinute() const
{
    return ticksToSystemTime(m_ticks).wMinute;
}

int32_t DateTime::getSecond() const
{
    return ticksToSystemTime(m_ticks).wSecond;
}

int32_t DateTime::getMillisecond() const
{
    return ticksToSystemTime(m_ticks).wMilliseconds;
}

int32_t DateTime::getDayOfWeek() const
{
    return ticksToSystemTime(m_ticks).wDayOfWeek;
}

int32_t DateTime::getDayOfYear() const
{
    const SYSTEMTIME st = ticksToSystemTime(m_ticks);
    int32_t day = st.wDay;
    // Adds the full months before this one: 2008/03/01 gives 1 + 31 + 29 = 61.
    for (int32_t month = 1; month < st.wMonth; ++month) {
        day += static_cast<int32_t>(Month::daysInMonth(month, st.wYear));
    }
    return day;
}

DateTime DateTime::getDate() const
{
    // Tick 0 is a midnight, so the remainder by a day is the time of day and no calendar call is
    // needed.
    return fromTicksUnchecked(m_ticks - m_ticks % Span::ticksPerDay);
}

Span DateTime::getTime() const
{
    return Span::fromTicks(m_ticks % Span::ticksPerDay);
}

Span DateTime::getTimeOfWeek() const
{
    // Sunday is day 0, so Tuesday 12:30 gives two days plus 12:30.
    return Span::fromTicks(getDayOfWeek() * Span::ticksPerDay) + getTime();
}

DateTime DateTime::round(uint32_t precision) const
{
    // Must precede the cast below, which would turn a negative count into a huge positive one.
    checkTicks();
    const uint64_t rounded = Private::roundTicks(static_cast<uint64_t>(m_ticks), precision);
    // Rounding up close to the maximum can pass the Tick range; the unsigned type still holds that
    // value, so it can be compared.
    if (rounded > static_cast<uint64_t>(std::numeric_limits<Tick>::max())) {
        // The expression is traced as written.
        // clang-format off
        LANG_THROW(Lang::OutOfRangeException( "tick", rounded, 0LL, std::numeric_limits<Tick>::max() ));
        // clang-format on
    }
    return fromTicksUnchecked(static_cast<Tick>(rounded));
}

DateTime DateTime::toLocal() const
{
    // The zone conversion works to the millisecond; the ticks below it are carried over.
    const Tick rest = m_ticks % Span::ticksPerMillisecond;
    const SYSTEMTIME universal = ticksToSystemTime(m_ticks - rest);
    SYSTEMTIME local;
    // The null pointer selects the current time zone.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    const DateTime result = fromTicksUnchecked(systemTimeToTicks(local) + rest);
    result.checkTicks();
    return result;
}

int64_t DateTime::toTimeT() const
{
    // Division drops the fraction toward zero: half a second before 1970 gives 0, and one and a
    // half seconds before gives -1.
    return Private::wrapAdd(m_ticks, -unixEpochTicks) / Span::ticksPerSecond;
}

Lang::String DateTime::toString(uint32_t precision) const
{
    return Private::asciiString(format(m_ticks, precision));
}

DateTime& DateTime::operator+=(Span span)
{
    // The sum is not checked: one second taken from tick 0 leaves -10000000, for which isValid is
    // false and the field getters throw.
    m_ticks = Private::wrapAdd(m_ticks, span.getTicks());
    return *this;
}

DateTime& DateTime::operator-=(Span span)
{
    m_ticks = Private::wrapAdd(m_ticks, (-span).getTicks());
    return *this;
}

std::ostream& operator<<(std::ostream& out, const DateTime& dateTime)
{
    // A stream's default precision is 6, so an untouched stream prints six fraction digits where
    // toString prints none. The text goes out as one string, so a field width applies to the whole
    // of it.
    return out << format(dateTime.getTicks(), streamPrecision(out.precision()));
}

std::wostream& operator<<(std::wostream& out, const DateTime& dateTime)
{
    const std::string text = format(dateTime.getTicks(), streamPrecision(out.precision()));
    // The text is ASCII, so widening it character by character is enough.
    return out << std::wstring(text.begin(), text.end());
}

} // namespace System::Time
