/*
 * Decides whether a disk may take an image write, opens it, and runs the steps around the write.
 * CheckWriteTarget and DiskOfPartition compare the file behind a path with the nodes of the disks
 * present now. OpenTargetDevice then fills two handles: the drive handle for lock, dismount and
 * unlock, the data handle for the transfer and the layout controls, with PrepareDiskForWrite
 * before the transfer and ReleaseDiskAfterWrite after it. CHeldLayoutAccess sits over the data
 * handle and keeps both ends of the disk in memory until WriteHeld puts them on the disk. Most
 * failures travel as exceptions, which carry the step's name or the message text.
 */
#include "TargetDevice.h"

#include "DeviceTable.h"
#include "OutputFile.h"

#include "devices/Disks.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/DeviceControl.h"
#include "win32/files/FileApi.h"
#include "win32/files/NativePath.h"
#include "win32/sync/Event.h"
#include "win32/sync/Handle.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Serves the controls that need neither buffers nor an OVERLAPPED; a failure becomes an exception
// with the control's name and the last error.
void control(HANDLE device, DWORD code, LPCTSTR name)
{
    DWORD returned = 0;
    if (!DeviceIoControl(device, code, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        throw DeviceIoController(name, GetLastError());
    }
}

// A manual-reset event for the overlapped controls, closed with the object.
class StepEvent {
public:
    StepEvent() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    HANDLE get() const { return m_event.get(); }

private:
    platform::UniqueHandle m_event;
};

// The whole-disk node of a device number in the disks that serve now; an invented name of the
// same number when no disk has it, so that its open fails.
std::string wholeDiskNode(DWORD deviceNumber)
{
    for (const platform::devices::Disk& disk : platform::devices::disks()) {
        if (disk.deviceNumber == deviceNumber && !disk.node.empty()) {
            return disk.node;
        }
    }
    // The upper 12 bits are the major number and the lower 20 the minor: 0x800010 gives
    // /dev/block/8:16.
    return "/dev/block/" + std::to_string(deviceNumber >> 20) + ":" + std::to_string(deviceNumber & 0xFFFFF);
}

CString joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return CString(platform::fromUtf8(text).c_str());
}

// What holds the disk (its mount points, "swap", the devices built on it) and the commands that
// let it go (an unmount for each mounted node, a swapoff for each swap), in the disk's order.
void describeUse(const platform::devices::Disk& disk, TargetCheck& check)
{
    std::vector<std::string> uses;
    std::vector<std::string> commands;
    // One unmount command is made per mounted node, however many mount points it has.
    auto add = [&](const std::string& node, const platform::devices::DiskUse& use) {
        uses.insert(uses.end(), use.mountPoints.begin(), use.mountPoints.end());
        if (!use.mountPoints.empty()) {
            commands.push_back("udisksctl unmount -b " + node);
        }
        if (use.swap) {
            uses.emplace_back("swap");
            commands.push_back("swapoff " + node);
        }
        // Holders are named as a use but yield no command, so the release text can stay empty
        // while the use text is not; InUseText has a wording for that case.
        uses.insert(uses.end(), use.holders.begin(), use.holders.end());
    };
    add(disk.node, disk.use);
    for (const platform::devices::DiskPartition& part : disk.partitions) {
        add(part.node, part.use);
    }
    check.use = joined(uses);
    check.release = joined(commands);
}

} // namespace

