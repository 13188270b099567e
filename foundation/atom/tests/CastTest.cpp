// Cast: each rule class of the table, the front-end's Empty and Blob cases and the texts.
#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace CastTest_test {

using namespace OperatorTest;
using T = AtomType;

// Smallest value of an integer type. For a floating type min() is the smallest positive normal
// number, not the most negative one, which is why the floating rows use lowest() instead.
template<class V>
constexpr V lo = std::numeric_limits<V>::min();
template<class V>
constexpr V hi = std::numeric_limits<V>::max();
// Besides standing for overflow, negative infinity is what the casts to Double and Float give when
// there is no value to convert, as the tests for Empty sources and unreadable text expect.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr float finf = std::numeric_limits<float>::infinity();
// Atoms that have a text type but a null text pointer. The static_cast names the character type,
// which a bare nullptr would leave open. They are distinct from Atom(""): a same-type cast keeps
// the null pointer, while a cast to the other text type gives an empty text.
const Atom nullText8 = Atom(static_cast<const char*>(nullptr));
const Atom nullText16 = Atom(static_cast<const char16_t*>(nullptr));

// One cast and its result. The expected atom carries its own type, so a refused cast is written as
// Atom() and not as a zero of the target type.
struct Case {
    T target;
    Atom source;
    Atom expected;
};

// Runs the casts in order and compares everything they printed, taken together, with expectedErr.
// The default empty string makes each plain list a check of silence as well. A cast that does
// print is best given its own call, so that its message stands alone.
void checkCasts(const std::vector<Case>& cases, const std::string& expectedErr = "")
{
    CerrCapture err;
    for (const Case& c : cases) {
        // The failure text gives the target as a number, since some rows use targets that have no
        // name, such as 16 and 99.
        EXPECT_TRUE(sameAtom(Atom::cast(c.target, c.source), c.expected))
            << "cast of " << typed(c.source) << " to " << static_cast<int>(c.target);
    }
    EXPECT_EQ(err.text(), expectedErr);
}

// An atom of an integer target holding the low bits of v.
Atom lowBits(T target, int64_t v)
{
    // Narrowing with static_cast keeps the value modulo two to the target's width: 300 is 0x12C,
    // and as Int8 its low byte 0x2C gives 44. A target that is not an integer type falls to the
    // default and yields an Empty atom.
    switch (target) {
    case T::Int8: return Atom(static_cast<int8_t>(v));
    case T::Int16: return Atom(static_cast<int16_t>(v));
    case T::Int32: return Atom(static_cast<int32_t>(v));
    case T::Int64: return Atom(v);
    case T::Uint8: return Atom(static_cast<uint8_t>(v));
    case T::Uint16: return Atom(static_cast<uint16_t>(v));
    case T::Uint32: return Atom(static_cast<uint32_t>(v));
    case T::Uint64: return Atom(static_cast<uint64_t>(v));
    case T::Char8: return Atom(static_cast<char>(v));
    case T::Char16: return Atom(static_cast<char16_t>(v));
    default: return Atom();
    }
}

// Both generated tests loop over these targets, and each entry needs its own case in lowBits, or
// the expected value would silently become Empty. Bool is absent because it follows the not-zero
// rule instead of keeping low bits.
const T integerTargets[] = {T::Int8,   T::Int16,  T::Int32,  T::Int64, T::Uint8,
                            T::Uint16, T::Uint32, T::Uint64, T::Char8, T::Char16};

TEST(Cast, EmptySourceGivesTheTargetsNoValue)
{
    // The result depends on the target alone: the minimum for signed integers, the maximum for
    // unsigned ones, a zero character, negative infinity, or an empty text. Bool and Blob have no
    // such value and stay Empty. The prototype of type 42 shows that a source with an unlisted
    // type is treated like an Empty one.
    checkCasts({
        {T::Bool, Atom(), Atom()},
        {T::Int8, Atom(), Atom(int8_t{-128})},
        {T::Int16, Atom(), Atom(int16_t{-32768})},
        {T::Int32, Atom(), Atom(lo<int32_t>)},
        {T::Int64, Atom(), Atom(lo<int64_t>)},
        {T::Uint8, Atom(), Atom(uint8_t{255})},
        {T::Uint16, Atom(), Atom(uint16_t{65535})},
        {T::Uint32, Atom(), Atom(hi<uint32_t>)},
        {T::Uint64, Atom(), Atom(hi<uint64_t>)},
        {T::Char8, Atom(), Atom('\0')},
        {T::Char16, Atom(), Atom(u'\0')},
        {T::Float, Atom(), Atom(-finf)},
        {T::Double, Atom(), Atom(-inf)},
        {T::String8, Atom(), Atom("")},
        {T::StringUtf16, Atom(), Atom(u"")},
        {T::Blob, Atom(), Atom()},
        {T::Int32, Atom::prototype(static_cast<T>(42)), Atom(lo<int32_t>)},
        // Targets outside Bool..Blob give Empty, silently.
        {static_cast<T>(16), Atom(int32_t{1}), Atom()},
        {static_cast<T>(99), Atom("x"), Atom()},
        {T::Empty, Atom(1.0), Atom()},
    });
}

