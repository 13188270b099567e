// The file system by path: attributes, the working and temporary folders, long names, the
// well-known folders, creating, removing, moving and copying, and directory listings.
//
// Paths are Windows texts (platform::toNative); answers come back in Windows form
// (platform::fromNative). No call has a fixed limit on the length of a path: the calls that fill
// a caller's buffer answer the size they need when it is too small, as Windows does.
//
// Attributes (win32/files/FileApi.h, attributesOf): DIRECTORY; READONLY when the owner may not write
// the entry (setting it clears every write bit, clearing it gives the owner the right to write);
// HIDDEN for a name with a leading dot or an entry marked with the extended attribute
// hiddenAttribute (setting HIDDEN writes the mark; where the file system keeps no extended
// attributes it fails with ERROR_NOT_SUPPORTED); REPARSE_POINT for a symbolic link. The
// read-only attribute holds as on Windows for every user: a read-only file is not deleted,
// opened for writing or overwritten by a copy.
//
// Listings (FindFirstFileW): the entries of one folder whose names match the pattern of the
// search text's last component, "." and ".." included, in the order of their names compared
// without regard to case (so results are repeatable). Patterns: '*' matches any run of
// characters, '?' exactly one unit, "*.*" every name; other characters match without regard to
// case. Names compare as win32/text/NameCase.h says. A pattern without wildcards names one entry:
// the entry of exactly that name if there is one, else those that differ from it only in case.
// The listing is read when the search starts.
#pragma once

#include "win32/Unique.h"
#include "win32/files/FileApi.h"

#include <optional>
#include <string>
#include <string_view>

constexpr DWORD MAX_PATH = 260;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// INVALID_FILE_ATTRIBUTES with the last error when the entry cannot be read.
DWORD GetFileAttributesW(LPCWSTR path);
// READONLY and HIDDEN count; the other bits are accepted and ignored.
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);

// The volume that holds a root folder ("C:\", "\"; the text must end with a separator). Any
// buffer may be null. The volume has no name; the file-system name is empty.
BOOL GetVolumeInformationW(LPCWSTR rootPath, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maximumComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize);

// Buffer calls: the characters written without the NUL, or, when the buffer is too small, the
// size needed with the NUL; 0 on failure.
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
// There are no short names: the long name of an existing path is the path as given.
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD size);
// $TMPDIR when it is an absolute path, else "/tmp"; with a closing backslash.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);

// An existing entry fails with ERROR_ALREADY_EXISTS, a missing parent with ERROR_PATH_NOT_FOUND.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
// A folder that is not empty fails with ERROR_DIR_NOT_EMPTY, a file with ERROR_DIRECTORY. A
// symbolic link to a folder is removed itself.
BOOL RemoveDirectoryW(LPCWSTR path);
// A folder or a read-only file fails with ERROR_ACCESS_DENIED.
BOOL DeleteFileW(LPCWSTR path);
// Never replaces: an existing target fails with ERROR_ALREADY_EXISTS. A file moves to another
// file system by copy and delete (MoveFileExW with MOVEFILE_COPY_ALLOWED).
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
// Moves or renames an entry; other flags fail with ERROR_INVALID_PARAMETER.
//   - MOVEFILE_REPLACE_EXISTING: an existing target is replaced in one step, so that it is
//     either the old or the new entry at every moment; a folder or a read-only file in its
//     place fails with ERROR_ACCESS_DENIED. Without it an existing target fails with
//     ERROR_ALREADY_EXISTS.
//   - MOVEFILE_COPY_ALLOWED: a file may move to another file system, by a copy beside the
//     target (renamed over it when complete, so a failure leaves the target as it was) and a
//     delete. Without it such a move fails with ERROR_NOT_SAME_DEVICE.
//   - MOVEFILE_WRITE_THROUGH: the call returns when the move is on the disk: the file's data
//     is flushed before it moves (a failure there moves nothing), and the folders after
//     (best effort: the entry is in place whatever the flush answers).
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);

// Copies a file's data, permissions and times. With failIfExists an existing target fails
// with ERROR_FILE_EXISTS; a folder, on either side, fails with ERROR_ACCESS_DENIED; a target
// that is the source itself fails with ERROR_SHARING_VIOLATION. A failed copy leaves no target
// behind.
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);

