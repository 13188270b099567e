/*
 * Checks the text that values produce on narrow and wide streams. In the table tests, specOf turns
 * a Settings into a spec, run calls the same writer on a char spec and a wchar_t spec, and both
 * results are compared with one expected literal. Other tests build the spec by hand to look at
 * the state that applyTo saves in it and restore puts back, at the stream's own flags, width and
 * fill, and at writing with no stream set. The last test leaves the spec aside and checks
 * formatDouble and insertDouble directly.
 */
#include "Lang/FormatSpec.h"
#include "Lang/Private/FloatText.h"

#include "Lang/Exception.h"
#include "Xtl/StreamFlags.h"
#include "Xtl/StringCast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace FormatSpecTest_test {

using Lang::FormatSpec;
namespace Ios = Xtl::Ios;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

// The settings of a spec that the cases vary.
struct Settings {
    // Keep the order of these fields, because the tables fill them by position: {Ios::hex, false,
    // true, -12} sets flags, binary, keep and precision.
    Xtl::FormatFlags flags = 0;
    bool binary = false;
    bool keep = false;
    // Used in two ways. The floating writers take it as the number of digits, with a negative
    // value meaning 6; with keep set, the hexadecimal, binary and octal integer cases use a
    // negative value to set a least number of digits.
    int32_t precision = 6;
    int32_t width = 0;
    bool centre = false;
    uint32_t fill = ' ';
};

// Sets only what Settings varies. The stream pointer and the texts for infinity and NaN keep the
// defaults of a new spec.
template<class CharT>
FormatSpec<CharT> specOf(const Settings& s)
{
    FormatSpec<CharT> spec;
    spec.flags = s.flags;
    spec.binary = s.binary;
    spec.keepLeadingZeros = s.keep;
    spec.precision = s.precision;
    spec.width = s.width;
    spec.centre = s.centre;
    spec.fill = s.fill;
    return spec;
}

// What a writer puts on a narrow stream, and what its wide twin puts on a wide stream (as
// UTF-16, narrowed back for the comparison).
struct Output {
    std::string narrow;
    std::string wide;
};

// The callable is invoked with two different spec and stream types, so it has to be a generic
// lambda. Both streams are new on each call and hold nothing but this one write.
template<class Write>
Output run(const Settings& settings, Write write)
{
    std::ostringstream narrowStream;
    FormatSpec<char> narrowSpec = specOf<char>(settings);
    write(narrowSpec, narrowStream);
    std::wostringstream wideStream;
    FormatSpec<wchar_t> wideSpec = specOf<wchar_t>(settings);
    write(wideSpec, wideStream);
    // Narrowing turns the euro sign back into the byte 0x80, which lets one narrow literal serve
    // as the expected text for both streams.
    return {narrowStream.str(), Xtl::narrow(Xtl::fromUnits(wideStream.str()))};
}

// The typed writer of each value type.
template<class Spec, class Stream>
void write(Spec& s, Stream& o, int8_t v)
{
    s.writeInt8(o, v);
}
template<class Spec, class Stream>
void write(Spec& s, Stream& o, int16_t v)
{
    s.writeInt16(o, v);
}
template<class Spec, class Stream>
void write(Spec& s, Stream& o, int32_t v)
{
    s.writeInt32(o, v);
}
template<class Spec, class Stream>
void write(Spec& s, Stream& o, int64_t v)
{
    s.writeInt64(o, v);
}
template<class Spec, class Stream>
void write(Spec& s, Stream& o, uint8_t v)
{
    s.writeUint8(o, v);
}
template<class Spec, class Stream>
void write(Spec& s, Stream& o, uint16_t v)
{
    s.writeUint16(o, v);
}
template<class Spec, class Stream>
void write(Spec& s, Stream& o, uint32_t v)
{
    s.writeUint32(o, v);
}
template<class Spec, class Stream>
void write(Spec& s, Stream& o, uint64_t v)
{
    s.writeUint64(o, v);
}
// char is a type of its own, distinct from int8_t, so 'A' comes out as a character while
// int8_t{-1} comes out as a number.
template<class Spec, class Stream>
void write(Spec& s, Stream& o, char v)
{
    s.writeChar8(o, v);
}

