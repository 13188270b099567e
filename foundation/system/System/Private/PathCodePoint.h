// Code-point steps over path text. A surrogate pair is one code point of two units; an
// unpaired surrogate (possible in the wide build, which never narrows the text) is taken as
// a code point of one unit, so walking a path never fails.
#pragma once

#include "win32/text/NameCase.h"

#include <cstddef>
#include <string_view>

namespace System::Private {

using PathCodePoint = platform::TextCodePoint;

inline PathCodePoint pathCodePointAt(std::u16string_view text, size_t pos)
{
    return platform::codePointAt(text, pos);
}

} // namespace System::Private
