/*
 * Pins down how the two encodings turn units into code points and back. For each encoding, toChar
 * reads a code point and moves the pointer past it, storageUsed tells its length without moving,
 * toStorage writes one and returns the end, and getIndex turns a count of code points into an
 * offset. Most tests are tables of inputs with the expected code point and length, so a new case
 * is usually one more row. Malformed input differs by encoding: a bad reference in narrow text
 * reads as a plain '&', while a broken surrogate makes Utf16::toChar throw.
 */
#include "Platform/Encoding.h"

#include "testing/Thrown.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace EncodingTest_test {

using Lang::Platform::CodePoint;
using Lang::Platform::Utf16;
using Lang::Platform::Windows1252;
using ZelkTest::messageOf;

// The code points of bytes 0x80..0x9F, written out independently of the library's table.
const std::u16string kHighHalf =
    u"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F"
    u"\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178";

// Runs f on a heap copy of text holding exactly its bytes (no terminator), so that the
// address sanitizer sees any read past the range.
template<class F>
auto onExactRange(const std::string& text, F f)
{
    auto bytes = std::make_unique<char[]>(text.size() + (text.empty() ? 1 : 0));
    std::copy(text.begin(), text.end(), bytes.get());
    // The copy is freed on return, so f must not hand back a pointer into it.
    return f(bytes.get(), bytes.get() + text.size());
}

// The bytes toStorage writes for c. The string is built from the returned end pointer and not from
// a terminator, so U+0000 gives a string of one zero byte.
std::string storage(CodePoint c)
{
    char buffer[Windows1252::maxStorage];
    return std::string(buffer, Windows1252::toStorage(c, buffer, buffer + sizeof buffer));
}

TEST(Windows1252, EveryByteDecodesByTheCodePageAndEncodesBack)
{
    for (unsigned b = 0; b < 256; ++b) {
        // Outside 0x80..0x9F a byte is its own code point, as 0xE9 is U+00E9. Inside, the table
        // decides: 0x80 is U+20AC, while 0x81 stays U+0081.
        const CodePoint expected = (b >= 0x80 && b < 0xA0) ? kHighHalf[b - 0x80] : b;
        const std::string byte(1, static_cast<char>(b));
        const char* p = byte.data();
        EXPECT_EQ(Windows1252::toChar(p, byte.data() + 1), expected) << "byte " << b;
        EXPECT_EQ(p, byte.data() + 1);
        EXPECT_EQ(storage(expected), byte) << "byte " << b;
    }
}

TEST(Windows1252, StorageFormIsByteOrUpperCaseHexReference)
{
    const struct {
        CodePoint c;
        const char* bytes;
        // The length is given because the first row is a zero byte, which would end a plain C
        // string at once.
        size_t size;
    } cases[] = {
        {0x00, "\0", 1},           {0x41, "A", 1},
        {0xE9, "\xE9", 1},         {0x20AC, "\x80", 1},
        {0x0178, "\x9F", 1},       {0x0081, "\x81", 1},
        {0x0080, "&#x80;", 6},     {0x009F, "&#x9F;", 6},
        {0x4E2D, "&#x4E2D;", 8},   {0xFFFFF, "&#xFFFFF;", 9},
        {0x1F600, "&#x1F600;", 9}, {0x10FFFF, "&#x10FFFF;", 10},
    };
    // U+0080 needs the six-byte reference because the byte 0x80 already stands for U+20AC. U+0081
    // has its own byte and stays at one.
    for (const auto& c : cases) {
        EXPECT_EQ(storage(c.c), std::string(c.bytes, c.size)) << std::hex << c.c;
    }
}