TEST(FormatSpec, StreamFlagsMapBothWays)
{
    const std::ios_base::fmtflags all = std::ios_base::boolalpha | std::ios_base::dec | std::ios_base::fixed |
                                        std::ios_base::hex | std::ios_base::internal | std::ios_base::left |
                                        std::ios_base::oct | std::ios_base::right | std::ios_base::scientific |
                                        std::ios_base::showbase | std::ios_base::showpoint | std::ios_base::showpos |
                                        std::ios_base::skipws | std::ios_base::unitbuf | std::ios_base::uppercase;
    // Fifteen standard flags fill the fifteen low bits, 0x0001 to 0x4000.
    EXPECT_EQ(Ios::fromStdFlags(all), 0x7FFFu);
    EXPECT_EQ(Ios::toStdFlags(0x7FFF), all);
    EXPECT_EQ(Ios::fromStdFlags(std::ios_base::hex | std::ios_base::boolalpha), 0x4800u);
    // Bit 0x8000 lies above the mapped range and is dropped, leaving only uppercase.
    EXPECT_EQ(Ios::toStdFlags(0x8000 | Ios::uppercase), std::ios_base::uppercase);
    // Sending one bit at a time out and back shows that no two bits share a standard flag; if two
    // did, one of them could not return as itself.
    for (uint32_t bit = 1; bit < 0x8000; bit <<= 1) {
        EXPECT_EQ(Ios::fromStdFlags(Ios::toStdFlags(bit)), bit);
    }
}

