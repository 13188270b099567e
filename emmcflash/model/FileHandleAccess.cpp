/*
 * Wraps one Win32 handle for files and disks, and finds a plan's data files in a list of search
 * folders. Opening closes whatever was open before, and the destructor closes the rest. The
 * checked search opens a candidate, asks the open handle what it reached, and accepts only a
 * regular file inside one of the folders; why it failed is gathered in a SearchPathOpen, which
 * SearchFailureText turns into a message. The disk queries set their outputs to fixed values when
 * the device refuses them.
 */
#include "FileHandleAccess.h"

#include "win32/LastError.h"
#include "win32/ScopeExit.h"
#include "win32/files/DeviceControl.h"
#include "win32/files/FileSystem.h"
#include "win32/files/PathSplit.h"
#include "win32/text/SystemMessage.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Sizes of the records the disk queries ask for: the layout header with nine partition
// entries, and the geometry with its partition and detection data.
constexpr DWORD layoutBufferSize = 1344;
constexpr DWORD geometryBufferSize = 120;

// A 48-byte header and nine entries of 144 bytes make 1344; the build stops if the structures ever
// differ from that.
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_EX_HEADER) + 9 * sizeof(PARTITION_INFORMATION_EX) == layoutBufferSize);

} // namespace

CFileHandleAccess::~CFileHandleAccess()
{
    Close();
}

bool CFileHandleAccess::GetOverlappedResult(OVERLAPPED* overlapped, DWORD* count, bool wait)
{
    // The leading :: selects the Windows function; without it the name would find this method.
    return ::GetOverlappedResult(m_handle, overlapped, count, wait ? TRUE : FALSE) != FALSE;
}

bool CFileHandleAccess::Read(void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped)
{
    return ReadFile(m_handle, buffer, length, count, overlapped) != FALSE;
}

bool CFileHandleAccess::Write(const void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped)
{
    return WriteFile(m_handle, buffer, length, count, overlapped) != FALSE;
}

bool CFileHandleAccess::ZeroData(const FILE_ZERO_DATA_INFORMATION& zero, OVERLAPPED* overlapped)
{
    DWORD returned = 0;
    // DeviceIoControl takes its input as a non-const pointer, hence the cast.
    return DeviceIoControl(m_handle, FSCTL_SET_ZERO_DATA, const_cast<FILE_ZERO_DATA_INFORMATION*>(&zero), sizeof zero,
                           nullptr, 0, &returned, overlapped) != FALSE;
}

bool CFileHandleAccess::GetSize(uint64_t& size)
{
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS); // a low part of 0xFFFFFFFF is a size unless the call set an error
    const DWORD low = GetFileSize(m_handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        return false;
    }
    // The two halves form one 64-bit size: high 1 and low 0 give 4294967296.
    size = (uint64_t(high) << 32) | low;
    return true;
}

// Asks which parts of the given span hold allocated data, at most capacity ranges per call. On
// success, more tells that the span has further ranges, which need another call starting after the
// last one returned.
bool CFileHandleAccess::GetDataRanges(uint64_t offset, uint64_t length, size_t capacity,
                                      std::vector<FILE_ALLOCATED_RANGE_BUFFER>& ranges, bool& more)
{
    FILE_ALLOCATED_RANGE_BUFFER asked{};
    asked.FileOffset.QuadPart = int64_t(offset);
    asked.Length.QuadPart = int64_t(length);
    ranges.assign(capacity, FILE_ALLOCATED_RANGE_BUFFER{});
    DWORD returned = 0;
    const bool all = DeviceIoControl(m_handle, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, ranges.data(),
                                     DWORD(capacity * sizeof(FILE_ALLOCATED_RANGE_BUFFER)), &returned, nullptr);
    // ERROR_MORE_DATA means the buffer was filled with valid ranges but was too small for all, so
    // it counts as success.
    if (!all && GetLastError() != ERROR_MORE_DATA) {
        ranges.clear();
        return false;
    }
    // The call reports bytes: 32 returned bytes are two ranges of 16, and the unused entries are
    // cut off.
    ranges.resize(returned / sizeof(FILE_ALLOCATED_RANGE_BUFFER));
    more = !all;
    return true;
}

Lang::String ErrorWords(DWORD error)
{
    return Lang::String(platform::fromUtf8(platform::errorText(error)));
}

