// The shift and bitwise cells (see Lang/Private/BitwiseCells.h): one template per operator family,
// explicitly instantiated for the 5 x 225 pairs below.
//
// Counts are reduced before the shift, so no count reaches the type's width, and values are
// shifted left as uint32_t / uint64_t, so no negative value is shifted left. Right shifts of
// Int32 and Int64 results shift the signed value (arithmetic since C++20).
#include "Lang/Private/BitwiseCells.h"
#include "Lang/Private/ArithmeticCommon.h"

#include <cstdint>

namespace Lang::Bitwise {

namespace {

using Op = Atom::Operator;

// The low eight bits of a count (the same bits whatever its type's width and signedness).
template<AtomType T>
unsigned countOf(const Atom& atom) noexcept
{
    return static_cast<uint8_t>(Detail::numberOf<T>(atom));
}

constexpr bool isShift(Op op) noexcept
{
    return op == Op::ShiftRight || op == Op::ShiftLeft;
}

// 32 bits: the count modulo 32.
template<Op O, AtomType Res>
uint32_t shift32(uint32_t v, unsigned count) noexcept
{
    const unsigned c = count & 31u;
    if constexpr (O == Op::ShiftLeft) {
        return v << c;
    } else if constexpr (Res == AtomType::Int32) {
        return static_cast<uint32_t>(static_cast<int32_t>(v) >> c); // arithmetic
    } else {
        return v >> c;
    }
}

// 64 bits: the count modulo 256; 64 or more shifts every bit out.
template<Op O, AtomType Res>
uint64_t shift64(uint64_t v, unsigned count) noexcept
{
    const unsigned c = count & 0xFFu;
    if constexpr (O == Op::ShiftLeft) {
        return c < 64 ? v << c : 0;
    } else if constexpr (Res == AtomType::Int64) {
        // Arithmetic; beyond 63 every bit is the sign, as after a shift by 63.
        return static_cast<uint64_t>(static_cast<int64_t>(v) >> (c < 64 ? c : 63u));
    } else {
        return c < 64 ? v >> c : 0;
    }
}

template<Op O, class U>
constexpr U combine(U a, U b) noexcept
{
    if constexpr (O == Op::BinaryAnd) {
        return a & b;
    } else if constexpr (O == Op::BinaryOr) {
        return a | b;
    } else {
        return a ^ b;
    }
}

} // namespace

template<Atom::Operator O, AtomType L, AtomType R>
Atom* cell(Atom* out, const Atom& lhs, const Atom& rhs)
{
    using namespace Arithmetic;
    constexpr AtomType res = resultType(O, L, R);
    if constexpr (res == AtomType::Empty) {
        return refuse<O>(out, lhs, rhs);
    } else {
        // Both operands are read before the output is written.
        uint64_t result;
        if constexpr (isShift(O) && isWide(res)) {
            result = shift64<O, res>(bits64<L>(lhs), countOf<R>(rhs));
        } else if constexpr (isShift(O)) {
            result = shift32<O, res>(bits32<L>(lhs), countOf<R>(rhs));
        } else if constexpr (isWide(res)) {
            result = combine<O>(bits64<L>(lhs), bits64<R>(rhs));
        } else {
            result = combine<O>(bits32<L>(lhs), bits32<R>(rhs));
        }
        out->clear();
        storeInteger<res>(out, result);
        return out;
    }
}

// clang-format off
#define LANG_BITWISE_LEFT_TYPES(X, op)                                                              \
    X(op, Bool) X(op, Int8) X(op, Int16) X(op, Int32) X(op, Int64) X(op, Uint8) X(op, Uint16)        \
    X(op, Uint32) X(op, Uint64) X(op, Char8) X(op, Char16) X(op, Float) X(op, Double) X(op, String8) \
    X(op, StringUtf16)
#define LANG_BITWISE_RIGHT_TYPES(X, op, l)                                                                     \
    X(op, l, Bool) X(op, l, Int8) X(op, l, Int16) X(op, l, Int32) X(op, l, Int64) X(op, l, Uint8)               \
    X(op, l, Uint16) X(op, l, Uint32) X(op, l, Uint64) X(op, l, Char8) X(op, l, Char16) X(op, l, Float)         \
    X(op, l, Double) X(op, l, String8) X(op, l, StringUtf16)
// clang-format on
#define LANG_BITWISE_CELL(op, l, r)                                                                                    \
    template Atom* cell<Atom::Operator::op, AtomType::l, AtomType::r>(Atom*, const Atom&, const Atom&);
#define LANG_BITWISE_ROW(op, l) LANG_BITWISE_RIGHT_TYPES(LANG_BITWISE_CELL, op, l)

LANG_BITWISE_LEFT_TYPES(LANG_BITWISE_ROW, ShiftRight)
LANG_BITWISE_LEFT_TYPES(LANG_BITWISE_ROW, ShiftLeft)
LANG_BITWISE_LEFT_TYPES(LANG_BITWISE_ROW, BinaryAnd)
LANG_BITWISE_LEFT_TYPES(LANG_BITWISE_ROW, BinaryOr)
LANG_BITWISE_LEFT_TYPES(LANG_BITWISE_ROW, BinaryXor)

#undef LANG_BITWISE_ROW
#undef LANG_BITWISE_CELL
#undef LANG_BITWISE_RIGHT_TYPES
#undef LANG_BITWISE_LEFT_TYPES

} // namespace Lang::Bitwise
