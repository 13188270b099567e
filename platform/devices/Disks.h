// The disks of this machine, read from a root: by default "/" (its sys/block,
// proc/self/mountinfo, proc/swaps, dev and dev/disk/by-label), or, whenever the folder
// `$ZELK_ROOT/disks` exists, that folder: a disk tree of the same shape whose disk nodes are
// regular files (stand-in disks), for tests and demonstrations. The choice is made at each
// enumeration, with no state of the process.
//
// Which disks: every whole disk of sys/block except device-mapper, md, zram and ram devices,
// optical drives and loop devices without a backing file. An attached loop device is a disk like
// the others.
//
// What is known of each comes from sysfs and the tables beside it, never from opening the disk,
// so a user who may not open a disk still sees its size, sector size and numbers. A disk whose
// sysfs entry cannot be read is still listed, with every number -1 (all bits set).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::devices {

// The removal policies of a disk, with their Windows values.
constexpr uint32_t removalNotExpected = 1;
constexpr uint32_t removalSurprise = 3;

// The device type of disks and their partitions (FILE_DEVICE_DISK).
constexpr uint32_t diskDeviceType = 7;

// A disk's number: major × 2^20 + minor of the whole disk (8:16 gives 8388624).
constexpr uint32_t diskNumber(uint32_t major, uint32_t minor)
{
    return (major << 20) | (minor & 0xFFFFF);
}

// What a disk, or one partition of it, holds and who uses it.
struct DiskUse {
    std::vector<std::string> mountPoints; // unescaped, in mount-table order
    std::string label;                    // the file system's label; empty when none
    bool swap = false;                    // in use as swap
    std::vector<std::string> holders;     // devices built on it ("dm-0")

    bool inUse() const { return !mountPoints.empty() || swap || !holders.empty(); }
};

struct DiskPartition {
    std::string name;    // "sdb1"
    std::string node;    // the device node: "/dev/sdb1", or its real path inside the tree
    uint32_t number = 0; // the partition number ("1")
    uint32_t major = 0;
    uint32_t minor = 0;
    int64_t size = -1; // bytes
    DiskUse use;
};

struct Disk {
    std::string name;                 // "sdb"
    std::string node;                 // "/dev/sdb"; in the tree the node's real path inside the tree
    std::string instanceId;           // the disk's device path in sysfs ("/devices/.../block/sdb"), or empty
    std::string vendor;               // trimmed; may be empty
    std::string model;                // trimmed; may be empty
    std::string friendlyName;         // vendor and model joined by one blank; empty when neither
    std::string bus;                  // "usb", "mmc", "nvme", "virtio", "ata", "scsi", or empty
    std::string backingFile;          // an attached loop device's file
    bool readable = true;             // false when the sysfs entry could not be read
    int64_t size = -1;                // bytes (sysfs size × 512)
    uint32_t sectorSize = UINT32_MAX; // logical sector size
    bool readOnly = false;
    bool removable = false; // sysfs says removable
    uint32_t removalPolicy = removalNotExpected;
    uint32_t major = UINT32_MAX;
    uint32_t minor = UINT32_MAX;
    uint32_t deviceNumber = UINT32_MAX;
    // The Windows error a write would meet: 0 writable, 19 read-only, 21 no medium, 5 this
    // user may not open the node for writing.
    uint32_t writeError = UINT32_MAX;
    std::string diskSequence;              // sysfs diskseq: changes with each new medium; may be empty
    DiskUse use;                           // of the whole disk itself
    std::vector<DiskPartition> partitions; // in partition-number order

    // A partition of the disk, or the disk itself, is mounted, used as swap or held.
    bool inUse() const;
};

// The folder of the disk tree under the current state root, and the root that serves now.
std::string diskTreeFolder();
std::string diskRoot();

// The disks under the root that serves now, in the order of their names. Never throws.
std::vector<Disk> disks();
// The disks under a given root ("/" or a tree).
std::vector<Disk> disksAt(const std::string& root);

// The disk, or the partition, that a device node names, by what the node is (a block device by
// its device number, a stand-in disk of the tree that serves now by its file). Partition numbers
// are 0 for a whole disk. With DiskDetail::facts what uses the disk and its partitions is not
// read (the mount table, swaps, labels and holders): their DiskUse stays empty.
struct DiskOfNode {
    Disk disk;
    uint32_t partitionNumber = 0;
};
enum class DiskDetail { facts, use };
std::optional<DiskOfNode> diskOfDescriptor(int fd, DiskDetail detail = DiskDetail::use);

// Installs the disk layer of DeviceIoControl (win32/files/DeviceControl.h) in this process; calling it
// again does nothing. Every enumeration installs it as well.
void installDiskControl();

} // namespace platform::devices
