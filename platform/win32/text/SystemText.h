// Windows-1252, the code page of all narrow text: the text of the A entry points (window
// classes and titles, mutex names, program and folder paths) and the library's narrow strings.
// One fixed table converts it, never a locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The code point of one Windows-1252 byte. The five bytes the code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) become the code points of the same value, so every byte converts and
// converts back to itself.
char16_t ansiCodePoint(unsigned char byte) noexcept;
// The Windows-1252 byte of a code point, or -1 when the code page has none for it.
int ansiByte(uint32_t codePoint) noexcept;

// Windows-1252 -> UTF-16 (ansiCodePoint).
std::u16string fromAnsi(std::string_view bytes);

// UTF-16 -> Windows-1252. A character the code page cannot hold becomes '?'.
std::string toAnsi(std::u16string_view text);

} // namespace platform
