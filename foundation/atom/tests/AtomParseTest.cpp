/*
 * Checks how text becomes numbers and atoms, with the narrow and UTF-16 forms held to the same
 * expectations in most cases. The lowest layer is Lang::parseNumber, which fills a ParsedNumber
 * with a kind and a value and reports where it stopped. Above it come the conversions of
 * ParsedNumber, then the per-type front ends such as parseInt64 and parseValue, and last
 * Atom::parse, which picks a type for a whole text. The tests follow that order, so a failure near
 * the top usually explains those below it. Most are tables of literal texts, widened with
 * Xtl::widen for the second pass.
 */
#include "Lang/Atom.h"
#include "Lang/ParsedNumber.h"

#include "Xtl/StringCast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace AtomParseTest_test {

using Lang::Atom;
using Lang::AtomType;
using Lang::ParsedNumber;

// The three limits below, with inf negated, are what a text without a number converts to: "abc"
// gives int64Min as int64_t, uint64Max as uint64_t and -inf as double.
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t uint64Max = std::numeric_limits<uint64_t>::max();
constexpr double inf = std::numeric_limits<double>::infinity();

// One parser reading reduced to plain numbers. It keeps no pointer into the text, so results from
// both character types fit the same table row and may outlive the text they came from.
struct Parsed {
    AtomType kind;
    double value;       // compared as a double (integers here are exact)
    ptrdiff_t consumed; // -1: endOut left alone
};

// Parses with a null `end`, so no position is singled out for the number to finish at, and turns
// the stop pointer into an offset in code units.
template<class Unit>
Parsed parseAll(const Unit* text)
{
    ParsedNumber result;
    // The marker is compared and not dereferenced. It has to differ from any position in the text,
    // so that finding it unchanged afterwards shows that the parser did not write its end output.
    const Unit* untouched = reinterpret_cast<const Unit*>(&result); // any marker pointer
    const Unit* stop = untouched;
    Lang::parseNumber(text, static_cast<const Unit*>(nullptr), result, &stop);
    // An empty ParsedNumber converts to -infinity, so isValid() is asked first and 0.0 stands in
    // for the missing value.
    return {result.getKind(), result.isValid() ? result.toDouble() : 0.0, stop == untouched ? -1 : stop - text};
}

// Every case runs through the narrow and the UTF-16 parser alike.
TEST(AtomParse, NumberParserReadings)
{
    // Numbers may follow blanks but the words true and false may not: "  42" is read, " true" is
    // not. An incomplete tail is given back instead of spoiling the number: "1e+" is 1 after one
    // unit, and "0x" is the 0 in front of the x. In "0x1b" the b counts as a hexadecimal digit,
    // which gives 27 and no binary suffix.
    const struct {
        const char* text;
        // The longer reading decides the kind. For "1e5" the integer reading covers one unit and
        // the floating one three, so the row expects a Double; for "123" both cover three and the
        // integer is kept.
        AtomType kind;
        // 18446744073709551615 is 2^64 - 1 and wraps to -1. Thirty-three binary ones exceed 32
        // bits and stop at 2147483647, or at -2147483648 with a minus sign.
        double value;
        // Counts from the start of the text and includes blanks, sign and suffix: " +11b" gives 5.
        // Digits beyond the saturation point are still consumed, hence 34 for thirty-three ones
        // and the b.
        ptrdiff_t consumed;
    } cases[] = {
        {"TRUE", AtomType::Int64, 1, 4},
        {"true", AtomType::Int64, 1, 4},
        {"False", AtomType::Int64, 0, 5},
        {" true", AtomType::Empty, 0, -1},
        {"101b", AtomType::Int64, 5, 4},
        {"-101B", AtomType::Int64, -5, 5},
        {" +11b", AtomType::Int64, 3, 5},
        {"0x1b", AtomType::Int64, 27, 4},
        {"123", AtomType::Int64, 123, 3},
        {"0x1A", AtomType::Int64, 26, 4},
        {"017", AtomType::Int64, 15, 3},
        {"019", AtomType::Double, 19, 3}, // octal stops at 9; the decimal reading is longer
        {"1e5", AtomType::Double, 100000, 3},
        {"1.5", AtomType::Double, 1.5, 3},
        {"-.5e1x", AtomType::Double, -5, 5},
        {"1e+", AtomType::Int64, 1, 1},
        {"12abc", AtomType::Int64, 12, 2},
        {"  42", AtomType::Int64, 42, 4},
        {"0x", AtomType::Int64, 0, 1},
        {"abc", AtomType::Empty, 0, -1},
        {"", AtomType::Empty, 0, -1},
        {"-", AtomType::Empty, 0, -1},
        // No infinities, NaN or hexadecimal floats.
        {"inf", AtomType::Empty, 0, -1},
        {"nan", AtomType::Empty, 0, -1},
        {"0x1p3", AtomType::Int64, 1, 3},
        // Binary digits must run up to the suffix.
        {"12b", AtomType::Int64, 12, 2},
        {"xb", AtomType::Empty, 0, -1},
        {"1 b", AtomType::Int64, 1, 1},
        {"b", AtomType::Empty, 0, -1},
        // Binary saturates at the 32-bit limits; integers wrap modulo 2^64.
        {"111111111111111111111111111111111b", AtomType::Int64, 2147483647, 34},
        {"-111111111111111111111111111111111b", AtomType::Int64, -2147483648.0, 35},
        {"-10000000000000000000000000000000b", AtomType::Int64, -2147483648.0, 34},
        {"9223372036854775807", AtomType::Int64, 9223372036854775807.0, 19},
        {"18446744073709551615", AtomType::Int64, -1, 20},
        {"1.0e400", AtomType::Double, inf, 7},
    };
    for (const auto& c : cases) {
        const std::u16string wide = Xtl::widen(c.text);
        // Both readings are taken before the checks run, the narrow one first. The failure message
        // names the text but not which of the two parsers failed.
        for (const Parsed& got : {parseAll(c.text), parseAll(wide.c_str())}) {
            EXPECT_EQ(got.kind, c.kind) << c.text;
            EXPECT_EQ(got.consumed, c.consumed) << c.text;
            if (c.kind != AtomType::Empty) {
                EXPECT_EQ(got.value, c.value) << c.text;
            }
        }
    }
}

