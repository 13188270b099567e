// The registrar: applies and removes registration scripts, the key tables through which COM
// classes, their ProgIDs and application ids enter the registry; and writes the keys of a
// type library.
//
// A script is 8-bit Windows-1252 text; blanks and line ends separate its tokens:
//
//     script := root*
//     root   := ('HKCR' | 'HKEY_CLASSES_ROOT' | 'HKCU' | 'HKEY_CURRENT_USER'
//               | 'HKLM' | 'HKEY_LOCAL_MACHINE') '{' item* '}'
//     item   := 'val' name '=' value                        a named value of the enclosing key
//             | flag* name ['=' value] ['{' item* '}']     a key, its default value, its contents
//     flag   := 'NoRemove' | 'ForceRemove'
//     value  := 's' text | 'e' text | 'd' number | 'b' hex   REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY
//     name, text, number, hex := 'quoted text' | a bare word
//
// Quoted text writes a quote as ''. A bare word runs up to a blank, so a class id may stand
// bare ({73E70492-...}); a word that is only {, } or = is that sign. Root
// names, flags, 'val' and the value types are read without regard to case. A number is decimal
// or 0x-hexadecimal and fits 32 bits; hex is pairs of hexadecimal digits. Strings are stored
// with their terminating NUL.
//
// In names and texts, %NAME% is replaced by the value given for NAME (names compared without
// regard to case) and %% by one percent sign. Every registrar knows MODULE, the path of its
// module's file enclosed in double quotes, and MODULE_RAW, the same path without them (the
// Linux path, as program launch needs it).
//
// Applying a script creates each key and value it lists, in the order written; a key marked
// ForceRemove is first deleted with everything below it. Removing a script deletes each key it
// lists with everything below it, except a key marked NoRemove, which stays while what the
// script lists beneath it (keys and named values) is removed. Keys and values that are already
// gone are no failure. Each application or removal is one registry transaction: a script that
// fails, by its text or in the registry, changes nothing.
#pragma once

#include "win32/Types.h"
#include "win32/registry/Registry.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class Registrar {
public:
    // For the scripts of `module` (null: the program).
    explicit Registrar(HINSTANCE module = nullptr);

    // Adds or replaces a replacement.
    void addReplacement(std::u16string_view name, std::u16string_view value);

    // ERROR_SUCCESS, ERROR_INVALID_DATA for a script that cannot be read (errorText says where
    // and why), or the registry's error.
    LSTATUS registerScript(std::string_view script);
    LSTATUS unregisterScript(std::string_view script);

    // The module's data resource of type "REGISTRY" with that id; ERROR_RESOURCE_NAME_NOT_FOUND
    // when the module has none.
    LSTATUS registerResource(UINT id);
    LSTATUS unregisterResource(UINT id);

    // Why the last call failed; empty after a success.
    const std::string& errorText() const { return error; }

private:
    LSTATUS run(std::string_view script, bool install);

    HINSTANCE module;
    std::vector<std::pair<std::u16string, std::u16string>> replacements;
    std::string error;
};

// What registering a type library writes under HKEY_CLASSES_ROOT\TypeLib\<libid>:
//   <major>.<minor> (hexadecimal)      default value: helpString
//   <major>.<minor>\<locale>\win32     default value: path (locale in hexadecimal)
//   <major>.<minor>\FLAGS              default value: flags (decimal)
//   <major>.<minor>\HELPDIR            default value: helpDirectory
struct TypeLibraryRegistration {
    std::u16string libid; // "{73E70491-EED3-11D3-A096-00805F9B0C38}"
    WORD majorVersion = 1;
    WORD minorVersion = 0;
    DWORD locale = 0;
    std::u16string helpString;
    std::u16string path;
    std::u16string helpDirectory;
    WORD flags = 0;
};

// Writes the keys in one transaction; registering again leaves the same keys.
LSTATUS registerTypeLibrary(const TypeLibraryRegistration& library);

} // namespace platform
