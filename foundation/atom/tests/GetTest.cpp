// Typed getters and the text forms of atoms.
#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace GetTest_test {

using namespace OperatorTest;

TEST(Get, EmptyAndInvalidCodesGiveTheNoValues)
{
    // A default atom and one with type code 77 must answer alike: the minimum for signed integers,
    // the maximum for unsigned ones, minus infinity for floats, and zero or empty for characters
    // and texts.
    for (const Atom& atom : {Atom(), Atom::prototype(static_cast<AtomType>(77))}) {
        // Made anew for each atom, so the silence checked at the end of the body belongs to that
        // atom alone.
        CerrCapture err;
        EXPECT_FALSE(atom.getBool());
        EXPECT_EQ(atom.getInt8(), -128);
        EXPECT_EQ(atom.getInt16(), -32768);
        EXPECT_EQ(atom.getInt32(), std::numeric_limits<int32_t>::min());
        EXPECT_EQ(atom.getInt64(), std::numeric_limits<int64_t>::min());
        EXPECT_EQ(atom.getUint8(), 255);
        EXPECT_EQ(atom.getUint16(), 65535);
        EXPECT_EQ(atom.getUint32(), 4294967295u);
        EXPECT_EQ(atom.getUint64(), std::numeric_limits<uint64_t>::max());
        EXPECT_EQ(atom.getChar8(), '\0');
        EXPECT_EQ(atom.getChar16(), u'\0');
        EXPECT_EQ(atom.getFloat(), -std::numeric_limits<float>::infinity());
        EXPECT_EQ(atom.getDouble(), -std::numeric_limits<double>::infinity());
        EXPECT_EQ(atom.getString8(), "");
        EXPECT_EQ(atom.getStringUtf16(), u"");
        EXPECT_EQ(atom.getNarrowString(), "");
        EXPECT_EQ(err.text(), "");
    }
}

TEST(Get, OwnTypeReadsThePayloadOtherTypesConvertThroughCast)
{
    CerrCapture err;
    EXPECT_EQ(Atom(int8_t{-7}).getInt8(), -7);
    EXPECT_EQ(Atom(2.9).getInt32(), 2);
    EXPECT_EQ(Atom(-2.9).getInt64(), -2);
    // Narrowing keeps the low eight bits: 300 - 256 = 44.
    EXPECT_EQ(Atom(int32_t{300}).getUint8(), 44);
    EXPECT_EQ(Atom("300").getInt16(), 300);
    EXPECT_EQ(Atom("abc").getInt32(), 0); // Cast's value, not the no-value
    EXPECT_FALSE(Atom("abc").getBool());  // the cast yields Empty
    EXPECT_TRUE(Atom("1").getBool());
    // NaN counts as true because it is not equal to zero.
    EXPECT_TRUE(Atom(std::nan("")).getBool());
    EXPECT_EQ(Atom(u"x").getChar8(), 'x');
    // The character is read as signed, so 0xE9 is -23 and sign extension to 16 bits gives 0xFFE9.
    EXPECT_EQ(Atom('\xE9').getChar16(), u'\xFFE9');
    EXPECT_EQ(Atom(int64_t{1} << 60).getFloat(), 0x1p60f);
    // Widening a float is exact, so the expected value is the widened 0.1f and not the double 0.1,
    // which differs.
    EXPECT_EQ(Atom(0.1f).getDouble(), static_cast<double>(0.1f));
    EXPECT_EQ(err.text(), "");
}

TEST(Get, RefusedCastsGiveTheNoValueAfterTheirLine)
{
    {
        CerrCapture err;
        EXPECT_EQ(Atom("x").getChar16(), u'\0');
        // rfind with position 0 can match only at the start, so this pins the beginning of the
        // line and leaves the rest open.
        EXPECT_EQ(err.text().rfind("Invalid: Cast(Char16: ", 0), 0u);
    }
    {
        const uint8_t byte = 0x5A;
        CerrCapture err;
        // A Blob has no conversion to Int32, so the getter falls back to the Int32 minimum once
        // the line is written.
        EXPECT_EQ(Atom(Bit::Buffer(&byte, 0, 8)).getInt32(), std::numeric_limits<int32_t>::min());
        EXPECT_EQ(
            err.text().rfind("Undefined: struct Lang::`anonymous namespace'::Cast<void,void>(int: 0, blob<8>: ", 0),
            0u);
    }
}

TEST(Get, Texts)
{
    const Atom null8(static_cast<const char*>(nullptr));
    const Atom null16(static_cast<const char16_t*>(nullptr));
    const Atom chinese(u"\x4E2D");
    const uint8_t bytes[] = {0x01, 0xAB};
    const Atom blob{Bit::Buffer(bytes, 0, 16)};
    const struct {
        // The temporaries bound to this reference in the braced list live as long as the array, so
        // the loop may still read them.
        const Atom& atom;
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {null8, "", u""},
        {null16, "", u""},
        {Atom(int8_t{-5}), "-5", u"-5"},
        {Atom(true), "true", u"true"},
        {Atom("&#x4E2D;"), "&#x4E2D;", u"\x4E2D"},
        {chinese, "&#x4E2D;", u"\x4E2D"},
        {Atom('\x80'), "\x80", u"\x0080"},
        {Atom(1234567.0), "1.23457e+006", u"1.23457e+006"},
        {blob, "01 AB", u"01 AB"},
    };
    CerrCapture err;
    // The get and to forms must agree in both widths. A character reference in a narrow text
    // becomes one wide unit and a wide unit outside the narrow set becomes a reference, while the
    // single character 0x80 stays U+0080.
    for (const auto& c : cases) {
        EXPECT_EQ(c.atom.getString8(), c.narrow) << typed(c.atom);
        EXPECT_EQ(c.atom.toString8(), c.narrow) << typed(c.atom);
        EXPECT_EQ(c.atom.getNarrowString(), c.narrow) << typed(c.atom);
        EXPECT_EQ(c.atom.getStringUtf16(), c.wide) << typed(c.atom);
        EXPECT_EQ(c.atom.toStringUtf16(), c.wide) << typed(c.atom);
    }
    EXPECT_EQ(err.text(), "");
}

} // namespace GetTest_test
