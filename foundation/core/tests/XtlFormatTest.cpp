#include "Xtl/Format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>

namespace {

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

} // namespace

TEST(XtlFormat, LengthsAroundTheFirstBuffer)
{
    for (int width : {255, 256, 1000}) {
        const std::string text = Xtl::format8("%*d", width, 7);
        EXPECT_EQ(text.size(), static_cast<size_t>(width));
        EXPECT_EQ(text, std::string(width - 1, ' ') + "7");
        EXPECT_EQ(Xtl::format(u"%*d", width, 7), Xtl::widen(text));
    }
}

TEST(XtlFormat, WindowsConversionsAndStringArguments)
{
    const std::u16string wide = u"a\u4E2D" u"b";
    const std::string narrowText = "n";
    const struct { std::string actual; std::string expected; } cases[] = {
        {Xtl::format8("%I64d/%I64u", INT64_MIN, UINT64_MAX), "-9223372036854775808/18446744073709551615"},
        {Xtl::format8("%ws", u"a\u4E2D" u"b"), "a&#x4E2D;b"},
        {Xtl::format8("[%ws|%ls|%S]", wide, std::u16string_view(wide), wide.c_str()), "[a&#x4E2D;b|a&#x4E2D;b|a&#x4E2D;b]"},
        {Xtl::format8("%ls", L"\u20AC"), "\x80"},
        {Xtl::format8("%s-%s", narrowText, std::string_view("v")), "n-v"},
        {Xtl::format8("%d %c %.2f", Colour::red, 'x', 1.5f), "3 x 1.50"},
        {Xtl::format8("%ws", static_cast<const char16_t*>(nullptr)), "(null)"},
        {Xtl::format8("a%cb", 0), "a"},
        {Xtl::format8("%lc", 0x4E2D), ""},   // a formatting error gives the empty text
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(XtlFormat, LangStringResultInEitherBuild)
{
    EXPECT_EQ(Xtl::format("%d-%ws", 5, u"\u4E2D"), Xtl::string_cast<Lang::String>(u"5-\u4E2D"));
    EXPECT_EQ(narrowV("%s=%I64x", "k", uint64_t(255)), Xtl::string_cast<Lang::String>("k=ff"));
#if ZELK_WIDE_STRING
    EXPECT_EQ(Xtl::format("%s", "&#x41;"), u"A");
#else
    EXPECT_EQ(Xtl::format("%s", "&#x41;"), "&#x41;");
#endif
}

TEST(XtlFormat, Utf16FormatTakesNumbersOnly)
{
    EXPECT_EQ(Xtl::format(u"%d|%I64u|%.3f|%x", -4, uint64_t(1) << 40, 0.5, 255u), u"-4|1099511627776|0.500|ff");
    EXPECT_EQ(wideV(u"%5d%%", 42), u"   42%");
    // Through the va_list form a format that asks for text is refused, not run.
    EXPECT_EQ(wideV(u"%s", "x"), u"");
    EXPECT_EQ(wideV(u"%ls", u"x"), u"");
    EXPECT_EQ(wideV(u"%n", nullptr), u"");
    EXPECT_EQ(wideV(nullptr), u"");
}