TEST(Cast, IntegersWrapToTheTargetsWidth)
{
    // The source is first widened by its own signedness and then cut to the target. '\xE9' is -23,
    // so as Char16 it becomes 0xFFE9 and not 0x00E9, while the Uint32 maximum stays 4294967295 as
    // Int64 because it is zero-extended. In the other direction 0x20AC as Char8 keeps just the
    // byte 0xAC.
    checkCasts({
        {T::Int8, Atom(int32_t{300}), Atom(int8_t{44})},
        {T::Uint8, Atom(int8_t{-1}), Atom(uint8_t{255})},
        {T::Int32, Atom(hi<uint32_t>), Atom(int32_t{-1})},
        {T::Char16, Atom('\xE9'), Atom(u'\xFFE9')},
        {T::Char8, Atom(u'\x20AC'), Atom('\xAC')},
        {T::Uint64, Atom(int8_t{-1}), Atom(hi<uint64_t>)},
        {T::Int64, Atom(hi<uint32_t>), Atom(int64_t{4294967295})},
        {T::Uint16, Atom('\xFF'), Atom(uint16_t{65535})},
        {T::Int16, Atom(true), Atom(int16_t{1})},
        {T::Uint32, Atom(int64_t{-2}), Atom(uint32_t{4294967294u})},
        {T::Int64, Atom(hi<uint64_t>), Atom(int64_t{-1})},
        {T::Int8, Atom(int8_t{-7}), Atom(int8_t{-7})},
    });
}

TEST(Cast, NotZeroRuleForBool)
{
    // The whole value is compared with zero, at full width. 1 << 40 has 32 zero low bits, yet it
    // is true, and 1e-300 would vanish if it passed through a float first. Negative zero equals
    // zero and is false; NaN equals nothing, so it is true.
    checkCasts({
        {T::Bool, Atom(int64_t{1} << 40), Atom(true)},
        {T::Bool, Atom(uint64_t{0}), Atom(false)},
        {T::Bool, Atom(u'\0'), Atom(false)},
        {T::Bool, Atom('\x80'), Atom(true)},
        {T::Bool, Atom(std::nanf("")), Atom(true)},
        {T::Bool, Atom(-0.0), Atom(false)},
        {T::Bool, Atom(1e-300), Atom(true)},
        {T::Bool, Atom(true), Atom(true)},
    });
}

