// Unicode character classes and case, from the tables generated out of the Unicode Character
// Database (scripts/make_unicode_tables.py; code points assigned in Unicode 5.2). Code points
// beyond U+2FA1D are in no class and are their own case. How names compare without regard to
// case is win32/text/NameCase.h.
#pragma once

#include <cstdint>

namespace platform {

// One Unicode code point.
using CodePoint = uint32_t;

namespace CharClass {
constexpr uint32_t control = 0x001;          // general category Cc
constexpr uint32_t punctuation = 0x002;      // categories P*
constexpr uint32_t symbol = 0x004;           // categories S*
constexpr uint32_t digit = 0x008;            // category Nd
constexpr uint32_t space = 0x010;            // White_Space
constexpr uint32_t hexDigit = 0x020;         // Hex_Digit
constexpr uint32_t math = 0x040;             // Math
constexpr uint32_t alpha = 0x080;            // Alphabetic
constexpr uint32_t lower = 0x100;            // Lowercase
constexpr uint32_t upper = 0x200;            // Uppercase
constexpr CodePoint lastCodePoint = 0x2FA1D; // the tables cover U+0000..U+2FA1D
} // namespace CharClass

// The class-table entry of c (0 beyond the table).
uint32_t classOf(CodePoint c) noexcept;
// The case-table entry of c: for a lower-case letter its upper-case counterpart, for an
// upper-case letter its lower-case counterpart (with the few folding rows of the table);
// c itself where the table holds no mapping or c lies beyond it.
CodePoint caseEntry(CodePoint c) noexcept;

} // namespace platform
