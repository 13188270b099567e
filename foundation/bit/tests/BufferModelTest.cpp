// Random operations on two views of one storage, checked bit for bit against a plain model:
// the block as a vector of bits, every field placed one bit at a time.
#include "BitTestHelpers.h"

#include <gtest/gtest.h>

#include <random>

namespace BufferModelTest_test {

constexpr uint32_t ToEnd = Bit::ToEnd;

// Mirrors one view: offset counts from the storage's first bit, and length ToEnd makes the view
// follow the storage's end.
struct ModelView {
    uint32_t offset = 0;
    uint32_t length = ToEnd;
};

// The reference the real storage is compared with. Indexes into block include the firstBit bits in
// front of the storage, while size does not, so storage bit i is block[firstBit + i].
struct Model {
    std::vector<bool> block; // every bit of the block, from the first byte's bit 0
    uint32_t firstBit = 0;
    uint64_t size = 0;

    // Rounds up to whole bytes because an MsbFirst field can land behind the last counted bit: 12
    // bits need 16 entries. The block only grows, so bits cut off by shrinking stay in it.
    void cover(uint64_t bits)
    {
        const uint64_t rounded = (bits + 7) / 8 * 8;
        if (block.size() < rounded) {
            block.resize(rounded, false);
        }
    }

    uint32_t length(const ModelView& v) const
    {
        // Shrinking through one view can leave the other one's offset past the end; that view is
        // then empty, and the subtraction below must not wrap.
        if (v.offset >= size) {
            return 0;
        }
        const uint64_t available = size - v.offset;
        return static_cast<uint32_t>(v.length == ToEnd ? available : std::min<uint64_t>(v.length, available));
    }

    // The block bit of view position x, counted from the top of its byte under MsbFirst.
    uint64_t place(const ModelView& v, uint64_t x, bool msbFirst) const
    {
        const uint64_t q = firstBit + uint64_t{v.offset} + x;
        // Mirrors the index inside its byte: q = 10 is bit 2 of byte 1 and becomes 8 + 7 - 2 = 13.
        // The byte is that of the block, not of the view, so firstBit and offset are added first.
        return msbFirst ? (q & ~uint64_t{7}) + 7 - (q & 7) : q;
    }

    bool insertBits(uint64_t q, int64_t delta)
    {
        if (delta >= 0) {
            // An insertion past the end also creates the gap before it: size 10, q 14 and delta 3
            // give 17.
            const uint64_t newSize = std::max(size, q) + static_cast<uint64_t>(delta);
            if (newSize > ToEnd) {
                return false;
            }
            cover(firstBit + newSize);
            for (uint64_t i = size; i < newSize; ++i) {
                // Entries behind the old size may hold bits that were cut off earlier or written
                // there by an MsbFirst field, so they are cleared explicitly.
                block[firstBit + i] = false;
            }
            // Runs from the top down so that a bit is copied before its place is overwritten. The
            // opened places keep their old contents, which the real storage must match.
            for (uint64_t i = size; i-- > q;) {
                block[firstBit + i + delta] = block[firstBit + i];
            }
            size = newSize;
            return true;
        }
        if (q >= size) {
            return true;
        }
        // Cuts the removal at the storage's end, so a large -delta cannot take away more than is
        // there.
        const uint64_t removed = std::min<uint64_t>(-delta, size - q);
        for (uint64_t i = q; i + removed < size; ++i) {
            block[firstBit + i] = block[firstBit + i + removed];
        }
        size -= removed;
        return true;
    }

    // Makes the r bits at p give way to w bits and leaves the caller to fill the field. With r 2
    // and w 5 the bits behind move up by 3; with r 5 and w 2 they move down by 3. A false result
    // leaves both the view and the storage as they were.
    bool makeRoom(ModelView& v, int64_t r, int64_t p, int64_t w)
    {
        const int64_t have = length(v);
        const int64_t most = ToEnd - v.offset;
        // Signed 64-bit arithmetic, and a test of w against what remains after p, keep large
        // positions and widths from wrapping.
        if (p > most || w > most - p) {
            return false;
        }
        // ToEnd as the replace count means a plain overwrite of as many bits as are written.
        if (r == ToEnd) {
            r = w;
        }
        int64_t at = p;
        if (p >= have || p + r > have) {
            // A field that reaches past the view's end grows it there. With have 10, p 8 and w 4,
            // r becomes 2 and two bits are added at 10. With p 14 and w 3, r becomes -4, so delta
            // is 7 and covers the gap as well as the field: 17 bits.
            r = have - p;
            at = have;
        } else if (p + w <= have && w == r) {
            return true;
        }
        const int64_t delta = w - r;
        if (have + delta + at >= int64_t{ToEnd} - v.offset) {
            return false;
        }
        if (!insertBits(v.offset + at, delta)) {
            return false;
        }
        // A fixed length takes the change along, while ToEnd needs no update. Only the view
        // written through is adjusted; the other keeps its offset and length and sees the shifted
        // bits.
        if (v.length != ToEnd) {
            v.length = static_cast<uint32_t>(v.length + delta);
        }
        return true;
    }

