// Cast: the front-end Lang::Atom::cast and the cells of the Cast table (row: target type,
// column: source type).
#include "Lang/Private/Operator.h"
#include "Lang/Private/OperatorCompare.h"

#include "Bit/Buffer.h"
#include "Lang/ParsedNumber.h"
#include "Lang/Private/ArithmeticCommon.h"
#include "Lang/Private/FloatText.h"
#include "Xtl/StringCast.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace Lang {

namespace {

using T = AtomType;
using Detail::isFloatingType;
using Detail::isIntegralType;
using Detail::isTextType;
using Detail::numberOf;

// Integer targets: the eight integer types and the two characters.
template<T Target>
inline constexpr bool isIntegerTarget = isIntegralType<Target> && Target != T::Bool;

// A floating value truncated toward zero into a signed 32- or 64-bit intermediate; NaN and
// values outside its range give its smallest value (the integer-indefinite value).
int32_t truncate32(double d) noexcept
{
    // Converting an out-of-range double to an integer is undefined in C++, so the range is checked
    // first. The bounds are exclusive because truncation comes later: -2147483648.9 still gives
    // -2147483648, and 2147483647.9 gives 2147483647. The negated form also catches NaN, for which
    // both comparisons are false.
    if (!(d > -2147483649.0 && d < 2147483648.0)) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(d);
}

int64_t truncate64(double d) noexcept
{
    // The upper bound is 2 to the 63rd itself because the largest int64_t has no exact double. The
    // lower bound is inclusive, since no double lies between it and the next integer below.
    if (!(d >= -0x1p63 && d < 0x1p63)) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(d);
}

// The floating target's value of a double (a Float rounded as every Float result is).
template<T Target>
AtomValue<Target> toFloating(double d) noexcept
{
    if constexpr (Target == T::Float) {
        return Arithmetic::toFloat(d);
    } else {
        return d;
    }
}

// Uint32 needs the wider intermediate because the upper half of its range exceeds int32_t:
// 3000000000.0 would otherwise come out as 2147483648. The smaller targets go through 32 bits and
// keep the low bits, so 300.0 to Uint8 gives 44.
template<T Target>
inline constexpr bool truncatesThrough64 = Target == T::Uint32 || Target == T::Int64 || Target == T::Uint64;

template<class Unit>
const Unit* textOf(const Atom& atom) noexcept
{
    if constexpr (sizeof(Unit) == 1) {
        return atom.text8();
    } else {
        return atom.text16();
    }
}

// Every source but String8 maps to char16_t, so this is meaningful for the two text types alone.
template<T Source>
using SourceUnit = std::conditional_t<Source == T::String8, char, char16_t>;

std::string decimal(int64_t value)
{
    // The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters each.
    // to_chars writes no terminator, so the returned end marks the length.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

std::string decimal(uint64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

// Copies each char to one unit without decoding, which holds for ASCII such as digits, signs and
// "true".
std::u16string ascii16(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The text of a number, character or truth value.
template<T Source>
std::string narrowText(const Atom& source)
{
    const auto v = numberOf<Source>(source);
    if constexpr (Source == T::Bool) {
        return v ? "true" : "false";
    } else if constexpr (Source == T::Char8) {
        // A zero character gives empty text, not a string holding one null; the Char16 branch
        // below and wideText keep the same rule.
        return v ? std::string(1, static_cast<char>(v)) : std::string();
    } else if constexpr (Source == T::Char16) {
        std::string text;
        if (v) {
            // The unit is appended as a code point, not cut to a byte, so one unit may take
            // several bytes.
            Xtl::appendCodePoint(text, v);
        }
        return text;
    } else if constexpr (isFloatingType<Source>) {
        return formatDouble(static_cast<double>(v), 'g', 6);
    } else {
        // The widened value is either int64_t or uint64_t, which selects the overload and keeps
        // large unsigned values from turning negative.
        return decimal(Detail::widened<Source>(source));
    }
}

template<T Source>
std::u16string wideText(const Atom& source)
{
    const auto v = numberOf<Source>(source);
    if constexpr (Source == T::Char8) {
        // The byte value is the code unit (0x80 gives U+0080).
        return v ? std::u16string(1, static_cast<char16_t>(static_cast<uint8_t>(v))) : std::u16string();
    } else if constexpr (Source == T::Char16) {
        return v ? std::u16string(1, static_cast<char16_t>(v)) : std::u16string();
    } else {
        return ascii16(narrowText<Source>(source));
    }
}

// The C++ type of the assigned value decides the type of the resulting atom, hence the final casts
// to Value. For Char16 the number is first reduced as uint16_t and then turned into char16_t. The
// prototype's value is not read; it is only passed on when a pair is refused.
template<T Target, T Source>
Atom* castCell(Atom* out, const Atom& prototype, const Atom& source)
{
    using Value = AtomValue<Target>;
    if constexpr (Target == Source) {
        *out = source;
    } else if constexpr (Target == T::Bool) {
        if constexpr (isIntegralType<Source>) {
            *out = numberOf<Source>(source) != 0;
        } else if constexpr (isFloatingType<Source>) {
            *out = !(numberOf<Source>(source) == 0); // a NaN is not zero
        } else {
            ParsedNumber number;
            parseNumber(textOf<SourceUnit<Source>>(source), nullptr, number);
            // Text without a valid number leaves the result Empty, which keeps it distinct from a
            // false that came from zero.
            if (number.isValid()) {
                *out = number.toInt64() != 0;
            } else {
                out->clear();
            }
        }
    } else if constexpr (isIntegerTarget<Target>) {
        using Number = AtomNumber<Target>;
        // Widening and then narrowing keeps the low bits: Int32 300 to Uint8 gives 44, and Int32
        // -1 to Uint16 gives 65535.
        if constexpr (isIntegralType<Source>) {
            *out = static_cast<Value>(static_cast<Number>(Detail::widened<Source>(source)));
        } else if constexpr (isFloatingType<Source>) {
            const auto d = static_cast<double>(numberOf<Source>(source));
            if constexpr (truncatesThrough64<Target>) {
                *out = static_cast<Value>(static_cast<Number>(truncate64(d)));
            } else {
                *out = static_cast<Value>(static_cast<Number>(truncate32(d)));
            }
        } else if constexpr (Target == T::Char8) {
            // Takes the first unit's low byte and parses nothing, so "65" gives the character 6.
            // Null text gives 0, and so does empty text, through its terminator.
            const auto* text = textOf<SourceUnit<Source>>(source);
            *out = static_cast<char>(text ? static_cast<uint8_t>(text[0]) : 0);
        } else if constexpr (Target == T::Char16 && Source == T::String8) {
            // Char16 is read from UTF-16 text only; a String8 source is reported as an invalid
            // pair.
            Atom::invalidCell(operatorName(Atom::Operator::Cast), out, prototype, source);
        } else if constexpr (Target == T::Char16) {
            const char16_t* text = source.text16();
            *out = static_cast<char16_t>(text ? text[0] : 0);
        } else if constexpr (AtomTypeInfo<Target>::isSigned) {
            *out = static_cast<Value>(parseInt64(textOf<SourceUnit<Source>>(source)));
        } else {
            *out = static_cast<Value>(parseUint64(textOf<SourceUnit<Source>>(source)));
        }
    } else if constexpr (isFloatingType<Target>) {
        if constexpr (isTextType<Source>) {
            *out = toFloating<Target>(parseDouble(textOf<SourceUnit<Source>>(source)));
        } else if constexpr (isIntegralType<Source>) {
            *out = static_cast<Value>(Detail::widened<Source>(source)); // always in range
        } else {
            *out = toFloating<Target>(static_cast<double>(numberOf<Source>(source)));
        }
    } else if constexpr (Target == T::String8) {
        // The converted string is a temporary that dies at the end of its statement, so the
        // assignment has to take its own copy of the characters.
        if constexpr (Source == T::StringUtf16) {
            *out = narrowString(source.text16()).c_str();
        } else {
            *out = narrowText<Source>(source).c_str();
        }
    } else {
        // Casting another type to Blob has no branch, so instantiating such a cell stops the
        // build.
        static_assert(Target == T::StringUtf16);
        if constexpr (Source == T::String8) {
            *out = widenString(source.text8()).c_str();
        } else {
            *out = wideText<Source>(source).c_str();
        }
    }
    return out;
}

// The no-value atom of a target, for an Empty source.
Atom noValue(T target)
{
    // An Empty source becomes a marked value of the target type: Int32 gives -2147483648, Uint8
    // gives 255 and the characters give 0. Bool stays Empty although it has a constant, false,
    // which would look like a real value.
    switch (target) {
    case T::Int8: return Atom(Atom::nullValue<T::Int8>);
    case T::Int16: return Atom(Atom::nullValue<T::Int16>);
    case T::Int32: return Atom(Atom::nullValue<T::Int32>);
    case T::Int64: return Atom(Atom::nullValue<T::Int64>);
    case T::Uint8: return Atom(Atom::nullValue<T::Uint8>);
    case T::Uint16: return Atom(Atom::nullValue<T::Uint16>);
    case T::Uint32: return Atom(Atom::nullValue<T::Uint32>);
    case T::Uint64: return Atom(Atom::nullValue<T::Uint64>);
    case T::Char8: return Atom(Atom::nullValue<T::Char8>);
    case T::Char16: return Atom(Atom::nullValue<T::Char16>);
    case T::Float: return Atom(Atom::nullValue<T::Float>);
    case T::Double: return Atom(Atom::nullValue<T::Double>);
    case T::String8: return Atom(Atom::nullValue<T::String8>);
    case T::StringUtf16: return Atom(Atom::nullValue<T::StringUtf16>);
    default: return Atom(); // Bool and Blob
    }
}

} // namespace

template<AtomType Target, AtomType Source>
struct OperatorCells<Atom::Operator::Cast, Target, Source> {
    static constexpr Atom::OperatorCell cell = &castCell<Target, Source>;
};

constinit Atom::OperatorTable OperatorTables::cast = makeOperatorTable<Atom::Operator::Cast>();

Atom Atom::cast(Type target, const Atom& source)
{
    // The target is checked first because both noValue and the table lookup below rely on a valid
    // one.
    if (!isValidType(target)) {
        return Atom();
    }
    if (!source.isValid()) {
        return noValue(target);
    }
    // Blob to text is settled here, ahead of the table. A missing buffer gives empty text, and the
    // UTF-16 result is the narrow dump widened.
    if (source.getType() == Blob && (target == String8 || target == StringUtf16)) {
        const Bit::Buffer* buffer = source.buffer();
        const std::string dump = buffer ? buffer->toString(0) : std::string();
        return target == String8 ? Atom(dump) : Atom(Xtl::widen(dump));
    }
    // Operator cells take two atoms, so the target type travels as a prototype atom in the left
    // operand's place.
    const Atom targetPrototype = prototype(target);
    Atom result;
    // The table entry is atomic; relaxed order guarantees a whole pointer but orders no other
    // memory. The result starts Empty and is filled by the cell.
    operatorEntry(Operator::Cast).load(std::memory_order_relaxed)(&result, targetPrototype, source);
    return result;
}

} // namespace Lang
