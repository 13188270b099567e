// Field layout: value, width, position and flags -> bytes in memory -> the value read back.
#include "BitTestHelpers.h"

#include <gtest/gtest.h>

namespace BufferLayoutTest_test {

using Bit::BigEndian;
using Bit::MsbFirst;
using Bit::SignExtend;
using BitTest::bytesOf;

// One row of the table: what is written, the exact bytes expected from the first byte of the view,
// and what a read of the same field yields.
struct LayoutCase {
    const char* name;
    // Selects the integer type passed to the buffer; it is independent of width, so a row can
    // write a field narrower or wider than its type.
    unsigned typeBits;
    uint64_t value;
    uint32_t position;
    uint32_t width;
    uint32_t flags;
    std::vector<uint8_t> bytes;
    // Expected view length afterwards, which is position + width for a row that starts past 0:
    // five bits at position 3 give 8.
    uint32_t length;
    uint64_t readBack; // through the reader of the same type, width and flags
};

// GoogleTest prints a failing parameter through this operator, so the report shows the row's name
// instead of raw object bytes.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c)
{
    return out << c.name;
}

// The cast picks the writeBits overload, so the type's own top bit is the one that sign extension
// sees: 0x80 as uint8_t is negative, as uint16_t it would not be.
uint32_t write(Bit::Buffer& b, const LayoutCase& c)
{
    switch (c.typeBits) {
    case 8: return b.writeBits(uint8_t(c.value), c.position, c.width, c.flags);
    case 16: return b.writeBits(uint16_t(c.value), c.position, c.width, c.flags);
    case 32: return b.writeBits(uint32_t(c.value), c.position, c.width, c.flags);
    default: return b.writeBits(uint64_t(c.value), c.position, c.width, c.flags);
    }
}

// Reads through an unsigned variable of the row's type and widens it with zeros. A sign-extended
// result therefore fills only the type: minus one read from 12 bits into 32 gives 0xFFFFFFFF, with
// the upper half of value clear.
uint32_t read(const Bit::Buffer& b, const LayoutCase& c, uint32_t position, uint64_t& value)
{
    switch (c.typeBits) {
    case 8: {
        uint8_t v;
        uint32_t n = b.readBits(v, position, c.width, c.flags);
        value = v;
        return n;
    }
    case 16: {
        uint16_t v;
        uint32_t n = b.readBits(v, position, c.width, c.flags);
        value = v;
        return n;
    }
    case 32: {
        uint32_t v;
        uint32_t n = b.readBits(v, position, c.width, c.flags);
        value = v;
        return n;
    }
    default: {
        uint64_t v;
        uint32_t n = b.readBits(v, position, c.width, c.flags);
        value = v;
        return n;
    }
    }
}

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, WritesTheseBytesAndReadsBack)
{
    const LayoutCase& c = GetParam();
    Bit::Buffer buffer;
    // Stops the test on a refused write, since the checks below would only repeat that failure.
    ASSERT_EQ(write(buffer, c), c.width);
    EXPECT_EQ(buffer.getLength(), c.length);
    EXPECT_EQ(bytesOf(buffer), c.bytes);
    uint64_t value = 0;
    // The buffer was empty before the write, so a field appended with AtEnd starts at position 0.
    const uint32_t position = c.position == Bit::AtEnd ? 0 : c.position;
    EXPECT_EQ(read(buffer, c, position, value), c.width);
    EXPECT_EQ(value, c.readBack);
}

