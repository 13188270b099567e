/*
 * Reads, writes and resizes bit ranges of a storage that several views may share through a counted
 * pointer. A view adds only an offset and a length; firstStorageBit() turns its positions into
 * storage bits just before the Private helpers touch memory. Integer, float, text and buffer
 * writers first resolve AtEnd, then let makeRoom open or close space, and only then take the data
 * pointer and write. Readers clamp to getLength(), which is worked out afresh from the storage's
 * current size, because another view may have changed it.
 */
#include "Bit/Buffer.h"

#include "Bit/Private/BitOps.h"
#include "Lang/Throw.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

namespace Bit {

// A char16_t text is copied byte by byte, so only a little-endian machine gives the
// least-significant-byte-first layout that the header promises.
static_assert(std::endian::native == std::endian::little,
              "texts are copied as they lie in memory: least significant byte first");

namespace {

// The groups of an integer field of `width` bits holding `value` (typeBits wide), extended
// above the type by `extension` bits (all zero or all one).
struct IntegerGroups {
    uint64_t value;
    unsigned typeBits;
    bool extension;
    uint64_t width;
    bool bigEndian;

    // Bit index of the value that group g starts with.
    uint64_t base(uint64_t g) const
    {
        // Little-endian groups climb from bit 0. Big-endian groups descend from the top, and a
        // short last group takes the lowest bits: for width 12, group 0 starts at bit 4 and holds
        // bits 4 to 11, group 1 starts at bit 0 and holds bits 0 to 3.
        if (!bigEndian) {
            return 8 * g;
        }
        const uint64_t whole = width / 8;
        return g < whole ? width - 8 * (g + 1) : 0;
    }

