// Values of the arithmetic operators: operand widening, wrap-around, mirrored pairs, integer
// division and remainders, the floating rounding rule, and Add's texts.
#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <string>

namespace ArithmeticValuesTest_test {

using namespace OperatorTest;

using Op = Atom::Operator;

struct Case {
    Op op;
    Atom lhs;
    Atom rhs;
    Atom expected;
};

const char* wordOf(Op op)
{
    switch (op) {
    case Op::Add: return " + ";
    case Op::Subtract: return " - ";
    case Op::Multiply: return " * ";
    case Op::Divide: return " / ";
    default: break;
    }
    return " % ";
}

// Each result is compared by type and all eight payload bytes, so a 32-bit result with
// anything above its width, or a zero of the wrong sign, fails.
void expectAll(const Case* begin, const Case* end)
{
    for (const Case* c = begin; c != end; ++c) {
        CerrCapture err;
        const Atom result = apply(c->op, c->lhs, c->rhs);
        EXPECT_TRUE(sameAtom(result, c->expected)) << typed(c->lhs) << wordOf(c->op) << typed(c->rhs);
        EXPECT_EQ(err.text(), "") << typed(c->lhs) << wordOf(c->op) << typed(c->rhs);
    }
}

template<size_t N>
void expectAll(const Case (&cases)[N])
{
    expectAll(cases, cases + N);
}

constexpr int64_t two53 = int64_t{1} << 53;
constexpr float floatInf = std::numeric_limits<float>::infinity();
constexpr double doubleInf = std::numeric_limits<double>::infinity();

// Small types widen to a signed Int32 (Char8 signed, Char16 unsigned); 32-bit values widen to
// 64 bits by their own signedness; integer results wrap.
TEST(ArithmeticValues, IntegerSumsAndDifferences)
{
    const Case cases[] = {
        {Op::Add, Atom(true), Atom(true), Atom(int32_t{2})},
        {Op::Add, Atom('A'), Atom(int8_t{1}), Atom(int32_t{66})},
        {Op::Add, Atom(uint8_t{200}), Atom(uint8_t{100}), Atom(int32_t{300})},
        {Op::Add, Atom(uint8_t{255}), Atom(uint8_t{1}), Atom(int32_t{256})},
        {Op::Add, Atom(INT32_MAX), Atom(int32_t{1}), Atom(INT32_MIN)},
        {Op::Add, Atom(int8_t{-5}), Atom(uint32_t{3}), Atom(uint32_t{4294967294u})},
        {Op::Add, Atom(uint32_t{3}), Atom(int8_t{-5}), Atom(uint32_t{4294967294u})},
        {Op::Add, Atom(int64_t{-1}), Atom(uint32_t{1}), Atom(int64_t{0})},
        {Op::Add, Atom(int32_t{-1}), Atom(uint64_t{1}), Atom(uint64_t{0})},
        {Op::Add, Atom(static_cast<char>(0xC8)), Atom(int32_t{0}), Atom(int32_t{-56})},
        {Op::Add, Atom(u'\xFFF0'), Atom(int32_t{0}), Atom(int32_t{65520})},
        {Op::Add, Atom(UINT64_MAX), Atom(true), Atom(uint64_t{0})},
        {Op::Add, Atom(INT64_MAX), Atom(int64_t{1}), Atom(INT64_MIN)},
        {Op::Subtract, Atom(uint8_t{3}), Atom(uint8_t{5}), Atom(int32_t{-2})},
        {Op::Subtract, Atom(uint8_t{3}), Atom(uint8_t{200}), Atom(int32_t{-197})},
        {Op::Subtract, Atom(uint16_t{0}), Atom(uint16_t{1}), Atom(int32_t{-1})},
        {Op::Subtract, Atom(false), Atom(true), Atom(int32_t{-1})},
        {Op::Subtract, Atom('a'), Atom('A'), Atom(int32_t{32})},
        {Op::Subtract, Atom(int32_t{5}), Atom(uint32_t{7}), Atom(uint32_t{4294967294u})},
        {Op::Subtract, Atom(int64_t{-1}), Atom(uint32_t{1}), Atom(int64_t{-2})},
        {Op::Subtract, Atom(uint32_t{0}), Atom(uint32_t{1}), Atom(UINT32_MAX)},
        {Op::Subtract, Atom(uint32_t{0}), Atom(int32_t{1}), Atom(UINT32_MAX)},
        {Op::Subtract, Atom(int64_t{0}), Atom(uint32_t{1}), Atom(int64_t{-1})},
        {Op::Subtract, Atom(int64_t{0}), Atom(uint64_t{1}), Atom(UINT64_MAX)},
        {Op::Subtract, Atom(INT32_MIN), Atom(int32_t{1}), Atom(INT32_MAX)},
    };
    expectAll(cases);
}

TEST(ArithmeticValues, IntegerProducts)
{
    const Case cases[] = {
        {Op::Multiply, Atom(INT32_MAX), Atom(int32_t{2}), Atom(int32_t{-2})},
        {Op::Multiply, Atom(INT32_MIN), Atom(int32_t{-1}), Atom(INT32_MIN)},
        {Op::Multiply, Atom(uint8_t{200}), Atom(uint8_t{200}), Atom(int32_t{40000})},
        {Op::Multiply, Atom(int8_t{-128}), Atom(int8_t{-128}), Atom(int32_t{16384})},
        {Op::Multiply, Atom(uint16_t{65535}), Atom(uint16_t{65535}), Atom(int32_t{-131071})},
        {Op::Multiply, Atom(true), Atom(int16_t{-7}), Atom(int32_t{-7})},
        {Op::Multiply, Atom(false), Atom(true), Atom(int32_t{0})},
        {Op::Multiply, Atom(u'\xFFFF'), Atom(int8_t{-1}), Atom(int32_t{-65535})},
        {Op::Multiply, Atom(static_cast<char>(-1)), Atom(uint8_t{255}), Atom(int32_t{-255})},
        {Op::Multiply, Atom(int8_t{-1}), Atom(uint32_t{5}), Atom(uint32_t{4294967291u})},
        {Op::Multiply, Atom(uint32_t{65536}), Atom(uint32_t{65536}), Atom(uint32_t{0})},
        {Op::Multiply, Atom(int32_t{-1}), Atom(uint64_t{1}), Atom(UINT64_MAX)},
        {Op::Multiply, Atom(uint64_t{1} << 63), Atom(uint8_t{2}), Atom(uint64_t{0})},
        {Op::Multiply, Atom(UINT32_MAX), Atom(int64_t{-1}), Atom(int64_t{-4294967295})},
        {Op::Multiply, Atom(int32_t{-1}), Atom(int64_t{-1}), Atom(int64_t{1})},
        {Op::Multiply, Atom(INT64_MIN), Atom(int64_t{-1}), Atom(INT64_MIN)},
        {Op::Multiply, Atom(int64_t{1} << 32), Atom(int64_t{1} << 32), Atom(int64_t{0})},
    };
    expectAll(cases);
}

// Quotients truncate toward zero, remainders take the dividend's sign; an unsigned shape reads
// a negative small operand as a large value.
TEST(ArithmeticValues, IntegerQuotientsAndRemainders)
{
    const Case cases[] = {
        {Op::Divide, Atom(int32_t{7}), Atom(int32_t{-2}), Atom(int32_t{-3})},
        {Op::Divide, Atom(int32_t{-7}), Atom(int32_t{2}), Atom(int32_t{-3})},
        {Op::Divide, Atom(int8_t{-7}), Atom(int8_t{2}), Atom(int32_t{-3})},
        {Op::Divide, Atom(int8_t{-128}), Atom(int8_t{-1}), Atom(int32_t{128})},
        {Op::Divide, Atom(true), Atom(true), Atom(int32_t{1})},
        {Op::Divide, Atom(false), Atom(true), Atom(int32_t{0})},
        {Op::Divide, Atom(u'\xFFFF'), Atom(int8_t{-1}), Atom(int32_t{-65535})},
        {Op::Divide, Atom(static_cast<char>(-10)), Atom(uint8_t{3}), Atom(int32_t{-3})},
        {Op::Divide, Atom(int8_t{-1}), Atom(uint32_t{2}), Atom(uint32_t{2147483647})},
        {Op::Divide, Atom(uint32_t{7}), Atom(int32_t{-1}), Atom(uint32_t{0})},
        {Op::Divide, Atom(int32_t{-1}), Atom(uint64_t{2}), Atom(uint64_t{9223372036854775807u})},
        {Op::Divide, Atom(uint64_t{10}), Atom(int8_t{-1}), Atom(uint64_t{0})},
        {Op::Divide, Atom(int64_t{-7}), Atom(uint32_t{2}), Atom(int64_t{-3})},
        {Op::Divide, Atom(INT64_MIN), Atom(int64_t{-1}), Atom(INT64_MIN)},
        {Op::Modulus, Atom(int32_t{7}), Atom(int32_t{3}), Atom(int32_t{1})},
        {Op::Modulus, Atom(int32_t{-7}), Atom(int32_t{3}), Atom(int32_t{-1})},
        {Op::Modulus, Atom(int32_t{7}), Atom(int32_t{-3}), Atom(int32_t{1})},
        {Op::Modulus, Atom(int32_t{-7}), Atom(int32_t{-3}), Atom(int32_t{-1})},
        {Op::Modulus, Atom(int8_t{-7}), Atom(int8_t{2}), Atom(int32_t{-1})},
        {Op::Modulus, Atom(true), Atom(true), Atom(int32_t{0})},
        {Op::Modulus, Atom(static_cast<char>(0xFF)), Atom(u'\xFFFF'), Atom(int32_t{-1})},
        {Op::Modulus, Atom(uint16_t{65535}), Atom(int16_t{-2}), Atom(int32_t{1})},
        {Op::Modulus, Atom(int8_t{-1}), Atom(uint32_t{10}), Atom(uint32_t{5})},
        {Op::Modulus, Atom(uint32_t{10}), Atom(int8_t{-1}), Atom(uint32_t{10})},
        {Op::Modulus, Atom(int32_t{-7}), Atom(uint32_t{3}), Atom(uint32_t{0})},
        {Op::Modulus, Atom(int64_t{-7}), Atom(uint32_t{3}), Atom(int64_t{-1})},
        {Op::Modulus, Atom(UINT32_MAX), Atom(int64_t{10}), Atom(int64_t{5})},
        {Op::Modulus, Atom(int64_t{-7}), Atom(UINT32_MAX), Atom(int64_t{-7})},
        {Op::Modulus, Atom(INT64_MIN), Atom(int64_t{-1}), Atom(int64_t{0})},
        {Op::Modulus, Atom(INT32_MIN), Atom(int64_t{-1}), Atom(int64_t{0})},
        {Op::Modulus, Atom(int32_t{-1}), Atom(uint64_t{10}), Atom(uint64_t{5})},
        {Op::Modulus, Atom(INT64_MIN), Atom(uint64_t{10}), Atom(uint64_t{8})},
        {Op::Modulus, Atom(uint64_t{10}), Atom(int32_t{-1}), Atom(uint64_t{10})},
        {Op::Modulus, Atom(uint64_t{10}), Atom(int8_t{-3}), Atom(uint64_t{10})},
    };
    expectAll(cases);
}

// Floating results: integers enter exactly (Uint32 and Uint64 unsigned), a Float result is
// the double-precision result rounded once more, overflow gives an infinity of its sign.
TEST(ArithmeticValues, FloatingResults)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {Op::Add, Atom(uint32_t{1} << 31), Atom(0.5f), Atom(2147483648.0f)},
        {Op::Add, Atom(uint64_t{1} << 63), Atom(0.0), Atom(9223372036854775808.0)},
        {Op::Add, Atom(3.0e38f), Atom(3.0e38f), Atom(floatInf)},
        {Op::Add, Atom(0.5f), Atom(0.25), Atom(0.75)},
        {Op::Add, Atom(int32_t{1}), Atom(0.5f), Atom(1.5f)},
        {Op::Subtract, Atom(int32_t{2}), Atom(0.5), Atom(1.5)},
        {Op::Subtract, Atom(0.5), Atom(int32_t{2}), Atom(-1.5)},
        {Op::Subtract, Atom(1.0), Atom(int32_t{3}), Atom(-2.0)},
        {Op::Subtract, Atom(0.5f), Atom(0.25f), Atom(0.25f)},
        {Op::Subtract, Atom(int32_t{3}), Atom(0.5f), Atom(2.5f)},
        // 2^24 + 1 times 3 is 3 * 2^24 + 3, which rounds to 3 * 2^24 + 4 in single precision;
        // the Int32 rounded to a float first would give 3 * 2^24.
        {Op::Multiply, Atom(int32_t{(1 << 24) + 1}), Atom(3.0f), Atom(50331652.0f)},
        {Op::Multiply, Atom(UINT32_MAX), Atom(1.0), Atom(4294967295.0)},
        {Op::Multiply, Atom(UINT64_MAX), Atom(1.0f), Atom(18446744073709551616.0f)},
        {Op::Multiply, Atom(0.1f), Atom(10.0), Atom(1.0000000149011612)},
        {Op::Multiply, Atom(FLT_MAX), Atom(int8_t{2}), Atom(floatInf)},
        {Op::Multiply, Atom(FLT_MAX), Atom(2.0), Atom(6.805646932770577e38)},
        {Op::Multiply, Atom(0.0), Atom(doubleInf), Atom(nan)},
        {Op::Multiply, Atom(-0.0f), Atom(int32_t{5}), Atom(-0.0f)},
        {Op::Multiply, Atom(int32_t{0}), Atom(-1.0f), Atom(-0.0f)},
        {Op::Divide, Atom(int32_t{(1 << 24) + 1}), Atom(10.0f), Atom(1677721.75f)},
        {Op::Divide, Atom(UINT32_MAX), Atom(2.0), Atom(2147483647.5)},
        {Op::Divide, Atom(1.0f), Atom(int32_t{3}), Atom(0x1.555556p-2f)},
        {Op::Divide, Atom(1.0f), Atom(0.0f), Atom(floatInf)},
        {Op::Divide, Atom(-1.0f), Atom(0.0f), Atom(-floatInf)},
        {Op::Divide, Atom(0.0f), Atom(0.0f), Atom(std::numeric_limits<float>::quiet_NaN())},
        {Op::Divide, Atom(1.0), Atom(-0.0f), Atom(-doubleInf)},
        {Op::Divide, Atom(nan), Atom(int64_t{3}), Atom(nan)},
    };
    expectAll(cases);
}

