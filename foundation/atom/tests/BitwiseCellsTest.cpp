// The shift and bitwise operators (ShiftRight, ShiftLeft, BinaryAnd, BinaryOr, BinaryXor):
// result types of every pair, refused pairs, payload hygiene, and the values of And, Or, Xor.
#include "Lang/Private/Operator.h"

#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace BitwiseCellsTest_test {

using namespace OperatorTest;

using Op = Atom::Operator;

// The constants carry their type on purpose: the argument's type decides what kind of atom is
// built, so Atom(u32max) is a Uint32 operand, while the literal 4294967295 would have a 64-bit
// signed type on its own.
constexpr uint64_t u64max = std::numeric_limits<uint64_t>::max();
constexpr uint32_t u32max = std::numeric_limits<uint32_t>::max();
constexpr int64_t i64min = std::numeric_limits<int64_t>::min();
constexpr int32_t i32min = std::numeric_limits<int32_t>::min();

// Both tests that walk the matrices loop over this list. An operator added here also needs a
// decision in matrixOf, which sends everything except the two shifts to bitwiseMatrix.
const Op operators[] = {Op::ShiftRight, Op::ShiftLeft, Op::BinaryAnd, Op::BinaryOr, Op::BinaryXor};

// The value types in table order; the matrices below list rows and columns in this order.
const AtomType valueTypes[15] = {AtomType::Bool,   AtomType::Int8,    AtomType::Int16,      AtomType::Int32,
                                 AtomType::Int64,  AtomType::Uint8,   AtomType::Uint16,     AtomType::Uint32,
                                 AtomType::Uint64, AtomType::Char8,   AtomType::Char16,     AtomType::Float,
                                 AtomType::Double, AtomType::String8, AtomType::StringUtf16};

// Result types: i Int32, u Uint32, I Int64, U Uint64, - refused (Empty).
// Columns: Bool Int8 Int16 Int32 Int64 Uint8 Uint16 Uint32 Uint64 Char8 Char16 Float Double
// String8 StringUtf16.
const char* const shiftMatrix[15] = {
    "iiiiiiiiiii----", // Bool
    "iiiiiiiiiii----", // Int8
    "iiiiiiiiiii----", // Int16
    "iiiiiiiiiii----", // Int32
    "IIIIIIIIIII----", // Int64
    "iiiiiiiiiii----", // Uint8
    "iiiiiiiiiii----", // Uint16
    "uuuuuuuuuuu----", // Uint32
    "UUUUUUUUUUU----", // Uint64
    "iiiiiiiiiii----", // Char8
    "iiiiiiiiiii----", // Char16
    "---------------", // Float
    "---------------", // Double
    "---------------", // String8
    "---------------", // StringUtf16
};

const char* const bitwiseMatrix[15] = {
    "iiiiIiiuUii----", // Bool
    "iiiiIiiuUii----", // Int8
    "iiiiIiiuUii----", // Int16
    "iiiiIiiuUii----", // Int32
    "IIIIIIIIUII----", // Int64
    "iiiiIiiuUii----", // Uint8
    "iiiiIiiuUii----", // Uint16
    "uuuuIuuuUuu----", // Uint32
    "UUUUUUUUUUU----", // Uint64
    "iiiiIiiuUii----", // Char8
    "iiiiIiiuUii----", // Char16
    "---------------", // Float
    "---------------", // Double
    "---------------", // String8
    "---------------", // StringUtf16
};

// Returns a pointer to the first row, so matrixOf(op)[row][column] picks a row string and then one
// letter of it. Both indexes follow the order of valueTypes.
const char* const* matrixOf(Op op)
{
    return op == Op::ShiftRight || op == Op::ShiftLeft ? shiftMatrix : bitwiseMatrix;
}

// Translates a result type into the alphabet of the matrices. The '?' occurs in neither matrix, so
// a result of another type, such as Bool or Float, fails the comparison instead of matching by
// accident.
char letterOf(AtomType type)
{
    switch (type) {
    case AtomType::Int32: return 'i';
    case AtomType::Uint32: return 'u';
    case AtomType::Int64: return 'I';
    case AtomType::Uint64: return 'U';
    case AtomType::Empty: return '-';
    default: return '?';
    }
}

