// The operator tables of Lang::Atom: one 17 x 17 table of cells per operator, indexed by the
// type indexes of the two operands (row: left operand, or Cast's target; column: right
// operand, or Cast's source), and the entry through which each operator's front-end calls.
//
// Every table is complete before its first use (constant-initialised):
//   - row 16 and column 16 (Blob with anything, Empty/Blob included): undefinedCell, which
//     writes one "Undefined: ..." line to std::cerr and yields Empty;
//   - the other positions of row 0 and column 0 (Empty and every invalid code): emptyCell,
//     which yields Empty silently; the Equal table holds its three Empty/Bool cells there;
//   - the 225 positions of two value types Bool..StringUtf16: OperatorCells<Op, L, R>::cell,
//     or undefinedCell where an operator has no cell for the pair.
//
// Plugging in an operator's cells
// -------------------------------
// The typed cells of an operator are given by specialising OperatorCells for it:
//
//     namespace Lang {
//     template<AtomType L, AtomType R>
//     struct OperatorCells<Atom::Operator::Add, L, R> {
//         static constexpr Atom::OperatorCell cell = &addCell<L, R>;   // for L, R in Bool..StringUtf16
//     };
//     }
//
// Only L and R from Bool to StringUtf16 are asked for. The specialisation must be visible where
// the table is built: the tables of Equal, Less and Cast are built beside their cells; those of
// the arithmetic, shift and bitwise operators in Lang/OperatorTables.cpp, which includes
//     "Lang/Private/ArithmeticCells.h"  (Add, Subtract, Multiply, Divide, Modulus)
//     "Lang/Private/BitwiseCells.h"     (ShiftRight, ShiftLeft, BinaryAnd, BinaryOr, BinaryXor)
// Such a header may define its cells inline or only declare them (defined and explicitly
// instantiated in its own .cpp, which keeps the heavy templates in one place).
//
// A cell (Atom::OperatorCell) receives `out`, a live Empty atom that is neither operand, and
// the two operands; it reads only the payload bytes of each operand's own type (by position,
// not by testing the type code), changes neither operand, writes its result into *out through
// the atom's setters (which clear it first, so bytes beyond a value's width stay zero) and
// returns out. A refused pair writes its line through Atom::invalidCell and yields Empty.
#pragma once

