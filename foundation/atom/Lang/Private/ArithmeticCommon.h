// What the arithmetic, shift and bitwise cells of Lang::Atom share: the type groups, the
// result type of every operator and pair, how an operand's payload enters a computation, and
// how a result is stored.
//
// Result types (pairs of value types Bool..StringUtf16):
//   - Add, Subtract, Multiply, Divide: for two numeric operands the first of Double, Float,
//     Uint64, Int64, Uint32 that either operand has, else Int32 (so Int64 with Uint32 gives
//     Int64, and no pair gives a type narrower than 32 bits). Add with a text operand joins
//     texts: StringUtf16 when either operand is StringUtf16, else String8. Subtract,
//     Multiply and Divide refuse a text operand.
//   - Modulus, BinaryAnd, BinaryOr, BinaryXor: the same rule over the eleven integral types
//     (Bool, the eight integers, Char8, Char16); a Float, Double or text operand is refused.
//   - ShiftRight, ShiftLeft: the promoted type of the left operand alone (Uint32, Int64 and
//     Uint64 stay, every other integral type gives Int32); a non-integral operand is refused.
//   A refused pair has the result type Empty: its cell is Atom::invalidCell with the
//   operator's name as the word ("Invalid: <word>(<lhs typed>, <rhs typed>)" and Empty).
//
// Operand values: each payload is read at its own type's width (bytes above it play no part):
//   - bits32: the promoted 32-bit pattern: Int8, Int16, Int32 and Char8 sign-extended; Bool
//     (its byte), Uint8, Uint16, Char16 and Uint32 zero-extended;
//   - bits64: the same widened to 64 bits by the operand's own signedness (a promoted small
//     type or an Int32 sign-extended, a Uint32 zero-extended); Int64 and Uint64 bit for bit;
//   - realOf: the value for a Float or Double result: every integer exactly (an Int64 kept as
//     an integer, since a double cannot hold every Int64), a Uint64 as the nearest double.
//
// All integer work is on uint32_t / uint64_t, so results wrap without undefined behaviour.
#pragma once

#include "Lang/Private/Operator.h"
#include "Lang/Private/OperatorCompare.h"

#include <cstdint>

