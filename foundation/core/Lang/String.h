// The library's string types.
//
// Narrow text is Windows-1252 bytes; a character that Windows-1252 cannot hold is kept
// as a hexadecimal character reference ("&#x4E2D;"). It is never UTF-8. UTF-16 text is
// char16_t. The eMMC program builds the library with ZELK_WIDE_STRING=1, which makes
// Lang::String UTF-16; the same sources serve both builds.
#pragma once

#include <string>

namespace Lang {

using Char8 = char;
using Char16 = char16_t;
using String8 = std::string;
using StringUtf16 = std::u16string;

#if ZELK_WIDE_STRING
using Char = Char16;
using String = StringUtf16;
#else
using Char = Char8;
using String = String8;
#endif

} // namespace Lang

namespace Xtl {
// Every "standard wide string" of the library: UTF-16 code units.
using WString = std::u16string;
} // namespace Xtl