TEST(FormatSpec, IntegerWriters)
{
    using Spec8 = FormatSpec<char>;
    using Spec16 = FormatSpec<wchar_t>;
    // A writer for both spec types.
    struct Writer {
        // A table entry needs one fixed type, so the two instantiations of the writer are stored
        // as two function objects.
        std::function<void(Spec8&, std::ostream&)> narrow;
        std::function<void(Spec16&, std::wostream&)> wide;
    };
    // The type of the argument picks the write overload, which is why the rows spell out
    // int8_t{-1} or int32_t{255}. The value is captured by copy and outlives the call.
    const auto of = [](auto value) {
        return Writer{[value](Spec8& s, std::ostream& o) { write(s, o, value); },
                      [value](Spec16& s, std::wostream& o) { write(s, o, value); }};
    };
    const Settings hex{Ios::hex};
    // Kept zeros fill the width of the type: 255 as int32_t gives 000000ff. A negative precision
    // sets a smaller minimum that fits a count of bits: -6 gives six binary or two octal digits,
    // -7 three octal digits, and -12 four hexadecimal digits, two whole bytes. It does not cut
    // digits (5 with -2 stays 101) nor pass the type's width (uint16_t with -100 gives 0001).
    const struct {
        Settings settings;
        Writer writer;
        const char* expected;
    } cases[] = {
        {hex, of(int32_t{255}), "ff"},
        {{Ios::hex | Ios::uppercase}, of(int32_t{255}), "FF"},
        {{Ios::hex | Ios::uppercase | Ios::showbase}, of(int32_t{255}), "0xFF"},
        {{Ios::hex, false, true}, of(int32_t{255}), "000000ff"},
        {{Ios::hex, false, true, -12}, of(int32_t{255}), "00ff"},
        {{Ios::hex, false, true, -4}, of(int32_t{268435456}), "10000000"},
        {{Ios::hex, false, false, -4}, of(int32_t{268435456}), "10000000"},
        {hex, of(int32_t{0x0F00}), "f00"},
        {hex, of(int32_t{0}), "0"},
        {hex, of(int8_t{-1}), "ff"},
        {hex, of(int16_t{-2}), "fffe"},
        {hex, of(int64_t{-1}), "ffffffffffffffff"},
        {{Ios::hex, false, true, -1}, of(int64_t{-1}), "ffffffffffffffff"},
        {{Ios::hex, false, true, -1}, of(uint64_t{0x1234}), "1234"},
        {{Ios::hex, false, true, -100}, of(uint16_t{1}), "0001"},
        {{0, true}, of(int32_t{5}), "101"},
        {{Ios::showbase, true}, of(int32_t{5}), "101b"},
        {{Ios::showbase | Ios::uppercase, true}, of(int32_t{5}), "101B"},
        {{0, true, true, -6}, of(int32_t{5}), "000101"},
        {{0, true, true, -2}, of(int32_t{5}), "101"},
        {{0, true}, of(int32_t{0}), "0"},
        {{0, true}, of(int8_t{-1}), "11111111"},
        {{0, true, true}, of(uint8_t{1}), "00000001"},
        {{Ios::hex, true}, of(int32_t{5}), "5"}, // hexadecimal before binary
        {{Ios::oct, false, true}, of(uint8_t{200}), "310"},
        {{Ios::oct, false, true}, of(int32_t{5}), "00000000005"},
        {{Ios::oct | Ios::showbase}, of(int32_t{0}), "00"},
        {{Ios::oct}, of(int8_t{-1}), "37777777777"},
        {{Ios::oct}, of(int16_t{-1}), "177777"},
        {{Ios::oct}, of(int64_t{-1}), "1777777777777777777777"},
        {{Ios::oct, false, true}, of(uint64_t{1}), "0000000000000000000001"},
        {{Ios::oct, false, true, -7}, of(int32_t{8}), "010"},
        {{Ios::oct, false, true, -6}, of(int32_t{5}), "05"},
        {{Ios::oct, false, true, -6}, of(int32_t{64}), "100"},
        {{Ios::oct, false, false, -7}, of(int32_t{8}), "10"},
        {{}, of(int8_t{-1}), "-1"},
        {{}, of(uint8_t{200}), "200"},
        {{Ios::showpos}, of(int32_t{7}), "+7"},
        {{0, false, false, 6, 5}, of(int32_t{-42}), "  -42"},
        {{Ios::left, false, false, 6, 5, false, '*'}, of(int32_t{42}), "42***"},
        {{0, false, false, 6, 7, true, '.'}, of(int32_t{123}), "..123.."},
        {{0, false, false, 6, 6, true, '.'}, of(int32_t{123}), ".123.."},
        {{Ios::hex, false, false, 6, 6, true}, of(int32_t{255}), "  ff  "},
        {{Ios::hex, false, false, 6, 4}, of(int32_t{255}), "  ff"},
        {{Ios::hex | Ios::left, false, false, 6, 4}, of(int32_t{255}), "ff  "},
        {{}, of('A'), "A"},
        {{0, false, false, 6, 3, false, '_'}, of('A'), "__A"},
        {{0, false, false, 6, 3, true, '_'}, of('A'), "_A_"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Output out = run(cases[i].settings, [&](auto& spec, auto& stream) {
            // The lambda is compiled for both spec types, and the branch must be resolved at
            // compile time: a wide spec does not fit the narrow function.
            if constexpr (std::is_same_v<std::decay_t<decltype(spec)>, Spec8>) {
                cases[i].writer.narrow(spec, stream);
            } else {
                cases[i].writer.wide(spec, stream);
            }
        });
        EXPECT_EQ(out.narrow, cases[i].expected) << "case " << i;
        EXPECT_EQ(out.wide, cases[i].expected) << "case " << i;
    }
}

// With neither fixed nor scientific set, the precision counts significant digits and the exponent
// has at least three digits, so 1e-5 gives 1e-005. In the last row the zeros are fill, not digits:
// "1.5" is padded on the right to width 6.
TEST(FormatSpec, DoubleWriter)
{
    const struct {
        Settings settings;
        double value;
        const char* expected;
    } cases[] = {
        {{}, 2.5, "2.5"},
        {{Ios::fixed, false, false, 2}, 2.5, "2.50"},
        {{Ios::scientific | Ios::uppercase}, 2.5, "2.500000E+000"},
        {{Ios::scientific}, 12345.678, "1.234568e+004"},
        {{}, 1234567.0, "1.23457e+006"},
        {{}, 1e-5, "1e-005"},
        {{}, 1e100, "1e+100"},
        {{Ios::uppercase}, 1e-5, "1E-005"},
        {{Ios::showpos | Ios::showpoint, false, false, 3}, 2.0, "+2.00"},
        {{Ios::fixed | Ios::scientific, false, false, 1}, 2.25, "2.2"}, // both: fixed
        {{0, false, false, -3}, 0.1, "0.1"},                            // negative: 6
        {{0, false, false, 0}, 0.5, "0.5"},
        {{}, inf, "inf"},
        {{}, -inf, "-inf"},
        {{Ios::showpos}, inf, "+inf"},
        {{Ios::uppercase}, -inf, "-INF"},
        {{}, qnan, "nan"},
        {{}, -qnan, "nan"},
        {{0, false, false, 6, 8}, -1.5, "    -1.5"},
        {{Ios::left, false, false, 6, 6, false, '0'}, 1.5, "1.5000"},
    };
    for (const auto& c : cases) {
        const Output out = run(c.settings, [&](auto& spec, auto& stream) { spec.writeDouble(stream, c.value); });
        EXPECT_EQ(out.narrow, c.expected) << c.value;
        EXPECT_EQ(out.wide, c.expected) << c.value;
    }
    // 0.1f is slightly more than 0.1 once widened, but six significant digits round that away.
    const Output single = run({}, [](auto& spec, auto& stream) { spec.writeFloat(stream, 0.1f); });
    EXPECT_EQ(single.narrow, "0.1");
}

TEST(FormatSpec, InfinityAndNanTexts)
{
    for (const double value : {inf, -inf, qnan}) {
        std::ostringstream narrow;
        FormatSpec<char> spec;
        spec.infinityText = "INFINITE";
        spec.nanText = "none";
        spec.width = 6;
        spec.writeDouble(narrow, value);
        // A replacement text stands for both infinities, without a sign for the negative one.
        // INFINITE has eight characters and exceeds the width of 6, so it is written whole, while
        // "none" gets two spaces.
        EXPECT_EQ(narrow.str(), std::isnan(value) ? "  none" : "INFINITE");

        std::wostringstream wide;
        FormatSpec<wchar_t> wideSpec;
        // Only the NaN text is replaced here, so infinity keeps its default text and its sign.
        wideSpec.nanText.assign(1, u'\x2205');
        wideSpec.writeDouble(wide, value);
        EXPECT_EQ(wide.str(), std::isnan(value) ? L"\x2205" : (value < 0 ? L"-inf" : L"inf"));
    }
}

TEST(FormatSpec, PaddingUsesTheFillCodePointInTheStreamEncoding)
{
    // Width counts characters of text and fill, not output bytes: width 2 with "a" needs one fill,
    // and U+4E2D, which has no narrow byte, then takes eight bytes as &#x4E2D;. When centring
    // leaves an odd remainder the extra fill goes right: "abc" in 6 gives one before and two
    // after.
    const struct {
        int32_t width;
        bool centre;
        Xtl::FormatFlags flags;
        uint32_t fill;
        const char* text;
        const char* expected;
    } cases[] = {
        {7, true, 0, '-', "abc", "--abc--"},       {6, true, 0, '-', "abc", "-abc--"},
        {5, false, 0, '-', "abc", "--abc"},        {5, false, Ios::left, '-', "abc", "abc--"},
        {5, true, Ios::left, '-', "abc", "-abc-"}, // centre before left
        {2, false, 0, '-', "abc", "abc"},          {-4, false, 0, '-', "abc", "abc"},
        {3, false, 0, 0x20AC, "", "\x80\x80\x80"}, {2, false, 0, 0x4E2D, "a", "&#x4E2D;a"},
        {2, false, 0, '-', nullptr, "--"},
    };
    for (const auto& c : cases) {
        const Settings settings{c.flags, false, false, 6, c.width, c.centre, c.fill};
        // Held outside the lambda so that the pointer from c_str() stays valid during the write.
        const std::u16string wideText = Xtl::widen(c.text ? c.text : "");
        const Output out = run(settings, [&](auto& spec, auto& stream) {
            // The stream arrives with its concrete type from run, so the test is against
            // std::ostringstream and not std::ostream.
            if constexpr (std::is_same_v<std::decay_t<decltype(stream)>, std::ostringstream>) {
                spec.writePadded(stream, c.text);
            } else {
                // Null has to be passed on as null; wideText is merely empty in that case and
                // would hide the null row from the wide writer.
                spec.writePadded(stream, c.text ? wideText.c_str() : nullptr);
            }
        });
        EXPECT_EQ(out.narrow, c.expected);
        EXPECT_EQ(out.wide, c.expected);
    }
    // The stream's own width is neither used nor consumed.
    std::ostringstream stream;
    stream.width(9);
    FormatSpec<char> spec;
    spec.writePadded(stream, "ab");
    EXPECT_EQ(stream.str(), "ab");
    // A standard formatted insertion would have reset the width to 0.
    EXPECT_EQ(stream.width(), 9);
}

TEST(FormatSpec, ApplyToAndRestoreLeaveTheStreamAsItWas)
{
    std::wostringstream stream;
    // Flags, width and precision all differ from what the spec asks for, so the checks can tell
    // applied values from saved ones.
    stream.flags(std::ios_base::hex | std::ios_base::showbase | std::ios_base::internal);
    stream.width(11);
    stream.precision(3);
    stream.fill(L'\x00E9');
    FormatSpec<wchar_t> spec;
    spec.flags = Ios::fixed | Ios::left | Ios::boolalpha | 0x10000; // a bit above 16 is ignored
    spec.width = 4;
    spec.precision = -1;
    spec.fill = 0xE9;

    spec.applyTo(stream);
    EXPECT_EQ(stream.flags(), std::ios_base::fixed | std::ios_base::left | std::ios_base::boolalpha);
    EXPECT_EQ(stream.width(), 4);
    // The negative precision in the spec reaches the stream as 6.
    EXPECT_EQ(stream.precision(), 6);
    EXPECT_EQ(stream.fill(), L'\x00E9'); // the code point, not a sign-extended byte
    // The old settings are kept in the spec itself, so restore depends on an earlier applyTo on
    // the same spec.
    EXPECT_EQ(spec.savedFlags, Ios::hex | Ios::showbase | Ios::internal);
    EXPECT_EQ(spec.savedWidth, 11);
    EXPECT_EQ(spec.savedPrecision, 3);

    spec.restore(stream);
    EXPECT_EQ(stream.flags(), std::ios_base::hex | std::ios_base::showbase | std::ios_base::internal);
    EXPECT_EQ(stream.width(), 11);
    EXPECT_EQ(stream.precision(), 3);
    EXPECT_EQ(stream.fill(), L'\x00E9');

    // The narrow fill is the code point's Windows-1252 byte.
    std::ostringstream narrow;
    FormatSpec<char> narrowSpec;
    narrowSpec.fill = 0x20AC;
    narrowSpec.width = 3;
    narrowSpec.writeInt32(narrow, 7);
    // The literal is split because a hexadecimal escape takes in all the hex digits that follow;
    // joined, the 7 would become part of the escape.
    EXPECT_EQ(narrow.str(), "\x80\x80"
                            "7");
    EXPECT_EQ(narrow.fill(), ' ');
    EXPECT_EQ(narrow.width(), 0);
}

TEST(FormatSpec, DecimalWritersUseTheStreamAndRestoreIt)
{
    for (const bool centre : {false, true}) {
        std::ostringstream stream;
        // The stream starts in hexadecimal with '#' as fill, yet the writers must give decimal
        // digits padded with the spec's own space.
        stream.flags(std::ios_base::hex);
        stream.fill('#');
        FormatSpec<char> spec;
        spec.centre = centre;
        spec.width = 6;
        spec.flags = Ios::showpos;
        spec.writeInt32(stream, 42);
        spec.writeUint64(stream, 18446744073709551615u);
        // "+42" in width 6 leaves three spaces, split one and two when centred. The uint64_t has
        // twenty digits and gets no padding, and showpos adds no plus sign to an unsigned value.
        EXPECT_EQ(stream.str(), centre ? " +42  18446744073709551615" : "   +4218446744073709551615");
        EXPECT_EQ(stream.flags(), std::ios_base::hex);
        EXPECT_EQ(stream.fill(), '#');
        // Printing 255 as ff shows that the stream's own base is back in force.
        stream << 255;
        EXPECT_TRUE(stream.str().ends_with("ff"));
    }
}

// The rows fix the order of choice: boolalpha wins over hexadecimal. In the numeric forms with
// kept zeros a bool is as wide as one byte: two hexadecimal, eight binary or three octal digits.
TEST(FormatSpec, BoolWriterPrecedence)
{
    const struct {
        Settings settings;
        const char* expectedTrue;
        const char* expectedFalse;
    } cases[] = {
        {{Ios::boolalpha | Ios::hex}, "true", "false"},
        {{Ios::boolalpha, false, false, 6, 6}, "  true", " false"},
        {{Ios::hex | Ios::showbase}, "0x1", "0x0"},
        {{Ios::hex, false, true}, "01", "00"},
        {{Ios::showbase, true}, "1b", "0b"},
        {{0, true, true}, "00000001", "00000000"},
        {{Ios::oct | Ios::showbase}, "01", "00"},
        {{Ios::oct, false, true}, "001", "000"},
        {{}, "1", "0"},
        {{0, false, false, 6, 3, true, '.'}, ".1.", ".0."},
    };
    for (const auto& c : cases) {
        for (const bool value : {true, false}) {
            const Output out = run(c.settings, [&](auto& spec, auto& stream) { spec.writeBool(stream, value); });
            EXPECT_EQ(out.narrow, value ? c.expectedTrue : c.expectedFalse);
            EXPECT_EQ(out.wide, value ? c.expectedTrue : c.expectedFalse);
        }
    }
}

// '\xE9' as a signed char is -23, which is 0xFFE9 in 16 bits. The writer passes on the number and
// does not turn the byte into the character U+00E9.
TEST(FormatSpec, WideChar8IsSignExtended)
{
    std::wostringstream stream;
    FormatSpec<wchar_t> spec;
    spec.writeChar8(stream, '\xE9');
    EXPECT_EQ(stream.str(), std::wstring(1, wchar_t{0xFFE9}));
}

TEST(FormatSpec, WriteGoesToTheSpecStream)
{
    FormatSpec<char> spec;
    // Without a stream set, write throws instead of dropping the value.
    EXPECT_THROW(spec.write(int32_t{1}), Lang::NullPointerException);
    std::ostringstream stream;
    // The spec holds a pointer to the stream, so the stream must stay alive for as long as write
    // is called.
    spec.stream = &stream;
    spec.flags = Ios::hex;
    spec.write(true);
    spec.write(int8_t{-1});
    spec.write(uint16_t{0xABC});
    spec.write('z');
    spec.write(1.5f);
    spec.write(std::string("|s|"));
    spec.write("c");
    // The hexadecimal flag affects the integers and the bool, giving 1, ff and abc, while the
    // character, the float and the texts come out as they would without it.
    EXPECT_EQ(stream.str(), "1ffabcz1.5|s|c");

    FormatSpec<wchar_t> wide;
    std::wostringstream wideStream;
    wide.stream = &wideStream;
    wide.write(std::u16string(u"\x4E2D"));
    wide.write(0.25);
    EXPECT_EQ(wideStream.str(), L"\x4E2D"
                                L"0.25");
}

TEST(FloatText, FormatsAndStreamInsertion)
{
    // The general form switches to an exponent once the decimal exponent reaches the precision:
    // 1234567 has exponent 6 and switches, 100000 has exponent 5 and does not.
    EXPECT_EQ(Lang::formatDouble(1234567.0, 'g', 6), "1.23457e+006");
    EXPECT_EQ(Lang::formatDouble(0.1, 'g', 6), "0.1");
    EXPECT_EQ(Lang::formatDouble(100000.0, 'g', 6), "100000");
    EXPECT_EQ(Lang::formatDouble(1e-300, 'e', 2), "1.00e-300");
    // The three-digit minimum does not apply to the binary exponent of the hexadecimal form.
    EXPECT_EQ(Lang::formatDouble(1.0, 'a', -1), "0x1p+0");
    EXPECT_EQ(Lang::formatDouble(1.0, 's', 6), "1"); // no text conversion gets through
    EXPECT_EQ(Lang::formatDouble(2.5, 'f', -1), "2.500000");

    // Here the settings come from the stream itself. With internal, the padding goes between sign
    // and digits, so 1.5 in width 8 gives "+    1.5".
    const struct {
        std::ios_base::fmtflags flags;
        std::streamsize precision;
        std::streamsize width;
        double value;
        const char* expected;
    } cases[] = {
        {{}, 6, 0, 1234567.0, "1.23457e+006"},
        {std::ios_base::scientific | std::ios_base::uppercase, 2, 0, 5.0, "5.00E+000"},
        {std::ios_base::fixed, 1, 0, 2.25, "2.2"},
        {std::ios_base::showpos, 6, 8, 1.5, "    +1.5"},
        {std::ios_base::showpos | std::ios_base::internal, 6, 8, 1.5, "+    1.5"},
        {std::ios_base::left, 6, 6, -1.5, "-1.5  "},
        {{}, 6, 5, -inf, " -inf"},
    };
    for (const auto& c : cases) {
        std::ostringstream narrow;
        narrow.flags(c.flags);
        narrow.precision(c.precision);
        narrow.width(c.width);
        // The bar shows that the call returns the stream and has used up its width; a width still
        // set would pad the bar too.
        Lang::insertDouble(narrow, c.value) << '|';
        EXPECT_EQ(narrow.str(), std::string(c.expected) + "|");
        std::wostringstream wide;
        wide.flags(c.flags);
        wide.precision(c.precision);
        wide.width(c.width);
        Lang::insertDouble(wide, c.value);
        EXPECT_EQ(Xtl::narrow(Xtl::fromUnits(wide.str())), c.expected);
    }
}

} // namespace FormatSpecTest_test
