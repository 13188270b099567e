// Unicode character classes and case for the library's text: the tables of the platform
// (win32/text/CharClass.h), and the one case rule names compare by (win32/text/NameCase.h).
#pragma once

#include "Platform/Encoding.h"

#include "win32/text/CharClass.h"
#include "win32/text/NameCase.h"

#include <cstdint>
#include <type_traits>

namespace Xtl {

using CodePoint = Lang::Platform::CodePoint;
static_assert(std::is_same_v<CodePoint, platform::CodePoint>);

namespace CharClass = platform::CharClass;
using platform::caseEntry;
using platform::classOf;

inline bool isClass(uint32_t mask, CodePoint c) noexcept
{
    return (classOf(c) & mask) != 0;
}
inline bool isAlpha(CodePoint c) noexcept
{
    return isClass(CharClass::alpha, c);
}
inline bool isLower(CodePoint c) noexcept
{
    return isClass(CharClass::lower, c);
}
inline bool isSpace(CodePoint c) noexcept
{
    return isClass(CharClass::space, c);
}
inline bool isDigit(CodePoint c) noexcept
{
    return isClass(CharClass::digit, c);
}
// The capital c compares by in names (platform::nameCase): the same for every code point that
// differs from c only in case.
inline CodePoint toUpper(CodePoint c) noexcept
{
    return platform::nameCase(c);
}

} // namespace Xtl