namespace {

// Follows symbolic links, so a link to a device node gives the node's own data. A path with no
// native form counts as a file that does not exist, and st is then not filled.
bool statOf(const CString& path, struct stat& st)
{
    const platform::NativePath native = platform::toNative(Lang::String(static_cast<LPCTSTR>(path)));
    return native && ::stat(native.path.c_str(), &st) == 0;
}

// An empty node name, or a node that has gone since the disks were listed, matches nothing.
bool sameNode(const std::string& node, const struct stat& st)
{
    struct stat other {};
    return !node.empty() && ::stat(node.c_str(), &other) == 0 && sameFile(st, other);
}

// The disk whose node, or one of whose partitions' nodes, the file is.
struct NodeOwner {
    platform::devices::Disk disk;
    bool partition = false;
};
// Compares files rather than path texts, so any name of a node finds its disk. The whole disk is
// tried before its partitions, and the result says which of the two matched.
std::optional<NodeOwner> ownerOf(const struct stat& st)
{
    for (platform::devices::Disk& disk : platform::devices::disks()) {
        if (sameNode(disk.node, st)) {
            return NodeOwner{std::move(disk), false};
        }
        for (const platform::devices::DiskPartition& part : disk.partitions) {
            if (sameNode(part.node, st)) {
                // Moving the disk out while its partitions are being walked is possible only
                // because the function returns at once.
                return NodeOwner{std::move(disk), true};
            }
        }
    }
    return std::nullopt;
}

// The processes other than this one that hold the disk or one of its partitions open for writing
// (a descriptor of theirs in /proc/<pid>/fd leads to one, opened for writing by its flags in
// /proc/<pid>/fdinfo), each as "process <pid> (<name>)": what fuser would name, as far as this
// user may see them.
std::vector<std::string> writersOf(const struct stat& file, const platform::devices::Disk& disk)
{
    // The disk's own data comes from the caller; partitions whose node cannot be read are left
    // out.
    std::vector<struct stat> nodes{file};
    for (const platform::devices::DiskPartition& part : disk.partitions) {
        struct stat node {};
        if (!part.node.empty() && ::stat(part.node.c_str(), &node) == 0) {
            nodes.push_back(node);
        }
    }
    std::vector<std::string> writers;
    const pid_t self = ::getpid();
    DIR* processes = ::opendir("/proc");
    if (!processes) {
        return writers;
    }
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are entirely a positive number are processes: "self" converts to 0 and
        // is skipped, as is a name with anything after its digits.
        if (pid <= 0 || *end != '\0' || pid == self) {
            continue;
        }
        const std::string base = std::string("/proc/") + entry->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        // The process has ended or its descriptors are not open to this user; it is passed over
        // and the scan goes on.
        if (!fds) {
            continue;
        }
        bool writes = false;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') {
                continue;
            }
            struct stat st {};
            // The stat goes through the descriptor's link to the open file itself, so a writer is
            // found whatever name it opened the disk by. A descriptor closed in the meantime fails
            // here and is skipped.
            if (::stat((base + "/fd/" + fd->d_name).c_str(), &st) != 0 ||
                std::none_of(nodes.begin(), nodes.end(), [&](const struct stat& node) { return sameFile(node, st); })) {
                continue;
            }
            std::ifstream info(base + "/fdinfo/" + fd->d_name);
            std::string key;
            while (info >> key) {
                if (key == "flags:") {
                    unsigned flags = 0;
                    // The flags are printed in octal. A value of 0100002 masks to 2, which is
                    // O_RDWR and counts as writing, while 0100000 masks to O_RDONLY and does not.
                    info >> std::oct >> flags;
                    writes = writes || (flags & O_ACCMODE) != O_RDONLY;
                    break;
                }
            }
        }
        ::closedir(fds);
        if (writes) {
            std::ifstream commFile(base + "/comm");
            std::string name;
            std::getline(commFile, name);
            writers.push_back("process " + std::string(entry->d_name) + " (" + name + ")");
        }
    }
    ::closedir(processes);
    return writers;
}

} // namespace

// Block devices are compared by the device they stand for, because two nodes with different inodes
// can lead to one disk. Other files are the same when file system and inode agree.
bool sameFile(const struct stat& one, const struct stat& other)
{
    return S_ISBLK(one.st_mode) ? S_ISBLK(other.st_mode) && other.st_rdev == one.st_rdev
                                : other.st_dev == one.st_dev && other.st_ino == one.st_ino;
}

// The tests run from the cheapest to the dearest and the first that fails decides the refusal:
// existence, kind of file, owning disk, removable and writable, and last the present use.
TargetCheck CheckWriteTarget(const CString& devicePath)
{
    struct stat st {};
    if (!statOf(devicePath, st)) {
        return {TargetRefusal::missing, {}, {}};
    }
    // A regular file passes this test but goes on only if it is itself the node of a listed disk;
    // an ordinary file ends at the owner test below.
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
        return {TargetRefusal::notBlockOrImage, {}, {}};
    }
    std::optional<NodeOwner> owner = ownerOf(st);
    // A partition, or a file that is no disk of the machine.
    if (!owner || owner->partition) {
        return {TargetRefusal::notBlockOrImage, {}, {}};
    }
    const platform::devices::Disk& disk = owner->disk;
    if (!IsRemovablePolicy(disk.removalPolicy) || disk.writeError != ERROR_SUCCESS) {
        return {TargetRefusal::notRemovableWritable, {}, {}};
    }
    TargetCheck check;
    if (disk.inUse()) {
        check.refusal = TargetRefusal::inUse;
        // The scan of all processes in the next branch runs only when the disk's own data shows no
        // use.
        describeUse(disk, check);
    } else if (const std::vector<std::string> writers = writersOf(st, disk); !writers.empty()) {
        // Another program writes the disk without an exclusive open (dd, a second writer).
        std::vector<std::string> uses;
        for (const std::string& writer : writers) {
            uses.push_back("open for writing by " + writer);
        }
        check.refusal = TargetRefusal::inUse;
        // The release text stays empty, since no unmount or swapoff would end another program's
        // write.
        check.use = joined(uses);
    }
    return check;
}

