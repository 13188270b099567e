// Dispatch through the operator tables: the shared cells, the entries and the binary
// front-ends of Lang::Atom.
#include "Lang/Private/Operator.h"

#include <iostream>
#include <sstream>
#include <string>

namespace Lang {

namespace {

using Op = Atom::Operator;

// operatorName answers the plain spelling, while undefinedCell prints the functor spelling in its
// message.
struct OperatorNames {
    const char* name;
    const char* functor;
};

#define LANG_ATOM_OPERATOR_NAMES(op) {#op, "struct Lang::`anonymous namespace'::" #op "<void,void>"},
// Both this array and entries expand LANG_ATOM_OPERATORS, and both are indexed by the enumerator's
// value. The list and the enum must therefore keep the same order, or a name or entry would belong
// to another operator.
constexpr OperatorNames names[Atom::operatorCount] = {LANG_ATOM_OPERATORS(LANG_ATOM_OPERATOR_NAMES)};
#undef LANG_ATOM_OPERATOR_NAMES

// The entries start out on the dispatchers: every table is complete before its first use.
#define LANG_ATOM_OPERATOR_ENTRY(op) &Atom::dispatch<Op::op>,
// constinit makes this constant initialisation, so an operator used by another file's static
// constructor already finds a callable entry.
constinit std::atomic<Atom::OperatorEntry> entries[Atom::operatorCount] = {
    LANG_ATOM_OPERATORS(LANG_ATOM_OPERATOR_ENTRY)};
#undef LANG_ATOM_OPERATOR_ENTRY

// One line "<head>(<lhs typed>, <rhs typed>)" on the standard error stream, formatted with
// the stream's own flags and written in one piece, then flushed.
void writeOperandLine(const char* head, const char* name, const Atom& lhs, const Atom& rhs)
{
    std::ostringstream line;
    line.copyfmt(std::cerr);
    line << head << name << '(';
    Atom::narrowPrinterTable[lhs.typeIndex()](line, lhs, true);
    line << ", ";
    Atom::narrowPrinterTable[rhs.typeIndex()](line, rhs, true);
    line << ")\n";
    // The standard error stream flushes after each insertion by default, so streaming the parts
    // into it directly would let other output fall between them.
    const std::string text = line.str();
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cerr.flush();
}

// Calls an operator through its entry.
Atom apply(Op op, const Atom& lhs, const Atom& rhs)
{
    Atom result;
    // Relaxed ordering is enough because the pointer names a function and publishes no other data.
    // The entry fills result through its first argument, so the returned pointer can be dropped.
    entries[static_cast<size_t>(op)].load(std::memory_order_relaxed)(&result, lhs, rhs);
    return result;
}

// The truth of a comparison's result: Empty (or any zero) reads as false.
bool truth(Op op, const Atom& lhs, const Atom& rhs)
{
    return !apply(op, lhs, rhs).isZero();
}

} // namespace

const char* operatorName(Atom::Operator op) noexcept
{
    const auto i = static_cast<size_t>(op);
    // An out-of-range code gives an empty string, never null, so the answer can be streamed
    // without a test.
    return i < Atom::operatorCount ? names[i].name : "";
}

const char* operatorFunctorName(Atom::Operator op) noexcept
{
    const auto i = static_cast<size_t>(op);
    return i < Atom::operatorCount ? names[i].functor : "";
}

Atom::OperatorTable& operatorTable(Atom::Operator op) noexcept
{
    switch (op) {
    case Op::Add: return OperatorTables::add;
    case Op::Subtract: return OperatorTables::subtract;
    case Op::Multiply: return OperatorTables::multiply;
    case Op::Divide: return OperatorTables::divide;
    case Op::Modulus: return OperatorTables::modulus;
    case Op::ShiftRight: return OperatorTables::shiftRight;
    case Op::ShiftLeft: return OperatorTables::shiftLeft;
    case Op::BinaryAnd: return OperatorTables::binaryAnd;
    case Op::BinaryOr: return OperatorTables::binaryOr;
    case Op::BinaryXor: return OperatorTables::binaryXor;
    case Op::Equal: return OperatorTables::equal;
    case Op::Less: return OperatorTables::less;
    // Cast shares the final return with any value outside the list, so a bad code still gets a
    // valid reference. operatorEntry falls back the same way.
    case Op::Cast: break;
    }
    return OperatorTables::cast;
}

std::atomic<Atom::OperatorEntry>& operatorEntry(Atom::Operator op) noexcept
{
    const auto i = static_cast<size_t>(op);
    return entries[i < Atom::operatorCount ? i : static_cast<size_t>(Op::Cast)];
}

// Gives Empty silently, whatever the operands hold; undefinedCell gives the same result but
// reports it first.
template<Atom::Operator O>
Atom* Atom::emptyCell(Atom* out, const Atom&, const Atom&)
{
    out->clear();
    return out;
}

template<Atom::Operator O>
Atom* Atom::undefinedCell(Atom* out, const Atom& lhs, const Atom& rhs)
{
    // The operands are printed before out is cleared, because a direct caller may pass one of them
    // as out.
    writeOperandLine("Undefined: ", operatorFunctorName(O), lhs, rhs);
    out->clear();
    return out;
}

// The default stop between apply and a typed cell: it looks up the cell for the two operand types
// on each call, so a cell replaced at run time takes effect without touching the entry.
template<Atom::Operator O>
Atom* Atom::dispatch(Atom* out, const Atom& lhs, const Atom& rhs)
{
    // The cell builds into a temporary, so `out` may be one of the operands.
    Atom result;
    operatorTable(O).cellFor(lhs, rhs)(&result, lhs, rhs);
    *out = std::move(result);
    return out;
}

// Can stand in for dispatch as an entry. It ends by storing dispatch there, so later calls skip
// the walk. Threads that arrive together may all walk the table, which is harmless because a
// filled position is never overwritten.
template<Atom::Operator O>
Atom* Atom::initialiseTable(Atom* out, const Atom& lhs, const Atom& rhs)
{
    // Tables are built complete; the walk only fills a position that somehow holds nothing.
    for (auto& cell : operatorTable(O).cells) {
        // Set afresh for each position, since a failed exchange overwrites it with the cell it
        // found.
        OperatorCell none = nullptr;
        cell.compare_exchange_strong(none, &undefinedCell<O>, std::memory_order_relaxed);
    }
    operatorEntry(O).store(&dispatch<O>, std::memory_order_relaxed);
    return dispatch<O>(out, lhs, rhs);
}

// The template bodies live in this file, so other files can link only to the instances made here.
// An operator added to the list gets its four instances through this macro.
#define LANG_ATOM_INSTANTIATE_CELLS(op)                                                                                \
    template Atom* Atom::emptyCell<Atom::Operator::op>(Atom*, const Atom&, const Atom&);                               \
    template Atom* Atom::undefinedCell<Atom::Operator::op>(Atom*, const Atom&, const Atom&);                           \
    template Atom* Atom::dispatch<Atom::Operator::op>(Atom*, const Atom&, const Atom&);                                \
    template Atom* Atom::initialiseTable<Atom::Operator::op>(Atom*, const Atom&, const Atom&);
LANG_ATOM_OPERATORS(LANG_ATOM_INSTANTIATE_CELLS)
#undef LANG_ATOM_INSTANTIATE_CELLS

Atom* Atom::invalidCell(const char* word, Atom* out, const Atom& lhs, const Atom& rhs)
{
    // Streaming a null character pointer is undefined, hence the empty word.
    writeOperandLine("Invalid: ", word ? word : "", lhs, rhs);
    out->clear();
    return out;
}

// Replaces the Equal cell of one ordered pair at run time. The mirrored pair has its own position
// and needs its own call. A null cell or a type outside the table changes nothing and gives false.
bool Atom::setEqualCell(Type lhs, Type rhs, OperatorCell cell) noexcept
{
    // The shift by one gives type code -1 row 0. Codes 2 and 3, for example, become row 3 and
    // column 4, at index 3 * atomTypeCount + 4.
    const auto row = static_cast<int32_t>(lhs) + 1;
    const auto column = static_cast<int32_t>(rhs) + 1;
    const auto count = static_cast<int32_t>(atomTypeCount);
    if (!cell || row < 0 || row >= count || column < 0 || column >= count) {
        return false;
    }
    OperatorTables::equal.cells[static_cast<size_t>(row) * atomTypeCount + static_cast<size_t>(column)].store(
        cell, std::memory_order_relaxed);
    return true;
}

// The binary front-ends from here to operator^ differ only in the operator they pass to apply; the
// cell decides the result's type.
Atom Atom::operator+(const Atom& rhs) const
{
    return apply(Op::Add, *this, rhs);
}
Atom Atom::operator-(const Atom& rhs) const
{
    return apply(Op::Subtract, *this, rhs);
}
Atom Atom::operator*(const Atom& rhs) const
{
    return apply(Op::Multiply, *this, rhs);
}
Atom Atom::operator/(const Atom& rhs) const
{
    return apply(Op::Divide, *this, rhs);
}
Atom Atom::operator%(const Atom& rhs) const
{
    return apply(Op::Modulus, *this, rhs);
}
Atom Atom::operator>>(const Atom& rhs) const
{
    return apply(Op::ShiftRight, *this, rhs);
}
Atom Atom::operator<<(const Atom& rhs) const
{
    return apply(Op::ShiftLeft, *this, rhs);
}
Atom Atom::operator&(const Atom& rhs) const
{
    return apply(Op::BinaryAnd, *this, rhs);
}
Atom Atom::operator|(const Atom& rhs) const
{
    return apply(Op::BinaryOr, *this, rhs);
}
Atom Atom::operator^(const Atom& rhs) const
{
    return apply(Op::BinaryXor, *this, rhs);
}

bool operator==(const Atom& a, const Atom& b)
{
    return truth(Op::Equal, a, b);
}
bool operator!=(const Atom& a, const Atom& b)
{
    // Being the negation of ==, this is true for a pair whose Equal cell leaves Empty.
    return !(a == b);
}
bool operator<(const Atom& a, const Atom& b)
{
    return truth(Op::Less, a, b);
}
bool operator>(const Atom& a, const Atom& b)
{
    // Swapping the operands reuses the Less table, so the cell chosen is the one for b's type on
    // the left.
    return b < a;
}
bool operator<=(const Atom& a, const Atom& b)
{
    // A pair that Less orders in neither direction gives true here and in >=, since both negate a
    // false answer.
    return !(b < a);
}
bool operator>=(const Atom& a, const Atom& b)
{
    return !(a < b);
}
bool operator&&(const Atom& a, const Atom& b)
{
    // As an overloaded operator this evaluates both operand expressions before the call; only the
    // isZero tests short-circuit.
    return !a.isZero() && !b.isZero();
}
bool operator||(const Atom& a, const Atom& b)
{
    return !a.isZero() || !b.isZero();
}

} // namespace Lang
