// ShiftRight and ShiftLeft: how a count of any type, size and sign is reduced, and the values
// of the four shapes (32-bit signed and unsigned, 64-bit signed and unsigned).
#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ShiftCellsTest_test {

using namespace OperatorTest;

// The four limits give the tables edge operands: all bits set for the unsigned shapes, the sign
// bit alone for the signed ones.
constexpr uint64_t u64max = std::numeric_limits<uint64_t>::max();
constexpr uint32_t u32max = std::numeric_limits<uint32_t>::max();
constexpr int64_t i64min = std::numeric_limits<int64_t>::min();
constexpr int32_t i32min = std::numeric_limits<int32_t>::min();

// Makes the operator a piece of table data, so that one loop can run right and left shifts side by
// side.
enum class Dir { Right, Left };

// Applies the real operator between two Atoms, so the type of the count reaches the code under
// test unchanged; reducing the count here would hide what the tables check.
Atom shift(Dir dir, const Atom& value, const Atom& count)
{
    return dir == Dir::Right ? value >> count : value << count;
}

// Builds the failure text from both operands and the operator. Table rows share a single EXPECT
// line, so without this text a failure would not tell which value and count caused it.
std::string describe(Dir dir, const Atom& value, const Atom& count)
{
    return typed(value) + (dir == Dir::Right ? " >> " : " << ") + typed(count);
}

// The count table: 32-bit results shift by the count modulo 32, 64-bit results by the count
// modulo 256, all bits going out from 64 on. Only the count's low bits take part, so the
// count may come as any integer type, with anything in its upper bits.
TEST(ShiftCells, CountsReduceToTheirLowBitsWhateverTheirType)
{
    // Marks a 64-bit shift that moves every bit out. It is no shift count: each expected value
    // below tests for it before shifting, because shifting by a negative number is undefined in
    // C++.
    constexpr int allOut = -1;
    // Each row pairs a raw count with its two reductions. For 300, 300 mod 32 is 12 and 300 mod
    // 256 is 44. For -193 the low eight bits are 63, which gives 31 for 32-bit values and 63 for
    // 64-bit ones. For 129 the 32-bit shift is 1, while 129 itself is past 63 and so becomes
    // allOut.
    const struct {
        int32_t count;
        int by32;
        int by64;
    } rows[] = {
        {0, 0, 0},       {1, 1, 1},         {31, 31, 31},     {32, 0, 32},       {33, 1, 33},      {63, 31, 63},
        {64, 0, allOut}, {255, 31, allOut}, {256, 0, 0},      {300, 12, 44},     {-1, 31, allOut}, {-64, 0, allOut},
        {-193, 31, 63},  {-200, 24, 56},    {129, 1, allOut}, {-127, 1, allOut},
    };
    for (const auto& row : rows) {
        const int64_t upper = int64_t{0x5A} << 40; // a multiple of 256: the low bits stay
        // The same count in five integer types. The casts may change the number but not its low
        // eight bits: 300 becomes 44 as uint8_t, and -193 becomes 63. Both reductions depend on
        // those bits alone, so one row's by32 and by64 hold for all five. A new row must also fit
        // int16_t or at least keep its low eight bits there, as the narrowing does.
        const Atom counts[] = {
            Atom(row.count),
            Atom(static_cast<int16_t>(row.count)),
            Atom(static_cast<uint8_t>(row.count)),
            Atom(static_cast<int64_t>(row.count) + upper),
            Atom(static_cast<uint64_t>(static_cast<int64_t>(row.count) - upper)),
        };
        const int s32 = row.by32;
        const int s64 = row.by64;
        for (const Atom& count : counts) {
            // Expected values come from plain C++ shifts by the reduced count, which stays in the
            // defined range: s32 is 0 to 31, and s64 is below 64 once allOut is ruled out.
            // Negative results are built as a negated power of two: i32min shifted right by 31
            // gives -(1 << 0), that is -1. For i64min a shift of 0 is a case of its own, since 1
            // << 63 cannot be negated as an int64_t.
            const struct {
                Dir dir;
                Atom value;
                Atom expected;
            } cases[] = {
                {Dir::Left, Atom(int32_t{1}), Atom(static_cast<int32_t>(uint32_t{1} << s32))},
                {Dir::Right, Atom(uint32_t{0x80000000}), Atom(uint32_t{0x80000000} >> s32)},
                {Dir::Right, Atom(i32min), Atom(static_cast<int32_t>(-(int64_t{1} << (31 - s32))))},
                {Dir::Left, Atom(int64_t{1}),
                 Atom(s64 == allOut ? int64_t{0} : static_cast<int64_t>(uint64_t{1} << s64))},
                {Dir::Left, Atom(uint64_t{1}), Atom(s64 == allOut ? uint64_t{0} : uint64_t{1} << s64)},
                {Dir::Right, Atom(uint64_t{1} << 63), Atom(s64 == allOut ? uint64_t{0} : (uint64_t{1} << 63) >> s64)},
                {Dir::Right, Atom(i64min),
                 Atom(s64 == allOut ? int64_t{-1}
                      : s64 == 0    ? i64min
                                    : -(int64_t{1} << (63 - s64)))},
                {Dir::Right, Atom(int64_t{1} << 62),
                 Atom(s64 == allOut || s64 == 63 ? int64_t{0} : (int64_t{1} << 62) >> s64)},
            };
            for (const auto& c : cases) {
                // EXPECT rather than ASSERT lets the remaining combinations run after a mismatch,
                // so one run shows whether a single type, direction or count is affected.
                EXPECT_TRUE(sameAtom(shift(c.dir, c.value, count), c.expected)) << describe(c.dir, c.value, count);
            }
        }
    }
}

