// The cells of the shift and bitwise operators of Lang::Atom: ShiftRight, ShiftLeft,
// BinaryAnd, BinaryOr and BinaryXor, for every pair of value types Bool..StringUtf16.
//
// Operands: the eleven integer types (Bool, Int8..Int64, Uint8..Uint64, Char8, Char16). A pair
// with a Float, Double, String8 or StringUtf16 operand on either side is refused: one
// "Invalid: <word>(<lhs typed>, <rhs typed>)" line on std::cerr and an Empty result.
//
// Shifts: the result type is the promoted type of the left operand alone (Uint32, Int64 and
// Uint64 stay, every other integer type gives Int32); the count's type never changes it. Only
// the count's low bits take part: 32-bit results shift by the count modulo 32; 64-bit results
// by c = count modulo 256, where c of 64 or more shifts every bit out (0, or the sign fill of
// a negative Int64 shifted right). Right shifts are arithmetic for Int32 and Int64 results,
// logical for Uint32 and Uint64.
//
// And, Or, Xor: the result type is the pair's common integer type (the first of Uint64, Int64,
// Uint32 that either operand has, else Int32); each operand is widened to it by its own type
// (signed types and Char8 sign-extend, Bool, unsigned types and Char16 zero-extend).
//
// The result types and operand widening are those of Lang/Private/ArithmeticCommon.h. The cells are
// declared here and defined, for all 5 x 225 pairs, in Lang/BitwiseCells.cpp; the operator
// tables (Lang/OperatorTables.cpp) take their addresses through OperatorCells.
#pragma once

#include "Lang/Private/Operator.h"

namespace Lang {

namespace Bitwise {

constexpr bool isBitwiseOperator(Atom::Operator op) noexcept
{
    return op == Atom::Operator::ShiftRight || op == Atom::Operator::ShiftLeft || op == Atom::Operator::BinaryAnd ||
           op == Atom::Operator::BinaryOr || op == Atom::Operator::BinaryXor;
}

// The cell of operator Op for a left operand of type L and a right one of type R; defined
// and instantiated for every operator of this family and every pair in Lang/BitwiseCells.cpp.
template<Atom::Operator Op, AtomType L, AtomType R>
Atom* cell(Atom* out, const Atom& lhs, const Atom& rhs);

template<Atom::Operator Op, AtomType L, AtomType R>
struct Cells {
    static_assert(isBitwiseOperator(Op));
    static constexpr Atom::OperatorCell cell = &Bitwise::cell<Op, L, R>;
};

} // namespace Bitwise

template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::ShiftRight, L, R> : Bitwise::Cells<Atom::Operator::ShiftRight, L, R> {};
template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::ShiftLeft, L, R> : Bitwise::Cells<Atom::Operator::ShiftLeft, L, R> {};
template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::BinaryAnd, L, R> : Bitwise::Cells<Atom::Operator::BinaryAnd, L, R> {};
template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::BinaryOr, L, R> : Bitwise::Cells<Atom::Operator::BinaryOr, L, R> {};
template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::BinaryXor, L, R> : Bitwise::Cells<Atom::Operator::BinaryXor, L, R> {};

} // namespace Lang
