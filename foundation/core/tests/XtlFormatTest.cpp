/*
 * Checks printf-style formatting with Windows conversions, for narrow and UTF-16 formats. The
 * direct calls pass string objects, views and enums as arguments, while two small variadic
 * wrappers reach the `va_list` overloads. Tables hold finished results beside the expected text.
 * Bad formats are expected to give an empty text, not an exception.
 */
#include "Xtl/Format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>

namespace XtlFormatTest_test {

// Arguments pass through C varargs here, so they must be plain values that match the format;
// string objects belong in the direct calls.
std::u16string wideV(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text = Xtl::vformat(format, args);
    va_end(args);
    return text;
}

Lang::String narrowV(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Lang::String text = Xtl::vformat(format, args);
    va_end(args);
    return text;
}

enum class Colour : int32_t { red = 3 };

TEST(XtlFormat, LengthsAroundTheFirstBuffer)
{
    // With the terminator these need 256, 257 and 1001 units, so the lengths fall on both sides of
    // a 256-unit limit.
    for (int width : {255, 256, 1000}) {
        const std::string text = Xtl::format8("%*d", width, 7);
        EXPECT_EQ(text.size(), static_cast<size_t>(width));
        EXPECT_EQ(text, std::string(width - 1, ' ') + "7");
        EXPECT_EQ(Xtl::format(u"%*d", width, 7), Xtl::widen(text));
    }
}

TEST(XtlFormat, WindowsConversionsAndStringArguments)
{
    const std::u16string wide = u"a\u4E2D"
                                u"b";
    const std::string narrowText = "n";
    const struct {
        std::string actual;
        std::string expected;
    } cases[] = {
        {Xtl::format8("%I64d/%I64u", INT64_MIN, UINT64_MAX), "-9223372036854775808/18446744073709551615"},
        {Xtl::format8("%ws", u"a\u4E2D"
                             u"b"),
         "a&#x4E2D;b"},
        {Xtl::format8("[%ws|%ls|%S]", wide, std::u16string_view(wide), wide.c_str()),
         "[a&#x4E2D;b|a&#x4E2D;b|a&#x4E2D;b]"},
        {Xtl::format8("%ls", L"\u20AC"), "\x80"},
        {Xtl::format8("%s-%s", narrowText, std::string_view("v")), "n-v"},
        {Xtl::format8("%d %c %.2f", Colour::red, 'x', 1.5f), "3 x 1.50"},
        {Xtl::format8("%ws", static_cast<const char16_t*>(nullptr)), "(null)"},
        {Xtl::format8("a%cb", 0), "a"},
        {Xtl::format8("%lc", 0x4E2D), ""}, // a formatting error gives the empty text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(XtlFormat, LangStringResultInEitherBuild)
{
    // The expected value takes the same cast as the result type, so U+4E2D is a character in a
    // wide build and a reference in a narrow one.
    EXPECT_EQ(Xtl::format("%d-%ws", 5, u"\u4E2D"), Xtl::string_cast<Lang::String>(u"5-\u4E2D"));
    EXPECT_EQ(narrowV("%s=%I64x", "k", uint64_t(255)), Xtl::string_cast<Lang::String>("k=ff"));
#if ZELK_WIDE_STRING
    // Widening the result resolves the reference, even one that came from an argument; the narrow
    // build leaves it as written.
    EXPECT_EQ(Xtl::format("%s", "&#x41;"), u"A");
#else
    EXPECT_EQ(Xtl::format("%s", "&#x41;"), "&#x41;");
#endif
}

TEST(XtlFormat, Utf16FormatNumbers)
{
    EXPECT_EQ(Xtl::format(u"%d|%I64u|%.3f|%x", -4, uint64_t(1) << 40, 0.5, 255u), u"-4|1099511627776|0.500|ff");
    EXPECT_EQ(Xtl::format(u"%u %02X %08x %I64d %016I64x", 7u, 10u, 0xABCu, INT64_MIN, uint64_t(0x1234)),
              u"7 0A 00000abc -9223372036854775808 0000000000001234");
    // `%ld` and `%lu` read 32 bits, as on Windows, so an int matches them. `%hd` keeps the low 16
    // bits: 70000 - 65536 = 4464.
    EXPECT_EQ(Xtl::format(u"%ld|%lu|%hd|%Iu", -1, 0xFFFFFFFFu, 70000, size_t(9)), u"-1|4294967295|4464|9");
    EXPECT_EQ(wideV(u"%5d%%", 42), u"   42%");
    // A negative `*` width means left-justified, so -3 gives "2" and two blanks. A negative
    // precision counts as absent, which brings back six decimals.
    EXPECT_EQ(wideV(u"[%*d|%-*d|%.*f]", 4, 1, -3, 2, -1, 0.25), u"[   1|2  |0.250000]");
    EXPECT_EQ(wideV(u"%d %", 1), u"1 "); // a lone '%' at the end ends the text
}

TEST(XtlFormat, Utf16FormatKeepsUtf16Strings)
{
    // The second character takes two UTF-16 units, so `%.3s` ends exactly after it and drops the
    // euro sign.
    const std::u16string beyond = u"\u4E2D\U0001F600\u20AC";
    const std::u16string name = u"file%d.bin";
    const struct {
        std::u16string actual;
        std::u16string expected;
    } cases[] = {
        // %s, %ls and %ws are UTF-16 strings, kept unit for unit (no references, no narrowing)
        {Xtl::format(u"%s|%ls|%ws", beyond, beyond.c_str(), std::u16string_view(beyond)),
         beyond + u"|" + beyond + u"|" + beyond},
        // a percent sign inside an argument is no format
        {Xtl::format(u"File %ls written", name), u"File file%d.bin written"},
        {Xtl::format(u"[%6s|%-6s|%.3s]", u"ab", u"ab", beyond), u"[    ab|ab    |\u4E2D\U0001F600]"},
        {Xtl::format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        // the literal text of the format is kept as written, references included
        {Xtl::format(u"\u4E2D&#x41;%d", 5), u"\u4E2D&#x41;5"},
        {Xtl::format(u"%s=%I64u", u"k", uint64_t(1) << 40), u"k=1099511627776"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(XtlFormat, Utf16FormatRefusesCharactersNarrowStringsAndCounts)
{
    // Through the va_list form a format that asks for one of them is refused, not run.
    EXPECT_EQ(wideV(u"%hs", "x"), u"");
    EXPECT_EQ(wideV(u"%S", "x"), u"");
    EXPECT_EQ(wideV(u"%c", 'x'), u"");
    // `%n` would write through its argument, so running it with this null pointer would crash.
    EXPECT_EQ(wideV(u"%n", nullptr), u"");
    // `%Lf` would read a long double where a double was passed.
    EXPECT_EQ(wideV(u"%Lf", 1.0), u"");
    EXPECT_EQ(wideV(u"%y", 1), u"");
    EXPECT_EQ(wideV(nullptr), u"");
}

} // namespace XtlFormatTest_test
