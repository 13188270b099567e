// The texts of the A and W entry points: a caller's text of either form as UTF-16, and UTF-16
// in either form or copied into a caller's buffer. The narrow form is Windows-1252.
#pragma once

#include "win32/text/SystemText.h"

#include <algorithm>
#include <string>
#include <type_traits>

namespace platform {

// A caller's NUL-terminated text (null: empty).
template<class Char>
std::u16string textOf(const Char* text)
{
    if (!text) {
        return {};
    }
    if constexpr (std::is_same_v<Char, char>) {
        return fromAnsi(text);
    } else {
        return std::u16string(text);
    }
}

// A caller's text of a given length.
template<class Char>
std::u16string textOf(const Char* text, size_t length)
{
    if (!text) {
        return {};
    }
    if constexpr (std::is_same_v<Char, char>) {
        return fromAnsi(std::string_view(text, length));
    } else {
        return std::u16string(text, length);
    }
}

// The text in the caller's form.
template<class Char>
std::basic_string<Char> textForm(std::u16string_view text)
{
    if constexpr (std::is_same_v<Char, char>) {
        return toAnsi(text);
    } else {
        return std::u16string(text);
    }
}

// Copies a text into a caller's buffer of size characters, cut to size - 1 and ended with a
// NUL; answers the characters copied (0 without a buffer).
template<class Char>
int copyText(std::u16string_view text, Char* buffer, int size)
{
    if (!buffer || size <= 0) {
        return 0;
    }
    std::basic_string<Char> converted = textForm<Char>(text);
    size_t n = std::min(converted.size(), static_cast<size_t>(size - 1));
    std::copy_n(converted.begin(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

} // namespace platform