// The bytes can be worked out by hand. WordAtFour is 0x1234 << 4 = 0x12340, stored low byte first
// as 40 23 01. For 0xABC in 12 bits the groups are 0xBC and the remainder 0xA; MsbFirst puts the
// remainder in the upper half of its byte, giving 0xA0. BigEndian takes the top eight bits first,
// so the groups become 0xAB and 0xC.
const LayoutCase layoutCases[] = {
    {"AppendByte", 8, 0xA5, Bit::AtEnd, 8, 0, {0xA5}, 8, 0xA5},
    {"Word", 16, 0x1234, 0, 16, 0, {0x34, 0x12}, 16, 0x1234},
    {"WordMsbFirst", 16, 0x1234, 0, 16, MsbFirst, {0x34, 0x12}, 16, 0x1234},
    {"WordBigEndian", 16, 0x1234, 0, 16, BigEndian, {0x12, 0x34}, 16, 0x1234},
    {"WordBoth", 16, 0x1234, 0, 16, MsbFirst | BigEndian, {0x12, 0x34}, 16, 0x1234},
    {"Twelve", 16, 0xABC, 0, 12, 0, {0xBC, 0x0A}, 12, 0xABC},
    {"TwelveMsbFirst", 16, 0xABC, 0, 12, MsbFirst, {0xBC, 0xA0}, 12, 0xABC},
    {"TwelveBigEndian", 16, 0xABC, 0, 12, BigEndian, {0xAB, 0x0C}, 12, 0xABC},
    {"TwelveBoth", 16, 0xABC, 0, 12, MsbFirst | BigEndian, {0xAB, 0xC0}, 12, 0xABC},
    {"FiveAtThree", 8, 0x16, 3, 5, 0, {0xB0}, 8, 0x16},
    {"FiveAtThreeMsbFirst", 8, 0x16, 3, 5, MsbFirst, {0x16}, 8, 0x16},
    {"WordAtFour", 16, 0x1234, 4, 16, 0, {0x40, 0x23, 0x01}, 20, 0x1234},
    {"WordAtFourMsbFirst", 16, 0x1234, 4, 16, MsbFirst, {0x03, 0x41, 0x20}, 20, 0x1234},
    {"WordAtFourBigEndian", 16, 0x1234, 4, 16, BigEndian, {0x20, 0x41, 0x03}, 20, 0x1234},
    {"WordAtFourBoth", 16, 0x1234, 4, 16, MsbFirst | BigEndian, {0x01, 0x23, 0x40}, 20, 0x1234},
    {"DwordAtOne", 32, 0x12345678, 1, 32, 0, {0xF0, 0xAC, 0x68, 0x24, 0x00}, 33, 0x12345678},
    {"Quad",
     64,
     0x0123456789ABCDEF,
     0,
     64,
     0,
     {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01},
     64,
     0x0123456789ABCDEF},
    {"QuadBigEndian",
     64,
     0x0123456789ABCDEF,
     0,
     64,
     BigEndian,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
     64,
     0x0123456789ABCDEF},
    {"NarrowerThanType", 16, 0xABCD, 0, 8, 0, {0xCD}, 8, 0xCD},
    {"WiderZeroExtended", 8, 0x80, 0, 12, 0, {0x80, 0x00}, 12, 0x80},
    {"WiderSignExtended", 8, 0x80, 0, 12, SignExtend, {0x80, 0x0F}, 12, 0x80},
    {"WiderPositiveSignExtended", 8, 0x7F, 0, 12, SignExtend, {0x7F, 0x00}, 12, 0x7F},
    {"NegativeInFortyBits", 32, 0xFFFFFFFE, 0, 40, SignExtend, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, 40, 0xFFFFFFFE},
    {"MinusOneInTwelveBits", 32, 0xFFFFFFFF, 0, 12, SignExtend, {0xFF, 0x0F}, 12, 0xFFFFFFFF},
    // Wider than the type with BigEndian: the value is widened first, then laid out; the
    // reader of the type's width sees the field's first (top) group.
    {"WiderBigEndian", 8, 0x80, 0, 16, BigEndian, {0x00, 0x80}, 16, 0x00},
    {"WiderBigEndianSignExtended", 8, 0x80, 0, 16, BigEndian | SignExtend, {0xFF, 0x80}, 16, 0xFF},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Bit, Layout, testing::ValuesIn(layoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// The four bits 0b1010 hold 0, 1, 0, 1 at positions 0 to 3. Three bits from position 1 thus read
// as 0b101, which sign extension turns into 0xFD.
TEST(BitRead, NarrowFieldsAndClampedWidths)
{
    Bit::Buffer buffer;
    buffer.writeBits(uint8_t(0b1010), 0, 4);

    struct Row {
        uint32_t position, width, flags, answer;
        uint8_t value;
    };
    const Row rows[] = {
        {0, 4, 0, 4, 0x0A},          {0, 4, SignExtend, 4, 0xFA}, {0, 20, 0, 4, 0x0A}, // clamped to what is there
        {1, 3, SignExtend, 3, 0xFD},                                                   // 0b101 sign-extended
        {4, 8, 0, 0, 0x00}, // at the end: nothing, output cleared
        {9, 8, 0, 0, 0x00},
    };
    for (const Row& r : rows) {
        // A value that no row expects, so a reader that leaves its output untouched is caught,
        // also where the answer is 0 bits.
        uint8_t value = 0x55;
        EXPECT_EQ(buffer.readBits(value, r.position, r.width, r.flags), r.answer) << r.position;
        EXPECT_EQ(value, r.value) << r.position << " " << r.flags;
    }

    int8_t signedValue = 0;
    buffer.readBits(signedValue, 0, 4, SignExtend);
    // 0b1010 has its top bit set and widens to 0xFA, which is -6 as int8_t.
    EXPECT_EQ(signedValue, -6);
}

TEST(BitRead, AnswerMayExceedTheTypeWidth)
{
    Bit::Buffer buffer;
    buffer.writeBits(uint64_t(0xFFFFFF1234), 0, 40);
    int16_t value = 0;
    // The answer is the field width after clamping to the 40 bits present, not the 16 bits that
    // fit the output; the output receives the low 16.
    EXPECT_EQ(buffer.readBits(value, 0, 0xFFFFFFFF), 40u);
    EXPECT_EQ(value, 0x1234);
}

TEST(BitFloat, PatternsAndWidths)
{
    Bit::Buffer buffer;
    // A float is accepted only with width 32 and a double only with 64 among the widths tried
    // here; a refused write must leave the buffer empty.
    EXPECT_EQ(buffer.writeFloat(1.5f, 0, 31), 0u);
    EXPECT_EQ(buffer.writeDouble(1.5, 0, 32), 0u);
    EXPECT_TRUE(buffer.isEmpty());

    ASSERT_EQ(buffer.writeFloat(-2.25f, Bit::AtEnd, 32, BigEndian | SignExtend), 32u);
    ASSERT_EQ(buffer.writeDouble(3.125, Bit::AtEnd, 64, MsbFirst), 64u);
    // -2.25f has the pattern 0xC0100000, so its top byte comes first.
    EXPECT_EQ(bytesOf(buffer)[0], 0xC0); // sign and exponent first under BigEndian
    float f = 0;
    double d = 0;
    EXPECT_EQ(buffer.readFloat(f, 0, 32, BigEndian), 32u);
    EXPECT_EQ(f, -2.25f);
    // The double was appended behind the 32 bits of the float.
    EXPECT_EQ(buffer.readDouble(d, 32, 64, MsbFirst), 64u);
    EXPECT_EQ(d, 3.125);
    EXPECT_EQ(buffer.readFloat(f, 0, 16), 0u);

    // A pattern cut short by the end keeps its missing high bits zero.
    Bit::Buffer shortOne;
    shortOne.writeBits(uint16_t(0xC000), 0, 16);
    // SignExtend must not touch a float pattern: the top bit of the 16 bits present is set, and
    // extending it would give 0xFFFFC000.
    EXPECT_EQ(shortOne.readFloat(f, 0, 32, SignExtend), 16u);
    EXPECT_EQ(std::bit_cast<uint32_t>(f), 0xC000u);
}

} // namespace BufferLayoutTest_test
