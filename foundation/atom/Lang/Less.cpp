// The Less cells: Bool true when the left operand orders before the right one by the rule of
// their pair (Lang/Private/OperatorCompare.h); a NaN orders nowhere.
#include "Lang/Private/Operator.h"
#include "Lang/Private/OperatorCompare.h"

namespace Lang {

namespace {

template<AtomType L, AtomType R>
Atom* lessCell(Atom* out, const Atom& lhs, const Atom& rhs)
{
    const bool less = Detail::compareAtoms<L, R>(lhs, rhs) < 0;
    *out = less;
    return out;
}

} // namespace

template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::Less, L, R> {
    static constexpr Atom::OperatorCell cell = &lessCell<L, R>;
};

constinit Atom::OperatorTable OperatorTables::less = makeOperatorTable<Atom::Operator::Less>();

} // namespace Lang