// Gives the whole disk's node for a partition's path. The result is empty for a whole disk, for a
// file no disk owns and for a path that cannot be read.
CString DiskOfPartition(const CString& path)
{
    struct stat st {};
    if (!statOf(path, st)) {
        return CString();
    }
    const std::optional<NodeOwner> owner = ownerOf(st);
    if (!owner || !owner->partition) {
        return CString();
    }
    return CString(platform::fromUtf8(owner->disk.node).c_str());
}

CString InUseText(const TargetCheck& check)
{
    CString text;
    if (check.release.IsEmpty()) {
        text.Format(u"in use (%s); release it first", static_cast<LPCTSTR>(check.use));
    } else {
        text.Format(u"in use (%s); unmount or release it first, for example with: %s", static_cast<LPCTSTR>(check.use),
                    static_cast<LPCTSTR>(check.release));
    }
    return text;
}

void OpenRedirectFile(const CString& file, const CPhysicalPartition& plan, const std::vector<Lang::String>& folders,
                      CImageOutput& output)
{
    // Nothing is written into a device, a FIFO, a socket or a folder.
    const Lang::String path(static_cast<LPCTSTR>(file));
    struct stat st {};
    const bool exists = statOf(file, st);
    // The owner is looked up only for an existing file, because st holds nothing useful otherwise.
    // A regular file that serves as a disk's node is refused here too.
    if (CheckOutputFile(path, {}) != OutputRefusal::none || (exists && ownerOf(st))) {
        throw CString(u"Failed to open output file");
    }
    // The plan's own refusal is asked for before the output is opened, so a refused file is left
    // as it was.
    if (const Lang::String refusal = PlanFilesRefusal(plan, folders, path); !refusal.empty()) {
        throw CString(refusal.c_str());
    }
    if (const DWORD error = output.Open()) {
        const Lang::String text = u"Failed to open output file\n" + path + u": " + ErrorWords(error);
        throw CString(text.c_str());
    }
}

// Both handles belong to the caller's objects; when the second open fails, the first stays with
// the caller. The last error is read before the text is built, because later calls may replace it.
void OpenTargetDevice(const CDispInfoDiskIntf& row, CFileHandleAccess& drive, CFileHandleAccess& data)
{
    CString drivePath;
    if (!OpenDriveHandle(row.m_dwDeviceNumber, drive, drivePath)) {
        const DWORD error = GetLastError();
        CString text;
        text.Format(u"Failed to open volume %s, error %u\n%s", static_cast<LPCTSTR>(drivePath), error,
                    ErrorWords(error).c_str());
        throw text;
    }
    if (!OpenDataHandle(row.m_strDevicePath, data)) {
        const DWORD error = GetLastError();
        CString text;
        text.Format(u"Failed to open device %s, error %u\n%s", static_cast<LPCTSTR>(row.m_strDevicePath), error,
                    ErrorWords(error).c_str());
        throw text;
    }
}

// Fills path even when the open fails, so that the caller can name it in its message. The handle
// asks for neither read nor write access: it carries controls only, and the data goes through the
// other handle.
bool OpenDriveHandle(DWORD deviceNumber, CFileHandleAccess& drive, CString& path)
{
    path = CString(platform::fromUtf8(wholeDiskNode(deviceNumber)).c_str());
    return drive.Open(Lang::String(static_cast<LPCTSTR>(path)), 0, 0, OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN);
}