    // Which value bit field position k holds.
    static uint64_t valueBit(uint64_t k, uint64_t width, bool msbFirst, bool bigEndian)
    {
        const uint64_t g = k / 8;
        const uint64_t j = k % 8;
        const uint64_t groupSize = std::min<uint64_t>(8, width - 8 * g);
        // BigEndian hands out full groups from the value's top and leaves the lowest bits to the
        // remainder. For width 12, group 0 has base 12 - 8 = 4 and holds value bits 4..11, and
        // group 1 holds bits 0..3.
        const uint64_t base = !bigEndian ? 8 * g : (g < width / 8 ? width - 8 * (g + 1) : 0);
        // MsbFirst reverses the order inside the group: with base 4 and eight bits, position 0
        // holds value bit 11. The shorter last group is reversed within its own size.
        return msbFirst ? base + (groupSize - 1 - j) : base + j;
    }

    uint32_t writeBits(ModelView& v, uint64_t value, unsigned typeBits, uint32_t position, uint32_t width,
                       uint32_t flags, uint32_t replace)
    {
        // Returns before makeRoom, so a zero width removes nothing even when replace is not 0.
        if (width == 0) {
            return 0;
        }
        if (position == Bit::AtEnd) {
            position = length(v);
        }
        if (!makeRoom(v, replace, position, width)) {
            return 0;
        }
        const bool msb = flags & Bit::MsbFirst;
        const bool top = (value >> (typeBits - 1)) & 1;
        const bool extension = (flags & Bit::SignExtend) && width > typeBits && top;
        for (uint64_t k = 0; k < width; ++k) {
            const uint64_t b = valueBit(k, width, msb, flags & Bit::BigEndian);
            // Bits from typeBits up come from the extension, which also keeps the shift below 64
            // for fields wider than the value.
            block[place(v, position + k, msb)] = b < typeBits ? ((value >> b) & 1) : extension;
        }
        return width;
    }

    uint32_t readBits(const ModelView& v, uint64_t& out, unsigned typeBits, uint32_t position, uint32_t width,
                      uint32_t flags) const
    {
        out = 0;
        const uint32_t have = length(v);
        if (position >= have) {
            return 0;
        }
        width = std::min(width, have - position);
        // The layout is worked out from the bits that fit the type, not from the whole width. A
        // 16-bit BigEndian field read into 8 bits therefore yields its first eight positions,
        // which hold the value's top group.
        const uint32_t bits = std::min<uint32_t>(width, typeBits);
        const bool msb = flags & Bit::MsbFirst;
        for (uint64_t k = 0; k < bits; ++k) {
            if (block[place(v, position + k, msb)]) {
                out |= uint64_t{1} << valueBit(k, bits, msb, flags & Bit::BigEndian);
            }
        }
        // Extends from the top of the clamped width, so a field cut short by the view's end takes
        // its last available bit as the sign. The width must be at least 1 here, which the
        // caller's 1 + pick(80) guarantees.
        if ((flags & Bit::SignExtend) && width < typeBits && ((out >> (width - 1)) & 1)) {
            for (unsigned b = width; b < typeBits; ++b) {
                out |= uint64_t{1} << b;
            }
        }
        return width;
    }

    // Writes a run given in plain position order. MsbFirst reorders bits inside each group, and
    // BigEndian and SignExtend have no effect. The run is a separate copy, so source and target
    // may be the same view.
    uint32_t writeRun(ModelView& v, const std::vector<bool>& run, uint32_t position, uint32_t flags, uint32_t replace)
    {
        const uint32_t width = static_cast<uint32_t>(run.size());
        if (position == Bit::AtEnd) {
            position = length(v);
        }
        if (!makeRoom(v, replace, position, width)) {
            return 0;
        }
        const bool msb = flags & Bit::MsbFirst;
        for (uint64_t k = 0; k < width; ++k) {
            block[place(v, position + k, msb)] = run[valueBit(k, width, msb, false)];
        }
        return width;
    }

