/*
 * Reduces a source path to its last component and formats it with the line number as a bounded
 * error text.
 */
#include "ExcpMobileIdContainer.h"

#include <string_view>

namespace {
// The text fits a buffer of 80 characters with its terminating NUL.
constexpr size_t textMax = 79;
} // namespace

CExcpMobileIdContainer::CExcpMobileIdContainer(const char* path, uint32_t line) : line(line)
{
    if (!path) {
        return;
    }
    std::string_view name(path);
    // Either slash or a drive colon ends the prefix: "C:\src/Unit" leaves "Unit".
    size_t cut = name.find_last_of("\\/:");
    if (cut != std::string_view::npos) {
        name.remove_prefix(cut + 1);
    }
    file.assign(name);
}

std::string CExcpMobileIdContainer::text() const
{
    std::string out = file + "(" + std::to_string(line) + ")";
    // A long name costs the end of the text, line number first.
    if (out.size() > textMax) {
        out.resize(textMax);
    }
    return out;
}