// The exact value rounded once to 53 bits with no exponent limit, then to the result type: an
// Int64 takes part with all its bits (a Uint64 as the nearest double), and a product or
// quotient below the normal range is rounded to 53 bits before it is rounded to its
// subnormal place. Each case differs from what plain double arithmetic gives.
TEST(ArithmeticValues, FloatingResultsAreRoundedOnce)
{
    const Case cases[] = {
        // 3 * (2^53 + 1) = 3 * 2^53 + 3, to the nearest multiple of 4: 3 * 2^53 + 4.
        {Op::Multiply, Atom(two53 + 1), Atom(3.0), Atom(27021597764222980.0)},
        // The Uint64 enters as 2^53.
        {Op::Multiply, Atom(uint64_t(two53 + 1)), Atom(3.0), Atom(27021597764222976.0)},
        // (2^53 + 1) / 3 = 3002399751580331 exactly; 2^53 / 3 is nearest to ...330.5.
        {Op::Divide, Atom(two53 + 1), Atom(3.0), Atom(3002399751580331.0)},
        {Op::Divide, Atom(uint64_t(two53 + 1)), Atom(3.0), Atom(3002399751580330.5)},
        // 1 / (2^53 + 1) lies just below 2^-53: 2^-53 - 2^-106 (not 2^-53).
        {Op::Divide, Atom(1.0), Atom(two53 + 1), Atom(0x1.fffffffffffffp-54)},
        // 2^53 + 1.5 to the nearest multiple of 2 (the Int64 rounded first to 2^53 would
        // leave 2^53 + 0.5, which rounds to 2^53).
        {Op::Add, Atom(two53 + 1), Atom(0.5), Atom(9007199254740994.0)},
        {Op::Subtract, Atom(two53 + 1), Atom(-0.5), Atom(9007199254740994.0)},
        {Op::Subtract, Atom(0.5), Atom(-(two53 + 1)), Atom(9007199254740994.0)},
        // (1 + 2^-52) * 2^-600 times (2 - 2^-52) * 2^-476 is 2^-1075 + (2^52 - 1) * 2^-1180:
        // 53 bits make it 2^-1075, half the smallest subnormal, which rounds to even: +0.
        {Op::Multiply, Atom(0x1.0000000000001p-600), Atom(0x1.fffffffffffffp-476), Atom(0.0)},
        // A quotient just above a tie of the subnormal grid that 53 bits make the tie itself.
        {Op::Divide, Atom(0x1.b5dd02b08086fp-1022), Atom(0x1.f1ca27311d8a3p+0), Atom(0x0.e12e75367660ep-1022)},
        // 2^54 + 2 lies halfway between two doubles: the smallest subnormal added decides
        // upward, subtracted downward (the Int64 rounded first would go to even, 2^54).
        {Op::Add, Atom(2 * two53 + 2), Atom(0x1p-1074), Atom(18014398509481988.0)},
        {Op::Subtract, Atom(2 * two53 + 2), Atom(0x1p-1074), Atom(18014398509481984.0)},
        // A 64-bit integer operand beyond the range.
        {Op::Divide, Atom((int64_t{1} << 62) + 1), Atom(0x1p-1074), Atom(doubleInf)},
        {Op::Multiply, Atom(INT64_MIN + 1), Atom(-DBL_MAX), Atom(doubleInf)},
    };
    expectAll(cases);
}