bool OpenDataHandle(const CString& devicePath, CFileHandleAccess& data)
{
    // Overlapped, because the transfer and the layout controls pass an OVERLAPPED with each
    // request.
    if (!data.Open(Lang::String(static_cast<LPCTSTR>(devicePath)), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                   FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_HIDDEN)) {
        return false;
    }
    // Every write to the disk ends with a flush: the disk writes each chunk while the next is
    // copied, rather than all of them at the flush, and a block device's chunks go past the page
    // cache.
    platform::startWriteBackAsWritten(data.GetHandle());
    return true;
}

void LockVolume(HANDLE drive)
{
    control(drive, FSCTL_LOCK_VOLUME, u"FSCTL_LOCK_VOLUME");
}

void DismountVolume(HANDLE drive)
{
    control(drive, FSCTL_DISMOUNT_VOLUME, u"FSCTL_DISMOUNT_VOLUME");
}

void UnlockVolume(HANDLE drive)
{
    control(drive, FSCTL_UNLOCK_VOLUME, u"FSCTL_UNLOCK_VOLUME");
}

void DeleteDriveLayout(HANDLE data, HANDLE event)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD returned = 0;
    if (DeviceIoControl(data, IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0, &returned, &overlapped)) {
        GetOverlappedResult(data, &overlapped, &returned, TRUE);
    }
}

// A failure of the request and one of its completion are reported alike, as an exception with the
// control's name.
void UpdateDiskProperties(HANDLE data, HANDLE event)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD returned = 0;
    if (!DeviceIoControl(data, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, &overlapped) ||
        !GetOverlappedResult(data, &overlapped, &returned, TRUE)) {
        throw DeviceIoController(u"IOCTL_DISK_UPDATE_PROPERTIES", GetLastError());
    }
}

// The lock is taken before the layout is touched. After the layout is deleted, the properties are
// updated so that the system reads the disk again rather than keep the old partitions. The failure
// of a control leaves as a DiskStepFailure.
void PrepareDiskForWrite(HANDLE data, HANDLE drive, bool clear, bool lock)
{
    StepEvent event;
    try {
        if (lock) {
            LockVolume(drive);
        }
        if (clear) {
            DeleteDriveLayout(data, event.get());
            UpdateDiskProperties(data, event.get());
        }
    } catch (const DeviceIoController& failure) {
        throw DiskStepFailure(failure);
    }
}

// Hands the failure back instead of throwing it; a default-constructed result means that every
// step passed. The first failure ends the sequence, and with dismount false only the properties
// are updated.
DiskStepFailure ReleaseDiskAfterWrite(HANDLE drive, HANDLE data, bool dismount)
{
    StepEvent event;
    try {
        UpdateDiskProperties(data, event.get());
        if (dismount) {
            DismountVolume(drive);
            UnlockVolume(drive);
        }
    } catch (const DeviceIoController& failure) {
        return DiskStepFailure(failure);
    }
    return DiskStepFailure();
}

namespace {

constexpr uint64_t heldLayoutBytes = 1024 * 1024;

uint64_t offsetOf(const OVERLAPPED& overlapped)
{
    return uint64_t(overlapped.Offset) | uint64_t(overlapped.OffsetHigh) << 32;
}

// Splits the offset into the two halves offsetOf joins again: 0x100000200 becomes Offset 0x200 and
// OffsetHigh 1.
OVERLAPPED requestAt(uint64_t offset, HANDLE event)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = DWORD(offset);
    overlapped.OffsetHigh = DWORD(offset >> 32);
    overlapped.hEvent = event;
    return overlapped;
}

} // namespace

// Lays out the two held parts. Their buffers start as zeros and are not filled from the disk, so a
// held range that was never written reads as zeros.
CHeldLayoutAccess::CHeldLayoutAccess(const CFileHandleAccess& data, uint64_t diskSize, uint32_t sectorSize)
    : m_sector(std::max<uint32_t>(sectorSize, 512))
{
    // The handle is borrowed: data keeps owning it and must stay open for as long as this object
    // is used.
    m_handle = data.GetHandle();
    const uint64_t headEnd = std::min(heldLayoutBytes, diskSize);
    m_head.bytes.resize(headEnd);
    // The tail never overlaps the head. A disk of 100 MiB has its tail from 99 MiB; one of 1.5 MiB
    // has a head of 1 MiB and a tail of the remaining 0.5 MiB; one of 1 MiB or less has an empty
    // tail.
    m_tail.start = std::max(headEnd, diskSize - std::min(heldLayoutBytes, diskSize));
    m_tail.bytes.resize(diskSize - m_tail.start);
}

