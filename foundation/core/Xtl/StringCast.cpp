/*
 * Converts between narrow Windows-1252 text and UTF-16 by decoding one code point at a time and
 * encoding it for the other side. The string_view and C string overloads end in the pointer-range
 * ones, which hold the loops. The remaining functions append single code points, carry UTF-16
 * through wchar_t strings and search for a code point.
 */
#include "Xtl/StringCast.h"

#include <stdexcept>

namespace Xtl {

using Lang::Platform::Utf16;
using Lang::Platform::Windows1252;

WString widen(const char* first, const char* last)
{
    WString result;
    // A first guess that spares reallocations; a reversed range reserves nothing and gives the
    // empty string.
    result.reserve(static_cast<size_t>(last > first ? last - first : 0));
    char16_t buffer[Utf16::maxStorage];
    while (first < last) {
        // toChar moves first past the units it read, and that is what ends the loop.
        const CodePoint c = Windows1252::toChar(first, last);
        result.append(buffer, Utf16::toStorage(c, buffer, buffer + Utf16::maxStorage));
    }
    return result;
}

WString widen(std::string_view text)
{
    return widen(text.data(), text.data() + text.size());
}

WString widen(const char* text)
{
    // Checked first because building a string_view from a null pointer is undefined.
    if (!text) {
        throw std::invalid_argument("Null string passed to Xtl::widen");
    }
    return widen(std::string_view(text));
}

std::string narrow(const char16_t* first, const char16_t* last)
{
    std::string result;
    result.reserve(static_cast<size_t>(last > first ? last - first : 0));
    char buffer[Windows1252::maxStorage];
    while (first < last) {
        const CodePoint c = Utf16::toChar(first, last);
        result.append(buffer, Windows1252::toStorage(c, buffer, buffer + Windows1252::maxStorage));
    }
    return result;
}

std::string narrow(std::u16string_view text)
{
    return narrow(text.data(), text.data() + text.size());
}

std::string narrow(const char16_t* text)
{
    if (!text) {
        throw std::invalid_argument("Null string passed to Xtl::narrow");
    }
    return narrow(std::u16string_view(text));
}

std::string safeString(const char* text)
{
    // Unlike widen and narrow, null is accepted here and counts as empty.
    return text ? std::string(text) : std::string();
}

std::u16string safeString(const char16_t* text)
{
    return text ? std::u16string(text) : std::u16string();
}

void appendCodePoint(std::string& text, CodePoint c)
{
    appendEncoded<Windows1252>(text, c);
}

void appendCodePoint(std::u16string& text, CodePoint c, size_t count)
{
    // The code point is encoded once and its units repeated; a count of 0 appends nothing.
    char16_t buffer[Utf16::maxStorage];
    char16_t* end = Utf16::toStorage(c, buffer, buffer + Utf16::maxStorage);
    for (; count > 0; --count) {
        text.append(buffer, end);
    }
}

Lang::String fromCodePoint(CodePoint c)
{
    Lang::String text;
    appendCodePoint(text, c);
    return text;
}

std::string concatCodePoint(const std::string& text, CodePoint c)
{
    std::string result = text;
    appendCodePoint(result, c);
    return result;
}

std::u16string concatCodePoint(const std::u16string& text, CodePoint c)
{
    std::u16string result = text;
    appendCodePoint(result, c);
    return result;
}

std::wstring toUnits(std::u16string_view text)
{
    std::wstring units;
    units.reserve(text.size());
    for (char16_t u : text) {
        // Surrogate pairs stay two elements, even where wchar_t could hold the whole code point.
        units.push_back(static_cast<wchar_t>(u));
    }
    return units;
}

std::u16string fromUnits(std::wstring_view units)
{
    std::u16string text;
    text.reserve(units.size());
    for (wchar_t w : units) {
        const auto v = static_cast<uint32_t>(w);
        // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same addition:
        // 0x1F600 gives 0xD83D and 0xDE00. With a 16-bit wchar_t this branch is not reached.
        if (v >= 0x10000 && v <= 0x10FFFF) {
            text.push_back(static_cast<char16_t>((v >> 10) + 0xD7C0));
            text.push_back(static_cast<char16_t>((v & 0x3FF) | 0xDC00));
        } else {
            text.push_back(static_cast<char16_t>(v & 0xFFFF));
        }
    }
    return text;
}

namespace Private {

const char16_t* findCodePoint(const char16_t* first, const char16_t* last, CodePoint c)
{
    // One unit is enough here, so a surrogate value also matches half of a pair.
    if (c <= 0xFFFF) {
        for (; first < last; ++first) {
            if (*first == c) {
                return first;
            }
        }
        return last;
    }
    if (c > 0x10FFFF) {
        return last;
    }
    const auto high = static_cast<char16_t>((c >> 10) + 0xD7C0);
    const auto low = static_cast<char16_t>((c & 0x3FF) | 0xDC00);
    // At least two units must remain, so first[1] stays inside the range. Stepping by one unit
    // cannot match across two pairs, because a low surrogate never equals a high one.
    for (; last - first >= 2; ++first) {
        if (first[0] == high && first[1] == low) {
            return first;
        }
    }
    return last;
}

} // namespace Private

} // namespace Xtl
