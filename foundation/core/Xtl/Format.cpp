/*
 * Formats printf-style text along two routes. The narrow functions hand format and arguments to
 * platform::vformat, and the Lang::String overload widens the outcome when ZELK_WIDE_STRING is
 * set. The UTF-16 vformat parses the format itself: it copies literal runs, reads each conversion
 * into a Conversion and passes that to appendConversion, which pads strings directly and sends
 * numbers through snprintf with a rebuilt narrow spec. One va_list runs by reference through these
 * steps, so '*' values and arguments must be taken in the order the format names them.
 */
#include "Xtl/Format.h"

#include "win32/text/Format.h"

#include <cstdint>
#include <cstdio>

namespace Xtl {

namespace {

// One conversion of a UTF-16 format, read from the format text.
struct Conversion {
    std::string flags;
    int width = -1;     // -1: none
    int precision = -1; // -1: none
    std::string length; // the length modifier as written: "", "h", "hh", "l", "ll", "L", "I64", ...
    char16_t type = 0;
};

bool isFlag(char16_t c)
{
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0';
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Reads digits (or a '*' argument) at p; answers none when there are none.
int readNumber(const char16_t*& p, va_list& args, int none)
{
    if (*p == u'*') {
        ++p;
        return va_arg(args, int);
    }
    if (!isDigit(*p)) {
        return none;
    }
    int value = 0;
    while (isDigit(*p)) {
        // Further digits are consumed but no longer counted once the value reaches 100000000, so
        // it stays at or below 999999999 and cannot overflow an int: "2147483648" reads as
        // 214748364.
        if (value < 100000000) {
            value = value * 10 + (*p - u'0');
        }
        ++p;
    }
    return value;
}

// The length modifier at p, as written.
std::string readLength(const char16_t*& p)
{
    // Longer spellings stand before their own prefixes, since the first match wins: with "h" ahead
    // of "hh", the second h of "%hhd" would be taken for the conversion type.
    static const char* const modifiers[] = {"I64", "I32", "hh", "ll", "h", "l", "L", "w", "I", "z", "j", "t"};
    for (const char* m : modifiers) {
        size_t n = 0;
        while (m[n] && p[n] == char16_t(m[n])) {
            ++n;
        }
        if (!m[n]) {
            p += n;
            return m;
        }
    }
    return {};
}

// The C spelling of one numeric conversion (flags, resolved width and precision, length).
std::string numericSpec(const Conversion& c, const char* length)
{
    // Width and precision are written as digits even if they came from '*', so snprintf needs no
    // argument besides the value. "%016I64x" arrives with flag 0, width 16 and length "ll", and
    // becomes "%016llx".
    std::string spec = "%" + c.flags;
    if (c.width >= 0) {
        spec += std::to_string(c.width);
    }
    if (c.precision >= 0) {
        spec += "." + std::to_string(c.precision);
    }
    spec += length;
    spec += char(c.type);
    return spec;
}

template<class T>
bool appendNumber(WString& out, const Conversion& c, const char* length, T value)
{
    const std::string spec = numericSpec(c, length);
    char small[128];
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) {
        return false;
    }
    // snprintf answers the full length without the terminator, so 127 characters still fit in
    // small; from 128 on, the text is formatted again into a buffer of exactly n + 1.
    if (size_t(n) < sizeof small) {
        out.append(small, small + n);
        return true;
    }
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.begin(), big.begin() + n);
    return true;
}

// A UTF-16 string argument, cut to the precision and padded to the width.
void appendText(WString& out, const Conversion& c, const char16_t* text)
{
    // The length is measured up to the NUL before the precision cuts it, so the argument must be
    // terminated. "%-5.2s" with "abc" gives "ab" and three spaces.
    std::u16string_view value = text ? std::u16string_view(text) : std::u16string_view(u"(null)");
    if (c.precision >= 0 && size_t(c.precision) < value.size()) {
        value = value.substr(0, size_t(c.precision));
    }
    const size_t pad = c.width > 0 && size_t(c.width) > value.size() ? size_t(c.width) - value.size() : 0;
    const bool left = c.flags.find('-') != std::string::npos;
    if (!left) {
        out.append(pad, u' ');
    }
    out.append(value);
    if (left) {
        out.append(pad, u' ');
    }
}

// Formats one conversion; false for a conversion the UTF-16 format does not take.
bool appendConversion(WString& out, const Conversion& c, va_list& args)
{
    const std::string& l = c.length;
    switch (c.type) {
    case u's':
        if (!(l.empty() || l == "l" || l == "w")) {
            return false;
        }
        appendText(out, c, va_arg(args, const char16_t*));
        return true;
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'o': {
        const bool isSigned = c.type == u'd' || c.type == u'i';
        // The va_arg type must match what the caller passed, or this and the later arguments are
        // misread. Each 64-bit spelling is handed on as the standard "ll".
        if (l == "I64" || l == "ll" || l == "j") {
            if (isSigned) {
                return appendNumber(out, c, "ll", va_arg(args, long long));
            }
            return appendNumber(out, c, "ll", va_arg(args, unsigned long long));
        }
        // These lengths are as wide as a pointer, so the argument is read as ptrdiff_t or size_t
        // and printed with the matching "t" or "z".
        if (l == "I" || l == "z" || l == "t") {
            if (isSigned) {
                return appendNumber(out, c, "t", va_arg(args, ptrdiff_t));
            }
            return appendNumber(out, c, "z", va_arg(args, size_t));
        }
        // A Windows long is 32 bits, as are I32 and plain int; h and hh narrow as C does.
        const char* narrowing = l == "h" ? "h" : l == "hh" ? "hh" : "";
        if (!(l.empty() || l == "l" || l == "I32" || l == "h" || l == "hh")) {
            return false;
        }
        // Arguments shorter than int arrive promoted, so a whole int is taken and snprintf does
        // the narrowing: "%hhu" with 300 prints 44.
        if (isSigned) {
            return appendNumber(out, c, narrowing, va_arg(args, int));
        }
        return appendNumber(out, c, narrowing, va_arg(args, unsigned int));
    }
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        if (!(l.empty() || l == "l")) {
            return false;
        }
        // A float is promoted to double when passed through "...", so one read serves both.
        return appendNumber(out, c, "", va_arg(args, double));
    case u'p':
        if (!l.empty()) {
            return false;
        }
        return appendNumber(out, c, "", va_arg(args, void*));
    default: return false; // characters, narrow strings, %n and anything unknown
    }
}

} // namespace