CHeldLayoutAccess::~CHeldLayoutAccess()
{
    m_handle = INVALID_HANDLE_VALUE; // the data handle's own
}

// True as soon as the range touches either part. On a disk of 100 MiB, 1 MiB from offset 1 MiB is
// not held, and neither is a range that ends exactly at 99 MiB.
bool CHeldLayoutAccess::Held(uint64_t offset, uint64_t length) const
{
    return offset < m_head.bytes.size() || offset + length > m_tail.start;
}

// Calls each with the overlap of the range and a part, head first, and skips a part that is not
// touched. The bounds are disk offsets: the callbacks subtract the request's offset to index its
// buffer and part.start to index the part.
template<class Each>
void CHeldLayoutAccess::EachHeld(uint64_t offset, uint64_t length, Each each)
{
    for (Part* part : {&m_head, &m_tail}) {
        const uint64_t from = std::max(offset, part->start);
        const uint64_t to = std::min(offset + length, part->start + part->bytes.size());
        if (from < to) {
            each(*part, from, to);
        }
    }
}

// Transfers a range and waits for it, with an event of its own, so the caller's OVERLAPPED stays
// untouched. The global GetOverlappedResult is named explicitly because the member of that name
// looks in the table of completed requests first.
bool CHeldLayoutAccess::OnDisk(bool write, const void* buffer, uint64_t offset, DWORD length)
{
    const platform::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped = requestAt(offset, event.get());
    const BOOL started = write ? WriteFile(m_handle, buffer, length, nullptr, &overlapped)
                               : ReadFile(m_handle, const_cast<void*>(buffer), length, nullptr, &overlapped);
    DWORD done = 0;
    if ((!started && GetLastError() != ERROR_IO_PENDING) ||
        !::GetOverlappedResult(m_handle, &overlapped, &done, TRUE)) {
        return false;
    }
    if (done != length) {
        // A short transfer sets no error by itself; this gives the callers one to report.
        SetLastError(ERROR_BAD_LENGTH);
        return false;
    }
    return true;
}

// Makes a request already served look like a finished overlapped one: status, byte count and event
// are set as a completed transfer would leave them.
bool CHeldLayoutAccess::Complete(OVERLAPPED* overlapped, DWORD* count, DWORD done)
{
    overlapped->Internal = 0;
    overlapped->InternalHigh = done;
    if (count) {
        *count = done;
    }
    // Remembered by the address of the OVERLAPPED, so that the later GetOverlappedResult answers
    // from here and does not ask the system about a request it never saw.
    m_completed[overlapped] = done;
    if (overlapped->hEvent) {
        SetEvent(overlapped->hEvent);
    }
    return true;
}

// A request without an entry went to the disk and is answered by the base class. An entry answers
// once and is then removed.
bool CHeldLayoutAccess::GetOverlappedResult(OVERLAPPED* overlapped, DWORD* count, bool wait)
{
    const auto found = m_completed.find(overlapped);
    if (found == m_completed.end()) {
        return CFileHandleAccess::GetOverlappedResult(overlapped, count, wait);
    }
    if (count) {
        *count = found->second;
    }
    m_completed.erase(found);
    return true;
}