TEST(ShiftCells, ValuesOfEachShape)
{
    // Literal results, worked out independently of any shift expression for most rows. Right
    // shifts of negative numbers round down: -5 >> 1 is -3, not -2. Left shifts keep the low bits
    // of the result's width: uint16_t 65535 << 16 is 0xFFFF0000, which reads as -65536 in 32
    // signed bits.
    const struct {
        Dir dir;
        Atom value;
        // The count's type has no say in the result's type: int32_t 1024 shifted by the 64-bit
        // count 2^32 + 1 uses only the low bits, here 1, and stays an int32_t 512. A char16_t
        // count of 0x0101 is 257, so a 64-bit value moves by 1.
        Atom count;
        // Carries the widened type as well as the number: a bool, char or 16-bit value yields an
        // int32_t, so true >> false is expected as int32_t 1.
        Atom expected;
    } rows[] = {
        // 32-bit signed: small types widen by their own signedness, then shift arithmetically.
        {Dir::Right, Atom(int8_t{-128}), Atom(int32_t{1}), Atom(int32_t{-64})},
        {Dir::Right, Atom('\xF0'), Atom(int32_t{4}), Atom(int32_t{-1})},
        {Dir::Right, Atom(uint8_t{200}), Atom(int32_t{3}), Atom(int32_t{25})},
        {Dir::Right, Atom(u'\xFFFF'), Atom(int32_t{8}), Atom(int32_t{255})},
        {Dir::Right, Atom(true), Atom(true), Atom(int32_t{0})},
        {Dir::Right, Atom(true), Atom(false), Atom(int32_t{1})},
        {Dir::Right, Atom(int32_t{-8}), Atom(int32_t{1}), Atom(int32_t{-4})},
        {Dir::Right, Atom(int32_t{-5}), Atom(int32_t{1}), Atom(int32_t{-3})},
        {Dir::Right, Atom(int32_t{-1}), Atom(int32_t{31}), Atom(int32_t{-1})},
        {Dir::Right, Atom(int32_t{16}), Atom(int32_t{32}), Atom(int32_t{16})},
        {Dir::Right, Atom(int32_t{16}), Atom(int32_t{33}), Atom(int32_t{8})},
        {Dir::Right, Atom(int32_t{5}), Atom(int32_t{-1}), Atom(int32_t{0})},
        {Dir::Right, Atom(int32_t{5}), Atom('\xFF'), Atom(int32_t{0})},
        {Dir::Right, Atom(i32min), Atom(int32_t{-1}), Atom(int32_t{-1})},
        {Dir::Right, Atom(int32_t{1024}), Atom((int64_t{1} << 32) + 1), Atom(int32_t{512})},
        {Dir::Left, Atom(int8_t{-1}), Atom(int32_t{4}), Atom(int32_t{-16})},
        {Dir::Left, Atom('\x80'), Atom(int32_t{1}), Atom(int32_t{-256})},
        {Dir::Left, Atom(u'\x8000'), Atom(int32_t{1}), Atom(int32_t{65536})},
        {Dir::Left, Atom(uint16_t{65535}), Atom(int32_t{16}), Atom(int32_t{-65536})},
        {Dir::Left, Atom(int32_t{1}), Atom(int32_t{31}), Atom(i32min)},
        {Dir::Left, Atom(int32_t{1}), Atom(int32_t{32}), Atom(int32_t{1})},
        {Dir::Left, Atom(int32_t{3}), Atom(int32_t{33}), Atom(int32_t{6})},
        {Dir::Left, Atom(int32_t{1}), Atom(int32_t{-1}), Atom(i32min)},
        {Dir::Left, Atom(true), Atom(true), Atom(int32_t{2})},
        {Dir::Left, Atom(int8_t{-5}), Atom(false), Atom(int32_t{-5})},
        {Dir::Left, Atom(int32_t{1}), Atom((int64_t{1} << 32) + 1), Atom(int32_t{2})},
        // 32-bit unsigned: logical.
        {Dir::Right, Atom(u32max), Atom(int32_t{4}), Atom(uint32_t{268435455})},
        {Dir::Right, Atom(uint32_t{2147483648}), Atom(int32_t{31}), Atom(uint32_t{1})},
        {Dir::Right, Atom(uint32_t{2147483648}), Atom(int8_t{-1}), Atom(uint32_t{1})},
        {Dir::Left, Atom(u32max), Atom(int32_t{4}), Atom(uint32_t{4294967280})},
        // 64-bit signed: arithmetic to the right, the sign fill once every bit is out.
        {Dir::Right, Atom(int64_t{-256}), Atom(int32_t{4}), Atom(int64_t{-16})},
        {Dir::Right, Atom(int64_t{-1}), Atom(int32_t{63}), Atom(int64_t{-1})},
        {Dir::Right, Atom(i64min), Atom(int32_t{64}), Atom(int64_t{-1})},
        {Dir::Right, Atom(i64min), Atom(uint8_t{255}), Atom(int64_t{-1})},
        {Dir::Right, Atom(int64_t{5}), Atom(int32_t{64}), Atom(int64_t{0})},
        {Dir::Right, Atom(int64_t{5}), Atom(int32_t{256}), Atom(int64_t{5})},
        {Dir::Right, Atom(int64_t{1} << 44), Atom(int32_t{300}), Atom(int64_t{1})},
        {Dir::Right, Atom(int64_t{8}), Atom(int32_t{-1}), Atom(int64_t{0})},
        {Dir::Right, Atom(int64_t{-1}), Atom(int32_t{-1}), Atom(int64_t{-1})},
        {Dir::Left, Atom(int64_t{1}), Atom(int32_t{63}), Atom(i64min)},
        {Dir::Left, Atom(int64_t{1}), Atom(int32_t{255}), Atom(int64_t{0})},
        {Dir::Left, Atom(int64_t{1}), Atom(int32_t{256}), Atom(int64_t{1})},
        {Dir::Left, Atom(int64_t{1}), Atom(int32_t{300}), Atom(int64_t{1} << 44)},
        {Dir::Left, Atom(int64_t{1}), Atom(int32_t{-193}), Atom(i64min)},
        {Dir::Left, Atom(int64_t{-1}), Atom(int32_t{8}), Atom(int64_t{-256})},
        // 64-bit unsigned: logical.
        {Dir::Right, Atom(uint64_t{1} << 63), Atom(int32_t{63}), Atom(uint64_t{1})},
        {Dir::Right, Atom(u64max), Atom(int32_t{32}), Atom(uint64_t{4294967295})},
        {Dir::Right, Atom(u64max), Atom(int32_t{64}), Atom(uint64_t{0})},
        {Dir::Right, Atom(uint64_t{1}), Atom(int32_t{256}), Atom(uint64_t{1})},
        {Dir::Right, Atom(uint64_t{1024}), Atom(int16_t{261}), Atom(uint64_t{32})},
        {Dir::Right, Atom(uint64_t{1} << 40), Atom((uint64_t{1} << 32) + 8), Atom(uint64_t{1} << 32)},
        {Dir::Left, Atom(uint64_t{1}), Atom((uint64_t{1} << 32) + 3), Atom(uint64_t{8})},
        {Dir::Left, Atom(u64max), Atom(u'\x0101'), Atom(u64max - 1)},
    };
    // Lives across the whole loop, so the comparison after it covers the output of every shift in
    // the table.
    CerrCapture err;
    for (const auto& row : rows) {
        EXPECT_TRUE(sameAtom(shift(row.dir, row.value, row.count), row.expected))
            << describe(row.dir, row.value, row.count);
    }
    EXPECT_EQ(err.text(), "");
}

} // namespace ShiftCellsTest_test
