// UTF-8 <-> UTF-16, the codec of the operating-system boundary.
//
// Inside the program text is Windows-1252 (narrow) or UTF-16; file names, the environment and
// program arguments reach Linux as UTF-8. These functions are the only place where the two
// meet. They never consult the locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The replacement character that stands for text that cannot be converted.
constexpr char32_t replacementCharacter = 0xFFFD;

// Appends the UTF-8 form of one code point. A value above U+10FFFF or in the surrogate range
// is written as U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);

// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

// UTF-16 -> UTF-8, refusing text with an unpaired surrogate (no answer), for the places where a
// substitution would name something else (a file name handed to the system).
std::optional<std::string> toUtf8Strict(std::u16string_view text);

// UTF-8 -> UTF-16. Every ill-formed sequence becomes one U+FFFD per maximal ill-formed
// subpart (the substitution the Unicode standard recommends): overlong forms, encoded
// surrogates, values above U+10FFFF, stray continuation bytes and truncated sequences.
std::u16string fromUtf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// The bytes as a message shows them: well-formed UTF-8 is kept, and each byte of an ill-formed
// subpart and of an ASCII control character is written as \xHH, so that a name that is no text
// is seen as it is ("out\xFF\xFE.img") and a message stays one line.
std::string escapedText(std::string_view bytes);

} // namespace platform
