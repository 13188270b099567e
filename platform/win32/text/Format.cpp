/*
 * Rewrites printf formats that use Windows length modifiers into ones the C library understands,
 * then formats with them. format gathers its arguments for vformat, which translates the format
 * once and calls vsnprintf until the text fits. Translation never sees the arguments, so each must
 * already have the type that the translated conversion reads.
 */
#include "win32/text/Format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace platform {

namespace {

bool isFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isIntegerConversion(char c)
{
    return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o';
}

// The C length and conversion for a 64-bit integer conversion.
const char* int64Conversion(char c)
{
    switch (c) {
    case 'd': return PRId64;
    case 'i': return PRIi64;
    case 'u': return PRIu64;
    case 'x': return PRIx64;
    case 'X': return PRIX64;
    // Only 'o' is left here, as callers test with isIntegerConversion first.
    default: return PRIo64;
    }
}

} // namespace

std::string translateFormat(const char* format)
{
    std::string out;
    if (!format) {
        return out;
    }
    const char* p = format;
    // A conversion that no branch below rewrites, such as the "lld" of "%lld", stays at p and is
    // copied by this loop as ordinary characters.
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        out += *p++;
        if (*p == '%') {
            out += *p++;
            continue;
        }
        // flags, width, precision pass through
        while (isFlag(*p)) {
            out += *p++;
        }
        while (isDigit(*p) || *p == '*') {
            out += *p++;
        }
        if (*p == '.') {
            out += *p++;
            while (isDigit(*p) || *p == '*') {
                out += *p++;
            }
        }
        // length modifiers of the Windows run time
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4' && isIntegerConversion(p[3])) {
            // Flags and width are already in out, so only the tail is replaced: "%08I64x" becomes
            // "%08" followed by PRIx64.
            out += int64Conversion(p[3]);
            p += 4;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2' && isIntegerConversion(p[3])) {
            out += p[3];
            p += 4;
        } else if (p[0] == 'I' && isIntegerConversion(p[1])) {
            out += 'z';
            out += p[1];
            p += 2;
        } else if ((p[0] == 'w' || p[0] == 'l' || p[0] == 'h') && p[1] == 's') {
            // Left as "%ls", the conversion would make vsnprintf read the narrow argument as
            // wchar_t text.
            out += 's';
            p += 2;
        } else if (p[0] == 'h' && (p[1] == 'S' || p[1] == 'c' || p[1] == 'C')) {
            out += (p[1] == 'S') ? 's' : 'c';
            p += 2;
        } else if (p[0] == 'w' && p[1] == 'c') {
            out += "lc";
            p += 2;
        } else if (p[0] == 'S') {
            out += 's';
            ++p;
        } else if (p[0] == 'C') {
            out += "lc";
            ++p;
        }
    }
    return out;
}

std::string vformat(const char* format, va_list args)
{
    if (!format) {
        return std::string();
    }
    const std::string translated = translateFormat(format);
    std::vector<char> buffer(256, '\0');
    for (;;) {
        // vsnprintf uses up the list it is given, so each round needs a fresh copy of args.
        va_list attempt;
        va_copy(attempt, args);
        const int n = std::vsnprintf(buffer.data(), buffer.size(), translated.c_str(), attempt);
        va_end(attempt);
        if (n < 0) {
            return std::string(); // a formatting error, not a lack of room
        }
        // n does not count the NUL, so 256 characters do not fit a buffer of 256.
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data()); // up to the first NUL
        }
        // With 256 bytes and n = 1000 this takes max(512, 1001) = 1001.
        buffer.assign(std::max(buffer.size() * 2, static_cast<size_t>(n) + 1), '\0');
    }
}

std::string format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

} // namespace platform
