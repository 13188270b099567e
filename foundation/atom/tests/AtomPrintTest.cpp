/*
 * Checks the text an atom writes, by two routes that differ on purpose. The plain printers,
 * reached through narrowPrinterTable or print and printTyped, obey the flags set on the stream;
 * Atom::format and Atom::writeText take their settings from a FormatSpec and put the stream's fill
 * and flags back. Helpers render an atom to a string for the first route, and tables then compare
 * narrow and wide output for the stored types.
 */
#include "Lang/Atom.h"
#include "Lang/FormatSpec.h"

#include "Bit/Buffer.h"
#include "Lang/Exception.h"
#include "Xtl/StreamFlags.h"
#include "Xtl/StringCast.h"

#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <sstream>
#include <string>

namespace AtomPrintTest_test {

using Lang::Atom;
using Lang::AtomType;
using Lang::FormatSpec;
namespace Ios = Xtl::Ios;

// 12 bits: the bytes 0x0D and 0x0A (four bits of the second).
Bit::Buffer twelveBits()
{
    Bit::Buffer buffer;
    // Bits are stored lowest first, and the Blob printer lists them in that order: 0x0D prints as
    // 10110000 and the low half of 0x0A as 0101.
    buffer.writeBits(uint16_t{0x0A0D}, 0, 12);
    return buffer;
}

// Calls the printer through the table and not through Atom::print, so the order of the table
// entries is tested too. Unknown type codes have index 0 and land on the printer for Empty.
std::string printNarrow(const Atom& atom, bool typed, std::ios_base::fmtflags flags = std::ios_base::dec)
{
    std::ostringstream stream;
    // Replaces the complete flag set, so a caller passing boolalpha alone also drops the default
    // dec flag.
    stream.flags(flags);
    Atom::narrowPrinterTable[atom.typeIndex()](stream, atom, typed);
    return stream.str();
}

// The wide side goes through the public print and printTyped members and returns UTF-16 units,
// which compare directly with u"" literals.
std::u16string printWide(const Atom& atom, bool typed, std::ios_base::fmtflags flags = std::ios_base::dec)
{
    std::wostringstream stream;
    stream.flags(flags);
    if (typed) {
        atom.printTyped(stream);
    } else {
        atom.print(stream);
    }
    return Xtl::fromUnits(stream.str());
}

TEST(AtomPrint, PrinterTableOverEveryType)
{
    // The narrow value text; the wide one is its widening unless given.
    const struct {
        Atom atom;
        // Expected in front of the value when `typed` is set. For a Blob it contains the length in
        // bits, as in "blob<12>: ".
        const char* prefix;
        const char* value;
        // Needed where the two outputs differ. A lone char is sign-extended, so 0xE9 becomes
        // U+FFE9, while a String8 is decoded and its 0x80 becomes U+20AC. In the other direction a
        // Char16 is cut to its low byte, 0x4E2D to 0x2D, but a wide string writes a character
        // reference.
        const char16_t* wideValue;
    } cases[] = {
        {Atom(), "Empty: ", "(empty)", nullptr},
        {Atom::prototype(static_cast<AtomType>(20)), "Empty: ", "(empty)", nullptr},
        {Atom(true), "bool: ", "1", nullptr},
        {Atom(int8_t{-5}), "Int8: ", "-5", nullptr},
        {Atom(int16_t{-300}), "short: ", "-300", nullptr},
        {Atom(int32_t{255}), "int: ", "255", nullptr},
        {Atom(std::numeric_limits<int64_t>::min()), "__int64: ", "-9223372036854775808", nullptr},
        {Atom(uint8_t{200}), "Uint8: ", "200", nullptr},
        {Atom(uint16_t{65535}), "unsigned short: ", "65535", nullptr},
        {Atom(uint32_t{4000000000u}), "unsigned int: ", "4000000000", nullptr},
        {Atom(std::numeric_limits<uint64_t>::max()), "unsigned __int64: ", "18446744073709551615", nullptr},
        {Atom('x'), "Char8: ", "x", nullptr},
        {Atom('\xE9'), "Char8: ", "\xE9", u"\xFFE9"},
        {Atom(u'A'), "Char16: ", "A", nullptr},
        {Atom(u'\x4E2D'), "Char16: ", "\x2D", u"\x4E2D"},
        {Atom(0.5f), "float: ", "0.5", nullptr},
        {Atom(1234567.0), "double: ", "1.23457e+006", nullptr},
        {Atom(-std::numeric_limits<double>::infinity()), "double: ", "-inf", nullptr},
        {Atom("t\x80xt"), "String8: ", "t\x80xt", u"t\x20ACxt"},
        {Atom(static_cast<const char*>(nullptr)), "String8: ", "", nullptr},
        {Atom(u"w\x4E2D"), "Lang::StringUtf16: ", "w&#x4E2D;", u"w\x4E2D"},
        {Atom(static_cast<const char16_t*>(nullptr)), "Lang::StringUtf16: ", "", nullptr},
        {Atom(twelveBits()), "blob<12>: ", "10110000 0101", nullptr},
        {Atom::prototype(AtomType::Blob), "blob<0>: ", "", nullptr},
    };
    // Indexed so that a failure can name its row; many rows share a type or print unreadable
    // bytes.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::u16string wideValue = c.wideValue ? c.wideValue : Xtl::widen(c.value);
        EXPECT_EQ(printNarrow(c.atom, false), c.value) << "case " << i;
        EXPECT_EQ(printNarrow(c.atom, true), std::string(c.prefix) + c.value) << "case " << i;
        EXPECT_EQ(printWide(c.atom, false), wideValue) << "case " << i;
        EXPECT_EQ(printWide(c.atom, true), Xtl::widen(c.prefix) + wideValue) << "case " << i;
    }
}

