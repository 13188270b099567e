// The Windows path grammar that System::Path is built on: separators, the volume letter,
// the characters a path may not hold, the trimming and unquoting of given text, and the
// case-insensitive comparison.
#pragma once

#include "Lang/String.h"
#include "Xtl/StringCast.h"

#include <string_view>

namespace System::Win32 {

class PathTraits {
public:
    using CodePoint = Xtl::CodePoint;

    // Both the backslash and the slash separate components.
    static bool isSeparator(CodePoint c) { return c == u'\\' || c == u'/'; }
    // The separator a path is written with.
    static char16_t preferredSeparator() { return u'\\'; }
    static bool isVolumeSeparator(CodePoint c) { return c == u':'; }
    // A letter that names a volume: any alphabetic code point of the class table.
    static bool isVolumeLetter(CodePoint c);

    // The characters no component may hold (the NUL included).
    static std::u16string_view invalidChars();
    static bool isValidChar(CodePoint c);
    // The message for a character of invalidChars(); the control characters are spelled
    // out with a backslash ("\r\n\b\0" as eight characters).
    static const char* invalidCharsMsg();

    // Removes surrounding white space and one quote at either end. In the narrow build the
    // text makes a round trip through narrow text, so a character reference in it becomes
    // the character it names.
    static Xtl::WString normalize(const Xtl::WString& text);

    // Compares code point by code point, lower-case letters folded to upper case; answers
    // the difference of the first differing pair, else the difference of the lengths.
    static int compare(std::u16string_view a, std::u16string_view b);
};

} // namespace System::Win32
