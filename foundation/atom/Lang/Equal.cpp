// The Equal cells: Bool true when the two operands hold equal values by the rule of their pair
// (Lang/Private/OperatorCompare.h), and the three cells of the Empty positions.
#include "Lang/Private/Operator.h"
#include "Lang/Private/OperatorCompare.h"

namespace Lang {

namespace {

template<AtomType L, AtomType R>
Atom* equalCell(Atom* out, const Atom& lhs, const Atom& rhs)
{
    const bool equal = Detail::compareAtoms<L, R>(lhs, rhs) == 0;
    *out = equal;
    return out;
}

} // namespace

template<AtomType L, AtomType R>
struct OperatorCells<Atom::Operator::Equal, L, R> {
    static constexpr Atom::OperatorCell cell = &equalCell<L, R>;
};

Atom* equalEmptyEmpty(Atom* out, const Atom&, const Atom&)
{
    *out = true;
    return out;
}

Atom* equalBoolEmpty(Atom* out, const Atom& lhs, const Atom&)
{
    *out = !lhs.getBool();
    return out;
}

Atom* equalEmptyBool(Atom* out, const Atom&, const Atom& rhs)
{
    *out = !rhs.getBool();
    return out;
}

constinit Atom::OperatorTable OperatorTables::equal = makeOperatorTable<Atom::Operator::Equal>();

} // namespace Lang
