// The arithmetic operators as a whole: the result type of every pair through the front-ends,
// the refused pairs' lines, the Empty and Blob borders, integer division by zero, and every
// cell over edge values with garbage above each operand's width.
#include "Lang/Private/Operator.h"

#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace ArithmeticCellsTest_test {

using namespace OperatorTest;
using Op = Atom::Operator;
using namespace std::string_literals;

const Op arithmeticOperators[] = {Op::Add, Op::Subtract, Op::Multiply, Op::Divide, Op::Modulus};

// Row and column order of the matrices below: the table order, Bool to StringUtf16.
constexpr size_t valueTypes = 15;

AtomType typeAt(size_t i)
{
    return static_cast<AtomType>(static_cast<int32_t>(i));
}

std::string invalidLine(Op op, const Atom& lhs, const Atom& rhs)
{
    return std::string("Invalid: ") + Lang::operatorName(op) + "(" + typed(lhs) + ", " + typed(rhs) + ")\n";
}

// Result types: i Int32, u Uint32, I Int64, U Uint64, f Float, d Double, s String8,
// w StringUtf16, - refused. Rows: left operand; columns: right operand.
using Matrix = const char* [valueTypes];

//                           B  i8 i16 i32 i64 u8 u16 u32 u64 c8 c16 f  d  s  w
const Matrix numericMatrix = {"i  i  i  i  I  i  i  u  U  i  i  f  d  -  -",  // Bool
                              "i  i  i  i  I  i  i  u  U  i  i  f  d  -  -",  // Int8
                              "i  i  i  i  I  i  i  u  U  i  i  f  d  -  -",  // Int16
                              "i  i  i  i  I  i  i  u  U  i  i  f  d  -  -",  // Int32
                              "I  I  I  I  I  I  I  I  U  I  I  f  d  -  -",  // Int64
                              "i  i  i  i  I  i  i  u  U  i  i  f  d  -  -",  // Uint8
                              "i  i  i  i  I  i  i  u  U  i  i  f  d  -  -",  // Uint16
                              "u  u  u  u  I  u  u  u  U  u  u  f  d  -  -",  // Uint32
                              "U  U  U  U  U  U  U  U  U  U  U  f  d  -  -",  // Uint64
                              "i  i  i  i  I  i  i  u  U  i  i  f  d  -  -",  // Char8
                              "i  i  i  i  I  i  i  u  U  i  i  f  d  -  -",  // Char16
                              "f  f  f  f  f  f  f  f  f  f  f  f  d  -  -",  // Float
                              "d  d  d  d  d  d  d  d  d  d  d  d  d  -  -",  // Double
                              "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -",  // String8
                              "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -"}; // StringUtf16

const Matrix addMatrix = {"i  i  i  i  I  i  i  u  U  i  i  f  d  s  w", "i  i  i  i  I  i  i  u  U  i  i  f  d  s  w",
                          "i  i  i  i  I  i  i  u  U  i  i  f  d  s  w", "i  i  i  i  I  i  i  u  U  i  i  f  d  s  w",
                          "I  I  I  I  I  I  I  I  U  I  I  f  d  s  w", "i  i  i  i  I  i  i  u  U  i  i  f  d  s  w",
                          "i  i  i  i  I  i  i  u  U  i  i  f  d  s  w", "u  u  u  u  I  u  u  u  U  u  u  f  d  s  w",
                          "U  U  U  U  U  U  U  U  U  U  U  f  d  s  w", "i  i  i  i  I  i  i  u  U  i  i  f  d  s  w",
                          "i  i  i  i  I  i  i  u  U  i  i  f  d  s  w", "f  f  f  f  f  f  f  f  f  f  f  f  d  s  w",
                          "d  d  d  d  d  d  d  d  d  d  d  d  d  s  w", "s  s  s  s  s  s  s  s  s  s  s  s  s  s  w",
                          "w  w  w  w  w  w  w  w  w  w  w  w  w  w  w"};