// The progress routine of CopyFileExW. It is called once with CALLBACK_STREAM_SWITCH before the
// data moves and with CALLBACK_CHUNKFINISHED after every chunk (1 MiB), all for stream 1, and
// answers PROGRESS_CONTINUE, PROGRESS_QUIET (no more calls; the copy goes on), or
// PROGRESS_CANCEL / PROGRESS_STOP (the copy ends with ERROR_REQUEST_ABORTED, the target is
// removed). The file handles it is given are null.
constexpr DWORD CALLBACK_CHUNK_FINISHED = 0x0;
constexpr DWORD CALLBACK_STREAM_SWITCH = 0x1;
constexpr DWORD PROGRESS_CONTINUE = 0;
constexpr DWORD PROGRESS_CANCEL = 1;
constexpr DWORD PROGRESS_STOP = 2;
constexpr DWORD PROGRESS_QUIET = 3;
constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;
using LPPROGRESS_ROUTINE = DWORD (*)(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                                     LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred, DWORD streamNumber,
                                     DWORD callbackReason, HANDLE sourceFile, HANDLE destinationFile, LPVOID data);
// cancel, when given, is looked at between chunks: TRUE ends the copy as PROGRESS_CANCEL does.
BOOL CopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel, DWORD flags);

// The first entry that matches; INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when none does,
// ERROR_PATH_NOT_FOUND when the folder does not exist.
HANDLE FindFirstFileW(LPCWSTR searchText, LPWIN32_FIND_DATAW data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE search);

// The well-known folders (the values of the Windows folder ids).
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

namespace platform {

// A well-known folder in Windows form, with no limit on its length:
//   CSIDL_PERSONAL       $HOME/Documents
//   CSIDL_LOCAL_APPDATA  $XDG_DATA_HOME when it is absolute, else $HOME/.local/share
//   CSIDL_COMMON_APPDATA the data folder under the state root (platform::stateDir("data"))
// ($HOME falls back to the user's home folder of the system's user database). With
// CSIDL_FLAG_CREATE the folder is created with its missing parents. Answers S_OK (0); E_FAIL
// (0x80004005) for a folder that does not exist and was not to be created; E_INVALIDARG
// (0x80070057) for another folder id or type; else the failure as an HRESULT of its Windows
// error (0x8007xxxx).
HRESULT knownFolderPath(int folder, DWORD type, std::u16string& path);

// Whether the Windows pattern matches the name (see the top of this file).
bool matchesPattern(std::u16string_view pattern, std::u16string_view name);

// Whether the existing entry path is the existing folder itself or lies inside it (symbolic
// links resolved). False when either cannot be resolved.
bool isSameOrInside(std::u16string_view folder, std::u16string_view path);

// Marks the empty file at path as a placeholder of this process: a file put there only to hold
// a name while a replacement of it is under way, and taken away again by this process unless
// the replacement takes its place. Should the process be killed first, the next replacement of
// that file removes it, as long as it is still empty. False when the file system keeps no
// such mark (the file then stays).
constexpr const char* placeholderAttribute = "user.zelk.placeholder";
bool markPlaceholder(std::u16string_view path);

// Replacing a file's whole content so that a failure never damages it: the new content goes
// into a temporary file beside the file, which is flushed to the disk and renamed over the
// file in one step, the folder flushed after it. At every moment the file is the whole old
// content or the whole new one, also across a crash; a failure, or an object that goes without
// its commit, leaves the file as it was and removes the temporary. Every file of the system
// that is written whole (a saved document, a settings file, a list, an image) is replaced
// through it.
//
// A target that is a symbolic link stays a link: the file it leads to is replaced (also a link
// to a file not there yet, which is made where the link leads), and the temporary lies beside
// that file. The new file takes the permission bits of the file it replaces (a new file gets
// newFileMode less the umask); where the file system cannot set them (a FAT mount, a file of
// another owner) the file is replaced all the same, and modeNotKept() says why. The entry the links lead to must be a regular file or nothing:
// a folder, a read-only file (see the attributes above) or an entry of another kind (a
// device, a FIFO, a socket) is refused with ERROR_ACCESS_DENIED before anything is written,
// and a loop of links with ERROR_PATH_NOT_FOUND.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Starts the replacement of target (a Windows text, or a Linux path) and creates its
    // temporary, empty, open on descriptor(). Where the file system keeps files without a name
    // (O_TMPFILE) the temporary has none until the commit, so that a process killed before it
    // leaves nothing behind; temporary() is then a path that opens it again (/proc/self/fd/<n>).
    // Elsewhere it is named as no other entry is ("." + the name + ".tmp-<n>", hidden, the
    // first n from 0 that is free), and held (an open-file-description lock) while the object
    // lives. Each begin removes what replacements of the same file killed before their commit
    // left: its temporaries that nothing holds, looked up by name one after the other (never by
    // reading the folder), and the file itself when it is an empty placeholder of a process that
    // ended. ERROR_SUCCESS, or why not (a folder that does not exist is ERROR_PATH_NOT_FOUND,
    // the refusals above).
    DWORD begin(std::u16string_view target, uint32_t newFileMode = 0666);
    DWORD beginNative(const std::string& target, uint32_t newFileMode = 0666);
    // The same, for a writer that opens the temporary by a path (writerTemporary()), writes it
    // and closes it before the commit: a path that leads to the descriptor this object holds
    // (/proc/self/fd/<n>), which no other process and no link in the folder can redirect. Only
    // where there is no /proc is it the temporary's name, and the commit then refuses
    // (ERROR_ACCESS_DENIED) when that name no longer leads to the file begun here.
    DWORD beginForWriter(std::u16string_view target);
    std::u16string writerTemporary() const;

