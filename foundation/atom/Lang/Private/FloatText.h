// Floating-point text as the library writes it: printf's conversions with an exponent of at
// least three digits ("1.23457e+006"), and infinities and NaN spelled "inf", "-inf" and
// "nan" ("INF", "-INF", "NAN" for the upper-case conversions; a NaN never shows a sign).
#pragma once

#include <iosfwd>
#include <string>

namespace Lang {

// One value through "%[+][#].*<conversion>"; conversion is one of f F e E g G a A (anything
// else is taken as g). A negative precision means none: 6 digits, or all of them for a, A.
std::string formatDouble(double value, char conversion, int precision, bool showSign = false, bool alternate = false);

// The value as the stream's floating insertion writes it (its floatfield, uppercase, showpos,
// showpoint, precision, width, fill and adjustfield flags), in the spelling above. The
// stream's width is reset to 0, as every formatted insertion does.
std::ostream& insertDouble(std::ostream& stream, double value);
std::wostream& insertDouble(std::wostream& stream, double value);

} // namespace Lang
