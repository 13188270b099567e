// A string table carried in a section of a library's file, so that the library can be read as a
// data file (LoadLibraryExW with LOAD_LIBRARY_AS_DATAFILE) without loading or running it, as a
// resource-only library is. LoadStringW then reads it through the data file's handle.
//
//     static constexpr platform::resources::StringEntry texts[] = {{2001, u"..."}, {2002, u"..."}};
//     ZELK_STRING_SECTION(texts);
//
// Layout of the section ".zelk.strings": "ZSTR", the count (32 bits), then for each entry its id
// and its length in UTF-16 units (32 bits each) and the units; numbers little-endian.
#pragma once

#include "win32/modules/Resources.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::resources {

inline constexpr char stringSectionName[] = ".zelk.strings";

template<size_t N>
constexpr size_t stringSectionSize(const StringEntry (&entries)[N])
{
    size_t size = 8;
    for (const StringEntry& entry : entries) {
        size += 8 + 2 * entry.text.size();
    }
    return size;
}

template<size_t Size, size_t N>
constexpr std::array<unsigned char, Size> encodeStringSection(const StringEntry (&entries)[N])
{
    std::array<unsigned char, Size> out{};
    size_t at = 0;
    auto put32 = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out[at++] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    for (char c : {'Z', 'S', 'T', 'R'}) {
        out[at++] = static_cast<unsigned char>(c);
    }
    put32(static_cast<uint32_t>(N));
    for (const StringEntry& entry : entries) {
        put32(entry.id);
        put32(static_cast<uint32_t>(entry.text.size()));
        for (char16_t unit : entry.text) {
            out[at++] = static_cast<unsigned char>(unit);
            out[at++] = static_cast<unsigned char>(unit >> 8);
        }
    }
    return out;
}

// The entries of a section's bytes; false for bytes that are no such table.
bool decodeStringSection(const unsigned char* bytes, size_t size,
                         std::vector<std::pair<UINT, std::u16string>>& entries);

} // namespace platform::resources

#define ZELK_STRING_SECTION(entries)                                                                                   \
    [[gnu::used, gnu::section(".zelk.strings")]] const auto zelkStringSection =                                        \
        ::platform::resources::encodeStringSection<::platform::resources::stringSectionSize(entries)>(entries)
