// The two encoding policies of the library's text: Windows-1252 bytes with hexadecimal
// character references for everything the code page cannot hold, and UTF-16 units.
//
// Every operation works on a range [first, last) of storage units and begins with a range
// check (at least one unit). Failures are standard exceptions, never traced:
// std::range_error for a range that is too short, std::invalid_argument for malformed UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Lang::Platform {

// One Unicode code point (or, for the UTF-16 policy, any 32-bit value given to it).
using CodePoint = uint32_t;

// Throws std::range_error("Invalid pointer range passed to <caller>: type=<unit>,
// required=N, available=M") when last is before first or fewer than `required` units lie
// between them. The unit is named "char" for narrow text and "wchar_t" for UTF-16.
void checkRange(const char* first, const char* last, size_t required, const char* caller);
void checkRange(const char16_t* first, const char16_t* last, size_t required, const char* caller);

// Windows-1252 bytes; a code point the code page lacks is stored as "&#x<HEX>;".
struct Windows1252 {
    using Unit = char;       // storage unit
    using StreamChar = char; // unit of the standard streams that carry this text
    using String = std::string;
    static constexpr size_t maxStorage = 11; // "&#x" + 7 hex digits + ";"

    // The code point of one byte (the five bytes the code page leaves undefined map to
    // the code points of the same value).
    static CodePoint fromByte(unsigned char byte) noexcept;

    // Decodes one code point at first (a whole reference, or one byte) and advances first.
    static CodePoint toChar(const char*& first, const char* last);
    // Writes the storage form of c at first; answers the position after it.
    static char* toStorage(CodePoint c, char* first, char* last);
    // The number of bytes of the code point at first: a valid reference's length, else 1.
    static size_t storageUsed(const char* first, const char* last);
    // The offset of the n-th code point (from 0), stopping at last.
    static size_t getIndex(const char* first, const char* last, size_t n);
};

// UTF-16 units, surrogate pairs above U+FFFF.
struct Utf16 {
    using Unit = char16_t;
    using StreamChar = wchar_t; // one UTF-16 unit per wchar_t in the standard wide streams
    using String = std::u16string;
    static constexpr size_t maxStorage = 2;

    // Throws std::invalid_argument for an unpaired or incomplete surrogate.
    static CodePoint toChar(const char16_t*& first, const char16_t* last);
    static char16_t* toStorage(CodePoint c, char16_t* first, char16_t* last);
    // 1 for a unit that is no surrogate, 2 for a complete pair, 0 for an unpaired surrogate.
    static size_t storageUsed(const char16_t* first, const char16_t* last);
    // The offset of the n-th code point; an unpaired surrogate counts as one unit.
    static size_t getIndex(const char16_t* first, const char16_t* last, size_t n);
};

// The policy whose storage unit is Unit.
template<class Unit>
struct EncodingOf;
template<>
struct EncodingOf<char> {
    using type = Windows1252;
};
template<>
struct EncodingOf<char16_t> {
    using type = Utf16;
};

} // namespace Lang::Platform