const Matrix modulusMatrix = {
    "i  i  i  i  I  i  i  u  U  i  i  -  -  -  -", "i  i  i  i  I  i  i  u  U  i  i  -  -  -  -",
    "i  i  i  i  I  i  i  u  U  i  i  -  -  -  -", "i  i  i  i  I  i  i  u  U  i  i  -  -  -  -",
    "I  I  I  I  I  I  I  I  U  I  I  -  -  -  -", "i  i  i  i  I  i  i  u  U  i  i  -  -  -  -",
    "i  i  i  i  I  i  i  u  U  i  i  -  -  -  -", "u  u  u  u  I  u  u  u  U  u  u  -  -  -  -",
    "U  U  U  U  U  U  U  U  U  U  U  -  -  -  -", "i  i  i  i  I  i  i  u  U  i  i  -  -  -  -",
    "i  i  i  i  I  i  i  u  U  i  i  -  -  -  -", "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -",
    "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -", "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -",
    "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -"};

const Matrix& matrixOf(Op op)
{
    return op == Op::Add ? addMatrix : op == Op::Modulus ? modulusMatrix : numericMatrix;
}

AtomType typeOfLetter(char c)
{
    switch (c) {
    case 'i': return AtomType::Int32;
    case 'u': return AtomType::Uint32;
    case 'I': return AtomType::Int64;
    case 'U': return AtomType::Uint64;
    case 'f': return AtomType::Float;
    case 'd': return AtomType::Double;
    case 's': return AtomType::String8;
    case 'w': return AtomType::StringUtf16;
    default: return AtomType::Empty;
    }
}

// The letters of a matrix row, one per column.
std::string lettersOf(const char* row)
{
    std::string letters;
    for (const char* p = row; *p; ++p) {
        if (*p != ' ') {
            letters += *p;
        }
    }
    return letters;
}

bool isIntegral(AtomType t)
{
    return t >= AtomType::Bool && t <= AtomType::Char16;
}

bool isTextType(AtomType t)
{
    return t == AtomType::String8 || t == AtomType::StringUtf16;
}

// Edge values of each value type: zero, one, minus one, the extremes, and for the floating
// types signed zeros, infinities, a subnormal and a NaN; texts empty, short and absent.
std::vector<Atom> edgeValues(AtomType t)
{
    switch (t) {
    case AtomType::Bool: return {Atom(false), Atom(true)};
    case AtomType::Int8: return {Atom(int8_t{0}), Atom(int8_t{1}), Atom(int8_t{-1}), Atom(INT8_MIN), Atom(INT8_MAX)};
    case AtomType::Int16:
        return {Atom(int16_t{0}), Atom(int16_t{1}), Atom(int16_t{-1}), Atom(INT16_MIN), Atom(INT16_MAX)};
    case AtomType::Int32:
        return {Atom(int32_t{0}), Atom(int32_t{1}), Atom(int32_t{-1}), Atom(INT32_MIN), Atom(INT32_MAX)};
    case AtomType::Int64:
        return {Atom(int64_t{0}), Atom(int64_t{1}), Atom(int64_t{-1}), Atom(INT64_MIN), Atom(INT64_MAX)};
    case AtomType::Uint8: return {Atom(uint8_t{0}), Atom(uint8_t{1}), Atom(UINT8_MAX)};
    case AtomType::Uint16: return {Atom(uint16_t{0}), Atom(uint16_t{1}), Atom(UINT16_MAX)};
    case AtomType::Uint32: return {Atom(uint32_t{0}), Atom(uint32_t{1}), Atom(UINT32_MAX), Atom(uint32_t{1} << 31)};
    case AtomType::Uint64: return {Atom(uint64_t{0}), Atom(uint64_t{1}), Atom(UINT64_MAX), Atom(uint64_t{1} << 63)};
    case AtomType::Char8: return {Atom('\0'), Atom('A'), Atom(static_cast<char>(-1)), Atom(static_cast<char>(-128))};
    case AtomType::Char16: return {Atom(u'\0'), Atom(u'\xE9'), Atom(u'\xFFFF'), Atom(u'\xD800')};
    case AtomType::Float:
        return {Atom(0.0f),
                Atom(-0.0f),
                Atom(1.5f),
                Atom(-FLT_MAX),
                Atom(FLT_TRUE_MIN),
                Atom(std::numeric_limits<float>::infinity()),
                Atom(std::numeric_limits<float>::quiet_NaN())};
    case AtomType::Double:
        return {Atom(0.0),
                Atom(-0.0),
                Atom(-1.0),
                Atom(DBL_MAX),
                Atom(DBL_TRUE_MIN),
                Atom(-std::numeric_limits<double>::infinity()),
                Atom(std::numeric_limits<double>::quiet_NaN())};
    case AtomType::String8: return {Atom(""), Atom("ab"), Atom(static_cast<const char*>(nullptr))};
    case AtomType::StringUtf16: return {Atom(u""), Atom(u"\xE9x"), Atom(static_cast<const char16_t*>(nullptr))};
    default: return {};
    }
}

