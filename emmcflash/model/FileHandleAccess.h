// One file or disk handle of the image model: opening (directly, in a folder, along the search
// folders, or a volume), overlapped reads and their completion, the size, and four disk
// queries. The object owns its handle; every open first closes the handle held before.
//
// Paths are Windows texts; the platform turns them into Linux paths.
#pragma once

#include "Lang/String.h"

#include "win32/files/DeviceControl.h"
#include "win32/files/FileApi.h"

#include <cstdint>
#include <vector>

// The share mode of the files the program reads (an image to write, the files of a plan): others
// may read them at the same time (two cards written from one image, two builds from one set of
// files), nobody may write them meanwhile; a build into a file being read is refused, between
// processes too (win32/files/FileApi.h).
constexpr DWORD inputFileShare = FILE_SHARE_READ;

// The words of an error code for a line a user reads: the system's text and the number in
// brackets ("Access is denied. (5)").
Lang::String ErrorWords(DWORD error);
// A failure's own line, then the error in words on a line of its own.
Lang::String WithErrorWords(const Lang::String& line, DWORD error);

class CFileHandleAccess {
public:
    CFileHandleAccess() = default;
    virtual ~CFileHandleAccess();
    CFileHandleAccess(const CFileHandleAccess&) = delete;
    CFileHandleAccess& operator=(const CFileHandleAccess&) = delete;

    // The completion of an overlapped request (GetOverlappedResult on the handle).
    virtual bool GetOverlappedResult(OVERLAPPED* overlapped, DWORD* count, bool wait);
    // Starts a read (ReadFile on the handle).
    virtual bool Read(void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped);
    // Starts a write (WriteFile on the handle).
    virtual bool Write(const void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped);
    // Starts a zero-out of a range (FSCTL_SET_ZERO_DATA on the handle).
    virtual bool ZeroData(const FILE_ZERO_DATA_INFORMATION& zero, OVERLAPPED* overlapped);
    // The size in bytes; fails only when the size cannot be read.
    virtual bool GetSize(uint64_t& size);
    // The ranges of the file that hold data within offset .. offset + length, in order and at
    // most capacity of them (FSCTL_QUERY_ALLOCATED_RANGES); the rest reads as zeros. more tells
    // that ranges may follow the last one given. False when the handle cannot tell (a disk, a
    // pipe): then all of it counts as data.
    virtual bool GetDataRanges(uint64_t offset, uint64_t length, size_t capacity,
                               std::vector<FILE_ALLOCATED_RANGE_BUFFER>& ranges, bool& more);

    // CreateFileW with exactly these arguments; true when a handle is open.
    bool Open(const Lang::String& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
    // Opens the name and extension of name in the drive and folder of folder (a folder text
    // that ends with a separator): any drive or folder part of name is dropped, so the file
    // always lies in that folder.
    bool OpenInFolder(const Lang::String& folder, const Lang::String& name, DWORD access, DWORD share,
                      DWORD disposition, DWORD flags);
    // OpenInFolder in each folder in list order until one succeeds; false for an empty list.
    bool OpenOnSearchPaths(const std::vector<Lang::String>& folders, const Lang::String& name, DWORD access,
                           DWORD share, DWORD disposition, DWORD flags);
    // What OpenOnSearchPaths found, for its report.
    struct SearchPathOpen {
        Lang::String path;                   // the file opened
        bool caseDiffers = false;            // its name differs from the name asked for in case only
        std::vector<Lang::String> ambiguous; // nothing opened: the files of the folder that did
        DWORD error = ERROR_SUCCESS;         // nothing opened: why (a file there that would not
                                             // open wins over "not found" in another folder)
        Lang::String otherKind;              // nothing opened: the entry of another kind than a
        platform::EntryType type{};          // regular file that was found (error is then
                                             // ERROR_ACCESS_DENIED), and its kind
        Lang::String link;                   // nothing opened: the path whose links lead out of
        Lang::String linkTarget;             // every search folder, and the file they lead to
    };
    // The same for a file that must exist (OPEN_EXISTING), whose name need not have the case
    // of the file: definition files are written where names ignore case. In each folder in
    // order the exact name wins; when the folder has no entry of that name, the one file whose
    // name differs from it only in case is opened in its place. A folder with two or more such
    // files ends the search: false, with their paths in found.ambiguous. Only regular files are
    // opened (a folder, device, FIFO or socket of the name is never opened, and is named in
    // found.otherKind), and only where they lie inside one of the folders: a symbolic link that
    // leads out of every folder ends the search, false with the link and its file in found.
    bool OpenOnSearchPaths(const std::vector<Lang::String>& folders, const Lang::String& name, DWORD access,
                           DWORD share, DWORD flags, SearchPathOpen& found);
    // Opens for reading and writing, without overlapped requests (volume handles).
    bool OpenDevice(const Lang::String& path, DWORD share);
    // True when nothing was open; otherwise CloseHandle's answer. The handle is then invalid.
    bool Close();

    // The disk queries: one control request each. On failure they answer false and set the
    // failure values (length 0; style -1, count 0, signature 0; all 0).
    bool GetDiskLength(int64_t& length);
    bool GetDriveLayout(int32_t& partitionStyle, DWORD& partitionCount, DWORD& signature);
    bool GetDeviceNumber(DWORD& deviceType, DWORD& deviceNumber, DWORD& partitionNumber);
    bool GetDriveGeometry(int64_t& cylinders, DWORD& mediaType, DWORD& tracksPerCylinder, DWORD& sectorsPerTrack,
                          DWORD& bytesPerSector);

    HANDLE GetHandle() const { return m_handle; }

protected:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The path of name's file name and extension in the drive and folder of folder, as OpenInFolder
// forms it.
Lang::String PathInFolder(const Lang::String& folder, const Lang::String& name);
// The files (no folders) in the folder of path whose names differ from path's name in case only;
// none when an entry of exactly that name is there, or when the name holds a wildcard.
std::vector<Lang::String> CaseVariantsOf(const Lang::String& path);

// Why a file named by a plan opened in none of the search folders (found: what
// OpenOnSearchPaths answered), for a line a user reads: "<name> is ambiguous: <paths> differ
// from it only in case", "<name>: <link> leads out of the search folders, to <file>; ...",
// "<name>: <path> is a FIFO, not a regular file; ...", else "<name>: <words of the error>;
// searched in: <folder>, ..." (the working folder for an empty folder text).
Lang::String SearchFailureText(const Lang::String& name, const std::vector<Lang::String>& folders,
                               const CFileHandleAccess::SearchPathOpen& found);
