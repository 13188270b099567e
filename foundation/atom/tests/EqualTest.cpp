// The Equal operator: its table of results by operand type, the text rules, and text atoms that hold no text.
#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace EqualTest_test {

using namespace OperatorTest;

constexpr uint64_t u64max = std::numeric_limits<uint64_t>::max();
constexpr uint32_t u32max = std::numeric_limits<uint32_t>::max();
// The casts give the null pointers a narrow and a wide character type, which a bare nullptr would
// not carry.
const Atom nullText8 = Atom(static_cast<const char*>(nullptr));
const Atom nullText16 = Atom(static_cast<const char16_t*>(nullptr));

struct Row {
    Atom lhs;
    Atom rhs;
    bool equal;
};

// Equal is symmetric: each row is checked in both orders.
void checkRows(const std::vector<Row>& rows)
{
    // One capture spans all the rows, and its text must still be empty after the last comparison.
    CerrCapture err;
    for (const Row& row : rows) {
        EXPECT_EQ(row.lhs == row.rhs, row.equal) << typed(row.lhs) << " == " << typed(row.rhs);
        EXPECT_EQ(row.rhs == row.lhs, row.equal) << typed(row.rhs) << " == " << typed(row.lhs);
    }
    EXPECT_EQ(err.text(), "");
}

// Integers meet in their common type. Int8 -1 and Uint8 255 both fit a signed 32-bit integer and
// differ, while Int32 -1 against Uint32 max wraps to 4294967295 and matches. Uint32 max against
// Int64 -1 differs again, as 64 signed bits hold both.
TEST(Equal, IntegersOfMixedSignednessAndFloatingValues)
{
    // In the floating rows an Int64 of 2^53 + 1 stays exact and differs from 0x1p53, but a Uint64
    // of the same value is rounded to double first and matches. 0.1f widened to double is not the
    // double 0.1.
    checkRows({
        {Atom(int8_t{-1}), Atom(uint8_t{255}), false},
        {Atom(int8_t{-1}), Atom(uint16_t{65535}), false},
        {Atom(int8_t{-1}), Atom(u32max), true},
        {Atom(int16_t{-1}), Atom(uint16_t{65535}), false},
        {Atom(int16_t{-1}), Atom(u32max), true},
        {Atom(int32_t{-1}), Atom(u64max), true},
        {Atom(int64_t{-1}), Atom(u64max), true},
        {Atom(u32max), Atom(int64_t{-1}), false},
        {Atom(u32max), Atom(int64_t{4294967295}), true},
        {Atom('\xE9'), Atom(uint8_t{233}), false},
        {Atom('\xE9'), Atom(int32_t{-23}), true},
        {Atom(u'\xFFFF'), Atom(int16_t{-1}), false},
        {Atom(u'\xFFFF'), Atom(uint16_t{65535}), true},
        {Atom('A'), Atom(int32_t{65}), true},
        {Atom(true), Atom(int32_t{1}), true},
        {Atom(true), Atom(int32_t{2}), false},
        {Atom(true), Atom(1.0), true},
        {Atom(int32_t{(1 << 24) + 1}), Atom(0x1p24f), false},
        {Atom(int32_t{2147483647}), Atom(2147483648.0f), false},
        {Atom(int64_t{(int64_t{1} << 53) + 1}), Atom(0x1p53), false},
        {Atom(int64_t{(int64_t{1} << 62) + 1}), Atom(0x1p62f), false},
        {Atom(uint64_t{(uint64_t{1} << 53) + 1}), Atom(0x1p53), true},
        {Atom(uint64_t{(uint64_t{1} << 53) + 1}), Atom(0x1p53f), true},
        {Atom(u64max), Atom(0x1p64), true},
        {Atom(0.1f), Atom(0.1), false},
        {Atom(std::nan("")), Atom(std::nan("")), false},
        {Atom(0.0), Atom(-0.0), true},
        {Atom(std::numeric_limits<double>::infinity()), Atom(std::numeric_limits<float>::infinity()), true},
    });
}

// A value that is not text is compared through its own text, not by parsing the other side. Int32
// 5 therefore equals "5" but neither "05" nor " 5", and true equals "true" but not "1", although
// it equals the Int32 1.
TEST(Equal, TextRules)
{
    // A Double's text has six significant digits and a three-digit exponent, so 1234567.0 matches
    // "1.23457e+006" only. The null character gives the empty text, and the euro sign U+20AC pairs
    // with the narrow byte 0x80.
    checkRows({
        {Atom(true), Atom("true"), true},
        {Atom(true), Atom("True"), false},
        {Atom(true), Atom("1"), false},
        {Atom(int32_t{5}), Atom("5"), true},
        {Atom(int32_t{5}), Atom("05"), false},
        {Atom(int32_t{5}), Atom(" 5"), false},
        {Atom(int32_t{5}), Atom(u"5"), true},
        {Atom(0.5), Atom("0.5"), true},
        {Atom(1234567.0), Atom("1234567"), false},
        {Atom(1234567.0), Atom("1.23457e+006"), true},
        {Atom('A'), Atom("A"), true},
        {Atom(u'A'), Atom("A"), true},
        {Atom('\0'), Atom(""), true},
        {Atom(u'\x20AC'), Atom("\x80"), true},
        {Atom("abc"), Atom(u"abc"), true},
        {Atom("ABC"), Atom("abc"), false},
        {Atom("abc"), Atom("abc"), true},
        {Atom(u"abc"), Atom(u"abd"), false},
        {Atom("\x80"), Atom(u"\x20AC"), true}, // the narrow text widened
        {Atom("\x80"), Atom(u"\x0080"), false},
        {nullText8, Atom(int32_t{0}), false},
        {nullText8, Atom(u""), true},
    });
}

// A text atom that holds no text reads as the empty text in every cell, the two stored-text
// cells included.
TEST(Equal, TextAtomsWithoutTextAreEmptyTexts)
{
    // The rows mix null text with empty and non-empty text in both widths, and the last one sets a
    // wide null against a narrow null.
    checkRows({
        {nullText8, nullText8, true},
        {nullText8, Atom(""), true},
        {nullText8, Atom("a"), false},
        {nullText16, nullText16, true},
        {nullText16, Atom(u""), true},
        {nullText16, Atom(u"a"), false},
        {nullText16, nullText8, true},
    });
}

} // namespace EqualTest_test
