/*
 * Turns the kernel's text tables of mounts and swaps into records and undoes the escapes in their
 * paths and in udev's link names. Both parsers cut the text with forEachLine and fields, and
 * unescape a path after that split, since a blank restored earlier would look like a field
 * boundary. The functions keep no state and read no file: callers pass the text in and get owned
 * strings back.
 */
#include "devices/DiskTables.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::devices {
namespace {

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The blank-separated fields of a line.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        size_t end = line.find_first_of(" \t", start);
        out.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return out;
}

template<class Each>
void forEachLine(std::string_view text, Each each)
{
    // A last line without a newline is still passed on, and an empty line in the middle arrives as
    // an empty view; a final newline adds no further line.
    while (!text.empty()) {
        size_t end = text.find('\n');
        each(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

bool decimal(std::string_view text, uint32_t limit, uint32_t& value)
{
    // Ten digits cover the whole uint32_t range and cannot overflow the 64-bit sum, so the limit
    // test below sees the true number. On failure value stays untouched.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > limit) {
        return false;
    }
    value = uint32_t(v);
    return true;
}

} // namespace

std::string unescapeOctal(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
            isOctal(text[i + 3])) {
            int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. "\777" would give 511, which no byte
            // holds, so its characters are copied as they stand.
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string unescapeUdevName(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "\x20" gives 2 * 16 + 0 = 32; a cut-off or non-hex escape is copied literally.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0 &&
            hexValue(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3])));
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<MountEntry> parseMountInfo(std::string_view text)
{
    std::vector<MountEntry> out;
    forEachLine(text, [&](std::string_view line) {
        std::vector<std::string_view> f = fields(line);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        auto separator = std::find(f.begin(), f.end(), std::string_view("-"));
        // The separator's index varies with the number of optional fields, but cannot be below 6.
        // From it on, the mark, the type and the source must be there, as separator[2] is read
        // below.
        if (f.size() < 6 || separator == f.end() || separator - f.begin() < 6 || f.end() - separator < 3) {
            return;
        }
        MountEntry entry;
        std::string_view numbers = f[2];
        size_t colon = numbers.find(':');
        entry.hasNumbers = colon != std::string_view::npos && decimal(numbers.substr(0, colon), 0xFFF, entry.major) &&
                           decimal(numbers.substr(colon + 1), 0xFFFFF, entry.minor);
        entry.mountPoint = unescapeOctal(f[4]);
        entry.source = unescapeOctal(separator[2]);
        out.push_back(std::move(entry));
    });
    return out;
}

std::vector<SwapEntry> parseSwaps(std::string_view text)
{
    std::vector<SwapEntry> out;
    bool header = true;
    forEachLine(text, [&](std::string_view line) {
        // True for the first line alone, which drops the column titles.
        if (std::exchange(header, false)) {
            return;
        }
        std::vector<std::string_view> f = fields(line);
        if (f.size() >= 2) {
            out.push_back(SwapEntry{unescapeOctal(f[0]), std::string(f[1])});
        }
    });
    return out;
}

} // namespace platform::devices
