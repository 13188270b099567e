// Resources compiled into a module: string tables, read with LoadString, and data resources
// of a named type (such as the registration scripts of type "REGISTRY").
//
// A module is the program or a shared library; its HINSTANCE is the address at which it is
// loaded, and null stands for the program. A module declares its resources as objects at
// namespace scope; they are in force while those objects live:
//
//     static const platform::resources::StringTable strings{
//         {213, u"SOFTWARE\\ZELK\\2.0\\Server"},
//         {244, u"Server_INI_Files"},
//     };
//     static const platform::resources::DataResource script100{u"REGISTRY", 100, "HKCR\r\n{...}\r\n"};
//
// Each copy of this library keeps its own list of resources: a shared library that links it
// statically finds its own resources, and the program finds those that the program declares.
#pragma once

#include "win32/Types.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Copies string `id` of the module into buffer and answers its length, truncated to
// bufferMax - 1 characters; the copy always ends with a NUL. An id that is not in the module's
// tables (or an empty string) answers 0 with an empty buffer; the last error is then
// ERROR_RESOURCE_NAME_NOT_FOUND, or ERROR_RESOURCE_TYPE_NOT_FOUND for a module without string
// tables. LoadStringW with bufferMax 0 stores a pointer to the string itself (not
// NUL-terminated, read only, valid while its table lives) into buffer and answers its length.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax);

// The same, converted through the ANSI code page (Windows-1252); bufferMax counts bytes.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax);

inline int LoadString(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax)
{
    return LoadStringA(module, id, buffer, bufferMax);
}
inline int LoadString(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax)
{
    return LoadStringW(module, id, buffer, bufferMax);
}

namespace platform::resources {

struct StringEntry {
    UINT id;
    std::u16string_view text;
};

// A string table of one module. Ids are 16-bit (0 to 65535); an id given twice within the
// module's tables is a build fault and throws std::logic_error.
class StringTable {
public:
    // For the module that holds this object (declare it with static storage).
    StringTable(std::initializer_list<StringEntry> entries);
    StringTable(HINSTANCE module, std::initializer_list<StringEntry> entries);
    // The same from a list made at run time (a data file's table).
    StringTable(HINSTANCE module, const std::vector<StringEntry>& entries);
    ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    const std::u16string* find(UINT id) const;

private:
    HINSTANCE owner;
    std::unordered_map<UINT, std::u16string> strings;
};

// A data resource: bytes under a type name (compared without regard to ASCII case) and an id.
// A type and id given twice within a module throws std::logic_error.
class DataResource {
public:
    DataResource(std::u16string_view type, UINT id, std::string_view data);
    DataResource(HINSTANCE module, std::u16string_view type, UINT id, std::string_view data);
    ~DataResource();
    DataResource(const DataResource&) = delete;
    DataResource& operator=(const DataResource&) = delete;

    const std::u16string& type() const { return typeName; }
    UINT id() const { return number; }
    const std::string& data() const { return bytes; }

private:
    HINSTANCE owner;
    std::u16string typeName;
    UINT number;
    std::string bytes;
};

// String `id` of the module.
std::optional<std::u16string> findString(HINSTANCE module, UINT id);

// The data resource of that type and id of the module.
std::optional<std::string> findData(HINSTANCE module, std::u16string_view type, UINT id);

// The key under which a module's resources are kept: the program's own load address counts as
// null, as a module that declares resources finds them under either.
HINSTANCE canonicalModule(HINSTANCE module);

// The module that holds an address (null for the program itself).
HINSTANCE moduleOf(const void* address);

// The absolute path of the module's file (UTF-8), empty when it cannot be found.
std::string modulePath(HINSTANCE module);

} // namespace platform::resources
