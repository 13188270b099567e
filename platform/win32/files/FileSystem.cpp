#include "win32/files/FileSystem.h"

#include "win32/Fail.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/NativePath.h"
#include "win32/process/Root.h"
#include "win32/sync/Lock.h"
#include "win32/sync/Time.h"
#include "win32/text/NameCase.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <pwd.h>
#include <signal.h>
#include <stdexcept>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr HRESULT fromWin32(DWORD code)
{
    return static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}
constexpr HRESULT E_FAIL_RESULT = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG_RESULT = static_cast<HRESULT>(0x80070057u);

// The Linux path of a Windows text, or the error that refuses it (the empty text names nothing).
bool nativeOf(LPCWSTR path, std::string& native)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    NativePath result = toNative(path);
    if (!result) {
        SetLastError(result.error);
        return false;
    }
    if (result.path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    native = std::move(result.path);
    return true;
}

// Copies text into a caller's buffer: its length, or the size needed with the NUL.
DWORD answerText(const std::u16string& text, DWORD size, LPWSTR buffer)
{
    if (!buffer || size <= text.size()) {
        return static_cast<DWORD>(text.size() + 1);
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}

// Whether the pattern's '?' or letter at p matches the name at n (a letter without regard to
// case, win32/text/NameCase.h); if so, moves both past what matched.
bool matchOne(std::u16string_view pattern, size_t& p, std::u16string_view name, size_t& n)
{
    if (pattern[p] == u'?') {
        ++p;
        ++n;
        return true;
    }
    const TextCodePoint a = codePointAt(pattern, p);
    const TextCodePoint b = codePointAt(name, n);
    if (nameCase(a.value) != nameCase(b.value)) {
        return false;
    }
    p += a.units;
    n += b.units;
    return true;
}

bool matchFrom(std::u16string_view pattern, std::u16string_view name)
{
    // Iterative matching with one back-tracking point for the last '*'.
    size_t p = 0;
    size_t n = 0;
    size_t starP = std::u16string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] != u'*' && matchOne(pattern, p, name, n)) {
            continue;
        }
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

bool hasWildcards(std::u16string_view text)
{
    return text.find_first_of(u"*?") != std::u16string_view::npos;
}

FILETIME fileTimeOf(const statx_timestamp& t)
{
    return toFileTime(fileTicksFromUnix(t.tv_sec, t.tv_nsec));
}

// The entry at the path: follows a symbolic link, or describes the link when its target is
// missing. False when there is no entry.
bool describeEntry(int folderFd, const char* name, const std::string& nativePath, WIN32_FIND_DATAW& data)
{
    struct statx stx {};
    bool link = false;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW, mask, &stx) != 0) {
        return false;
    }
    if (S_ISLNK(stx.stx_mode)) {
        link = true;
        struct statx target {};
        if (::statx(folderFd, name, 0, mask, &target) == 0) {
            stx = target;
        }
    }
    data.dwFileAttributes =
        S_ISLNK(stx.stx_mode) ? FILE_ATTRIBUTE_REPARSE_POINT : attributesOf(nativePath, stx.stx_mode, link);
    data.ftCreationTime = fileTimeOf((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime);
    data.ftLastAccessTime = fileTimeOf(stx.stx_atime);
    data.ftLastWriteTime = fileTimeOf(stx.stx_mtime);
    const uint64_t size = S_ISDIR(stx.stx_mode) ? 0 : stx.stx_size;
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    return true;
}

// A search in progress: the matching entries, read when it started.
class FindObject final : public KernelObject {
public:
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
    platform::Lock lock{"the file search's lock"};
};

std::string nativeParent(const std::string& native)
{
    const size_t slash = native.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
}

// The home folder: $HOME, else the user database's.
bool homeFolder(std::string& home)
{
    if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
        home = env;
        return true;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        home = found->pw_dir;
        return true;
    }
    return false;
}

// mkdir -p; answers the errno of the failure, 0 on success.
int createFolders(const std::string& native)
{
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    const std::string parent = nativeParent(native);
    if (parent != native && parent != "." && parent != "/") {
        if (const int error = createFolders(parent)) {
            return error;
        }
    }
    if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

// Writes all of [data, data + count) to fd.
bool writeAll(int fd, const char* data, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        count -= size_t(n);
    }
    return true;
}

LARGE_INTEGER large(int64_t value)
{
    LARGE_INTEGER result{};
    result.QuadPart = value;
    return result;
}

// The folder of a native path ("." for a bare name).
std::string folderOf(const std::string& nativePath)
{
    const size_t slash = nativePath.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : nativePath.substr(0, slash);
}

// Writes a regular file's data through to the disk: 0 or a Windows error. A file system that
// cannot flush needs nothing.
DWORD flushFile(const std::string& nativePath)
{
    UniqueFd file(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return errorForPath(errno, nativePath);
    }
    return ::fsync(file.get()) == 0 || errno == EINVAL || errno == EROFS ? ERROR_SUCCESS : errorFromErrno(errno);
}

