/*
 * Turns text into numbers through templates shared by narrow and UTF-16 units. parse tries the
 * words true and false, then a binary, an integer and a floating reading; each reader reports
 * where it stopped, so the readings can be compared by length. The winner goes into a
 * ParsedNumber, raw bytes beside a kind tag, which the parseInt64, parseUint64 and parseDouble
 * families convert and parseValue narrows to the wanted type. The functions at the end decode
 * first characters and convert whole strings instead.
 */
#include "Lang/ParsedNumber.h"

#include "Platform/Encoding.h"
#include "Xtl/StringCast.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace Lang {

// Kind and bytes must change together, since the readers choose the type to copy back from m_kind
// alone.
ParsedNumber& ParsedNumber::operator=(int64_t value) noexcept
{
    m_kind = AtomType::Int64;
    std::memcpy(m_value, &value, sizeof value);
    return *this;
}

ParsedNumber& ParsedNumber::operator=(double value) noexcept
{
    m_kind = AtomType::Double;
    std::memcpy(m_value, &value, sizeof value);
    return *this;
}

int64_t ParsedNumber::toInt64() const noexcept
{
    if (m_kind == AtomType::Int64) {
        int64_t value;
        // Copying the bytes is the defined way to get a typed value out of a character array.
        std::memcpy(&value, m_value, sizeof value);
        return value;
    }
    if (m_kind == AtomType::Double) {
        double value;
        std::memcpy(&value, m_value, sizeof value);
        // [-2^63, 2^63) truncates into range; everything else (NaN included) is the
        // integer-indefinite value.
        if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
            // The range test must come first, because converting a double that does not fit is
            // undefined. Within range -2.9 gives -2.
            return static_cast<int64_t>(value);
        }
    }
    return std::numeric_limits<int64_t>::min();
}

uint64_t ParsedNumber::toUint64() const noexcept
{
    // Empty needs its own test, as toInt64 would answer its minimum, which reads as
    // 9223372036854775808 when unsigned.
    if (m_kind == AtomType::Empty) {
        return std::numeric_limits<uint64_t>::max();
    }
    // A stored -1 becomes 18446744073709551615, the same answer as Empty, so only isValid or
    // getKind can tell them apart.
    return static_cast<uint64_t>(toInt64());
}

double ParsedNumber::toDouble() const noexcept
{
    if (m_kind == AtomType::Double) {
        double value;
        std::memcpy(&value, m_value, sizeof value);
        return value;
    }
    if (m_kind == AtomType::Int64) {
        // Above 2^53 in magnitude not every integer has an exact double, so the result may be
        // rounded.
        return static_cast<double>(toInt64());
    }
    return -std::numeric_limits<double>::infinity();
}

namespace {

// Units are judged by their ASCII meaning only: a unit above 0x7F is no digit, sign, blank
// or letter.
template<class Unit>
uint32_t ascii(Unit u) noexcept
{
    const auto v = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(u));
    // The replacement value equals no character the callers test for. A terminating NUL stays 0,
    // which is no blank, sign or digit and so stops every scan.
    return v < 0x80 ? v : 0xFFFFFFFF;
}

template<class Unit>
bool isBlank(Unit u) noexcept
{
    const uint32_t c = ascii(u);
    // The range from tab to carriage return covers codes 9 to 13, independent of the locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of a digit in a base up to 16, or -1.
template<class Unit>
int digitValue(Unit u, int base) noexcept
{
    const uint32_t c = ascii(u);
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = static_cast<int>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        v = static_cast<int>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        v = static_cast<int>(c - 'A' + 10);
    }
    // The base check is what ends a number: '8' is refused in base 8, and the suffix b, worth 11,
    // is refused in base 2.
    return v < base ? v : -1;
}