// Floating values go through a signed 32-bit intermediate (64-bit for Uint32, Int64 and
// Uint64); NaN and values out of its range give its smallest value; the target keeps the
// low bits. Each row: the value, then the two intermediates worked out by hand.
TEST(Cast, FloatingToIntegerThroughTheIntermediate)
{
    // Truncation comes before the range check: 2147483647.9 becomes 2147483647 and still fits,
    // while 2147483648.0 does not and gives the 32-bit minimum. 3e9 fails in 32 bits but passes in
    // 64, which is why each row needs both columns.
    const struct {
        double value;
        int32_t via32;
        int64_t via64;
    } rows[] = {
        {std::numeric_limits<double>::lowest(), lo<int32_t>, lo<int64_t>},
        {-1.0, -1, -1},
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {1.0, 1, 1},
        {std::numeric_limits<double>::max(), lo<int32_t>, lo<int64_t>},
        {std::nan(""), lo<int32_t>, lo<int64_t>},
        {inf, lo<int32_t>, lo<int64_t>},
        {-inf, lo<int32_t>, lo<int64_t>},
        {300.7, 300, 300},
        {-1.5, -1, -1},
        {2.9, 2, 2},
        {-2.9, -2, -2},
        {1e10, lo<int32_t>, 10000000000},
        {1e19, lo<int32_t>, lo<int64_t>},
        {3e9, lo<int32_t>, 3000000000},
        {2147483647.9, 2147483647, 2147483647},
        {-2147483648.9, lo<int32_t>, -2147483648},
        {2147483648.0, lo<int32_t>, 2147483648},
        {-0x1p63, lo<int32_t>, lo<int64_t>},
        {0x1p63, lo<int32_t>, lo<int64_t>},
    };
    std::vector<Case> cases;
    for (const auto& row : rows) {
        for (T target : integerTargets) {
            // Uint32 takes the 64-bit route although it is 32 bits wide, because the upper half of
            // its range does not fit a signed 32-bit number. With 3e9 the result is 3000000000;
            // through 32 bits it would be 2147483648.
            const bool wide = target == T::Uint32 || target == T::Int64 || target == T::Uint64;
            const Atom expected = lowBits(target, wide ? row.via64 : row.via32);
            cases.push_back({target, Atom(row.value), expected});
            // The same value as a Float where a float holds it exactly.
            const auto f = static_cast<float>(row.value);
            // The comparison after the round trip drops values that a float would alter: 300.7 and
            // 2147483647.9 are skipped, while -1.5 and 1e10 are kept. NaN never equals itself, so
            // it needs the separate test to be included.
            if (static_cast<double>(f) == row.value || std::isnan(row.value)) {
                cases.push_back({target, Atom(f), expected});
            }
        }
    }
    // The generated rows must run silently too: a value out of range is an ordinary result here,
    // not a refused cast.
    checkCasts(cases);
    // Out-of-range and fractional values: wrap-around, truncation and the NaN result spelled out.
    checkCasts({
        {T::Uint8, Atom(300.7), Atom(uint8_t{44})},
        {T::Uint8, Atom(-1.5), Atom(uint8_t{255})},
        {T::Int16, Atom(1e10), Atom(int16_t{0})},
        {T::Uint32, Atom(3e9), Atom(uint32_t{3000000000u})},
        {T::Uint64, Atom(1e19), Atom(uint64_t{0x8000000000000000u})},
        {T::Int32, Atom(std::nanf("")), Atom(lo<int32_t>)},
    });
}

TEST(Cast, ToFloating)
{
    // Rounding is to nearest, with ties to the even neighbour. 2^24 + 1 lies halfway between two
    // floats and gives 2^24. 2^-150 is half the smallest float and goes to zero, while 0x1.8p-150
    // is three quarters of it and goes up. Beyond the float range the result is infinity. Widening
    // 0.1f to Double keeps the float's rounding error, so it differs from 0.1.
    checkCasts({
        {T::Float, Atom(int32_t{(1 << 24) + 1}), Atom(0x1p24f)},
        {T::Float, Atom(1e39), Atom(finf)},
        {T::Float, Atom(-1e39), Atom(-finf)},
        {T::Float, Atom("1e39"), Atom(finf)},
        {T::Float, Atom(0x1p128 - 0x1p104), Atom(std::numeric_limits<float>::max())}, // rounds down
        {T::Float, Atom(0x1p128 - 0x1p103), Atom(finf)},                              // the tie rounds up
        {T::Float, Atom(0x1p-150), Atom(0.0f)},
        {T::Float, Atom(0x1.8p-150), Atom(0x1p-149f)},
        {T::Float, Atom(0.1), Atom(0.1f)},
        {T::Float, Atom(int64_t{(int64_t{1} << 60) + 1}), Atom(0x1p60f)},
        {T::Double, Atom(hi<uint64_t>), Atom(0x1p64)},
        {T::Double, Atom(int64_t{(int64_t{1} << 53) + 1}), Atom(0x1p53)},
        {T::Double, Atom(0.1f), Atom(static_cast<double>(0.1f))},
        {T::Double, Atom('\xE9'), Atom(-23.0)},
        {T::Double, Atom(u'\xFFFF'), Atom(65535.0)},
        {T::Double, Atom(hi<uint32_t>), Atom(4294967295.0)},
        {T::Float, Atom(true), Atom(1.0f)},
        {T::Double, Atom(std::nanf("")), Atom(std::nan(""))},
    });
}

