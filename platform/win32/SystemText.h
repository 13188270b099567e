// The narrow text of the A entry points (window classes and titles, mutex names, program and
// folder paths): Windows-1252 bytes, converted with one fixed table, never through a locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Windows-1252 -> UTF-16. The five bytes the code page leaves undefined become the code points
// of the same value.
std::u16string fromAnsi(std::string_view bytes);

// UTF-16 -> Windows-1252. A character the code page cannot hold becomes '?'.
std::string toAnsi(std::u16string_view text);

} // namespace platform
