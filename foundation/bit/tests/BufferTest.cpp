// Views, room for writes, lengths, texts, copies, dumps and failures of Bit::Buffer.
#include "BitTestHelpers.h"

#include "Lang/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace BufferTest_test {

using BitTest::bitsOf;
using BitTest::bytesOf;
using BitTest::fromBits;

// Both bytes read the same from either end (0xA5 is 10100101, 0x3C is 00111100), so this text
// looks the same whether the low or the high bit of a byte comes first. Tests that must tell the
// two numberings apart use other values.
const std::string start = "1010010100111100"; // 0xA5, 0x3C
const std::string ones = "11111111";
// As the replace argument this makes a write cover as many old bits as it writes, so length grows
// only when the write passes the end. A replace of 0 covers none and turns the write into an
// insert.
constexpr uint32_t Overwrite = Bit::ToEnd;

// One write of eight ones over the sixteen bits of start. The resulting length is 16 - replaced +
// 8 while the replaced range lies inside: ReplaceFewer gives 16 - 4 + 8 = 20 bits, ReplaceMore 16
// - 12 + 8 = 12.
struct RoomCase {
    const char* name;
    uint32_t position;
    uint32_t replace;
    std::string bits; // the whole view afterwards
};

class MakeRoom : public testing::TestWithParam<RoomCase> {};

TEST_P(MakeRoom, ByteOfOnesOverSixteenBits)
{
    const RoomCase& c = GetParam();
    Bit::Buffer buffer = fromBits(start);
    // The answer is the number of bits written, 8 in each row, however many old bits were removed
    // or zero bits were added in a gap.
    ASSERT_EQ(buffer.writeBits(uint8_t(0xFF), c.position, 8, 0, c.replace), 8u);
    EXPECT_EQ(bitsOf(buffer), c.bits);
}

// The expected texts hold the whole view, so a row also catches bits lost or shifted behind the
// write. In BeyondEndZeroGap the write starts at 20, four bits past the end, and the view ends up
// 16 + 4 + 8 = 28 bits long.
const RoomCase roomCases[] = {
    {"OverwriteInPlace", 4, Overwrite, "1010" + ones + "1100"},
    {"Insert", 4, 0, "1010" + ones + "010100111100"},
    {"ReplaceFewer", 4, 4, "1010" + ones + "00111100"},
    {"ReplaceMore", 0, 12, ones + "1100"},
    {"ReachPastEnd", 10, Overwrite, "1010010100" + ones},
    {"ReplaceNearEnd", 12, 2, "101001010011" + ones + "00"},
    {"Append", Bit::AtEnd, Overwrite, start + ones},
    {"AppendInsert", 16, 0, start + ones},
    {"BeyondEndZeroGap", 20, Overwrite, start + "0000" + ones},
};

// The row's name becomes part of the test's name, so names must be unique and made of characters
// that googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Bit, MakeRoom, testing::ValuesIn(roomCases),
                         [](const testing::TestParamInfo<RoomCase>& info) { return info.param.name; });

TEST(BitView, WriteBehindAViewInsideItsStorageMovesTheRestAndKeepsTheGap)
{
    Bit::Buffer whole = fromBits(start);
    Bit::Buffer view;
    whole.subBuffer(view, 0, 8, true);
    // The view must grow from 8 to 12 + 8 = 20 bits, so 12 bits are inserted into the storage at
    // bit 8. The old bits from 8 on move to 20, and the gap 8..11 still shows the 0011 that stood
    // there.
    ASSERT_EQ(view.writeBits(uint8_t(0xFF), 12, 8), 8u);
    EXPECT_EQ(bitsOf(view), "10100101"
                            "0011" +
                                ones);
    // The storage grew by the same 12 bits, from 16 to 28, and the tail that moved is complete
    // behind the ones.
    EXPECT_EQ(bitsOf(whole), "10100101"
                             "0011" +
                                 ones + "00111100");
    // A view on the storage's end gets zeros in the gap instead.
    Bit::Buffer tail;
    whole.subBuffer(tail, 20, Bit::ToEnd, true);
    // The tail covers bits 20..27, eight bits up to the storage's end. Writing at its position 10
    // leaves positions 8 and 9 with nothing old to show, so they read zero.
    ASSERT_EQ(tail.writeBits(uint8_t(1), 10, 1), 1u);
    EXPECT_EQ(bitsOf(tail), "00111100"
                            "00"
                            "1");
}

