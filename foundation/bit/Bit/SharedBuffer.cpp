#include "Bit/SharedBuffer.h"

#include "Bit/Private/BitOps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Bit {

SharedBuffer::SharedBuffer() noexcept
    : data(nullptr), size(0), firstBit(0), owned(1), capacity(0), modified(0), readOnly(0)
{}

SharedBuffer::SharedBuffer(uint32_t bitOffset, void* memory, uint32_t bits) noexcept
    : data(memory ? static_cast<uint8_t*>(memory) + bitOffset / 8 : nullptr),
      size(bits & ToEnd),
      firstBit(bitOffset % 8),
      owned(0),
      capacity(bits & ToEnd),
      modified(0),
      readOnly(0)
{}

SharedBuffer::~SharedBuffer()
{
    if (owned) {
        std::free(data);
    }
}

bool SharedBuffer::resize(uint32_t newSize)
{
    if (newSize > ToEnd) {
        return false;
    }
    if (newSize > capacity) {
        if (!owned || readOnly) {
            return false;
        }
        // The block holds the bits in front of the first bit too.
        const uint64_t bytes = (uint64_t{firstBit} + newSize + 7) / 8;
        const uint64_t oldBytes = (uint64_t{firstBit} + capacity + 7) / 8;
        void* grown = std::realloc(data, static_cast<size_t>(bytes));
        if (!grown) {
            return false;
        }
        data = static_cast<uint8_t*>(grown);
        // Whole new bytes start cleared, so that no bit of the block is ever undefined (a field
        // that counts from the top of a byte reaches the bits behind the size).
        std::memset(data + oldBytes, 0, static_cast<size_t>(bytes - oldBytes));
        capacity = static_cast<uint32_t>(bytes * 8 - firstBit);
    }
    if (newSize > size) {
        // Whatever the block held there (fresh memory, or bits cut off earlier) is not ours.
        Private::fillBits(data, uint64_t{firstBit} + size, newSize - size, false);
        modified = 1;
    }
    size = newSize;
    return true;
}

bool SharedBuffer::insertBits(uint32_t position, int32_t delta)
{
    if (readOnly) {
        return false;
    }
    const uint64_t oldSize = size;
    const uint64_t at = position;
    if (delta >= 0) {
        const uint64_t newSize = std::max(oldSize, at) + static_cast<uint64_t>(delta);
        if (newSize > ToEnd || !resize(static_cast<uint32_t>(newSize))) {
            return false;
        }
        if (at < oldSize) {
            Private::moveBits(data, firstBit + at, firstBit + at + static_cast<uint64_t>(delta), oldSize - at);
        }
        return true;
    }
    if (at >= oldSize) {
        return true; // nothing held there
    }
    const uint64_t removed = std::min<uint64_t>(static_cast<uint64_t>(-static_cast<int64_t>(delta)), oldSize - at);
    Private::moveBits(data, firstBit + at + removed, firstBit + at, oldSize - at - removed);
    modified = 1;
    size = static_cast<uint32_t>(oldSize - removed);
    return true;
}

} // namespace Bit
