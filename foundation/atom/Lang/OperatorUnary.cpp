// The unary operators of Lang::Atom: complement, negation, increment and decrement. Integer
// results wrap: they are computed on unsigned values.
#include "Lang/Atom.h"

#include "Lang/Private/OperatorCompare.h"

namespace Lang {

namespace {

using T = AtomType;
using Detail::numberOf;

// The payload's low bits zero-extended, as an unsigned 32- or 64-bit value.
template<T Type>
auto bitsOf(const Atom& atom) noexcept
{
    if constexpr (AtomTypeInfo<Type>::bits == 64) {
        return atom.payloadAs<uint64_t>();
    } else {
        // The cast to the unsigned type of the same width comes first, so an Int8 of -1 gives 0xFF
        // rather than 0xFFFFFFFF.
        return static_cast<uint32_t>(static_cast<std::make_unsigned_t<AtomNumber<Type>>>(numberOf<Type>(atom)));
    }
}

// The value widened to 32 bits by its own signedness, as an unsigned pattern.
template<T Type>
uint32_t promoted(const Atom& atom) noexcept
{
    // Unlike bitsOf this keeps the sign: an Int8 of -1 gives 0xFFFFFFFF, while a Uint8 of 255
    // gives 0x000000FF.
    return static_cast<uint32_t>(static_cast<int64_t>(Detail::widened<Type>(atom)));
}

// Adds delta (+1 or -1) within the type's width.
template<T Type>
void step(Atom& atom, int delta) noexcept
{
    using Number = AtomNumber<Type>;
    if constexpr (Type == T::Bool) {
        // A Bool toggles and ignores delta, so increment and decrement do the same.
        atom = numberOf<Type>(atom) == 0;
    } else if constexpr (Detail::isFloatingType<Type>) {
        // Where the spacing between values exceeds 1 the step can vanish: a Float of 16777216 plus
        // 1 stays 16777216.
        atom = static_cast<Number>(numberOf<Type>(atom) + static_cast<Number>(delta));
    } else {
        using Bits = decltype(bitsOf<Type>(atom));
        // A delta of -1 becomes all ones, so one unsigned addition serves both directions without
        // signed overflow. An Int8 of 127 goes to 0x80 and reads back as -128; a Uint8 of 0
        // stepped down becomes 255.
        const Bits next = static_cast<Bits>(bitsOf<Type>(atom) + static_cast<Bits>(delta));
        atom = static_cast<AtomValue<Type>>(static_cast<Number>(next));
    }
}

// Turns the run-time type into the template argument that step needs; a new numeric type must get
// a case here or it will not move.
void stepAtom(Atom& atom, int delta) noexcept
{
    switch (atom.getType()) {
    case T::Bool: step<T::Bool>(atom, delta); break;
    case T::Int8: step<T::Int8>(atom, delta); break;
    case T::Int16: step<T::Int16>(atom, delta); break;
    case T::Int32: step<T::Int32>(atom, delta); break;
    case T::Int64: step<T::Int64>(atom, delta); break;
    case T::Uint8: step<T::Uint8>(atom, delta); break;
    case T::Uint16: step<T::Uint16>(atom, delta); break;
    case T::Uint32: step<T::Uint32>(atom, delta); break;
    case T::Uint64: step<T::Uint64>(atom, delta); break;
    case T::Char8: step<T::Char8>(atom, delta); break;
    case T::Char16: step<T::Char16>(atom, delta); break;
    case T::Float: step<T::Float>(atom, delta); break;
    case T::Double: step<T::Double>(atom, delta); break;
    default: break; // Empty, texts, Blob and invalid codes stay as they are
    }
}

} // namespace

Atom Atom::operator~() const
{
    switch (m_type) {
    // Bool uses logical not, because the bitwise complement of 1 is -2, which would still read as
    // true.
    case Bool: return Atom(!payload<Bool>());
    case Int8: return Atom(static_cast<int32_t>(~bitsOf<Int8>(*this)));
    // The 8- and 16-bit types are complemented at 32 bits and come back as Int32: a Uint8 of 0x0F
    // gives 0xFFFFFFF0, which is -16.
    case Uint8: return Atom(static_cast<int32_t>(~bitsOf<Uint8>(*this)));
    case Char8: return Atom(static_cast<int32_t>(~bitsOf<Char8>(*this)));
    case Int16: return Atom(static_cast<int32_t>(~bitsOf<Int16>(*this)));
    case Uint16: return Atom(static_cast<int32_t>(~bitsOf<Uint16>(*this)));
    case Char16: return Atom(static_cast<int32_t>(~bitsOf<Char16>(*this)));
    // From 32 bits up the result is handed over unsigned, also for signed operands: an Int32 of 0
    // gives 4294967295.
    case Int32: return Atom(static_cast<uint32_t>(~bitsOf<Int32>(*this)));
    case Uint32: return Atom(static_cast<uint32_t>(~bitsOf<Uint32>(*this)));
    case Int64: return Atom(static_cast<uint64_t>(~bitsOf<Int64>(*this)));
    case Uint64: return Atom(static_cast<uint64_t>(~bitsOf<Uint64>(*this)));
    default: return *this;
    }
}

Atom Atom::operator-() const
{
    switch (m_type) {
    // Subtracting from unsigned zero is defined for every pattern. A true Bool gives -1, an Int8
    // of -128 gives 128 because it was widened first, and the lowest Int32 gives itself.
    case Bool: return Atom(static_cast<int32_t>(0u - promoted<Bool>(*this)));
    case Int8: return Atom(static_cast<int32_t>(0u - promoted<Int8>(*this)));
    case Int16: return Atom(static_cast<int32_t>(0u - promoted<Int16>(*this)));
    case Int32: return Atom(static_cast<int32_t>(0u - promoted<Int32>(*this)));
    case Uint8: return Atom(static_cast<int32_t>(0u - promoted<Uint8>(*this)));
    case Uint16: return Atom(static_cast<int32_t>(0u - promoted<Uint16>(*this)));
    case Char8: return Atom(static_cast<int32_t>(0u - promoted<Char8>(*this)));
    case Char16: return Atom(static_cast<int32_t>(0u - promoted<Char16>(*this)));
    // Unsigned types of 32 and 64 bits keep their type and wrap, so 1 becomes 4294967295 here.
    case Uint32: return Atom(static_cast<uint32_t>(0u - payload<Uint32>()));
    case Int64: return Atom(static_cast<int64_t>(uint64_t{0} - payloadAs<uint64_t>()));
    case Uint64: return Atom(static_cast<uint64_t>(uint64_t{0} - payload<Uint64>()));
    // Unary minus flips the sign of a zero too; 0 - x would turn 0.0 into 0.0 instead of -0.0.
    case Float: return Atom(-payload<Float>());
    case Double: return Atom(-payload<Double>());
    default: return *this;
    }
}

Atom& Atom::operator++()
{
    stepAtom(*this, 1);
    return *this;
}

Atom& Atom::operator--()
{
    stepAtom(*this, -1);
    return *this;
}

Atom Atom::operator++(int)
{
    // The copy must precede the step, as it is the value the caller gets. For types that stepAtom
    // leaves alone, both atoms end up equal.
    Atom old(*this);
    stepAtom(*this, 1);
    return old;
}

Atom Atom::operator--(int)
{
    Atom old(*this);
    stepAtom(*this, -1);
    return old;
}

} // namespace Lang