    uint32_t operator()(uint64_t g, unsigned size) const
    {
        const uint32_t mask = (1u << size) - 1u;
        const uint64_t from = base(g);
        // The group lies wholly above the type, so it is pure extension. Returning here also keeps
        // the shift below under 64, past which it would be undefined.
        if (from >= typeBits) {
            return extension ? mask : 0u;
        }
        uint64_t bits = value >> from;
        // The group straddles the type's top bit, which happens with big-endian fields. A 16-bit
        // 0xFFFE in a 20-bit field starts group 0 at bit 12: the shift leaves 0xF, and the ones
        // added from bit 4 on make it 0xFF.
        if (extension && from + size > typeBits) {
            bits |= ~uint64_t{0} << (typeBits - from);
        }
        return static_cast<uint32_t>(bits) & mask;
    }
};

} // namespace

// With length ToEnd the view follows its storage as it grows. The storage pointer is set even for
// an empty view, which is why the other methods use it without a null check.
Buffer::Buffer() : storage(Rc::Heap<SharedBuffer>::create()), offset(0), length(ToEnd) {}

Buffer::Buffer(const Buffer& other) : storage(other.storage), offset(other.offset), length(other.length) {}

Buffer::Buffer(const void* source, uint32_t bitOffset, uint32_t bitCount) : Buffer()
{
    // Tested before the source pointer, so a null source with a count of 0 gives an empty buffer
    // instead of an exception.
    if (bitCount == 0) {
        return;
    }
    if (bitCount > ToEnd) {
        LANG_THROW(Lang::OutOfRangeException("bitCount", bitCount, 0, ToEnd));
    }
    if (!source) {
        LANG_THROW(Lang::NullPointerException("NULL bit source pointer"));
    }
    // Whole bytes are copied, starting at the byte that holds the first wanted bit. For bitOffset
    // 13 and bitCount 10, firstBit is 5 and (5 + 10 + 7) / 8 gives 2 bytes, taken from source + 1.
    const uint32_t firstBit = bitOffset % 8;
    const size_t bytes = static_cast<size_t>((uint64_t{firstBit} + bitCount + 7) / 8);
    void* block = std::malloc(bytes);
    if (!block) {
        throw std::bad_alloc();
    }
    std::memcpy(block, static_cast<const uint8_t*>(source) + bitOffset / 8, bytes);
    // Until create succeeds nothing else owns the block, so it must be freed here before the
    // exception goes on.
    try {
        storage = Rc::Heap<SharedBuffer>::create(firstBit, block, bitCount);
    } catch (...) {
        std::free(block);
        throw;
    }
    // The constructor below makes its storage over outside memory with the same create call; this
    // mark is what sets a private copy apart, and isResizable() depends on it.
    storage->owned = 1;
}

// The argument order alone tells this wrapping constructor from the copying one. Null data is
// accepted only together with a count of 0. bitOffset is stored unreduced, so getBitOffset() takes
// it modulo 8 later.
Buffer::Buffer(uint32_t bitOffset, void* data, uint32_t bitCount) : storage(nullptr), offset(0), length(ToEnd)
{
    if (bitCount > ToEnd) {
        LANG_THROW(Lang::OutOfRangeException("bitCount", bitCount, 0, ToEnd));
    }
    if (!data && bitCount != 0) {
        LANG_THROW(Lang::NullPointerException("NULL bit data pointer"));
    }
    storage = Rc::Heap<SharedBuffer>::create(bitOffset, data, bitCount);
}

Buffer::~Buffer() = default;

Buffer& Buffer::operator=(const Buffer& other)
{
    if (this != &other) {
        storage = other.storage; // the new reference is taken before the old one goes
        offset = other.offset;
        length = other.length;
    }
    return *this;
}

void Buffer::swap(Buffer& other) noexcept
{
    std::swap(storage, other.storage);
    std::swap(offset, other.offset);
    std::swap(length, other.length);
}

uint32_t Buffer::getLength() const
{
    const uint32_t size = storage->size;
    // Guards the unsigned subtraction below, which would wrap for a view that starts past the end.
    // With 20 storage bits, offset 5 and length 30, the result is 15.
    if (offset >= size) {
        return 0;
    }
    const uint32_t available = size - offset;
    return length == ToEnd ? available : std::min(length, available);
}

uint32_t Buffer::getBitOffset() const
{
    return static_cast<uint32_t>(firstStorageBit() % 8);
}

const uint8_t* Buffer::getData() const
{
    const SharedBuffer& s = *storage;
    if (!s.data) {
        return nullptr;
    }
    // A view that starts past the block points just behind it (nothing there to read).
    const uint64_t blockBytes = (uint64_t{s.firstBit} + s.capacity + 7) / 8;
    return s.data + std::min<uint64_t>(firstStorageBit() / 8, blockBytes);
}

uint8_t* Buffer::getData()
{
    // Marked before the pointer is handed out, since writes made through it later cannot be
    // noticed here.
    storage->modified = 1;
    return const_cast<uint8_t*>(static_cast<const Buffer&>(*this).getData());
}

bool Buffer::isReadOnly() const
{
    return storage->readOnly != 0;
}

bool Buffer::isResizable() const
{
    return storage->owned && !storage->readOnly;
}

bool Buffer::setOffset(uint32_t n)
{
    // Keeping the offset below ToEnd keeps getMaxLength() above zero and its subtraction from
    // wrapping.
    if (n >= ToEnd) {
        return false;
    }
    offset = n;
    return true;
}

bool Buffer::setLength(uint32_t n)
{
    if (n > ToEnd) {
        return false;
    }
    const uint32_t current = getLength();
    // Growth inserts at the view's end; shrinking removes the view's own last bits, so the
    // storage's bits behind the view keep their values and close up.
    const bool ok = n >= current ? storage->insertBits(offset + current, static_cast<int32_t>(n - current))
                                 : storage->insertBits(offset + n, -static_cast<int32_t>(current - n));
    if (!ok) {
        return false;
    }
    // A view that runs to the storage's end already sees the new size; only an explicit length has
    // to follow.
    if (length != ToEnd) {
        length = n;
    }
    return true;
}

// Does no range or read-only check: callers must pass a range that lies inside the view of a
// writable storage.
void Buffer::clearBits(uint32_t position, uint32_t count)
{
    storage->modified = 1;
    Private::fillBits(storage->data, firstStorageBit() + position, count, false);
}

// The parameter hides the member of the same name and counts from the view's start. On a view of
// 16 bits, a count of 100 from offset 4 clears 12 bits. Failures are thrown, so the return value
// is true whenever there is one.
bool Buffer::fillBits(uint32_t count, uint32_t offset)
{
    if (storage->readOnly) {
        LANG_THROW(Lang::Exception("Attempted fill on read-only buffer"));
    }
    const uint32_t available = getLength();
    if (offset >= available) {
        LANG_THROW(Lang::OutOfRangeException("offset", offset));
    }
    clearBits(offset, std::min(count, available - offset));
    return true;
}

void Buffer::subBuffer(Buffer& out, uint32_t offset, uint32_t count, bool asView) const
{
    const uint32_t available = getLength();
    const uint32_t n = offset > available ? 0 : std::min(count, available - offset);
    if (asView) {
        // Built aside and assigned last, so out may be this very buffer. The sum is taken in 64
        // bits and capped at ToEnd, so a far offset gives an empty view rather than one wrapped to
        // the front.
        Buffer view(*this);
        view.offset = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{this->offset} + offset, ToEnd));
        view.length = n;
        out = view;
        return;
    }
    if (n == 0) {
        out = Buffer();
        return;
    }
    // Pointer first, then offset: this picks the copying constructor. The copy is complete before
    // out lets go of its former storage, which may be the one being read.
    out = Buffer(storage->data, static_cast<uint32_t>(firstStorageBit() + offset), n);
}