// Width in bytes of an integer type's own value. The default of 1 is right for Bool, Int8, Uint8
// and Char8; it means nothing for floating or text types, so callers must stay within the first
// eleven entries of valueTypes.
size_t widthOf(AtomType type)
{
    switch (type) {
    case AtomType::Int16:
    case AtomType::Uint16:
    case AtomType::Char16: return 2;
    case AtomType::Int32:
    case AtomType::Uint32: return 4;
    case AtomType::Int64:
    case AtomType::Uint64: return 8;
    default: return 1;
    }
}

// An integer operand of the type whose own bytes are the low bytes of `bits` (a Bool: its
// lowest bit) and whose other payload bytes all hold `fill`.
Atom operand(AtomType type, uint64_t bits, uint8_t fill)
{
    Atom atom = Atom::prototype(type);
    unsigned char bytes[8];
    // The fill must come first: it covers all eight bytes, and the copy of the operand's own bytes
    // below then replaces just the low ones. In the opposite order the fill would wipe out the
    // value.
    std::memset(bytes, fill, sizeof bytes);
    // A Bool byte may hold just 0 or 1, so the pattern is cut to its lowest bit:
    // 0xF0E1D2C3B4A59681 becomes true.
    if (type == AtomType::Bool) {
        bits &= 1;
    }
    // Taking the first bytes of bits as its low bytes assumes a little-endian machine. For an
    // Int16 and the pattern ending in 9681 the bytes 81 96 are copied, which read back as 0x9681,
    // or -27007.
    std::memcpy(bytes, &bits, widthOf(type));
    // All eight bytes are written, whatever the type's width, because the bytes past that width
    // are what the payload test wants to control.
    std::memcpy(atom.valuePointer(), bytes, sizeof bytes);
    return atom;
}

// Bytes 4 to 7 are the upper half of the payload on a little-endian machine. A 32-bit result that
// was sign-extended on writing, such as -1 stored as eight FF bytes, would fail here.
bool upperHalfZero(const Atom& atom)
{
    const unsigned char zero[4] = {};
    return std::memcmp(static_cast<const unsigned char*>(atom.valuePointer()) + 4, zero, 4) == 0;
}

// One expectation of the And, Or and Xor table. The test applies each row in both operand orders
// against the same expected atom, so a shift, which is not commutative, does not belong in such a
// row.
struct Row {
    Op op;
    Atom lhs;
    Atom rhs;
    Atom expected;
};

// Every pair of value types through the front-end: the result type of the matrix, silently,
// or for a refused pair exactly one "Invalid:" line naming the left operand first, and Empty.
TEST(BitwiseCells, ResultTypeOfEveryPairAndTheLineOfEveryRefusedPair)
{
    // Five operators times 15 by 15 types make 1125 pairs, each with a trace naming the operator
    // and both operands, since a bare letter mismatch would not tell which pair failed.
    for (Op op : operators) {
        for (size_t row = 0; row < 15; ++row) {
            for (size_t column = 0; column < 15; ++column) {
                const Atom lhs = sampleOf(Lang::typeIndex(valueTypes[row]));
                const Atom rhs = sampleOf(Lang::typeIndex(valueTypes[column]));
                SCOPED_TRACE(std::string(Lang::operatorName(op)) + "(" + typed(lhs) + ", " + typed(rhs) + ")");
                // The capture is created inside the innermost loop and before apply, so its text
                // holds the output of this one pair and nothing left over from the previous one.
                CerrCapture err;
                const Atom result = apply(op, lhs, rhs);
                const char expected = matrixOf(op)[row][column];
                EXPECT_EQ(letterOf(result.getType()), expected);
                if (expected == '-') {
                    // Comparing the whole captured text, not searching in it, is what proves that
                    // there is one line and no second message.
                    EXPECT_EQ(err.text(), std::string("Invalid: ") + Lang::operatorName(op) + "(" + typed(lhs) + ", " +
                                              typed(rhs) + ")\n");
                    EXPECT_TRUE(sameAtom(result, Atom()));
                } else {
                    EXPECT_EQ(err.text(), "");
                }
            }
        }
    }
}

