// Files as handles: CreateFile over open(2), reads and writes (also with an OVERLAPPED record),
// the file pointer, the end of file, flushing, sizes and file information, and anonymous
// pipes. A file handle is a kind of the HANDLE model of win32/sync/Handle.h that wraps a file
// descriptor; it is waitable (signaled while no overlapped operation of it is running).
//
// Paths are Windows texts (platform::toNative).
//
// Opening (CreateFileW):
//   - dispositions CREATE_NEW .. TRUNCATE_EXISTING; CREATE_ALWAYS and OPEN_ALWAYS on an existing
//     file succeed with the last error ERROR_ALREADY_EXISTS, otherwise it is 0;
//   - access GENERIC_READ / GENERIC_WRITE (GENERIC_ALL is both); access 0 opens for queries
//     only (file information, size, the file pointer);
//   - a directory opens only with FILE_FLAG_BACKUP_SEMANTICS, and then for queries only;
//     without it the open fails with ERROR_ACCESS_DENIED;
//   - the read-only attribute (win32/files/FileSystem.h) refuses write access and truncation with
//     ERROR_ACCESS_DENIED, whoever the user is;
//   - share modes hold between opens: an open whose access another open's share mode denies,
//     or whose share mode denies another open's access, fails with ERROR_SHARING_VIOLATION
//     (opens for queries only never conflict), before any truncation. Within this process for
//     every kind of file; between processes for regular files, through advisory locks of the
//     open (F_OFD_SETLK) that every open of this layer takes and tests, which the kernel drops
//     when the open closes or its process dies (programs that do not use this layer never see
//     them; where the file system keeps no such locks, sharing holds within the process only);
//   - opening never waits: a named pipe (FIFO) with nobody at the other end fails at once with
//     ERROR_PIPE_NOT_CONNECTED when opened for writing.
//
// Reads and writes. A handle opened without FILE_FLAG_OVERLAPPED works synchronously; with an
// OVERLAPPED record it reads and writes a file at the record's offset and moves the file pointer
// after the data. A handle opened with FILE_FLAG_OVERLAPPED needs a record. On a file or disk
// (anything seekable) every read and write of at least one byte answers FALSE with
// ERROR_IO_PENDING and runs in the background on the handle's I/O threads (up to three, started
// when needed and ended with the handle), several at once in no fixed order; only a read that
// starts at or past the end of a regular file fails at once with ERROR_HANDLE_EOF, and a read
// that reaches the end completes with the bytes there were. On a pipe or other stream an
// operation that cannot complete at once answers FALSE with ERROR_IO_PENDING and completes
// later on a thread of its own. Completion stores the count in InternalHigh and the result in
// Internal (STATUS_PENDING while running, then 0 or a Windows error code), then sets the
// record's event (when given) and the file handle. GetOverlappedResult collects it; CancelIo and
// closing the last handle end pending operations with ERROR_OPERATION_ABORTED: a request of a
// file that has not started yet never starts, one that runs is waited for. The caller's buffer
// and record must stay valid until then.
//
// A pipe whose other end is closed: reading fails with ERROR_BROKEN_PIPE, writing with
// ERROR_NO_DATA (no signal is raised).
#pragma once

#include "win32/Errors.h"
#include "win32/Types.h"
#include "win32/sync/Handle.h"

#include <cstdio>
#include <string>
#include <string_view>

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_EXECUTE = 0x20000000;
constexpr DWORD GENERIC_ALL = 0x10000000;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

constexpr ULONG_PTR STATUS_PENDING = 0x103;

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        LPVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// Whether the operation of the record has ended (not safe to use while another thread may still
// complete it: wait on the event, or use GetOverlappedResult).
bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped);

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

// INVALID_HANDLE_VALUE with the last error on failure. Security attributes and the template
// file are accepted and ignored; of the flags, FILE_FLAG_OVERLAPPED, FILE_FLAG_BACKUP_SEMANTICS
// and FILE_ATTRIBUTE_READONLY (for a file that is created) count.
HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);

// The count of an overlapped operation. While it runs: FALSE with ERROR_IO_INCOMPLETE, or with
// wait set, waits for it (on the record's event, else on the file handle).
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
// Ends every pending operation of the handle (ERROR_OPERATION_ABORTED) and waits until they are.
BOOL CancelIo(HANDLE file);

// The 32-bit form: with high given, the distance is the 64-bit value high:low and high receives
// the upper half of the new position. A new position of 0xFFFFFFFF answers
// INVALID_SET_FILE_POINTER with the last error 0, a failure the same with the error.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
// Sets the end of the file at the file pointer (needs write access).
BOOL SetEndOfFile(HANDLE file);
// Writes the file's data through to the disk (needs write access).
BOOL FlushFileBuffers(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);

