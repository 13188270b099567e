#include "Xtl/CharClass.h"

#include <gtest/gtest.h>

namespace XtlCharClassTest_test {

namespace C = Xtl::CharClass;

TEST(XtlCharClass, ClassBits)
{
    const struct {
        Xtl::CodePoint c;
        uint32_t bits;
    } cases[] = {
        {'a', C::alpha | C::lower | C::hexDigit},
        {'Z', C::alpha | C::upper},
        {'7', C::digit | C::hexDigit},
        {' ', C::space},
        {'\t', C::control | C::space},
        {0x7F, C::control},
        {'!', C::punctuation},
        {'+', C::symbol | C::math},
        {'$', C::symbol},
        {0x00DF, C::alpha | C::lower},
        {0x00AA, C::alpha | C::lower}, // feminine ordinal: Lowercase, not Ll
        {0x0660, C::digit},            // Arabic-Indic zero: a digit, no hex digit
        {0xFF21, C::alpha | C::upper | C::hexDigit},
        {0x2200, C::symbol | C::math},
        {0x3000, C::space},
        {0x0085, C::control | C::space},
        {0x4E2D, C::alpha},
        {0x2FA1D, C::alpha}, // the last entry
        {0x2FA1E, 0},        // beyond the table
        {0x10FFFF, 0},
        {0x0378, 0}, // unassigned
        // As Unicode 5.2 had them, not as later versions changed them:
        {0x180E, C::space}, // Mongolian vowel separator
        {0x13A0, C::alpha}, // Cherokee: no upper case yet
        {0x10D0, C::alpha}, // Georgian Mkhedruli: no lower case yet
        {0x20BA, 0},        // assigned in 6.2
        {0x1F600, 0},       // assigned in 6.1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Xtl::classOf(c.c), c.bits) << std::hex << "U+" << c.c;
    }
}

TEST(XtlCharClass, SingleBitTests)
{
    EXPECT_TRUE(Xtl::isAlpha(0x4E2D));
    EXPECT_FALSE(Xtl::isAlpha('1'));
    EXPECT_TRUE(Xtl::isLower(0x00E9));
    EXPECT_FALSE(Xtl::isLower(0x00C9));
    EXPECT_TRUE(Xtl::isSpace(0x2003));
    EXPECT_FALSE(Xtl::isSpace(0x200B)); // zero width space is no white space
    EXPECT_TRUE(Xtl::isDigit(0x0966));
    EXPECT_FALSE(Xtl::isDigit(0x00B2)); // superscript two is No, not Nd
    EXPECT_TRUE(Xtl::isClass(C::punctuation | C::symbol, '$'));
    EXPECT_FALSE(Xtl::isClass(C::punctuation | C::digit, '$'));
}

TEST(XtlCharClass, CaseTableRows)
{
    const struct {
        Xtl::CodePoint c;
        Xtl::CodePoint entry;
        Xtl::CodePoint upper;
    } cases[] = {
        {'a', 'A', 'A'},
        {'A', 'a', 'A'}, // the entry of an upper-case letter is its lower case
        {0x00E9, 0x00C9, 0x00C9},
        {0x00DF, 0x1E9E, 0x1E9E}, // sharp s
        {0x1E9E, 0x00DF, 0x1E9E},
        {0x03C2, 0x03C3, 0x03A3}, // final sigma gives sigma; its upper case is the capital
        {0x03C3, 0x03A3, 0x03A3},
        {0x017F, 's', 'S'},       // long s
        {0x00B5, 0x03BC, 0x039C}, // micro sign gives mu ...
        {0x03BC, 0x00B5, 0x039C}, // ... and mu gives the micro sign; both upper-case to capital mu
        {0x0345, 0x03B9, 0x0399},
        {0x03B9, 0x0345, 0x0399},
        {0x212A, 'k', 'K'},       // the Kelvin sign compares as K
        {0x01C5, 0x01C6, 0x01C4}, // a title-case letter upper-cases to its capital
        {0x03AC, 0x0386, 0x0386}, // accented Greek
        {0x0131, 0x0131, 0x0131}, // dotless i gives itself
        {0x0410, 0x0430, 0x0410}, // Cyrillic A
        {0x0430, 0x0410, 0x0410},
        {0x10428, 0x10400, 0x10400}, // Deseret, above the BMP
        {'1', '1', '1'},
        {0x4E2D, 0x4E2D, 0x4E2D},
        {0x30000, 0x30000, 0x30000}, // beyond the table
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Xtl::caseEntry(c.c), c.entry) << std::hex << "U+" << c.c;
        EXPECT_EQ(Xtl::toUpper(c.c), c.upper) << std::hex << "U+" << c.c;
    }
}

} // namespace XtlCharClassTest_test
