/*
 * Packs a module's version record into one flat block, keeps it as a data resource, and reads it
 * back by file name. VersionResource builds the block with makeBlock and registers it through its
 * DataResource member. GetFileVersionInfoSizeA and GetFileVersionInfoA both go through recordOf,
 * which matches the file to a loaded object by device and inode and then asks findData for that
 * module's block. VerQueryValueA works only on the caller's copy, so the pointers it gives last as
 * long as that buffer.
 */
#include "win32/modules/Version.h"

#include "win32/LastError.h"
#include "win32/files/FileApi.h"
#include "win32/files/NativePath.h"
#include "win32/text/SystemText.h"
#include "win32/text/TextForms.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <stdexcept>
#include <sys/stat.h>

// The block: its length (32 bits), the tag, the fixed part, then one entry per text: the
// sub-block name's bytes with the NUL (16 bits), the value's with the NUL (16 bits), the name,
// the value, padded to four bytes. All numbers little-endian, as the machine writes them.

namespace platform::resources {
namespace {

constexpr DWORD blockTag = 0x52455653; // "SVER"
// Eight bytes of length and tag, then thirteen 32-bit fields: 60 in all, a multiple of four, so
// the first entry needs no padding before it.
constexpr size_t headerSize = 8 + sizeof(VS_FIXEDFILEINFO);
constexpr UINT versionId = 1;
constexpr std::u16string_view versionType = u"VERSION";

// Appends the raw bytes of the value, so T must be trivially copyable and free of padding.
template<class T>
void put(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Copies instead of casting the pointer, since the caller's buffer may have any alignment.
template<class T>
T readAt(const BYTE* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

bool isHexDigits(std::string_view text)
{
    return text.size() == 8 && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

// Each entry is stored under its full sub-block name, so a query needs one comparison per entry
// and no tree. "ProductName" in table "040904B0" gives a name of 37 bytes with its NUL; with a
// value of 5 bytes the entry takes 4 + 37 + 5 = 46, padded to 48.
std::string makeBlock(const VS_FIXEDFILEINFO& fixed, std::initializer_list<VersionStringTable> tables)
{
    std::string out;
    put<DWORD>(out, 0); // the length, set at the end
    put<DWORD>(out, blockTag);
    put(out, fixed);
    for (const VersionStringTable& table : tables) {
        if (!isHexDigits(table.language)) {
            throw std::logic_error("version table '" + std::string(table.language) +
                                   "' is not a language and code page in eight hexadecimal digits");
        }
        for (const VersionString& entry : table.strings) {
            std::string name = "\\StringFileInfo\\" + std::string(table.language) + "\\" + std::string(entry.key);
            std::string value = toAnsi(entry.value);
            // Checked after the conversion, because the 16-bit sizes count converted bytes and the
            // NUL: 65534 characters are the most that fit. A NUL inside would end the text early
            // for a reader.
            if (entry.key.empty() || name.size() + 1 > 0xFFFF || value.size() + 1 > 0xFFFF ||
                name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
                throw std::logic_error("version text '" + std::string(entry.key) + "' cannot be recorded");
            }
            put(out, static_cast<WORD>(name.size() + 1));
            put(out, static_cast<WORD>(value.size() + 1));
            out.append(name).push_back('\0');
            out.append(value).push_back('\0');
            out.resize((out.size() + 3) & ~size_t(3), '\0');
        }
    }
    // Known only now that every entry is padded; it overwrites the zero put at the start.
    const auto length = static_cast<DWORD>(out.size());
    std::memcpy(out.data(), &length, sizeof length);
    return out;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// An empty found means that no object matched, while a found holding null means the program. Test
// has_value, not the handle.
struct FileSearch {
    dev_t device;
    ino_t inode;
    std::optional<HINSTANCE> found;
};

// stat follows symbolic links, so different paths to one file agree. A name that cannot be
// examined simply does not match.
bool sameFile(const char* path, const FileSearch& search)
{
    struct stat status {};
    return ::stat(path, &status) == 0 && status.st_dev == search.device && status.st_ino == search.inode;
}

// Returning 0 lets dl_iterate_phdr go on to the next object; 1 ends the walk. The program is
// listed with an empty name, so its file is reached through /proc/self/exe.
int visitObject(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<FileSearch*>(data);
    const bool program = !info->dlpi_name || !*info->dlpi_name;
    if (!sameFile(program ? "/proc/self/exe" : info->dlpi_name, *search)) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            Dl_info where{};
            // Asking dladdr about an address in the first loadable segment yields the base that
            // moduleOf gives for the module's own objects, so the key matches the one its record
            // was registered under.
            const void* segment = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            if (dladdr(segment, &where) && where.dli_fbase) {
                search->found = canonicalModule(static_cast<HINSTANCE>(where.dli_fbase));
                return 1;
            }
            break;
        }
    }
    return 0;
}

// The record of an existing file, or the error to answer.
std::optional<std::string> recordOf(LPCSTR file)
{
    NativePath native = toNative(textOf(file));
    if (!native) {
        SetLastError(native.error);
        return std::nullopt;
    }
    struct stat status {};
    // Looked at before the module search, so that a missing file gets the error for its path and
    // not the one for a file without a record.
    if (::stat(native.path.c_str(), &status) != 0) {
        SetLastError(errorForPath(errno, native.path));
        return std::nullopt;
    }
    std::optional<HINSTANCE> module = moduleOfFile(native.path);
    std::optional<std::string> record =
        module ? findData(*module, versionType, versionId) : std::optional<std::string>();
    if (!record) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    return record;
}

} // namespace

// The record belongs to the module whose memory holds this object. Its DataResource member does
// the registering, refuses a second record, and withdraws the block on destruction.
VersionResource::VersionResource(const VS_FIXEDFILEINFO& fixed, std::initializer_list<VersionStringTable> tables)
    : VersionResource(moduleOf(this), fixed, tables)
{}

VersionResource::VersionResource(HINSTANCE module, const VS_FIXEDFILEINFO& fixed,
                                 std::initializer_list<VersionStringTable> tables)
    : block(module, versionType, versionId, makeBlock(fixed, tables))
{}

std::optional<HINSTANCE> moduleOfFile(const std::string& nativePath)
{
    struct stat status {};
    if (::stat(nativePath.c_str(), &status) != 0) {
        return std::nullopt;
    }
    FileSearch search{status.st_dev, status.st_ino, std::nullopt};
    dl_iterate_phdr(visitObject, &search);
    return search.found;
}

} // namespace platform::resources

DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle)
{
    using namespace platform::resources;
    if (handle) {
        *handle = 0;
    }
    std::optional<std::string> record = recordOf(file);
    return record ? static_cast<DWORD>(record->size()) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR file, DWORD, DWORD size, LPVOID data)
{
    using namespace platform::resources;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The record is looked up afresh, so size is measured against the block as it is now, not as
    // an earlier size query found it.
    std::optional<std::string> record = recordOf(file);
    if (!record) {
        return FALSE;
    }
    if (size < record->size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, record->data(), record->size());
    return TRUE;
}

// Answers FALSE without setting the last error. The block must have at least its first eight bytes
// readable, as the length and tag are read before anything else is known.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length)
{
    using namespace platform::resources;
    if (!block || !subBlock || !buffer || !length) {
        return FALSE;
    }
    const auto* bytes = static_cast<const BYTE*>(block);
    const auto blockLength = readAt<DWORD>(bytes);
    if (blockLength < headerSize || readAt<DWORD>(bytes + 4) != blockTag) {
        return FALSE;
    }
    const std::string_view wanted(subBlock);
    if (wanted == "\\") {
        *buffer = const_cast<BYTE*>(bytes + 8);
        *length = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    size_t at = headerSize;
    while (at + 4 <= blockLength) {
        const size_t nameBytes = readAt<WORD>(bytes + at);
        const size_t valueBytes = readAt<WORD>(bytes + at + 2);
        // Where the next entry starts, by the same rounding as makeBlock: an entry at 60 with
        // sizes 37 and 5 leads to 108. Once next is within the block, both texts are too, and as
        // it always exceeds at, the loop ends.
        const size_t next = (at + 4 + nameBytes + valueBytes + 3) & ~size_t(3);
        if (nameBytes == 0 || valueBytes == 0 || next > blockLength) {
            return FALSE; // not a block this layer made
        }
        const auto* name = reinterpret_cast<const char*>(bytes + at + 4);
        const auto* value = name + nameBytes;
        // Both texts must end in their NUL before either is used as a string; the name is compared
        // without it.
        if (name[nameBytes - 1] == '\0' && value[valueBytes - 1] == '\0' &&
            equalNoCase(std::string_view(name, nameBytes - 1), wanted)) {
            *buffer = const_cast<char*>(value);
            *length = valueBytes == 1 ? 0 : static_cast<UINT>(valueBytes);
            return TRUE;
        }
        at = next;
    }
    return FALSE;
}
