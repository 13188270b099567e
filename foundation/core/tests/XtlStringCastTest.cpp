/*
 * Checks the conversions between UTF-16 text and narrow text, where a code point that has no
 * single byte is written as a reference such as &#x4E2D;. Tables of pairs run through narrow,
 * widen and string_cast, which must agree. The later tests cover the pieces beneath them:
 * appending one code point, wide stream units, and iterators that step by code point but report
 * offsets in stored units. Broken UTF-16 throws where it has to be decoded, while same-type casts
 * and searches let it pass.
 */
#include "Xtl/StringCast.h"

#include "testing/Thrown.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace XtlStringCastTest_test {

using ZelkTest::messageOf;

TEST(XtlStringCast, NarrowAndWidenRoundTrip)
{
    // Every row must hold in both directions. The byte 0x80 means U+20AC, as in Windows-1252, so
    // U+0080 cannot use that byte and is written as &#x80;. The five bytes without a Windows-1252
    // character, such as 0x81, keep their own value. The row with U+0000 is built by count because
    // a plain literal would end at the zero.
    const struct {
        std::u16string wide;
        std::string narrow;
    } cases[] = {
        {u"a\u4E2D"
         u"b",
         "a&#x4E2D;b"},
        {u"\xD83D\xDE00", "&#x1F600;"},
        {u"\u20AC\u0080", "\x80&#x80;"},
        {u"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D"},
        {u"", ""},
        {std::u16string(1, u'\0') + u"x", std::string(1, '\0') + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Xtl::narrow(c.wide), c.narrow);
        EXPECT_EQ(Xtl::widen(c.narrow), c.wide);
        EXPECT_EQ(Xtl::string_cast<std::string>(c.wide), c.narrow);
        EXPECT_EQ(Xtl::string_cast<std::u16string>(c.narrow), c.wide);
    }
    // Counts stored bytes, not code points: 1 for "a", 8 for &#x4E2D; and 1 for "b" make 10.
    EXPECT_EQ(Xtl::narrow(u"a\u4E2D"
                          u"b")
                  .size(),
              10u);
}

TEST(XtlStringCast, WidenDecodesReferencesAndKeepsWhatIsNone)
{
    // Decimal and hexadecimal forms both decode: 20013 is 0x4E2D. A missing semicolon, missing
    // digits, a value above 0x10FFFF or a capital X leaves the text as it stands. In "&&#65;" the
    // first ampersand is kept and reading resumes at the second, which gives "&A".
    const struct {
        const char* narrow;
        std::u16string wide;
    } cases[] = {
        {"&#65;", u"A"},
        {"&#x41;", u"A"},
        {"x&#x4E2D;&#20013;y", u"x\u4E2D\u4E2D"
                               u"y"},
        {"&#x41", u"&#x41"},
        {"&#;", u"&#;"},
        {"&#x110000;", u"&#x110000;"},
        {"&#X41;", u"&#X41;"},
        {"&&#65;", u"&A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Xtl::widen(c.narrow), c.wide) << c.narrow;
    }
}

TEST(XtlStringCast, MalformedUtf16AndNullInputFailClearly)
{
    // The three ways a pair can break: a low half with no high half before it, a high half as the
    // last unit, and a high half followed by an ordinary unit. Each has its own message, so the
    // test compares the text as well as the type.
    const std::u16string lowAlone(1, char16_t(0xDE00));
    const std::u16string highAtEnd = u"a" + std::u16string(1, char16_t(0xD83D));
    const std::u16string highThenA = std::u16string(1, char16_t(0xD83D)) + u"a";
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { Xtl::narrow(lowAlone); }), "Unpaired UTF-16 low-surrogate");
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { Xtl::narrow(highAtEnd); }), "Incomplete UTF-16 surrogate pair");
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { Xtl::narrow(highThenA); }), "Unpaired UTF-16 high-surrogate");
    // The cast gives the null pointer a character type, which picks the narrow or the wide form.
    // These two functions refuse null, unlike string_cast and safeString in the next test.
    EXPECT_THROW(Xtl::widen(static_cast<const char*>(nullptr)), std::invalid_argument);
    EXPECT_THROW(Xtl::narrow(static_cast<const char16_t*>(nullptr)), std::invalid_argument);
}

