// The texts of ZelkReg (reg/RegTool.h): key paths, value types, the data given after /d, the data
// that query shows, and the export file that import reads back.
//
// A key path is its root and the keys below it, separated by backslashes: HKLM (or
// HKEY_LOCAL_MACHINE), HKCU (HKEY_CURRENT_USER), HKCR (HKEY_CLASSES_ROOT) or HKU (HKEY_USERS), in
// any case.
//
// The export file is UTF-8 text: its first line "ZelkReg export 1", then for each key a line
// "[<key path>]" followed by a line for each value: "<name>=<data>", the name quoted or @ for the
// key's default value. Quoted text has \" for a quote, \\ for a backslash and \xHH for a control
// character (01 to 1f and 7f: line breaks among them), so that every name fits on its line; a key
// path with such a character is written quoted too: ["HKEY_LOCAL_MACHINE\\SOFTWARE\\a\x0ab"]. The
// data is one of
//     "text"                   REG_SZ whose data is that text with one NUL after it
//     dword:00000080           REG_DWORD of 4 bytes, in hexadecimal
//     qword:0000000000000080   REG_QWORD of 8 bytes, in hexadecimal
//     hex:01,ff                REG_BINARY, its bytes
//     hex(N):..                any other type N (hexadecimal), or data the forms above cannot
//                              hold, byte for byte
// Empty lines and lines starting with ';' are passed over; CR LF line ends are read as LF, and a
// UTF-8 byte order mark before the first line is passed over. An export read back gives the same
// keys and values, and their export the same bytes.
#pragma once

#include "win32/registry/Registry.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Zelk::Reg {

struct KeyPath {
    HKEY root = nullptr;
    std::u16string rootName; // its long name: "HKEY_LOCAL_MACHINE"
    std::u16string subKey;   // below the root; empty for the root itself

    // "HKEY_LOCAL_MACHINE\SOFTWARE\ZELK" (the root alone for the root).
    std::u16string fullName() const;
    KeyPath below(std::u16string_view name) const;
};

// The key a text names; none for another root, an empty key name between backslashes, or text
// that is not UTF-8. A backslash at the end is passed over.
std::optional<KeyPath> parseKeyPath(std::string_view text);

struct Value {
    std::u16string name; // empty: the key's default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    bool operator==(const Value&) const = default;
};

// The types ZelkReg reads and writes by name.
std::optional<DWORD> parseTypeName(std::string_view name);
// "REG_SZ", ... or "REG_TYPE_0x1234" for a type without a name.
std::string typeName(DWORD type);

// Data given as text cannot be the type's data; what() says why.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of the type's data written as text: REG_SZ and REG_EXPAND_SZ the text with a NUL;
// REG_MULTI_SZ the texts between separators, each with a NUL, and one more; REG_DWORD and
// REG_QWORD a number in decimal or in hexadecimal after 0x, little-endian; REG_BINARY and
// REG_NONE hexadecimal digits, two a byte. Throws DataError.
std::vector<BYTE> dataFromText(DWORD type, std::string_view text, std::string_view separator);
// The data as query shows it: texts as they are (a REG_MULTI_SZ's joined by \0), numbers in
// hexadecimal after 0x, anything else in hexadecimal digits.
std::string dataText(DWORD type, const std::vector<BYTE>& data);

struct ExportedKey {
    KeyPath path;
    std::vector<Value> values;
};

// The export file of the keys; throws DataError naming a key or value whose name UTF-8 cannot
// carry (text with an unpaired surrogate).
std::string exportText(const std::vector<ExportedKey>& keys);
// The keys of an export file; throws DataError with "line <n>: <what is wrong>".
std::vector<ExportedKey> parseExport(std::string_view text);

} // namespace Zelk::Reg
