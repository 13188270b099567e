// Bit-level primitives under Bit::Buffer.
//
// A run of bits is addressed as (block, bit index counted from the block's first byte). Inside a
// byte, bits count from the least significant end (mask 0x01 first), or from the most
// significant end (mask 0x80 first) when msbFirst is set. A run is cut into groups of 8 bits
// from its start, the last group holding what remains; group g of a run is bits 8g.. of the run
// taken as a value. In lsb-first numbering a group holds its lowest bit first, in msb-first
// numbering its highest bit first. Whole groups on byte boundaries are whole bytes in memory
// in both numberings.
//
// Only the bytes that hold bits of the run are read or written; the other bits of those bytes
// keep their values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Bit::Private {

// The value of count (1..8) bits at bit, as one group of a run.
uint32_t readGroup(const uint8_t* block, uint64_t bit, unsigned count, bool msbFirst) noexcept;

// Stores the low count (1..8) bits of value at bit, as one group of a run.
void writeGroup(uint8_t* block, uint64_t bit, unsigned count, bool msbFirst, uint32_t value) noexcept;

// Copies count bits between two runs that do not overlap: bit k of the source run (read by its
// own numbering) becomes bit k of the destination run (written by its own numbering).
void copyBits(const uint8_t* source, uint64_t sourceBit, bool sourceMsbFirst, uint8_t* target, uint64_t targetBit,
              bool targetMsbFirst, uint64_t count) noexcept;

// Moves count bits inside one block (lsb-first numbering); the runs may overlap. Forwards when
// the target lies before the source, from the end backwards otherwise, nothing when equal.
void moveBits(uint8_t* block, uint64_t from, uint64_t to, uint64_t count) noexcept;

// Sets count bits from bit to 0 or 1.
void fillBits(uint8_t* block, uint64_t bit, uint64_t count, bool one) noexcept;

// Writes a field of width bits at bit whose group g is group(g, size of group g), with the given
// numbering. Group is any callable (uint64_t group, unsigned size) -> uint32_t.
template<class Group>
void writeGroups(uint8_t* block, uint64_t bit, uint64_t width, bool msbFirst, Group&& group)
{
    const uint64_t whole = width / 8;
    const unsigned rest = static_cast<unsigned>(width % 8);
    if (bit % 8 == 0) {
        uint8_t* byte = block + bit / 8;
        for (uint64_t g = 0; g < whole; ++g) {
            byte[g] = static_cast<uint8_t>(group(g, 8u));
        }
    } else {
        for (uint64_t g = 0; g < whole; ++g) {
            writeGroup(block, bit + 8 * g, 8, msbFirst, group(g, 8u));
        }
    }
    if (rest != 0) {
        writeGroup(block, bit + 8 * whole, rest, msbFirst, group(whole, rest));
    }
}

} // namespace Bit::Private
