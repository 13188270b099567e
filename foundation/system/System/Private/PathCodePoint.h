// Code-point steps over path text. A surrogate pair is one code point of two units; an
// unpaired surrogate (possible in the wide build, which never narrows the text) is taken as
// a code point of one unit, so walking a path never fails.
#pragma once

#include "Xtl/StringCast.h"

#include <cstddef>
#include <string_view>

namespace System::Private {

struct PathCodePoint {
    Xtl::CodePoint value;
    size_t units;
};

inline PathCodePoint pathCodePointAt(std::u16string_view text, size_t pos)
{
    const char16_t unit = text[pos];
    if (unit >= 0xD800 && unit <= 0xDBFF && pos + 1 < text.size()) {
        const char16_t next = text[pos + 1];
        if (next >= 0xDC00 && next <= 0xDFFF) {
            return {0x10000 + ((Xtl::CodePoint(unit) - 0xD800) << 10) + (Xtl::CodePoint(next) - 0xDC00), 2};
        }
    }
    return {unit, 1};
}

} // namespace System::Private
