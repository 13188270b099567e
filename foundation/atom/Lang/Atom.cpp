/*
 * Implements the atom's ownership rules, its null and zero tests, and its conversion to a bit
 * buffer. Constructors and assignments from a value end in set(), which releases the old payload
 * through clear() and then writes the new bytes and type code. The type code alone decides how the
 * payload is released, so code and payload must change together. Texts are malloc'ed and go to
 * free; buffers are made with new and go to delete. Copying duplicates what the payload owns,
 * while moving hands over the pointer and leaves the source Empty.
 */
#include "Lang/Atom.h"

#include "Bit/Buffer.h"
#include "Lang/Exception.h"
#include "Lang/Throw.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace Lang {

namespace {

// malloc'ed copies of NUL-terminated texts (null when the copy fails).
char* duplicate(const char* text) noexcept
{
    // The terminator is counted, so "abc" takes 4 bytes. The text must not be null; setText8 tests
    // for that before calling.
    const size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(bytes));
    if (copy) {
        std::memcpy(copy, text, bytes);
    }
    return copy;
}

// Counts 16-bit units up to the terminator, not characters: a surrogate pair counts as 2.
size_t unitCount(const char16_t* text) noexcept
{
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

char16_t* duplicate(const char16_t* text) noexcept
{
    // Units become bytes here: a text of two units needs (2 + 1) * 2 = 6 bytes.
    const size_t bytes = (unitCount(text) + 1) * sizeof(char16_t);
    auto* copy = static_cast<char16_t*>(std::malloc(bytes));
    if (copy) {
        std::memcpy(copy, text, bytes);
    }
    return copy;
}

// A buffer over a copy of `units` units of `bits` bits each.
void copyToBuffer(Bit::Buffer& out, const void* data, size_t units, unsigned bits)
{
    // Dividing the limit, rather than multiplying the count, keeps the test itself from
    // overflowing; past it, units * bits is at most Bit::ToEnd.
    if (units > Bit::ToEnd / bits) {
        LANG_THROW(OutOfRangeException("text length", units, 0, Bit::ToEnd / bits));
    }
    out = Bit::Buffer(data, 0, static_cast<uint32_t>(units * bits));
}

} // namespace

Atom::Atom(bool value) noexcept
{
    set(Bool, static_cast<uint8_t>(value ? 1 : 0));
}
Atom::Atom(int8_t value) noexcept
{
    set(Int8, value);
}
Atom::Atom(int16_t value) noexcept
{
    set(Int16, value);
}
Atom::Atom(int32_t value) noexcept
{
    set(Int32, value);
}
Atom::Atom(int64_t value) noexcept
{
    set(Int64, value);
}
Atom::Atom(uint8_t value) noexcept
{
    set(Uint8, value);
}
Atom::Atom(uint16_t value) noexcept
{
    set(Uint16, value);
}
Atom::Atom(uint32_t value) noexcept
{
    set(Uint32, value);
}
Atom::Atom(uint64_t value) noexcept
{
    set(Uint64, value);
}
Atom::Atom(char value) noexcept
{
    set(Char8, value);
}
Atom::Atom(char16_t value) noexcept
{
    set(Char16, value);
}
Atom::Atom(float value) noexcept
{
    set(Float, value);
}
Atom::Atom(double value) noexcept
{
    set(Double, value);
}
Atom::Atom(const char* text)
{
    // The member initialisers have already made the atom Empty, so the clear() inside set() finds
    // nothing to release.
    setText8(text);
}
Atom::Atom(const char16_t* text)
{
    setText16(text);
}
Atom::Atom(const std::string& text)
{
    setText8(text.c_str());
}
Atom::Atom(const std::u16string& text)
{
    setText16(text.c_str());
}
Atom::Atom(const Bit::Buffer& buffer)
{
    setBuffer(buffer);
}

Atom::Atom(const Atom& other)
{
    copyFrom(other);
}

Atom::Atom(Atom&& other) noexcept : m_type(other.m_type)
{
    std::memcpy(m_value, other.m_value, sizeof m_value);
    // The payload may be an owning pointer that both atoms now hold. Without this reset both
    // destructors would release it.
    other.m_type = Empty;
    std::memset(other.m_value, 0, sizeof other.m_value);
}

Atom::~Atom()
{
    clear();
}