TEST(BitView, SetLengthGrowsAndShrinksAtTheViewsEnd)
{
    Bit::Buffer whole = fromBits(start);
    // This buffer reaches to the end of its storage, so growing appends zero bits and shrinking
    // back to 16 restores the original text.
    EXPECT_TRUE(whole.setLength(20));
    EXPECT_EQ(bitsOf(whole), start + "0000");
    EXPECT_TRUE(whole.setLength(16));
    EXPECT_EQ(bitsOf(whole), start);

    // A view inside its storage: growth inserts behind the view (the inserted bits keep what
    // stood there), shrinking removes the view's own last bits; the bits behind it close up.
    Bit::Buffer view;
    whole.subBuffer(view, 0, 8, true);
    EXPECT_TRUE(view.setLength(12));
    EXPECT_EQ(bitsOf(view), "101001010011");
    EXPECT_EQ(bitsOf(whole), "101001010011"
                             "00111100");
    // Shrinking from 12 to 4 takes the view's bits 4..11 out of the storage, which drops from 20
    // to 12 bits. The eight bits behind the view now follow directly after its 1010.
    EXPECT_TRUE(view.setLength(4));
    EXPECT_EQ(bitsOf(view), "1010");
    EXPECT_EQ(bitsOf(whole), "1010"
                             "00111100");

    // A length of 0x10000000 bits is refused through the return value here, whereas the copying
    // constructor throws for the same length.
    EXPECT_FALSE(whole.setLength(0x10000000));
    EXPECT_TRUE(whole.setLength(0));
    EXPECT_TRUE(whole.isEmpty());
}

TEST(BitView, OffsetsAndTheirLimits)
{
    Bit::Buffer buffer = fromBits(start);
    // ToEnd is not accepted as an offset, and the refused call leaves the old offset of 0 in
    // place.
    EXPECT_FALSE(buffer.setOffset(Bit::ToEnd));
    EXPECT_EQ(buffer.getOffset(), 0u);
    EXPECT_TRUE(buffer.setOffset(3));
    EXPECT_EQ(buffer.getLength(), 13u);
    EXPECT_EQ(buffer.getBitOffset(), 3u);
    EXPECT_EQ(buffer.getMaxLength(), Bit::ToEnd - 3);
    EXPECT_EQ(bitsOf(buffer), start.substr(3));
    // Offsets count from the start of the storage, not from the current offset: 9 after 3 means
    // bit 9, which is byte 1, bit 1. The remaining length is 16 - 9 = 7.
    EXPECT_TRUE(buffer.setOffset(9));
    EXPECT_EQ(buffer.getData(), buffer.getStorage()->data + 1);
    EXPECT_EQ(buffer.getBitOffset(), 1u);

    // A write that cannot fit below the largest length is refused and changes nothing.
    EXPECT_EQ(buffer.writeBits(uint8_t(1), Bit::ToEnd - 9 - 4, 8), 0u);
    // The end of this write, 9 + 0xFFFFFFF0 + 8, wraps to 1 in 32 bits. A limit check on the
    // wrapped sum would let the write through.
    EXPECT_EQ(buffer.writeBits(uint8_t(1), 0xFFFFFFF0, 8), 0u);
    EXPECT_EQ(buffer.writeBits(uint8_t(1), 0, 0), 0u);
    EXPECT_EQ(buffer.getLength(), 7u);
}

TEST(BitView, OffsetPastTheStorageIsAnEmptyView)
{
    Bit::Buffer buffer = fromBits(start);
    // An offset beyond the sixteen stored bits is accepted and gives a view of length 0; the
    // storage stays as it is until something is written.
    ASSERT_TRUE(buffer.setOffset(100));
    EXPECT_EQ(buffer.getLength(), 0u);
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(buffer.toString(), "");
    uint8_t value = 7;
    EXPECT_EQ(buffer.readBits(value, 0, 8), 0u);
    // The output is set to zero even though no bit was read, so the 7 from before does not
    // survive.
    EXPECT_EQ(value, 0);
    EXPECT_THROW(buffer.fillBits(1, 0), Lang::OutOfRangeException);
    // Writing there grows the storage up to the view; the bits in between are zero.
    ASSERT_EQ(buffer.writeBits(uint8_t(0xFF), 0, 8), 8u);
    // The storage now ends where the write ends, at 100 + 8 = 108 bits.
    EXPECT_EQ(buffer.getStorage()->size, 108u);
    Bit::Buffer whole(buffer);
    // Moving the copy's offset changes only that view; both still share one storage. The zero
    // stretch checked below runs from bit 16 to bit 99, which is 84 bits.
    whole.setOffset(0);
    EXPECT_EQ(bitsOf(whole), start + std::string(84, '0') + ones);
}