uint32_t Buffer::readBuffer(Buffer& out, uint32_t position, uint32_t count) const
{
    subBuffer(out, position, count, false);
    return out.getLength();
}

// Resizes the view so that the field fits at position, without writing the field. Take 16 bits and
// replace ToEnd: width 8 at 12 has 4 bits to overwrite and adds 4 at the end; width 8 at 20 gives
// r = -4, so 12 bits are added and the view ends at 28. With replace 0, width 8 at 4 inserts 8
// bits there. Signed 64-bit arithmetic is needed because r and delta may be negative.
bool Buffer::makeRoom(uint32_t replace, uint32_t position, uint32_t width)
{
    const int64_t have = getLength();
    const int64_t most = getMaxLength();
    const int64_t p = position;
    const int64_t w = width;
    int64_t r = replace;
    if (p > most || w > most - p) {
        return false;
    }
    if (r == ToEnd) {
        r = w;
    }
    int64_t at;
    if (p >= have || p + r > have) {
        // The field reaches past the end: the view is extended to p + w.
        r = have - p;
        at = have;
    } else {
        at = p;
        if (p + w <= have && w == r) {
            // insertBits is not called, so the storage keeps its size and other views keep their
            // bits in place.
            return true; // an overwrite in place
        }
    }
    const int64_t delta = w - r;
    if (delta <= 0 && -delta > have) {
        return false;
    }
    if (have + delta + at >= int64_t{ToEnd} - offset) {
        return false;
    }
    if (!storage->insertBits(static_cast<uint32_t>(offset + at), static_cast<int32_t>(delta))) {
        return false;
    }
    // The length changes only after the storage did, so a refused insert leaves the view as it
    // was.
    if (length != ToEnd) {
        length = static_cast<uint32_t>(length + delta);
    }
    return true;
}

uint32_t Buffer::writeValue(uint64_t value, unsigned typeBits, uint32_t position, uint32_t width, uint32_t flags,
                            uint32_t replace)
{
    if (storage->readOnly || width == 0) {
        return 0;
    }
    if (position == AtEnd) {
        position = getLength();
    }
    if (!makeRoom(replace, position, width)) {
        return 0;
    }
    // Matters only for fields wider than the type: an int8_t -1 in 12 bits is written as 0xFFF
    // with SignExtend and as 0x0FF without.
    const bool extension = (flags & SignExtend) && width > typeBits && ((value >> (typeBits - 1)) & 1);
    storage->modified = 1;
    // The data pointer is read after makeRoom, which may have moved the bits to another block.
    Private::writeGroups(storage->data, firstStorageBit() + position, width, (flags & MsbFirst) != 0,
                         IntegerGroups{value, typeBits, extension, width, (flags & BigEndian) != 0});
    return width;
}

uint32_t Buffer::readValue(uint64_t& out, unsigned typeBits, uint32_t position, uint32_t width, uint32_t flags) const
{
    // Set first, so a read at or past the end leaves zero rather than an old value.
    out = 0;
    const uint32_t available = getLength();
    if (position >= available) {
        return 0;
    }
    width = std::min(width, available - position);
    const unsigned bits = std::min<unsigned>(width, typeBits);
    const bool msbFirst = (flags & MsbFirst) != 0;
    const IntegerGroups layout{0, typeBits, false, bits, (flags & BigEndian) != 0};
    const uint64_t first = firstStorageBit() + position;
    uint64_t value = 0;
    // Reads the field group by group and puts each one back at the value bit that base() assigns,
    // so that reading and writing share one layout rule.
    for (unsigned g = 0; 8 * g < bits; ++g) {
        const unsigned size = std::min(8u, bits - 8 * g);
        value |= uint64_t{Private::readGroup(storage->data, first + 8 * g, size, msbFirst)} << layout.base(g);
    }
    // Four bits 1100 read into an int8_t give 0x0C; bit 3 is set, so ones are added from bit 4 on
    // and the result is -4. The width < typeBits test also keeps the shift below 64.
    if ((flags & SignExtend) && width < typeBits && width > 0 && ((value >> (width - 1)) & 1)) {
        value |= ~uint64_t{0} << width;
    }
    // A 64-bit type needs no mask, and shifting by 64 to build one would be undefined.
    out = typeBits == 64 ? value : value & ((uint64_t{1} << typeBits) - 1);
    return width;
}