// A null text is not the same as an empty one: null reads as the Int64 0, while "" in the table
// above gives no number. In both cases the end output stays as it was.
TEST(AtomParse, NullTextAndUnitsBeyondAscii)
{
    ParsedNumber result;
    const char* stop = "marker";
    Lang::parseNumber(static_cast<const char*>(nullptr), nullptr, result, &stop);
    EXPECT_EQ(result.getKind(), AtomType::Int64);
    EXPECT_EQ(result.toInt64(), 0);
    EXPECT_STREQ(stop, "marker");

    // A full-width digit or a non-breaking space is no digit or blank of the parser.
    EXPECT_EQ(Lang::parseInt64(u"\xFF11"), int64Min);
    // The literal is split because a hexadecimal escape takes in as many hex digits as follow;
    // written in one piece, the 5 would become part of the escape.
    EXPECT_EQ(Lang::parseInt64(u"\x00A0"
                               u"5"),
              int64Min);
    EXPECT_EQ(Lang::parseInt64(u"\x0131"), int64Min); // 0x131 keeps no 0x31 in its low byte
    // The narrow counterpart: a byte above 0x7F, which is negative where char is signed, must not
    // pass as a digit either.
    EXPECT_EQ(Lang::parseInt64("\xB9"), int64Min);
}

// Covers a non-null `end`. It does not merely cut the text off; it also favours a reading that
// finishes exactly there.
TEST(AtomParse, EndPlacesTheSuffixAndStopsEarly)
{
    // "101b" inside a longer text: the binary reading ends at `end` and is taken.
    const char text[] = "101b01";
    // The stop pointers point into this string's buffer, so it has to stay alive and unchanged
    // until they have been compared.
    const std::u16string wide = u"101b01";
    ParsedNumber narrowResult;
    ParsedNumber wideResult;
    const char* narrowStop = nullptr;
    const char16_t* wideStop = nullptr;
    // text + 4 lies just behind the b, so 101 is read as binary 5 and the trailing "01" is left
    // over.
    Lang::parseNumber(text, text + 4, narrowResult, &narrowStop);
    Lang::parseNumber(wide.c_str(), wide.c_str() + 4, wideResult, &wideStop);
    EXPECT_EQ(narrowResult.toInt64(), 5);
    EXPECT_EQ(narrowStop, text + 4);
    EXPECT_EQ(wideResult.toInt64(), 5);
    EXPECT_EQ(wideStop, wide.c_str() + 4);

    // An integer reading that ends at `end` wins over a longer floating one, in both twins.
    const char number[] = "12.5";
    const std::u16string wideNumber = u"12.5";
    // The integer reading "12" ends at number + 2, which is `end`, so Int64 is chosen although
    // "12.5" could be read as four units. The result objects are reused, so this call must also
    // replace the 5 left by the first half.
    Lang::parseNumber(number, number + 2, narrowResult, &narrowStop);
    Lang::parseNumber(wideNumber.c_str(), wideNumber.c_str() + 2, wideResult, &wideStop);
    EXPECT_EQ(narrowResult.getKind(), AtomType::Int64);
    EXPECT_EQ(wideResult.getKind(), AtomType::Int64);
    EXPECT_EQ(narrowStop - number, 2);
    EXPECT_EQ(wideStop - wideNumber.c_str(), 2);
}