TEST(BitView, SubBufferAsViewSharesAndAsCopyDoesNot)
{
    Bit::Buffer buffer = fromBits(start);
    Bit::Buffer view, copy, empty;
    buffer.subBuffer(view, 4, 8, true);
    buffer.subBuffer(copy, 4, 8, false);
    // Position 17 is one past the end of sixteen bits. Both kinds of sub-buffer come out empty
    // there rather than failing.
    buffer.subBuffer(empty, 17, 8, true);
    EXPECT_EQ(bitsOf(view), "01010011");
    EXPECT_EQ(bitsOf(copy), "01010011");
    EXPECT_EQ(empty.getLength(), 0u);
    buffer.subBuffer(empty, 17, 8, false);
    EXPECT_EQ(empty.getLength(), 0u);

    // Writing through the original tells the two apart: the view shows the new ones, the copy
    // keeps the old bits.
    buffer.writeBits(uint8_t(0xFF), 4, 8);
    EXPECT_EQ(bitsOf(view), ones);
    EXPECT_EQ(bitsOf(copy), "01010011");
    EXPECT_EQ(copy.getBitOffset(), 4u); // the copy keeps the bits' place in the byte

    Bit::Buffer out;
    // Asking for 100 bits from position 10 yields the 16 - 10 = 6 that exist. The result has
    // storage of its own, so later writes to either buffer do not reach the other.
    EXPECT_EQ(buffer.readBuffer(out, 10, 100), 6u);
    EXPECT_EQ(bitsOf(out), "111100");
    EXPECT_NE(out.getStorage().get(), buffer.getStorage().get());
}

TEST(BitView, CopiesAssignmentAndSwapShareStorage)
{
    Bit::Buffer a = fromBits("1100");
    Bit::Buffer b = fromBits("01");
    Bit::Buffer c(a);
    EXPECT_EQ(a.getStorage()->getRefCount(), 2);
    const Bit::Buffer& alias = c;
    // Assigning through a reference to itself must neither drop the storage nor count it twice;
    // the count stays at 2 for a and c.
    c = alias;
    EXPECT_EQ(a.getStorage()->getRefCount(), 2);
    c = b;
    EXPECT_EQ(a.getStorage()->getRefCount(), 1);
    // After the assignment c and b share one storage, so the bit appended through c shows up in b.
    c.writeBits(uint8_t(1), Bit::AtEnd, 1);
    EXPECT_EQ(bitsOf(b), "011");
    a.swap(b);
    EXPECT_EQ(bitsOf(a), "011");
    EXPECT_EQ(bitsOf(b), "1100");
}

TEST(BitWriteBuffer, CopiesRangesIncludingFromItself)
{
    Bit::Buffer target = fromBits("0000");
    const Bit::Buffer source = fromBits("110101");
    // A count above the six source bits is refused as a whole; nothing is cut down to fit.
    EXPECT_EQ(target.writeBuffer(source, 7, 0), 0u); // more than the source holds
    EXPECT_EQ(target.writeBuffer(source, 3, 1), 3u);
    EXPECT_EQ(bitsOf(target), "0110");
    // As a count AtEnd means the whole source, and as a position it means append, so all six bits
    // go behind the four already there.
    EXPECT_EQ(target.writeBuffer(source, Bit::AtEnd, Bit::AtEnd), 6u);
    EXPECT_EQ(bitsOf(target), "0110110101");

    Bit::Buffer self = fromBits("1011");
    // The source is the storage being enlarged. Opening room at 0 moves its bits, and the copy
    // must still deliver the original 1011 in front of the moved one.
    EXPECT_EQ(self.writeBuffer(self, Bit::AtEnd, 0, 0, 0), 4u); // insert itself in front
    EXPECT_EQ(bitsOf(self), "10111011");
    Bit::Buffer front;
    self.subBuffer(front, 0, 3, true);
    // The front view shares the target's storage: its bits 0..2, 101, are written to bits 5..7 of
    // the very byte they are read from.
    EXPECT_EQ(self.writeBuffer(front, Bit::AtEnd, 5), 3u); // overlapping overwrite
    EXPECT_EQ(bitsOf(self), "10111101");

    // MsbFirst places a copied byte from the top of its byte.
    Bit::Buffer msb;
    msb.writeBits(uint8_t(0), 0, 16);
    // The four source bits hold the value 1. Under MsbFirst they fill the upper half of the first
    // byte, giving 0x10 instead of 0x01.
    EXPECT_EQ(msb.writeBuffer(fromBits("1000"), Bit::AtEnd, 0, Bit::MsbFirst), 4u);
    EXPECT_EQ(bytesOf(msb)[0], 0x10);
}