// The same value with 0xA5 in every payload byte above its type's width.
Atom withGarbage(const Atom& atom)
{
    size_t width = 8;
    switch (atom.getType()) {
    case AtomType::Bool:
    case AtomType::Int8:
    case AtomType::Uint8:
    case AtomType::Char8: width = 1; break;
    case AtomType::Int16:
    case AtomType::Uint16:
    case AtomType::Char16: width = 2; break;
    case AtomType::Int32:
    case AtomType::Uint32:
    case AtomType::Float: width = 4; break;
    default: break;
    }
    Atom dirty(atom);
    if (!isTextType(atom.getType())) {
        std::memset(static_cast<unsigned char*>(dirty.valuePointer()) + width, 0xA5, 8 - width);
    }
    return dirty;
}

bool isZeroValue(const Atom& atom)
{
    const auto t = atom.getType();
    return isIntegral(t) && atom.payloadAs<uint64_t>() == 0;
}

// The front-end of each operator, for every pair of value types: the result type of the
// matrix, or one "Invalid:" line naming the operator and Empty.
TEST(ArithmeticCells, EveryPairGivesTheResultTypeOfItsOperator)
{
    for (Op op : arithmeticOperators) {
        const Matrix& matrix = matrixOf(op);
        for (size_t row = 0; row < valueTypes; ++row) {
            const std::string letters = lettersOf(matrix[row]);
            ASSERT_EQ(letters.size(), valueTypes) << "row " << row;
            for (size_t column = 0; column < valueTypes; ++column) {
                // Non-zero samples of each type (no division by zero here).
                const Atom lhs = sampleOf(row + 1);
                const Atom rhs = sampleOf(column + 1);
                ASSERT_EQ(lhs.getType(), typeAt(row));
                ASSERT_EQ(rhs.getType(), typeAt(column));
                SCOPED_TRACE(std::string(Lang::operatorName(op)) + "(" + typed(lhs) + ", " + typed(rhs) + ")");
                CerrCapture err;
                const Atom result = apply(op, lhs, rhs);
                const AtomType expected = typeOfLetter(letters[column]);
                EXPECT_EQ(result.getType(), expected);
                if (expected == AtomType::Empty) {
                    EXPECT_EQ(err.text(), invalidLine(op, lhs, rhs));
                    EXPECT_TRUE(sameAtom(result, Atom()));
                } else {
                    EXPECT_EQ(err.text(), "");
                }
            }
        }
    }
}