Atom& Atom::operator=(const Atom& other)
{
    // On self-assignment clear() would free the very text or buffer that copyFrom is about to
    // read.
    if (this != &other) {
        // copyFrom needs an Empty atom, because some of its branches overwrite the code or payload
        // without releasing anything. If copying a Blob throws, this atom stays Empty.
        clear();
        copyFrom(other);
    }
    return *this;
}

Atom& Atom::operator=(Atom&& other) noexcept
{
    // A self-move would otherwise clear the value and then take over the emptied payload.
    if (this != &other) {
        clear();
        m_type = other.m_type;
        std::memcpy(m_value, other.m_value, sizeof m_value);
        other.m_type = Empty;
        std::memset(other.m_value, 0, sizeof other.m_value);
    }
    return *this;
}

Atom& Atom::operator=(bool value) noexcept
{
    set(Bool, static_cast<uint8_t>(value ? 1 : 0));
    return *this;
}
Atom& Atom::operator=(int8_t value) noexcept
{
    set(Int8, value);
    return *this;
}
Atom& Atom::operator=(int16_t value) noexcept
{
    set(Int16, value);
    return *this;
}
Atom& Atom::operator=(int32_t value) noexcept
{
    set(Int32, value);
    return *this;
}
Atom& Atom::operator=(int64_t value) noexcept
{
    set(Int64, value);
    return *this;
}
Atom& Atom::operator=(uint8_t value) noexcept
{
    set(Uint8, value);
    return *this;
}
Atom& Atom::operator=(uint16_t value) noexcept
{
    set(Uint16, value);
    return *this;
}
Atom& Atom::operator=(uint32_t value) noexcept
{
    set(Uint32, value);
    return *this;
}
Atom& Atom::operator=(uint64_t value) noexcept
{
    set(Uint64, value);
    return *this;
}
Atom& Atom::operator=(char value) noexcept
{
    set(Char8, value);
    return *this;
}
Atom& Atom::operator=(char16_t value) noexcept
{
    set(Char16, value);
    return *this;
}
Atom& Atom::operator=(float value) noexcept
{
    set(Float, value);
    return *this;
}
Atom& Atom::operator=(double value) noexcept
{
    set(Double, value);
    return *this;
}
Atom& Atom::operator=(const char* text)
{
    // The text may be this atom's own, as in a = a.text8(), because it is duplicated before the
    // old one is freed.
    setText8(text);
    return *this;
}
Atom& Atom::operator=(const char16_t* text)
{
    setText16(text);
    return *this;
}
Atom& Atom::operator=(const Bit::Buffer& buffer)
{
    return setBuffer(buffer);
}

// If the allocation throws, the atom keeps its former value, since set() has not run yet.
Atom& Atom::setBuffer(const Bit::Buffer& buffer)
{
    // Copy first: the buffer given may be the one this atom owns.
    auto* copy = new Bit::Buffer(buffer);
    set(Blob, copy);
    return *this;
}

// A null text and a failed allocation end alike: a String8 atom with a null pointer, which isNull
// and isZero treat as the empty text.
void Atom::setText8(const char* text)
{
    char* copy = text ? duplicate(text) : nullptr;
    set(String8, copy);
}

void Atom::setText16(const char16_t* text)
{
    char16_t* copy = text ? duplicate(text) : nullptr;
    set(StringUtf16, copy);
}

void Atom::copyFrom(const Atom& other)
{
    // This atom is Empty here.
    switch (other.m_type) {
    case String8: setText8(other.text8()); break;
    case StringUtf16: setText16(other.text16()); break;
    case Blob:
        if (const Bit::Buffer* source = other.buffer()) {
            setBuffer(*source);
        } else {
            // The payload is already zero in an Empty atom, so setting the code is enough to give
            // a null buffer pointer.
            m_type = Blob; // a Blob without buffer copies as one
        }
        break;
    default:
        // These types own nothing, so a plain copy of all eight bytes is complete; codes outside
        // the enumeration are carried over unchanged too.
        std::memcpy(m_value, other.m_value, sizeof m_value);
        m_type = other.m_type;
        break;
    }
}

