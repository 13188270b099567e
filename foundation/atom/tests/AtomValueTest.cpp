/*
 * Checks how an atom stores, copies, moves and releases its value. An atom pairs a type code with
 * an eight-byte payload; numbers and characters sit in the payload itself, texts are private
 * copies, and Blobs share their bit storage between copies. The tests go from the type codes
 * through construction, copying, moving and clearing to the null and zero queries and the
 * conversion to a Bit::Buffer. Two helpers support them, one exposing the raw payload bytes and
 * one building buffers of a given length.
 */
#include "Lang/Atom.h"

#include "Bit/Buffer.h"
#include "Lang/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace AtomValueTest_test {

using Lang::Atom;
using Lang::AtomType;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

// Copies the payload as raw bytes, so that leftovers beyond a narrow value become visible. This
// suits values held in the payload; for a text the bytes would differ from run to run.
std::vector<uint8_t> payloadBytes(const Atom& atom)
{
    const auto* p = static_cast<const uint8_t*>(atom.valuePointer());
    return std::vector<uint8_t>(p, p + 8);
}

// The first byte is 0xA5 and the bits after the eighth are zero. The source value has 64 bits,
// which bounds `bits`; a length of 0 returns the buffer as constructed, without a write.
Bit::Buffer bufferOfBits(uint32_t bits)
{
    Bit::Buffer buffer;
    if (bits > 0) {
        buffer.writeBits(uint64_t{0xA5}, 0, bits);
    }
    return buffer;
}

TEST(AtomValue, TypeIndexAndValidityOverEveryCode)
{
    // Codes 0 to 15 are valid and have index code + 1. The code -1 and the unknown ones share
    // index 0, which keeps table lookups in bounds.
    const struct {
        int32_t code;
        size_t index;
        bool valid;
    } cases[] = {
        {-1, 0, false}, {0, 1, true},    {1, 2, true},   {15, 16, true},        {16, 0, false},
        {20, 0, false}, {100, 0, false}, {-2, 0, false}, {INT32_MIN, 0, false},
    };
    for (const auto& c : cases) {
        const Atom atom = Atom::prototype(static_cast<AtomType>(c.code));
        EXPECT_EQ(atom.typeIndex(), c.index) << c.code;
        EXPECT_EQ(atom.isValid(), c.valid) << c.code;
        // The atom reports the code it was given, even an unknown one; just the index is mapped to
        // 0.
        EXPECT_EQ(static_cast<int32_t>(atom.getType()), c.code);
    }
    // Going from index to type and back must return the same index, so tables can be walked by
    // index.
    for (size_t i = 0; i < Lang::atomTypeCount; ++i) {
        EXPECT_EQ(Lang::typeIndex(Lang::atomTypeAt(i)), i);
    }
}