TEST(ArithmeticCells, RefusedPairsWriteOneExactLineAndGiveAZeroEmpty)
{
    const struct {
        Op op;
        Atom lhs;
        Atom rhs;
        const char* line;
    } cases[] = {
        {Op::Subtract, Atom("a"), Atom("b"), "Invalid: Subtract(String8: a, String8: b)\n"},
        {Op::Subtract, Atom(int32_t{1}), Atom("a"), "Invalid: Subtract(int: 1, String8: a)\n"},
        {Op::Subtract, Atom("a"), Atom(int32_t{1}), "Invalid: Subtract(String8: a, int: 1)\n"},
        {Op::Multiply, Atom(int32_t{7}), Atom("ab"), "Invalid: Multiply(int: 7, String8: ab)\n"},
        {Op::Multiply, Atom("ab"), Atom(2.5), "Invalid: Multiply(String8: ab, double: 2.5)\n"},
        {Op::Divide, Atom(u"x"), Atom(true), "Invalid: Divide(Lang::StringUtf16: x, bool: 1)\n"},
        {Op::Modulus, Atom(1.5f), Atom(2.0f), "Invalid: Modulus(float: 1.5, float: 2)\n"},
        {Op::Modulus, Atom(2.5), Atom(int32_t{3}), "Invalid: Modulus(double: 2.5, int: 3)\n"},
        {Op::Modulus, Atom(int32_t{5}), Atom(2.0), "Invalid: Modulus(int: 5, double: 2)\n"},
        {Op::Modulus, Atom("5"), Atom(int32_t{2}), "Invalid: Modulus(String8: 5, int: 2)\n"},
        {Op::Modulus, Atom(uint64_t{9}), Atom(u"w"), "Invalid: Modulus(unsigned __int64: 9, Lang::StringUtf16: w)\n"},
    };
    for (const auto& c : cases) {
        CerrCapture err;
        const Atom result = apply(c.op, c.lhs, c.rhs);
        EXPECT_EQ(err.text(), c.line);
        EXPECT_TRUE(sameAtom(result, Atom())) << c.line;
    }
}

// Empty with a value type gives Empty silently; a Blob on either side (Empty included)
// gives the operator's "Undefined:" line instead of a cell's.
TEST(ArithmeticCells, EmptyAndBlobOperandsNeverReachTheCells)
{
    const Atom blob = blobOfByte(0x01);
    const Atom empty;
    for (Op op : arithmeticOperators) {
        const std::string undefined =
            std::string("Undefined: struct Lang::`anonymous namespace'::") + Lang::operatorName(op) + "<void,void>(";
        const struct {
            Atom lhs;
            Atom rhs;
            bool undefinedLine;
        } cases[] = {
            {empty, Atom(int32_t{3}), false},
            {Atom(int32_t{3}), empty, false},
            {Atom("abc"), empty, false},
            {empty, Atom(u"x"), false},
            {empty, blob, true},
            {blob, empty, true},
            {blob, Atom(int32_t{3}), true},
            {Atom("abc"), blob, true},
        };
        for (const auto& c : cases) {
            CerrCapture err;
            const Atom result = apply(op, c.lhs, c.rhs);
            EXPECT_TRUE(sameAtom(result, Atom()))
                << Lang::operatorName(op) << " " << typed(c.lhs) << ", " << typed(c.rhs);
            if (c.undefinedLine) {
                EXPECT_EQ(err.text(), undefined + typed(c.lhs) + ", " + typed(c.rhs) + ")\n");
            } else {
                EXPECT_EQ(err.text(), "");
            }
        }
    }
}

