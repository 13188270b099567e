// Typed reading of atoms: the getters and the text forms, converting through Cast.
#include "Lang/Atom.h"

#include "Xtl/StringCast.h"

namespace Lang {

namespace {

// The value as type T: the no-value constant for Empty (and any invalid code), the payload
// for an atom of type T, else the value of Cast to T (the no-value when the cast yields Empty).
template<AtomType T>
AtomValue<T> get(const Atom& atom)
{
    if (!atom.isValid()) {
        return Atom::nullValue<T>;
    }
    if (atom.getType() == T) {
        return atom.payload<T>();
    }
    const Atom converted = Atom::cast(T, atom);
    return converted.getType() == T ? converted.payload<T>() : Atom::nullValue<T>;
}

// The text as String8 or StringUtf16: empty for Empty, the stored text of that type, else the
// text of Cast to it.
template<AtomType T>
auto getText(const Atom& atom)
{
    constexpr bool narrow = T == AtomType::String8;
    auto stored = [](const Atom& a) {
        if constexpr (narrow) {
            return Xtl::safeString(a.text8());
        } else {
            return Xtl::safeString(a.text16());
        }
    };
    if (!atom.isValid()) {
        return decltype(stored(atom))();
    }
    if (atom.getType() == T) {
        return stored(atom);
    }
    const Atom converted = Atom::cast(T, atom);
    return converted.getType() == T ? stored(converted) : decltype(stored(atom))();
}

} // namespace

bool Atom::getBool() const
{
    return get<Bool>(*this);
}
int8_t Atom::getInt8() const
{
    return get<Int8>(*this);
}
int16_t Atom::getInt16() const
{
    return get<Int16>(*this);
}
int32_t Atom::getInt32() const
{
    return get<Int32>(*this);
}
int64_t Atom::getInt64() const
{
    return get<Int64>(*this);
}
uint8_t Atom::getUint8() const
{
    return get<Uint8>(*this);
}
uint16_t Atom::getUint16() const
{
    return get<Uint16>(*this);
}
uint32_t Atom::getUint32() const
{
    return get<Uint32>(*this);
}
uint64_t Atom::getUint64() const
{
    return get<Uint64>(*this);
}
char Atom::getChar8() const
{
    return get<Char8>(*this);
}
char16_t Atom::getChar16() const
{
    return get<Char16>(*this);
}
float Atom::getFloat() const
{
    return get<Float>(*this);
}
double Atom::getDouble() const
{
    return get<Double>(*this);
}

std::string Atom::getString8() const
{
    return getText<String8>(*this);
}
std::u16string Atom::getStringUtf16() const
{
    return getText<StringUtf16>(*this);
}

std::string Atom::getNarrowString() const
{
    if (m_type == StringUtf16) {
        return text16() ? Xtl::narrow(text16()) : std::string();
    }
    return getString8();
}

std::string Atom::toString8() const
{
    return getString8();
}
std::u16string Atom::toStringUtf16() const
{
    return getStringUtf16();
}

} // namespace Lang