TEST(Cast, TextToNumbers)
{
    // Unreadable text is not handled alike for all targets: Int8, Int16 and Int32 give 0, while
    // Int64, the unsigned types and the floating types give the same result as an Empty source,
    // and Bool gives Empty. Readable numbers wrap as usual, so "300" as Int8 is 44. For Bool a
    // fraction is cut off before the test: "0.5" is false, while "-1.5" counts as -1 and is true.
    checkCasts({
        {T::Int8, Atom("abc"), Atom(int8_t{0})},
        {T::Int16, Atom("abc"), Atom(int16_t{0})},
        {T::Int32, Atom("abc"), Atom(int32_t{0})},
        {T::Int64, Atom("abc"), Atom(lo<int64_t>)},
        {T::Uint8, Atom("abc"), Atom(uint8_t{255})},
        {T::Uint16, Atom(u"abc"), Atom(uint16_t{65535})},
        {T::Uint32, Atom("abc"), Atom(hi<uint32_t>)},
        {T::Uint64, Atom("abc"), Atom(hi<uint64_t>)},
        {T::Double, Atom("abc"), Atom(-inf)},
        {T::Float, Atom(u"abc"), Atom(-finf)},
        {T::Bool, Atom("abc"), Atom()},
        {T::Bool, Atom(u"abc"), Atom()},
        {T::Int8, Atom("300"), Atom(int8_t{44})},
        {T::Int8, Atom(u"300"), Atom(int8_t{44})},
        {T::Uint16, Atom("-1"), Atom(uint16_t{65535})},
        {T::Int32, Atom("2.9"), Atom(int32_t{2})},
        {T::Int64, Atom("0x1b"), Atom(int64_t{27})},
        {T::Bool, Atom("TRUE"), Atom(true)},
        {T::Bool, Atom(u"false"), Atom(false)},
        {T::Bool, Atom("0.5"), Atom(false)},
        {T::Bool, Atom("-1.5"), Atom(true)},
        {T::Bool, Atom("2"), Atom(true)},
        {T::Double, Atom("1e5"), Atom(100000.0)},
        {T::Float, Atom("7"), Atom(7.0f)},
        // A text atom without text reads as the empty text of the number parser.
        {T::Int8, nullText8, Atom(int8_t{0})},
        {T::Uint32, nullText16, Atom(uint32_t{0})},
        {T::Double, nullText8, Atom(0.0)},
        {T::Bool, nullText8, Atom(false)},
    });
}

TEST(Cast, TextToCharacters)
{
    // The first code unit of the text is taken, even a lone surrogate, and an empty or null text
    // gives the zero character. Wide text to Char8 keeps the low byte, so U+20AC becomes 0xAC.
    // That is not the byte 0x80 which the same character gets when cast to String8.
    checkCasts({
        {T::Char8, Atom("xyz"), Atom('x')},
        {T::Char8, Atom(""), Atom('\0')},
        {T::Char8, nullText8, Atom('\0')},
        {T::Char8, Atom(u"\x20AC"), Atom('\xAC')},
        {T::Char8, nullText16, Atom('\0')},
        {T::Char16, Atom(u"ab"), Atom(u'a')},
        {T::Char16, Atom(u"\xD800"), Atom(u'\xD800')},
        {T::Char16, nullText16, Atom(u'\0')},
    });
    // Narrow text to Char16 is refused, unlike the other three pairings. The message shows the
    // zero character of the target as a real NUL byte, so the string is built with its explicit
    // length of 37; without it, construction would stop at that byte and lose the rest.
    checkCasts({{T::Char16, Atom("x"), Atom()}}, std::string("Invalid: Cast(Char16: \0, String8: x)\n", 37));
}

