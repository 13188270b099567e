// Atom text: the input as a narrow (Windows-1252) text and as UTF-16 units, parsed the ways the
// library parses text (Atom::parse, the number parser and its front-ends, the per-type forms,
// Cast from a text atom to every type code), and everything that parses printed and formatted
// through a handful of print formats, narrow and wide.
//
// Checked besides the sanitizers:
//   - the narrow and the UTF-16 parsers agree on ASCII text without character references
//     (kind, value, characters read);
//   - a parsed atom's text parses back to an equal atom: the same type and value for Bool,
//     the integers, the characters and the texts; for a finite Double the text of its 17
//     significant digits parses back to the same number;
//   - UTF-16 text without "&" survives narrowing and widening.
#include "FuzzSupport.h"

#include "Lang/Atom.h"
#include "Lang/FormatSpec.h"
#include "Lang/ParsedNumber.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

using Lang::Atom;
using Lang::AtomType;

namespace {

constexpr AtomType integerTypes[] = {AtomType::Int8, AtomType::Int16, AtomType::Int32, AtomType::Int64};

bool isInteger(AtomType type)
{
    for (AtomType t : integerTypes) {
        if (t == type) {
            return true;
        }
    }
    return false;
}

std::string describe(const Atom& atom)
{
    std::ostringstream out;
    Atom::narrowPrinterTable[atom.typeIndex()](out, atom, true);
    return out.str();
}

// Same type code and, for that type, the same value.
bool sameAtom(const Atom& a, const Atom& b)
{
    if (a.getType() != b.getType()) {
        return false;
    }
    switch (a.getType()) {
    case AtomType::Empty: return true;
    case AtomType::String8: return a.toString8() == b.toString8();
    case AtomType::StringUtf16: return a.toStringUtf16() == b.toStringUtf16();
    case AtomType::Double: {
        const double x = a.payload<AtomType::Double>();
        const double y = b.payload<AtomType::Double>();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    default: return a.payloadAs<uint64_t>() == b.payloadAs<uint64_t>(); // set payloads are zero-filled
    }
}

// The print formats every parsed atom goes through.
template<class CharT>
void setUp(Lang::FormatSpec<CharT>& spec, int which)
{
    switch (which) {
    case 0: break;
    case 1:
        spec.flags = Xtl::Ios::hex | Xtl::Ios::showbase | Xtl::Ios::uppercase;
        spec.keepLeadingZeros = true;
        break;
    case 2:
        spec.flags = Xtl::Ios::oct | Xtl::Ios::showbase;
        spec.precision = -12;
        break;
    case 3:
        spec.binary = true;
        spec.flags = Xtl::Ios::showbase;
        spec.precision = -20;
        spec.width = 40;
        break;
    case 4:
        spec.centre = true;
        spec.width = 17;
        spec.fill = '*';
        spec.flags = Xtl::Ios::boolalpha | Xtl::Ios::showpos;
        break;
    case 5:
        spec.flags = Xtl::Ios::scientific | Xtl::Ios::uppercase | Xtl::Ios::showpoint;
        spec.precision = 3;
        break;
    default:
        spec.flags = Xtl::Ios::fixed | Xtl::Ios::left;
        spec.precision = 40;
        spec.width = 9;
        spec.fill = 0xE9;
        break;
    }
}
constexpr int specCount = 7;

void printAll(const Atom& atom, int firstSpec, int specs)
{
    std::ostringstream narrow;
    std::wostringstream wide;
    atom.print(narrow);
    atom.print(wide);
    atom.printTyped(wide);
    Atom::narrowPrinterTable[atom.typeIndex()](narrow, atom, true);
    narrow << std::hex;
    atom.print(narrow);
    for (int i = 0; i < specs; ++i) {
        Lang::FormatSpec<char> narrowSpec;
        setUp(narrowSpec, (firstSpec + i) % specCount);
        narrowSpec.stream = &narrow;
        atom.format(narrowSpec);
        Lang::FormatSpec<wchar_t> wideSpec;
        setUp(wideSpec, (firstSpec + i) % specCount);
        wideSpec.stream = &wide;
        atom.format(wideSpec);
    }
}

// Runs a step on UTF-16 text, which may hold a lone surrogate: narrowing it is refused with one
// of the three named errors, and nothing else is thrown.
template<class Step>
void allowingLoneSurrogates(Step step)
{
    try {
        step();
    } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
        Fuzz::check(message == "Unpaired UTF-16 low-surrogate" || message == "Unpaired UTF-16 high-surrogate" ||
                        message == "Incomplete UTF-16 surrogate pair",
                    "an unexpected refusal", message);
    }
}

// Every type code from the text atom, through Cast, printed with one of the formats.
template<class String>
void castToEveryType(const String& text)
{
    const Atom source(text);
    for (int32_t code = -1; code <= 16; ++code) {
        allowingLoneSurrogates([&] {
            const Atom cast = Atom::cast(static_cast<AtomType>(code), source);
            printAll(cast, code + 1, 1);
        });
    }
}

template<class Unit>
void parseEveryWay(const Unit* text)
{
    Lang::ParsedNumber number;
    const Unit* stop = nullptr;
    Lang::parseNumber(text, nullptr, number, &stop);
    (void)Lang::parseInt64(text);
    (void)Lang::parseUint64(text);
    (void)Lang::parseDouble(text);
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f;
    double d;
    char c;
    Lang::parseValue(text, i8);
    Lang::parseValue(text, i16);
    Lang::parseValue(text, i32);
    Lang::parseValue(text, i64);
    Lang::parseValue(text, u8);
    Lang::parseValue(text, u16);
    Lang::parseValue(text, u32);
    Lang::parseValue(text, u64);
    Lang::parseValue(text, f);
    Lang::parseValue(text, d);
    Lang::parseValue(text, c);
}

// The atom's text parses back to an equal atom.
template<class String>
void checkRoundTrip(const String& given, const Atom& parsed)
{
    Atom again;
    switch (parsed.getType()) {
    case AtomType::Empty:
    case AtomType::Bool:
    case AtomType::Int8:
    case AtomType::Int16:
    case AtomType::Int32:
    case AtomType::Int64:
    case AtomType::Char8:
    case AtomType::Char16:
    case AtomType::String8:
    case AtomType::StringUtf16:
        if constexpr (std::is_same_v<String, std::string>) {
            again.parse(parsed.toString8());
        } else {
            again.parse(parsed.toStringUtf16());
        }
        Fuzz::check(sameAtom(parsed, again), "the text of a parsed atom parses back to another atom",
                    describe(parsed) + " -> " + describe(again));
        if (parsed.getType() == AtomType::String8 || parsed.getType() == AtomType::StringUtf16) {
            Fuzz::check(sameAtom(parsed, Atom(given)), "a text atom keeps the text as given", describe(parsed));
        }
        break;
    case AtomType::Double: {
        const double value = parsed.getDouble();
        if (!std::isfinite(value)) {
            break;
        }
        std::ostringstream digits;
        digits.precision(17);
        parsed.print(digits);
        again.parse(digits.str());
        Fuzz::check(again.getType() == AtomType::Double || isInteger(again.getType()),
                    "the digits of a Double parse as a number", digits.str() + " -> " + describe(again));
        Fuzz::check(again.getDouble() == value, "the digits of a Double parse back to its value",
                    digits.str() + " -> " + describe(again));
        break;
    }
    default: Fuzz::check(false, "the parser made a type it never makes", describe(parsed));
    }
}

// On ASCII text the two number parsers and the two atom parsers agree (narrow text without
// "&": there a character reference would stand for one character).
void checkTwins(const std::string& narrow)
{
    for (char c : narrow) {
        if (static_cast<uint8_t>(c) >= 0x80 || c == '&') {
            return;
        }
    }
    const std::u16string wide(narrow.begin(), narrow.end());
    Lang::ParsedNumber n, w;
    const char* narrowStop = narrow.c_str();
    const char16_t* wideStop = wide.c_str();
    Lang::parseNumber(narrow.c_str(), nullptr, n, &narrowStop);
    Lang::parseNumber(wide.c_str(), nullptr, w, &wideStop);
    const double nd = n.toDouble(), wd = w.toDouble();
    Fuzz::check(n.getKind() == w.getKind() && n.toInt64() == w.toInt64() && std::memcmp(&nd, &wd, sizeof nd) == 0 &&
                    narrowStop - narrow.c_str() == wideStop - wide.c_str(),
                "the narrow and UTF-16 number parsers differ", narrow);

    Atom a, b;
    a.parse(narrow);
    b.parse(wide);
    AtomType expected = a.getType();
    if (expected == AtomType::Char8) {
        expected = AtomType::Char16;
    }
    if (expected == AtomType::String8) {
        expected = AtomType::StringUtf16;
    }
    Fuzz::check(b.getType() == expected && a.getInt64() == b.getInt64() && a.toString8() == b.toString8(),
                "the narrow and UTF-16 atom parsers differ", describe(a) + " / " + describe(b));
}

void checkWideText(const std::u16string& wide)
{
    std::string narrow;
    try {
        narrow = Lang::narrowString(wide.c_str());
    } catch (const std::invalid_argument&) {
        return; // a lone surrogate: refused by name
    }
    if (wide.find(u'&') == std::u16string::npos) {
        Fuzz::check(Lang::widenString(narrow.c_str()) == Fuzz::untilNul(wide),
                    "UTF-16 text changed through narrowing and widening", narrow);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string narrow = Fuzz::bytes(data, size);
    const std::u16string wide = Fuzz::units(data, size);

    parseEveryWay(narrow.c_str());
    parseEveryWay(wide.c_str());
    (void)Lang::widenString(narrow.c_str());
    checkWideText(wide);

    Atom parsed;
    parsed.parse(narrow);
    printAll(parsed, 0, specCount);
    checkRoundTrip(Fuzz::untilNul(narrow), Atom().parse(Fuzz::untilNul(narrow)));
    checkTwins(Fuzz::untilNul(narrow));
    castToEveryType(narrow);

    Atom parsedWide(int32_t{5});
    try {
        parsedWide.parse(wide);
    } catch (const std::invalid_argument&) {
        // One lone surrogate: refused by name, the atom unchanged.
        Fuzz::check(parsedWide.getType() == AtomType::Int32, "a refused parse changed the atom");
    }
    allowingLoneSurrogates([&] { printAll(parsedWide, 0, specCount); });
    const std::u16string wideText = Fuzz::untilNul(wide);
    allowingLoneSurrogates([&] {
        Atom wideAtom;
        wideAtom.parse(wideText);
        checkRoundTrip(wideText, wideAtom);
    });
    castToEveryType(wide);
    return 0;
}
