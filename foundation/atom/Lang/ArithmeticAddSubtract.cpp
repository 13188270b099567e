// The Add and Subtract cells (Lang/Private/ArithmeticCells.h) for every ordered pair of value types.
#include "Lang/Private/ArithmeticCellTemplate.h"

namespace Lang::Arithmetic {

LANG_ARITHMETIC_INSTANTIATE(Add)
LANG_ARITHMETIC_INSTANTIATE(Subtract)

} // namespace Lang::Arithmetic
