// The unary operators of atoms.
#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace OperatorUnaryTest_test {

using namespace OperatorTest;

// Shorthand for the integer limits in the tables below. For a floating type min() would be the
// smallest positive normal value, not the lowest.
template<class V>
constexpr V lo = std::numeric_limits<V>::min();
template<class V>
constexpr V hi = std::numeric_limits<V>::max();
const uint8_t blobByte = 0x0F;

TEST(OperatorUnary, Complement)
{
    // Operands that complement hands back unchanged, type included: Empty, the floating types,
    // texts, a Blob and an atom with an unknown type code.
    const Atom same[] = {Atom(),
                         Atom(2.5),
                         Atom(1.5f),
                         Atom("ab"),
                         Atom(u"ab"),
                         Atom(Bit::Buffer(&blobByte, 0, 8)),
                         Atom::prototype(static_cast<AtomType>(33))};
    // Types narrower than 32 bits are widened with zeros and give Int32: Int8 -1 is read as 255,
    // and ~255 = -256, the same as for Uint8 255. Signed 32 and 64-bit operands give the unsigned
    // type of their width, and Bool simply flips.
    const struct {
        Atom operand;
        Atom expected;
    } cases[] = {
        {Atom(true), Atom(false)},
        {Atom(int8_t{-1}), Atom(int32_t{-256})},
        {Atom(uint8_t{255}), Atom(int32_t{-256})},
        {Atom(uint8_t{0}), Atom(int32_t{-1})},
        {Atom('\x80'), Atom(int32_t{-129})},
        {Atom(int16_t{-1}), Atom(int32_t{-65536})},
        {Atom(u'\x0001'), Atom(int32_t{-2})},
        {Atom(int32_t{0}), Atom(uint32_t{4294967295u})},
        {Atom(uint32_t{1}), Atom(uint32_t{4294967294u})},
        {Atom(int64_t{0}), Atom(hi<uint64_t>)},
        {Atom(hi<uint64_t>), Atom(uint64_t{0})},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(sameAtom(~c.operand, c.expected)) << typed(c.operand);
    }
    for (const Atom& atom : same) {
        EXPECT_TRUE(sameAtom(~atom, atom)) << typed(atom);
    }
}

TEST(OperatorUnary, Negation)
{
    // Here narrow operands keep their sign when widened to Int32, unlike in complement: Char8 0xFF
    // is -1 and gives 1, and Int8 -128 gives 128 without wrapping. Wider integers keep their type
    // and wrap, so the Int32 minimum is its own negation and Uint32 1 gives 4294967295.
    const struct {
        Atom operand;
        Atom expected;
    } cases[] = {
        {Atom(true), Atom(int32_t{-1})},
        {Atom(uint8_t{1}), Atom(int32_t{-1})},
        {Atom(uint16_t{65535}), Atom(int32_t{-65535})},
        {Atom(u'\xFFFF'), Atom(int32_t{-65535})},
        {Atom(int8_t{-128}), Atom(int32_t{128})},
        {Atom('\xFF'), Atom(int32_t{1})},
        {Atom(int32_t{lo<int32_t>}), Atom(int32_t{lo<int32_t>})},
        {Atom(uint32_t{1}), Atom(uint32_t{4294967295u})},
        {Atom(lo<int64_t>), Atom(lo<int64_t>)},
        {Atom(int64_t{5}), Atom(int64_t{-5})},
        {Atom(uint64_t{1}), Atom(hi<uint64_t>)},
        {Atom(0.0), Atom(-0.0)},
        {Atom(-1.5f), Atom(1.5f)},
        {Atom("ab"), Atom("ab")},
        {Atom(), Atom()},
    };
    for (const auto& c : cases) {
        // sameAtom compares payload bytes, so -0.0 and 0.0 count as different and the sign of zero
        // is really checked.
        EXPECT_TRUE(sameAtom(-c.operand, c.expected)) << typed(c.operand);
    }
}

TEST(OperatorUnary, IncrementAndDecrementWrapInPlace)
{
    // The type is kept, so narrow integers wrap at their own width: Int8 127 + 1 = -128. Bool true
    // becomes false both ways, Uint64 4294967295 must carry into its upper half, floats move by
    // 1.0, and texts and Empty do not change.
    const struct {
        Atom start;
        Atom incremented;
        Atom decremented;
    } cases[] = {
        {Atom(true), Atom(false), Atom(false)},
        {Atom(int8_t{127}), Atom(int8_t{-128}), Atom(int8_t{126})},
        {Atom(int8_t{-128}), Atom(int8_t{-127}), Atom(int8_t{127})},
        {Atom(uint16_t{65535}), Atom(uint16_t{0}), Atom(uint16_t{65534})},
        {Atom(uint16_t{0}), Atom(uint16_t{1}), Atom(uint16_t{65535})},
        {Atom(hi<int32_t>), Atom(lo<int32_t>), Atom(hi<int32_t> - 1)},
        {Atom(uint64_t{4294967295u}), Atom(uint64_t{4294967296u}), Atom(uint64_t{4294967294u})},
        {Atom(int64_t{0}), Atom(int64_t{1}), Atom(int64_t{-1})},
        {Atom(hi<uint64_t>), Atom(uint64_t{0}), Atom(hi<uint64_t> - 1)},
        {Atom('\x7F'), Atom('\x80'), Atom('\x7E')},
        {Atom(u'\xFFFF'), Atom(u'\0'), Atom(u'\xFFFE')},
        {Atom(0.5), Atom(1.5), Atom(-0.5)},
        {Atom(0.25f), Atom(1.25f), Atom(-0.75f)},
        {Atom("ab"), Atom("ab"), Atom("ab")},
        {Atom(), Atom(), Atom()},
    };
    for (const auto& c : cases) {
        // Each of the four forms works on its own copy, because each one modifies its operand.
        Atom up = c.start;
        EXPECT_TRUE(sameAtom(++up, c.incremented)) << typed(c.start);
        Atom down = c.start;
        EXPECT_TRUE(sameAtom(--down, c.decremented)) << typed(c.start);
        Atom postUp = c.start;
        // The postfix forms must return the value from before the step; the check after it shows
        // that the atom itself has moved on.
        EXPECT_TRUE(sameAtom(postUp++, c.start)) << typed(c.start);
        EXPECT_TRUE(sameAtom(postUp, c.incremented)) << typed(c.start);
        Atom postDown = c.start;
        EXPECT_TRUE(sameAtom(postDown--, c.start)) << typed(c.start);
        EXPECT_TRUE(sameAtom(postDown, c.decremented)) << typed(c.start);
    }
}

} // namespace OperatorUnaryTest_test