TEST(AtomValue, ConstructorsSetTypeAndZeroTheRestOfThePayload)
{
    const struct {
        Atom atom;
        AtomType type;
        // Expected in little-endian order: 0x1234 is stored as 34 12, and 1.0f, which is
        // 0x3F800000, ends in 80 3F. The bytes after the value must be zero.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {Atom(), AtomType::Empty, {0, 0, 0, 0, 0, 0, 0, 0}},
        {Atom(true), AtomType::Bool, {1, 0, 0, 0, 0, 0, 0, 0}},
        {Atom(int8_t{-2}), AtomType::Int8, {0xFE, 0, 0, 0, 0, 0, 0, 0}},
        {Atom(int16_t{0x1234}), AtomType::Int16, {0x34, 0x12, 0, 0, 0, 0, 0, 0}},
        {Atom(int32_t{-1}), AtomType::Int32, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {Atom(int64_t{-1}), AtomType::Int64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Atom(uint8_t{200}), AtomType::Uint8, {200, 0, 0, 0, 0, 0, 0, 0}},
        {Atom(uint16_t{0xBEEF}), AtomType::Uint16, {0xEF, 0xBE, 0, 0, 0, 0, 0, 0}},
        {Atom(uint32_t{0x01020304}), AtomType::Uint32, {4, 3, 2, 1, 0, 0, 0, 0}},
        {Atom(uint64_t{0x0102030405060708}), AtomType::Uint64, {8, 7, 6, 5, 4, 3, 2, 1}},
        {Atom('\xE9'), AtomType::Char8, {0xE9, 0, 0, 0, 0, 0, 0, 0}},
        {Atom(u'\x20AC'), AtomType::Char16, {0xAC, 0x20, 0, 0, 0, 0, 0, 0}},
        {Atom(1.0f), AtomType::Float, {0, 0, 0x80, 0x3F, 0, 0, 0, 0}},
        {Atom(1.0), AtomType::Double, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.atom.getType(), c.type);
        EXPECT_EQ(payloadBytes(c.atom), c.bytes) << static_cast<int>(c.type);
    }
    // A narrower assignment over a wider value leaves no stale bytes.
    Atom atom(int64_t{-1});
    atom = int8_t{1};
    EXPECT_EQ(payloadBytes(atom), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(AtomValue, TextsAreCopiesAndStopAtTheFirstNul)
{
    char source[] = "abc";
    Atom narrow(source);
    // Changing the source after construction shows that the atom holds its own copy.
    source[0] = 'x';
    EXPECT_STREQ(narrow.text8(), "abc");

    // The explicit length puts the NUL inside the std::string; built from the literal alone, the
    // string would already end there and the atom's own cut would go untested.
    const Atom cut(std::string("ab\0cd", 5));
    EXPECT_EQ(cut.getType(), AtomType::String8);
    EXPECT_STREQ(cut.text8(), "ab");

    const Atom wideCut(std::u16string(u"x\0y", 3));
    EXPECT_EQ(wideCut.getType(), AtomType::StringUtf16);
    EXPECT_EQ(std::u16string(wideCut.text16()), u"x");

    // Null pointers give text types that hold no text.
    const Atom none8(static_cast<const char*>(nullptr));
    const Atom none16(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(none8.getType(), AtomType::String8);
    // The null pointer is preserved and not turned into an empty text, so callers of text8 and
    // text16 have to expect null.
    EXPECT_EQ(none8.text8(), nullptr);
    EXPECT_EQ(none16.getType(), AtomType::StringUtf16);
    EXPECT_EQ(none16.text16(), nullptr);

    // Assigning an atom's own text to it.
    Atom self("own");
    // The argument points into the storage being replaced, so the assignment has to copy the text
    // before it releases the old one.
    self = self.text8();
    EXPECT_STREQ(self.text8(), "own");
}

TEST(AtomValue, CopiesOfTextsAreDeepAndCopiesOfBlobsShareStorage)
{
    Atom text(u"wide");
    Atom copy(text);
    // Stops the test if the copies share a text, since the write that follows would then change
    // both.
    ASSERT_NE(copy.text16(), text.text16());
    copy.payload<AtomType::StringUtf16>()[0] = u'W';
    EXPECT_EQ(std::u16string(text.text16()), u"wide");

    Atom assigned;
    assigned = text;
    EXPECT_EQ(std::u16string(assigned.text16()), u"wide");
    assigned = assigned; // self-assignment keeps the value
    EXPECT_EQ(std::u16string(assigned.text16()), u"wide");

    const Atom blob(bufferOfBits(8));
    const Atom shared(blob);
    // The Buffer objects are separate even though the bits behind them are shared.
    ASSERT_NE(shared.buffer(), blob.buffer());
    // buffer() returns a pointer to const, hence the cast. The write goes through the copy and is
    // then read back through the original.
    const_cast<Bit::Buffer*>(shared.buffer())->writeBits(uint8_t{0x3C}, 0, 8);
    uint8_t seen = 0;
    blob.buffer()->readBits(seen, 0, 8);
    EXPECT_EQ(seen, 0x3C);

    // A Blob without buffer copies as one.
    const Atom bare = Atom::prototype(AtomType::Blob);
    const Atom bareCopy(bare);
    EXPECT_EQ(bareCopy.getType(), AtomType::Blob);
    EXPECT_EQ(bareCopy.buffer(), nullptr);
}

TEST(AtomValue, MovesLeaveTheSourceEmpty)
{
    Atom source("moved");
    const char* text = source.text8();
    Atom target(std::move(source));
    // The same address shows that the text was handed over and not duplicated.
    EXPECT_EQ(target.text8(), text);
    EXPECT_EQ(source.getType(), AtomType::Empty); // NOLINT(bugprone-use-after-move)
    Atom other(int32_t{4});
    // The target already holds a number here, so the move also has to replace an existing value.
    other = std::move(target);
    EXPECT_STREQ(other.text8(), "moved");
    EXPECT_EQ(target.getType(), AtomType::Empty); // NOLINT(bugprone-use-after-move)
}

TEST(AtomValue, ClearReleasesAndEmpties)
{
    // The elements of the list are const, so the loop variable is a copy, and clear() works on
    // that copy.
    for (Atom atom : {Atom("t"), Atom(u"t"), Atom(bufferOfBits(4)), Atom(2.5)}) {
        atom.clear();
        EXPECT_EQ(atom.getType(), AtomType::Empty);
        EXPECT_EQ(payloadBytes(atom), std::vector<uint8_t>(8, 0));
    }
}

// The two queries are independent. An Int8 of -128 is null but not zero, 0 is zero but not null,
// and Empty, NUL characters and empty texts are both.
TEST(AtomValue, NullAndZeroOverEveryType)
{
    const struct {
        Atom atom;
        // Null is the value reserved as "no value": the minimum of a signed type, the maximum of
        // an unsigned one, and -infinity for floating types. NaN and +infinity do not count, nor
        // does a false Bool.
        bool null;
        // Negative zero counts as zero, and so does a Blob without bits or without a buffer. The
        // unknown codes 16 and -2 are neither null nor zero.
        bool zero;
    } cases[] = {
        {Atom(), true, true},
        {Atom::prototype(static_cast<AtomType>(16)), false, false},
        {Atom::prototype(static_cast<AtomType>(-2)), false, false},
        {Atom(false), false, true},
        {Atom(true), false, false},
        {Atom(int8_t{-128}), true, false},
        {Atom(int8_t{127}), false, false},
        {Atom(int8_t{0}), false, true},
        {Atom(int16_t{-32768}), true, false},
        {Atom(std::numeric_limits<int32_t>::min()), true, false},
        {Atom(std::numeric_limits<int64_t>::min()), true, false},
        {Atom(int64_t{0}), false, true},
        {Atom(uint8_t{255}), true, false},
        {Atom(uint16_t{65535}), true, false},
        {Atom(uint32_t{4294967295u}), true, false},
        {Atom(std::numeric_limits<uint64_t>::max()), true, false},
        {Atom(uint64_t{0}), false, true},
        {Atom('\0'), true, true},
        {Atom('a'), false, false},
        {Atom(u'\0'), true, true},
        {Atom(-std::numeric_limits<float>::infinity()), true, false},
        {Atom(-0.0f), false, true},
        {Atom(-inf), true, false},
        {Atom(inf), false, false},
        {Atom(qnan), false, false},
        {Atom(-0.0), false, true},
        {Atom(0.5), false, false},
        {Atom(static_cast<const char*>(nullptr)), true, true},
        {Atom(""), true, true},
        {Atom("x"), false, false},
        {Atom(static_cast<const char16_t*>(nullptr)), true, true},
        {Atom(u""), true, true},
        {Atom(u"x"), false, false},
        {Atom(Bit::Buffer()), false, true},
        {Atom(bufferOfBits(3)), false, false},
        {Atom::prototype(AtomType::Blob), false, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].atom.isNull(), cases[i].null) << "case " << i;
        EXPECT_EQ(cases[i].atom.isZero(), cases[i].zero) << "case " << i;
    }
}

TEST(AtomValue, BuffersHoldTheValueBits)
{
    const struct {
        Atom atom;
        // Texts include their terminator: "abc" takes 4 * 8 = 32 bits and u"abc" 4 * 16 = 64. An
        // empty text therefore has 8 bits, but a null one has none.
        uint32_t bits;
        uint8_t firstByte;
    } cases[] = {
        {Atom(), 0, 0},
        {Atom::prototype(static_cast<AtomType>(30)), 0, 0},
        {Atom(true), 8, 1},
        {Atom('A'), 8, 'A'},
        {Atom(int16_t{0x1234}), 16, 0x34},
        {Atom(u'\x20AC'), 16, 0xAC},
        {Atom(uint32_t{0xAABBCCDD}), 32, 0xDD},
        {Atom(1.0f), 32, 0},
        {Atom(int64_t{0x0102030405060708}), 64, 0x08},
        {Atom(1.0), 64, 0},
        {Atom("abc"), 32, 'a'},
        {Atom(u"abc"), 64, 'a'},
        {Atom(""), 8, 0},
        {Atom(static_cast<const char*>(nullptr)), 0, 0},
        {Atom(static_cast<const char16_t*>(nullptr)), 0, 0},
        {Atom(bufferOfBits(12)), 12, 0xA5},
        {Atom::prototype(AtomType::Blob), 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Bit::Buffer buffer = cases[i].atom.toBuffer();
        EXPECT_EQ(buffer.getLength(), cases[i].bits) << "case " << i;
        // A buffer without bits has no first byte to look at.
        if (cases[i].bits > 0) {
            EXPECT_EQ(buffer.getData()[0], cases[i].firstByte) << "case " << i;
        }
    }
    // A Blob's buffer shares the atom's storage; a number's is a copy.
    const Atom blob(bufferOfBits(8));
    Bit::Buffer view;
    blob.getBuffer(view);
    // Writing through the view must show up in the Blob, while the same kind of write to a
    // number's buffer further down must leave the number at 5.
    view.writeBits(uint8_t{0x11}, 0, 8);
    EXPECT_EQ(blob.buffer()->getData()[0], 0x11);
    Atom number(int32_t{5});
    Bit::Buffer copy = number.toBuffer();
    copy.writeBits(uint8_t{9}, 0, 8);
    EXPECT_EQ(number.payload<AtomType::Int32>(), 5);
}

TEST(AtomValue, TextTooLongForABufferIsRefused)
{
    // 2^25 bytes and the NUL are more bits than a buffer holds: refused, not cut short.
    const Atom text(std::string(size_t{1} << 25, 'a'));
    Bit::Buffer out;
    EXPECT_THROW(text.getBuffer(out), Lang::OutOfRangeException);
    // The output buffer must not be left partly filled after the exception.
    EXPECT_EQ(out.getLength(), 0u);
}

// These constants have to agree with isNull: storing one of them in an atom of its type gives a
// null atom in the table above.
TEST(AtomValue, NoValueConstants)
{
    EXPECT_EQ(Atom::nullValue<AtomType::Int8>, -128);
    EXPECT_EQ(Atom::nullValue<AtomType::Uint16>, 65535);
    EXPECT_EQ(Atom::nullValue<AtomType::Char16>, u'\0');
    // isinf accepts both signs, so the sign is checked separately.
    EXPECT_TRUE(std::isinf(Atom::nullValue<AtomType::Float>) && Atom::nullValue<AtomType::Float> < 0);
    EXPECT_TRUE(std::isinf(Atom::nullValue<AtomType::Double>) && Atom::nullValue<AtomType::Double> < 0);
    EXPECT_STREQ(Atom::nullValue<AtomType::String8>, "");
}

} // namespace AtomValueTest_test