// Makes the entries of a path's folder durable (a rename in it survives a crash). Best effort:
// the entry is in place already, whatever the flush answers.
void flushFolderOf(const std::string& nativePath)
{
    UniqueFd folder(::open(folderOf(nativePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
}

// The copy behind CopyFileExW, on Linux paths.
DWORD copyFile(const std::string& from, const std::string& to, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel,
               bool failIfExists)
{
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (source.get() < 0) {
        return errorForPath(errno, from);
    }
    struct stat in {};
    if (::fstat(source.get(), &in) != 0) {
        return errorFromErrno(errno);
    }
    if (!S_ISREG(in.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    ::fcntl(source.get(), F_SETFL, ::fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);

    struct stat existing {};
    if (::stat(to.c_str(), &existing) == 0) {
        if (failIfExists) {
            return ERROR_FILE_EXISTS;
        }
        if (S_ISDIR(existing.st_mode) || (S_ISREG(existing.st_mode) && isReadOnlyMode(existing.st_mode))) {
            return ERROR_ACCESS_DENIED;
        }
        if (existing.st_dev == in.st_dev && existing.st_ino == in.st_ino) {
            return ERROR_SHARING_VIOLATION;
        }
    }
    UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0), 0666));
    if (target.get() < 0) {
        return errno == EISDIR ? ERROR_ACCESS_DENIED : errorForPath(errno, to);
    }
    auto abandon = [&](DWORD error) {
        target.reset();
        ::unlink(to.c_str());
        return error;
    };
    if (::ftruncate(target.get(), 0) != 0) {
        return abandon(errorFromErrno(errno));
    }

    const int64_t total = in.st_size;
    int64_t moved = 0;
    bool quiet = !progress;
    auto report = [&](DWORD reason) {
        if (quiet) {
            return PROGRESS_CONTINUE;
        }
        const DWORD answer =
            progress(large(total), large(moved), large(total), large(moved), 1, reason, nullptr, nullptr, data);
        if (answer == PROGRESS_QUIET) {
            quiet = true;
        }
        return answer;
    };
    auto stopped = [&](DWORD answer) {
        return answer == PROGRESS_CANCEL || answer == PROGRESS_STOP || (cancel && *cancel);
    };
    if (stopped(report(CALLBACK_STREAM_SWITCH))) {
        return abandon(ERROR_REQUEST_ABORTED);
    }
    constexpr size_t chunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    for (;;) {
        const ssize_t n = ::read(source.get(), buffer.get(), chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return abandon(errorFromErrno(errno));
        }
        if (n == 0) {
            break;
        }
        if (!writeAll(target.get(), buffer.get(), size_t(n))) {
            return abandon(errorFromErrno(errno));
        }
        moved += n;
        if (stopped(report(CALLBACK_CHUNK_FINISHED))) {
            return abandon(ERROR_REQUEST_ABORTED);
        }
    }
    ::fchmod(target.get(), in.st_mode & 07777);
    const timespec times[2] = {in.st_atim, in.st_mtim};
    ::futimens(target.get(), times);
    if (::close(target.release()) != 0) { // the copy's last write-back: its answer counts
        const DWORD error = errorFromErrno(errno);
        ::unlink(to.c_str());
        return error;
    }
    return ERROR_SUCCESS;
}

} // namespace

bool matchesPattern(std::u16string_view pattern, std::u16string_view name)
{
    if (pattern == u"*.*") {
        pattern = u"*";
    }
    return matchFrom(pattern, name);
}

bool isSameOrInside(std::u16string_view folder, std::u16string_view path)
{
    const NativePath a = toNative(folder.empty() ? std::u16string_view(u".") : folder);
    const NativePath b = toNative(path.empty() ? std::u16string_view(u".") : path);
    if (!a || !b) {
        return false;
    }
    std::unique_ptr<char, decltype(&std::free)> outer(::realpath(a.path.c_str(), nullptr), &std::free);
    std::unique_ptr<char, decltype(&std::free)> inner(::realpath(b.path.c_str(), nullptr), &std::free);
    if (!outer || !inner) {
        return false;
    }
    const std::string_view o = outer.get();
    const std::string_view i = inner.get();
    if (i == o) {
        return true;
    }
    const std::string prefix = o == "/" ? std::string("/") : std::string(o) + "/";
    return i.substr(0, prefix.size()) == prefix;
}

HRESULT knownFolderPath(int folder, DWORD type, std::u16string& path)
{
    if (type != SHGFP_TYPE_CURRENT && type != SHGFP_TYPE_DEFAULT) {
        return E_INVALIDARG_RESULT;
    }
    const bool create = (folder & CSIDL_FLAG_CREATE) != 0;
    std::string native;
    std::string home;
    switch (folder & 0xFF) {
    case CSIDL_PERSONAL:
        if (!homeFolder(home)) {
            return fromWin32(ERROR_PATH_NOT_FOUND);
        }
        native = home + "/Documents";
        break;
    case CSIDL_LOCAL_APPDATA:
        if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
            native = data;
        } else if (homeFolder(home)) {
            native = home + "/.local/share";
        } else {
            return fromWin32(ERROR_PATH_NOT_FOUND);
        }
        break;
    case CSIDL_COMMON_APPDATA: {
        // The state root's data folder, always made; a failure answers its own cause (a file in
        // the way is no folder, not a denied access).
        try {
            native = stateRoot() + "/data";
        } catch (const std::exception&) {
            return fromWin32(ERROR_PATH_NOT_FOUND);
        }
        if (const int error = createFolders(native)) {
            return fromWin32(error == ENOTDIR ? ERROR_DIRECTORY : errorFromErrno(error));
        }
        break;
    }
    default: return E_INVALIDARG_RESULT;
    }
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (!create) {
            return E_FAIL_RESULT;
        }
        if (const int error = createFolders(native)) {
            return fromWin32(errorFromErrno(error));
        }
    }
    path = fromNative(native);
    return 0;
}

