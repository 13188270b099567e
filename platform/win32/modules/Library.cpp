/*
 * Implements the Windows library calls on top of the ELF loader. A load translates the path,
 * checks the file's header and then goes one of two ways: a normal load calls dlopen and counts
 * the handle, while a data file load runs no code and only reads the file's string section into a
 * table. Both kinds of handle are recorded in one locked registry, which GetProcAddress and
 * FreeLibrary consult before they act on a handle. Failures are reported through SetLastError.
 */
#include "win32/modules/Library.h"

#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/NativePath.h"
#include "win32/modules/Resources.h"
#include "win32/modules/StringSection.h"
#include "win32/sync/Lock.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// The handles this layer gave out, so that FreeLibrary never hands the loader a stranger: each
// loader handle with the count of its loads, and the tokens of libraries checked as data files
// (their low bit set, as a data file's handle has on Windows; a loader handle never has it),
// each with the string table its file carries, if any.
struct DataFile {
    // The address of this one byte is what makes the handle unique. Members are destroyed in
    // reverse order, so the string table goes first and the address cannot be given out again
    // while the table still uses the handle.
    std::unique_ptr<char> token;
    std::unique_ptr<resources::StringTable> strings;
};
struct LoadedLibraries {
    platform::Lock lock{"the loaded libraries' lock"};
    std::map<void*, int> loaded;
    std::map<uintptr_t, DataFile> dataFiles;
};

LoadedLibraries& libraries()
{
    static auto* instance = new LoadedLibraries; // used until the end of the process
    return *instance;
}

// Whether a file is an ELF shared object of this machine's class: ERROR_SUCCESS, or the error
// that refuses it.
DWORD checkLibraryFile(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting when the path names a FIFO without a writer; such a
    // file is then refused below because it is not a regular one.
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const int fd = file.get();
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ERROR_MOD_NOT_FOUND
               : errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                   : ERROR_BAD_EXE_FORMAT;
    }
    struct stat st {};
    ElfW(Ehdr) header{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    // The class must match the pointer size of this process, and ET_DYN turns away relocatable
    // objects and fixed-address executables.
    ok = ok && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) && header.e_type == ET_DYN;
    return ok ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

// The bytes of the string section of a checked library file: ERROR_SUCCESS with `found` false
// when it has none; ERROR_BAD_EXE_FORMAT for section headers that do not hold together.
DWORD readStringSection(const std::string& path, bool& found, std::vector<unsigned char>& bytes)
{
    found = false;
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    const int fd = file.get();
    if (fd < 0) {
        return ERROR_MOD_NOT_FOUND;
    }
    struct stat st {};
    ElfW(Ehdr) header{};
    if (::fstat(fd, &st) != 0 || ::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // A file without a section table is valid and simply has no strings.
    if (header.e_shoff == 0 || header.e_shnum == 0) {
        return ERROR_SUCCESS;
    }
    // The offset is compared with the file size before it is subtracted, so the unsigned
    // difference cannot wrap. The product is taken in 64 bits for the same reason. Passing this
    // also bounds the allocation below by the file's size.
    if (header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shstrndx >= header.e_shnum || header.e_shoff > fileSize ||
        uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)) > fileSize - header.e_shoff) {
        return ERROR_BAD_EXE_FORMAT;
    }
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    const size_t tableSize = sections.size() * sizeof(ElfW(Shdr));
    if (::pread(fd, sections.data(), tableSize, static_cast<off_t>(header.e_shoff)) !=
        static_cast<ssize_t>(tableSize)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    auto contents = [&](const ElfW(Shdr) & section, std::vector<unsigned char> & out) {
        // The same order of tests as for the section table: offset first, then the size against
        // what remains of the file.
        if (section.sh_offset > fileSize || section.sh_size > fileSize - section.sh_offset) {
            return false;
        }
        out.resize(section.sh_size);
        return out.empty() || ::pread(fd, out.data(), out.size(), static_cast<off_t>(section.sh_offset)) ==
                                  static_cast<ssize_t>(out.size());
    };
    std::vector<unsigned char> names;
    if (!contents(sections[header.e_shstrndx], names)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    const std::string_view wanted(resources::stringSectionName);
    for (const auto& section : sections) {
        // The name offset must lie inside the name table, and a SHT_NOBITS section has no bytes in
        // the file to read.
        if (section.sh_name >= names.size() || section.sh_type == SHT_NOBITS) {
            continue;
        }
        const char* name = reinterpret_cast<const char*>(names.data()) + section.sh_name;
        // The length is bounded by the rest of the name table, so a last name without a closing
        // NUL is not read past the end.
        if (std::string_view(name, ::strnlen(name, names.size() - section.sh_name)) != wanted) {
            continue;
        }
        if (!contents(section, bytes)) {
            return ERROR_BAD_EXE_FORMAT;
        }
        found = true;
        return ERROR_SUCCESS;
    }
    return ERROR_SUCCESS;
}

HMODULE fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

} // namespace
} // namespace platform

