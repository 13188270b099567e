#include "TargetDevice.h"

#include "DeviceTable.h"
#include "OutputFile.h"

#include "devices/Disks.h"
#include "win32/DeviceControl.h"
#include "win32/Event.h"
#include "win32/FileApi.h"
#include "win32/Handle.h"
#include "win32/LastError.h"
#include "win32/NativePath.h"
#include "win32/Unique.h"
#include "win32/Utf8.h"

#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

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
    auto add = [&](const std::string& node, const platform::devices::DiskUse& use) {
        uses.insert(uses.end(), use.mountPoints.begin(), use.mountPoints.end());
        if (!use.mountPoints.empty()) {
            commands.push_back("udisksctl unmount -b " + node);
        }
        if (use.swap) {
            uses.emplace_back("swap");
            commands.push_back("swapoff " + node);
        }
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

bool statOf(const CString& path, struct stat& st)
{
    const platform::NativePath native = platform::toNative(Lang::String(static_cast<LPCTSTR>(path)));
    return native && ::stat(native.path.c_str(), &st) == 0;
}

bool sameNode(const std::string& node, const struct stat& st)
{
    struct stat other {};
    if (node.empty() || ::stat(node.c_str(), &other) != 0) {
        return false;
    }
    return S_ISBLK(st.st_mode) ? S_ISBLK(other.st_mode) && other.st_rdev == st.st_rdev
                               : other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// The disk whose node, or one of whose partitions' nodes, the file is.
struct NodeOwner {
    platform::devices::Disk disk;
    bool partition = false;
};
std::optional<NodeOwner> ownerOf(const struct stat& st)
{
    for (platform::devices::Disk& disk : platform::devices::disks()) {
        if (sameNode(disk.node, st)) {
            return NodeOwner{std::move(disk), false};
        }
        for (const platform::devices::DiskPartition& part : disk.partitions) {
            if (sameNode(part.node, st)) {
                return NodeOwner{std::move(disk), true};
            }
        }
    }
    return std::nullopt;
}

} // namespace

TargetCheck CheckWriteTarget(const CString& devicePath)
{
    struct stat st {};
    if (!statOf(devicePath, st)) {
        return {TargetRefusal::missing, {}, {}};
    }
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
        describeUse(disk, check);
    }
    return check;
}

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
    if (CheckOutputFile(path, {}) != OutputRefusal::none || (exists && ownerOf(st))) {
        throw CString(u"Failed to open output file");
    }
    if (const Lang::String refusal = PlanFilesRefusal(plan, folders, path); !refusal.empty()) {
        throw CString(refusal.c_str());
    }
    if (const DWORD error = output.Open()) {
        const Lang::String text = u"Failed to open output file\n" + path + u": " + ErrorWords(error);
        throw CString(text.c_str());
    }
}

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

bool OpenDriveHandle(DWORD deviceNumber, CFileHandleAccess& drive, CString& path)
{
    path = CString(platform::fromUtf8(wholeDiskNode(deviceNumber)).c_str());
    return drive.Open(Lang::String(static_cast<LPCTSTR>(path)), 0, 0, OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN);
}

bool OpenDataHandle(const CString& devicePath, CFileHandleAccess& data)
{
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