namespace {

// The entry a Linux path leads to: while it is a symbolic link, the link's target (a relative
// target counts from the link's folder). A path that is no link, or names nothing, is the answer
// itself. ERROR_PATH_NOT_FOUND past 40 links (a loop).
DWORD followLinks(std::string current, std::string& target)
{
    constexpr int maxLinks = 40;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            break;
        }
        if (links == maxLinks) {
            return errorFromErrno(ELOOP);
        }
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t length = 0;
        while ((length = ::readlink(current.c_str(), buffer.data(), buffer.size())) >= 0 &&
               static_cast<size_t>(length) == buffer.size()) {
            buffer.resize(buffer.size() * 2); // the link grew meanwhile: read it again
        }
        if (length < 0) {
            return errorForPath(errno, current);
        }
        std::string link(buffer.data(), static_cast<size_t>(length));
        const size_t slash = current.rfind('/');
        if (link.empty() || link.front() == '/' || slash == std::string::npos) {
            current = std::move(link);
        } else {
            current = current.substr(0, slash + 1) + link;
        }
    }
    target = std::move(current);
    return ERROR_SUCCESS;
}

// What refuses an existing entry as the file a replacement puts a new content in place of.
DWORD replaceableError(const std::string& nativePath)
{
    struct stat st {};
    if (::lstat(nativePath.c_str(), &st) != 0) {
        return errno == ENOENT ? ERROR_SUCCESS : errorForPath(errno, nativePath);
    }
    return S_ISREG(st.st_mode) && !isReadOnlyMode(st.st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

std::string besideFile(const std::string& nativePath, const std::string& name)
{
    const std::string folder = folderOf(nativePath);
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string nameOf(const std::string& nativePath)
{
    return nativePath.substr(nativePath.rfind('/') + 1);
}

// The temporaries beside a file are named "." + the file's name + ".tmp-<n>" (hidden), n the
// first number from 0 whose name is free, so that the leftovers of a file are found by looking
// their names up in turn, never by reading the whole folder. While a temporary is written, its
// open holds a lock on one byte far beyond any data (the byte below the share bytes of
// win32/files/FileApi), which the system drops when the process ends, however it ends: a temporary
// whose lock can be taken was left by a process killed before its commit.
constexpr int temporaryNames = 100;
constexpr off_t temporaryLockByte = std::numeric_limits<off_t>::max() - 16;

std::string temporaryName(const std::string& nativePath, int number)
{
    return "." + nameOf(nativePath) + ".tmp-" + std::to_string(number);
}

// An open-file-description lock of the temporary's byte: 0, or -1 with errno (EAGAIN or EACCES
// when another open holds a lock that clashes).
int lockTemporaryByte(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = temporaryLockByte;
    lock.l_len = 1;
    int result = 0;
    while ((result = ::fcntl(fd, F_OFD_SETLK, &lock)) != 0 && errno == EINTR) {
    }
    return result;
}

// Marks the temporary on fd (open for writing) as being written. False when a removal of
// leftovers holds it (it is about to go); a file system without such locks marks nothing, and
// its temporaries are then never taken for leftovers.
bool holdTemporary(int fd)
{
    return lockTemporaryByte(fd, F_WRLCK) == 0 || (errno != EAGAIN && errno != EACCES);
}

// Whether the text is a number of up to ten decimal digits.
bool isDecimal(std::string_view text)
{
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A process id written in decimal digits, or 0 when the text is none.
pid_t processIdOf(std::string_view text)
{
    if (!isDecimal(text)) {
        return 0;
    }
    const unsigned long pid = std::stoul(std::string(text));
    return pid <= unsigned(INT_MAX) ? pid_t(pid) : 0;
}

// The process that put an empty placeholder there (markPlaceholder), or 0.
pid_t placeholderOwner(const std::string& path)
{
    char value[16] = {};
    const ssize_t length = ::lgetxattr(path.c_str(), placeholderAttribute, value, sizeof value - 1);
    return length > 0 ? processIdOf(std::string_view(value, size_t(length))) : 0;
}

bool hasEnded(pid_t process)
{
    return process != ::getpid() && ::kill(process, 0) != 0 && errno == ESRCH;
}

// Whether `path` still names the file open at `fd`.
bool namesOpenFile(const std::string& path, int fd)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

// Removes what processes killed before their commit left of a replacement of the file: its
// temporaries that no open writes any more (each name of their form is looked up: the cost is
// fixed, never that of the folder), and the file itself when it is the empty placeholder of a
// process that no longer runs.
void removeStaleTemporaries(const std::string& target)
{
    for (int number = 0; number < temporaryNames; ++number) {
        const std::string path = besideFile(target, temporaryName(target, number));
        UniqueFd left(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!left) {
            continue; // none, a link, or an entry this process may not read: not a temporary of ours
        }
        // A shared lock clashes with the writer's; a writer that made the name just now and finds
        // its file gone from the name takes the next, and a commit whose name no longer leads to
        // its file is refused. The name goes only while it still leads to this file.
        struct stat opened {};
        if (::fstat(left.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
            lockTemporaryByte(left.get(), F_RDLCK) == 0 && namesOpenFile(path, left.get())) {
            ::unlink(path.c_str());
        }
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        const pid_t holder = placeholderOwner(target);
        if (holder != 0 && hasEnded(holder)) {
            ::unlink(target.c_str());
        }
    }
}

// The path that opens a descriptor's file again, also one without a name.
std::string descriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

bool markPlaceholder(std::u16string_view path)
{
    const NativePath native = toNative(path);
    const std::string pid = std::to_string(::getpid());
    return native && ::lsetxattr(native.path.c_str(), placeholderAttribute, pid.data(), pid.size(), 0) == 0;
}

FileReplacement::~FileReplacement()
{
    abandon();
}

DWORD FileReplacement::resolve(const std::string& target)
{
    abandon();
    unnamed = false;
    targetPath.clear();
    temporaryPath.clear();
    writerPath.clear();
    modeAtCommit.reset();
    committed = false;
    if (target.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }
    std::string followed;
    if (const DWORD error = followLinks(target, followed)) {
        return error;
    }
    if (const DWORD error = replaceableError(followed)) {
        return error;
    }
    targetPath = std::move(followed);
    return ERROR_SUCCESS;
}

namespace {

int changeModeWithFchmod(int fd, uint32_t mode)
{
    return ::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno;
}

std::atomic<ChangeFileMode> fileModeChanger{&changeModeWithFchmod};

} // namespace

ChangeFileMode setChangeFileMode(ChangeFileMode change)
{
    return fileModeChanger.exchange(change ? change : &changeModeWithFchmod);
}

DWORD FileReplacement::begin(std::u16string_view target, uint32_t newFileMode)
{
    NativePath native = toNative(target);
    return native ? beginNative(native.path, newFileMode) : native.error;
}

DWORD FileReplacement::beginNative(const std::string& target, uint32_t newFileMode)
{
    if (const DWORD error = resolve(target)) {
        return error;
    }
    removeStaleTemporaries(targetPath);
    // Unnamed where the file system can: a process killed before its commit leaves nothing. It is
    // held from the start, for the moment of its commit when it has a temporary name.
    fd.reset(::open(folderOf(targetPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(newFileMode & 0777)));
    if (fd) {
        temporaryPath = descriptorPath(fd.get());
        struct stat st {};
        if (::stat(temporaryPath.c_str(), &st) == 0) {
            holdTemporary(fd.get()); // no name yet: nothing can take it
            unnamed = true;
            return ERROR_SUCCESS;
        }
        // Without /proc the file could never be given a name: a named temporary instead.
        fd.reset();
        temporaryPath.clear();
    }
    for (int number = 0;; ++number) {
        const std::string candidate = besideFile(targetPath, temporaryName(targetPath, number));
        fd.reset(
            ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode_t(newFileMode & 0777)));
        // Held, and still under its name: a removal of leftovers may have taken the file between
        // its making and its lock.
        if (fd && holdTemporary(fd.get()) && namesOpenFile(candidate, fd.get())) {
            temporaryPath = candidate;
            return ERROR_SUCCESS;
        }
        // A name in use, or a file a removal of leftovers took as this one made it (it removes it).
        if ((!fd && errno != EEXIST) || number + 1 == temporaryNames) {
            const DWORD error = fd ? ERROR_FILE_EXISTS : errorForPath(errno, candidate);
            fd.reset();
            return error;
        }
        fd.reset();
    }
}

DWORD FileReplacement::beginForWriter(std::u16string_view target)
{
    if (const DWORD error = begin(target)) {
        return error;
    }
    // The writer opens the temporary again through this process's own descriptor, never by a
    // name in the folder, which another process or a link could have chosen for it.
    struct stat made {};
    struct stat reopened {};
    const std::string reopen = descriptorPath(fd.get());
    if (::fstat(fd.get(), &made) != 0) {
        return errorFromErrno(errno);
    }
    writerPath =
        ::stat(reopen.c_str(), &reopened) == 0 && reopened.st_ino == made.st_ino && reopened.st_dev == made.st_dev
            ? reopen
            : temporaryPath; // without /proc: the name, checked again at the commit
    // Opened again by its path, the file must let its owner write it whatever the umask took.
    if ((made.st_mode & 0600) != 0600 && ::fchmod(fd.get(), (made.st_mode & 0777) | 0600) == 0) {
        modeAtCommit = made.st_mode & 0777;
    }
    return ERROR_SUCCESS;
}

std::u16string FileReplacement::target() const
{
    return fromNative(targetPath);
}

std::u16string FileReplacement::temporary() const
{
    return fromNative(temporaryPath);
}

std::u16string FileReplacement::writerTemporary() const
{
    return fromNative(writerPath);
}

int FileReplacement::takeDescriptor()
{
    // A named temporary stays held while the object lives, whatever the taker does with its
    // descriptor: the same open, by another descriptor.
    if (!unnamed && fd) {
        held.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    }
    return fd.release();
}

DWORD FileReplacement::write(std::string_view data)
{
    if (!fd) {
        return ERROR_INVALID_HANDLE;
    }
    while (!data.empty()) {
        const ssize_t n = ::write(fd.get(), data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errorFromErrno(errno) : ERROR_WRITE_FAULT;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return ERROR_SUCCESS;
}

DWORD FileReplacement::commit(Existing existing)
{
    if (temporaryPath.empty() || committed) {
        return ERROR_INVALID_FUNCTION;
    }
    if (unnamed && !fd) {
        return ERROR_INVALID_HANDLE; // its descriptor, the only way to it, was taken
    }
    UniqueFd opened(fd ? -1 : ::open(temporaryPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    const int file = fd ? fd.get() : opened.get();
    DWORD error = file < 0 ? errorForPath(errno, temporaryPath) : replaceableError(targetPath);
    // A named temporary is put in place only while its name still leads to the file made here.
    bool foreign = false;
    if (!error && !unnamed) {
        struct stat named {};
        struct stat made {};
        if (::lstat(temporaryPath.c_str(), &named) != 0) {
            error = errorForPath(errno, temporaryPath);
            foreign = true;
        } else if (!S_ISREG(named.st_mode) || ::fstat(file, &made) != 0 || named.st_dev != made.st_dev ||
                   named.st_ino != made.st_ino) {
            error = ERROR_ACCESS_DENIED;
            foreign = true;
        }
    }
    // The new file takes the permission bits of the file it replaces, or, for a new file whose
    // writer needed others, the bits it was made with. Bits the file system cannot set do not
    // stop the replacement: said (modeNotKept), not fatal.
    modeError = ERROR_SUCCESS;
    struct stat old {};
    std::optional<uint32_t> wanted;
    if (!error && ::stat(targetPath.c_str(), &old) == 0) {
        wanted = old.st_mode & 0777;
    } else if (!error && modeAtCommit) {
        wanted = *modeAtCommit;
    }
    struct stat current {};
    if (wanted && (::fstat(file, &current) != 0 || (current.st_mode & 0777) != *wanted)) {
        oldMode = *wanted;
        if (const int refused = fileModeChanger.load()(file, *wanted)) {
            modeError = errorFromErrno(refused);
        }
    }
    if (!error && ::fsync(file) != 0 && errno != EINVAL && errno != EROFS) {
        error = errorFromErrno(errno);
    }
    if (!error && unnamed) {
        error = nameUnnamed(existing);
    } else if (!error) {
        int moved = existing == Existing::replace
                        ? ::rename(temporaryPath.c_str(), targetPath.c_str())
                        : ::renameat2(AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, targetPath.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && existing == Existing::refuse && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot refuse to replace in a rename: a link refuses as well.
            moved = ::link(temporaryPath.c_str(), targetPath.c_str());
            if (moved == 0) {
                ::unlink(temporaryPath.c_str());
            }
        }
        if (moved != 0) {
            error = errno == EEXIST ? ERROR_ALREADY_EXISTS : errorForPath(errno, targetPath);
        }
    }
    if (error) {
        if (!unnamed && !foreign) {
            ::unlink(temporaryPath.c_str()); // its descriptor stays open until the object goes
        }
        temporaryPath.clear();
        held.reset();
        return error;
    }
    held.reset();
    committed = true;
    flushFolderOf(targetPath);
    return ERROR_SUCCESS;
}

void FileReplacement::abandon()
{
    fd.reset();
    if (!committed && !unnamed && !temporaryPath.empty()) {
        ::unlink(temporaryPath.c_str());
    }
    held.reset();
    temporaryPath.clear();
}

DWORD FileReplacement::nameUnnamed(Existing existing)
{
    // A file that must not be there yet gets its name in one step: a link refuses an entry.
    if (existing == Existing::refuse) {
        if (::linkat(AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, targetPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return ERROR_SUCCESS;
        }
        return errno == EEXIST ? ERROR_ALREADY_EXISTS : errorForPath(errno, targetPath);
    }
    // Otherwise a hidden name first, renamed over the file: the rename replaces it in one step.
    // The file is held since its begin, so no removal of leftovers takes the name meanwhile.
    for (int number = 0;; ++number) {
        const std::string hidden = besideFile(targetPath, temporaryName(targetPath, number));
        if (::linkat(AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST || number + 1 == temporaryNames) {
                return errorForPath(errno, hidden);
            }
            continue;
        }
        if (::rename(hidden.c_str(), targetPath.c_str()) != 0) {
            const DWORD error = errorForPath(errno, targetPath);
            ::unlink(hidden.c_str());
            return error;
        }
        return ERROR_SUCCESS;
    }
}

} // namespace platform

using platform::fail;

DWORD GetFileAttributesW(LPCWSTR path)
{
    std::string native;
    if (!platform::nativeOf(path, native)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) {
        SetLastError(platform::errorForPath(errno, native));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(native.c_str(), &target) != 0) {
            return FILE_ATTRIBUTE_REPARSE_POINT; // a link to nothing
        }
        return platform::attributesOf(native, target.st_mode, true);
    }
    return platform::attributesOf(native, st.st_mode, false);
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    using namespace platform;
    std::string native;
    if (!nativeOf(path, native)) {
        return FALSE;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        return fail(errorForPath(errno, native));
    }
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        mode &= ~mode_t(0222);
    } else if (isReadOnlyMode(st.st_mode)) {
        mode |= S_IWUSR;
    }
    if (mode != (st.st_mode & 07777) && ::chmod(native.c_str(), mode) != 0) {
        return fail(errorFromErrno(errno));
    }
    if (attributes & FILE_ATTRIBUTE_HIDDEN) {
        if (!(attributesOf(native, st.st_mode, false) & FILE_ATTRIBUTE_HIDDEN) &&
            ::setxattr(native.c_str(), hiddenAttribute, "1", 1, 0) != 0) {
            return fail(errno == ENOTSUP ? ERROR_NOT_SUPPORTED : errorFromErrno(errno));
        }
    } else if (::removexattr(native.c_str(), hiddenAttribute) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return fail(errorFromErrno(errno));
    }
    return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR rootPath, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maximumComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize)
{
    using namespace platform;
    if (!rootPath || !*rootPath) {
        return fail(ERROR_INVALID_NAME);
    }
    const std::u16string_view root(rootPath);
    if (root.back() != u'\\' && root.back() != u'/') {
        return fail(ERROR_INVALID_NAME);
    }
    std::string native;
    if (!nativeOf(rootPath, native)) {
        return FALSE;
    }
    struct statvfs vfs {};
    if (::statvfs(native.c_str(), &vfs) != 0) {
        return fail(errorForPath(errno, native));
    }
    if ((volumeName && volumeNameSize == 0) || (fileSystemName && fileSystemNameSize == 0)) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (volumeName) {
        volumeName[0] = u'\0';
    }
    if (fileSystemName) {
        fileSystemName[0] = u'\0';
    }
    if (serialNumber) {
        *serialNumber = static_cast<DWORD>(vfs.f_fsid & 0xFFFFFFFF);
    }
    if (maximumComponentLength) {
        *maximumComponentLength = static_cast<DWORD>(vfs.f_namemax);
    }
    if (fileSystemFlags) {
        *fileSystemFlags = 0x1 | 0x2; // case-sensitive search, case-preserved names
    }
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer)
{
    std::vector<char> native(256);
    while (!::getcwd(native.data(), native.size())) {
        if (errno != ERANGE) {
            SetLastError(platform::errorFromErrno(errno));
            return 0;
        }
        native.resize(native.size() * 2);
    }
    return platform::answerText(platform::fromNative(native.data()), size, buffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR path)
{
    std::string native;
    if (!platform::nativeOf(path, native)) {
        return FALSE;
    }
    if (::chdir(native.c_str()) != 0) {
        return fail(errno == ENOTDIR ? ERROR_DIRECTORY : platform::errorForPath(errno, native));
    }
    return TRUE;
}

DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD size)
{
    std::string native;
    if (!platform::nativeOf(shortPath, native)) {
        return 0;
    }
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) {
        SetLastError(platform::errorForPath(errno, native));
        return 0;
    }
    return platform::answerText(shortPath, size, longPath);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer)
{
    std::string native = "/tmp";
    if (const char* env = std::getenv("TMPDIR"); env && env[0] == '/') {
        native = env;
    }
    std::u16string text = platform::fromNative(native);
    if (text.empty() || text.back() != u'\\') {
        text += u'\\';
    }
    return platform::answerText(text, size, buffer);
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    std::string native;
    if (!platform::nativeOf(path, native)) {
        return FALSE;
    }
    if (::mkdir(native.c_str(), 0777) != 0) {
        switch (errno) {
        case EEXIST: return fail(ERROR_ALREADY_EXISTS);
        case ENOENT:
        case ENOTDIR: return fail(ERROR_PATH_NOT_FOUND);
        default: return fail(platform::errorFromErrno(errno));
        }
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path)
{
    using namespace platform;
    std::string native;
    if (!nativeOf(path, native)) {
        return FALSE;
    }
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) {
        return fail(errorForPath(errno, native));
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(native.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
            return fail(ERROR_DIRECTORY);
        }
        return ::unlink(native.c_str()) == 0 ? TRUE : fail(errorFromErrno(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return fail(ERROR_DIRECTORY);
    }
    if (::rmdir(native.c_str()) != 0) {
        return fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : errorFromErrno(errno));
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path)
{
    using namespace platform;
    std::string native;
    if (!nativeOf(path, native)) {
        return FALSE;
    }
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) {
        return fail(errorForPath(errno, native));
    }
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && isReadOnlyMode(st.st_mode))) {
        return fail(ERROR_ACCESS_DENIED);
    }
    return ::unlink(native.c_str()) == 0 ? TRUE : fail(errorFromErrno(errno));
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to)
{
    return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    using namespace platform;
    if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    const bool writeThrough = flags & MOVEFILE_WRITE_THROUGH;
    std::string source;
    std::string target;
    if (!nativeOf(from, source) || !nativeOf(to, target)) {
        return FALSE;
    }
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) {
        return fail(errorForPath(errno, source));
    }
    if (replace) {
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0 &&
            (S_ISDIR(existing.st_mode) || (S_ISREG(existing.st_mode) && isReadOnlyMode(existing.st_mode)))) {
            return fail(ERROR_ACCESS_DENIED);
        }
    }
    if (writeThrough && S_ISREG(st.st_mode)) {
        if (const DWORD error = flushFile(source)) {
            return fail(error);
        }
    }
    auto moved = [&] {
        if (writeThrough) {
            flushFolderOf(target);
            if (folderOf(source) != folderOf(target)) {
                flushFolderOf(source);
            }
        }
        return TRUE;
    };
    if (replace ? ::rename(source.c_str(), target.c_str()) == 0
                : ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return moved();
    }
    if (!replace && (errno == EINVAL || errno == ENOSYS)) { // a file system that cannot refuse to replace
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0) {
            return fail(ERROR_ALREADY_EXISTS);
        }
        if (::rename(source.c_str(), target.c_str()) == 0) {
            return moved();
        }
    }
    switch (errno) {
    case EEXIST: return fail(ERROR_ALREADY_EXISTS);
    case EXDEV:
        if ((flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(st.st_mode)) {
            // A copy beside the target first, so that a failure leaves the target as it was.
            const std::string copy = target + ".moving-" + std::to_string(::getpid());
            DWORD error = copyFile(source, copy, nullptr, nullptr, nullptr, true);
            if (!error && writeThrough) {
                error = flushFile(copy);
            }
            if (!error &&
                (replace ? ::rename(copy.c_str(), target.c_str())
                         : ::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)) != 0) {
                error = errno == EEXIST ? ERROR_ALREADY_EXISTS : errorFromErrno(errno);
            }
            if (error) {
                ::unlink(copy.c_str());
                return fail(error);
            }
            if (::unlink(source.c_str()) != 0) {
                error = errorFromErrno(errno);
                ::unlink(target.c_str());
                return fail(error);
            }
            return moved();
        }
        return fail(ERROR_NOT_SAME_DEVICE);
    case ENOENT:
    case ENOTDIR: return fail(ERROR_PATH_NOT_FOUND);
    default: return fail(errorFromErrno(errno));
    }
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    return CopyFileExW(from, to, nullptr, nullptr, nullptr, failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

BOOL CopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel, DWORD flags)
{
    using namespace platform;
    std::string source;
    std::string target;
    if (!nativeOf(from, source) || !nativeOf(to, target)) {
        return FALSE;
    }
    if (const DWORD error = copyFile(source, target, progress, data, cancel, (flags & COPY_FILE_FAIL_IF_EXISTS) != 0)) {
        return fail(error);
    }
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR searchText, LPWIN32_FIND_DATAW data)
{
    using namespace platform;
    if (!searchText || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view text(searchText);
    if (text.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const size_t separator = text.find_last_of(u"\\/");
    std::u16string_view folderText;
    std::u16string_view pattern;
    if (separator != std::u16string_view::npos) {
        folderText = text.substr(0, separator + 1);
        pattern = text.substr(separator + 1);
    } else if (text.size() >= 2 && text[1] == u':') {
        folderText = text.substr(0, 2);
        pattern = text.substr(2);
    } else {
        pattern = text;
    }
    std::string folder = ".";
    if (!folderText.empty()) {
        const NativePath native = toNative(folderText);
        if (!native) {
            SetLastError(native.error);
            return INVALID_HANDLE_VALUE;
        }
        folder = native.path.empty() ? "." : native.path;
    }
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : errorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    const std::string base = folder.back() == '/' ? folder : folder + "/";

    auto search = make<FindObject>();
    const bool literal = !hasWildcards(pattern);
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        const std::u16string name = fromNative(entry->d_name);
        if (name.size() >= MAX_PATH || !matchesPattern(pattern, name)) {
            continue;
        }
        WIN32_FIND_DATAW found{};
        if (!describeEntry(::dirfd(dir.get()), entry->d_name, base + entry->d_name, found)) {
            continue; // gone meanwhile
        }
        std::copy(name.begin(), name.end(), found.cFileName);
        if (literal && name == pattern) {
            search->entries.assign(1, found); // the entry of exactly that name
            break;
        }
        search->entries.push_back(found);
    }
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::sort(search->entries.begin(), search->entries.end(), [](const auto& a, const auto& b) {
        const int folded = compareNames(a.cFileName, b.cFileName);
        return folded != 0 ? folded < 0 : std::u16string_view(a.cFileName) < std::u16string_view(b.cFileName);
    });
    *data = search->entries[0];
    search->next = 1;
    return newHandle(std::move(search));
}

BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data)
{
    using namespace platform;
    Ref<FindObject> object = fromHandle<FindObject>(search);
    if (!object) {
        return FALSE;
    }
    if (!data) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    platform::LockGuard guard(object->lock);
    if (object->next >= object->entries.size()) {
        return fail(ERROR_NO_MORE_FILES);
    }
    *data = object->entries[object->next++];
    return TRUE;
}

BOOL FindClose(HANDLE search)
{
    if (!platform::fromHandle<platform::FindObject>(search)) {
        return FALSE;
    }
    return CloseHandle(search); // a search is a handle of this layer's: ending it is closing it
}

HRESULT SHGetFolderPathAndSubDirW(HWND, int folder, HANDLE token, DWORD flags, LPCWSTR subFolder, LPWSTR path)
{
    using namespace platform;
    const auto failWith = [](HRESULT hr) {
        // An HRESULT of a Windows error carries it; any other failure has no Windows error of
        // its own, and the folder is then what could not be found.
        SetLastError((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u ? static_cast<DWORD>(hr & 0xFFFF)
                                                                              : ERROR_PATH_NOT_FOUND);
        return hr;
    };
    const std::u16string_view sub = subFolder ? std::u16string_view(subFolder) : std::u16string_view();
    const bool rooted = !sub.empty() && (sub[0] == u'\\' || sub[0] == u'/' || (sub.size() > 1 && sub[1] == u':'));
    if (path) {
        path[0] = u'\0';
    }
    if (!path || token || rooted) {
        return failWith(E_INVALIDARG_RESULT);
    }
    std::u16string folderPath;
    if (const HRESULT hr = knownFolderPath(folder, flags, folderPath); hr != 0) {
        return failWith(hr);
    }
    if (!sub.empty()) {
        if (folderPath.back() != u'\\') {
            folderPath += u'\\';
        }
        folderPath += sub;
        const NativePath native = toNative(folderPath);
        if (!native) {
            return failWith(fromWin32(native.error));
        }
        struct stat st {};
        if (::stat(native.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if ((folder & CSIDL_FLAG_CREATE) == 0) {
                return failWith(fromWin32(ERROR_PATH_NOT_FOUND));
            }
            if (const int error = createFolders(native.path)) {
                return failWith(fromWin32(errorFromErrno(error)));
            }
        }
        folderPath = fromNative(native.path);
    }
    if (folderPath.size() >= MAX_PATH) {
        return failWith(fromWin32(ERROR_FILENAME_EXCED_RANGE));
    }
    std::copy(folderPath.begin(), folderPath.end(), path);
    path[folderPath.size()] = u'\0';
    return 0;
}