bool CHeldLayoutAccess::Read(void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped)
{
    // A caller may use one OVERLAPPED again; an entry left from its last use would otherwise
    // answer for this request.
    m_completed.erase(overlapped);
    const uint64_t offset = offsetOf(*overlapped);
    if (!Held(offset, length)) {
        return CFileHandleAccess::Read(buffer, length, count, overlapped);
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    EachHeld(offset, length, [&](const Part& part, uint64_t from, uint64_t to) {
        std::memcpy(bytes + (from - offset), part.bytes.data() + (from - part.start), to - from);
    });
    // What lies between the parts comes from the disk. On a disk of 100 MiB, reading 8192 bytes at
    // 1 MiB - 4096 copies 4096 from the head and reads the other 4096 at 1 MiB.
    const uint64_t from = std::max<uint64_t>(offset, m_head.bytes.size());
    const uint64_t to = std::min(offset + length, m_tail.start);
    if (from < to && !OnDisk(false, bytes + (from - offset), from, DWORD(to - from))) {
        return false;
    }
    return Complete(overlapped, count, length);
}

bool CHeldLayoutAccess::Write(const void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped)
{
    m_completed.erase(overlapped);
    const uint64_t offset = offsetOf(*overlapped);
    if (!Held(offset, length)) {
        return CFileHandleAccess::Write(buffer, length, count, overlapped);
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Bytes of the held parts change in memory only; they reach the disk with WriteHeld.
    EachHeld(offset, length, [&](Part& part, uint64_t from, uint64_t to) {
        std::memcpy(part.bytes.data() + (from - part.start), bytes + (from - offset), to - from);
    });
    const uint64_t from = std::max<uint64_t>(offset, m_head.bytes.size());
    const uint64_t to = std::min(offset + length, m_tail.start);
    if (from < to && !OnDisk(true, bytes + (from - offset), from, DWORD(to - from))) {
        return false;
    }
    return Complete(overlapped, count, length);
}

bool CHeldLayoutAccess::ZeroData(const FILE_ZERO_DATA_INFORMATION& zero, OVERLAPPED* overlapped)
{
    m_completed.erase(overlapped);
    const auto offset = uint64_t(zero.FileOffset.QuadPart);
    const auto end = uint64_t(zero.BeyondFinalZero.QuadPart);
    // An empty or reversed range is left to the base class, as is one that touches neither part.
    if (end <= offset || !Held(offset, end - offset)) {
        return CFileHandleAccess::ZeroData(zero, overlapped);
    }
    EachHeld(offset, end - offset, [](Part& part, uint64_t from, uint64_t to) {
        std::fill(part.bytes.begin() + std::ptrdiff_t(from - part.start),
                  part.bytes.begin() + std::ptrdiff_t(to - part.start), uint8_t(0));
    });
    const uint64_t from = std::max<uint64_t>(offset, m_head.bytes.size());
    const uint64_t to = std::min(end, m_tail.start);
    if (from < to) {
        FILE_ZERO_DATA_INFORMATION middle{};
        middle.FileOffset.QuadPart = int64_t(from);
        middle.BeyondFinalZero.QuadPart = int64_t(to);
        // The middle gets its own OVERLAPPED and is waited for here; the caller's is completed
        // only when the whole range has been dealt with.
        const platform::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED own = requestAt(from, event.get());
        DWORD done = 0;
        if ((!CFileHandleAccess::ZeroData(middle, &own) && GetLastError() != ERROR_IO_PENDING) ||
            !::GetOverlappedResult(m_handle, &own, &done, TRUE)) {
            return false;
        }
    }
    // The count is 0, as zeroing transfers no data to the caller.
    return Complete(overlapped, nullptr, 0);
}

// An empty part is skipped without a request. The length fits a DWORD because neither part is
// larger than heldLayoutBytes.
void CHeldLayoutAccess::Put(const void* buffer, uint64_t offset, uint64_t length)
{
    if (length != 0 && !OnDisk(true, buffer, offset, DWORD(length))) {
        throw DeviceIoController(u"WriteFile", GetLastError());
    }
}

void CHeldLayoutAccess::Flush()
{
    if (!FlushFileBuffers(m_handle)) {
        throw DeviceIoController(u"FlushFileBuffers", GetLastError());
    }
}

// Clears both ends on the disk and leaves the copies in memory alone, so what has been written to
// them is still there for WriteHeld. One buffer serves both parts, as neither exceeds its size.
void CHeldLayoutAccess::ZeroHeldOnDisk()
{
    const std::vector<uint8_t> zeros(heldLayoutBytes, 0);
    Put(zeros.data(), 0, m_head.bytes.size());
    Put(zeros.data(), m_tail.start, m_tail.bytes.size());
    Flush();
}

// Writes the tail, then the head without its first sector, then that sector, each flushed before
// the next begins. The start of the disk, where a partition table is looked for first, therefore
// appears only after everything else is down; an interruption before that leaves the sector as it
// was, zeros after ZeroHeldOnDisk.
void CHeldLayoutAccess::WriteHeld()
{
    // With sectors of 4096 bytes, the second step writes from 4096 to the head's end and the last
    // one 0 to 4096. A head no longer than one sector leaves the second step empty, and Put skips
    // it.
    const uint64_t first = std::min<uint64_t>(m_sector, m_head.bytes.size());
    Put(m_tail.bytes.data(), m_tail.start, m_tail.bytes.size());
    Flush();
    Put(m_head.bytes.data() + first, first, m_head.bytes.size() - first);
    Flush();
    Put(m_head.bytes.data(), 0, first);
    Flush();
}
