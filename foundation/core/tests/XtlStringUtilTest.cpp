/*
 * Checks the helpers that trim, search, unquote, erase and replace on narrow and UTF-16 strings.
 * They step by code points but take and return offsets in stored units, so &#x4E2D; is one step of
 * eight bytes and a surrogate pair one step of two units. Counts are in code points, with -1 for
 * everything to the end, and a search that finds nothing returns -1. Where a helper has a copying
 * and an in-place form, both must give the same result.
 */
#include "Xtl/StringUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace XtlStringUtilTest_test {

// A plain function to pass as the predicate. It receives decoded code points, so the reference
// &#x4E2D; is judged as one value and not by its ampersand or its digits.
bool digit(Xtl::CodePoint c)
{
    return Xtl::isDigit(c);
}

bool space(Xtl::CodePoint c)
{
    return Xtl::isSpace(c);
}

// Half a surrogate pair, which the strict conversions refuse. Trimming has to treat it as ordinary
// text.
const std::u16string kUnpairedHigh(1, char16_t(0xD800));

TEST(XtlStringUtil, TrimNarrowWalksByCodePoints)
{
    // Trimming from the right has to recognise a reference by its end: in "x&#x3000;&#x20;" two
    // whole references go. In "x&#x4E2D;" the reference is not white space, so all of it stays,
    // semicolon included.
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"  a b \t", "a b"},
        {"&#x3000;x", "x"}, // a reference to a white-space code point
        {"x&#x3000;&#x20;", "x"},
        {"&#x85;x\r\n", "x"},       // U+0085 as a reference is white space ...
        {"\x85x", "\x85x"},         // ... the byte 0x85 is U+2026, not white space
        {"&#X3000;x", "&#X3000;x"}, // no reference
        {"x&#x4E2D;", "x&#x4E2D;"},
        {" \t\r\n&#x2003;", ""}, // only white space
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Xtl::trim(c.text), c.trimmed) << c.text;
        // The in-place form works on its own copy, so the row stays unchanged for the messages and
        // for the other check.
        std::string inPlace = c.text;
        Xtl::trimInPlace(inPlace);
        EXPECT_EQ(inPlace, c.trimmed) << c.text;
    }
}

TEST(XtlStringUtil, TrimUtf16)
{
    // White space inside the text is kept and only the ends are cut. U+00A0 and U+1680 count as
    // white space too, so the last row becomes empty.
    const struct {
        std::u16string text;
        std::u16string trimmed;
    } cases[] = {
        {u"\u3000 a\u2003b\u2003", u"a\u2003b"},
        {u" \xD83D\xDE00 ", u"\xD83D\xDE00"},
        {u" " + kUnpairedHigh + u" ", kUnpairedHigh}, // ill-formed text is kept, not refused
        {u"\u00A0\u1680", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Xtl::trim(c.text), c.trimmed);
        std::u16string inPlace = c.text;
        Xtl::trimInPlace(inPlace);
        EXPECT_EQ(inPlace, c.trimmed);
    }
}

TEST(XtlStringUtil, FindAndTrimWithPredicates)
{
    // The bytes are "12" at 0 and 1, the reference at 2 to 9, "x" at 10 and "34" at 11 and 12. The
    // third argument of findFirstNot is the first offset looked at, so 10 still finds "x" and 11
    // finds nothing.
    const std::string text = "12&#x4E2D;x34";
    EXPECT_EQ(Xtl::findFirstNot(text, digit), 2);
    EXPECT_EQ(Xtl::findFirstNot(text, digit, 10), 10);
    EXPECT_EQ(Xtl::findFirstNot(text, digit, 11), -1);
    EXPECT_EQ(Xtl::findLastNot(text, digit), 10);
    // For findLastNot the third argument is where the search ends, itself excluded: 10 leaves "x"
    // out and finds the start of the reference at 2, and 2 leaves just the digits.
    EXPECT_EQ(Xtl::findLastNot(text, digit, 10), 2);
    EXPECT_EQ(Xtl::findLastNot(text, digit, 2), -1);
    EXPECT_EQ(Xtl::trimLeftIf(text, digit), "&#x4E2D;x34");
    EXPECT_EQ(Xtl::trimIf(text, digit), "&#x4E2D;x");
    EXPECT_EQ(Xtl::trimIf(std::string("123"), digit), "");

    // The literal is split because \xDE00 would otherwise take the "2" as a further digit. The
    // pair fills units 1 and 2, so "2" is unit 3.
    const std::u16string wide = u"1\xD83D\xDE00"
                                u"2 ";
    EXPECT_EQ(Xtl::findFirstNot(wide, digit), 1);
    EXPECT_EQ(Xtl::findLastNot(wide, space), 3);
    EXPECT_EQ(Xtl::trimLeftIf(wide, digit), u"\xD83D\xDE00"
                                            u"2 ");
    // The space at the right end is not a digit, so trimming stops there at once and the "2"
    // before it stays.
    EXPECT_EQ(Xtl::trimIf(wide, digit), u"\xD83D\xDE00"
                                        u"2 ");
}

