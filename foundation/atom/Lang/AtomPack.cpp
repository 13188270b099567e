// Packing atoms into bit buffers and unpacking them, through one table of writers and one of
// readers (Bit::Buffer's typed writers and readers do the work).
#include "Lang/Atom.h"

#include "Bit/Buffer.h"
#include "Lang/Exception.h"
#include "Lang/Throw.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Lang {

namespace {

using T = AtomType;

constexpr uint32_t naturalWidth = 0xFFFFFFFF; // width -1

uint32_t orNatural(uint32_t width, uint32_t natural) noexcept
{
    return width == naturalWidth ? natural : width;
}

using Packer = uint32_t (*)(const Atom&, Bit::Buffer&, uint32_t position, uint32_t width, uint32_t flags,
                            uint32_t replace);
using Unpacker = uint32_t (*)(Atom&, const Bit::Buffer&, uint32_t position, uint32_t width, uint32_t flags);

uint32_t invalidPack(const Atom&, Bit::Buffer&, uint32_t, uint32_t, uint32_t, uint32_t)
{
    LANG_THROW(Exception("Attempted to pack invalid Atom"));
}

// The value handed to the writer and the writer's type, by atom type.
template<T Type>
auto packedValue(const Atom& atom) noexcept
{
    if constexpr (Type == T::Bool) {
        return static_cast<uint32_t>(atom.payloadAs<uint8_t>());
    } else if constexpr (Type == T::Char8) {
        return static_cast<int32_t>(atom.payloadAs<int8_t>());
    } else if constexpr (Type == T::Char16) {
        return static_cast<uint32_t>(atom.payloadAs<uint16_t>());
    } else {
        return atom.payloadAs<AtomNumber<Type>>();
    }
}

template<T Type>
uint32_t packAtom(const Atom& atom, Bit::Buffer& buffer, uint32_t position, uint32_t width, uint32_t flags,
                  uint32_t replace)
{
    constexpr uint32_t natural = AtomTypeInfo<Type>::bits;
    if constexpr (Type == T::Float) {
        return buffer.writeFloat(atom.payload<T::Float>(), position, orNatural(width, natural), flags, replace);
    } else if constexpr (Type == T::Double) {
        return buffer.writeDouble(atom.payload<T::Double>(), position, orNatural(width, natural), flags, replace);
    } else if constexpr (Type == T::String8) {
        return buffer.writeString(atom.text8(), position, width, flags, replace);
    } else if constexpr (Type == T::StringUtf16) {
        return buffer.writeString(atom.text16(), position, width, flags, replace);
    } else {
        return buffer.writeBits(packedValue<Type>(atom), position, orNatural(width, natural), flags, replace);
    }
}

template<size_t I>
struct PackEntry {
    static constexpr Packer value = &packAtom<atomTypeAt(I)>;
};
template<>
struct PackEntry<0> {
    static constexpr Packer value = &invalidPack;
};

template<size_t... I>
constexpr std::array<Packer, sizeof...(I)> makePackTable(std::index_sequence<I...>)
{
    return {{PackEntry<I>::value...}};
}

// Indexed by type code + 1; no entry for Blob.
constexpr std::array<Packer, 16> packTable = makePackTable(std::make_index_sequence<16>{});

// A text atom that takes over a malloc'ed text.
template<class Unit>
Atom owningText(Unit* text) noexcept
{
    Atom atom = Atom::prototype(sizeof(Unit) == 1 ? T::String8 : T::StringUtf16);
    std::memcpy(atom.valuePointer(), &text, sizeof text);
    return atom;
}

template<class Unit>
uint32_t unpackText(Atom& atom, const Bit::Buffer& buffer, uint32_t position, uint32_t width, uint32_t flags)
{
    const uint32_t available = buffer.getLength();
    if (position >= available) {
        return 0;
    }
    if (width == naturalWidth) {
        width = buffer.readString(static_cast<Unit*>(nullptr), 0, flags, position);
    }
    // Never more than the buffer holds: the allocation follows the bits that can be read.
    width = std::min(width, available - position);
    constexpr size_t unitBits = 8 * sizeof(Unit);
    const size_t units = (size_t{width} + unitBits - 1) / unitBits + 1; // always a zero unit at the end
    auto* text = static_cast<Unit*>(std::calloc(units, sizeof(Unit)));
    if (!text) {
        return 0;
    }
    const uint32_t read = buffer.readString(text, width, flags, position);
    if (read == 0) {
        std::free(text);
        return 0;
    }
    atom = owningText(text);
    return read;
}

template<T Type>
uint32_t unpackAtom(Atom& atom, const Bit::Buffer& buffer, uint32_t position, uint32_t width, uint32_t flags)
{
    if constexpr (Type == T::String8) {
        return unpackText<char>(atom, buffer, position, width, flags);
    } else if constexpr (Type == T::StringUtf16) {
        return unpackText<char16_t>(atom, buffer, position, width, flags);
    } else if constexpr (Type == T::Blob) {
        Bit::Buffer view;
        buffer.subBuffer(view, position, width, true);
        atom.setBuffer(view);
        return width;
    } else {
        AtomNumber<Type> value{};
        uint32_t read;
        if constexpr (Type == T::Float) {
            read = buffer.readFloat(value, position, width, flags);
        } else if constexpr (Type == T::Double) {
            read = buffer.readDouble(value, position, width, flags);
        } else {
            read = buffer.readBits(value, position, width, flags);
        }
        if (read > 0) {
            if constexpr (Type == T::Bool) {
                atom = value != 0; // a truth value is 0 or 1 whatever byte was read
            } else {
                atom = static_cast<AtomValue<Type>>(value);
            }
        }
        return read;
    }
}

template<size_t... I>
constexpr std::array<Unpacker, sizeof...(I)> makeUnpackTable(std::index_sequence<I...>)
{
    return {{&unpackAtom<static_cast<T>(I)>...}};
}

// Indexed by the type code.
constexpr std::array<Unpacker, 16> unpackTable = makeUnpackTable(std::make_index_sequence<16>{});

} // namespace

uint32_t Atom::pack(Bit::Buffer& buffer, uint32_t position, uint32_t width, uint32_t flags, uint32_t replace) const
{
    const auto code = static_cast<uint32_t>(m_type);
    // Empty and invalid codes write nothing; a Blob has no packed form either.
    if (code >= packTable.size() - 1) {
        return 0;
    }
    return packTable[code + 1](*this, buffer, position, width, flags, replace);
}

uint32_t Atom::unpack(Type type, const Bit::Buffer& buffer, uint32_t position, uint32_t width, uint32_t flags)
{
    const auto code = static_cast<uint32_t>(type);
    if (code >= unpackTable.size()) {
        return 0;
    }
    // Read into a new atom: the buffer may be this atom's own Blob.
    Atom result;
    const uint32_t read = unpackTable[code](result, buffer, position, width, flags);
    *this = std::move(result);
    return read;
}

} // namespace Lang