// Converts each stored kind to the three output types, including values the target cannot hold.
TEST(AtomParse, ParsedNumberConversions)
{
    const struct {
        ParsedNumber number;
        // Doubles are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. A double outside the
        // int64_t range gives the minimum, even for large positive values such as 1e19.
        int64_t asInt64;
        // Doubles give the bits of their int64_t result: -2.9 becomes 2^64 - 2. That is why 1e19
        // yields 9223372036854775808, although uint64_t could hold 1e19 itself.
        uint64_t asUint64;
        // 9007199254740993 is 2^53 + 1, which a double cannot represent, so the expected value is
        // the neighbouring 9007199254740992.
        double asDouble;
    } cases[] = {
        {ParsedNumber(), int64Min, uint64Max, -inf},
        {ParsedNumber(int64_t{-1}), -1, uint64Max, -1.0},
        {ParsedNumber(int64_t{9007199254740993}), 9007199254740993, 9007199254740993u, 9007199254740992.0},
        {ParsedNumber(2.9), 2, 2, 2.9},
        {ParsedNumber(-2.9), -2, static_cast<uint64_t>(-2), -2.9},
        {ParsedNumber(-9223372036854775808.0), int64Min, 9223372036854775808u, -9223372036854775808.0},
        {ParsedNumber(9223372036854775808.0), int64Min, 9223372036854775808u, 9223372036854775808.0},
        {ParsedNumber(1e19), int64Min, 9223372036854775808u, 1e19},
        {ParsedNumber(-inf), int64Min, 9223372036854775808u, -inf},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.number.toInt64(), c.asInt64) << c.asDouble;
        EXPECT_EQ(c.number.toUint64(), c.asUint64) << c.asDouble;
        EXPECT_EQ(c.number.toDouble(), c.asDouble);
    }
    const ParsedNumber nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.toInt64(), int64Min);
    EXPECT_TRUE(std::isnan(nan.toDouble()));
}

