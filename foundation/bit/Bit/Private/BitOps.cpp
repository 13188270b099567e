/*
 * Reads, writes, copies, moves and fills runs of bits that may start anywhere inside a byte. The
 * work rests on readGroup and writeGroup, which handle up to 8 bits and so touch at most two
 * bytes; the run functions cut a run into full groups and a remainder, and switch to memcpy,
 * memmove or memset when the groups fall on byte boundaries. No state is kept and no bounds are
 * checked, so the caller must pass runs that lie inside the block.
 */
#include "Bit/Private/BitOps.h"

#include <cstring>

namespace Bit::Private {

namespace {

constexpr uint32_t lowMask(unsigned count) noexcept
{
    return (1u << count) - 1u;
}

} // namespace

uint32_t readGroup(const uint8_t* block, uint64_t bit, unsigned count, bool msbFirst) noexcept
{
    const uint8_t* byte = block + bit / 8;
    const unsigned at = static_cast<unsigned>(bit % 8);
    if (msbFirst) {
        // Position `at` counted from the top of the byte: a big-endian window over two bytes.
        if (at + count <= 8) {
            // A field that ends inside byte[0] returns here, because byte[1] may already lie past
            // the block.
            return (uint32_t{byte[0]} >> (8 - at - count)) & lowMask(count);
        }
        const uint32_t window = (uint32_t{byte[0]} << 8) | byte[1];
        // With at 6 and count 5 the shift is 5: bytes 0x03, 0x41 give the window 0x0341, and
        // 0x0341 >> 5 masked to five bits is 0x1A.
        return (window >> (16 - at - count)) & lowMask(count);
    }
    if (at + count <= 8) {
        return (uint32_t{byte[0]} >> at) & lowMask(count);
    }
    const uint32_t window = uint32_t{byte[0]} | (uint32_t{byte[1]} << 8);
    return (window >> at) & lowMask(count);
}

void writeGroup(uint8_t* block, uint64_t bit, unsigned count, bool msbFirst, uint32_t value) noexcept
{
    uint8_t* byte = block + bit / 8;
    const unsigned at = static_cast<unsigned>(bit % 8);
    // Stray high bits would be ORed into neighbouring bits; fillBits relies on this cut when it
    // passes 0xFF for a shorter group.
    value &= lowMask(count);
    uint32_t mask;
    uint32_t bits;
    if (msbFirst) {
        // at + count is at most 15, so the shift is at least 1. For at 3 and count 5 it is 8,
        // which puts the field wholly in byte[0].
        const unsigned shift = 16 - at - count; // position in a big-endian 16-bit window
        mask = lowMask(count) << shift;
        bits = value << shift;
        byte[0] = static_cast<uint8_t>((byte[0] & ~(mask >> 8)) | (bits >> 8));
        if (at + count > 8) {
            byte[1] = static_cast<uint8_t>((byte[1] & ~mask) | (bits & 0xFFu));
        }
        return;
    }
    mask = lowMask(count) << at;
    bits = value << at;
    byte[0] = static_cast<uint8_t>((byte[0] & ~mask) | (bits & 0xFFu));
    if (at + count > 8) {
        byte[1] = static_cast<uint8_t>((byte[1] & ~(mask >> 8)) | (bits >> 8));
    }
}

void copyBits(const uint8_t* source, uint64_t sourceBit, bool sourceMsbFirst, uint8_t* target, uint64_t targetBit,
              bool targetMsbFirst, uint64_t count) noexcept
{
    if (count == 0) {
        return;
    }
    const uint64_t whole = count / 8;
    const unsigned rest = static_cast<unsigned>(count % 8);
    if (sourceBit % 8 == 0 && targetBit % 8 == 0) {
        // Whole groups on byte boundaries are the same bytes in either numbering.
        std::memcpy(target + targetBit / 8, source + sourceBit / 8, static_cast<size_t>(whole));
    } else {
        for (uint64_t g = 0; g < whole; ++g) {
            writeGroup(target, targetBit + 8 * g, 8, targetMsbFirst,
                       readGroup(source, sourceBit + 8 * g, 8, sourceMsbFirst));
        }
    }
    if (rest != 0) {
        writeGroup(target, targetBit + 8 * whole, rest, targetMsbFirst,
                   readGroup(source, sourceBit + 8 * whole, rest, sourceMsbFirst));
    }
}

void moveBits(uint8_t* block, uint64_t from, uint64_t to, uint64_t count) noexcept
{
    if (from == to || count == 0) {
        return;
    }
    const uint64_t whole = count / 8;
    const unsigned rest = static_cast<unsigned>(count % 8);
    // The remainder is the topmost group, so it goes last when moving down and first when moving
    // up. Moving 12 bits from 0 to 8, copying byte 0 onto byte 1 first would destroy source bits
    // 8..11.
    auto moveRest = [&] {
        if (rest != 0) {
            writeGroup(block, to + 8 * whole, rest, false, readGroup(block, from + 8 * whole, rest, false));
        }
    };
    if (from % 8 == 0 && to % 8 == 0) {
        if (to < from) {
            std::memmove(block + to / 8, block + from / 8, static_cast<size_t>(whole));
            moveRest();
        } else {
            moveRest();
            std::memmove(block + to / 8, block + from / 8, static_cast<size_t>(whole));
        }
        return;
    }
    // Each group is read whole before it is written; a group written forwards (backwards) never
    // reaches the source bits of a later (earlier) group.
    if (to < from) {
        for (uint64_t g = 0; g < whole; ++g) {
            writeGroup(block, to + 8 * g, 8, false, readGroup(block, from + 8 * g, 8, false));
        }
        moveRest();
    } else {
        moveRest();
        for (uint64_t g = whole; g-- > 0;) {
            writeGroup(block, to + 8 * g, 8, false, readGroup(block, from + 8 * g, 8, false));
        }
    }
}

void fillBits(uint8_t* block, uint64_t bit, uint64_t count, bool one) noexcept
{
    if (count == 0) {
        return;
    }
    const uint32_t value = one ? 0xFFu : 0u;
    const unsigned at = static_cast<unsigned>(bit % 8);
    if (at != 0) {
        // Fills up to the next byte boundary, or less if the run ends sooner: bit 5 with count 10
        // gives a head of 3, no whole byte, and a tail of 7 from bit 8.
        const unsigned head = static_cast<unsigned>(count < 8u - at ? count : 8u - at);
        writeGroup(block, bit, head, false, value);
        bit += head;
        count -= head;
    }
    if (count >= 8) {
        std::memset(block + bit / 8, static_cast<int>(value), static_cast<size_t>(count / 8));
        bit += count / 8 * 8;
        count %= 8;
    }
    if (count != 0) {
        writeGroup(block, bit, static_cast<unsigned>(count), false, value);
    }
}

} // namespace Bit::Private
