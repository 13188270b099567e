// The disk layer of DeviceIoControl: the disk queries answered for real block devices and for
// the stand-in disks of the disk tree.
//
// A block device opened for reading answers length and sector size from the kernel
// (BLKGETSIZE64, BLKSSZGET) and its layout from its first sectors; one opened for queries only
// (access 0) answers length, sector size and numbers from sysfs, and fails the layout. A
// stand-in disk answers from the tree's sysfs files and decodes its layout from its own file.
// The controls of an image write (lock, dismount, unlock, layout deletion, properties update)
// have the Linux meanings win32/files/DeviceControl.h gives them.
#include "devices/DiskLayout.h"
#include "devices/Disks.h"

#include "win32/Unique.h"
#include "win32/files/DeviceControl.h"
#include "win32/files/FileApi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::devices {
namespace {

constexpr DWORD mediaRemovable = 11; // RemovableMedia
constexpr DWORD mediaFixed = 12;     // FixedMedia

bool openForReading(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && !(flags & O_PATH) && (flags & O_ACCMODE) != O_WRONLY;
}

DWORD errorOf(int error)
{
    return errorFromErrno(error);
}

// What one request needs to know of the device.
struct Facts {
    int64_t length = -1;
    uint32_t sectorSize = 0;
};

DWORD factsOf(int fd, const DiskOfNode& found, Facts& facts)
{
    struct stat st {};
    ::fstat(fd, &st);
    if (S_ISBLK(st.st_mode) && openForReading(fd)) {
        uint64_t bytes = 0;
        int sector = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0 || ::ioctl(fd, BLKSSZGET, &sector) != 0) {
            return errorOf(errno);
        }
        facts.length = int64_t(bytes);
        facts.sectorSize = uint32_t(sector);
        return ERROR_SUCCESS;
    }
    const Disk& disk = found.disk;
    if (!disk.readable) {
        return ERROR_GEN_FAILURE;
    }
    facts.sectorSize = disk.sectorSize;
    facts.length = disk.size;
    if (found.partitionNumber) {
        facts.length = -1;
        for (const DiskPartition& part : disk.partitions) {
            if (part.number == found.partitionNumber) {
                facts.length = part.size;
            }
        }
        if (facts.length < 0) {
            return ERROR_GEN_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

template<class Record>
DWORD answer(const Record& record, void* out, DWORD outSize, DWORD& returned)
{
    if (!out || outSize < sizeof record) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(out, &record, sizeof record);
    returned = sizeof record;
    return ERROR_SUCCESS;
}

DWORD layout(int fd, const Facts& facts, void* out, DWORD outSize, DWORD& returned)
{
    if (!openForReading(fd)) {
        return ERROR_ACCESS_DENIED;
    }
    auto read = [fd](int64_t offset, size_t size, BYTE* buffer) {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pread(fd, buffer + done, size - done, offset + int64_t(done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += size_t(n);
        }
        return true;
    };
    std::optional<std::vector<BYTE>> record = decodeDriveLayout(read, facts.sectorSize, facts.length);
    if (!record) {
        return facts.length == 0 ? ERROR_NOT_READY : ERROR_READ_FAULT;
    }
    if (!out || outSize < record->size()) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(out, record->data(), record->size());
    returned = DWORD(record->size());
    return ERROR_SUCCESS;
}

bool openForWriting(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && !(flags & O_PATH) && (flags & O_ACCMODE) != O_RDONLY;
}

// What the handle names is in use: the whole disk with any partition, or the one partition.
bool nodeInUse(const DiskOfNode& found)
{
    if (!found.partitionNumber) {
        return found.disk.inUse();
    }
    for (const DiskPartition& part : found.disk.partitions) {
        if (part.number == found.partitionNumber) {
            return part.use.inUse();
        }
    }
    return false;
}

// The device's cached writes reach it. A handle for queries only cannot flush: the node it names
// is opened again for that.
DWORD flushDevice(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    int target = fd;
    platform::UniqueFd reopened;
    if (flags < 0 || (flags & O_PATH)) {
        reopened.reset(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
        if (!reopened) {
            return errorOf(errno);
        }
        target = reopened.get();
    }
    DWORD error = ERROR_SUCCESS;
    while (::fsync(target) != 0) {
        if (errno != EINTR) {
            error = errorOf(errno);
            break;
        }
    }
    return error;
}

// The first 34 and the last 33 logical blocks of a whole disk become zeros: the MBR, or the
// protective MBR with the GPT's header and 128 entries, and the GPT's backup at the end.
DWORD deleteLayout(int fd, const DiskOfNode& found)
{
    if (found.partitionNumber) {
        return ERROR_INVALID_FUNCTION;
    }
    if (!openForWriting(fd)) {
        return ERROR_ACCESS_DENIED;
    }
    Facts facts;
    if (DWORD error = factsOf(fd, found, facts); error != ERROR_SUCCESS) {
        return error;
    }
    if (facts.sectorSize == 0 || facts.length <= 0) {
        return ERROR_NOT_READY;
    }
    const int64_t block = facts.sectorSize;
    const int64_t head = std::min<int64_t>(34 * block, facts.length);
    if (DWORD error = writeZeros(fd, 0, head); error != ERROR_SUCCESS) {
        return error;
    }
    const int64_t tailStart = std::max<int64_t>(head, facts.length - 33 * block);
    return writeZeros(fd, tailStart, facts.length);
}

// The kernel reads the partition table again. Devices that scan no partitions (a loop device
// without partition scanning) and stand-in disks have nothing to read again.
DWORD updateProperties(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errorOf(errno);
    }
    if (!S_ISBLK(st.st_mode)) {
        return ERROR_SUCCESS;
    }
    if ((::fcntl(fd, F_GETFL) & O_PATH)) {
        return ERROR_ACCESS_DENIED;
    }
    if (::ioctl(fd, BLKRRPART) == 0 || errno == EINVAL || errno == ENOTTY) {
        return ERROR_SUCCESS;
    }
    return errorOf(errno);
}

DWORD diskControl(int fd, DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD& returned)
{
    returned = 0;
    // Only the lock asks what uses the disk; the other controls need its facts alone.
    std::optional<DiskOfNode> found =
        diskOfDescriptor(fd, code == FSCTL_LOCK_VOLUME ? DiskDetail::use : DiskDetail::facts);
    if (!found) {
        return ERROR_INVALID_FUNCTION;
    }
    const Disk& disk = found->disk;
    switch (code) {
    case FSCTL_LOCK_VOLUME: return nodeInUse(*found) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    case FSCTL_DISMOUNT_VOLUME: return flushDevice(fd);
    case FSCTL_UNLOCK_VOLUME: return ERROR_SUCCESS;
    case IOCTL_DISK_DELETE_DRIVE_LAYOUT: return deleteLayout(fd, *found);
    case IOCTL_DISK_UPDATE_PROPERTIES: return updateProperties(fd);
    default: break;
    }
    if (code == IOCTL_STORAGE_GET_DEVICE_NUMBER) {
        if (!disk.readable) {
            return ERROR_GEN_FAILURE;
        }
        return answer(STORAGE_DEVICE_NUMBER{diskDeviceType, disk.deviceNumber, found->partitionNumber}, out, outSize,
                      returned);
    }
    if (code == IOCTL_DISK_IS_WRITABLE) {
        if (!disk.readable) {
            return ERROR_GEN_FAILURE;
        }
        return disk.writeError;
    }
    if (code != IOCTL_DISK_GET_LENGTH_INFO && code != IOCTL_DISK_GET_DRIVE_GEOMETRY_EX &&
        code != IOCTL_DISK_GET_DRIVE_LAYOUT_EX) {
        return ERROR_INVALID_FUNCTION;
    }
    Facts facts;
    if (DWORD error = factsOf(fd, *found, facts); error != ERROR_SUCCESS) {
        return error;
    }
    switch (code) {
    case IOCTL_DISK_GET_LENGTH_INFO: {
        GET_LENGTH_INFORMATION info{};
        info.Length.QuadPart = facts.length;
        return answer(info, out, outSize, returned);
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        if (facts.sectorSize == 0) {
            return ERROR_NOT_READY;
        }
        DISK_GEOMETRY_EX_HEADER geometry{};
        geometry.Geometry.BytesPerSector = facts.sectorSize;
        geometry.Geometry.SectorsPerTrack = 63;
        geometry.Geometry.TracksPerCylinder = 255;
        geometry.Geometry.MediaType = disk.removalPolicy == removalSurprise ? mediaRemovable : mediaFixed;
        geometry.Geometry.Cylinders.QuadPart = facts.length / (int64_t(facts.sectorSize) * 63 * 255);
        geometry.DiskSize.QuadPart = facts.length;
        return answer(geometry, out, outSize, returned);
    }
    default: return layout(fd, facts, out, outSize, returned);
    }
}

} // namespace

void installDiskControl()
{
    static const bool installed = [] {
        setDiskControl(diskControl);
        return true;
    }();
    (void)installed;
}

} // namespace platform::devices