TEST(Cast, TextsOfValues)
{
    // Floating values print with six significant digits and an exponent of at least three digits,
    // so 1234567.0 becomes 1.23457e+006. Wide to narrow text maps U+20AC to the byte 0x80 and
    // writes a character without a byte, such as U+4E2D, as &#x4E2D;. Narrow to wide text reverses
    // both. A single Char8 follows another rule: '\x80' becomes U+0080 by its byte value, not
    // U+20AC. A zero character gives an empty text.
    checkCasts({
        {T::String8, Atom(1234567.0), Atom("1.23457e+006")},
        {T::String8, Atom(1234567.0f), Atom("1.23457e+006")},
        {T::String8, Atom(0.1), Atom("0.1")},
        {T::String8, Atom(100000.0), Atom("100000")},
        {T::String8, Atom(1e-5), Atom("1e-005")},
        {T::String8, Atom(-2.5f), Atom("-2.5")},
        {T::String8, Atom(-inf), Atom("-inf")},
        {T::String8, Atom(std::nan("")), Atom("nan")},
        {T::String8, Atom(true), Atom("true")},
        {T::String8, Atom(false), Atom("false")},
        {T::String8, Atom(int8_t{-5}), Atom("-5")},
        {T::String8, Atom(uint8_t{200}), Atom("200")},
        {T::String8, Atom(lo<int64_t>), Atom("-9223372036854775808")},
        {T::String8, Atom(hi<uint64_t>), Atom("18446744073709551615")},
        {T::String8, Atom('\xE9'), Atom("\xE9")},
        {T::String8, Atom('\0'), Atom("")},
        {T::String8, Atom(u'\x20AC'), Atom("\x80")},
        {T::String8, Atom(u'\x4E2D'), Atom("&#x4E2D;")},
        {T::String8, Atom(u'A'), Atom("A")},
        {T::String8, Atom(u'\0'), Atom("")},
        {T::String8, Atom(u"w\x4E2D"), Atom("w&#x4E2D;")},
        {T::String8, nullText16, Atom("")},
        {T::StringUtf16, Atom(true), Atom(u"true")},
        {T::StringUtf16, Atom(int8_t{-5}), Atom(u"-5")},
        {T::StringUtf16, Atom(1234567.0), Atom(u"1.23457e+006")},
        {T::StringUtf16, Atom('\xE9'), Atom(u"\x00E9")},
        {T::StringUtf16, Atom('\x80'), Atom(u"\x0080")},
        {T::StringUtf16, Atom('\0'), Atom(u"")},
        {T::StringUtf16, Atom(u'\x4E2D'), Atom(u"\x4E2D")},
        {T::StringUtf16, Atom(u'\0'), Atom(u"")},
        {T::StringUtf16, Atom("a\x80&#x4E2D;"), Atom(u"a\x20AC\x4E2D")},
        {T::StringUtf16, nullText8, Atom(u"")},
    });
}

TEST(Cast, SameTypeCopies)
{
    checkCasts({
        {T::String8, Atom("abc"), Atom("abc")},
        {T::StringUtf16, Atom(u"abc"), Atom(u"abc")},
        {T::Double, Atom(-0.0), Atom(-0.0)},
        {T::Char16, Atom(u'\xFFFF'), Atom(u'\xFFFF')},
    });
    // A null text must survive the copy as null; turning it into "" would erase a distinction that
    // the caller can see through text8().
    const Atom copy = Atom::cast(T::String8, nullText8);
    EXPECT_EQ(copy.getType(), T::String8);
    EXPECT_EQ(copy.text8(), nullptr);
    const Atom source("abc");
    const Atom other = Atom::cast(T::String8, source);
    // EXPECT_NE on two char pointers compares addresses, not characters. The copy must have a
    // buffer of its own, even though both texts read "abc".
    EXPECT_NE(other.text8(), source.text8());
}

TEST(Cast, Blobs)
{
    const uint8_t bytes[] = {0x01, 0xAB};
    // The length is counted in bits, so 16 covers both bytes; the messages below show the same
    // number in blob<16>.
    const Atom blob{Bit::Buffer(bytes, 0, 16)};
    checkCasts({
        {T::String8, blob, Atom("01 AB")},
        {T::StringUtf16, blob, Atom(u"01 AB")},
        {T::String8, Atom::prototype(T::Blob), Atom("")},
    });
    // These refusals start with "Undefined:", not "Invalid:", and the type name is part of the
    // exact text. Each message shows the target's default atom first, such as int: 0 or an empty
    // blob<0>, and then the source. Blob bits print lowest first: 0x01 as 10000000 and 0xAB as
    // 11010101.
    const std::string undefined = "Undefined: struct Lang::`anonymous namespace'::Cast<void,void>(";
    checkCasts({{T::Int32, blob, Atom()}}, undefined + "int: 0, blob<16>: 10000000 11010101)\n");
    // A Blob is the exception to the same-type copy: casting one to Blob is refused like any other
    // cast to that target.
    checkCasts({{T::Blob, blob, Atom()}}, undefined + "blob<0>: , blob<16>: 10000000 11010101)\n");
    checkCasts({{T::Blob, Atom(int32_t{7}), Atom()}}, undefined + "blob<0>: , int: 7)\n");
}

