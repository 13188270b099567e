// Helpers of the operator, cast, getter and packing tests.
#pragma once

#include "Lang/Atom.h"

#include "Bit/Buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace OperatorTest {

using Lang::Atom;
using Lang::AtomType;

// Everything written to std::cerr while it lives.
class CerrCapture {
public:
    CerrCapture() : m_old(std::cerr.rdbuf(m_text.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(m_old); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;

    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

// lhs <op> rhs through the operator's front-end, for the arithmetic, shift and bitwise operators.
inline Atom apply(Atom::Operator op, const Atom& lhs, const Atom& rhs)
{
    using Op = Atom::Operator;
    switch (op) {
    case Op::Add: return lhs + rhs;
    case Op::Subtract: return lhs - rhs;
    case Op::Multiply: return lhs * rhs;
    case Op::Divide: return lhs / rhs;
    case Op::Modulus: return lhs % rhs;
    case Op::ShiftRight: return lhs >> rhs;
    case Op::ShiftLeft: return lhs << rhs;
    case Op::BinaryAnd: return lhs & rhs;
    case Op::BinaryOr: return lhs | rhs;
    case Op::BinaryXor: return lhs ^ rhs;
    default: ADD_FAILURE() << "not an arithmetic, shift or bitwise operator"; return Atom();
    }
}

// A Blob of eight bits holding the byte given.
inline Atom blobOfByte(uint8_t byte)
{
    return Atom(Bit::Buffer(&byte, 0, 8));
}

// An atom of every table index: Empty, one value of each type Bool..StringUtf16, a Blob.
inline Atom sampleOf(size_t index)
{
    switch (Lang::atomTypeAt(index)) {
    case AtomType::Bool: return Atom(true);
    case AtomType::Int8: return Atom(int8_t{1});
    case AtomType::Int16: return Atom(int16_t{2});
    case AtomType::Int32: return Atom(int32_t{3});
    case AtomType::Int64: return Atom(int64_t{4});
    case AtomType::Uint8: return Atom(uint8_t{5});
    case AtomType::Uint16: return Atom(uint16_t{6});
    case AtomType::Uint32: return Atom(uint32_t{7});
    case AtomType::Uint64: return Atom(uint64_t{8});
    case AtomType::Char8: return Atom('9');
    case AtomType::Char16: return Atom(u'1');
    case AtomType::Float: return Atom(1.5f);
    case AtomType::Double: return Atom(2.5);
    case AtomType::String8: return Atom("12");
    case AtomType::StringUtf16: return Atom(u"13");
    case AtomType::Blob: return blobOfByte(0x01);
    default: return Atom();
    }
}

inline std::string typed(const Atom& atom)
{
    std::ostringstream text;
    Atom::narrowPrinterTable[atom.typeIndex()](text, atom, true);
    return text.str();
}

// Same type and same value: the eight payload bytes for the number types (a NaN matches any
// NaN of its width), the texts for the text types (no text counts as the empty text).
inline testing::AssertionResult sameAtom(const Atom& actual, const Atom& expected)
{
    const auto failure = [&] {
        return testing::AssertionFailure() << "actual " << typed(actual) << ", expected " << typed(expected);
    };
    if (actual.getType() != expected.getType()) {
        return failure();
    }
    switch (actual.getType()) {
    case AtomType::String8:
        return actual.getString8() == expected.getString8() ? testing::AssertionSuccess() : failure();
    case AtomType::StringUtf16:
        return actual.getStringUtf16() == expected.getStringUtf16() ? testing::AssertionSuccess() : failure();
    case AtomType::Float:
        if (std::isnan(actual.payload<AtomType::Float>()) && std::isnan(expected.payload<AtomType::Float>())) {
            return testing::AssertionSuccess();
        }
        break;
    case AtomType::Double:
        if (std::isnan(actual.payload<AtomType::Double>()) && std::isnan(expected.payload<AtomType::Double>())) {
            return testing::AssertionSuccess();
        }
        break;
    case AtomType::Blob:
        return actual.toBuffer().toString(0) == expected.toBuffer().toString(0) ? testing::AssertionSuccess()
                                                                                : failure();
    default: break;
    }
    return std::memcmp(actual.valuePointer(), expected.valuePointer(), 8) == 0 ? testing::AssertionSuccess()
                                                                               : failure();
}

} // namespace OperatorTest