TEST(Windows1252, ReadsReferencesLikeTheRunTimeUnsignedConversion)
{
    // A refused reference gives '&' and a length of 1, so the characters after it are then read as
    // ordinary text. The minus rows follow from 32-bit arithmetic: -4294967295 wraps to 1 and is
    // accepted, while -65 wraps to 4294967231, which is beyond U+10FFFF and is refused.
    const struct {
        const char* text;
        CodePoint c;
        size_t used;
    } cases[] = {
        {"&#65;", 'A', 5},       {"&#x41;", 'A', 6},
        {"&#x4e2d;", 0x4E2D, 8}, {"&#x10FFFF;", 0x10FFFF, 10},
        {"&#0;", 0, 4},          {"&# \t65;", 'A', 7},      // white space before the digits
        {"&#+65;", 'A', 6},                                 // a sign
        {"&#x0x41;", 'A', 8},                               // "0x" after "&#x"
        {"&#x 0X41;", 'A', 9},   {"&#-4294967295;", 1, 14}, // a minus negates modulo 2^32
        {"&#X41;", '&', 1},                                 // upper-case X is no reference
        {"&#x41", '&', 1},                                  // no semicolon
        {"&#;", '&', 1},                                    // no digits
        {"&#x;", '&', 1},        {"&#x0x;", '&', 1},
        {"&#-;", '&', 1},        {"&#x110000;", '&', 1},     // beyond U+10FFFF
        {"&#-65;", '&', 1},      {"&#99999999999;", '&', 1}, // saturates
        {"&#0x41;", '&', 1},                                 // "0x" is no decimal
        {"&#65 ;", '&', 1},      {"&amp;", '&', 1},
        {"&", '&', 1},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        onExactRange(text, [&](const char* first, const char* last) {
            // storageUsed and toChar must agree on the length, since callers may measure with one
            // and read with the other.
            EXPECT_EQ(Windows1252::storageUsed(first, last), c.used) << text;
            const char* p = first;
            EXPECT_EQ(Windows1252::toChar(p, last), c.c) << text;
            EXPECT_EQ(static_cast<size_t>(p - first), c.used) << text;
            return 0;
        });
    }
}

TEST(Windows1252, ReferenceParseStopsAtTheEndOfTheRange)
{
    // Every cut of a valid reference short of its semicolon is an ordinary '&'; the range
    // lies on the heap with nothing after it.
    for (const std::string whole : {"&#x 0x4E2D;", "&#  +20013;"}) {
        // The cuts stop the parser after each part in turn: the '&', the '#', the 'x', the white
        // space, the prefix or sign, and the digits. They start at 1 because an empty range throws
        // instead.
        for (size_t cut = 1; cut < whole.size(); ++cut) {
            const std::string part = whole.substr(0, cut);
            onExactRange(part, [&](const char* first, const char* last) {
                EXPECT_EQ(Windows1252::storageUsed(first, last), 1u) << part;
                const char* p = first;
                EXPECT_EQ(Windows1252::toChar(p, last), CodePoint('&')) << part;
                return 0;
            });
        }
        // With the semicolon as the very last byte of the range, the reference is complete and is
        // consumed whole.
        onExactRange(whole, [&](const char* first, const char* last) {
            EXPECT_EQ(Windows1252::storageUsed(first, last), whole.size());
            return 0;
        });
    }
}

TEST(Windows1252, GetIndexCountsReferencesAsOneCodePoint)
{
    const std::string text = "a&#x4E2D;b";
    const char* first = text.data();
    const char* last = first + text.size();
    // The 'a' ends at 1, the eight-byte reference at 9 and the 'b' at 10. Asking for a fourth code
    // point stays at the end of the text and is no error.
    const size_t expected[] = {0, 1, 9, 10, 10};
    for (size_t n = 0; n < std::size(expected); ++n) {
        EXPECT_EQ(Windows1252::getIndex(first, last, n), expected[n]) << n;
    }
}