// The value set {min, -1, 0, 1, max, NaN, +-0, +-inf, 300.7, -1.5, 1e10, 1e19, 3e9} through
// every number rule class: the integer rule (widening by the source's own signedness, then the
// target's low bits), the not-zero rule and the to-floating rule for every source type, and
// the text of each value as String8 and StringUtf16. The expected integers come from the C++
// conversions that the rules name; the texts are written out by hand.

struct Source {
    Atom atom;
    // Decides which number the expectations are computed from: real for floating sources, bits for
    // the others.
    bool isFloating;
    int64_t bits; // integer sources: the value widened by the source's signedness
    // For integers the expected results are derived from bits, since a double cannot hold them
    // all: the Int64 maximum, 2^63 - 1, would already read as 2^63.
    double real;  // every source: its value (exact for the integers that need it)
    const char* text;
};

template<class V>
Source integerSource(V v, const char* text)
{
    // Signed values are sign-extended and unsigned ones zero-extended, so int8_t -1 gives -1 and
    // uint8_t 255 gives 255. The Uint64 maximum also ends up as -1: its bit pattern is right but
    // its sign is not, which the user of bits has to undo by looking at the atom's type.
    const int64_t bits = std::is_signed_v<V> ? static_cast<int64_t>(v) : static_cast<int64_t>(static_cast<uint64_t>(v));
    return {Atom(v), false, bits, static_cast<double>(v), text};
}

Source floatingSource(double v, const char* text)
{
    return {Atom(v), true, 0, v, text};
}

// Kept apart from floatingSource because the parameter type decides the atom: a float passed to
// that function would be converted and tested as a Double.
Source floatSource(float v, const char* text)
{
    return {Atom(v), true, 0, v, text};
}

std::vector<Source> valueSet()
{
    // Bool and character rows are written out because their text is not their number: Char8 '1'
    // has the value 49 but the text "1". Writing -128 for '\x80' also fixes the signed reading of
    // Char8 without relying on whether the platform's char is signed. Each text is the String8
    // form, so u'\xFFFF' appears as &#xFFFF;.
    return {
        {Atom(false), false, 0, 0.0, "false"},
        {Atom(true), false, 1, 1.0, "true"},
        integerSource(lo<int8_t>, "-128"),
        integerSource(int8_t{-1}, "-1"),
        integerSource(int8_t{0}, "0"),
        integerSource(int8_t{1}, "1"),
        integerSource(hi<int8_t>, "127"),
        integerSource(lo<int16_t>, "-32768"),
        integerSource(int16_t{-1}, "-1"),
        integerSource(hi<int16_t>, "32767"),
        integerSource(lo<int32_t>, "-2147483648"),
        integerSource(int32_t{-1}, "-1"),
        integerSource(int32_t{0}, "0"),
        integerSource(int32_t{1}, "1"),
        integerSource(hi<int32_t>, "2147483647"),
        integerSource(lo<int64_t>, "-9223372036854775808"),
        integerSource(int64_t{-1}, "-1"),
        integerSource(hi<int64_t>, "9223372036854775807"),
        integerSource(uint8_t{0}, "0"),
        integerSource(uint8_t{1}, "1"),
        integerSource(hi<uint8_t>, "255"),
        integerSource(hi<uint16_t>, "65535"),
        integerSource(uint16_t{1}, "1"),
        integerSource(uint32_t{0}, "0"),
        integerSource(hi<uint32_t>, "4294967295"),
        integerSource(uint64_t{1}, "1"),
        integerSource(hi<uint64_t>, "18446744073709551615"),
        {Atom('\x80'), false, -128, -128.0, "\x80"},
        {Atom('\xFF'), false, -1, -1.0, "\xFF"},
        {Atom('1'), false, 49, 49.0, "1"},
        {Atom(u'\xFFFF'), false, 0xFFFF, 65535.0, "&#xFFFF;"},
        {Atom(u'\x0001'), false, 1, 1.0, "\x01"},
        floatingSource(std::numeric_limits<double>::lowest(), "-1.79769e+308"),
        floatingSource(-1.0, "-1"),
        floatingSource(0.0, "0"),
        floatingSource(-0.0, "-0"),
        floatingSource(1.0, "1"),
        floatingSource(std::numeric_limits<double>::max(), "1.79769e+308"),
        floatingSource(std::nan(""), "nan"),
        floatingSource(inf, "inf"),
        floatingSource(-inf, "-inf"),
        floatingSource(300.7, "300.7"),
        floatingSource(-1.5, "-1.5"),
        floatingSource(1e10, "1e+010"),
        floatingSource(1e19, "1e+019"),
        floatingSource(3e9, "3e+009"),
        floatSource(std::numeric_limits<float>::lowest(), "-3.40282e+038"),
        floatSource(-0.0f, "-0"),
        floatSource(std::numeric_limits<float>::max(), "3.40282e+038"),
        floatSource(std::nanf(""), "nan"),
        floatSource(-finf, "-inf"),
        floatSource(300.7f, "300.7"),
        floatSource(1e10f, "1e+010"),
        floatSource(3e9f, "3e+009"),
    };
}