namespace Lang::Arithmetic {

using Op = Atom::Operator;

// ---- Type groups -------------------------------------------------------------------------

constexpr bool isIntegral(AtomType t) noexcept
{
    return t == AtomType::Bool || t == AtomType::Int8 || t == AtomType::Int16 || t == AtomType::Int32 ||
           t == AtomType::Int64 || t == AtomType::Uint8 || t == AtomType::Uint16 || t == AtomType::Uint32 ||
           t == AtomType::Uint64 || t == AtomType::Char8 || t == AtomType::Char16;
}

constexpr bool isFloating(AtomType t) noexcept
{
    return t == AtomType::Float || t == AtomType::Double;
}

constexpr bool isNumeric(AtomType t) noexcept
{
    return isIntegral(t) || isFloating(t);
}

constexpr bool isText(AtomType t) noexcept
{
    return t == AtomType::String8 || t == AtomType::StringUtf16;
}

// Results of 64 bits (Int64, Uint64, Double).
constexpr bool isWide(AtomType t) noexcept
{
    return t == AtomType::Int64 || t == AtomType::Uint64 || t == AtomType::Double;
}

constexpr bool isSignedInteger(AtomType t) noexcept
{
    return t == AtomType::Int32 || t == AtomType::Int64;
}

// ---- Result types ------------------------------------------------------------------------

// Two numeric operands: Double > Float > Uint64 > Int64 > Uint32 > Int32; Empty otherwise.
constexpr AtomType arithmeticResult(AtomType l, AtomType r) noexcept
{
    const auto either = [l, r](AtomType t) { return l == t || r == t; };
    if (!isNumeric(l) || !isNumeric(r)) {
        return AtomType::Empty;
    }
    if (either(AtomType::Double)) {
        return AtomType::Double;
    }
    if (either(AtomType::Float)) {
        return AtomType::Float;
    }
    if (either(AtomType::Uint64)) {
        return AtomType::Uint64;
    }
    if (either(AtomType::Int64)) {
        return AtomType::Int64;
    }
    if (either(AtomType::Uint32)) {
        return AtomType::Uint32;
    }
    return AtomType::Int32;
}

// Two integral operands: Uint64 > Int64 > Uint32 > Int32; Empty otherwise.
constexpr AtomType integralResult(AtomType l, AtomType r) noexcept
{
    return isIntegral(l) && isIntegral(r) ? arithmeticResult(l, r) : AtomType::Empty;
}

// An integral type's promoted type: Uint32, Int64 and Uint64 stay, the others give Int32.
constexpr AtomType promoted(AtomType t) noexcept
{
    if (!isIntegral(t)) {
        return AtomType::Empty;
    }
    return t == AtomType::Uint32 || t == AtomType::Int64 || t == AtomType::Uint64 ? t : AtomType::Int32;
}

// The result type of operator op for a left operand of type l and a right one of type r
// (both Bool..StringUtf16); Empty for a pair the operator refuses.
constexpr AtomType resultType(Op op, AtomType l, AtomType r) noexcept
{
    switch (op) {
    case Op::Add:
        if (isText(l) || isText(r)) {
            if (!(isNumeric(l) || isText(l)) || !(isNumeric(r) || isText(r))) {
                return AtomType::Empty;
            }
            return l == AtomType::StringUtf16 || r == AtomType::StringUtf16 ? AtomType::StringUtf16 : AtomType::String8;
        }
        return arithmeticResult(l, r);
    case Op::Subtract:
    case Op::Multiply:
    case Op::Divide: return arithmeticResult(l, r);
    case Op::Modulus:
    case Op::BinaryAnd:
    case Op::BinaryOr:
    case Op::BinaryXor: return integralResult(l, r);
    case Op::ShiftRight:
    case Op::ShiftLeft: return isIntegral(l) && isIntegral(r) ? promoted(l) : AtomType::Empty;
    case Op::Equal:
    case Op::Less:
    case Op::Cast: break;
    }
    return AtomType::Empty;
}

// ---- Operand values ----------------------------------------------------------------------

// The promoted 32-bit pattern of an integral operand of 32 bits or less.
template<AtomType T>
uint32_t bits32(const Atom& atom) noexcept
{
    static_assert(isIntegral(T) && AtomTypeInfo<T>::bits <= 32);
    return static_cast<uint32_t>(Detail::numberOf<T>(atom));
}

// An integral operand widened to 64 bits by its own signedness.
template<AtomType T>
uint64_t bits64(const Atom& atom) noexcept
{
    static_assert(isIntegral(T));
    return static_cast<uint64_t>(Detail::numberOf<T>(atom));
}

// A value entering a floating result: an Int64 as itself (isInteger), anything else as a
// double (exact for every type but Uint64, which is rounded to nearest, ties to even).
struct Real {
    double value;
    int64_t integer;
    bool isInteger;
};

template<AtomType T>
Real realOf(const Atom& atom) noexcept
{
    static_assert(isNumeric(T));
    if constexpr (T == AtomType::Int64) {
        const int64_t v = Detail::numberOf<T>(atom);
        return {0.0, v, true};
    } else {
        return {static_cast<double>(Detail::numberOf<T>(atom)), 0, false};
    }
}

// The exact value of lhs <operation> rhs rounded once to 53 significant bits (to nearest,
// ties to even, with no exponent limit), then to double: the value every Float or Double
// result is formed from (a Float result then rounds it once more through toFloat).
enum class FloatingOperation { Add, Subtract, Multiply, Divide };
double floatingResult(FloatingOperation operation, Real lhs, Real rhs) noexcept;

// ---- Results -----------------------------------------------------------------------------

// A double rounded to the nearest float (ties to even); beyond the float range an infinity
// of its sign, as the hardware rounds (spelt out: the C++ conversion leaves values out of
// range undefined); a NaN stays a NaN of its sign. Float results and casts to Float.
float toFloat(double d) noexcept;

// Makes *out (a live atom) the integer result `bits` of type Res (Int32, Uint32: the low 32
// bits), with the rest of the payload zero.
template<AtomType Res>
void storeInteger(Atom* out, uint64_t bits) noexcept
{
    if constexpr (Res == AtomType::Int32) {
        *out = static_cast<int32_t>(static_cast<uint32_t>(bits));
    } else if constexpr (Res == AtomType::Uint32) {
        *out = static_cast<uint32_t>(bits);
    } else if constexpr (Res == AtomType::Int64) {
        *out = static_cast<int64_t>(bits);
    } else if constexpr (Res == AtomType::Uint64) {
        *out = bits;
    } else {
        static_assert(Res == AtomType::Uint64, "an integer result type");
    }
}

// Makes *out the floating result of type Res from its value rounded to double.
template<AtomType Res>
void storeFloating(Atom* out, double value) noexcept
{
    if constexpr (Res == AtomType::Float) {
        *out = toFloat(value);
    } else if constexpr (Res == AtomType::Double) {
        *out = value;
    } else {
        static_assert(Res == AtomType::Double, "a floating result type");
    }
}

// The cell of a refused pair: one "Invalid: <operator name>(<lhs typed>, <rhs typed>)" line
// on std::cerr, Empty in *out.
template<Op O>
Atom* refuse(Atom* out, const Atom& lhs, const Atom& rhs)
{
    return Atom::invalidCell(operatorName(O), out, lhs, rhs);
}

} // namespace Lang::Arithmetic