TEST(EncodingRangeCheck, MessagesNameCallerUnitAndCounts)
{
    char bytes[8] = {};
    char16_t units[4] = {u'a', 0, 0, 0};
    // toChar advances the pointer it is given, so it needs a variable of the const pointer type
    // and not the array itself.
    const char* cfirst = bytes;
    const char16_t* ufirst = units;
    // The required count is what the call needs for its code point: 6 for U+0080 as a reference, 2
    // for U+1F600 as a pair. The available count is last minus first, so a reversed range reports
    // -1. getIndex refuses an empty range even when asked for 0 code points. The UTF-16 messages
    // name the unit wchar_t although the pointers here are char16_t.
    const struct {
        std::string actual;
        const char* expected;
    } cases[] = {
        {messageOf<std::range_error>([&] { Windows1252::toStorage(0x80, bytes, bytes + 3); }),
         "Invalid pointer range passed to Lang::Platform::Windows1252::toStorage: type=char, required=6, available=3"},
        {messageOf<std::range_error>([&] { Windows1252::toStorage('A', bytes, bytes); }),
         "Invalid pointer range passed to Lang::Platform::Windows1252::toStorage: type=char, required=1, available=0"},
        {messageOf<std::range_error>([&] { Windows1252::toChar(cfirst, bytes); }),
         "Invalid pointer range passed to Lang::Platform::Windows1252::toChar: type=char, required=1, available=0"},
        {messageOf<std::range_error>([&] { Windows1252::storageUsed(bytes + 2, bytes + 1); }),
         "Invalid pointer range passed to Lang::Platform::Windows1252::storageUsed: type=char, required=1, "
         "available=-1"},
        {messageOf<std::range_error>([&] { Windows1252::getIndex(bytes, bytes, 0); }),
         "Invalid pointer range passed to Lang::Platform::Windows1252::getIndex: type=char, required=1, available=0"},
        {messageOf<std::range_error>([&] { Utf16::toStorage(0x1F600, units, units + 1); }),
         "Invalid pointer range passed to Lang::Platform::Utf16::toStorage: type=wchar_t, required=2, available=1"},
        {messageOf<std::range_error>([&] { Utf16::toChar(ufirst, units); }),
         "Invalid pointer range passed to Lang::Platform::Utf16::toChar: type=wchar_t, required=1, available=0"},
        {messageOf<std::range_error>([&] { Utf16::storageUsed(units, units); }),
         "Invalid pointer range passed to Lang::Platform::Utf16::storageUsed: type=wchar_t, required=1, available=0"},
        {messageOf<std::range_error>([&] { Utf16::getIndex(units, units, 1); }),
         "Invalid pointer range passed to Lang::Platform::Utf16::getIndex: type=wchar_t, required=1, available=0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(Utf16, DecodesPairsAndRejectsBrokenSurrogates)
{
    // For broken surrogates storageUsed returns 0 where toChar throws, and Detail::peek relies on
    // that 0 to take the unit as it is. The three messages separate a low surrogate that comes
    // first, a high one at the end of the range, and a high one followed by something other than a
    // low one. The literal before "a" is split because 'a' would otherwise be read as another hex
    // digit of the escape.
    const struct {
        std::u16string text;
        CodePoint c;
        size_t used;
        const char* error;
    } cases[] = {
        {u"a", 'a', 1, nullptr},
        {u"\uFFFF", 0xFFFF, 1, nullptr},
        {u"\xD83D\xDE00", 0x1F600, 2, nullptr},
        {u"\xDBFF\xDFFF", 0x10FFFF, 2, nullptr},
        {u"\xDE00", 0, 0, "Unpaired UTF-16 low-surrogate"},
        {u"\xD83D", 0, 0, "Incomplete UTF-16 surrogate pair"},
        {u"\xD83D"
         u"a",
         0, 0, "Unpaired UTF-16 high-surrogate"},
        {u"\xD83D\xD83D", 0, 0, "Unpaired UTF-16 high-surrogate"},
    };
    for (const auto& c : cases) {
        const char16_t* first = c.text.data();
        const char16_t* last = first + c.text.size();
        EXPECT_EQ(Utf16::storageUsed(first, last), c.used);
        if (c.error) {
            EXPECT_EQ(messageOf<std::invalid_argument>([&] { Utf16::toChar(first, last); }), c.error);
        } else {
            const char16_t* p = first;
            EXPECT_EQ(Utf16::toChar(p, last), c.c);
            EXPECT_EQ(static_cast<size_t>(p - first), c.used);
        }
    }
}

TEST(Utf16, StorageAndIndex)
{
    char16_t units[2] = {};
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give 0xD83D, and
    // its lower ten bits, 0x200, added to 0xDC00 give 0xDE00.
    EXPECT_EQ(Utf16::toStorage(0x1F600, units, units + 2), units + 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    EXPECT_EQ(Utf16::toStorage(0xD800, units, units + 1), units + 1); // surrogates pass as one unit
    EXPECT_EQ(units[0], 0xD800);
    // A value UTF-16 cannot hold is refused instead of being cut to a wrong pair.
    EXPECT_THROW(Utf16::toStorage(0x110000, units, units + 2), std::invalid_argument);

    // The literal is split because 'b' is a hex digit and would join the escape before it.
    const std::u16string text = u"a\xD83D\xDE00\xDC00"
                                u"b"; // a, pair, unpaired low, b
    // The pair moves the offset from 1 to 3 and the unpaired low surrogate from 3 to 4: getIndex
    // counts a broken surrogate as one unit where toChar would throw. The sixth entry asks for
    // more code points than there are and stays at 5.
    const size_t expected[] = {0, 1, 3, 4, 5, 5};
    for (size_t n = 0; n < std::size(expected); ++n) {
        EXPECT_EQ(Utf16::getIndex(text.data(), text.data() + text.size(), n), expected[n]) << n;
    }
}

} // namespace EncodingTest_test