    std::vector<bool> bitsOf(const ModelView& v) const
    {
        std::vector<bool> bits;
        for (uint32_t p = 0; p < length(v); ++p) {
            bits.push_back(block[place(v, p, false)]);
        }
        return bits;
    }

    // Grows or shrinks at the view's end, not the storage's, so storage bits behind the view move
    // with the change. A view whose offset lies past the end first pulls the storage up to that
    // offset, even for n = 0.
    bool setLength(ModelView& v, uint32_t n)
    {
        const uint32_t current = length(v);
        const bool ok = n >= current ? insertBits(uint64_t{v.offset} + current, n - current)
                                     : insertBits(uint64_t{v.offset} + n, -int64_t(current - n));
        if (ok && v.length != ToEnd) {
            v.length = n;
        }
        return ok;
    }
};

// Mixes signed types (16 and 64 bits) with unsigned ones (8 and 32), so both kinds of overload are
// checked against the same model.
uint32_t writeTyped(Bit::Buffer& b, uint64_t value, unsigned typeBits, uint32_t position, uint32_t width,
                    uint32_t flags, uint32_t replace)
{
    switch (typeBits) {
    case 8: return b.writeBits(uint8_t(value), position, width, flags, replace);
    case 16: return b.writeBits(int16_t(value), position, width, flags, replace);
    case 32: return b.writeBits(uint32_t(value), position, width, flags, replace);
    default: return b.writeBits(int64_t(value), position, width, flags, replace);
    }
}

uint32_t readTyped(const Bit::Buffer& b, uint64_t& out, unsigned typeBits, uint32_t position, uint32_t width,
                   uint32_t flags)
{
    switch (typeBits) {
    case 8: {
        uint8_t v;
        uint32_t n = b.readBits(v, position, width, flags);
        out = v;
        return n;
    }
    case 16: {
        int16_t v;
        uint32_t n = b.readBits(v, position, width, flags);
        // Going through uint16_t keeps the upper 48 bits zero, as in the model's result;
        // converting a negative int16_t directly would set them.
        out = uint16_t(v);
        return n;
    }
    case 32: {
        uint32_t v;
        uint32_t n = b.readBits(v, position, width, flags);
        out = v;
        return n;
    }
    default: {
        int64_t v;
        uint32_t n = b.readBits(v, position, width, flags);
        out = uint64_t(v);
        return n;
    }
    }
}

class RandomOperations : public testing::TestWithParam<unsigned> {};

// Applies each random step to the model and to the real buffer, then compares the answers and the
// resulting state. The generator is seeded from the parameter, so rerunning one instance repeats
// its steps.
TEST_P(RandomOperations, MatchTheBitModel)
{
    std::mt19937 random(GetParam());
    auto pick = [&](uint64_t below) { return static_cast<uint32_t>(random() % below); };

    // The storage starts as a copy of some bits, at any place inside a byte.
    std::vector<uint8_t> source(8);
    for (auto& byte : source) {
        byte = static_cast<uint8_t>(random());
    }
    const uint32_t firstBit = pick(8);
    const uint32_t initialBits = pick(40);
    Bit::Buffer views[2] = {Bit::Buffer(source.data(), firstBit, initialBits), Bit::Buffer()};
    Model model;
    // With no initial bits the expected storage starts at bit 0 with an empty block, whatever
    // firstBit was drawn.
    model.firstBit = initialBits ? firstBit : 0;
    model.size = initialBits;
    if (initialBits) {
        // Takes whole bytes, including the bits in front of firstBit, because the comparison after
        // each step starts at the block's bit 0. At most 7 + 39 bits are needed, which fits the 8
        // source bytes.
        for (uint64_t i = 0; i < (firstBit + initialBits + 7) / 8 * 8; ++i) {
            model.block.push_back((source[i / 8] >> (i % 8)) & 1);
        }
    }
    ModelView modelViews[2];
    auto newSubView = [&] {
        const uint32_t have = model.length(modelViews[0]);
        // Offset and count may exceed what view 0 holds by up to 7, so empty and clipped sub-views
        // occur too.
        const uint32_t offset = pick(have + 8);
        const uint32_t count = pick(have + 8);
        views[0].subBuffer(views[1], offset, count, true);
        modelViews[1].offset = offset;
        // The length is fixed when the sub-view is made: with 20 bits, offset 15 and count 9 it is
        // 5, and later growth of the storage does not extend it.
        modelViews[1].length = offset > have ? 0 : std::min(count, have - offset);
    };
    newSubView();

    const unsigned typeWidths[] = {8, 16, 32, 64};
    for (int step = 0; step < 1500; ++step) {
        const int which = pick(3) == 0 ? 1 : 0;
        Bit::Buffer& view = views[which];
        ModelView& modelView = modelViews[which];
        const uint32_t have = model.length(modelView);
        // Draws from the eight combinations of MsbFirst, BigEndian and SignExtend.
        const uint32_t flags = pick(8);
        const uint32_t position = pick(6) == 0 ? Bit::AtEnd : pick(have + 12);
        SCOPED_TRACE(testing::Message() << "step " << step << " view " << which << " flags " << flags << " position "
                                        << position);
        // The sixth operation is drawn only once the storage exceeds 3000 bits; it cuts view 0
        // below 200 bits, which bounds the cost of the bit-by-bit comparison.
        switch (pick(model.size > 3000 ? 6 : 5)) {
        case 0:
        case 1: {
            const unsigned typeBits = typeWidths[pick(4)];
            const uint64_t value = (uint64_t(random()) << 32) | random();
            // One time in five the width ignores the type and reaches up to 100 bits, so fields
            // wider than the value get tested.
            const uint32_t width = pick(5) == 0 ? 1 + pick(100) : 1 + pick(typeBits);
            // The choices are a plain overwrite, a pure insertion, an arbitrary count that may run
            // past the end, and an explicit count equal to the width.
            const uint32_t replaces[] = {ToEnd, 0, pick(have + 4), width};
            const uint32_t replace = replaces[pick(4)];
            const uint32_t expected = model.writeBits(modelView, value, typeBits, position, width, flags, replace);
            ASSERT_EQ(writeTyped(view, value, typeBits, position, width, flags, replace), expected);
            break;
        }
        case 2: {
            const unsigned typeBits = typeWidths[pick(4)];
            const uint32_t width = 1 + pick(80);
            const uint32_t at = position == Bit::AtEnd ? have : position;
            // Starting at 1 shows whether the reader clears its output when it has nothing to
            // read.
            uint64_t expectedValue = 0, value = 1;
            const uint32_t expected = model.readBits(modelView, expectedValue, typeBits, at, width, flags);
            ASSERT_EQ(readTyped(view, value, typeBits, at, width, flags), expected);
            ASSERT_EQ(value, expectedValue);
            break;
        }
        case 3: {
            const uint32_t n = pick(have + 20);
            ASSERT_EQ(view.setLength(n), model.setLength(modelView, n));
            break;
        }
        case 4: {
            // Copy a range of one view into the other (or into itself).
            const int from = static_cast<int>(pick(2));
            // Taken before the model changes, so copying a view into itself uses the old bits, as
            // the real copy must.
            const std::vector<bool> run = model.bitsOf(modelViews[from]);
            const uint32_t count = run.empty() ? 0 : 1 + pick(static_cast<uint32_t>(run.size()));
            const std::vector<bool> part(run.begin(), run.begin() + count);
            const uint32_t replace = pick(2) ? ToEnd : pick(have + 4);
            // An empty copy is expected to answer 0 and change nothing, whatever replace says.
            const uint32_t expected = count ? model.writeRun(modelView, part, position, flags, replace) : 0;
            ASSERT_EQ(view.writeBuffer(views[from], count, position, flags, replace), expected);
            break;
        }
        default: {
            const uint32_t n = pick(200);
            ASSERT_EQ(views[0].setLength(n), model.setLength(modelViews[0], n));
            break;
        }
        }
        if (pick(40) == 0) {
            newSubView();
        }
        const Bit::SharedBuffer& storage = *views[0].getStorage();
        ASSERT_EQ(storage.size, model.size);
        for (int v = 0; v < 2; ++v) {
            ASSERT_EQ(views[v].getLength(), model.length(modelViews[v])) << "view " << v;
        }
        const uint64_t bits = model.firstBit + model.size;
        for (uint64_t i = 0; i < bits; ++i) {
            // Starts at the block's bit 0, so a write that spills in front of the first bit is
            // noticed. Bits behind the size are not compared.
            ASSERT_EQ(bool((storage.data[i / 8] >> (i % 8)) & 1), bool(model.block[i])) << "block bit " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bit, RandomOperations, testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

} // namespace BufferModelTest_test
