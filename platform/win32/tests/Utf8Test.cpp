/*
 * Checks the conversions between UTF-8 and UTF-16, the validity test and the escaped form used in
 * messages. One table drives decoding, validity and escaping together, so the three must agree on
 * what is ill-formed. Further tests cover lone surrogates on the way back, a round trip of the
 * code points from 1 up, and the lines printed for arguments that are not UTF-8.
 */
#include "win32/text/Utf8.h"
#include "win32/process/Arguments.h"

#include <gtest/gtest.h>

namespace Utf8Test_test {

// One input with its three expected results. text and escaped count differently: F0 9F 98 before
// "a" is one cut-off sequence and decodes to one U+FFFD, but its escaped form shows all three
// bytes. C0 AF gives two U+FFFD, as C0 can start no sequence.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u16string text;
    bool valid;
    std::string escaped; // as a message shows it
};

// Ill-formed input decodes with one U+FFFD per maximal ill-formed subpart; a message shows each
// of its bytes, and each control character, as \xHH.
const DecodeCase decodeCases[] = {
    {"ascii", "a/b", u"a/b", true, "a/b"},
    {"two bytes", "\xC3\xA9", u"\u00E9", true, "\xC3\xA9"},
    {"three bytes", "\xE4\xB8\xAD", u"\u4E2D", true, "\xE4\xB8\xAD"},
    {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", true, "\xF0\x9F\x98\x80"},
    {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true, "\xF4\x8F\xBF\xBF"},
    {"controls", "a\nb\x7F\x1B", u"a\nb\x7F\x1B", true, "a\\x0Ab\\x7F\\x1B"},
    {"stray continuation",
     "a\x80"
     "b",
     u"a\uFFFDb", false, "a\\x80b"},
    {"overlong two", "\xC0\xAF", u"\uFFFD\uFFFD", false, "\\xC0\\xAF"},
    {"overlong three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false, "\\xE0\\x80\\xAF"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false, "\\xED\\xA0\\x80"},
    {"above 10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false, "\\xF4\\x90\\x80\\x80"},
    {"truncated at end", "a\xE4\xB8", u"a\uFFFD", false, "a\\xE4\\xB8"},
    {"truncated before ascii",
     "\xF0\x9F\x98"
     "a",
     u"\uFFFDa", false, "\\xF0\\x9F\\x98a"},
    {"invalid lead",
     "\xFF"
     "a",
     u"\uFFFDa", false, "\\xFFa"},
    {"a name that is no text", "out\xFF\xFE.img", u"out\uFFFD\uFFFD.img", false, "out\\xFF\\xFE.img"},
};

TEST(Utf8, DecodesAndReplacesIllFormedSubparts)
{
    for (const auto& c : decodeCases) {
        EXPECT_EQ(platform::fromUtf8(c.bytes), c.text) << c.name;
        EXPECT_EQ(platform::isValidUtf8(c.bytes), c.valid) << c.name;
        EXPECT_EQ(platform::escapedText(c.bytes), c.escaped) << c.name;
        // Only well-formed input can come back unchanged: a replacement character encodes as EF BF
        // BD, whatever bytes it stood for.
        if (c.valid) {
            EXPECT_EQ(platform::toUtf8(c.text), c.bytes) << c.name;
        }
    }
}

TEST(Utf8, UnpairedSurrogatesAreReplacedOrRefused)
{
    const std::u16string cases[] = {
        {u'a', char16_t(0xD83D)},             // high surrogate at the end
        {char16_t(0xD83D), u'a'},             // high surrogate before a letter
        {char16_t(0xDE00), char16_t(0xD83D)}, // low before high
    };
    for (const auto& text : cases) {
        const std::string lossy = platform::toUtf8(text);
        // EF BF BD is U+FFFD in UTF-8. The lossy form replaces the surrogate and stays valid text,
        // while the strict form returns nothing.
        EXPECT_NE(lossy.find("\xEF\xBF\xBD"), std::string::npos);
        EXPECT_TRUE(platform::isValidUtf8(lossy));
        EXPECT_FALSE(platform::toUtf8Strict(text).has_value());
    }
    // A proper pair must pass the strict form, so it cannot simply refuse all surrogates.
    EXPECT_EQ(platform::toUtf8Strict(u"\U0001F600x").value(), "\xF0\x9F\x98\x80x");
}

TEST(Utf8, EveryCodePointRoundTrips)
{
    // All code points go into one string, so an error in where one ends and the next begins would
    // show as well.
    std::u16string all;
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        // Surrogates are no characters of their own; a lone one would be replaced and break the
        // round trip.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        if (cp >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves of ten. For U+1F600 the rest is
            // 0xF600: the high half 0x3D gives D83D, the low half 0x200 gives DE00.
            all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            all += static_cast<char16_t>(cp);
        }
    }
    const std::string bytes = platform::toUtf8(all);
    EXPECT_TRUE(platform::isValidUtf8(bytes));
    EXPECT_EQ(platform::fromUtf8(bytes), all);
}

// Every argument after the program's path that is no UTF-8 gets its line; the path itself and
// well-formed arguments none.
TEST(Utf8, ArgumentsThatAreNoTextAreNamedEscaped)
{
    // The count of 6 passed below leaves out the closing null. The bad byte in the first entry
    // must go unreported, as that is the program's path.
    const char* const argv[] = {"/bin/\xFFprogram", "-f", "out\xFF\xFE.img", "caf\xC3\xA9", "-x", "\xC0", nullptr};
    EXPECT_EQ(platform::nonUtf8ArgumentLines("Prog", 6, argv),
              "Prog: refused argument \"out\\xFF\\xFE.img\": not UTF-8 text (names are read as UTF-8)\n"
              "Prog: refused argument \"\\xC0\": not UTF-8 text (names are read as UTF-8)\n");
    // Has no closing null, so the function must stop by the count.
    const char* const good[] = {"/bin/\xFFprogram", "-f", "caf\xC3\xA9"};
    EXPECT_EQ(platform::nonUtf8ArgumentLines("Prog", 3, good), "");
}

} // namespace Utf8Test_test