TEST(BitString, NarrowWidths)
{
    struct Row {
        uint32_t width;
        uint32_t answer;
        std::vector<uint8_t> bytes; // over a field of ones
    };
    // The width decides about the zero unit: 0xFFFFFFFF writes the text and one zero unit (24
    // bits), 40 pads with zeros, 16 leaves no room for a zero. At 12 only the low half of 'b'
    // (0x62) is written, so the second byte becomes 0xF2.
    const Row rows[] = {
        {0xFFFFFFFF, 24, {'a', 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {40, 40, {'a', 'b', 0, 0, 0, 0xFF, 0xFF, 0xFF}},
        {16, 16, {'a', 'b', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {12, 12, {'a', 0xF2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Row& r : rows) {
        Bit::Buffer buffer;
        // Bits the text does not reach must stay one, which shows where each write stops.
        buffer.writeBits(uint64_t(~0ull), 0, 64);
        EXPECT_EQ(buffer.writeString("ab", 0, r.width), r.answer);
        EXPECT_EQ(bytesOf(buffer), r.bytes) << r.width;
    }
    Bit::Buffer buffer;
    EXPECT_EQ(buffer.writeString(static_cast<const char*>(nullptr), 0, 8), 0u);
    // An empty text still writes its zero unit, while the null text above writes nothing.
    EXPECT_EQ(buffer.writeString("", Bit::AtEnd, 0xFFFFFFFF), 8u);
    EXPECT_EQ(bytesOf(buffer), std::vector<uint8_t>{0});
}

TEST(BitString, WideTextIsSixteenBitUnits)
{
    Bit::Buffer buffer;
    EXPECT_EQ(buffer.writeString(u"a\u20AC", Bit::AtEnd, 0xFFFFFFFF), 48u);
    EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{'a', 0, 0xAC, 0x20, 0, 0}));
    // With a null target the call only measures. The 48 bits are two 16-bit units and the zero
    // unit.
    EXPECT_EQ(buffer.readString(static_cast<char16_t*>(nullptr), 0, 0, 0), 48u);
    char16_t text[4] = {1, 1, 1, 1};
    // Reading stops at the zero unit after 48 bits, well before the limit of 1000.
    EXPECT_EQ(buffer.readString(text, 1000, 0, 0), 48u);
    EXPECT_EQ(std::u16string(text), u"a\u20AC");
    // Position 48 is the end of the buffer, so no bits are read and the text is set to empty.
    EXPECT_EQ(buffer.readString(text, 1000, 0, 48), 0u);
    EXPECT_EQ(text[0], 0);
}

TEST(BitString, ReadAndMeasureAtAnyPositionAndNumbering)
{
    for (uint32_t flags : {0u, Bit::MsbFirst}) {
        Bit::Buffer buffer;
        // Three bits in front put the text at bit 3, so each of its characters straddles two
        // bytes. The 0x77 written behind it shows that measuring ends at the zero unit and not at
        // the buffer's end.
        buffer.writeBits(uint8_t(0x5), 0, 3, flags);
        ASSERT_EQ(buffer.writeString("hi", Bit::AtEnd, 0xFFFFFFFF, flags), 24u);
        buffer.writeBits(uint8_t(0x77), Bit::AtEnd, 8, flags);
        EXPECT_EQ(buffer.readString(static_cast<char*>(nullptr), 0, flags, 3), 24u) << flags;
        char text[4] = {};
        // The limit of 16 bits ends the read before the zero unit; the array's zero initialisation
        // terminates the text.
        EXPECT_EQ(buffer.readString(text, 16, flags, 3), 16u);
        EXPECT_STREQ(text, "hi");
    }
    // No zero unit: measuring stops at the end, a short last unit counted.
    Bit::Buffer unterminated = fromBits("1000000001");
    // In 8-bit units the ten bits are one full unit and a rest of two; in 16-bit units they are a
    // single short one. Both measure 10.
    EXPECT_EQ(unterminated.readString(static_cast<char*>(nullptr), 0, 0, 0), 10u);
    EXPECT_EQ(unterminated.readString(static_cast<char16_t*>(nullptr), 0, 0, 0), 10u);
}

TEST(BitFill, ClearsWithinTheViewOnly)
{
    Bit::Buffer whole;
    whole.writeBits(uint16_t(0xFFFF), 0, 16);
    Bit::Buffer view;
    whole.subBuffer(view, 0, 10, true);
    // The count of 100 is cut at the view's end: bits 2..9 are cleared, and the storage's bits
    // 10..15 behind the view stay one.
    EXPECT_TRUE(view.fillBits(100, 2));
    EXPECT_EQ(bitsOf(whole), "1100000000111111");
    EXPECT_TRUE(view.fillBits(0, 9));

    try {
        // The offset is checked against the view's length of 10, not against the storage, which
        // does have bits there. An offset of 9 is the last one accepted.
        view.fillBits(5, 10);
        FAIL() << "no exception";
    } catch (const Lang::OutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "offset (10) out of range");
        EXPECT_NE(Lang::String(e.getLocation()).find(Lang::String(Lang::StringArg("Bit::Buffer::fillBits").str())),
                  Lang::String::npos);
    }
}

TEST(BitReadOnly, NothingChangesAndFillThrows)
{
    Bit::Buffer buffer = fromBits(start);
    Bit::Buffer view(buffer);
    // The flag belongs to the storage, so setting it through one buffer also makes the other view
    // read-only.
    buffer.getStorage()->readOnly = 1;
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_FALSE(view.isResizable());
    EXPECT_EQ(buffer.writeBits(uint8_t(1), 0, 8), 0u);
    EXPECT_EQ(buffer.writeString("x", 0, 0xFFFFFFFF), 0u);
    EXPECT_EQ(buffer.writeBuffer(fromBits("1"), Bit::AtEnd, 0), 0u);
    EXPECT_EQ(buffer.writeFloat(1.0f, 0, 32), 0u);
    // Read-only storage refuses shrinking as well as growing; writable outside memory does allow
    // shrinking.
    EXPECT_FALSE(buffer.setLength(4));
    EXPECT_FALSE(buffer.setLength(20));
    try {
        // Filling reports read-only storage by an exception, while the writes and setLength above
        // answer 0 or false.
        buffer.fillBits(1, 0);
        FAIL() << "no exception";
    } catch (const Lang::Exception& e) {
        EXPECT_STREQ(e.what(), "Attempted fill on read-only buffer");
    }
    EXPECT_EQ(bitsOf(buffer), start);
}

TEST(BitOutsideMemory, WritesInPlaceButNeverGrows)
{
    uint8_t memory[4] = {0x11, 0x22, 0x33, 0x44};
    Bit::Buffer buffer(12, memory, 16); // bits 12..27
    EXPECT_FALSE(buffer.isResizable());
    EXPECT_EQ(buffer.getBitOffset(), 4u);
    // The hex dump shows the storage bytes from the one holding the first bit, so it prints 22 33
    // and not the values of the view's own shifted bits.
    EXPECT_EQ(buffer.toString(), "22 33");
    // The value lands on bits 12..19: its low half B goes to the top of byte 1 (0x22 becomes
    // 0xB2), its high half A to the bottom of byte 2 (0x33 becomes 0x3A).
    EXPECT_EQ(buffer.writeBits(uint8_t(0xAB), 0, 8), 8u);
    EXPECT_EQ(memory[1], 0xB2);
    EXPECT_EQ(memory[2], 0x3A);
    EXPECT_EQ(buffer.writeBits(uint8_t(0xFF), 12, 8), 0u);      // would grow
    EXPECT_EQ(buffer.writeBits(uint8_t(0xFF), 0, 8, 0, 0), 0u); // insert would grow
    EXPECT_EQ(memory[0], 0x11);
    EXPECT_EQ(memory[3], 0x44);
    EXPECT_TRUE(buffer.setLength(8)); // shrinking needs no memory
    EXPECT_FALSE(buffer.setLength(17));
}

TEST(BitConstruct, CopyFromRawMemoryKeepsTheBitPlaceAndGrowsSafely)
{
    const uint8_t source[] = {0xE0, 0xFF, 0x01};
    Bit::Buffer buffer(source, 5, 3); // the three top bits of the first byte
    EXPECT_EQ(buffer.getBitOffset(), 5u);
    EXPECT_EQ(bitsOf(buffer), "111");
    EXPECT_TRUE(buffer.isResizable());
    // Growth must count the five bits in front of the first one.
    for (int i = 0; i < 40; ++i) {
        // With five bits in front, the fourth bit of the view is already the ninth of the storage
        // and needs a second byte. A size computed from the length alone would be one byte short.
        ASSERT_EQ(buffer.writeBits(uint8_t(i & 1), Bit::AtEnd, 1), 1u);
    }
    EXPECT_EQ(buffer.getLength(), 43u);
    EXPECT_EQ(
        bitsOf(buffer), "111" + [] {
            std::string s;
            for (int i = 0; i < 40; ++i) {
                s += (i & 1) ? '1' : '0';
            }
            return s;
        }());
    // The insert at 2 splits the original 111: two ones stay in front, sixteen new ones follow,
    // then the third one and the first appended zero.
    EXPECT_EQ(buffer.writeBits(uint16_t(0xFFFF), 2, 16, 0, 0), 16u); // insert near the front
    EXPECT_EQ(bitsOf(buffer).substr(0, 20), "11" + std::string(16, '1') + "10");

    Bit::Buffer whole(source, 0, 17);
    EXPECT_EQ(bytesOf(whole), (std::vector<uint8_t>{0xE0, 0xFF, 0x01}));
    EXPECT_EQ(Bit::Buffer(source, 3, 0).getLength(), 0u);
    EXPECT_THROW(Bit::Buffer(nullptr, 0, 8), Lang::NullPointerException);
    EXPECT_THROW(Bit::Buffer(source, 0, 0x10000000), Lang::OutOfRangeException);
}

TEST(BitDump, HexAndBinary)
{
    struct Row {
        std::vector<uint8_t> bytes;
        uint32_t bits;
        const char* hex;
        const char* binary;
    };
    const Row rows[] = {
        {{0xA5}, 8, "A5", "10100101"},
        {{0x05}, 8, "05", "10100000"},
        {{0x0A, 0xFF}, 12, "0A FF", "01010000 1111"},
        {{0x55, 0x03}, 10, "55 03", "10101010 11"},
        {{}, 0, "", ""},
    };
    for (const Row& r : rows) {
        // An empty vector may give a null pointer here; with a length of 0 the constructor must
        // accept it.
        const Bit::Buffer buffer(r.bytes.data(), 0, r.bits);
        EXPECT_EQ(buffer.toString(), r.hex);
        EXPECT_EQ(buffer.toString(2), r.hex);
        // Binary dumps print each byte from its low bit and stop at the view's last bit, so 0x0A,
        // 0xFF over 12 bits gives 01010000 1111. Hex prints whole bytes, hence FF for the
        // half-used second one.
        EXPECT_EQ(buffer.toString(1), r.binary);
        std::ostringstream hex, binary;
        hex << std::hex << buffer;
        // Streaming defaults to binary and switches to hex with std::hex, unlike toString, whose
        // default is hex.
        binary << buffer;
        EXPECT_EQ(hex.str(), r.hex);
        EXPECT_EQ(binary.str(), r.binary);
    }
}

TEST(BitStorage, InsertAndRemoveDirectly)
{
    Bit::Buffer buffer = fromBits(start);
    Bit::SharedBuffer& storage = *buffer.getStorage();
    EXPECT_TRUE(storage.insertBits(16, 4));
    EXPECT_EQ(bitsOf(buffer), start + "0000");
    EXPECT_TRUE(storage.insertBits(24, 2)); // past the end: the gap reads zero
    EXPECT_EQ(bitsOf(buffer), start + std::string(10, '0'));
    // A negative count removes bits from the position on; the first four go and the rest move
    // forward, leaving 26 - 4 = 22.
    EXPECT_TRUE(storage.insertBits(0, -4));
    EXPECT_EQ(bitsOf(buffer), start.substr(4) + std::string(10, '0'));
    // Only two of the ten bits asked for exist behind position 20, so the length drops from 22 to
    // 20. A removal that starts past the end succeeds without changing anything.
    EXPECT_TRUE(storage.insertBits(20, -10)); // only what is there goes
    EXPECT_EQ(buffer.getLength(), 20u);
    EXPECT_TRUE(storage.insertBits(40, -3));
    EXPECT_EQ(buffer.getLength(), 20u);
    EXPECT_FALSE(storage.resize(Bit::ToEnd + 1));
    EXPECT_TRUE(storage.resize(3));
    EXPECT_TRUE(storage.resize(20)); // bits cut off earlier come back as zero
    EXPECT_EQ(bitsOf(buffer), start.substr(4, 3) + std::string(17, '0'));
}

} // namespace BufferTest_test
