// Splitting a path into drive, folder, name and extension, and making one from those parts,
// by the rules of the C run-time library's wide split and make functions, on UTF-16 text of
// any length (no fixed buffers, no 260-character limit).
//
// Splitting:
//   - drive: the first two characters when the second is ':' ("C:"), else empty;
//   - folder: from after the drive up to and including the last separator ('\' or '/');
//   - extension: from the last '.' of what follows the folder (".txt"), else empty;
//   - name: what lies between the folder and the extension.
// So "C:\a\b.c.txt" is {"C:", "\a\", "b.c", ".txt"}, and ".profile" is {"", "", "", ".profile"}.
//
// Making: the drive's first character and ':' when the drive is not empty; the folder, with a
// '\' added when it does not end in a separator; the name; the extension, with a '.' put in
// front when it does not start with one. Empty parts add nothing.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct PathParts {
    std::u16string drive;
    std::u16string folder;
    std::u16string name;
    std::u16string extension;
};

PathParts splitPath(std::u16string_view path);
std::u16string makePath(std::u16string_view drive, std::u16string_view folder, std::u16string_view name,
                        std::u16string_view extension);

} // namespace platform