TEST(XtlStringUtil, Unquote)
{
    // One quote is removed at each end if there is one, and the two need not match. A text that is
    // a single quote loses it once and becomes empty.
    const struct {
        const char* text;
        const char* unquoted;
    } cases[] = {
        {"\"abc\"", "abc"}, {"'abc\"", "abc"}, // the ends are judged separately
        {"\"abc", "abc"},   {"abc'", "abc"},   {"\"\"", ""}, {"\"", ""}, {"a", "a"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Xtl::unquote(std::string(c.text)), c.unquoted) << c.text;
        EXPECT_EQ(Xtl::unquote(Xtl::widen(c.text)), Xtl::widen(c.unquoted)) << c.text;
    }
    EXPECT_EQ(Xtl::quote("a b", '"'), "\"a b\"");
    EXPECT_EQ(Xtl::quote(u"a", u'\''), u"'a'");
}

TEST(XtlStringUtil, EraseByCodePoints)
{
    // The text has 11 bytes: "a", the reference at 1 to 8, "b" at 9 and "c" at 10. A count of 2
    // from offset 1 therefore removes nine bytes and leaves "ac". A count larger than what is
    // left, such as 99, stops at the end.
    const struct {
        size_t offset;
        std::ptrdiff_t count;
        const char* result;
    } cases[] = {
        {1, 1, "abc"}, {1, 2, "ac"},          {1, -1, "a"},
        {0, 99, ""},   {1, 0, "a&#x4E2D;bc"}, {11, 1, "a&#x4E2D;bc"}, // at the end: nothing to erase
    };
    for (const auto& c : cases) {
        std::string text = "a&#x4E2D;bc";
        Xtl::eraseCodePoints(text, c.offset, c.count);
        EXPECT_EQ(text, c.result) << c.offset << "," << c.count;
    }
    std::string text = "ab";
    // An offset equal to the size is accepted, as in the row with 11, but one beyond it throws.
    EXPECT_THROW(Xtl::eraseCodePoints(text, 3, 1), std::out_of_range);

    std::u16string wide = u"a\xD83D\xDE00"
                          u"bc";
    // Two code points are three units here, the pair and "b".
    Xtl::eraseCodePoints(wide, 1, 2);
    EXPECT_EQ(wide, u"ac");
}

TEST(XtlStringUtil, Utf16PathHelpers)
{
    EXPECT_EQ(Xtl::repeatCodePoint('.', 3), u"...");
    EXPECT_EQ(Xtl::repeatCodePoint(0x1F600, 2), u"\xD83D\xDE00\xD83D\xDE00");

    // The pair fills units 1 and 2, and "b" is unit 3. An offset at the end, 4, appends the new
    // text, and a count of 0 inserts it without removing anything.
    const struct {
        size_t offset;
        std::ptrdiff_t count;
        const char16_t* result;
    } cases[] = {
        {1, 1, u"aXYb"},
        {1, 2, u"aXY"},
        {1, -1, u"aXY"},
        {4, 1,
         u"a\xD83D\xDE00"
         u"bXY"},
        {0, 0,
         u"XYa\xD83D\xDE00"
         u"b"},
    };
    for (const auto& c : cases) {
        std::u16string text = u"a\xD83D\xDE00"
                              u"b";
        Xtl::replaceCodePoints(text, c.offset, c.count, u"XY");
        EXPECT_EQ(text, c.result) << c.offset << "," << c.count;
    }

    // The backslashes are at units 1 and 5 and the pair at 3. The optional third argument is an
    // excluded end, so passing the last hit finds the one before it: 5 gives 1, and 1 gives -1.
    const std::u16string path = u"a\\b\xD83D\xDE00\\c";
    EXPECT_EQ(Xtl::findLastCodePoint(path, '\\'), 5);
    EXPECT_EQ(Xtl::findLastCodePoint(path, '\\', 5), 1);
    EXPECT_EQ(Xtl::findLastCodePoint(path, '\\', 1), -1);
    EXPECT_EQ(Xtl::findLastCodePoint(path, 0x1F600), 3);
    EXPECT_EQ(Xtl::findLastCodePoint(path, 0x1F600, 3), -1);
}

} // namespace XtlStringUtilTest_test
