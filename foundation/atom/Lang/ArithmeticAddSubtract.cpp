// The Add and Subtract cells (Lang/ArithmeticCells.h) for every ordered pair of value types.
#include "Lang/ArithmeticCellTemplate.h"

namespace Lang::Arithmetic {

LANG_ARITHMETIC_INSTANTIATE(Add)
LANG_ARITHMETIC_INSTANTIATE(Subtract)

} // namespace Lang::Arithmetic
