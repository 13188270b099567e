// String tables that a shared library carries as plain data, so that a program may read them
// with LoadStringW after LoadLibraryExW(LOAD_LIBRARY_AS_DATAFILE), without running the library
// or binding anything from it (a library of texts only, such as the error texts of a component).
//
// The library declares each table once at namespace scope:
//
//     ZELK_DATA_FILE_STRINGS(agentTexts, {103, u"The operation was stopped."}, {104, u"..."});
//
// which puts the packed table into the library's ELF section ".zelk_strings". A packed table is:
// the magic "ZSTR", the entry count (32 bits), then for each entry its id (32 bits), its length in
// UTF-16 units (32 bits) and its units (16 bits each); every number little-endian, nothing
// aligned. The tables of several translation units follow one another in the section.
#pragma once

#include "win32/Resources.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace platform::resources {

inline constexpr char dataFileStringsSection[] = ".zelk_strings";
inline constexpr unsigned char dataFileStringsMagic[4] = {'Z', 'S', 'T', 'R'};

// The bytes of one packed table.
template<size_t Size>
struct PackedStrings {
    unsigned char bytes[Size];
};

consteval size_t packedStringsSize(std::initializer_list<StringEntry> entries)
{
    size_t size = 8;
    for (const StringEntry& entry : entries) {
        size += 8 + 2 * entry.text.size();
    }
    return size;
}

template<size_t Size>
consteval PackedStrings<Size> packStrings(std::initializer_list<StringEntry> entries)
{
    PackedStrings<Size> packed{};
    size_t at = 0;
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            packed.bytes[at++] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    for (unsigned char c : dataFileStringsMagic) {
        packed.bytes[at++] = c;
    }
    put(static_cast<uint32_t>(entries.size()), 4);
    for (const StringEntry& entry : entries) {
        put(entry.id, 4);
        put(static_cast<uint32_t>(entry.text.size()), 4);
        for (char16_t unit : entry.text) {
            put(unit, 2);
        }
    }
    return packed;
}

// The entries of the tables in a library file's section, in the order they were declared.
// ERROR_SUCCESS (no entries when the file has no such section); ERROR_BAD_EXE_FORMAT when the
// file is no ELF object of this machine's class or its section does not read as tables (cut
// short, a wrong magic, an id above 65535 or given twice); the error of reading the file.
DWORD readDataFileStrings(const std::string& nativePath, std::vector<std::pair<UINT, std::u16string>>& entries);

} // namespace platform::resources

#define ZELK_DATA_FILE_STRINGS(name, ...)                                                                             \
    [[gnu::used, gnu::section(".zelk_strings")]] constexpr auto name =                                                 \
        ::platform::resources::packStrings<::platform::resources::packedStringsSize({__VA_ARGS__})>({__VA_ARGS__})
