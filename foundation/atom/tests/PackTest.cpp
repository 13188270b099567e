// Packing atoms into bit buffers and unpacking them.
#include "OperatorTestSupport.h"

#include "Lang/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace PackTest_test {

using namespace OperatorTest;

constexpr uint32_t atEnd = 0xFFFFFFFF;   // position -1
constexpr uint32_t natural = 0xFFFFFFFF; // width -1
constexpr uint32_t overwrite = Bit::ToEnd;

std::string bits(const Bit::Buffer& buffer)
{
    return buffer.toString(1);
}

// Every value type written at its natural width after a 3-bit prefix, and read back.
TEST(Pack, EveryTypeRoundTripsAtItsNaturalWidth)
{
    const struct {
        Atom atom;
        uint32_t width;
    } cases[] = {
        {Atom(true), 8},
        {Atom(int8_t{-100}), 8},
        {Atom(int16_t{0x1234}), 16},
        {Atom(int32_t{-123456789}), 32},
        {Atom(std::numeric_limits<int64_t>::min() + 5), 64},
        {Atom(uint8_t{200}), 8},
        {Atom(uint16_t{65000}), 16},
        {Atom(uint32_t{4000000000u}), 32},
        {Atom(std::numeric_limits<uint64_t>::max() - 1), 64},
        {Atom('\xE9'), 8},
        {Atom(u'\x4E2D'), 16},
        {Atom(-1.5f), 32},
        {Atom(1e300), 64},
        {Atom("abc"), 32},
        {Atom(u"a\x4E2D"), 48},
    };
    for (const auto& c : cases) {
        Bit::Buffer buffer;
        ASSERT_EQ(buffer.writeBits(uint8_t{5}, 0, 3), 3u);
        EXPECT_EQ(c.atom.pack(buffer, atEnd, natural, 0, overwrite), c.width) << typed(c.atom);
        EXPECT_EQ(buffer.getLength(), 3 + c.width) << typed(c.atom);
        Atom back;
        EXPECT_EQ(back.unpack(c.atom.getType(), buffer, 3, c.width, 0), c.width) << typed(c.atom);
        EXPECT_TRUE(sameAtom(back, c.atom));
    }
}

TEST(Pack, WritersAndWidths)
{
    Bit::Buffer buffer;
    EXPECT_EQ(Atom(int16_t{0x1234}).pack(buffer, atEnd, natural, 0, overwrite), 16u);
    Atom back;
    EXPECT_EQ(back.unpack(AtomType::Int16, buffer, 0, natural, 0), 16u);
    EXPECT_TRUE(sameAtom(back, Atom(int16_t{0x1234})));

    Bit::Buffer truth;
    EXPECT_EQ(Atom(true).pack(truth, atEnd, natural, 0, overwrite), 8u);
    EXPECT_EQ(bits(truth), "10000000");

    Bit::Buffer twelve;
    EXPECT_EQ(Atom('\xFF').pack(twelve, atEnd, 12, Bit::SignExtend, overwrite), 12u);
    EXPECT_EQ(bits(twelve), "11111111 1111");
    Bit::Buffer twelveWide;
    EXPECT_EQ(Atom(u'\xFFFF').pack(twelveWide, atEnd, 20, Bit::SignExtend, overwrite), 20u);
    EXPECT_EQ(bits(twelveWide), "11111111 11111111 0000"); // Char16 is zero-extended

    Bit::Buffer floats;
    EXPECT_EQ(Atom(1.0f).pack(floats, atEnd, 16, 0, overwrite), 0u);
    EXPECT_EQ(Atom(1.0).pack(floats, atEnd, 32, 0, overwrite), 0u);
    EXPECT_EQ(floats.getLength(), 0u);
    EXPECT_EQ(back.unpack(AtomType::Float, buffer, 0, natural, 0), 0u); // a float field is 32 bits
    EXPECT_EQ(back.getType(), AtomType::Empty);
}