// The nearest float: C++ leaves a double beyond the float range undefined, the rule says infinity.
float nearestFloat(double v)
{
    // Only finite values are diverted: the largest double becomes infinity and the lowest one
    // negative infinity. NaN and the infinities fail the isfinite test and pass through the plain
    // conversion unchanged.
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
        return v < 0 ? -finf : finf;
    }
    return static_cast<float>(v);
}

std::u16string widened(const char* text)
{
    std::u16string wide;
    for (const char* p = text; *p; ++p) {
        // Going through unsigned char keeps the byte value. Where char is signed, converting
        // '\x80' directly would sign-extend it to 0xFF80 instead of 0x0080.
        wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
    }
    return wide;
}

TEST(Cast, ValueSetThroughEveryNumberRule)
{
    std::vector<Case> cases;
    // Each source adds a Bool, a Double, a Float and two text cases, and an integer or character
    // source ten more, one for each integer target.
    for (const Source& s : valueSet()) {
        // Not-zero: a NaN is not zero.
        cases.push_back({T::Bool, s.atom, Atom(s.isFloating ? !(s.real == 0.0) : s.bits != 0)});
        // To-floating: the nearest value of the target type.
        const bool wideUnsigned = s.atom.getType() == T::Uint64;
        // The Uint64 maximum is stored in bits as -1, so it is turned back into an unsigned number
        // first; otherwise the expected value would be -1.0 instead of 2^64.
        const double asDouble = s.isFloating   ? s.real
                                : wideUnsigned ? static_cast<double>(static_cast<uint64_t>(s.bits))
                                               : static_cast<double>(s.bits);
        // The float is computed straight from the integer, not from asDouble, so that the value is
        // rounded once. Rounding to double and then to float can end on a different neighbour.
        const float asFloat = s.isFloating   ? nearestFloat(s.real)
                              : wideUnsigned ? static_cast<float>(static_cast<uint64_t>(s.bits))
                                             : static_cast<float>(s.bits);
        cases.push_back({T::Double, s.atom, Atom(asDouble)});
        cases.push_back({T::Float, s.atom, Atom(asFloat)});
        // The integer rule for integer and character sources (the floating ones have their
        // own test above).
        if (!s.isFloating) {
            // The widened bits are cut to each target in turn: u'\xFFFF' has bits 65535, which
            // gives -1 for Int8 and Int16 but 65535 for Int32.
            for (T target : integerTargets) {
                cases.push_back({target, s.atom, lowBits(target, s.bits)});
            }
        }
        // Texts: the narrow form, and the wide form where it is the same characters (a Char8's
        // wide text is its byte value, a Char16's its own code unit).
        cases.push_back({T::String8, s.atom, Atom(s.text)});
        // A Char16 cannot use the widened narrow text, because that may be an escape: u'\xFFFF' is
        // &#xFFFF; as String8 but a single code unit as StringUtf16.
        if (s.atom.getType() == T::Char16) {
            cases.push_back({T::StringUtf16, s.atom, Atom(std::u16string(1, s.atom.getChar16()).c_str())});
        } else {
            cases.push_back({T::StringUtf16, s.atom, Atom(widened(s.text).c_str())});
        }
    }
    // All cases share one capture, so this run also proves that no cast in the value set prints a
    // message.
    checkCasts(cases);
}

} // namespace CastTest_test