uint32_t Buffer::writeFloat(float value, uint32_t position, uint32_t width, uint32_t flags, uint32_t replace)
{
    if (width != 32) {
        return 0;
    }
    // The float travels as its bit pattern, so the flags for byte and bit order apply to it as to
    // an integer.
    return writeValue(std::bit_cast<uint32_t>(value), 32, position, width, flags & ~SignExtend, replace);
}

uint32_t Buffer::writeDouble(double value, uint32_t position, uint32_t width, uint32_t flags, uint32_t replace)
{
    if (width != 64) {
        return 0;
    }
    return writeValue(std::bit_cast<uint64_t>(value), 64, position, width, flags & ~SignExtend, replace);
}

uint32_t Buffer::readFloat(float& out, uint32_t position, uint32_t width, uint32_t flags) const
{
    // A wrong width leaves out untouched, whereas a read past the end sets it to 0.
    if (width != 32) {
        return 0;
    }
    uint64_t pattern;
    // SignExtend is dropped because near the end fewer than 32 bits may be left, and the last of
    // them is no sign. The missing high bits then stay zero, and the answer is below 32.
    const uint32_t read = readValue(pattern, 32, position, width, flags & ~SignExtend);
    out = std::bit_cast<float>(static_cast<uint32_t>(pattern));
    return read;
}

uint32_t Buffer::readDouble(double& out, uint32_t position, uint32_t width, uint32_t flags) const
{
    if (width != 64) {
        return 0;
    }
    uint64_t pattern;
    const uint32_t read = readValue(pattern, 64, position, width, flags & ~SignExtend);
    out = std::bit_cast<double>(pattern);
    return read;
}

uint32_t Buffer::writeText(const uint8_t* text, uint64_t bits, uint32_t position, uint32_t width, uint32_t flags,
                           uint32_t replace)
{
    if (storage->readOnly) {
        return 0;
    }
    // Resolved before the zero test and makeRoom, which need a real width; a text too long for the
    // 32-bit width is refused, not cut.
    if (width == AtEnd) {
        if (bits > ToEnd) {
            return 0;
        }
        width = static_cast<uint32_t>(bits);
    }
    if (width == 0) {
        return 0;
    }
    if (position == AtEnd) {
        position = getLength();
    }
    if (!makeRoom(replace, position, width)) {
        return 0;
    }
    storage->modified = 1;
    // Without flags, "ab" with its terminator has 24 bits: a field of 16 keeps only the letters,
    // and a field of 40 gets 24 copied bits and 16 cleared ones.
    const uint64_t copied = std::min<uint64_t>(bits, width);
    Private::copyBits(text, 0, false, storage->data, firstStorageBit() + position, (flags & MsbFirst) != 0, copied);
    if (width > copied) {
        clearBits(static_cast<uint32_t>(position + copied), static_cast<uint32_t>(width - copied));
    }
    return width;
}

uint32_t Buffer::writeString(const char* text, uint32_t position, uint32_t width, uint32_t flags, uint32_t replace)
{
    if (!text) {
        return 0;
    }
    const uint64_t bits = (uint64_t{std::strlen(text)} + 1) * 8;
    return writeText(reinterpret_cast<const uint8_t*>(text), bits, position, width, flags, replace);
}

uint32_t Buffer::writeString(const char16_t* text, uint32_t position, uint32_t width, uint32_t flags, uint32_t replace)
{
    if (!text) {
        return 0;
    }
    const uint64_t bits = (uint64_t{std::char_traits<char16_t>::length(text)} + 1) * 16;
    return writeText(reinterpret_cast<const uint8_t*>(text), bits, position, width, flags, replace);
}

