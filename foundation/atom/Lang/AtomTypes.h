// The atom's type codes as a compile-time list: for every code its C++ value type, its
// class, its width and signedness, and its no-value constant; and the builder of the
// 17-entry per-type tables, indexed by typeIndex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

namespace Bit {
class Buffer;
}

namespace Lang {

// Signed 32-bit type codes. An atom may carry any other 32-bit code; such a code is
// invalid and behaves like Empty in every table.
enum class AtomType : int32_t {
    Empty = -1,
    Bool = 0,
    Int8 = 1,
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    Uint8 = 5,
    Uint16 = 6,
    Uint32 = 7,
    Uint64 = 8,
    Char8 = 9,
    Char16 = 10,
    Float = 11,
    Double = 12,
    String8 = 13,
    StringUtf16 = 14,
    Blob = 15,
};

// How a type's payload is understood.
enum class AtomClass { Empty, Bool, Integer, Character, Floating, Text, Blob };

// Entries of every per-type table: Empty (and every invalid code) at 0, code + 1 otherwise.
constexpr size_t atomTypeCount = 17;

constexpr size_t typeIndex(AtomType type) noexcept
{
    const auto code = static_cast<uint32_t>(type);
    return code > 15 ? 0 : code + 1;
}

// The type that a table index stands for (0: Empty).
constexpr AtomType atomTypeAt(size_t index) noexcept
{
    return static_cast<AtomType>(static_cast<int32_t>(index) - 1);
}

// True for the codes Bool to Blob.
constexpr bool isValidType(AtomType type) noexcept
{
    return static_cast<uint32_t>(type) <= 15;
}

namespace Detail {
template<AtomType T, class V, class N, AtomClass C, unsigned Bits, bool Signed>
struct AtomTypeDesc {
    static constexpr AtomType type = T;
    // The C++ type an atom of this type is built from and read as (for the owning types:
    // the pointer held in the payload).
    using Value = V;
    // The arithmetic form of the payload (Bool as its byte, Char8 as a signed byte, Char16
    // as an unsigned 16-bit unit); void for the owning types and Empty.
    using Number = N;
    static constexpr AtomClass kind = C;
    // The value's width (texts: their unit's width).
    static constexpr unsigned bits = Bits;
    static constexpr bool isSigned = Signed;
};
} // namespace Detail

template<AtomType T>
struct AtomTypeInfo;

// clang-format off
template<> struct AtomTypeInfo<AtomType::Empty>
    : Detail::AtomTypeDesc<AtomType::Empty, void, void, AtomClass::Empty, 0, false> {};
template<> struct AtomTypeInfo<AtomType::Bool>
    : Detail::AtomTypeDesc<AtomType::Bool, bool, uint8_t, AtomClass::Bool, 8, false>
{ static constexpr bool nullValue = false; };
template<> struct AtomTypeInfo<AtomType::Int8>
    : Detail::AtomTypeDesc<AtomType::Int8, int8_t, int8_t, AtomClass::Integer, 8, true>
{ static constexpr int8_t nullValue = std::numeric_limits<int8_t>::min(); };
template<> struct AtomTypeInfo<AtomType::Int16>
    : Detail::AtomTypeDesc<AtomType::Int16, int16_t, int16_t, AtomClass::Integer, 16, true>
{ static constexpr int16_t nullValue = std::numeric_limits<int16_t>::min(); };
template<> struct AtomTypeInfo<AtomType::Int32>
    : Detail::AtomTypeDesc<AtomType::Int32, int32_t, int32_t, AtomClass::Integer, 32, true>
{ static constexpr int32_t nullValue = std::numeric_limits<int32_t>::min(); };
template<> struct AtomTypeInfo<AtomType::Int64>
    : Detail::AtomTypeDesc<AtomType::Int64, int64_t, int64_t, AtomClass::Integer, 64, true>
{ static constexpr int64_t nullValue = std::numeric_limits<int64_t>::min(); };
template<> struct AtomTypeInfo<AtomType::Uint8>
    : Detail::AtomTypeDesc<AtomType::Uint8, uint8_t, uint8_t, AtomClass::Integer, 8, false>
{ static constexpr uint8_t nullValue = std::numeric_limits<uint8_t>::max(); };
template<> struct AtomTypeInfo<AtomType::Uint16>
    : Detail::AtomTypeDesc<AtomType::Uint16, uint16_t, uint16_t, AtomClass::Integer, 16, false>
{ static constexpr uint16_t nullValue = std::numeric_limits<uint16_t>::max(); };
template<> struct AtomTypeInfo<AtomType::Uint32>
    : Detail::AtomTypeDesc<AtomType::Uint32, uint32_t, uint32_t, AtomClass::Integer, 32, false>
{ static constexpr uint32_t nullValue = std::numeric_limits<uint32_t>::max(); };
template<> struct AtomTypeInfo<AtomType::Uint64>
    : Detail::AtomTypeDesc<AtomType::Uint64, uint64_t, uint64_t, AtomClass::Integer, 64, false>
{ static constexpr uint64_t nullValue = std::numeric_limits<uint64_t>::max(); };
template<> struct AtomTypeInfo<AtomType::Char8>
    : Detail::AtomTypeDesc<AtomType::Char8, char, int8_t, AtomClass::Character, 8, true>
{ static constexpr char nullValue = 0; };
template<> struct AtomTypeInfo<AtomType::Char16>
    : Detail::AtomTypeDesc<AtomType::Char16, char16_t, uint16_t, AtomClass::Character, 16, false>
{ static constexpr char16_t nullValue = 0; };
template<> struct AtomTypeInfo<AtomType::Float>
    : Detail::AtomTypeDesc<AtomType::Float, float, float, AtomClass::Floating, 32, true>
{ static constexpr float nullValue = -std::numeric_limits<float>::infinity(); };
template<> struct AtomTypeInfo<AtomType::Double>
    : Detail::AtomTypeDesc<AtomType::Double, double, double, AtomClass::Floating, 64, true>
{ static constexpr double nullValue = -std::numeric_limits<double>::infinity(); };
template<> struct AtomTypeInfo<AtomType::String8>
    : Detail::AtomTypeDesc<AtomType::String8, char*, void, AtomClass::Text, 8, false>
{ static constexpr const char* nullValue = ""; };
template<> struct AtomTypeInfo<AtomType::StringUtf16>
    : Detail::AtomTypeDesc<AtomType::StringUtf16, char16_t*, void, AtomClass::Text, 16, false>
{ static constexpr const char16_t* nullValue = u""; };
template<> struct AtomTypeInfo<AtomType::Blob>
    : Detail::AtomTypeDesc<AtomType::Blob, Bit::Buffer*, void, AtomClass::Blob, 0, false> {};
// clang-format on

template<AtomType T>
using AtomValue = typename AtomTypeInfo<T>::Value;
template<AtomType T>
using AtomNumber = typename AtomTypeInfo<T>::Number;
template<AtomType T>
inline constexpr AtomClass atomClass = AtomTypeInfo<T>::kind;

// True for the types whose value sits in the payload as a number (Bool to Double).
template<AtomType T>
inline constexpr bool isNumericType = atomClass<T> == AtomClass::Bool || atomClass<T> == AtomClass::Integer ||
                                      atomClass<T> == AtomClass::Character || atomClass<T> == AtomClass::Floating;

// The type code of a C++ value type (bool, the fixed-width integers, char, char16_t,
// float, double).
template<class V>
struct AtomTypeOf;
template<>
struct AtomTypeOf<bool> {
    static constexpr AtomType value = AtomType::Bool;
};
template<>
struct AtomTypeOf<int8_t> {
    static constexpr AtomType value = AtomType::Int8;
};
template<>
struct AtomTypeOf<int16_t> {
    static constexpr AtomType value = AtomType::Int16;
};
template<>
struct AtomTypeOf<int32_t> {
    static constexpr AtomType value = AtomType::Int32;
};
template<>
struct AtomTypeOf<int64_t> {
    static constexpr AtomType value = AtomType::Int64;
};
template<>
struct AtomTypeOf<uint8_t> {
    static constexpr AtomType value = AtomType::Uint8;
};
template<>
struct AtomTypeOf<uint16_t> {
    static constexpr AtomType value = AtomType::Uint16;
};
template<>
struct AtomTypeOf<uint32_t> {
    static constexpr AtomType value = AtomType::Uint32;
};
template<>
struct AtomTypeOf<uint64_t> {
    static constexpr AtomType value = AtomType::Uint64;
};
template<>
struct AtomTypeOf<char> {
    static constexpr AtomType value = AtomType::Char8;
};
template<>
struct AtomTypeOf<char16_t> {
    static constexpr AtomType value = AtomType::Char16;
};
template<>
struct AtomTypeOf<float> {
    static constexpr AtomType value = AtomType::Float;
};
template<>
struct AtomTypeOf<double> {
    static constexpr AtomType value = AtomType::Double;
};
template<class V>
inline constexpr AtomType atomTypeOf = AtomTypeOf<V>::value;

// A list of type codes, and the whole list in table order (Empty first).
template<AtomType... Ts>
struct AtomTypeList {
    static constexpr size_t size = sizeof...(Ts);
};

using AllAtomTypes = AtomTypeList<AtomType::Empty, AtomType::Bool, AtomType::Int8, AtomType::Int16, AtomType::Int32,
                                  AtomType::Int64, AtomType::Uint8, AtomType::Uint16, AtomType::Uint32,
                                  AtomType::Uint64, AtomType::Char8, AtomType::Char16, AtomType::Float,
                                  AtomType::Double, AtomType::String8, AtomType::StringUtf16, AtomType::Blob>;

namespace Detail {
template<class Fn, template<AtomType> class Entry, size_t... I>
constexpr std::array<Fn, sizeof...(I)> makeTypeTable(std::index_sequence<I...>)
{
    return {{Entry<atomTypeAt(I)>::value...}};
}
} // namespace Detail

// A per-type table: entry i is Entry<atomTypeAt(i)>::value, for i from 0 (Empty) to 16
// (Blob). Index it with typeIndex.
template<class Fn, template<AtomType> class Entry>
constexpr std::array<Fn, atomTypeCount> makeTypeTable()
{
    return Detail::makeTypeTable<Fn, Entry>(std::make_index_sequence<atomTypeCount>{});
}

} // namespace Lang
