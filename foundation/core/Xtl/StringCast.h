// Conversions between narrow text (Windows-1252 with character references) and UTF-16,
// code-point helpers and the code-point iterators.
#pragma once

#include "Lang/String.h"
#include "Platform/Encoding.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace Xtl {

using CodePoint = Lang::Platform::CodePoint;

// Narrow text to UTF-16: references become the code points they stand for.
// A null C string is refused with std::invalid_argument.
WString widen(std::string_view text);
WString widen(const char* first, const char* last);
WString widen(const char* text);

// UTF-16 to narrow text: code points Windows-1252 lacks become "&#x<HEX>;".
// Malformed surrogates throw std::invalid_argument; a null C string is refused likewise.
std::string narrow(std::u16string_view text);
std::string narrow(const char16_t* first, const char16_t* last);
std::string narrow(const char16_t* text);

// The conversion by target type (std::string or std::u16string): narrow to UTF-16 widens,
// UTF-16 to narrow narrows, same type copies. A null C string gives the empty string.
template<class To>
To string_cast(std::string_view text);
template<class To>
To string_cast(std::u16string_view text);
template<class To>
To string_cast(const char* text);
template<class To>
To string_cast(const char16_t* text);

// A copy of a C string; empty for a null pointer.
std::string safeString(const char* text);
std::u16string safeString(const char16_t* text);

// Appends the storage form of one code point (count times for the UTF-16 twin).
void appendCodePoint(std::string& text, CodePoint c);
void appendCodePoint(std::u16string& text, CodePoint c, size_t count = 1);
template<class Encoding>
void appendEncoded(typename Encoding::String& text, CodePoint c);
// A new Lang::String holding one code point.
Lang::String fromCodePoint(CodePoint c);
// A copy of text with one code point appended.
std::string concatCodePoint(const std::string& text, CodePoint c);
std::u16string concatCodePoint(const std::u16string& text, CodePoint c);

// UTF-16 text and the unit carrier of the standard wide streams (one UTF-16 unit per
// wchar_t). fromUnits splits a wchar_t above 0xFFFF into a surrogate pair and keeps the
// low 16 bits of anything that is no code point.
std::wstring toUnits(std::u16string_view text);
std::u16string fromUnits(std::wstring_view units);

// Walks a string by code points. It holds the string and a unit offset: dereferencing
// decodes the code point there, incrementing steps by storageUsed (1 where it answers 0).
template<class Encoding>
class BasicCodePointIterator {
public:
    using String = typename Encoding::String;
    using Unit = typename Encoding::Unit;

    BasicCodePointIterator(const String& text, size_t offset) : m_text(&text), m_offset(offset) {}

    size_t offset() const { return m_offset; }
    const String& text() const { return *m_text; }

    CodePoint operator*() const
    {
        const Unit* p = m_text->data() + m_offset;
        return Encoding::toChar(p, m_text->data() + m_text->size());
    }
    BasicCodePointIterator& operator++()
    {
        m_offset += step();
        return *this;
    }
    BasicCodePointIterator operator++(int)
    {
        BasicCodePointIterator old = *this;
        ++*this;
        return old;
    }
    // Advances by n code points, stopping at the end of the text.
    BasicCodePointIterator& advance(size_t n)
    {
        while (n-- > 0 && m_offset < m_text->size()) {
            ++*this;
        }
        return *this;
    }
    // The units the code point at the offset takes (at least 1).
    size_t step() const
    {
        const Unit* p = m_text->data() + m_offset;
        size_t used = Encoding::storageUsed(p, m_text->data() + m_text->size());
        return used == 0 ? 1 : used;
    }
    friend bool operator==(const BasicCodePointIterator& a, const BasicCodePointIterator& b)
    {
        return a.m_text == b.m_text && a.m_offset == b.m_offset;
    }

private:
    const String* m_text;
    size_t m_offset;
};

using CodePointIterator8 = BasicCodePointIterator<Lang::Platform::Windows1252>;
using CodePointIterator16 = BasicCodePointIterator<Lang::Platform::Utf16>;

// The first position at or after `from` whose code point satisfies pred, or the end.
template<class Encoding, class Pred>
BasicCodePointIterator<Encoding> findIf(BasicCodePointIterator<Encoding> from, Pred pred)
{
    const size_t end = from.text().size();
    for (; from.offset() < end; ++from) {
        if (pred(*from)) {
            break;
        }
    }
    return from;
}

namespace Private {
// The first occurrence of c in [first, last) (a code point above 0xFFFF as its surrogate
// pair), or last.
const char16_t* findCodePoint(const char16_t* first, const char16_t* last, CodePoint c);
} // namespace Private

// ---------------------------------------------------------------------------------------

template<class To>
To string_cast(std::string_view text)
{
    static_assert(std::is_same_v<To, std::string> || std::is_same_v<To, std::u16string>,
                  "string_cast converts to std::string or std::u16string");
    if constexpr (std::is_same_v<To, std::string>) {
        return std::string(text);
    } else {
        return widen(text);
    }
}

template<class To>
To string_cast(std::u16string_view text)
{
    static_assert(std::is_same_v<To, std::string> || std::is_same_v<To, std::u16string>,
                  "string_cast converts to std::string or std::u16string");
    if constexpr (std::is_same_v<To, std::u16string>) {
        return std::u16string(text);
    } else {
        return narrow(text);
    }
}

template<class To>
To string_cast(const char* text)
{
    return text ? string_cast<To>(std::string_view(text)) : To();
}

template<class To>
To string_cast(const char16_t* text)
{
    return text ? string_cast<To>(std::u16string_view(text)) : To();
}

template<class Encoding>
void appendEncoded(typename Encoding::String& text, CodePoint c)
{
    typename Encoding::Unit buffer[Encoding::maxStorage];
    typename Encoding::Unit* end = Encoding::toStorage(c, buffer, buffer + Encoding::maxStorage);
    text.append(buffer, end);
}

} // namespace Xtl
