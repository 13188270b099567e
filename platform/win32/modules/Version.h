// Version records: what a program or library says of itself (its file version and texts such as
// its product name and legal notice), declared as a resource of its module the way its string
// tables are (win32/modules/Resources.h), and read back by file name:
//
//     static const platform::resources::VersionResource version{
//         {.dwFileVersionMS = 0x00020007, .dwFileVersionLS = 0x00000179, ...},
//         {{"040904B0", {{"ProductName", u"..."}, {"LegalCopyright", u"..."}}}}};
//
// Only a module of the running process has a record to read: its file is the program's own
// file or a loaded library's (compared as files, so any path naming it serves). Any other
// existing file answers size 0 with ERROR_RESOURCE_TYPE_NOT_FOUND, as does a module that
// declares no record; a missing file answers ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when
// its folder is missing).
//
// The block that GetFileVersionInfoA fills is one piece of memory that VerQueryValueA answers
// pointers into: "\" is the fixed part (VS_FIXEDFILEINFO), "\StringFileInfo\<table>\<key>"
// a value as Windows-1252 text with its NUL. Sub-block names compare without regard to ASCII
// case. The block carries its own length, so a query never reads past it.
#pragma once

#include "win32/Types.h"

#include "win32/modules/Resources.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

using PUINT = UINT*;

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
constexpr DWORD VFT_APP = 0x00000001;
constexpr DWORD VFT_DLL = 0x00000002;

// The fixed part of a record: versions as two 32-bit words each, most significant first.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature = VS_FFI_SIGNATURE;
    DWORD dwStrucVersion = VS_FFI_STRUCVERSION;
    DWORD dwFileVersionMS = 0;
    DWORD dwFileVersionLS = 0;
    DWORD dwProductVersionMS = 0;
    DWORD dwProductVersionLS = 0;
    DWORD dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    DWORD dwFileFlags = 0;
    DWORD dwFileOS = VOS_NT_WINDOWS32;
    DWORD dwFileType = VFT_APP;
    DWORD dwFileSubtype = 0;
    DWORD dwFileDateMS = 0;
    DWORD dwFileDateLS = 0;
};

// The size of the file's record block (0 with the last error set); handle, when given, gets 0.
DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle);
// Copies the file's record block into data. A size below the block's answers FALSE with
// ERROR_INSUFFICIENT_BUFFER and writes nothing.
BOOL GetFileVersionInfoA(LPCSTR file, DWORD handle, DWORD size, LPVOID data);
// A pointer into the block and its length: "\" gives the fixed part and sizeof(VS_FIXEDFILEINFO);
// a text gives its characters with the NUL, or 0 for an empty text. FALSE for a sub-block the
// record does not hold, or a block that is not a record.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);

namespace platform::resources {

struct VersionString {
    std::string_view key;
    std::u16string_view value; // kept as Windows-1252 text
};

// A string table of a record, named by its language and code page in eight hexadecimal
// digits ("040904B0": U.S. English, UTF-16).
struct VersionStringTable {
    std::string_view language;
    std::initializer_list<VersionString> strings;
};

// The record of the module that holds this object (declare it with static storage); one per
// module, a second throws std::logic_error.
class VersionResource {
public:
    VersionResource(const VS_FIXEDFILEINFO& fixed, std::initializer_list<VersionStringTable> tables);
    VersionResource(HINSTANCE module, const VS_FIXEDFILEINFO& fixed, std::initializer_list<VersionStringTable> tables);
    VersionResource(const VersionResource&) = delete;
    VersionResource& operator=(const VersionResource&) = delete;

private:
    DataResource block;
};

// The module of the running process whose file is this one (Linux path), if any.
std::optional<HINSTANCE> moduleOfFile(const std::string& nativePath);

} // namespace platform::resources
