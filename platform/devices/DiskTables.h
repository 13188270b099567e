// The text tables that say how disks are used, read as pure functions: the mount table
// (proc/self/mountinfo), the swap table (proc/swaps) and udev's encoded names
// (dev/disk/by-label).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::devices {

struct MountEntry {
    bool hasNumbers = false; // the major:minor field was readable
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string mountPoint; // unescaped
    std::string source;     // the mount source, unescaped ("/dev/sdb1")
};

struct SwapEntry {
    std::string path; // unescaped
    std::string type; // "partition", "file"
};

// Lines of mountinfo; malformed lines are passed over. Octal escapes (\040 for a blank,
// \011, \012, \134) are undone.
std::vector<MountEntry> parseMountInfo(std::string_view text);
// Lines of proc/swaps after its header.
std::vector<SwapEntry> parseSwaps(std::string_view text);
// The kernel's octal escapes of mount and swap tables.
std::string unescapeOctal(std::string_view text);
// udev's encoding of names ("My\x20Card" → "My Card").
std::string unescapeUdevName(std::string_view text);

} // namespace platform::devices
