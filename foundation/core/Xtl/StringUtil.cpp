/*
 * Trims, quotes, erases, replaces and searches text in both string types. The overloads of trim
 * and eraseCodePoints lead to templates shared by the two encodings. Offsets come in as units but
 * counts as code points, and getIndex turns such a count into units before the string is changed.
 */
#include "Xtl/StringUtil.h"

#include <stdexcept>

namespace Xtl {

namespace {

bool space(CodePoint c)
{
    return isSpace(c);
}

// For "a&#x4E2D;b" with offset 1 and count 1, getIndex gives 8 units, so the whole reference goes
// and "ab" is left. The offset must lie on the start of a code point, or the count begins inside a
// reference or pair.
template<class Encoding>
void eraseBy(typename Encoding::String& text, size_t offset, std::ptrdiff_t count)
{
    if (offset > text.size()) {
        throw std::out_of_range("Xtl::eraseCodePoints: offset beyond the text");
    }
    if (count < 0) {
        text.erase(offset);
        return;
    }
    // getIndex throws std::range_error for an empty range, even for a count of 0, so an offset at
    // the end must return before the call.
    if (count == 0 || offset == text.size()) {
        return;
    }
    const auto* first = text.data() + offset;
    const size_t units = Encoding::getIndex(first, text.data() + text.size(), static_cast<size_t>(count));
    text.erase(offset, units);
}

} // namespace

std::string trim(const std::string& text)
{
    return trimIf(text, space);
}

std::u16string trim(const std::u16string& text)
{
    return trimIf(text, space);
}

void trimInPlace(std::string& text)
{
    text = trim(text);
}

void trimInPlace(std::u16string& text)
{
    text = trim(text);
}

std::string unquote(const std::string& text)
{
    return Detail::unquote(text);
}

std::u16string unquote(const std::u16string& text)
{
    return Detail::unquote(text);
}

std::string quote(const std::string& text, char quoteChar)
{
    std::string result;
    result.reserve(text.size() + 2);
    result += quoteChar;
    result += text;
    result += quoteChar;
    return result;
}

std::u16string quote(const std::u16string& text, char16_t quoteChar)
{
    std::u16string result;
    result.reserve(text.size() + 2);
    result += quoteChar;
    result += text;
    result += quoteChar;
    return result;
}

void eraseCodePoints(std::string& text, size_t offset, std::ptrdiff_t count)
{
    eraseBy<Windows1252>(text, offset, count);
}

void eraseCodePoints(std::u16string& text, size_t offset, std::ptrdiff_t count)
{
    eraseBy<Utf16>(text, offset, count);
}

std::u16string repeatCodePoint(CodePoint c, size_t n)
{
    std::u16string text;
    appendCodePoint(text, c, n);
    return text;
}

void replaceCodePoints(std::u16string& text, size_t offset, std::ptrdiff_t count, std::u16string_view with)
{
    if (offset > text.size()) {
        throw std::out_of_range("Xtl::replaceCodePoints: offset beyond the text");
    }
    // Starts as the rest of the text, which is what a negative count replaces. At the end of the
    // text a count of 0 or more gives 0 units instead, so the new text is appended and getIndex
    // never sees an empty range.
    size_t units = text.size() - offset;
    if (count >= 0 && offset < text.size()) {
        units = Utf16::getIndex(text.data() + offset, text.data() + text.size(), static_cast<size_t>(count));
    } else if (count >= 0) {
        units = 0;
    }
    text.replace(offset, units, with);
}

std::ptrdiff_t findLastCodePoint(std::u16string_view text, CodePoint c, std::ptrdiff_t before)
{
    const size_t stop =
        (before < 0 || static_cast<size_t>(before) > text.size()) ? text.size() : static_cast<size_t>(before);
    char16_t units[Utf16::maxStorage];
    // The code point is encoded once and then compared as units; one above U+10FFFF makes
    // toStorage throw std::invalid_argument.
    const char16_t* end = Utf16::toStorage(c, units, units + Utf16::maxStorage);
    const std::u16string_view needle(units, static_cast<size_t>(end - units));
    // The test comes before the decrement, so offset 0 is still tried and an empty text ends at
    // once: a stop of 3 tries 2, 1 and 0. A pair may start before stop and end after it.
    for (size_t i = stop; i-- > 0;) {
        if (text.substr(i, needle.size()) == needle) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

} // namespace Xtl
