// Bit::Buffer: a view of a bit range of a shared, counted storage (Bit::SharedBuffer).
//
// A view is a cheap value: the storage, an offset and a length (or ToEnd: everything from the
// offset on). Copies share the storage, so views see each other's writes; new storage comes
// only from the default constructor, the copying constructor, subBuffer(asView = false) and
// readBuffer.
//
// Position p of a view is storage bit firstBit + offset + p. Typed writers and readers put
// fields of any width at any position. A field of width w at p is cut into groups of 8
// positions from p on (the last group holds w mod 8 positions when w is not a multiple of 8):
//   - no flags: position p + k holds bit k of the value;
//   - MsbFirst: inside each byte, positions count from the most significant bit, and each
//     group holds its 8 value bits highest first;
//   - BigEndian: the first group holds the value's top bits, the last group its lowest ones;
//   - both: the whole field, most significant bit first.
// So a byte-aligned field of 16, 32 or 64 bits lies in memory least significant byte first,
// or most significant byte first under BigEndian. Texts and copied buffers are values of
// their width in memory order and follow MsbFirst only.
//
// Writers take: position (-1 appends at the end), width, flags and replace: the number of
// existing bits the field takes the place of (ToEnd: as many as it is wide, an overwrite;
// 0: an insert). A write inside the view replaces `replace` bits by `width` bits (the tail
// moves); a write reaching past the end extends the view. Writers answer the bits written,
// 0 for nothing written (read-only storage, no room, a width not allowed) and then change
// nothing.
#pragma once

#include "Bit/SharedBuffer.h"

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>