std::string vformat8(const char* format, va_list args)
{
    return platform::vformat(format, args);
}

std::string format8c(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = platform::vformat(format, args);
    va_end(args);
    return text;
}

WString format16c(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    // The char16_t format selects the UTF-16 overload, not the one that answers a Lang::String.
    WString text = vformat(format, args);
    va_end(args);
    return text;
}

Lang::String vformat(const char* format, va_list args)
{
#if ZELK_WIDE_STRING
    return widen(platform::vformat(format, args));
#else
    return platform::vformat(format, args);
#endif
}

WString vformat(const char16_t* format, va_list args)
{
    WString out;
    if (!format) {
        return out;
    }
    // The copy leaves the caller's list where it was. It is also a true va_list object: where that
    // type is an array, the parameter has decayed to a pointer and could not bind to the va_list&
    // of the helpers.
    va_list rest;
    va_copy(rest, args);
    bool good = true;
    for (const char16_t* p = format; *p && good;) {
        if (*p != u'%') {
            const char16_t* literal = p;
            while (*p && *p != u'%') {
                ++p;
            }
            out.append(literal, p);
            continue;
        }
        ++p;
        if (*p == u'%') {
            out += u'%';
            ++p;
            continue;
        }
        Conversion c;
        // Flags go first, so the 0 in "%05d" becomes a flag and only the 5 is read as width.
        while (isFlag(*p)) {
            c.flags += char(*p++);
        }
        c.width = readNumber(p, rest, -1);
        // A '*' argument of -1 looks the same as "no width", so the character just read tells them
        // apart: -1 becomes left-aligned width 1, and -5 width 5. INT32_MIN has no positive
        // counterpart and counts as no width.
        if (c.width < -1 || (c.width == -1 && p[-1] == u'*')) { // a negative '*' width: left-aligned
            c.flags += '-';
            c.width = c.width == INT32_MIN ? -1 : -c.width;
        }
        if (*p == u'.') {
            ++p;
            c.precision = readNumber(p, rest, 0); // "." alone is precision 0
            if (c.precision < 0) {
                c.precision = -1; // a negative '*' precision is none
            }
        }
        c.length = readLength(p);
        c.type = *p;
        // A format that ends inside a conversion stops here with good still true, so "ab%" gives
        // "ab".
        if (!c.type) {
            break;
        }
        ++p;
        good = appendConversion(out, c, rest);
    }
    va_end(rest);
    // After a refused conversion the text built so far is dropped too, so a caller never gets half
    // a result.
    return good ? out : WString();
}

} // namespace Xtl