// Add joins texts: the text of lhs, then that of rhs, as StringUtf16 when either operand is
// StringUtf16; numbers in their text form; no text reads as the empty text.
TEST(ArithmeticValues, AddJoinsTexts)
{
    const Atom noText8(static_cast<const char*>(nullptr));
    const Atom noText16(static_cast<const char16_t*>(nullptr));
    const Case cases[] = {
        {Op::Add, Atom(int32_t{5}), Atom("abc"), Atom("5abc")},
        {Op::Add, Atom("abc"), Atom(int32_t{5}), Atom("abc5")},
        {Op::Add, Atom(true), Atom(""), Atom("true")},
        {Op::Add, Atom(int8_t{65}), Atom(""), Atom("65")},
        {Op::Add, Atom('A'), Atom(""), Atom("A")},
        {Op::Add, Atom('\0'), Atom("x"), Atom("x")},
        {Op::Add, Atom(uint8_t{255}), Atom("|"), Atom("255|")},
        {Op::Add, Atom("-"), Atom(INT64_MIN), Atom("--9223372036854775808")},
        {Op::Add, Atom("a"), Atom(u"b"), Atom(u"ab")},
        {Op::Add, Atom(u"a"), Atom("b"), Atom(u"ab")},
        {Op::Add, Atom(u"x\xE9"), Atom(u"\x20AC"), Atom(u"x\xE9\x20AC")},
        {Op::Add, Atom(2.5), Atom(u"x"), Atom(u"2.5x")},
        {Op::Add, Atom(1234567.0), Atom(""), Atom("1.23457e+006")},
        {Op::Add, Atom(u'\xE9'), Atom(u""), Atom(u"\xE9")},
        {Op::Add, noText8, Atom(int32_t{1}), Atom("1")},
        {Op::Add, Atom(false), noText16, Atom(u"false")},
    };
    expectAll(cases);

    // Two atoms without text give an empty text of their own, not an absent one.
    const Atom joined = noText16 + noText16;
    ASSERT_EQ(joined.getType(), AtomType::StringUtf16);
    ASSERT_NE(joined.text16(), nullptr);
    EXPECT_EQ(joined.text16()[0], u'\0');

    // The result owns its copy: the operands are unchanged and share nothing with it.
    const Atom left("ab");
    const Atom right("cd");
    const Atom sum = left + right;
    EXPECT_NE(sum.text8(), left.text8());
    EXPECT_NE(sum.text8(), right.text8());
    EXPECT_EQ(left.getString8(), "ab");
    EXPECT_EQ(right.getString8(), "cd");
}

} // namespace ArithmeticValuesTest_test
