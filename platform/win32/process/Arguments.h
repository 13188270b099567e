// The programs' arguments at the boundary. Every program reads its arguments as UTF-8 (names of
// files and devices among them); an argument that is not well-formed UTF-8 cannot be read
// without changing it, and a changed name would name another file, so the programs refuse it
// before they do anything.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// One line for each argument after the program's path that is not well-formed UTF-8, shown
// escaped: `<program>: refused argument "out\xFF\xFE.img": not UTF-8 text (names are read as
// UTF-8)`; empty when every argument is UTF-8.
std::string nonUtf8ArgumentLines(std::string_view program, int argc, const char* const* argv);
// Writes those lines on standard error; true when there was one (the program then ends with 2).
bool refuseNonUtf8Arguments(std::string_view program, int argc, const char* const* argv);

} // namespace platform