TEST(Pack, NothingToPack)
{
    const uint8_t byte = 0xFF;
    const Atom nothing[] = {Atom(), Atom::prototype(static_cast<AtomType>(40)), Atom(static_cast<const char*>(nullptr)),
                            Atom(Bit::Buffer(&byte, 0, 8))};
    for (const Atom& atom : nothing) {
        Bit::Buffer buffer;
        ASSERT_EQ(buffer.writeBits(uint8_t{0x0F}, 0, 8), 8u);
        EXPECT_EQ(atom.pack(buffer, atEnd, natural, 0, overwrite), 0u) << typed(atom);
        EXPECT_EQ(bits(buffer), "11110000") << typed(atom);
    }
}

TEST(Pack, UnpackClampsReadsTextsAndViewsBlobs)
{
    Bit::Buffer forty;
    ASSERT_EQ(forty.writeBits(uint64_t{0xFF00000201}, 0, 40), 40u);
    Atom atom(int8_t{9});
    EXPECT_EQ(atom.unpack(AtomType::Int16, forty, 0, natural, 0), 40u);
    EXPECT_TRUE(sameAtom(atom, Atom(int16_t{0x0201})));

    // Nothing at or past the end: the atom is left Empty.
    for (AtomType type : {AtomType::Int32, AtomType::String8, AtomType::StringUtf16}) {
        atom = int8_t{9};
        EXPECT_EQ(atom.unpack(type, forty, 40, natural, 0), 0u);
        EXPECT_EQ(atom.getType(), AtomType::Empty);
    }
    // Type codes outside Bool..Blob leave the atom as it was.
    atom = int8_t{9};
    EXPECT_EQ(atom.unpack(AtomType::Empty, forty, 0, natural, 0), 0u);
    EXPECT_EQ(atom.unpack(static_cast<AtomType>(16), forty, 0, natural, 0), 0u);
    EXPECT_TRUE(sameAtom(atom, Atom(int8_t{9})));

    // A truth value reads as 0 or 1 whatever byte the field holds.
    EXPECT_EQ(atom.unpack(AtomType::Bool, forty, 32, 8, 0), 8u);
    EXPECT_TRUE(sameAtom(atom, Atom(true)));

    // Texts: width -1 measures up to the terminating unit; a field that runs to the end
    // without one still ends in a zero unit.
    Bit::Buffer texts;
    Atom("abc").pack(texts, atEnd, natural, 0, overwrite);
    Atom(u"xy").pack(texts, atEnd, natural, 0, overwrite);
    Atom("de").pack(texts, atEnd, 16, 0, overwrite); // cut: no terminator
    EXPECT_EQ(atom.unpack(AtomType::String8, texts, 0, natural, 0), 32u);
    EXPECT_TRUE(sameAtom(atom, Atom("abc")));
    EXPECT_EQ(atom.unpack(AtomType::StringUtf16, texts, 32, natural, 0), 48u);
    EXPECT_TRUE(sameAtom(atom, Atom(u"xy")));
    EXPECT_EQ(atom.unpack(AtomType::String8, texts, 80, natural, 0), 16u);
    EXPECT_TRUE(sameAtom(atom, Atom("de")));
    // A huge width reads what is there (and allocates only for that).
    EXPECT_EQ(atom.unpack(AtomType::String8, texts, 80, 0xFFFFFFFEu, 0), 16u);
    EXPECT_TRUE(sameAtom(atom, Atom("de")));

    // A Blob is a view on the same storage, and answers the width asked for.
    EXPECT_EQ(atom.unpack(AtomType::Blob, forty, 8, 16, 0), 16u);
    ASSERT_EQ(atom.getType(), AtomType::Blob);
    EXPECT_EQ(atom.buffer()->toString(0), "02 00");
    ASSERT_EQ(forty.writeBits(uint8_t{0x77}, 8, 8), 8u);
    EXPECT_EQ(atom.buffer()->toString(0), "77 00");
    EXPECT_EQ(atom.unpack(AtomType::Blob, forty, 40, 12, 0), 12u);
    EXPECT_EQ(atom.buffer()->getLength(), 0u);

    // Unpacking from the atom's own Blob.
    EXPECT_EQ(atom.unpack(AtomType::Blob, forty, 0, 16, 0), 16u);
    EXPECT_EQ(atom.unpack(AtomType::Uint16, *atom.buffer(), 0, 16, 0), 16u);
    EXPECT_TRUE(sameAtom(atom, Atom(uint16_t{0x7701})));
}

} // namespace PackTest_test
