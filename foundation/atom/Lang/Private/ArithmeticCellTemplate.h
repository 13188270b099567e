// The definition of the arithmetic cells (Lang/Private/ArithmeticCells.h), for the two sources that
// instantiate them; and the list of the 15 value types those sources instantiate over.
#pragma once

#include "Lang/Private/ArithmeticCells.h"
#include "Lang/Private/ArithmeticCommon.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace Lang::Arithmetic {

namespace Detail {

template<Op O>
constexpr FloatingOperation floatingOperation() noexcept
{
    if constexpr (O == Op::Add) {
        return FloatingOperation::Add;
    } else if constexpr (O == Op::Subtract) {
        return FloatingOperation::Subtract;
    } else if constexpr (O == Op::Multiply) {
        return FloatingOperation::Multiply;
    } else {
        return FloatingOperation::Divide;
    }
}

// An integral operand as it enters an integer result of type Res.
template<AtomType Res, AtomType T>
auto integerOperand(const Atom& atom) noexcept
{
    if constexpr (isWide(Res)) {
        return bits64<T>(atom);
    } else {
        return bits32<T>(atom);
    }
}

// lhs <op> rhs on the result's bits (U: uint32_t or uint64_t, so nothing is promoted to int
// and every result wraps). False for a zero divisor: that division has no result.
template<Op O, AtomType Res, class U>
bool integerResult(U a, U b, U& result) noexcept
{
    static_assert(std::is_same_v<U, uint32_t> || std::is_same_v<U, uint64_t>);
    using S = std::make_signed_t<U>;
    if constexpr (O == Op::Add) {
        result = a + b;
    } else if constexpr (O == Op::Subtract) {
        result = a - b;
    } else if constexpr (O == Op::Multiply) {
        result = a * b;
    } else {
        if (b == 0) {
            return false;
        }
        if constexpr (isSignedInteger(Res)) {
            // A divisor of -1 negates (the smallest value stays itself) and leaves no
            // remainder; the machine's signed division faults on the smallest value.
            if (b == static_cast<U>(-1)) {
                result = O == Op::Divide ? U{0} - a : U{0};
            } else if constexpr (O == Op::Divide) {
                result = static_cast<U>(static_cast<S>(a) / static_cast<S>(b));
            } else {
                result = static_cast<U>(static_cast<S>(a) % static_cast<S>(b));
            }
        } else {
            result = O == Op::Divide ? a / b : a % b;
        }
    }
    return true;
}

// A text-joining operand's text for a result of type Res: a text as stored (none: empty),
// a number through the atom's own text form of its payload.
template<AtomType Res, AtomType T>
auto textOf(const Atom& atom)
{
    if constexpr (isText(T)) {
        if constexpr (Res == AtomType::String8) {
            return atom.getString8();
        } else {
            return atom.getStringUtf16();
        }
    } else {
        const Atom value(atom.payload<T>());
        if constexpr (Res == AtomType::String8) {
            return value.getString8();
        } else {
            return value.getStringUtf16();
        }
    }
}

} // namespace Detail

template<Atom::Operator O, AtomType L, AtomType R>
Atom* adaptCell(Atom* out, const Atom& lhs, const Atom& rhs)
{
    constexpr AtomType res = resultType(O, L, R);
    if constexpr (res == AtomType::Empty) {
        return refuse<O>(out, lhs, rhs);
    } else if constexpr (isText(res)) {
        const auto text = Detail::textOf<res, L>(lhs) + Detail::textOf<res, R>(rhs);
        out->clear();
        *out = text.c_str();
        return out;
    } else if constexpr (isFloating(res)) {
        const double value = floatingResult(Detail::floatingOperation<O>(), realOf<L>(lhs), realOf<R>(rhs));
        out->clear();
        storeFloating<res>(out, value);
        return out;
    } else {
        // Both operands are read, and the result formed, before the output is written.
        const auto a = Detail::integerOperand<res, L>(lhs);
        const auto b = Detail::integerOperand<res, R>(rhs);
        std::remove_const_t<decltype(a)> result;
        if (!Detail::integerResult<O, res>(a, b, result)) {
            return refuse<O>(out, lhs, rhs);
        }
        out->clear();
        storeInteger<res>(out, result);
        return out;
    }
}

} // namespace Lang::Arithmetic

// clang-format off
#define LANG_ARITHMETIC_LEFT_TYPES(X, op)                                                           \
    X(op, Bool) X(op, Int8) X(op, Int16) X(op, Int32) X(op, Int64) X(op, Uint8) X(op, Uint16)        \
    X(op, Uint32) X(op, Uint64) X(op, Char8) X(op, Char16) X(op, Float) X(op, Double) X(op, String8) \
    X(op, StringUtf16)
#define LANG_ARITHMETIC_RIGHT_TYPES(X, op, l)                                                              \
    X(op, l, Bool) X(op, l, Int8) X(op, l, Int16) X(op, l, Int32) X(op, l, Int64) X(op, l, Uint8)           \
    X(op, l, Uint16) X(op, l, Uint32) X(op, l, Uint64) X(op, l, Char8) X(op, l, Char16) X(op, l, Float)     \
    X(op, l, Double) X(op, l, String8) X(op, l, StringUtf16)
// clang-format on
#define LANG_ARITHMETIC_CELL(op, l, r)                                                                                 \
    template Atom* adaptCell<Atom::Operator::op, AtomType::l, AtomType::r>(Atom*, const Atom&, const Atom&);
#define LANG_ARITHMETIC_ROW(op, l) LANG_ARITHMETIC_RIGHT_TYPES(LANG_ARITHMETIC_CELL, op, l)
// The 225 cells of one operator (inside namespace Lang::Arithmetic).
#define LANG_ARITHMETIC_INSTANTIATE(op) LANG_ARITHMETIC_LEFT_TYPES(LANG_ARITHMETIC_ROW, op)