    // The file replaced (the links followed) and the temporary, in Windows form and as Linux paths.
    std::u16string target() const;
    std::u16string temporary() const;
    const std::string& nativeTarget() const { return targetPath; }
    const std::string& nativeTemporary() const { return temporaryPath; }

    // The temporary's descriptor, open for reading and writing (begin only; -1 otherwise). The
    // object keeps it until it goes, unless taken; a temporary without a name can be committed
    // only while the object keeps it (else the commit answers ERROR_INVALID_HANDLE).
    int descriptor() const { return fd.get(); }
    int takeDescriptor();
    // Appends data to the temporary through descriptor(): ERROR_SUCCESS or the error.
    DWORD write(std::string_view data);

    // Whether an existing file is replaced, or refused (ERROR_ALREADY_EXISTS, for a file that
    // must not be there yet).
    enum class Existing { replace, refuse };
    // Puts the temporary in the file's place: flushes it to the disk, gives it the permission
    // bits of the file it replaces, renames it over that file and flushes the folder. On failure
    // the file is as it was, the temporary is removed (its descriptor stays open until the
    // object goes), and the error is answered. A named temporary whose name no longer leads to
    // the file begun here is refused (ERROR_ACCESS_DENIED) and what is at that name left alone.
    DWORD commit(Existing existing = Existing::replace);
    // After a commit: ERROR_SUCCESS when the new file has the permission bits of the file it
    // replaced (or replaced none), else why they could not be given to it (the file system's
    // refusal; the new file keeps the bits it was made with). For a warning, as cp gives one.
    DWORD modeNotKept() const { return modeError; }
    // The permission bits the replaced file had (valid when modeNotKept() is an error).
    uint32_t replacedMode() const { return oldMode; }
    // Removes the temporary (nothing once committed).
    void abandon();

private:
    DWORD resolve(const std::string& target);
    DWORD nameUnnamed(Existing existing);

    std::string targetPath;
    std::string temporaryPath;
    std::string writerPath;               // beginForWriter's path of the temporary
    std::optional<uint32_t> modeAtCommit; // a new file's permission bits, when the writer needed others
    UniqueFd fd;
    bool committed = false;
    bool unnamed = false; // the temporary has no name before the commit (O_TMPFILE)
    UniqueFd held;        // the named temporary's open, kept once its descriptor was taken
    DWORD modeError = ERROR_SUCCESS;
    uint32_t oldMode = 0;
};

// How a replacement gives its new file the permission bits of the old one: answers 0, or the
// errno value that says why not. fchmod unless replaced.
using ChangeFileMode = int (*)(int fd, uint32_t mode);
// Replaces it (null puts fchmod back) and answers the one before: the tests' seam for a file
// system that keeps no permission bits (ENOTSUP, EPERM).
ChangeFileMode setChangeFileMode(ChangeFileMode change);

} // namespace platform

namespace platform {
class Window;
}
using HWND = platform::Window*;

// A well-known folder (as platform::knownFolderPath gives it; the flags are its type) with a
// sub-folder of it ("Maker\Product\Data": relative, one or more components), into `path`,
// which holds MAX_PATH units. With CSIDL_FLAG_CREATE in `folder` both are created with what is
// missing of them. S_OK; otherwise the failure's HRESULT, with the last error set to its
// Windows error: knownFolderPath's failures, E_INVALIDARG (ERROR_INVALID_PARAMETER) for a null
// path, a token or a sub-folder that is rooted, ERROR_PATH_NOT_FOUND for a sub-folder that does
// not exist and was not to be created, ERROR_FILENAME_EXCED_RANGE for a path of MAX_PATH units
// or more. The owner window is not used.
HRESULT SHGetFolderPathAndSubDirW(HWND owner, int folder, HANDLE token, DWORD flags, LPCWSTR subFolder, LPWSTR path);
