// Reading the small text files that describe devices (sysfs attributes, the kernel's tables,
// a directory source's notes), never waiting on what is no regular file; and whether a path is
// a folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::devices {

// The text of a regular file, at most limit bytes; nothing when it is missing, unreadable or
// no regular file (a FIFO or a device is never waited on).
std::optional<std::string> readSmallText(const std::string& path, size_t limit);
// Without blanks, tabs and line ends at either end.
std::string_view trimmedText(std::string_view text);
// Whether the path names a folder (a symbolic link followed).
bool isFolder(const std::string& path);

} // namespace platform::devices