TEST(XtlStringCast, CastsAndSafeStringTakeNullAsEmpty)
{
    EXPECT_EQ(Xtl::string_cast<std::string>(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(Xtl::string_cast<std::u16string>(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(Xtl::string_cast<std::string>("&#x41;"), "&#x41;"); // same type: a copy
    // A cast to the same type does not check the text, so a lone high half that narrow would
    // refuse comes through unchanged.
    EXPECT_EQ(Xtl::string_cast<std::u16string>(u"\xD800"), std::u16string(1, char16_t(0xD800)));
    EXPECT_EQ(Xtl::string_cast<Lang::String>(u"\u4E2D"), Xtl::string_cast<Lang::String>("&#x4E2D;"));
    EXPECT_EQ(Xtl::safeString(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(Xtl::safeString(static_cast<const char16_t*>(nullptr)), u"");
    EXPECT_EQ(Xtl::safeString("class X"), "class X");
}

TEST(XtlStringCast, AppendingCodePoints)
{
    // U+20AC has a byte of its own, 0x80, while U+4E2D has none and is appended as a reference of
    // eight bytes.
    std::string narrow = "a";
    Xtl::appendCodePoint(narrow, 0x20AC);
    Xtl::appendEncoded<Lang::Platform::Windows1252>(narrow, 0x4E2D);
    EXPECT_EQ(narrow, "a\x80&#x4E2D;");
    EXPECT_EQ(Xtl::concatCodePoint(std::string("x"), 0x9), "x\t");
    // Above 0xFFFF the value is split: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits give
    // 0xD83D and lower ten bits 0xDE00.
    EXPECT_EQ(Xtl::concatCodePoint(std::u16string(u"x"), 0x1F600), u"x\xD83D\xDE00");

    std::u16string wide = u"-";
    // The third argument is a repeat count: 2 appends the whole pair twice, and 0 leaves the text
    // as it was.
    Xtl::appendCodePoint(wide, 0x1F600, 2);
    Xtl::appendCodePoint(wide, u'=', 0);
    EXPECT_EQ(wide, u"-\xD83D\xDE00\xD83D\xDE00");

    EXPECT_EQ(Xtl::fromCodePoint(0x4E2D), Xtl::string_cast<Lang::String>(u"\u4E2D"));
    EXPECT_EQ(Xtl::fromCodePoint('\t'), Xtl::string_cast<Lang::String>("\t"));
}

TEST(XtlStringCast, WideStreamUnits)
{
    // One wide character is made for each UTF-16 unit and pairs are not joined, so the size is 1 +
    // 2 + 1 = 4 and index 1 holds the high half. The size is asserted because the next line
    // indexes into the result.
    const std::u16string text = u"a\xD83D\xDE00\uFFE9";
    const std::wstring units = Xtl::toUnits(text);
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[1], wchar_t(0xD83D));
    EXPECT_EQ(Xtl::fromUnits(units), text);
    // A code point above 0xFFFF (from an L"" literal) becomes its pair; a sign-extended
    // 16-bit unit keeps its 16 bits.
    EXPECT_EQ(Xtl::fromUnits(L"\U0001F600"), u"\xD83D\xDE00");
    // The low 16 bits of -23 are 65536 - 23 = 65513, which is 0xFFE9.
    EXPECT_EQ(Xtl::fromUnits(std::wstring(1, wchar_t(-23))), u"\uFFE9");
}

TEST(XtlStringCast, CodePointIterators)
{
    const std::string narrow = "a&#x4E2D;b&";
    std::vector<std::pair<size_t, Xtl::CodePoint>> seen;
    // The end is an iterator on the same string placed at its size. Offsets count bytes, so the
    // reference at 1 moves the next one to 9, and the last ampersand, which starts no reference,
    // is a code point of its own.
    for (Xtl::CodePointIterator8 it(narrow, 0), end(narrow, narrow.size()); !(it == end); ++it) {
        seen.emplace_back(it.offset(), *it);
    }
    const std::vector<std::pair<size_t, Xtl::CodePoint>> expected = {{0, 'a'}, {1, 0x4E2D}, {9, 'b'}, {10, '&'}};
    EXPECT_EQ(seen, expected);

    // An unpaired surrogate is stepped over by one unit; dereferencing it fails.
    const std::u16string wide = u"\xD83D\xDE00x\xDC00y";
    // The pair fills units 0 and 1 and "x" is unit 2, so advancing by two code points stops at 3,
    // on the lone low half. Moving over it is allowed; reading it is not.
    Xtl::CodePointIterator16 it(wide, 0);
    EXPECT_EQ(*it, 0x1F600u);
    EXPECT_EQ(it.advance(2).offset(), 3u);
    EXPECT_THROW(*it, std::invalid_argument);
    EXPECT_EQ((++it).offset(), 4u);
    // Advancing further than the text reaches stops at its end, here 5, instead of running past
    // it.
    EXPECT_EQ(it.advance(10).offset(), wide.size());

    auto found = Xtl::findIf(Xtl::CodePointIterator16(wide, 0), [](Xtl::CodePoint c) { return c == 'x'; });
    EXPECT_EQ(found.offset(), 2u);
}

TEST(XtlStringCast, FindCodePoint)
{
    // The units are a, b, the pair at 2 and 3, c, and a lone high half at 5. The literal is split
    // because \xDE00 would otherwise take the "c" as a further hexadecimal digit. The search for
    // "z" passes the lone half without throwing and returns last, which means not found.
    const std::u16string text = u"ab\xD83D\xDE00"
                                u"c\xD83D";
    const char16_t* first = text.data();
    const char16_t* last = first + text.size();
    EXPECT_EQ(Xtl::Private::findCodePoint(first, last, 'b'), first + 1);
    EXPECT_EQ(Xtl::Private::findCodePoint(first, last, 0x1F600), first + 2);
    EXPECT_EQ(Xtl::Private::findCodePoint(first, last, 'z'), last);
    EXPECT_EQ(Xtl::Private::findCodePoint(first + 3, last, 0x1F600), last); // half a pair is no match
}

} // namespace XtlStringCastTest_test
