#include "win32/Library.h"

#include "win32/DataFileStrings.h"
#include "win32/LastError.h"
#include "win32/NativePath.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A library loaded as a data file: the token its handle is made from, and the string tables it
// carries (win32/DataFileStrings.h), kept under the handle for LoadStringW.
struct DataFile {
    std::unique_ptr<char> token;
    std::unique_ptr<resources::StringTable> strings;
};

// The handles this layer gave out, so that FreeLibrary never hands the loader a stranger: each
// loader handle with the count of its loads, and the tokens of libraries checked as data files
// (their low bit set, as a data file's handle has on Windows; a loader handle never has it).
struct LoadedLibraries {
    std::mutex lock;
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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ERROR_MOD_NOT_FOUND
               : errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                   : ERROR_BAD_EXE_FORMAT;
    }
    struct stat st {};
    ElfW(Ehdr) header{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    ok = ok && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) && header.e_type == ET_DYN;
    return ok ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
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
    if (DWORD error = checkLibraryFile(native.path)) {
        return fail(error);
    }
    LoadedLibraries& l = libraries();
    if (flags & LOAD_LIBRARY_AS_DATAFILE) {
        std::vector<std::pair<UINT, std::u16string>> texts;
        if (DWORD error = resources::readDataFileStrings(native.path, texts)) {
            return fail(error);
        }
        DataFile file{std::make_unique<char>(), nullptr};
        uintptr_t handle = reinterpret_cast<uintptr_t>(file.token.get()) | 1;
        if (!texts.empty()) {
            std::vector<resources::StringEntry> entries;
            entries.reserve(texts.size());
            for (const auto& [id, text] : texts) {
                entries.push_back({id, text});
            }
            file.strings = std::make_unique<resources::StringTable>(reinterpret_cast<HMODULE>(handle), entries);
        }
        std::lock_guard guard(l.lock);
        l.dataFiles.emplace(handle, std::move(file));
        return reinterpret_cast<HMODULE>(handle);
    }
    void* handle = ::dlopen(native.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return fail(ERROR_MOD_NOT_FOUND);
    }
    std::lock_guard guard(l.lock);
    ++l.loaded[handle];
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    using namespace platform;
    {
        LoadedLibraries& l = libraries();
        std::lock_guard guard(l.lock);
        if (!l.loaded.count(module)) { // null, a data file or a stranger
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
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
    std::unique_lock guard(l.lock);
    if (auto data = l.dataFiles.find(reinterpret_cast<uintptr_t>(module)); data != l.dataFiles.end()) {
        DataFile file = std::move(data->second);
        l.dataFiles.erase(data);
        guard.unlock(); // its string tables leave the resources' directory outside this lock
        return TRUE;
    }
    auto it = l.loaded.find(module);
    if (it == l.loaded.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--it->second == 0) {
        l.loaded.erase(it);
    }
    guard.unlock();
    ::dlclose(module);
    return TRUE;
}