TEST(AtomPrint, StreamFlagsApplyToTheValues)
{
    EXPECT_EQ(printNarrow(Atom(int32_t{255}), true, std::ios_base::hex), "int: ff");
    // The plain printer widens an Int8 to 16 bits first, so -1 shows four hexadecimal digits.
    // Atom::format gives "ff" for the same atom in the test further down.
    EXPECT_EQ(printNarrow(Atom(int8_t{-1}), false, std::ios_base::hex), "ffff");
    EXPECT_EQ(printNarrow(Atom(true), false, std::ios_base::boolalpha), "true");
    EXPECT_EQ(printWide(Atom(false), false, std::ios_base::boolalpha), u"false");
    // showpoint keeps the trailing zeros up to the default precision of six significant digits.
    EXPECT_EQ(printNarrow(Atom(2.0), false, std::ios_base::showpoint), "2.00000");
    // A Blob in hexadecimal mode prints its byte dump (and its length in hexadecimal).
    EXPECT_EQ(printNarrow(Atom(twelveBits()), true, std::ios_base::hex), "blob<c>: 0D 0A");
    EXPECT_EQ(printWide(Atom(twelveBits()), false, std::ios_base::hex), u"0D 0A");

    std::ostringstream stream;
    // The width set on the stream reaches the value itself: five blanks and the 7.
    stream.width(6);
    Atom(int32_t{7}).print(stream);
    EXPECT_EQ(stream.str(), "     7");
}

TEST(AtomPrint, DumpWritesTheTypedTextToStandardError)
{
    // GoogleTest redirects standard error from here until GetCapturedStderr, so the dump has to
    // happen between the two calls. The expected text has no line break at its end.
    testing::internal::CaptureStderr();
    Atom(int16_t{12}).dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "short: 12");
}

