// The counted storage under Bit::Buffer views: a block of bits that grows on demand.
//
// Bits count from the storage's first bit, which is bit `firstBit` (0..7) of the byte at
// `data`; inside a byte, bit 0 is the least significant. A storage is created only as
// Rc::Heap<Bit::SharedBuffer> and held through Rc::Pointer. The block always holds at least
// firstBit + capacity bits.
#pragma once

#include "Mem/RefCount.h"

#include <cstdint>

namespace Bit {

// Flags of the typed writers and readers.
constexpr uint32_t MsbFirst = 1;   // inside a byte, positions count from the most significant bit
constexpr uint32_t BigEndian = 2;  // the groups of a field hold the value from its top down
constexpr uint32_t SignExtend = 4; // widen a value by copies of its top bit

// The largest storage size, view offset and view length; as a view's length: to the end.
constexpr uint32_t ToEnd = 0x0FFFFFFF;

class SharedBuffer : public Rc::IRefCount {
public:
    // An empty, owned, writable storage.
    SharedBuffer() noexcept;
    // A storage over outside memory that it never frees and that cannot grow past `bits`:
    // the first bit is bit `bitOffset` counted from `memory`.
    SharedBuffer(uint32_t bitOffset, void* memory, uint32_t bits) noexcept;
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;
    virtual ~SharedBuffer();

    // Sets the size to newSize bits. Growth past the capacity reallocates an owned, writable
    // block (false for outside memory, a read-only storage, more than ToEnd bits or a failed
    // allocation; nothing changes then). Bits that growth adds read as zero. Shrinking keeps
    // the memory.
    bool resize(uint32_t newSize);

    // delta >= 0: inserts delta bits at position (counted from the first bit); the bits from
    // there move up, and bits past the old end read as zero. The inserted bits inside the old
    // size keep what they held. delta < 0: removes up to -delta bits at position; the bits
    // behind them move down. False (nothing changed) when the storage is read-only or cannot
    // grow.
    bool insertBits(uint32_t position, int32_t delta);

    uint8_t* data;          // the byte that holds the first bit; null while nothing is allocated
    uint32_t size : 28;     // bits held, from the first bit
    uint32_t firstBit : 3;  // index of the first bit inside the byte at data
    uint32_t owned : 1;     // the block is ours: it grows by reallocation and is freed with us
    uint32_t capacity : 29; // bits the block can hold, from the first bit
    uint32_t modified : 1;  // set whenever writable access to the bits is handed out
    uint32_t readOnly : 1;  // no change of the bits or the size is allowed
};

} // namespace Bit
