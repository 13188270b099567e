// The Multiply, Divide and Modulus cells (Lang/Private/ArithmeticCells.h) for every ordered pair of
// value types.
#include "Lang/Private/ArithmeticCellTemplate.h"

namespace Lang::Arithmetic {

LANG_ARITHMETIC_INSTANTIATE(Multiply)
LANG_ARITHMETIC_INSTANTIATE(Divide)
LANG_ARITHMETIC_INSTANTIATE(Modulus)

} // namespace Lang::Arithmetic