Lang::String WithErrorWords(const Lang::String& line, DWORD error)
{
    return line + u"\n" + ErrorWords(error);
}

namespace {

const char16_t* EntryTypeText(platform::EntryType type)
{
    switch (type) {
    case platform::EntryType::folder: return u"a folder";
    case platform::EntryType::blockDevice: return u"a block device";
    case platform::EntryType::characterDevice: return u"a character device";
    case platform::EntryType::fifo: return u"a FIFO";
    case platform::EntryType::socket: return u"a socket";
    case platform::EntryType::regular: return u"a regular file";
    case platform::EntryType::none:
    case platform::EntryType::other: break;
    }
    return u"an entry of another kind";
}

} // namespace

// Puts the most specific finding first: several names differing in case, then a link out of the
// folders, then an entry of the wrong kind. Only when none of these was recorded does it give the
// words of the error with the folders searched.
Lang::String SearchFailureText(const Lang::String& name, const std::vector<Lang::String>& folders,
                               const CFileHandleAccess::SearchPathOpen& found)
{
    if (!found.ambiguous.empty()) {
        Lang::String names;
        for (const Lang::String& path : found.ambiguous) {
            names += (names.empty() ? u"" : u", ") + path;
        }
        return name + u" is ambiguous: " + names + u" differ from it only in case";
    }
    if (!found.link.empty()) {
        return name + u": " + found.link + u" leads out of the search folders, to " + found.linkTarget +
               u"; put the file itself in a search folder";
    }
    if (!found.otherKind.empty()) {
        return name + u": " + found.otherKind + u" is " + EntryTypeText(found.type) +
               u"; a plan's data must be a regular file";
    }
    Lang::String searched;
    for (const Lang::String& folder : folders) {
        searched += (searched.empty() ? u"" : u", ") + (folder.empty() ? Lang::String(u"the working folder") : folder);
    }
    return name + u": " + ErrorWords(found.error) + u"; searched in: " +
           (searched.empty() ? Lang::String(u"no folder") : searched);
}

bool CFileHandleAccess::Open(const Lang::String& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    // The old handle must go first, or the assignment below would lose it. After a failed open the
    // object holds no handle.
    Close();
    m_handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    return m_handle != INVALID_HANDLE_VALUE;
}

// Takes only the drive and folder from folder, and only the name and extension from name. A folder
// written in name is therefore dropped: "sub/a.bin" is looked for as "a.bin".
Lang::String PathInFolder(const Lang::String& folder, const Lang::String& name)
{
    const platform::PathParts where = platform::splitPath(folder);
    const platform::PathParts file = platform::splitPath(name);
    return platform::makePath(where.drive, where.folder, file.name, file.extension);
}

// Finds files in the same folder whose names differ from the path's only in case. An empty answer
// can also mean that the exact name exists, that it holds a wildcard, or that the listing failed.
std::vector<Lang::String> CaseVariantsOf(const Lang::String& path)
{
    std::vector<Lang::String> variants;
    const platform::PathParts parts = platform::splitPath(path);
    const Lang::String name = parts.name + parts.extension;
    // A wildcard would make the listing return unrelated files as if they were variants.
    if (name.empty() || name.find_first_of(u"*?") != Lang::String::npos) {
        return variants;
    }
    // A listing of a name without wildcards answers the entry of exactly that name when there
    // is one, else those that differ from it in case only.
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(path.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return variants;
    }
    const platform::ScopeExit endSearch([search] { FindClose(search); });
    bool exact = false;
    do {
        const Lang::String found(entry.cFileName);
        if (found == name) {
            exact = true;
        } else if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            variants.push_back(platform::makePath(parts.drive, parts.folder, found, u""));
        }
    } while (FindNextFileW(search, &entry));
    // An exact match, even a folder, makes the variants irrelevant.
    if (exact) {
        variants.clear();
    }
    // Sorted so that the answer does not depend on the order of the listing.
    std::sort(variants.begin(), variants.end());
    return variants;
}

bool CFileHandleAccess::OpenInFolder(const Lang::String& folder, const Lang::String& name, DWORD access, DWORD share,
                                     DWORD disposition, DWORD flags)
{
    return Open(PathInFolder(folder, name), access, share, disposition, flags);
}