// An anonymous pipe: a read handle and a write handle, both synchronous.
BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES security, DWORD size);
// What waits in a pipe (or another stream handle opened for reading) without reading it:
// totalAvailable receives the bytes that a read would get now. The data itself cannot be peeked
// here: a buffer with a size fails with ERROR_NOT_SUPPORTED. An empty pipe whose write end is
// closed fails with ERROR_BROKEN_PIPE; a handle that is no stream open for reading with
// ERROR_INVALID_FUNCTION. read and leftThisMessage (there are no messages) receive 0.
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD totalAvailable,
                   LPDWORD leftThisMessage);

namespace platform {

// CreateFileW(path, desiredAccess, shareMode, nullptr, OPEN_EXISTING, 0, nullptr) for a path
// that must name a regular file: a folder, a pipe, a device or a socket in its place is refused
// with ERROR_ACCESS_DENIED, and never waited on.
HANDLE openRegularFile(LPCWSTR path, DWORD desiredAccess, DWORD shareMode);

// Which file an entry is: two paths, or a path and a handle, name one file when their
// identities are equal (whatever links and spellings lead there).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// Of the file a path leads to (links followed), or of an open handle; false with the last error
// when there is none.
bool fileIdentity(std::u16string_view path, FileIdentity& identity);
bool fileIdentity(HANDLE file, FileIdentity& identity);

// What kind of entry a file is.
enum class EntryType { none, regular, folder, blockDevice, characterDevice, fifo, socket, other };
// Of the entry a path leads to (links followed), without opening it; none, with the last error,
// when there is none.
EntryType entryType(std::u16string_view path);
// Of the file an open handle reads, with the Linux path the kernel reached it by (every link
// followed; empty where the system does not say it, without /proc); false with the last error
// for a handle that is no open file.
bool openedFile(HANDLE file, EntryType& type, std::string& path);

// From now on, each write through this handle goes on to the disk as it completes, where the
// kernel would otherwise keep it cached until a flush or its flusher's turn: for a copy that ends
// with FlushFileBuffers, the disk then works while the copy goes on and the flush finds little
// left. A block device's writes that meet its direct I/O alignments (memory, offset and length;
// the kernel's, else a page of memory and the logical block) go past the page cache, through a
// second descriptor of the device opened with O_DIRECT, as a Windows disk handle writes
// uncached: they take no page of memory and leave nothing cached. Any other write, and every
// write of a regular file, starts the write-back of the range it wrote at once
// (sync_file_range). FALSE with ERROR_INVALID_HANDLE for a handle that is not an open file.
BOOL startWriteBackAsWritten(HANDLE file);

// How FlushFileBuffers writes a file's data through to the disk: answers 0, or the errno value
// that says why not. fsync unless replaced.
using WriteThrough = int (*)(int fd);
// Replaces it (null puts fsync back) and answers the one before: the tests' seam for a disk that
// fails its flush (EIO).
WriteThrough setWriteThrough(WriteThrough writeThrough);

// The Windows error code for an errno value of a file operation.
DWORD errorFromErrno(int error);
// The same for an operation on nativePath: a missing entry is ERROR_FILE_NOT_FOUND when its
// folder exists and ERROR_PATH_NOT_FOUND when it does not.
DWORD errorForPath(int error, const std::string& nativePath);

// The Windows attributes of an existing entry from its stat mode: DIRECTORY; READONLY when the
// owner may not write it; HIDDEN when its name starts with a dot or it carries the extended
// attribute hiddenAttribute; REPARSE_POINT for a symbolic link (isLink); NORMAL when none of
// them holds.
constexpr const char* hiddenAttribute = "user.zelk.hidden";
DWORD attributesOf(const std::string& nativePath, uint32_t mode, bool isLink);
bool isReadOnlyMode(uint32_t mode);

// Files of the C run-time library, with the run-time library's sharing. The mode is that of
// fopen ("r", "w", "a", each with "+" and "b" or "t"), plus 'T' (ignored) and 'D' (the file is
// deleted at once, so that it is gone when closed and nobody else can open it). Sharing holds
// against every open of this process, CreateFileW's included, and not between processes. A directory cannot be opened, a
// read-only file cannot be opened for writing. On failure: null with errno set (EACCES for a
// sharing violation, a directory or a read-only file; EINVAL for a bad mode or share flag).
constexpr int SH_DENYRW = 0x10;
constexpr int SH_DENYWR = 0x20;
constexpr int SH_DENYRD = 0x30;
constexpr int SH_DENYNO = 0x40;
FILE* openSharedFile(std::u16string_view path, std::string_view mode, int shareFlag);
// Closes a file of openSharedFile: fclose's answer (0, or EOF with errno set).
int closeSharedFile(FILE* file);
// Writes the data of a file of openSharedFile, flushed from its buffer already (fflush), through
// to the disk, as the run-time library's _commit does: 0, or -1 with errno set. A file that is
// no regular file, or whose file system cannot flush, needs nothing and answers 0.
int commitSharedFile(FILE* file);

} // namespace platform