// Safe to repeat, and on a text or Blob without a pointer, since free and delete accept null.
void Atom::clear() noexcept
{
    switch (m_type) {
    case String8:
    case StringUtf16: std::free(payloadAs<void*>()); break;
    case Blob: delete payloadAs<Bit::Buffer*>(); break;
    default: break;
    }
    m_type = Empty;
    // set() copies just sizeof(V) bytes, so this zeroing is what keeps the rest zero: an Int8
    // stored after an Int64 leaves bytes 1 to 7 at 0.
    std::memset(m_value, 0, sizeof m_value);
}

Atom Atom::prototype(Type type) noexcept
{
    Atom atom;
    atom.m_type = type;
    return atom;
}

// Differs from isZero: a Bool is never null, and neither is a Blob, even one without a buffer. A
// NaN is not null, as it compares unequal to the constant.
bool Atom::isNull() const noexcept
{
    switch (m_type) {
    case Empty: return true;
    case Bool: return false;
    case Int8: return payload<Int8>() == nullValue<Int8>;
    case Int16: return payload<Int16>() == nullValue<Int16>;
    case Int32: return payload<Int32>() == nullValue<Int32>;
    case Int64: return payload<Int64>() == nullValue<Int64>;
    case Uint8: return payload<Uint8>() == nullValue<Uint8>;
    case Uint16: return payload<Uint16>() == nullValue<Uint16>;
    case Uint32: return payload<Uint32>() == nullValue<Uint32>;
    case Uint64: return payload<Uint64>() == nullValue<Uint64>;
    case Char8: return payload<Char8>() == nullValue<Char8>;
    case Char16: return payload<Char16>() == nullValue<Char16>;
    case Float: return payload<Float>() == nullValue<Float>;
    case Double: return payload<Double>() == nullValue<Double>;
    case String8: return !text8() || text8()[0] == 0;
    case StringUtf16: return !text16() || text16()[0] == 0;
    default: return false; // Blob, and codes outside -1..15
    }
}

// Signed, unsigned and character types of one width share a case, because an integer is zero
// exactly when its bits are. The text "0" is not zero: just its first unit is tested, against NUL.
bool Atom::isZero() const noexcept
{
    switch (m_type) {
    case Empty: return true;
    case Bool:
    case Int8:
    case Uint8:
    case Char8: return payloadAs<uint8_t>() == 0;
    case Int16:
    case Uint16:
    case Char16: return payloadAs<uint16_t>() == 0;
    case Int32:
    case Uint32: return payloadAs<uint32_t>() == 0;
    case Int64:
    case Uint64: return payloadAs<uint64_t>() == 0;
    // Compared as a number, not as bits: -0.0f has the sign bit set yet counts as zero.
    case Float: return payload<Float>() == 0.0f;
    case Double: return payload<Double>() == 0.0;
    case String8: return !text8() || text8()[0] == 0;
    case StringUtf16: return !text16() || text16()[0] == 0;
    case Blob: return !buffer() || buffer()->getLength() == 0;
    default: return false;
    }
}

// The type code picks how many payload bits are exported; the type itself is not recorded in the
// buffer.
void Atom::getBuffer(Bit::Buffer& out) const
{
    switch (m_type) {
    case Bool:
    case Int8:
    case Uint8:
    case Char8: copyToBuffer(out, m_value, 1, 8); break;
    case Int16:
    case Uint16:
    case Char16: copyToBuffer(out, m_value, 1, 16); break;
    case Int32:
    case Uint32:
    case Float: copyToBuffer(out, m_value, 1, 32); break;
    case Int64:
    case Uint64:
    case Double: copyToBuffer(out, m_value, 1, 64); break;
    case String8:
        if (const char* text = text8()) {
            // The terminator is exported too: "abc" gives 4 units of 8 bits, 32 bits in all.
            copyToBuffer(out, text, std::strlen(text) + 1, 8);
        } else {
            // Replaces whatever the caller's buffer held, so no earlier content passes for this
            // atom's value.
            out = Bit::Buffer();
        }
        break;
    case StringUtf16:
        if (const char16_t* text = text16()) {
            // Here "ab" gives 3 units of 16 bits, 48 bits in all.
            copyToBuffer(out, text, unitCount(text) + 1, 16);
        } else {
            out = Bit::Buffer();
        }
        break;
    case Blob: out = buffer() ? *buffer() : Bit::Buffer(); break;
    default: out = Bit::Buffer(); break;
    }
}

Bit::Buffer Atom::toBuffer() const
{
    Bit::Buffer out;
    getBuffer(out);
    return out;
}

} // namespace Lang