// Runs each row through a narrow and a wide FormatSpec. Unlike the plain printers, format writes a
// Char16 as its number, so u'A' gives 65.
TEST(AtomPrint, FormattedWriters)
{
    const struct {
        Atom atom;
        Xtl::FormatFlags flags;
        // Selects base two, which no stream flag offers. With showbase the base is marked by a
        // trailing b, as in "1b", and not by a prefix.
        bool binary;
        // A minimum width, with 0 for no padding. The whole text is padded as one piece: the five
        // characters of "0D 0A" get two blanks at width 7.
        int32_t width;
        const char* expected;
    } cases[] = {
        {Atom(), 0, false, 9, "  (empty)"},
        {Atom::prototype(static_cast<AtomType>(-7)), 0, false, 0, "(empty)"},
        {Atom(true), Ios::boolalpha, false, 0, "true"},
        {Atom(true), Ios::hex, false, 0, "1"},
        {Atom(true), Ios::showbase, true, 0, "1b"},
        {Atom(int8_t{-1}), 0, false, 0, "-1"},
        {Atom(int8_t{-1}), Ios::hex, false, 0, "ff"},
        {Atom(int16_t{-1}), Ios::hex, false, 0, "ffff"},
        {Atom(int32_t{255}), Ios::hex | Ios::showbase, false, 0, "0xff"},
        {Atom(int64_t{5}), 0, true, 0, "101"},
        {Atom(uint8_t{200}), Ios::oct, false, 0, "310"},
        {Atom(uint16_t{65535}), 0, false, 7, "  65535"},
        {Atom(uint32_t{16}), Ios::hex, false, 0, "10"},
        {Atom(uint64_t{1} << 63), 0, false, 0, "9223372036854775808"},
        {Atom('A'), 0, false, 0, "A"},
        {Atom(u'A'), 0, false, 0, "65"},
        {Atom(u'\xFFFF'), Ios::hex, false, 0, "ffff"},
        {Atom(0.1f), 0, false, 0, "0.100000001"},
        {Atom(2.5), Ios::fixed, false, 0, "2.500000"},
        {Atom("abc"), Ios::left, false, 5, "abc  "},
        {Atom(static_cast<const char*>(nullptr)), 0, false, 2, "  "},
        {Atom(u"a\x4E2D"), 0, false, 0, "a&#x4E2D;"},
        {Atom(twelveBits()), 0, false, 0, "10110000 0101"},
        {Atom(twelveBits()), Ios::hex, false, 7, "  0D 0A"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        std::ostringstream narrow;
        // A fill that differs from the blanks in the expected texts shows two things: the padding
        // comes from the spec, and the stream's own fill is back in place afterwards.
        narrow.fill('#');
        FormatSpec<char> spec;
        spec.flags = c.flags;
        spec.binary = c.binary;
        spec.width = c.width;
        // Nine significant digits expose the stored float, 0.100000001 for 0.1f. The other rows
        // keep the default precision, which gives 2.500000 for the fixed 2.5.
        if (c.atom.getType() == AtomType::Float) {
            spec.precision = 9;
        }
        spec.stream = &narrow;
        c.atom.format(spec);
        EXPECT_EQ(narrow.str(), c.expected) << "case " << i;
        EXPECT_EQ(narrow.fill(), '#') << "case " << i;
        // These are the flags of a freshly built stream, so hex, left and the other settings of
        // the spec must not remain on it.
        EXPECT_EQ(narrow.flags(), std::ios_base::skipws | std::ios_base::dec) << "case " << i;

        std::wostringstream wide;
        FormatSpec<wchar_t> wideSpec;
        wideSpec.flags = c.flags;
        wideSpec.binary = c.binary;
        wideSpec.width = c.width;
        // Copied so that the Float row uses nine digits on the wide side as well.
        wideSpec.precision = spec.precision;
        wideSpec.stream = &wide;
        c.atom.format(wideSpec);
        const std::u16string wideText = Xtl::fromUnits(wide.str());
        // Wide output can carry the character itself, so this row alone does not match its narrow
        // text with the reference in it.
        if (c.atom.getType() == AtomType::StringUtf16) {
            EXPECT_EQ(wideText, u"a\x4E2D") << "case " << i;
        } else {
            EXPECT_EQ(wideText, Xtl::widen(c.expected)) << "case " << i;
        }
    }
}

TEST(AtomPrint, FormattedTextConversionsAndWriteText)
{
    std::wostringstream wide;
    FormatSpec<wchar_t> wideSpec;
    // The three writes below append to one stream, and the result is compared once: the decoded
    // 0x80, the sign-extended 0xE9 and the plain bar.
    wideSpec.stream = &wide;
    Atom("\x80").format(wideSpec);
    Atom('\xE9').format(wideSpec);
    Atom::writeText(wideSpec, u"|");
    EXPECT_EQ(Xtl::fromUnits(wide.str()), u"\x20AC\xFFE9|");

    std::ostringstream narrow;
    FormatSpec<char> spec;
    spec.stream = &narrow;
    // The spec is not used up by a write: both calls below pad to four, giving ".ab." and then
    // "....".
    spec.width = 4;
    spec.centre = true;
    spec.fill = '.';
    Atom::writeText(spec, "ab");
    // Null counts as empty text, so the field consists of padding alone.
    Atom::writeText(spec, nullptr);
    EXPECT_EQ(narrow.str(), ".ab.....");

    // A new spec has no stream; both entry points must report that with an exception before
    // writing.
    FormatSpec<char> noStream;
    EXPECT_THROW(Atom(int32_t{1}).format(noStream), Lang::NullPointerException);
    EXPECT_THROW(Atom::writeText(noStream, "x"), Lang::NullPointerException);
}

} // namespace AtomPrintTest_test