TEST(BitwiseCells, RefusedPairsWriteTheirExactLine)
{
    // The matrix test builds its expected lines with typed(), so these literals pin the type names
    // and number formats independently of that helper. A float 1.0f prints as 1, for example, and
    // the two BinaryOr rows with 5 and 1.5 show that swapping the operands swaps the text.
    const struct {
        Op op;
        Atom lhs;
        Atom rhs;
        const char* line;
    } cases[] = {
        {Op::ShiftRight, Atom(int32_t{5}), Atom(1.0f), "Invalid: ShiftRight(int: 5, float: 1)\n"},
        {Op::ShiftLeft, Atom("abc"), Atom(int32_t{1}), "Invalid: ShiftLeft(String8: abc, int: 1)\n"},
        {Op::BinaryAnd, Atom(2.5), Atom(int64_t{3}), "Invalid: BinaryAnd(double: 2.5, __int64: 3)\n"},
        {Op::BinaryAnd, Atom("a"), Atom("b"), "Invalid: BinaryAnd(String8: a, String8: b)\n"},
        {Op::BinaryOr, Atom(int32_t{5}), Atom(1.5f), "Invalid: BinaryOr(int: 5, float: 1.5)\n"},
        {Op::BinaryOr, Atom(1.5f), Atom(int32_t{5}), "Invalid: BinaryOr(float: 1.5, int: 5)\n"},
        {Op::BinaryOr, Atom("a"), Atom(u"b"), "Invalid: BinaryOr(String8: a, Lang::StringUtf16: b)\n"},
        {Op::BinaryXor, Atom(uint16_t{7}), Atom(0.5), "Invalid: BinaryXor(unsigned short: 7, double: 0.5)\n"},
    };
    for (const auto& c : cases) {
        CerrCapture err;
        const Atom result = apply(c.op, c.lhs, c.rhs);
        EXPECT_EQ(err.text(), c.line);
        EXPECT_TRUE(sameAtom(result, Atom())) << c.line;
    }
}

// Bytes of an operand's payload beyond its type's width change nothing, and a 32-bit result
// leaves the upper half of its payload zero: every computing pair of every operator.
TEST(BitwiseCells, OnlyTheOperandsOwnBytesCountAndThirtyTwoBitResultsHaveAZeroUpperHalf)
{
    // The first two patterns are each other's swap. The third makes widths and signs matter:
    // 0xFFFF8003 is -32765 as Int32 and as Int16 but 3 as Int8, and 0xFF on the right is -1 as
    // Int8 but 255 as Uint8. For the shifts it also brings counts far beyond the operand's width.
    const uint64_t patterns[][2] = {
        {0xF0E1D2C3B4A59681, 0x0123456789ABCD05},
        {0x0123456789ABCD05, 0xF0E1D2C3B4A59681},
        {0x00000000FFFF8003, 0x00000000000000FF},
    };
    for (Op op : operators) {
        // The bound 11 takes Bool to Char16, the types both matrices accept. The entries after
        // them are refused and cannot be built by operand().
        for (size_t row = 0; row < 11; ++row) {
            for (size_t column = 0; column < 11; ++column) {
                for (const auto& bits : patterns) {
                    const Atom lhs = operand(valueTypes[row], bits[0], 0);
                    const Atom rhs = operand(valueTypes[column], bits[1], 0);
                    SCOPED_TRACE(std::string(Lang::operatorName(op)) + "(" + typed(lhs) + ", " + typed(rhs) + ")");
                    // The result with zero filler bytes serves as the reference for the two other
                    // fills.
                    const Atom clean = apply(op, lhs, rhs);
                    if (clean.getType() == AtomType::Int32 || clean.getType() == AtomType::Uint32) {
                        EXPECT_TRUE(upperHalfZero(clean));
                    }
                    // Two fills are needed because 0xFF alone could hide a fault: it equals the
                    // sign extension of a negative value, so reading four bytes of a negative Int8
                    // would still give the right number. 0x5A matches neither sign nor zero
                    // extension.
                    for (uint8_t fill : {uint8_t{0xFF}, uint8_t{0x5A}}) {
                        EXPECT_TRUE(sameAtom(apply(op, operand(valueTypes[row], bits[0], fill),
                                                   operand(valueTypes[column], bits[1], fill)),
                                             clean));
                    }
                }
            }
        }
    }
}