// Runs the same expectations through both character types and covers the narrowing done by the
// per-type parseValue forms.
TEST(AtomParse, FrontEndsAndPerTypeForms)
{
    for (const bool wide : {false, true}) {
        // Calls fn with the text in the character type of this pass. The widened copy dies when
        // run returns, so fn must return a value and no pointer into its argument.
        const auto run = [wide](const char* text, auto fn) {
            // Null is passed on as a typed null pointer before anything is widened, so that the
            // parser's own treatment of null is what gets tested.
            if (!text) {
                return wide ? fn(static_cast<const char16_t*>(nullptr)) : fn(static_cast<const char*>(nullptr));
            }
            const std::u16string w = Xtl::widen(text);
            return wide ? fn(w.c_str()) : fn(text);
        };
        // Overloaded functions cannot be handed to an `auto` parameter by name; the generic
        // lambdas postpone the choice of overload until the character type is known.
        const auto i64 = [](auto t) { return Lang::parseInt64(t); };
        const auto u64 = [](auto t) { return Lang::parseUint64(t); };
        const auto dbl = [](auto t) { return Lang::parseDouble(t); };
        EXPECT_EQ(run("abc", i64), int64Min);
        // Null converts to 0, unlike "abc" one line above, which converts to the no-value result.
        EXPECT_EQ(run(nullptr, i64), 0);
        EXPECT_EQ(run("2.9", i64), 2);
        EXPECT_EQ(run("-2.9", i64), -2);
        EXPECT_EQ(run("12abc", i64), 12);
        EXPECT_EQ(run("abc", u64), uint64Max);
        EXPECT_EQ(run(nullptr, u64), 0u);
        EXPECT_EQ(run("18446744073709551615", u64), uint64Max);
        EXPECT_EQ(run("abc", dbl), -inf);
        EXPECT_EQ(run("7", dbl), 7.0);
        EXPECT_EQ(run(nullptr, dbl), 0.0);

        // The type of `zero` selects the parseValue overload and its value preloads the output, so
        // a caller can see whether the output was written. The 0 returned by the inner lambda is
        // discarded.
        const auto value = [&](const char* text, auto zero) {
            decltype(zero) out = zero;
            run(text, [&](auto t) {
                Lang::parseValue(t, out);
                return 0;
            });
            return out;
        };
        // Integers narrow by keeping their low bits: 300 - 256 = 44.
        EXPECT_EQ(value("300", int8_t{}), 44);
        EXPECT_EQ(value("-1", uint16_t{}), 65535);
        // The no-value result is narrowed like any other. The low 32 bits of int64Min are zero, so
        // int32_t gets 0, while the low byte of uint64Max gives uint8_t 255 below.
        EXPECT_EQ(value("abc", int32_t{}), 0);
        EXPECT_EQ(value("abc", int64_t{}), int64Min);
        EXPECT_EQ(value("abc", uint8_t{}), 255);
        EXPECT_EQ(value("0.1", float{}), 0.1f);
        EXPECT_EQ(value("xyz", char{}), 'x');
        // The preloaded 'q' shows that a null text stores a NUL character instead of leaving the
        // output alone.
        EXPECT_EQ(value(nullptr, char{'q'}), '\0');
    }
    char16_t unit = 0;
    Lang::parseValue(u"\x20AC!", unit);
    EXPECT_EQ(unit, u'\x20AC');
    char low = 0;
    // A char output taken from wide text keeps the low byte of the first unit: 0x20AC becomes
    // 0xAC.
    Lang::parseValue(u"\x20AC!", low);
    EXPECT_EQ(low, '\xAC');
}

// Atom::parse picks the narrowest signed type that holds the number strictly between its limits.
// Int8 thus covers -127 to 126, and both 127 and -128 move up to Int16. A word with blanks around
// it misses the Bool case and arrives as the number 1 in an Int8. A single character that is no
// digit becomes a character, even between blanks.
TEST(AtomParse, AtomTypeLadder)
{
    const struct {
        const char* text;
        AtomType type;
        double value;
    } cases[] = {
        {"", AtomType::Empty, 0},
        {"   ", AtomType::Empty, 0},
        {"True", AtomType::Bool, 1},
        {"FALSE", AtomType::Bool, 0},
        {" true ", AtomType::Int8, 1},
        {"x", AtomType::Char8, 'x'},
        {" x ", AtomType::Char8, 'x'},
        {"7", AtomType::Int8, 7},
        {" 42 ", AtomType::Int8, 42},
        {"126", AtomType::Int8, 126},
        {"127", AtomType::Int16, 127},
        {"-127", AtomType::Int8, -127},
        {"-128", AtomType::Int16, -128},
        {"32766", AtomType::Int16, 32766},
        {"32767", AtomType::Int32, 32767},
        {"-32767", AtomType::Int16, -32767},
        {"-32768", AtomType::Int32, -32768},
        {"2147483646", AtomType::Int32, 2147483646},
        {"2147483647", AtomType::Int64, 2147483647},
        {"-2147483648", AtomType::Int64, -2147483648.0},
        {"0x10", AtomType::Int8, 16},
        {"11b", AtomType::Int8, 3},
        {"1.0", AtomType::Double, 1},
        {"1e3", AtomType::Double, 1000},
    };
    for (const auto& c : cases) {
        const std::u16string wide = Xtl::widen(c.text);
        for (const bool isWide : {false, true}) {
            // Starting from a text makes the parse replace an owned value, also in the rows that
            // end up Empty.
            Atom atom("old");
            if (isWide) {
                atom.parse(wide);
            } else {
                atom.parse(std::string(c.text));
            }
            AtomType expected = c.type;
            // The table names the narrow type; a single character from wide text is stored as
            // Char16 instead.
            if (isWide && expected == AtomType::Char8) {
                expected = AtomType::Char16;
            }
            ASSERT_EQ(atom.getType(), expected) << c.text << (isWide ? " (wide)" : "");
            double got = 0;
            // payload takes the type as a template argument, so the run-time type has to be
            // switched on to reach it. Empty takes the default branch and keeps the 0 its rows
            // expect.
            switch (atom.getType()) {
            case AtomType::Bool: got = atom.payload<AtomType::Bool>(); break;
            case AtomType::Int8: got = atom.payload<AtomType::Int8>(); break;
            case AtomType::Int16: got = atom.payload<AtomType::Int16>(); break;
            case AtomType::Int32: got = atom.payload<AtomType::Int32>(); break;
            case AtomType::Int64: got = static_cast<double>(atom.payload<AtomType::Int64>()); break;
            case AtomType::Char8: got = atom.payload<AtomType::Char8>(); break;
            case AtomType::Char16: got = atom.payload<AtomType::Char16>(); break;
            case AtomType::Double: got = atom.payload<AtomType::Double>(); break;
            default: break;
            }
            EXPECT_EQ(got, c.value) << c.text;
        }
    }
}

