#include "storage/DocumentFile.h"

#include "win32/Unique.h"
#include "win32/files/FileApi.h"
#include "win32/files/FileSystem.h"
#include "win32/files/NativePath.h"
#include "win32/sync/Lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

namespace platform::storage {

HRESULT storageError(DWORD error, HRESULT otherwise)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_DISK_FULL:
        // The storage code of these is the Windows error in the storage facility.
        return Com::Detail::hr(0x80030000u | error);
    case ERROR_ALREADY_EXISTS: return STG_E_FILEALREADYEXISTS;
    case ERROR_HANDLE_DISK_FULL: return STG_E_MEDIUMFULL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return STG_E_INSUFFICIENTMEMORY;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH: return STG_E_INVALIDNAME;
    default: return otherwise;
    }
}

namespace {

HRESULT errnoError(int error, const std::string& path, HRESULT otherwise)
{
    return storageError(path.empty() ? errorFromErrno(error) : errorForPath(error, path), otherwise);
}

// The files this process holds, by device and inode. A lock of flock belongs to one open of a
// file on local file systems, so that two opens in one process already exclude each other;
// some file systems (NFS) lock per process, and there this table keeps them apart.
class HeldFiles {
public:
    bool take(const struct stat& file, DocumentFile::Hold hold)
    {
        platform::LockGuard lock(m_mutex);
        Entry& entry = m_files[{file.st_dev, file.st_ino}];
        if (entry.count != 0 && (entry.exclusive || hold == DocumentFile::Hold::Exclusive)) {
            return false;
        }
        ++entry.count;
        entry.exclusive = hold == DocumentFile::Hold::Exclusive;
        return true;
    }
    void give(const struct stat& file)
    {
        platform::LockGuard lock(m_mutex);
        auto it = m_files.find({file.st_dev, file.st_ino});
        if (it != m_files.end() && --it->second.count == 0) {
            m_files.erase(it);
        }
    }

private:
    struct Entry {
        uint32_t count = 0;
        bool exclusive = false;
    };
    platform::Lock m_mutex{"HeldFiles::m_mutex"};
    std::map<std::pair<dev_t, ino_t>, Entry> m_files ZELK_GUARDED_BY(m_mutex);
};

HeldFiles& heldFiles()
{
    static HeldFiles files;
    return files;
}

// Takes the lock without waiting: STG_E_SHAREVIOLATION when another holds the file.
HRESULT lockFile(int descriptor, DocumentFile::Hold hold)
{
    const int operation = (hold == DocumentFile::Hold::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(descriptor, operation) != 0) {
        if (errno == EWOULDBLOCK) {
            return STG_E_SHAREVIOLATION;
        }
        if (errno != EINTR) {
            return errnoError(errno, {}, STG_E_LOCKVIOLATION);
        }
    }
    struct stat file {};
    if (::fstat(descriptor, &file) != 0 || !heldFiles().take(file, hold)) {
        ::flock(descriptor, LOCK_UN);
        return STG_E_SHAREVIOLATION;
    }
    return S_OK;
}

// Lets go of a file that lockFile locked (its descriptor stays open).
void forgetLocked(int descriptor)
{
    struct stat file {};
    if (::fstat(descriptor, &file) == 0) {
        heldFiles().give(file);
    }
}

// Lets go of a file that lockFile locked, and closes it.
void closeLocked(int descriptor)
{
    forgetLocked(descriptor);
    ::close(descriptor); // what this function is for: the callers hand the descriptor over
}

bool sameFile(int descriptor, const std::string& path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(descriptor, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// Opens and locks the file at path. A file replaced between the open and the lock (by another
// holder's commit) is opened again, so that the lock is always on the file the path names.
HRESULT openLocked(const std::string& path, bool write, DocumentFile::Hold hold, int& descriptor)
{
    descriptor = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        platform::UniqueFd fd(::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd) {
            return errnoError(errno, path, STG_E_READFAULT);
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return STG_E_ACCESSDENIED; // a folder, a pipe or a device: never waited on
        }
        const HRESULT hr = lockFile(fd.get(), hold);
        if (FAILED(hr)) {
            return hr;
        }
        if (sameFile(fd.get(), path)) {
            descriptor = fd.release();
            return S_OK;
        }
        closeLocked(fd.release());
    }
    return STG_E_SHAREVIOLATION;
}

HRESULT readAll(int descriptor, std::vector<uint8_t>& content)
{
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) {
        return errnoError(errno, {}, STG_E_READFAULT);
    }
    if (static_cast<uint64_t>(st.st_size) > maxFileBytes) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    content.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::pread(descriptor, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errnoError(errno, {}, STG_E_READFAULT);
        }
        if (got == 0) {
            break; // shortened meanwhile: what there is
        }
        done += static_cast<size_t>(got);
    }
    content.resize(done);
    return S_OK;
}