// And, Or and Xor give the same type and bits for a pair and its mirror: each row is checked
// in both orders.
TEST(BitwiseCells, AndOrXorWidenEachOperandByItsOwnType)
{
    // Each operand is widened by its own signedness before the bits are combined. Char8 counts as
    // signed: '\x80' becomes 0xFFFFFF80, and And with 0xFFFF leaves 0xFF80, or 65408. Char16
    // counts as unsigned, so u'\xFFFF' Or 0 is 65535, not -1. Uint32 is zero-extended against
    // Int64, which turns u32max And -1 into 4294967295, while Int32 min is sign-extended against
    // Uint64, giving 0xFFFFFFFF80000001 when Or'ed with 1.
    const Row rows[] = {
        // And
        {Op::BinaryAnd, Atom(true), Atom(true), Atom(int32_t{1})},
        {Op::BinaryAnd, Atom('\x80'), Atom(uint16_t{0xFFFF}), Atom(int32_t{65408})},
        {Op::BinaryAnd, Atom(u'\xFFFF'), Atom(int16_t{-1}), Atom(int32_t{65535})},
        {Op::BinaryAnd, Atom(int32_t{-1}), Atom(int32_t{-1}), Atom(int32_t{-1})},
        {Op::BinaryAnd, Atom(int32_t{-256}), Atom(u32max), Atom(uint32_t{4294967040})},
        {Op::BinaryAnd, Atom(int8_t{-1}), Atom(uint32_t{0x89ABCDEF}), Atom(uint32_t{0x89ABCDEF})},
        {Op::BinaryAnd, Atom(u32max), Atom(int64_t{-1}), Atom(int64_t{4294967295})},
        {Op::BinaryAnd, Atom(uint16_t{0xFFFF}), Atom(int64_t{-1}), Atom(int64_t{65535})},
        {Op::BinaryAnd, Atom(int8_t{-128}), Atom(int64_t{-1}), Atom(int64_t{-128})},
        {Op::BinaryAnd, Atom(int16_t{-1}), Atom(u64max), Atom(u64max)},
        {Op::BinaryAnd, Atom(u64max), Atom(true), Atom(uint64_t{1})},
        {Op::BinaryAnd, Atom(int32_t{-1}), Atom(uint64_t{0xFEDCBA9876543210}), Atom(uint64_t{0xFEDCBA9876543210})},
        {Op::BinaryAnd, Atom(u32max), Atom(uint64_t{0xFEDCBA9876543210}), Atom(uint64_t{0x76543210})},
        // Or
        {Op::BinaryOr, Atom(true), Atom(true), Atom(int32_t{1})},
        {Op::BinaryOr, Atom(false), Atom(false), Atom(int32_t{0})},
        {Op::BinaryOr, Atom('\x80'), Atom(uint8_t{0}), Atom(int32_t{-128})},
        {Op::BinaryOr, Atom(uint8_t{128}), Atom('\0'), Atom(int32_t{128})},
        {Op::BinaryOr, Atom('\x80'), Atom(uint16_t{255}), Atom(int32_t{-1})},
        {Op::BinaryOr, Atom(int8_t{-1}), Atom(u'\0'), Atom(int32_t{-1})},
        {Op::BinaryOr, Atom(u'\xFFFF'), Atom(int8_t{0}), Atom(int32_t{65535})},
        {Op::BinaryOr, Atom(u'\xFFFF'), Atom(int32_t{0}), Atom(int32_t{65535})},
        {Op::BinaryOr, Atom(int32_t{2147483647}), Atom(i32min), Atom(int32_t{-1})},
        {Op::BinaryOr, Atom(int16_t{-1}), Atom(uint32_t{0}), Atom(u32max)},
        {Op::BinaryOr, Atom(int16_t{-32768}), Atom(uint32_t{1}), Atom(uint32_t{4294934529})},
        {Op::BinaryOr, Atom(int8_t{-1}), Atom(int64_t{0}), Atom(int64_t{-1})},
        {Op::BinaryOr, Atom(u'\x8000'), Atom(int64_t{0}), Atom(int64_t{32768})},
        {Op::BinaryOr, Atom(int64_t{0}), Atom(u32max), Atom(int64_t{4294967295})},
        {Op::BinaryOr, Atom(uint32_t{2147483648}), Atom(int64_t{0}), Atom(int64_t{2147483648})},
        {Op::BinaryOr, Atom(int8_t{-128}), Atom(int64_t{1}), Atom(int64_t{-127})},
        {Op::BinaryOr, Atom(int32_t{-1}), Atom(uint64_t{0}), Atom(u64max)},
        {Op::BinaryOr, Atom(i64min), Atom(uint64_t{1}), Atom(uint64_t{0x8000000000000001})},
        {Op::BinaryOr, Atom(true), Atom(uint64_t{0x8000000000000000}), Atom(uint64_t{0x8000000000000001})},
        {Op::BinaryOr, Atom(i32min), Atom(uint64_t{1}), Atom(uint64_t{0xFFFFFFFF80000001})},
        // Xor
        {Op::BinaryXor, Atom(true), Atom(true), Atom(int32_t{0})},
        {Op::BinaryXor, Atom(true), Atom(false), Atom(int32_t{1})},
        {Op::BinaryXor, Atom(int8_t{-1}), Atom(uint16_t{65535}), Atom(int32_t{-65536})},
        {Op::BinaryXor, Atom('\x80'), Atom(uint8_t{0}), Atom(int32_t{-128})},
        {Op::BinaryXor, Atom(uint8_t{128}), Atom('\0'), Atom(int32_t{128})},
        {Op::BinaryXor, Atom(u'\xFFFF'), Atom(int32_t{0}), Atom(int32_t{65535})},
        {Op::BinaryXor, Atom(int16_t{-1}), Atom(uint32_t{0}), Atom(u32max)},
        {Op::BinaryXor, Atom(u32max), Atom(int64_t{0}), Atom(int64_t{4294967295})},
        {Op::BinaryXor, Atom(int32_t{-1}), Atom(int64_t{0}), Atom(int64_t{-1})},
        {Op::BinaryXor, Atom(int8_t{-2}), Atom(int64_t{1}), Atom(int64_t{-1})},
        {Op::BinaryXor, Atom(int32_t{-1}), Atom(uint64_t{0}), Atom(u64max)},
        {Op::BinaryXor, Atom(int64_t{-1}), Atom(uint64_t{1}), Atom(u64max - 1)},
    };
    // One capture spans the whole table, so output from any row in either order fails the final
    // check.
    CerrCapture err;
    for (const Row& r : rows) {
        EXPECT_TRUE(sameAtom(apply(r.op, r.lhs, r.rhs), r.expected))
            << Lang::operatorName(r.op) << "(" << typed(r.lhs) << ", " << typed(r.rhs) << ")";
        EXPECT_TRUE(sameAtom(apply(r.op, r.rhs, r.lhs), r.expected))
            << Lang::operatorName(r.op) << "(" << typed(r.rhs) << ", " << typed(r.lhs) << ")";
    }
    EXPECT_EQ(err.text(), "");
}

