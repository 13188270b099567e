// The tables of the arithmetic, shift and bitwise operators. Their typed cells come from the
// OperatorCells specialisations of the two headers below (see Lang/Private/Operator.h).
#include "Lang/Private/Operator.h"

#include "Lang/Private/ArithmeticCells.h"
#include "Lang/Private/BitwiseCells.h"

namespace Lang::OperatorTables {

using Op = Atom::Operator;

constinit Atom::OperatorTable add = makeOperatorTable<Op::Add>();
constinit Atom::OperatorTable subtract = makeOperatorTable<Op::Subtract>();
constinit Atom::OperatorTable multiply = makeOperatorTable<Op::Multiply>();
constinit Atom::OperatorTable divide = makeOperatorTable<Op::Divide>();
constinit Atom::OperatorTable modulus = makeOperatorTable<Op::Modulus>();
constinit Atom::OperatorTable shiftRight = makeOperatorTable<Op::ShiftRight>();
constinit Atom::OperatorTable shiftLeft = makeOperatorTable<Op::ShiftLeft>();
constinit Atom::OperatorTable binaryAnd = makeOperatorTable<Op::BinaryAnd>();
constinit Atom::OperatorTable binaryOr = makeOperatorTable<Op::BinaryOr>();
constinit Atom::OperatorTable binaryXor = makeOperatorTable<Op::BinaryXor>();

} // namespace Lang::OperatorTables