// The plain search: the first folder where the open succeeds wins, with no check of what was
// opened. After a failure the last error is that of the last folder tried.
bool CFileHandleAccess::OpenOnSearchPaths(const std::vector<Lang::String>& folders, const Lang::String& name,
                                          DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    for (const Lang::String& folder : folders) {
        if (OpenInFolder(folder, name, access, share, disposition, flags)) {
            return true;
        }
    }
    return false;
}

// The checked search. In each folder it tries the exact name, then a single variant in another
// case, before it goes on to the next folder; so a variant in the first folder wins over an exact
// name in the second. A link out of the folders or several variants end the search at once.
bool CFileHandleAccess::OpenOnSearchPaths(const std::vector<Lang::String>& folders, const Lang::String& name,
                                          DWORD access, DWORD share, DWORD flags, SearchPathOpen& found)
{
    found = SearchPathOpen();
    found.error = ERROR_FILE_NOT_FOUND;
    // A missing file says less than one that is there and would not open.
    auto note = [&found](DWORD error) {
        // Keeps the first error that says more than "not found": after a missing file and then a
        // denied one, the denial stays, even if a later folder reports a sharing violation. The
        // result tells whether this error was taken.
        if (found.error == ERROR_FILE_NOT_FOUND || found.error == ERROR_PATH_NOT_FOUND) {
            found.error = error;
            return true;
        }
        return false;
    };
    auto noteOtherKind = [&](const Lang::String& path, platform::EntryType type) {
        // The path and type are recorded only together with their error, so they never describe a
        // different failure than found.error.
        if (note(ERROR_ACCESS_DENIED)) {
            found.otherKind = path;
            found.type = type;
        }
        // Set even when nothing was recorded, because the search loop reads the last error after a
        // failed try.
        SetLastError(ERROR_ACCESS_DENIED);
    };
    // Opens a regular file inside one of the folders: opened; failed (the last error says why);
    // or refused, a link out of every folder (the search ends).
    enum class Outcome { opened, failed, refused };
    auto openChecked = [&](const Lang::String& path) {
        // Anything but a regular file is never opened: a device's open may act on it.
        if (const platform::EntryType type = platform::entryType(path);
            type != platform::EntryType::none && type != platform::EntryType::regular) {
            noteOtherKind(path, type);
            return Outcome::failed;
        }
        if (!Open(path, access, share, OPEN_EXISTING, flags)) {
            return Outcome::failed;
        }
        platform::EntryType type{};
        std::string reached;
        // Asks the open handle, not the name, because the name may since lead to something else.
        if (!platform::openedFile(m_handle, type, reached)) {
            // Saved because closing the handle can change the last error.
            const DWORD error = GetLastError();
            Close();
            SetLastError(error);
            return Outcome::failed;
        }
        if (type != platform::EntryType::regular) { // put in the name's place since the check
            Close();
            noteOtherKind(path, type);
            return Outcome::failed;
        }
        // When no reached path is known, the path as asked for is compared with the folders.
        const Lang::String file = reached.empty() ? path : Lang::String(platform::fromUtf8(reached));
        // Any of the search folders will do, so a link from one of them into another is accepted.
        for (const Lang::String& folder : folders) {
            if (platform::isSameOrInside(folder, file)) {
                return Outcome::opened;
            }
        }
        Close();
        // Earlier notes are wiped so that the message speaks of the link alone.
        found = SearchPathOpen();
        found.error = ERROR_ACCESS_DENIED;
        found.link = path;
        found.linkTarget = file;
        SetLastError(ERROR_ACCESS_DENIED);
        return Outcome::refused;
    };
    for (const Lang::String& folder : folders) {
        const Lang::String path = PathInFolder(folder, name);
        switch (openChecked(path)) {
        case Outcome::opened:
            found = SearchPathOpen();
            found.path = path;
            return true;
        case Outcome::refused: return false;
        case Outcome::failed: break;
        }
        // Taken before the listing, whose own calls change the last error; it is set again at the
        // end of the round.
        const DWORD error = GetLastError();
        note(error);
        std::vector<Lang::String> variants = CaseVariantsOf(path);
        // With "Boot.bin" and "BOOT.bin" present and "boot.bin" asked for, there is no ground for
        // choosing, so the search stops instead of picking one or trying later folders.
        if (variants.size() > 1) {
            found = SearchPathOpen();
            found.ambiguous = std::move(variants);
            found.error = ERROR_FILE_NOT_FOUND;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        if (variants.size() == 1) {
            switch (openChecked(variants.front())) {
            case Outcome::opened:
                found = SearchPathOpen();
                found.path = variants.front();
                // Tells the caller that the opened name is not spelled as the one asked for.
                found.caseDiffers = true;
                return true;
            case Outcome::refused: return false;
            case Outcome::failed: note(GetLastError()); break;
            }
        }
        // The last error thus describes the exact name in the last folder, while found.error holds
        // the most telling error of the whole search.
        SetLastError(error);
    }
    // With no folders the loop never ran, so the last error would be left over from some earlier
    // call.
    if (folders.empty()) {
        SetLastError(found.error);
    }
    return false;
}

// Opens for reading and writing and never creates anything: a missing device is a failure.
bool CFileHandleAccess::OpenDevice(const Lang::String& path, DWORD share)
{
    return Open(path, GENERIC_READ | GENERIC_WRITE, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

// Closing when nothing is open counts as success, so repeated calls do no harm.
bool CFileHandleAccess::Close()
{
    if (m_handle == INVALID_HANDLE_VALUE) {
        return true;
    }
    const bool closed = CloseHandle(m_handle) != FALSE; // by hand: its answer is the caller's
    // Forgotten even if the close failed, so that the same handle value is never closed twice.
    m_handle = INVALID_HANDLE_VALUE;
    return closed;
}

bool CFileHandleAccess::GetDiskLength(int64_t& length)
{
    GET_LENGTH_INFORMATION info{};
    DWORD returned = 0;
    if (!DeviceIoControl(m_handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &returned, nullptr)) {
        length = 0;
        return false;
    }
    length = info.Length.QuadPart;
    return true;
}

bool CFileHandleAccess::GetDriveLayout(int32_t& partitionStyle, DWORD& partitionCount, DWORD& signature)
{
    // The records hold 64-bit fields, hence the alignment to 8.
    alignas(8) std::array<BYTE, layoutBufferSize> buffer{};
    DWORD returned = 0;
    if (!DeviceIoControl(m_handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), layoutBufferSize,
                         &returned, nullptr)) {
        // Zero is the MBR style, so a failure needs a value of its own.
        partitionStyle = -1;
        partitionCount = 0;
        signature = 0;
        return false;
    }
    DRIVE_LAYOUT_INFORMATION_EX_HEADER header;
    // Copied out because the buffer is plain bytes and not an object of the header's type.
    std::memcpy(&header, buffer.data(), sizeof header);
    partitionStyle = int32_t(header.PartitionStyle);
    partitionCount = header.PartitionCount;
    // Meaningful only for the MBR style; a GPT header keeps its own data in the same union.
    signature = header.Mbr.Signature;
    return true;
}

bool CFileHandleAccess::GetDeviceNumber(DWORD& deviceType, DWORD& deviceNumber, DWORD& partitionNumber)
{
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!DeviceIoControl(m_handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                         nullptr)) {
        // Zero is also a valid device number, so only the result tells a failure from disk 0.
        deviceType = deviceNumber = partitionNumber = 0;
        return false;
    }
    deviceType = number.DeviceType;
    deviceNumber = number.DeviceNumber;
    partitionNumber = number.PartitionNumber;
    return true;
}

bool CFileHandleAccess::GetDriveGeometry(int64_t& cylinders, DWORD& mediaType, DWORD& tracksPerCylinder,
                                         DWORD& sectorsPerTrack, DWORD& bytesPerSector)
{
    // The reply is longer than DISK_GEOMETRY because the disk size and further data follow it;
    // only the leading geometry is used.
    alignas(8) std::array<BYTE, geometryBufferSize> buffer{};
    DWORD returned = 0;
    if (!DeviceIoControl(m_handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buffer.data(), geometryBufferSize,
                         &returned, nullptr)) {
        cylinders = 0;
        mediaType = tracksPerCylinder = sectorsPerTrack = bytesPerSector = 0;
        return false;
    }
    DISK_GEOMETRY geometry;
    std::memcpy(&geometry, buffer.data(), sizeof geometry);
    cylinders = geometry.Cylinders.QuadPart;
    mediaType = geometry.MediaType;
    tracksPerCylinder = geometry.TracksPerCylinder;
    sectorsPerTrack = geometry.SectorsPerTrack;
    bytesPerSector = geometry.BytesPerSector;
    return true;
}