// A cell reads both operands before it writes its output, so the output may be either operand.
TEST(BitwiseCells, OutputMayBeOneOfTheOperands)
{
    // The rows change type or width between operand and result, so an early write would corrupt a
    // later read. In the first, 300 reduced modulo 64 is 44, and 2 to the 44th shifted right by 44
    // gives 1. In the second, 65535 shifted left by 16 is 0xFFFF0000, which is -65536 as Int32.
    const struct {
        Op op;
        Atom lhs;
        Atom rhs;
        Atom expected;
    } cases[] = {
        {Op::ShiftRight, Atom(int64_t{1} << 44), Atom(int32_t{300}), Atom(int64_t{1})},
        {Op::ShiftLeft, Atom(uint16_t{65535}), Atom(int8_t{16}), Atom(int32_t{-65536})},
        {Op::BinaryXor, Atom(int8_t{-1}), Atom(uint16_t{65535}), Atom(int32_t{-65536})},
        {Op::BinaryAnd, Atom(u32max), Atom(int64_t{-1}), Atom(int64_t{4294967295})},
    };
    for (const auto& c : cases) {
        // The cell is fetched and called directly because the test must choose the output address,
        // which apply, taking just the operator and two operands, does not offer.
        const Atom::OperatorCell cell = Lang::operatorTable(c.op).cellFor(c.lhs, c.rhs);
        Atom lhs = c.lhs;
        Atom rhs = c.rhs;
        EXPECT_TRUE(sameAtom(*cell(&lhs, lhs, rhs), c.expected))
            << Lang::operatorName(c.op) << " into its left operand";
        // The first call replaced lhs with its result, so it is restored before the second call.
        // rhs was merely an input until now and still holds its original value.
        lhs = c.lhs;
        EXPECT_TRUE(sameAtom(*cell(&rhs, lhs, rhs), c.expected))
            << Lang::operatorName(c.op) << " into its right operand";
    }
}

} // namespace BitwiseCellsTest_test
