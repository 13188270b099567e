// Equal and Less over every pair of numeric types against an oracle of exact arithmetic.
#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <vector>

namespace EqualLessNumericTest_test {

using namespace OperatorTest;

using Int128 = __int128;

// One operand with the value the oracle uses for it. The integer flag tells which field counts:
// exact for integers, real for floating values; the other one is left at 0.
struct Sample {
    Atom atom;
    bool integer;
    Int128 exact;     // integers
    long double real; // floating values (a Float widened exactly)
};

template<class V>
Sample integer(V v)
{
    // A signed 128-bit integer holds the full range of both int64_t and uint64_t, so the cast
    // loses neither a sign nor a high bit.
    return {Atom(v), true, static_cast<Int128>(v), 0};
}
Sample boolean(bool v)
{
    return {Atom(v), true, v ? 1 : 0, 0};
}
Sample char8(int8_t v)
{
    // The expected value keeps the sign: char8(-23) is compared as -23, not as 233.
    return {Atom(static_cast<char>(v)), true, v, 0};
}
Sample char16(uint16_t v)
{
    return {Atom(static_cast<char16_t>(v)), true, v, 0};
}
Sample real(float v)
{
    return {Atom(v), false, 0, static_cast<long double>(v)};
}
Sample real(double v)
{
    return {Atom(v), false, 0, static_cast<long double>(v)};
}

template<class V>
constexpr V lo = std::numeric_limits<V>::min();
template<class V>
constexpr V hi = std::numeric_limits<V>::max();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<Sample> samples()
{
    // 2^53 + 1 is the first positive integer a double cannot hold, as 2^24 + 1 is for a float. The
    // list puts such values next to their rounded neighbours, so a comparison that rounds too
    // early gives a wrong answer.
    const int64_t p53 = int64_t{1} << 53;
    const uint64_t u53 = uint64_t{1} << 53;
    return {
        boolean(false),
        boolean(true),
        integer<int8_t>(lo<int8_t>),
        integer<int8_t>(-1),
        integer<int8_t>(0),
        integer<int8_t>(1),
        integer<int8_t>(hi<int8_t>),
        integer<int16_t>(lo<int16_t>),
        integer<int16_t>(-1),
        integer<int16_t>(0),
        integer<int16_t>(hi<int16_t>),
        integer<int32_t>(lo<int32_t>),
        integer<int32_t>(-1),
        integer<int32_t>(0),
        integer<int32_t>(1),
        integer<int32_t>(hi<int32_t>),
        integer<int32_t>((1 << 24) + 1),
        integer<int32_t>(1 << 24),
        integer<int64_t>(lo<int64_t>),
        integer<int64_t>(-1),
        integer<int64_t>(0),
        integer<int64_t>(1),
        integer<int64_t>(hi<int64_t>),
        integer<int64_t>(p53 + 1),
        integer<int64_t>(p53),
        integer<int64_t>((int64_t{1} << 62) + 1),
        integer<int64_t>(4294967295),
        integer<uint8_t>(0),
        integer<uint8_t>(1),
        integer<uint8_t>(233),
        integer<uint8_t>(hi<uint8_t>),
        integer<uint16_t>(0),
        integer<uint16_t>(1),
        integer<uint16_t>(hi<uint16_t>),
        integer<uint32_t>(0),
        integer<uint32_t>(1),
        integer<uint32_t>(2147483648u),
        integer<uint32_t>(hi<uint32_t>),
        integer<uint64_t>(0),
        integer<uint64_t>(1),
        integer<uint64_t>(u53 + 1),
        integer<uint64_t>(uint64_t{1} << 63),
        integer<uint64_t>((uint64_t{1} << 63) + 1),
        integer<uint64_t>(hi<uint64_t>),
        char8(0),
        char8(65),
        char8(-23),
        char8(-128),
        char8(127),
        char16(0),
        char16(65),
        char16(0x20AC),
        char16(0xFFFF),
        real(-std::numeric_limits<float>::infinity()),
        real(-0x1p63f),
        real(-1.0f),
        real(-0.0f),
        real(0.0f),
        real(0.5f),
        real(1.0f),
        real(0.1f),
        real(0x1p24f),
        real(0x1p31f),
        real(0x1p62f),
        real(0x1p63f),
        real(0x1p64f),
        real(std::numeric_limits<float>::infinity()),
        real(std::numeric_limits<float>::quiet_NaN()),
        real(-inf),
        real(-0x1p63),
        real(-23.0),
        real(-1.0),
        real(-0.0),
        real(0.0),
        real(0.1),
        real(0.5),
        real(1.0),
        real(233.0),
        real(4294967295.0),
        real(0x1p53),
        real(0x1p63),
        real(0x1p64),
        real(1e300),
        real(inf),
        real(nan),
    };
}

// The common type of two integer types (Bool, the characters and the 8/16-bit types are
// "small"), as the comparison operators promote them.
enum Common { S32, U32, S64, U64 };

// Row and column index into commonTable. A floating type would also fall to 0, so call this only
// for integer atoms, as oracle does.
int group(AtomType t)
{
    switch (t) {
    case AtomType::Int32: return 1;
    case AtomType::Uint32: return 2;
    case AtomType::Int64: return 3;
    case AtomType::Uint64: return 4;
    default: return 0;
    }
}

// Indexed by the groups of both operands and symmetric. Small with Uint32 gives U32, so -1 wraps
// there; Uint32 with Int64 gives S64, which holds both values unchanged.
constexpr Common commonTable[5][5] = {
    {S32, S32, U32, S64, U64}, {S32, S32, U32, S64, U64}, {U32, U32, U32, S64, U64},
    {S64, S64, S64, S64, U64}, {U64, U64, U64, U64, U64},
};

Int128 reduced(Int128 v, Common c)
{
    // Only the unsigned cases use the modulus. The signed common types return early, since they
    // already hold the value of both operands.
    const Int128 modulus = c == U32 ? (Int128{1} << 32) : (Int128{1} << 64);
    if (c == S32 || c == S64) {
        return v;
    }
    // The % operator keeps the sign of a negative operand, hence the added modulus: -1 in U32
    // gives -1, then 4294967295, and the second % leaves it there.
    return ((v % modulus) + modulus) % modulus;
}

// An integer's value against a floating one: exact, a Uint64 first rounded to double.
long double asReal(const Sample& s)
{
    if (s.atom.getType() == AtomType::Uint64) {
        // Rounding to double comes first, so 2^53 + 1 becomes 2^53 and 2^64 - 1 becomes 2^64.
        // Without this step the oracle would call those pairs unequal.
        return static_cast<long double>(static_cast<double>(static_cast<uint64_t>(s.exact)));
    }
    return static_cast<long double>(static_cast<int64_t>(s.exact)); // exact in the 64-bit significand
}

std::partial_ordering oracle(const Sample& a, const Sample& b)
{
    if (a.integer && b.integer) {
        const Common c = commonTable[group(a.atom.getType())][group(b.atom.getType())];
        const Int128 x = reduced(a.exact, c);
        const Int128 y = reduced(b.exact, c);
        return x < y   ? std::partial_ordering::less
               : x > y ? std::partial_ordering::greater
                       : std::partial_ordering::equivalent;
    }
    // Two Float atoms are compared on their stored payloads, with no widening.
    if (!a.integer && !b.integer && a.atom.getType() == AtomType::Float && b.atom.getType() == AtomType::Float) {
        return a.atom.payload<AtomType::Float>() <=> b.atom.payload<AtomType::Float>();
    }
    const long double x = a.integer ? asReal(a) : a.real;
    const long double y = b.integer ? asReal(b) : b.real;
    // A NaN on either side gives unordered, for which both == 0 and < 0 are false. The test then
    // expects neither Equal nor Less to hold.
    return x <=> y;
}

// Both loops run over the whole list, so a pair is met in both orders and a sample also meets
// itself, which covers NaN against the same NaN.
TEST(EqualLessNumeric, EveryPairOfNumericTypesAgreesWithExactArithmetic)
{
    const std::vector<Sample> all = samples();
    size_t pairs = 0;
    CerrCapture err;
    for (const Sample& a : all) {
        for (const Sample& b : all) {
            const std::partial_ordering expected = oracle(a, b);
            EXPECT_EQ(a.atom == b.atom, expected == 0) << typed(a.atom) << " == " << typed(b.atom);
            EXPECT_EQ(a.atom < b.atom, expected < 0) << typed(a.atom) << " < " << typed(b.atom);
            ++pairs;
        }
    }
    EXPECT_EQ(err.text(), "");
    // Guards against a list cut short: the count is the square of the number of samples, so at
    // least 78 are needed (78 * 78 = 6084).
    EXPECT_GT(pairs, 6000u);
}

} // namespace EqualLessNumericTest_test
