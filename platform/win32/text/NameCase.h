// How names compare without regard to case: one rule for every name of the system, registry
// keys and values, file names and search patterns, window classes and titles, and paths.
//
// Each code point compares by its name case: the capital of its class under Unicode's simple
// case folding (Unicode 5.2's code points, from the tables of win32/text/CharClass.h). So "a" and
// "A" are one name, as are the micro sign, mu and capital mu; sigma, final sigma and capital
// sigma; long s and "S"; accented Greek small and capital letters; every Cyrillic small letter
// and its capital. Dotless i (U+0131) and dotted capital I (U+0130) have no simple folding and
// stay names of their own. Text is UTF-16: a surrogate pair is one code point, an unpaired
// surrogate a code point of its own unit.
//
// Some comparisons are ASCII-only on purpose, and say so by their names: keywords and the names
// of fixed vocabularies (registration-script keywords, enumeration names, resource types,
// shell verbs, the computer name). There only the letters A-Z and a-z fold; every other unit
// compares as it is.
#pragma once

#include "win32/text/CharClass.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The name case of one code point (itself beyond the tables).
CodePoint nameCase(CodePoint c) noexcept;

// One code point of UTF-16 text and the number of units it takes.
struct TextCodePoint {
    CodePoint value;
    size_t units;
};
// The code point at pos (pos < text.size()).
inline TextCodePoint codePointAt(std::u16string_view text, size_t pos) noexcept
{
    const char16_t unit = text[pos];
    if (unit >= 0xD800 && unit <= 0xDBFF && pos + 1 < text.size()) {
        const char16_t next = text[pos + 1];
        if (next >= 0xDC00 && next <= 0xDFFF) {
            return {0x10000 + ((CodePoint(unit) - 0xD800) << 10) + (CodePoint(next) - 0xDC00), 2};
        }
    }
    return {unit, 1};
}

// Compares names code point by code point by their name case: the difference of the first
// name cases that differ, else the difference of the lengths in units (clamped to int).
int compareNames(std::u16string_view a, std::u16string_view b) noexcept;
bool sameName(std::u16string_view a, std::u16string_view b) noexcept;
// The name's text with every code point replaced by its name case: two names are the same
// exactly when their keys are equal, and keys order as compareNames does (within the BMP).
std::u16string nameKey(std::u16string_view name);

// ASCII-only folds (see above).
template<class Char>
constexpr Char asciiUpper(Char c) noexcept
{
    return c >= Char('a') && c <= Char('z') ? Char(c - Char('a' - 'A')) : c;
}
template<class Char>
constexpr Char asciiLower(Char c) noexcept
{
    return c >= Char('A') && c <= Char('Z') ? Char(c + Char('a' - 'A')) : c;
}
template<class Char>
constexpr bool sameAsciiName(std::basic_string_view<Char> a, std::basic_string_view<Char> b) noexcept
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiUpper(a[i]) != asciiUpper(b[i])) {
            return false;
        }
    }
    return true;
}
inline bool sameAsciiName(std::string_view a, std::string_view b) noexcept
{
    return sameAsciiName<char>(a, b);
}
inline bool sameAsciiName(std::u16string_view a, std::u16string_view b) noexcept
{
    return sameAsciiName<char16_t>(a, b);
}

} // namespace platform
