// The order of two atoms of value types L and R (Bool..StringUtf16), shared by the Equal and
// Less cells:
//   - two integers (Bool, Char8 and Char16 count as integers): widened by their own
//     signedness to the pair's common type (signed 32, unsigned 32, signed 64, unsigned 64
//     bits: the first of Uint64, Int64, Uint32 that either operand has, else signed 32), and
//     compared there, so a negative value against an unsigned type of the common width counts
//     modulo 2^32 or 2^64;
//   - an integer against a Float or Double: exact values (a Uint64 is first rounded to the
//     nearest double); floating against floating: as floats when both are Float, else as
//     doubles; a NaN is unordered;
//   - two String8 or two StringUtf16: the stored texts in place, by unsigned units;
//   - a StringUtf16 against anything else: both texts through toStringUtf16 (a String8 is
//     widened); a String8 against a number: both texts through toString8. Texts compare by
//     unsigned units, the shorter first when one begins the other. A text atom that holds no
//     text reads as the empty text.
#pragma once

#include "Lang/Atom.h"

#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Lang::Detail {

template<AtomType T>
inline constexpr bool isIntegralType =
    atomClass<T> == AtomClass::Bool || atomClass<T> == AtomClass::Integer || atomClass<T> == AtomClass::Character;
template<AtomType T>
inline constexpr bool isFloatingType = atomClass<T> == AtomClass::Floating;
template<AtomType T>
inline constexpr bool isTextType = atomClass<T> == AtomClass::Text;

// The payload read as T's arithmetic form (Bool as its byte, Char8 signed, Char16 unsigned).
template<AtomType T>
AtomNumber<T> numberOf(const Atom& atom) noexcept
{
    return atom.payloadAs<AtomNumber<T>>();
}

// An integer of type T widened by its own signedness to 64 bits.
template<AtomType T>
auto widened(const Atom& atom) noexcept
{
    if constexpr (AtomTypeInfo<T>::isSigned) {
        return static_cast<int64_t>(numberOf<T>(atom));
    } else {
        return static_cast<uint64_t>(numberOf<T>(atom));
    }
}

enum class CommonInteger { Signed32, Unsigned32, Signed64, Unsigned64 };

constexpr CommonInteger commonInteger(AtomType a, AtomType b) noexcept
{
    if (a == AtomType::Uint64 || b == AtomType::Uint64) {
        return CommonInteger::Unsigned64;
    }
    if (a == AtomType::Int64 || b == AtomType::Int64) {
        return CommonInteger::Signed64;
    }
    if (a == AtomType::Uint32 || b == AtomType::Uint32) {
        return CommonInteger::Unsigned32;
    }
    return CommonInteger::Signed32;
}

// The exact order of an integer and a double.
inline std::partial_ordering compareExact(int64_t i, double d) noexcept
{
    if (d != d) {
        return std::partial_ordering::unordered;
    }
    if (d >= 0x1p63) {
        return std::partial_ordering::less;
    }
    if (d < -0x1p63) {
        return std::partial_ordering::greater;
    }
    // In [-2^63, 2^63): the truncation fits, and d - t is exact.
    const auto t = static_cast<int64_t>(d);
    if (i != t) {
        return i < t ? std::partial_ordering::less : std::partial_ordering::greater;
    }
    const double fraction = d - static_cast<double>(t);
    if (fraction > 0) {
        return std::partial_ordering::less;
    }
    if (fraction < 0) {
        return std::partial_ordering::greater;
    }
    return std::partial_ordering::equivalent;
}

inline std::partial_ordering reversed(std::partial_ordering order) noexcept
{
    return 0 <=> order;
}

// An integer operand's value for a comparison with a floating one: exact, except that a
// Uint64 becomes the nearest double.
template<AtomType T>
std::partial_ordering compareWithFloating(const Atom& integer, double d) noexcept
{
    if constexpr (T == AtomType::Uint64) {
        return static_cast<double>(numberOf<T>(integer)) <=> d;
    } else {
        return compareExact(static_cast<int64_t>(numberOf<T>(integer)), d);
    }
}

template<class Unit>
std::basic_string_view<Unit> storedText(const Unit* text) noexcept
{
    return text ? std::basic_string_view<Unit>(text) : std::basic_string_view<Unit>();
}

// Unsigned units (char_traits<char> compares as unsigned char).
template<class Unit>
std::strong_ordering compareTexts(std::basic_string_view<Unit> a, std::basic_string_view<Unit> b) noexcept
{
    return a.compare(b) <=> 0;
}

template<AtomType L, AtomType R>
std::partial_ordering compareAtoms(const Atom& lhs, const Atom& rhs)
{
    if constexpr (isIntegralType<L> && isIntegralType<R>) {
        constexpr CommonInteger common = commonInteger(L, R);
        const auto a = widened<L>(lhs);
        const auto b = widened<R>(rhs);
        if constexpr (common == CommonInteger::Signed32 || common == CommonInteger::Signed64) {
            return static_cast<int64_t>(a) <=> static_cast<int64_t>(b);
        } else if constexpr (common == CommonInteger::Unsigned32) {
            return static_cast<uint32_t>(a) <=> static_cast<uint32_t>(b);
        } else {
            return static_cast<uint64_t>(a) <=> static_cast<uint64_t>(b);
        }
    } else if constexpr (isIntegralType<L> && isFloatingType<R>) {
        return compareWithFloating<L>(lhs, static_cast<double>(numberOf<R>(rhs)));
    } else if constexpr (isFloatingType<L> && isIntegralType<R>) {
        return reversed(compareWithFloating<R>(rhs, static_cast<double>(numberOf<L>(lhs))));
    } else if constexpr (L == AtomType::Float && R == AtomType::Float) {
        return numberOf<L>(lhs) <=> numberOf<R>(rhs);
    } else if constexpr (isFloatingType<L> && isFloatingType<R>) {
        return static_cast<double>(numberOf<L>(lhs)) <=> static_cast<double>(numberOf<R>(rhs));
    } else if constexpr (L == AtomType::String8 && R == AtomType::String8) {
        return compareTexts(storedText(lhs.text8()), storedText(rhs.text8()));
    } else if constexpr (L == AtomType::StringUtf16 && R == AtomType::StringUtf16) {
        return compareTexts(storedText(lhs.text16()), storedText(rhs.text16()));
    } else if constexpr (L == AtomType::StringUtf16 || R == AtomType::StringUtf16) {
        const std::u16string right = rhs.toStringUtf16();
        const std::u16string left = lhs.toStringUtf16();
        return compareTexts<char16_t>(left, right);
    } else {
        static_assert(L == AtomType::String8 || R == AtomType::String8);
        const std::string right = rhs.toString8();
        const std::string left = lhs.toString8();
        return compareTexts<char>(left, right);
    }
}

} // namespace Lang::Detail
