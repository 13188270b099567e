/*
 * Turns narrow or UTF-16 text into a typed atom: empty, truth value, character, number or, failing
 * these, the text itself. Both parse overloads run the same template and assign its result to the
 * atom. The tests run in a fixed order and the first match decides.
 */
#include "Lang/Atom.h"
#include "Lang/ParsedNumber.h"

#include "Xtl/CharClass.h"
#include "Xtl/StringUtil.h"

namespace Lang {

namespace {

// The smallest signed type whose range, without its lowest and its highest value, holds v.
Atom integerAtom(int64_t v)
{
    // 127 becomes Int16, and so does -128, which is the no-value constant of Int8.
    if (v >= -127 && v <= 126) {
        return Atom(static_cast<int8_t>(v));
    }
    if (v >= -32767 && v <= 32766) {
        return Atom(static_cast<int16_t>(v));
    }
    if (v >= -2147483647 && v <= 2147483646) {
        return Atom(static_cast<int32_t>(v));
    }
    return Atom(v);
}

template<class String>
Atom parsed(const String& text)
{
    using Unit = typename String::value_type;
    if (text.empty()) {
        return Atom();
    }
    if (isWordIgnoringCase(text.c_str(), "true")) {
        return Atom(true);
    }
    if (isWordIgnoringCase(text.c_str(), "false")) {
        return Atom(false);
    }
    const String trimmed = Xtl::trim(text);
    // A lone digit goes on to the number parser, so "7" gives Int8 7 while "x" gives a character.
    if (trimmed.size() == 1 && !Xtl::isDigit(firstCodePoint(trimmed))) {
        return Atom(trimmed[0]);
    }
    ParsedNumber number;
    const Unit* end = trimmed.c_str() + trimmed.size();
    const Unit* stop = trimmed.c_str();
    parseNumber(trimmed.c_str(), end, number, &stop);
    // Unparsed characters make the whole input text, and the untrimmed form is kept: " 12 apples "
    // keeps its outer blanks.
    if (stop != end) {
        return Atom(text.c_str());
    }
    switch (number.getKind()) {
    case AtomType::Int64: return integerAtom(number.toInt64());
    case AtomType::Double: return Atom(number.toDouble());
    default: return Atom();
    }
}

} // namespace

Atom& Atom::parse(const std::string& text)
{
    return *this = parsed(text);
}

Atom& Atom::parse(const std::u16string& text)
{
    return *this = parsed(text);
}

} // namespace Lang