namespace Bit {

// A position argument that means "at the end of the view".
constexpr uint32_t AtEnd = 0xFFFFFFFF;

// The integer types the typed writers and readers take (8, 16, 32 or 64 bits; not bool).
template<class T>
concept BitValue = std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool> &&
                   (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

class Buffer {
public:
    // An empty view on a new, empty storage.
    Buffer();
    Buffer(const Buffer& other);
    // A new owned storage with a copy of bitCount bits of source from bit bitOffset on. The
    // copy keeps the bits' place inside their byte: getBitOffset() is bitOffset mod 8.
    Buffer(const void* source, uint32_t bitOffset, uint32_t bitCount);
    // A storage over outside memory (never freed by the buffer, never grown past bitCount).
    Buffer(uint32_t bitOffset, void* data, uint32_t bitCount);
    ~Buffer();

    Buffer& operator=(const Buffer& other);
    void swap(Buffer& other) noexcept;

    // The effective length: from the offset to the end of the storage, or the explicit
    // length when that is shorter; 0 when the offset lies at or past the storage's end.
    uint32_t getLength() const;
    bool isEmpty() const { return getLength() == 0; }
    uint32_t getOffset() const { return offset; }
    uint32_t getMaxLength() const { return ToEnd - offset; }
    // Where the view's first bit lies inside its byte.
    uint32_t getBitOffset() const;
    // The byte that holds the view's first bit (null for a storage without memory). The
    // writable form marks the storage modified.
    const uint8_t* getData() const;
    uint8_t* getData();
    bool isReadOnly() const;
    bool isResizable() const;
    const Rc::Pointer<SharedBuffer>& getStorage() const { return storage; }

    // False for n >= ToEnd; the offset is not checked against the storage.
    bool setOffset(uint32_t n);
    // Inserts or removes bits at the view's end (the storage's later bits move); false for
    // n > ToEnd or when the storage cannot change.
    bool setLength(uint32_t n);

    // Clears count bits from offset on (at most to the end). Throws Lang::Exception for a
    // read-only storage and Lang::OutOfRangeException "offset" for an offset at or past the end.
    bool fillBits(uint32_t count, uint32_t offset);

    // The bits from offset on, at most count of them: a view on the same storage, or a copy.
    void subBuffer(Buffer& out, uint32_t offset, uint32_t count, bool asView) const;
    // out becomes a copy of the range; answers its length.
    uint32_t readBuffer(Buffer& out, uint32_t position, uint32_t count) const;
    // Writes count bits of source (AtEnd: all of it; more than it holds: nothing).
    uint32_t writeBuffer(const Buffer& source, uint32_t count, uint32_t position, uint32_t flags = 0,
                         uint32_t replace = ToEnd);

    // A width below the type's writes its low bits; above, the value zero-extended, or with
    // SignExtend copies of its top bit.
    template<BitValue T>
    uint32_t writeBits(T value, uint32_t position, uint32_t width, uint32_t flags = 0, uint32_t replace = ToEnd)
    {
        return writeValue(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), 8 * sizeof(T), position,
                          width, flags, replace);
    }
    // Width must be 32 (float) or 64 (double).
    uint32_t writeFloat(float value, uint32_t position, uint32_t width, uint32_t flags = 0, uint32_t replace = ToEnd);
    uint32_t writeDouble(double value, uint32_t position, uint32_t width, uint32_t flags = 0, uint32_t replace = ToEnd);
    // The text with its terminator; width AtEnd: the text's own width. A narrower field cuts
    // the text, a wider one is zero-filled. A null text writes nothing.
    uint32_t writeString(const char* text, uint32_t position, uint32_t width, uint32_t flags = 0,
                         uint32_t replace = ToEnd);
    uint32_t writeString(const char16_t* text, uint32_t position, uint32_t width, uint32_t flags = 0,
                         uint32_t replace = ToEnd);

    // Reads at most the type's width of the field into the low bits of out (zero first; with
    // SignExtend a narrower field is sign-extended). Answers the width clamped to what the
    // view holds from position on (which may exceed the type's width), 0 at or past the end.
    template<BitValue T>
    uint32_t readBits(T& out, uint32_t position, uint32_t width, uint32_t flags = 0) const
    {
        uint64_t value;
        const uint32_t read = readValue(value, 8 * sizeof(T), position, width, flags);
        out = static_cast<T>(static_cast<std::make_unsigned_t<T>>(value));
        return read;
    }
    uint32_t readFloat(float& out, uint32_t position, uint32_t width, uint32_t flags = 0) const;
    uint32_t readDouble(double& out, uint32_t position, uint32_t width, uint32_t flags = 0) const;
    // With a buffer: copies min(maxBits, what is left) bits into it from its first bit and
    // answers that count (no terminator is added). Without one: answers the bits up to and
    // including the first zero unit (8 or 16 bits), or to the end.
    uint32_t readString(char* buffer, uint32_t maxBits, uint32_t flags, uint32_t position) const;
    uint32_t readString(char16_t* buffer, uint32_t maxBits, uint32_t flags, uint32_t position) const;

    // mode 1: binary dump ("10100000 11"); else hexadecimal ("0A FF"). Both start at bit 0 of
    // the byte that holds the view's first bit.
    std::string toString(int mode = 0) const;

private:
    bool makeRoom(uint32_t replace, uint32_t position, uint32_t width);
    uint64_t firstStorageBit() const { return uint64_t{storage->firstBit} + offset; }
    uint32_t writeValue(uint64_t value, unsigned typeBits, uint32_t position, uint32_t width, uint32_t flags,
                        uint32_t replace);
    uint32_t readValue(uint64_t& out, unsigned typeBits, uint32_t position, uint32_t width, uint32_t flags) const;
    uint32_t writeText(const uint8_t* text, uint64_t bits, uint32_t position, uint32_t width, uint32_t flags,
                       uint32_t replace);
    uint32_t measureText(unsigned unitBits, uint32_t flags, uint32_t position) const;
    void clearBits(uint32_t position, uint32_t count);

    Rc::Pointer<SharedBuffer> storage;
    uint32_t offset;
    uint32_t length;
};

inline void swap(Buffer& a, Buffer& b) noexcept
{
    a.swap(b);
}

// The hexadecimal dump when the stream's base field is hex, else the binary dump.
std::ostream& operator<<(std::ostream& out, const Buffer& buffer);

} // namespace Bit
