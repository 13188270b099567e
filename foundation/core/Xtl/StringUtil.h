// Small text helpers that walk by code points: a character reference in narrow text counts
// as one code point and is tested by the code point it stands for; in UTF-16 a surrogate
// pair is one code point and an unpaired surrogate counts as one unit (tested as its own
// value, so these walkers never fail on ill-formed text).
//
// Offsets are in units (bytes, UTF-16 units); "none" is -1.
#pragma once

#include "Platform/Encoding.h"
#include "Xtl/CharClass.h"
#include "Xtl/StringCast.h"

#include <cstddef>
#include <string>

namespace Xtl {

namespace Detail {

// The code point at offset and its length in units (at least 1). Never throws for text
// that lies inside the string.
template<class Encoding>
inline CodePoint peek(const typename Encoding::String& text, size_t offset, size_t& used)
{
    const auto* first = text.data() + offset;
    const auto* last = text.data() + text.size();
    used = Encoding::storageUsed(first, last);
    if (used == 0) {
        used = 1;
        return static_cast<CodePoint>(static_cast<std::make_unsigned_t<typename Encoding::Unit>>(*first));
    }
    return Encoding::toChar(first, last);
}

template<class Encoding, class Pred>
std::ptrdiff_t findFirstNot(const typename Encoding::String& text, Pred pred, size_t start)
{
    size_t used = 0;
    for (size_t i = start; i < text.size(); i += used) {
        if (!pred(peek<Encoding>(text, i, used))) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

template<class Encoding, class Pred>
std::ptrdiff_t findLastNot(const typename Encoding::String& text, Pred pred, std::ptrdiff_t end)
{
    const size_t stop = (end < 0 || static_cast<size_t>(end) > text.size()) ? text.size() : static_cast<size_t>(end);
    std::ptrdiff_t found = -1;
    size_t used = 0;
    for (size_t i = 0; i < stop; i += used) {
        if (!pred(peek<Encoding>(text, i, used))) {
            found = static_cast<std::ptrdiff_t>(i);
        }
    }
    return found;
}

template<class Encoding, class Pred>
typename Encoding::String trimLeftIf(const typename Encoding::String& text, Pred pred)
{
    const std::ptrdiff_t first = findFirstNot<Encoding>(text, pred, 0);
    return first < 0 ? typename Encoding::String() : text.substr(static_cast<size_t>(first));
}

template<class Encoding, class Pred>
typename Encoding::String trimIf(const typename Encoding::String& text, Pred pred)
{
    typename Encoding::String left = trimLeftIf<Encoding>(text, pred);
    const std::ptrdiff_t last = findLastNot<Encoding>(left, pred, -1);
    if (last < 0) {
        return typename Encoding::String();
    }
    size_t used = 0;
    peek<Encoding>(left, static_cast<size_t>(last), used);
    left.resize(static_cast<size_t>(last) + used);
    return left;
}

template<class String>
String unquote(const String& text)
{
    auto isQuote = [](auto u) { return u == '"' || u == '\''; };
    const size_t n = text.size();
    const size_t begin = (n >= 1 && isQuote(text[0])) ? 1 : 0;
    const size_t end = (n >= 2 && isQuote(text[n - 1])) ? n - 1 : n;
    return end > begin ? text.substr(begin, end - begin) : String();
}

} // namespace Detail

using Windows1252 = Lang::Platform::Windows1252;
using Utf16 = Lang::Platform::Utf16;

// The offset of the first code point at or after start for which pred is false, or -1.
template<class Pred>
std::ptrdiff_t findFirstNot(const std::string& text, Pred pred, size_t start = 0)
{
    return Detail::findFirstNot<Windows1252>(text, pred, start);
}
template<class Pred>
std::ptrdiff_t findFirstNot(const std::u16string& text, Pred pred, size_t start = 0)
{
    return Detail::findFirstNot<Utf16>(text, pred, start);
}

// The offset of the last code point before end (-1: the whole text) for which pred is
// false, or -1.
template<class Pred>
std::ptrdiff_t findLastNot(const std::string& text, Pred pred, std::ptrdiff_t end = -1)
{
    return Detail::findLastNot<Windows1252>(text, pred, end);
}
template<class Pred>
std::ptrdiff_t findLastNot(const std::u16string& text, Pred pred, std::ptrdiff_t end = -1)
{
    return Detail::findLastNot<Utf16>(text, pred, end);
}

// The text from its first code point for which pred is false; empty when there is none.
template<class Pred>
std::string trimLeftIf(const std::string& text, Pred pred)
{
    return Detail::trimLeftIf<Windows1252>(text, pred);
}
template<class Pred>
std::u16string trimLeftIf(const std::u16string& text, Pred pred)
{
    return Detail::trimLeftIf<Utf16>(text, pred);
}

// trimLeftIf, then everything after the last code point for which pred is false is cut.
template<class Pred>
std::string trimIf(const std::string& text, Pred pred)
{
    return Detail::trimIf<Windows1252>(text, pred);
}
template<class Pred>
std::u16string trimIf(const std::u16string& text, Pred pred)
{
    return Detail::trimIf<Utf16>(text, pred);
}

// trimIf with isSpace.
std::string trim(const std::string& text);
std::u16string trim(const std::u16string& text);
// The same, in place.
void trimInPlace(std::string& text);
void trimInPlace(std::u16string& text);

// Drops one leading quote (" or ') and, for a text of at least two units, one trailing
// quote; the two ends are judged separately.
std::string unquote(const std::string& text);
std::u16string unquote(const std::u16string& text);

// quoteChar + text + quoteChar.
std::string quote(const std::string& text, char quoteChar);
std::u16string quote(const std::u16string& text, char16_t quoteChar);

// Erases count code points (-1: everything) from a unit offset; an offset beyond the text
// throws std::out_of_range.
void eraseCodePoints(std::string& text, size_t offset, std::ptrdiff_t count);
void eraseCodePoints(std::u16string& text, size_t offset, std::ptrdiff_t count);

// UTF-16 helpers of the path code.
// n copies of one code point.
std::u16string repeatCodePoint(CodePoint c, size_t n);
// Replaces count code points (-1: everything) from a unit offset with another text.
void replaceCodePoints(std::u16string& text, size_t offset, std::ptrdiff_t count, std::u16string_view with);
// The offset of the last occurrence of c that starts before `before` (-1: the whole
// text), or -1.
std::ptrdiff_t findLastCodePoint(std::u16string_view text, CodePoint c, std::ptrdiff_t before = -1);

} // namespace Xtl
