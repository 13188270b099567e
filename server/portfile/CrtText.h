// The C run-time library's character and number conversions as the port text file was first
// written against them: the C locale's classes and case, and the 32-bit atoi and strtol of
// Windows (a value out of range clamps to the nearest limit). Bytes are taken as unsigned, so a
// byte above 127 is in no class and keeps its case. No locale is consulted.
#pragma once

#include <cstdint>
#include <string_view>

namespace Crt {

// Tab, line feed, vertical tab, form feed, carriage return and space.
constexpr bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr char toLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char toUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// strtol(text, nullptr, 10) with a 32-bit long: leading blanks, an optional sign, then the
// digits; 0 when there are none; a value beyond the 32-bit range clamps to 2147483647 or
// -2147483648.
int32_t strtol10(std::string_view text);

// atoi: the same reading as strtol10.
inline int32_t atoi(std::string_view text)
{
    return strtol10(text);
}

} // namespace Crt