// A number at the front is not enough for Atom::parse: parseNumber reads 12 from "12abc", but here
// the whole text is kept as a string, blanks included.
TEST(AtomParse, TextsThatAreNotNumbersKeepTheirBlanks)
{
    Atom atom;
    EXPECT_STREQ(atom.parse(std::string(" 12abc ")).text8(), " 12abc ");
    EXPECT_EQ(atom.getType(), AtomType::String8);
    EXPECT_EQ(std::u16string(atom.parse(std::u16string(u"12abc")).text16()), u"12abc");
    EXPECT_EQ(atom.getType(), AtomType::StringUtf16);
    // One non-digit character that is not ASCII: a character; a surrogate pair: a text.
    EXPECT_EQ(atom.parse(std::string("\xE9")).getType(), AtomType::Char8);
    EXPECT_EQ(atom.parse(std::u16string(u"\x4E2D")).payload<AtomType::Char16>(), u'\x4E2D');
    // The pair encodes one character but takes two units, which a Char16 cannot hold.
    EXPECT_EQ(atom.parse(std::u16string(u"\xD83D\xDE00")).getType(), AtomType::StringUtf16);
    // A one-unit Arabic-Indic digit is a digit, but not a number of the parser.
    EXPECT_EQ(atom.parse(std::u16string(u"\x0663")).getType(), AtomType::StringUtf16);
}

// The text is rejected before the atom changes. Int32 is a telling start value, since parsing "9"
// would have given an Int8.
TEST(AtomParse, LoneSurrogateLeavesTheAtomAsItWas)
{
    Atom atom(int32_t{9});
    EXPECT_THROW(atom.parse(std::u16string(1, u'\xD800')), std::invalid_argument);
    EXPECT_EQ(atom.getType(), AtomType::Int32);
    EXPECT_EQ(atom.payload<AtomType::Int32>(), 9);
}

// Narrow text is decoded as Windows-1252 with numeric character references, so byte 0x80 is the
// euro sign U+20AC.
TEST(AtomParse, FirstCodePointAndConversions)
{
    EXPECT_EQ(Lang::firstCodePoint(std::string("\x80z")), 0x20ACu);
    EXPECT_EQ(Lang::firstCodePoint(std::string("&#x4E2D;")), 0x4E2Du);
    // The pair combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    EXPECT_EQ(Lang::firstCodePoint(std::u16string(u"\xD83D\xDE00")), 0x1F600u);
    // The try block lets the message be compared as well as the throw; ADD_FAILURE is reached if
    // nothing was thrown.
    try {
        Lang::firstCodePoint(std::string());
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Empty string");
    }
    EXPECT_THROW(Lang::firstCodePoint(std::u16string()), std::invalid_argument);

    EXPECT_EQ(Lang::widenString(nullptr), u"");
    EXPECT_EQ(Lang::narrowString(nullptr), "");
    // A character the narrow encoding lacks is written as a reference, and widenString below turns
    // such a reference back into the character.
    EXPECT_EQ(Lang::narrowString(u"a\x4E2D"), "a&#x4E2D;");
    EXPECT_EQ(Lang::widenString("\x80&#x4E2D;"), u"\x20AC\x4E2D");
}

} // namespace AtomParseTest_test
