/*
 * Converts text between storage units and code points under two policies, narrow bytes with
 * character references and UTF-16. Each public operation except fromByte first passes its range
 * through checkRange, so the code after it may read the first unit freely. On the narrow side
 * parseReference decides what counts as one character, and decoding, measuring and indexing agree
 * because they all rely on it. No state is kept between calls; the decoders move the caller's
 * pointer only on success.
 */
#include "Platform/Encoding.h"

#include "win32/text/SystemText.h"

#include <stdexcept>
#include <string>

namespace Lang::Platform {

namespace {

std::string rangeMessage(const char* caller, const char* type, size_t required, std::ptrdiff_t available)
{
    std::string text = "Invalid pointer range passed to ";
    text += caller ? caller : "";
    text += ": type=";
    text += type;
    text += ", required=";
    text += std::to_string(required);
    text += ", available=";
    text += std::to_string(available);
    return text;
}

template<class Unit>
void check(const Unit* first, const Unit* last, size_t required, const char* caller, const char* type)
{
    // The negative case is tested before the cast, because a reversed range would otherwise turn
    // into a huge unsigned size and pass.
    const std::ptrdiff_t available = last - first;
    if (available < 0 || static_cast<size_t>(available) < required) {
        throw std::range_error(rangeMessage(caller, type, required, available));
    }
}

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Answers -1 for a character that is no digit in this base, which is what ends the digit loop in
// parseReference.
int digitValue(char c, unsigned base)
{
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    return (v >= 0 && static_cast<unsigned>(v) < base) ? v : -1;
}

// Reads a character reference at first, never looking at or past last. "&#x" hex or "&#"
// decimal digits, then ";". The digits follow the C library's unsigned conversion as the
// 32-bit run time has it: leading white space, a sign (a minus negates modulo 2^32), "0x"
// after "&#x", saturation at 0xFFFFFFFF on overflow. At least one digit and a value of at
// most 0x10FFFF make a reference. Answers its length (0: no reference) and its code point.
size_t parseReference(const char* first, const char* last, CodePoint& value)
{
    // For example "&#x41;" yields 0x41 and length 6. Each step compares p with last before
    // reading, so a reference cut off by the end of the range is simply no reference.
    const char* p = first;
    if (p >= last || *p != '&') {
        return 0;
    }
    if (++p >= last || *p != '#') {
        return 0;
    }
    ++p;
    unsigned base = 10;
    if (p < last && *p == 'x') {
        base = 16;
        ++p;
    }
    while (p < last && isCSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (p < last && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (base == 16 && last - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    }
    uint64_t v = 0;
    bool overflow = false;
    size_t digits = 0;
    for (int d; p < last && (d = digitValue(*p, base)) >= 0; ++p, ++digits) {
        // After an overflow v stays frozen, so the 64-bit value cannot wrap however many digits
        // follow. The loop still consumes those digits to reach the ";".
        if (!overflow) {
            v = v * base + static_cast<unsigned>(d);
            if (v > 0xFFFFFFFFu) {
                overflow = true;
            }
        }
    }
    if (digits == 0 || p >= last || *p != ';') {
        return 0;
    }
    uint32_t result = overflow ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    // A minus wraps modulo 2^32: "&#-4294967231;" gives 65, while "&#-1;" gives 0xFFFFFFFF and is
    // rejected below. An overflowed number keeps its saturated value, so it is rejected with
    // either sign.
    if (negative && !overflow) {
        result = 0u - result;
    }
    if (result > 0x10FFFF) {
        return 0;
    }
    // Written only on success; a failed parse leaves the caller's value untouched.
    value = result;
    return static_cast<size_t>(p + 1 - first);
}

char hexDigit(unsigned v)
{
    return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
}

constexpr bool isHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool isLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

void checkRange(const char* first, const char* last, size_t required, const char* caller)
{
    check(first, last, required, caller, "char");
}

void checkRange(const char16_t* first, const char16_t* last, size_t required, const char* caller)
{
    check(first, last, required, caller, "wchar_t");
}

// --- Windows1252 ------------------------------------------------------------------------

CodePoint Windows1252::fromByte(unsigned char byte) noexcept
{
    return platform::ansiCodePoint(byte);
}

CodePoint Windows1252::toChar(const char*& first, const char* last)
{
    checkRange(first, last, 1, "Lang::Platform::Windows1252::toChar");
    CodePoint c = 0;
    if (size_t used = parseReference(first, last, c)) {
        first += used;
        return c;
    }
    // An "&" that starts no valid reference is decoded here as an ordinary byte, so malformed
    // references survive as literal text.
    return platform::ansiCodePoint(static_cast<unsigned char>(*first++));
}

char* Windows1252::toStorage(CodePoint c, char* first, char* last)
{
    static const char* const caller = "Lang::Platform::Windows1252::toStorage";
    checkRange(first, last, 1, caller);
    if (const int byte = platform::ansiByte(c); byte >= 0) {
        *first = static_cast<char>(byte);
        return first + 1;
    }
    // Eight digits hold any 32-bit value. They are produced lowest first, so U+4E2D fills the
    // array with D, 2, E, 4 and the loop further down writes them backwards. The n == 0 test
    // guarantees at least one digit.
    char digits[8];
    size_t n = 0;
    for (CodePoint v = c; n == 0 || v != 0; v >>= 4) {
        digits[n++] = hexDigit(v & 0xF);
    }
    // The full length is checked before the first write, so a range that is too short stays
    // unmodified. U+4E2D needs 4 + 4 = 8 bytes.
    checkRange(first, last, 4 + n, caller);
    *first++ = '&';
    *first++ = '#';
    *first++ = 'x';
    while (n > 0) {
        *first++ = digits[--n];
    }
    *first++ = ';';
    return first;
}

size_t Windows1252::storageUsed(const char* first, const char* last)
{
    checkRange(first, last, 1, "Lang::Platform::Windows1252::storageUsed");
    CodePoint c = 0;
    size_t used = parseReference(first, last, c);
    return used ? used : 1;
}

size_t Windows1252::getIndex(const char* first, const char* last, size_t n)
{
    checkRange(first, last, 1, "Lang::Platform::Windows1252::getIndex");
    const char* p = first;
    // If n exceeds the number of characters, the result is the length of the whole range.
    for (; n > 0 && p < last; --n) {
        p += storageUsed(p, last);
    }
    return static_cast<size_t>(p - first);
}

// --- Utf16 ------------------------------------------------------------------------------

CodePoint Utf16::toChar(const char16_t*& first, const char16_t* last)
{
    checkRange(first, last, 1, "Lang::Platform::Utf16::toChar");
    const char16_t u = *first;
    if (isLow(u)) {
        throw std::invalid_argument("Unpaired UTF-16 low-surrogate");
    }
    if (!isHigh(u)) {
        ++first;
        return u;
    }
    // A high surrogate as the last unit gets its own error, so a caller can tell truncated input
    // from a wrong second unit. In both cases first has not moved.
    if (last - first < 2) {
        throw std::invalid_argument("Incomplete UTF-16 surrogate pair");
    }
    const char16_t low = first[1];
    if (!isLow(low)) {
        throw std::invalid_argument("Unpaired UTF-16 high-surrogate");
    }
    first += 2;
    // Each surrogate carries ten bits: 0xD83D 0xDE00 gives (0x3D << 10) + 0x200 + 0x10000 =
    // 0x1F600.
    return (static_cast<CodePoint>(u - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
}

char16_t* Utf16::toStorage(CodePoint c, char16_t* first, char16_t* last)
{
    static const char* const caller = "Lang::Platform::Utf16::toStorage";
    checkRange(first, last, 1, caller);
    // Surrogate values also take this path and are stored as single units without an error.
    if (c <= 0xFFFF) {
        *first = static_cast<char16_t>(c);
        return first + 1;
    }
    if (c > 0x10FFFF) {
        throw std::invalid_argument("Code point beyond U+10FFFF has no UTF-16 form");
    }
    checkRange(first, last, 2, caller);
    // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset after the shift. For 0x1F600
    // the units are 0x7D + 0xD7C0 = 0xD83D and 0x200 | 0xDC00 = 0xDE00.
    first[0] = static_cast<char16_t>((c >> 10) + 0xD7C0);
    first[1] = static_cast<char16_t>((c & 0x3FF) | 0xDC00);
    return first + 2;
}

size_t Utf16::storageUsed(const char16_t* first, const char16_t* last)
{
    checkRange(first, last, 1, "Lang::Platform::Utf16::storageUsed");
    const char16_t u = *first;
    if (!isHigh(u) && !isLow(u)) {
        return 1;
    }
    if (isHigh(u) && last - first >= 2 && isLow(first[1])) {
        return 2;
    }
    return 0;
}

size_t Utf16::getIndex(const char16_t* first, const char16_t* last, size_t n)
{
    checkRange(first, last, 1, "Lang::Platform::Utf16::getIndex");
    const char16_t* p = first;
    for (; n > 0 && p < last; --n) {
        size_t used = storageUsed(p, last);
        // storageUsed answers 0 for an unpaired surrogate; stepping one unit instead keeps the
        // walk moving past malformed text.
        p += used ? used : 1;
    }
    return static_cast<size_t>(p - first);
}

} // namespace Lang::Platform