// Puts a new file with content in target's place (over an existing file when `replace`) through
// the platform's replacement, its temporary locked before it is written. On success `descriptor`
// is the new file's, still locked; on failure no temporary file remains.
HRESULT putInPlace(const std::string& target, bool replace, DocumentFile::Hold hold,
                   const std::vector<uint8_t>& content, int& descriptor)
{
    descriptor = -1;
    FileReplacement replacement;
    if (const DWORD error = replacement.beginNative(target)) {
        return storageError(error, STG_E_WRITEFAULT);
    }
    HRESULT hr = lockFile(replacement.descriptor(), hold);
    if (FAILED(hr)) {
        return hr;
    }
    DWORD error = replacement.write(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    if (!error) {
        error = replacement.commit(replace ? FileReplacement::Existing::replace : FileReplacement::Existing::refuse);
    }
    if (error) {
        forgetLocked(replacement.descriptor()); // the replacement closes it and removes the temporary
        return storageError(error, STG_E_WRITEFAULT);
    }
    descriptor = replacement.takeDescriptor();
    return S_OK;
}

HRESULT nativeOf(LPCOLESTR path, std::string& native)
{
    if (path == nullptr || *path == 0) {
        return STG_E_INVALIDNAME;
    }
    NativePath converted = toNative(path);
    if (!converted) {
        return storageError(converted.error, STG_E_INVALIDNAME);
    }
    native = std::move(converted.path);
    return S_OK;
}

} // namespace

HRESULT DocumentFile::open(LPCOLESTR path, bool write, Hold hold, std::unique_ptr<DocumentFile>& file,
                           std::vector<uint8_t>& content)
{
    file.reset();
    std::string native;
    HRESULT hr = nativeOf(path, native);
    if (FAILED(hr)) {
        return hr;
    }
    int descriptor = -1;
    hr = openLocked(native, write, hold, descriptor);
    if (FAILED(hr)) {
        return hr;
    }
    file.reset(new DocumentFile(native, descriptor, hold));
    hr = readAll(descriptor, content);
    if (FAILED(hr)) {
        file.reset();
    }
    return hr;
}

HRESULT DocumentFile::create(LPCOLESTR path, bool replace, Hold hold, const std::vector<uint8_t>& content,
                             std::unique_ptr<DocumentFile>& file)
{
    file.reset();
    std::string native;
    HRESULT hr = nativeOf(path, native);
    if (FAILED(hr)) {
        return hr;
    }
    // An existing file is replaced only when nobody holds it; it is held until the new one
    // is in its place.
    int existing = -1;
    if (replace) {
        hr = openLocked(native, false, Hold::Exclusive, existing);
        if (hr == STG_E_FILENOTFOUND) {
            existing = -1;
        } else if (FAILED(hr)) {
            return hr;
        }
    }
    int descriptor = -1;
    hr = putInPlace(native, replace, hold, content, descriptor);
    if (existing >= 0) {
        closeLocked(existing);
    }
    if (FAILED(hr)) {
        return hr;
    }
    file.reset(new DocumentFile(native, descriptor, hold));
    return S_OK;
}

DocumentFile::~DocumentFile()
{
    closeLocked(m_descriptor);
}

HRESULT DocumentFile::replace(const std::vector<uint8_t>& content)
{
    int descriptor = -1;
    const HRESULT hr = putInPlace(m_native, true, m_hold, content, descriptor);
    if (FAILED(hr)) {
        return hr;
    }
    closeLocked(m_descriptor);
    m_descriptor = descriptor;
    return S_OK;
}

} // namespace platform::storage