#include "Lang/Atom.h"

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace Lang {

struct Atom::OperatorTable {
    std::atomic<OperatorCell> cells[atomTypeCount * atomTypeCount];

    OperatorCell at(size_t row, size_t column) const noexcept
    {
        return cells[row * atomTypeCount + column].load(std::memory_order_relaxed);
    }
    OperatorCell cellFor(const Atom& lhs, const Atom& rhs) const noexcept
    {
        return at(lhs.typeIndex(), rhs.typeIndex());
    }
};

// The operator's name ("Add", ..., "Cast"), and the name of its functor as the "Undefined:"
// line spells it ("struct Lang::`anonymous namespace'::Add<void,void>").
const char* operatorName(Atom::Operator op) noexcept;
const char* operatorFunctorName(Atom::Operator op) noexcept;

// The hook: the typed cell of operator Op for a left operand of type L and a right one of
// type R (both Bool..StringUtf16). The primary template has none: the table holds undefinedCell.
namespace Detail {
struct NoOperatorCell {
    static constexpr Atom::OperatorCell cell = nullptr;
};
} // namespace Detail

template<Atom::Operator Op, AtomType L, AtomType R>
struct OperatorCells : Detail::NoOperatorCell {};

// The tables and entries, one per operator (Atom::Operator order).
Atom::OperatorTable& operatorTable(Atom::Operator op) noexcept;
std::atomic<Atom::OperatorEntry>& operatorEntry(Atom::Operator op) noexcept;

namespace OperatorTables {
extern constinit Atom::OperatorTable add;
extern constinit Atom::OperatorTable subtract;
extern constinit Atom::OperatorTable multiply;
extern constinit Atom::OperatorTable divide;
extern constinit Atom::OperatorTable modulus;
extern constinit Atom::OperatorTable shiftRight;
extern constinit Atom::OperatorTable shiftLeft;
extern constinit Atom::OperatorTable binaryAnd;
extern constinit Atom::OperatorTable binaryOr;
extern constinit Atom::OperatorTable binaryXor;
extern constinit Atom::OperatorTable equal;
extern constinit Atom::OperatorTable less;
extern constinit Atom::OperatorTable cast;
} // namespace OperatorTables

// The three Equal cells of the Empty positions (Empty/Empty: true; Bool/Empty and
// Empty/Bool: the negation of the Bool).
Atom* equalEmptyEmpty(Atom* out, const Atom& lhs, const Atom& rhs);
Atom* equalBoolEmpty(Atom* out, const Atom& lhs, const Atom& rhs);
Atom* equalEmptyBool(Atom* out, const Atom& lhs, const Atom& rhs);

// clang-format off
#define LANG_ATOM_OPERATORS(X) \
    X(Add) X(Subtract) X(Multiply) X(Divide) X(Modulus) X(ShiftRight) X(ShiftLeft) \
    X(BinaryAnd) X(BinaryOr) X(BinaryXor) X(Equal) X(Less) X(Cast)
// clang-format on

#define LANG_ATOM_EXTERN_CELLS(op)                                                                                     \
    extern template Atom* Atom::emptyCell<Atom::Operator::op>(Atom*, const Atom&, const Atom&);                        \
    extern template Atom* Atom::undefinedCell<Atom::Operator::op>(Atom*, const Atom&, const Atom&);                    \
    extern template Atom* Atom::dispatch<Atom::Operator::op>(Atom*, const Atom&, const Atom&);                         \
    extern template Atom* Atom::initialiseTable<Atom::Operator::op>(Atom*, const Atom&, const Atom&);
LANG_ATOM_OPERATORS(LANG_ATOM_EXTERN_CELLS)
#undef LANG_ATOM_EXTERN_CELLS

namespace Detail {

template<Atom::Operator Op, size_t I>
constexpr Atom::OperatorCell operatorSlot()
{
    constexpr size_t row = I / atomTypeCount;
    constexpr size_t column = I % atomTypeCount;
    constexpr size_t blob = atomTypeCount - 1;
    if constexpr (row == blob || column == blob) {
        return &Atom::undefinedCell<Op>;
    } else if constexpr (row == 0 || column == 0) {
        if constexpr (Op == Atom::Operator::Equal && row == 0 && column == 0) {
            return &equalEmptyEmpty;
        } else if constexpr (Op == Atom::Operator::Equal && row == typeIndex(AtomType::Bool)) {
            return &equalBoolEmpty;
        } else if constexpr (Op == Atom::Operator::Equal && column == typeIndex(AtomType::Bool)) {
            return &equalEmptyBool;
        } else {
            return &Atom::emptyCell<Op>;
        }
    } else {
        using Cells = OperatorCells<Op, atomTypeAt(row), atomTypeAt(column)>;
        if constexpr (std::is_base_of_v<NoOperatorCell, Cells>) {
            return &Atom::undefinedCell<Op>;
        } else {
            return Cells::cell;
        }
    }
}

template<Atom::Operator Op, size_t... I>
constexpr Atom::OperatorTable makeOperatorTable(std::index_sequence<I...>)
{
    return Atom::OperatorTable{{operatorSlot<Op, I>()...}};
}

} // namespace Detail

// The complete table of an operator from its OperatorCells (constant-initialise a table with it).
template<Atom::Operator Op>
constexpr Atom::OperatorTable makeOperatorTable()
{
    return Detail::makeOperatorTable<Op>(std::make_index_sequence<atomTypeCount * atomTypeCount>{});
}

} // namespace Lang