// Integer division and remainder by zero (a false Bool divisor included) are refused like a
// pair without meaning; the smallest Int32 divided by -1 gives itself, its remainder 0.
TEST(ArithmeticCells, IntegerDivisionLimitsHaveDefinedResults)
{
    const struct {
        Op op;
        Atom lhs;
        Atom rhs;
        Atom expected;
        std::string line;
    } cases[] = {
        {Op::Divide, Atom(int32_t{1}), Atom(int32_t{0}), Atom(), "Invalid: Divide(int: 1, int: 0)\n"},
        {Op::Divide, Atom(int32_t{1}), Atom(false), Atom(), "Invalid: Divide(int: 1, bool: 0)\n"},
        {Op::Modulus, Atom(int32_t{1}), Atom(false), Atom(), "Invalid: Modulus(int: 1, bool: 0)\n"},
        {Op::Divide, Atom(INT64_MIN), Atom(uint32_t{0}), Atom(),
         "Invalid: Divide(__int64: -9223372036854775808, unsigned int: 0)\n"},
        {Op::Modulus, Atom(uint64_t{5}), Atom(int8_t{0}), Atom(), "Invalid: Modulus(unsigned __int64: 5, Int8: 0)\n"},
        {Op::Modulus, Atom(uint32_t{5}), Atom(u'\0'), Atom(), "Invalid: Modulus(unsigned int: 5, Char16: \0)\n"s},
        {Op::Divide, Atom(INT32_MIN), Atom(int32_t{-1}), Atom(INT32_MIN), ""},
        {Op::Divide, Atom(INT32_MIN), Atom(int8_t{-1}), Atom(INT32_MIN), ""},
        {Op::Divide, Atom(INT32_MIN), Atom(static_cast<char>(-1)), Atom(INT32_MIN), ""},
        {Op::Modulus, Atom(INT32_MIN), Atom(int16_t{-1}), Atom(int32_t{0}), ""},
        {Op::Divide, Atom(INT64_MIN), Atom(int32_t{-1}), Atom(INT64_MIN), ""},
        {Op::Modulus, Atom(INT64_MIN), Atom(int64_t{-1}), Atom(int64_t{0}), ""},
        // Floating division by zero is no limit.
        {Op::Divide, Atom(-2.5f), Atom(int32_t{0}), Atom(-std::numeric_limits<float>::infinity()), ""},
        {Op::Divide, Atom(int32_t{7}), Atom(0.0), Atom(std::numeric_limits<double>::infinity()), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Lang::operatorName(c.op)) + "(" + typed(c.lhs) + ", " + typed(c.rhs) + ")");
        CerrCapture err;
        const Atom result = apply(c.op, c.lhs, c.rhs);
        EXPECT_TRUE(sameAtom(result, c.expected));
        EXPECT_EQ(err.text(), c.line);
    }
}

// Every cell of every operator over edge values (zeros, -1, the extremes, NaN, no text):
// nothing crashes; a result is Empty exactly when one line says why (a refused pair or an
// integer zero divisor); bytes above an operand's width change nothing; a 32-bit result
// leaves the upper four payload bytes zero.
TEST(ArithmeticCells, EveryCellOverEdgeValuesWithGarbageAboveTheOperands)
{
    for (Op op : arithmeticOperators) {
        const Matrix& matrix = matrixOf(op);
        for (size_t row = 0; row < valueTypes; ++row) {
            const std::string letters = lettersOf(matrix[row]);
            for (size_t column = 0; column < valueTypes; ++column) {
                const AtomType resultType = typeOfLetter(letters[column]);
                const bool integerDivision =
                    (op == Op::Divide || op == Op::Modulus) && isIntegral(typeAt(row)) && isIntegral(typeAt(column));
                for (const Atom& lhs : edgeValues(typeAt(row))) {
                    for (const Atom& rhs : edgeValues(typeAt(column))) {
                        SCOPED_TRACE(std::string(Lang::operatorName(op)) + "(" + typed(lhs) + ", " + typed(rhs) + ")");
                        CerrCapture err;
                        const Atom clean = apply(op, lhs, rhs);
                        const Atom dirty = apply(op, withGarbage(lhs), withGarbage(rhs));
                        EXPECT_TRUE(sameAtom(dirty, clean));
                        const bool refused = resultType == AtomType::Empty || (integerDivision && isZeroValue(rhs));
                        if (refused) {
                            EXPECT_TRUE(sameAtom(clean, Atom()));
                            EXPECT_EQ(err.text(), invalidLine(op, lhs, rhs) + invalidLine(op, lhs, rhs));
                        } else {
                            EXPECT_EQ(clean.getType(), resultType);
                            EXPECT_EQ(err.text(), "");
                        }
                        if (resultType == AtomType::Int32 || resultType == AtomType::Uint32 ||
                            resultType == AtomType::Float) {
                            EXPECT_EQ(clean.payloadAs<uint64_t>() >> 32, 0u);
                            EXPECT_EQ(dirty.payloadAs<uint64_t>() >> 32, 0u);
                        }
                    }
                }
            }
        }
    }
}

} // namespace ArithmeticCellsTest_test