HMODULE LoadLibraryW(LPCWSTR path)
{
    return LoadLibraryExW(path, nullptr, 0);
}

HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags)
{
    using namespace platform;
    if (!path || file || (flags & ~LOAD_LIBRARY_AS_DATAFILE)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    NativePath native = toNative(path);
    if (!native) {
        return fail(native.error);
    }
    // Checking first lets a missing file, a denied one and one of the wrong format give different
    // errors; a failing dlopen below is always reported as ERROR_MOD_NOT_FOUND.
    if (DWORD error = checkLibraryFile(native.path)) {
        return fail(error);
    }
    LoadedLibraries& l = libraries();
    if (flags & LOAD_LIBRARY_AS_DATAFILE) {
        bool found = false;
        std::vector<unsigned char> bytes;
        if (DWORD error = readStringSection(native.path, found, bytes)) {
            return fail(error);
        }
        DataFile file{std::make_unique<char>(), nullptr};
        // An allocation from operator new is aligned, so its low bit is free to mark a data file:
        // a token at 0x1000 gives the handle 0x1001.
        uintptr_t handle = reinterpret_cast<uintptr_t>(file.token.get()) | 1;
        if (found) {
            std::vector<std::pair<UINT, std::u16string>> decoded;
            if (!resources::decodeStringSection(bytes.data(), bytes.size(), decoded)) {
                return fail(ERROR_BAD_EXE_FORMAT);
            }
            std::vector<resources::StringEntry> entries;
            for (const auto& [id, text] : decoded) {
                entries.push_back({id, text});
            }
            try {
                // The table is built with the final handle and before the registry lock is taken;
                // if it throws, nothing has been registered yet.
                file.strings = std::make_unique<resources::StringTable>(reinterpret_cast<HINSTANCE>(handle), entries);
            } catch (const std::logic_error&) {
                return fail(ERROR_BAD_EXE_FORMAT); // an id twice or above 65535
            }
        }
        platform::LockGuard guard(l.lock);
        l.dataFiles.emplace(handle, std::move(file));
        return reinterpret_cast<HMODULE>(handle);
    }
    void* handle = ::dlopen(native.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return fail(ERROR_MOD_NOT_FOUND);
    }
    platform::LockGuard guard(l.lock);
    // dlopen returns the same handle for a library that is already loaded, so a second load raises
    // its count from 1 to 2. A new entry starts at 0.
    ++l.loaded[handle];
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    using namespace platform;
    {
        LoadedLibraries& l = libraries();
        platform::LockGuard guard(l.lock);
        if (!l.loaded.count(module)) { // null, a data file or a stranger
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    // A null name is reported like an unknown one, with ERROR_PROC_NOT_FOUND.
    void* symbol = name ? ::dlsym(module, name) : nullptr;
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    using namespace platform;
    LoadedLibraries& l = libraries();
    platform::ConditionGuard guard(l.lock);
    if (auto file = l.dataFiles.find(reinterpret_cast<uintptr_t>(module)); file != l.dataFiles.end()) {
        // Moving the entry out keeps the table alive past the erase, so that it is destroyed on
        // return, after the unlock.
        DataFile gone = std::move(file->second);
        l.dataFiles.erase(file);
        guard.unlock(); // its table leaves the resource directory outside this lock
        return TRUE;
    }
    auto it = l.loaded.find(module);
    if (it == l.loaded.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Each successful load is paired with one dlclose. After two loads the first call leaves the
    // count at 1 and the handle valid; the second removes the entry, and a third is refused with
    // ERROR_INVALID_HANDLE.
    if (--it->second == 0) {
        l.loaded.erase(it);
    }
    // The lock is released first because dlclose can run the library's destructors, and these may
    // call back into the functions here.
    guard.unlock();
    ::dlclose(module);
    return TRUE;
}
