// The Less operator: its table of results by operand type, and the text rules.
#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace LessTest_test {

using namespace OperatorTest;

// One expectation: the value that lhs < rhs must give. Order matters, so a pair is often listed
// both ways round.
struct Row {
    Atom lhs;
    Atom rhs;
    bool less;
};

// Runs the rows under one capture, so a diagnostic from any of them fails the final check, while a
// wrong result is reported with both operands printed.
void checkRows(const std::vector<Row>& rows)
{
    CerrCapture err;
    for (const Row& row : rows) {
        EXPECT_EQ(row.lhs < row.rhs, row.less) << typed(row.lhs) << " < " << typed(row.rhs);
    }
    EXPECT_EQ(err.text(), "");
}

constexpr double inf = std::numeric_limits<double>::infinity();
const Atom nullText8 = Atom(static_cast<const char*>(nullptr));

// Integers follow the usual C++ conversions. Against Uint32, Int8 -1 becomes 4294967295, so 0 < -1
// holds; against Int64, Uint32 keeps its value, so 4294967295 < -1 does not. Char8 0xE9 counts as
// -23 and is below 16.
TEST(Less, NumbersOfMixedTypes)
{
    // The floating rows sit where rounding shows. 2^24 as a float is still below Int32 2^24 + 1,
    // and 2^53 is below Int64 2^53 + 1, but Uint64 2^53 + 1 rounds to 2^53 and compares equal. NaN
    // is never less, on either side.
    checkRows({
        {Atom(uint32_t{0}), Atom(int8_t{-1}), true},
        {Atom(int8_t{-1}), Atom(uint32_t{0}), false},
        {Atom(int32_t{-1}), Atom(uint32_t{4294967295u}), false},
        {Atom(uint32_t{4294967295u}), Atom(int32_t{-1}), false},
        {Atom(int32_t{-1}), Atom(int64_t{0}), true},
        {Atom(uint32_t{4294967295u}), Atom(int64_t{-1}), false},
        {Atom(int64_t{-1}), Atom(uint32_t{4294967295u}), true},
        {Atom(uint64_t{0}), Atom(int64_t{-1}), true},
        {Atom(int64_t{-1}), Atom(uint64_t{0}), false},
        {Atom(int8_t{-1}), Atom(std::numeric_limits<uint64_t>::max()), false},
        {Atom('\xE9'), Atom(uint8_t{16}), true},
        {Atom(int16_t{-1}), Atom(u'\0'), true},
        {Atom(u'\xFFFF'), Atom(int16_t{-1}), false},
        {Atom(true), Atom(int8_t{2}), true},
        {Atom(int8_t{-1}), Atom(false), true},
        {Atom(false), Atom(true), true},
        {Atom(true), Atom(false), false},
        {Atom(0x1p24f), Atom(int32_t{(1 << 24) + 1}), true},
        {Atom(0x1p53), Atom(int64_t{(int64_t{1} << 53) + 1}), true},
        {Atom(0x1p53), Atom(uint64_t{(uint64_t{1} << 53) + 1}), false},
        {Atom(std::numeric_limits<uint64_t>::max()), Atom(0x1p64f), false},
        {Atom(-std::numeric_limits<float>::infinity()), Atom(std::numeric_limits<int64_t>::min()), true},
        {Atom(std::numeric_limits<int64_t>::min()), Atom(-0x1p63), false},
        {Atom(std::numeric_limits<int64_t>::min()), Atom(-0x1p63 + 2048.0), true},
        {Atom(std::nan("")), Atom(std::nan("")), false},
        {Atom(std::nan("")), Atom(int32_t{1}), false},
        {Atom(int32_t{1}), Atom(std::nanf("")), false},
        {Atom(std::nan("")), Atom(inf), false},
        {Atom(-0.0), Atom(0.0), false},
        {Atom(0.0), Atom(-0.0), false},
        {Atom(-0.5), Atom(int8_t{0}), true},
        {Atom(int8_t{0}), Atom(-0.5), false},
        {Atom(int8_t{0}), Atom(0.5f), true},
    });
}

// One text operand is enough to compare both as texts, unit by unit and unsigned.
TEST(Less, TextsByUnsignedUnits)
{
    // Int32 10 becomes "10", below "9" because '1' < '9'. The double 1234567.0 becomes
    // "1.23457e+006", below "1234567" because '.' (0x2E) < '2' (0x32). Signed units would put 0xE9
    // before 'z'; unsigned ones put it after.
    checkRows({
        {Atom(int32_t{10}), Atom("9"), true},
        {Atom("10"), Atom("9"), true},
        {Atom(1234567.0), Atom("1234567"), true},
        {Atom("abc"), Atom("abcd"), true},
        {Atom("abcd"), Atom("abc"), false},
        {Atom("abc"), Atom("abc"), false},
        {Atom("B"), Atom("a"), true},
        {Atom("z"), Atom("\xE9"), true},
        {Atom(u"abc"), Atom("abd"), true},
        {nullText8, Atom(int32_t{0}), true},
        {Atom("\x80"), Atom("\x9F"), true},
        {Atom("\x80"), Atom(u"\x0178"), false}, // 0x80 widens to U+20AC
        {Atom(u"\xD800"), Atom(u"\xE000"), true},
        {Atom(u"\xFFFF"), Atom(u"\xD800"), false},
        {Atom('\xE9'), Atom("z"), false},
        {Atom('a'), Atom(u"b"), true},
        // A String8 without text orders as the empty text, in the stored-text cell too.
        {nullText8, Atom("a"), true},
        {Atom("a"), nullText8, false},
        {nullText8, nullText8, false},
        {Atom(static_cast<const char16_t*>(nullptr)), Atom(u"a"), true},
    });
}

} // namespace LessTest_test
