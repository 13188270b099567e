/*
 * Finds the arguments that are not well-formed UTF-8 and reports them: one function builds the
 * text, the other writes it to standard error and takes non-empty text as the sign to refuse.
 */
#include "win32/process/Arguments.h"

#include "win32/text/Utf8.h"

#include <cstdio>

namespace platform {

std::string nonUtf8ArgumentLines(std::string_view program, int argc, const char* const* argv)
{
    std::string lines;
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as empty text, since a string_view must not be built from a null
        // pointer.
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (!isValidUtf8(argument)) {
            lines.append(program).append(": refused argument \"").append(escapedText(argument));
            lines.append("\": not UTF-8 text (names are read as UTF-8)\n");
        }
    }
    return lines;
}

bool refuseNonUtf8Arguments(std::string_view program, int argc, const char* const* argv)
{
    const std::string lines = nonUtf8ArgumentLines(program, argc, argv);
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    std::fflush(stderr);
    return !lines.empty();
}

} // namespace platform