template<class Unit>
size_t length(const Unit* text) noexcept
{
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// The whole text equals word (lower-case ASCII) ignoring ASCII letter case.
template<class Unit>
bool isWord(const Unit* text, const char* word) noexcept
{
    // A text shorter than the word fails at its NUL, which matches no letter, so nothing beyond it
    // is read.
    for (; *word; ++text, ++word) {
        uint32_t c = ascii(*text);
        if (c >= 'A' && c <= 'Z') {
            c += 'a' - 'A';
        }
        if (c != static_cast<uint32_t>(*word)) {
            return false;
        }
    }
    // Requiring the NUL here rejects longer texts such as "trueish".
    return *text == 0;
}

// Blanks, then an optional sign; answers the position after them.
template<class Unit>
const Unit* skipBlanksAndSign(const Unit* p, bool& negative) noexcept
{
    while (isBlank(*p)) {
        ++p;
    }
    negative = false;
    // Just one sign is taken; in "+-5" the reader then meets '-', finds no digit and reads
    // nothing.
    if (ascii(*p) == '+' || ascii(*p) == '-') {
        negative = ascii(*p) == '-';
        ++p;
    }
    return p;
}

// One reader's result. A reader fills either integer or floating, and parse knows which one to
// take.
template<class Unit>
struct Reading {
    const Unit* end = nullptr; // null: nothing read
    int64_t integer = 0;
    double floating = 0.0;
};

// Binary digits running up to the suffix just before end; saturated to 32 bits.
template<class Unit>
Reading<Unit> readBinary(const Unit* text, const Unit* end) noexcept
{
    Reading<Unit> r;
    // The test for an empty range must come first, since end[-1] would otherwise lie before the
    // text.
    if (end == text || (ascii(end[-1]) != 'b' && ascii(end[-1]) != 'B')) {
        return r;
    }
    bool negative;
    const Unit* p = skipBlanksAndSign(text, negative);
    const Unit* digits = p;
    uint64_t magnitude = 0;
    for (int d; (d = digitValue(*p, 2)) >= 0; ++p) {
        // Once the magnitude passes 32 bits it stops growing, so it cannot overflow however many
        // digits follow. The loop still consumes them to find the suffix.
        if (magnitude <= 0xFFFFFFFFu) {
            magnitude = magnitude * 2 + static_cast<uint64_t>(d);
        }
    }
    // The digits must reach right up to the suffix: "101b" passes with 5, while "12b" stops at the
    // 2 and reads nothing.
    if (p == digits || p + 1 != end) {
        return r;
    }
    if (negative) {
        // A magnitude of exactly 0x80000000 is still representable when negative, hence the limit
        // one higher than for positive values.
        r.integer = magnitude > 0x80000000u ? INT32_MIN : -static_cast<int64_t>(magnitude);
    } else {
        r.integer = magnitude > 0x7FFFFFFFu ? INT32_MAX : static_cast<int64_t>(magnitude);
    }
    r.end = p + 1;
    return r;
}

// A signed 64-bit integer in the %i syntax (wrapping modulo 2^64 as the run time's scan
// does, so the text of any unsigned 64-bit value reads back as its bit pattern).
template<class Unit>
Reading<Unit> readInteger(const Unit* text) noexcept
{
    Reading<Unit> r;
    bool negative;
    const Unit* p = skipBlanksAndSign(text, negative);
    int base = 10;
    if (ascii(p[0]) == '0') {
        base = 8;
        // The prefix counts only with a hexadecimal digit behind it. "0x1F" gives 31, but "0xg"
        // stays octal and reads just the 0. In the octal case p remains on the zero, so a lone "0"
        // has a digit.
        if ((ascii(p[1]) == 'x' || ascii(p[1]) == 'X') && digitValue(p[2], 16) >= 0) {
            base = 16;
            p += 2;
        }
    }
    const Unit* digits = p;
    uint64_t value = 0;
    for (int d; (d = digitValue(*p, base)) >= 0; ++p) {
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (p == digits) {
        return r;
    }
    r.integer = static_cast<int64_t>(negative ? 0 - value : value);
    r.end = p;
    return r;
}

// A decimal floating number; the accepted characters are converted by strtod in the "C"
// locale, which the library never changes.
template<class Unit>
Reading<Unit> readFloating(const Unit* text)
{
    Reading<Unit> r;
    bool negative;
    const Unit* start = text;
    // start stays before the sign, so the sign reaches strtod with the digits; the negative flag
    // is not needed in this reader.
    while (isBlank(*start)) {
        ++start;
    }
    const Unit* p = skipBlanksAndSign(text, negative);
    // Digits on both sides of the point are counted together, so ".5" and "5." are numbers and "."
    // is not.
    size_t mantissa = 0;
    for (; digitValue(*p, 10) >= 0; ++p) {
        ++mantissa;
    }
    if (ascii(*p) == '.') {
        ++p;
        for (; digitValue(*p, 10) >= 0; ++p) {
            ++mantissa;
        }
    }
    if (mantissa == 0) {
        return r;
    }
    if (ascii(*p) == 'e' || ascii(*p) == 'E') {
        // The exponent is tried on a second pointer and accepted only if it has a digit. In "2e+"
        // p stays on the e and the result is 2.
        const Unit* q = p + 1;
        if (ascii(*q) == '+' || ascii(*q) == '-') {
            ++q;
        }
        if (digitValue(*q, 10) >= 0) {
            while (digitValue(*q, 10) >= 0) {
                ++q;
            }
            p = q;
        }
    }
    // strtod needs narrow text and would also accept hexadecimal floats, infinities and NaN;
    // copying just the accepted characters settles both.
    std::string accepted;
    accepted.reserve(static_cast<size_t>(p - start));
    for (const Unit* u = start; u != p; ++u) {
        accepted.push_back(static_cast<char>(ascii(*u)));
    }
    r.floating = std::strtod(accepted.c_str(), nullptr);
    r.end = p;
    return r;
}

template<class Unit>
void parse(const Unit* text, const Unit* end, ParsedNumber& result, const Unit** endOut)
{
    if (!text) {
        result = int64_t{0};
        return;
    }
    // The words are matched against everything up to the NUL, even if the caller gave an earlier
    // end.
    if (isWord(text, "true") || isWord(text, "false")) {
        const bool truth = isWord(text, "true");
        result = int64_t{truth ? 1 : 0};
        if (endOut) {
            *endOut = text + (truth ? 4 : 5);
        }
        return;
    }
    if (!end) {
        end = text + length(text);
    }

    const auto take = [&](const Reading<Unit>& r, bool isDouble) {
        if (isDouble) {
            result = r.floating;
        } else {
            result = r.integer;
        }
        if (endOut) {
            *endOut = r.end;
        }
    };
    const Reading<Unit> binary = readBinary(text, end);
    if (binary.end == end && binary.end) {
        take(binary, false);
        return;
    }
    // "0x1b" also ends in b, but its x stops the binary reader, so it is taken here as 27.
    const Reading<Unit> integer = readInteger(text);
    if (integer.end == end && integer.end) {
        take(integer, false);
        return;
    }
    const Reading<Unit> floating = readFloating(text);
    // A failed reading counts as length zero, which keeps null pointers out of the comparisons.
    const Unit* binaryEnd = binary.end ? binary.end : text;
    const Unit* integerEnd = integer.end ? integer.end : text;
    const Unit* floatingEnd = floating.end ? floating.end : text;
    // Floating must be strictly longer to win. "12abc" stops both readers after the 2 and stays
    // Int64 12, while "1.5" goes to floating. "09" does too, because octal ends before the 9, and
    // gives 9.0.
    if (floatingEnd > integerEnd) {
        take(floating, true);
    } else if (integerEnd > binaryEnd) {
        take(integer, false);
    } else if (binaryEnd != text) {
        take(binary, false);
    } else {
        // Resets whatever result held before to Empty.
        result = ParsedNumber();
    }
}

template<class Unit>
ParsedNumber parseWhole(const Unit* text)
{
    ParsedNumber result;
    parse<Unit>(text, nullptr, result, nullptr);
    return result;
}

template<class Unit>
int64_t toInt64(const Unit* text)
{
    return text ? parseWhole(text).toInt64() : 0;
}

template<class Unit>
uint64_t toUint64(const Unit* text)
{
    return text ? parseWhole(text).toUint64() : 0;
}

template<class Unit>
double toDouble(const Unit* text)
{
    return text ? parseWhole(text).toDouble() : 0.0;
}

} // namespace

// Neither argument may be null, and word must be lower case because only the text's letters are
// folded.
bool isWordIgnoringCase(const char* text, const char* word) noexcept
{
    return isWord(text, word);
}

bool isWordIgnoringCase(const char16_t* text, const char* word) noexcept
{
    return isWord(text, word);
}

void parseNumber(const char* text, const char* end, ParsedNumber& result, const char** endOut)
{
    parse(text, end, result, endOut);
}

void parseNumber(const char16_t* text, const char16_t* end, ParsedNumber& result, const char16_t** endOut)
{
    parse(text, end, result, endOut);
}

int64_t parseInt64(const char* text)
{
    return toInt64(text);
}
int64_t parseInt64(const char16_t* text)
{
    return toInt64(text);
}
uint64_t parseUint64(const char* text)
{
    return toUint64(text);
}
uint64_t parseUint64(const char16_t* text)
{
    return toUint64(text);
}
double parseDouble(const char* text)
{
    return toDouble(text);
}
double parseDouble(const char16_t* text)
{
    return toDouble(text);
}

void parseValue(const char* text, int8_t& out)
{
    // Values that do not fit wrap: "300" gives 44. A text without a number gives 0, the low bits
    // of the 64-bit minimum; the 16- and 32-bit signed forms do the same.
    out = static_cast<int8_t>(parseInt64(text));
}
void parseValue(const char* text, int16_t& out)
{
    out = static_cast<int16_t>(parseInt64(text));
}
void parseValue(const char* text, int32_t& out)
{
    out = static_cast<int32_t>(parseInt64(text));
}
void parseValue(const char* text, int64_t& out)
{
    out = parseInt64(text);
}
void parseValue(const char* text, uint8_t& out)
{
    // "-1" gives 255, and so does a text without a number, whose bits are all ones.
    out = static_cast<uint8_t>(parseUint64(text));
}
void parseValue(const char* text, uint16_t& out)
{
    out = static_cast<uint16_t>(parseUint64(text));
}
void parseValue(const char* text, uint32_t& out)
{
    out = static_cast<uint32_t>(parseUint64(text));
}
void parseValue(const char* text, uint64_t& out)
{
    out = parseUint64(text);
}
void parseValue(const char* text, float& out)
{
    out = static_cast<float>(parseDouble(text));
}
void parseValue(const char* text, double& out)
{
    out = parseDouble(text);
}
void parseValue(const char* text, char& out)
{
    // The character itself is taken, not a number: "7" gives '7', whereas the int8_t form gives 7.
    out = text ? text[0] : '\0';
}
void parseValue(const char16_t* text, int8_t& out)
{
    out = static_cast<int8_t>(parseInt64(text));
}
void parseValue(const char16_t* text, int16_t& out)
{
    out = static_cast<int16_t>(parseInt64(text));
}
void parseValue(const char16_t* text, int32_t& out)
{
    out = static_cast<int32_t>(parseInt64(text));
}
void parseValue(const char16_t* text, int64_t& out)
{
    out = parseInt64(text);
}
void parseValue(const char16_t* text, uint8_t& out)
{
    out = static_cast<uint8_t>(parseUint64(text));
}
void parseValue(const char16_t* text, uint16_t& out)
{
    out = static_cast<uint16_t>(parseUint64(text));
}
void parseValue(const char16_t* text, uint32_t& out)
{
    out = static_cast<uint32_t>(parseUint64(text));
}
void parseValue(const char16_t* text, uint64_t& out)
{
    out = parseUint64(text);
}
void parseValue(const char16_t* text, float& out)
{
    out = static_cast<float>(parseDouble(text));
}
void parseValue(const char16_t* text, double& out)
{
    out = parseDouble(text);
}
void parseValue(const char16_t* text, char& out)
{
    // Only the low byte survives, so the unit 0x0141 becomes 0x41, 'A'.
    out = text ? static_cast<char>(text[0] & 0xFF) : '\0';
}
void parseValue(const char16_t* text, char16_t& out)
{
    out = text ? text[0] : u'\0';
}

uint32_t firstCodePoint(const std::string& text)
{
    // Checked first so that the decoder gets a range with at least one unit.
    if (text.empty()) {
        throw std::invalid_argument("Empty string");
    }
    const char* first = text.data();
    return Platform::Windows1252::toChar(first, text.data() + text.size());
}

uint32_t firstCodePoint(const std::u16string& text)
{
    if (text.empty()) {
        throw std::invalid_argument("Empty string");
    }
    const char16_t* first = text.data();
    return Platform::Utf16::toChar(first, text.data() + text.size());
}

std::u16string widenString(const char* text)
{
    // The null test keeps a null pointer from reaching the conversion.
    return text ? Xtl::string_cast<std::u16string>(text) : std::u16string();
}

std::string narrowString(const char16_t* text)
{
    return text ? Xtl::narrow(text) : std::string();
}

} // namespace Lang
