/*
 * Holds a value as a raw atom and passes nearly every operation on it to the current behaviour.
 * Value constructors start from the default constructor, so a behaviour is in place before a given
 * one is swapped in and asked to store; assignments of plain values go straight to the store.
 * Before a behaviour is replaced or the variant dies, that behaviour releases the atom. Formatted
 * output is where this code picks a path itself, by the behaviour's type id.
 */
#include "Lang/Variant.h"

#include "Xtl/Format.h"

#include <ostream>

namespace Lang {

// ---- Construction and storing ---------------------------------------------------------

void Variant::useBehavior(const BehaviorPointer& behavior)
{
    // Null means "keep what is there", which in the constructors is the default behaviour.
    if (!behavior) {
        return;
    }
    // The release must come before the pointer changes: the old behaviour knows what it stored,
    // and the assignment below may drop its last reference.
    if (m_behavior) {
        m_behavior->releaseValue(m_atom);
    }
    m_behavior = behavior;
}

// The swap comes first so that the given behaviour does the storing: "green" with an enumeration
// behaviour is looked up as a name, not stored by the default behaviour as plain text.
template<class V>
void Variant::construct(V value, const BehaviorPointer& behavior)
{
    useBehavior(behavior);
    m_behavior->assign(m_atom, value);
}

// Leaves the behaviour alone, so a text assigned to an enumeration variant is still parsed as one
// of its names.
template<class V>
Variant& Variant::store(V value)
{
    m_behavior->assign(m_atom, value);
    return *this;
}

void Variant::copyFrom(const Variant& other, const BehaviorPointer& behavior)
{
    // Without this check a self-assignment would release the atom and then copy from it.
    if (&other == this) {
        return;
    }
    // Done by the old behaviour, since both branches below replace it.
    m_behavior->releaseValue(m_atom);
    if (behavior) {
        m_behavior = behavior;
        m_behavior->assign(m_atom, other);
    } else {
        // The behaviour object is shared between the two variants, not cloned; the atom is copied
        // by its own assignment.
        m_behavior = other.m_behavior;
        m_atom = other.m_atom;
    }
}

// From here on m_behavior is used without a null check in most methods. That holds because
// useBehavior ignores null and copies take the pointer of another variant.
Variant::Variant() : m_behavior(DefaultBehavior::instance()) {}

// Delegating to Variant() has a second effect here and in the constructors below: once it returns,
// the object counts as constructed, so if the store throws, the destructor still runs and releases
// the atom.
Variant::Variant(const Atom& value, const BehaviorPointer& behavior) : Variant()
{
    // The type is spelled out because deduction would choose Atom by value and make an extra copy.
    construct<const Atom&>(value, behavior);
}
// Also the copy constructor. As it is declared, the class gets no implicit move, so temporaries
// are copied through here as well.
Variant::Variant(const Variant& other, const BehaviorPointer& behavior) : Variant()
{
    copyFrom(other, behavior);
}
Variant::Variant(bool value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(int8_t value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(int16_t value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(int32_t value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(int64_t value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(uint8_t value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(uint16_t value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(uint32_t value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(uint64_t value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(char value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(char16_t value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(float value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(double value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(const char* value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(const char16_t* value, const BehaviorPointer& behavior) : Variant()
{
    construct(value, behavior);
}
Variant::Variant(const std::string& value, const BehaviorPointer& behavior) : Variant()
{
    construct<const std::string&>(value, behavior);
}

Variant::~Variant()
{
    try {
        if (m_behavior) {
            // Runs before the members are destroyed, while both the atom and its behaviour are
            // still there.
            m_behavior->releaseValue(m_atom);
        }
    } catch (...) {
        // A hook that fails must not turn destruction into termination.
    }
}

Variant& Variant::operator=(const Atom& value)
{
    return store<const Atom&>(value);
}
// Unlike the other assignments, this one replaces the behaviour: an enumeration variant assigned
// from a plain one stops being an enumeration.
Variant& Variant::operator=(const Variant& other)
{
    copyFrom(other, nullptr);
    return *this;
}
Variant& Variant::operator=(bool value)
{
    return store(value);
}
Variant& Variant::operator=(int8_t value)
{
    return store(value);
}
Variant& Variant::operator=(int16_t value)
{
    return store(value);
}
Variant& Variant::operator=(int32_t value)
{
    return store(value);
}
Variant& Variant::operator=(int64_t value)
{
    return store(value);
}
Variant& Variant::operator=(uint8_t value)
{
    return store(value);
}
Variant& Variant::operator=(uint16_t value)
{
    return store(value);
}
Variant& Variant::operator=(uint32_t value)
{
    return store(value);
}
Variant& Variant::operator=(uint64_t value)
{
    return store(value);
}
Variant& Variant::operator=(char value)
{
    return store(value);
}
Variant& Variant::operator=(char16_t value)
{
    return store(value);
}
Variant& Variant::operator=(float value)
{
    return store(value);
}
Variant& Variant::operator=(double value)
{
    return store(value);
}
Variant& Variant::operator=(const char* value)
{
    return store(value);
}
Variant& Variant::operator=(const char16_t* value)
{
    return store(value);
}
Variant& Variant::operator=(const std::string& value)
{
    return store<const std::string&>(value);
}

Variant& Variant::format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Both the formatting and the behaviour's store may throw, and va_end has to run on either way
    // out.
    try {
        vformat(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return *this;
}

Variant& Variant::vformat(const char* format, va_list args)
{
    // The text is complete before the store begins, so an argument pointing into this variant's
    // own text is read before the atom changes.
    const std::string text = Xtl::string_cast<std::string>(Xtl::vformat(format, args));
    // The behaviour sees ordinary text, so with an enumeration behaviour a result of "7" ends up
    // as the number 7.
    m_behavior->assign(m_atom, text);
    return *this;
}

// ---- Reading ----------------------------------------------------------------------------

Atom::Type Variant::getType() const
{
    return m_behavior->getType(m_atom);
}
// Can differ from getType: an enumeration value reports Int32 there and the enumeration's own id
// here.
int32_t Variant::getTypeId() const
{
    return m_behavior->getTypeId(m_atom);
}

bool Variant::isSignedInteger() const
{
    const Atom::Type type = getType();
    // Depends on the signed enumerators standing together in this order; a new one placed between
    // them would count as signed too.
    return type >= Atom::Int8 && type <= Atom::Int64;
}

bool Variant::isUnsignedInteger() const
{
    const Atom::Type type = getType();
    // Has the same dependence on enumerator order, from Uint8 to Uint64.
    return type >= Atom::Uint8 && type <= Atom::Uint64;
}

bool Variant::isFloatingPoint() const
{
    const Atom::Type type = getType();
    return type == Atom::Float || type == Atom::Double;
}

bool Variant::isText() const
{
    const Atom::Type type = getType();
    return type == Atom::String8 || type == Atom::StringUtf16;
}

// This and the readers below ask for a target type without checking the stored one; any conversion
// is up to the behaviour.
bool Variant::getBool() const
{
    return m_behavior->getBool(m_atom);
}
int8_t Variant::getInt8() const
{
    return m_behavior->getInt8(m_atom);
}
int16_t Variant::getInt16() const
{
    return m_behavior->getInt16(m_atom);
}
int32_t Variant::getInt32() const
{
    return m_behavior->getInt32(m_atom);
}
int64_t Variant::getInt64() const
{
    return m_behavior->getInt64(m_atom);
}
uint8_t Variant::getUint8() const
{
    return m_behavior->getUint8(m_atom);
}
uint16_t Variant::getUint16() const
{
    return m_behavior->getUint16(m_atom);
}
uint32_t Variant::getUint32() const
{
    return m_behavior->getUint32(m_atom);
}
uint64_t Variant::getUint64() const
{
    return m_behavior->getUint64(m_atom);
}
char Variant::getChar8() const
{
    return m_behavior->getChar8(m_atom);
}
char16_t Variant::getChar16() const
{
    return m_behavior->getChar16(m_atom);
}
float Variant::getFloat() const
{
    return m_behavior->getFloat(m_atom);
}
double Variant::getDouble() const
{
    return m_behavior->getDouble(m_atom);
}

String Variant::toString() const
{
    return m_behavior->toString(m_atom);
}
Xtl::WString Variant::toWString() const
{
    return m_behavior->toWString(m_atom);
}
std::ostream& Variant::print(std::ostream& stream) const
{
    return m_behavior->print(stream, m_atom);
}
std::wostream& Variant::print(std::wostream& stream) const
{
    return m_behavior->print(stream, m_atom);
}

// With different behaviours on the two sides, a < b and b < a may follow different rules, so
// values to be sorted together should share one.
bool Variant::operator<(const Variant& other) const
{
    return m_behavior->less(m_atom, other.m_atom);
}
bool Variant::operator==(const Variant& other) const
{
    return m_behavior->equal(m_atom, other.m_atom);
}

Variant Variant::convert(Atom::Type type, const BehaviorPointer& behavior) const
{
    return m_behavior->convert(m_atom, type, behavior);
}

Rc::Pointer<ValueList> Variant::getValueList() const
{
    return m_behavior->getValueList(getType());
}

// Goes through the behaviour's own copy, whereas getAtom copies the atom directly.
void Variant::copyAtomTo(Atom& out) const
{
    m_behavior->copyValue(out, m_atom);
}

// ---- Formatted output -----------------------------------------------------------------

// (AtomType spelled out: the enumerators that Atom brings in by `using enum` trip GCC 12
// inside templates.)
template<class CharT>
void Variant::printFormatted(FormatSpec<CharT>& spec) const
{
    // Tests the atom type, not the type id, because an enumeration keeps its own id even when
    // Empty and would reach the default branch. Returning before target() also means an Empty
    // value needs no stream.
    if (getType() == AtomType::Empty) {
        return;
    }
    auto& stream = spec.target();
    // An enumeration's id matches none of these cases, so an Int32 held by one goes to the default
    // branch and prints its name instead of its number.
    switch (static_cast<AtomType>(getTypeId())) {
    case AtomType::Int8: spec.writeInt8(stream, getInt8()); return;
    case AtomType::Int16: spec.writeInt16(stream, getInt16()); return;
    case AtomType::Int32: spec.writeInt32(stream, getInt32()); return;
    case AtomType::Int64: spec.writeInt64(stream, getInt64()); return;
    case AtomType::Uint8: spec.writeUint8(stream, getUint8()); return;
    case AtomType::Uint16: spec.writeUint16(stream, getUint16()); return;
    case AtomType::Uint32: spec.writeUint32(stream, getUint32()); return;
    case AtomType::Uint64: spec.writeUint64(stream, getUint64()); return;
    case AtomType::Char8: spec.writeChar8(stream, getChar8()); return;
    // For u'A' the integer writer receives 65.
    case AtomType::Char16: spec.writeInt32(stream, static_cast<int32_t>(getChar16())); return;
    case AtomType::Float: spec.writeFloat(stream, getFloat()); return;
    case AtomType::Double: spec.writeDouble(stream, getDouble()); return;
    default:
        spec.applyTo(stream);
        try {
            m_behavior->print(stream, m_atom);
        } catch (...) {
            // The stream belongs to the caller, so its settings are put back before the exception
            // travels on.
            spec.restore(stream);
            throw;
        }
        spec.restore(stream);
        return;
    }
}

// The template body is in this source file, so these two overloads are what makes it usable for
// char and wchar_t from elsewhere.
void Variant::print(FormatSpec<char>& spec) const
{
    printFormatted(spec);
}
void Variant::print(FormatSpec<wchar_t>& spec) const
{
    printFormatted(spec);
}

std::ostream& operator<<(std::ostream& stream, const Variant& value)
{
    return value.print(stream);
}
std::wostream& operator<<(std::wostream& stream, const Variant& value)
{
    return value.print(stream);
}

} // namespace Lang
