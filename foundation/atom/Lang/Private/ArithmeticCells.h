// The cells of the arithmetic operators of Lang::Atom: Add, Subtract, Multiply, Divide and
// Modulus, for every ordered pair of value types Bool..StringUtf16 (5 x 225 cells).
//
// Each table position holds the cell of its own operator and pair, which reads the left
// operand as its row's type and the right one as its column's type (operands are never
// exchanged, so mirrored pairs are distinct cells), and computes lhs <op> rhs:
//   - numbers: in the result type of Lang/Private/ArithmeticCommon.h; integer results wrap in their
//     width; quotients are truncated toward zero and remainders take the dividend's sign;
//     the smallest Int32 or Int64 divided by -1 gives itself, and modulo -1 gives 0;
//     Float and Double results are the exact value rounded once to 53 bits, then to the
//     result type;
//   - Add with a text operand: the text of lhs followed by the text of rhs (numbers in their
//     text form as Atom::getString8 / getStringUtf16 give it; no text reads as the empty
//     text), as StringUtf16 when either operand is StringUtf16, else String8;
//   - a refused pair (a text operand of Subtract, Multiply or Divide; a Float, Double or text
//     operand of Modulus) and an integer division or remainder by zero (a false Bool divisor
//     included): one "Invalid: <word>(<lhs typed>, <rhs typed>)" line on std::cerr and Empty.
//
// The cells are declared here and defined and instantiated in Lang/ArithmeticAddSubtract.cpp
// and Lang/ArithmeticMultiplyDivide.cpp; the tables (Lang/OperatorTables.cpp) take their
// addresses through OperatorCells.
#pragma once

#include "Lang/Private/Operator.h"

namespace Lang {

namespace Arithmetic {

constexpr bool isArithmeticOperator(Atom::Operator op) noexcept
{
    return op == Atom::Operator::Add || op == Atom::Operator::Subtract || op == Atom::Operator::Multiply ||
           op == Atom::Operator::Divide || op == Atom::Operator::Modulus;
}

// The cell of operator Op for a left operand of type L and a right one of type R.
template<Atom::Operator Op, AtomType L, AtomType R>
Atom* adaptCell(Atom* out, const Atom& lhs, const Atom& rhs);

template<Atom::Operator Op, AtomType L, AtomType R>
struct Cells {
    static_assert(isArithmeticOperator(Op));
    static constexpr Atom::OperatorCell cell = &adaptCell<Op, L, R>;
};

} // namespace Arithmetic

template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::Add, L, R> : Arithmetic::Cells<Atom::Operator::Add, L, R> {};
template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::Subtract, L, R> : Arithmetic::Cells<Atom::Operator::Subtract, L, R> {};
template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::Multiply, L, R> : Arithmetic::Cells<Atom::Operator::Multiply, L, R> {};
template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::Divide, L, R> : Arithmetic::Cells<Atom::Operator::Divide, L, R> {};
template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::Modulus, L, R> : Arithmetic::Cells<Atom::Operator::Modulus, L, R> {};

} // namespace Lang