// Walks in whole units from position, not from byte bounds. A 16-bit unit ends the text only if
// both its bytes are zero, so the zero high byte of a u'A' does not. For "ab" and its terminator
// the answer is 24. A cut-off unit at the end counts with the bits it has.
uint32_t Buffer::measureText(unsigned unitBits, uint32_t flags, uint32_t position) const
{
    const uint32_t available = getLength();
    const bool msbFirst = (flags & MsbFirst) != 0;
    const uint64_t first = firstStorageBit();
    uint32_t at = position;
    while (at < available) {
        const unsigned unit = std::min<uint32_t>(unitBits, available - at);
        bool zero = true;
        for (unsigned g = 0; g < unit && zero; g += 8) {
            zero = Private::readGroup(storage->data, first + at + g, std::min(8u, unit - g), msbFirst) == 0;
        }
        at += unit;
        if (zero) {
            break;
        }
    }
    return at - position;
}

uint32_t Buffer::readString(char* buffer, uint32_t maxBits, uint32_t flags, uint32_t position) const
{
    const uint32_t available = getLength();
    if (position >= available) {
        // One zero unit is stored whatever maxBits says, so the buffer must have room for it.
        if (buffer) {
            buffer[0] = 0;
        }
        return 0;
    }
    if (!buffer) {
        return measureText(8, flags, position);
    }
    const uint32_t count = std::min(maxBits, available - position);
    Private::copyBits(storage->data, firstStorageBit() + position, (flags & MsbFirst) != 0,
                      reinterpret_cast<uint8_t*>(buffer), 0, false, count);
    return count;
}

uint32_t Buffer::readString(char16_t* buffer, uint32_t maxBits, uint32_t flags, uint32_t position) const
{
    const uint32_t available = getLength();
    if (position >= available) {
        if (buffer) {
            buffer[0] = 0;
        }
        return 0;
    }
    // Measuring comes after the end test, so measureText starts inside the view.
    if (!buffer) {
        return measureText(16, flags, position);
    }
    const uint32_t count = std::min(maxBits, available - position);
    Private::copyBits(storage->data, firstStorageBit() + position, (flags & MsbFirst) != 0,
                      reinterpret_cast<uint8_t*>(buffer), 0, false, count);
    return count;
}

uint32_t Buffer::writeBuffer(const Buffer& source, uint32_t count, uint32_t position, uint32_t flags, uint32_t replace)
{
    if (storage->readOnly) {
        return 0;
    }
    const uint32_t have = source.getLength();
    if (count == AtEnd) {
        count = have;
    } else if (count > have) {
        return 0;
    }
    if (count == 0) {
        return 0;
    }
    // Making room may move or reallocate the source's bits when both share one storage.
    Buffer copy;
    const Buffer* from = &source;
    // Covers two different views of one storage as well as a buffer written into itself. The copy
    // is declared outside this block because from points to it until the bits are written.
    if (source.storage == storage) {
        source.subBuffer(copy, 0, count, false);
        from = &copy;
    }
    if (position == AtEnd) {
        position = getLength();
    }
    if (!makeRoom(replace, position, count)) {
        return 0;
    }
    storage->modified = 1;
    // Source and target may start at different bits of their bytes, as both are given as bit
    // indexes. The flag shapes only the target; the source is read in memory order.
    Private::copyBits(from->storage->data, from->firstStorageBit(), false, storage->data, firstStorageBit() + position,
                      (flags & MsbFirst) != 0, count);
    return count;
}

std::string Buffer::toString(int mode) const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const uint32_t bits = getLength();
    std::string text;
    if (bits == 0) {
        return text;
    }
    const uint8_t* bytes = storage->data + firstStorageBit() / 8;
    const uint32_t count = (bits + 7) / 8;
    if (mode == 1) {
        text.reserve(count * 9);
        uint32_t written = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (i != 0) {
                text += ' ';
            }
            // Each byte prints its lowest bit first, so 0x05 appears as 10100000; the written
            // counter stops the last group after the view's number of bits.
            for (unsigned b = 0; b < 8 && written < bits; ++b, ++written) {
                text += ((bytes[i] >> b) & 1) ? '1' : '0';
            }
        }
        return text;
    }
    text.reserve(count * 3);
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ' ';
        }
        // The high half comes first, as hexadecimal is usually read. Whole bytes are printed, so a
        // last byte that the view fills only in part shows its other bits too.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const Buffer& buffer)
{
    // Only std::hex selects the hexadecimal dump; a stream left at its default decimal base prints
    // binary.
    const bool hex = (out.flags() & std::ios_base::basefield) == std::ios_base::hex;
    return out << buffer.toString(hex ? 0 : 1);
}

} // namespace Bit
