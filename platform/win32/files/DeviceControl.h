// Control requests to devices (DeviceIoControl), with the disk and storage control codes the
// image model asks and their Windows records.
//
// Block devices and regular files are handed to a disk layer that plugs itself in with
// platform::setDiskControl: it answers for disks, and for the regular files that stand in for
// disks in tests; any other file it refuses with ERROR_INVALID_FUNCTION, as Windows answers
// for a file. On any other handle (a pipe, a character device, an event) every request fails
// that way; a handle that is not open fails with ERROR_INVALID_HANDLE. Without a disk layer,
// disks fail the same way as files.
#pragma once

#include "win32/Types.h"
#include "win32/files/FileApi.h"

#include <cstdint>
#include <functional>

constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x00070050;
constexpr DWORD IOCTL_DISK_GET_LENGTH_INFO = 0x0007405C;
constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x000700A0;
constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080;
// No buffers: succeeds for a writable disk, else fails with the reason (ERROR_WRITE_PROTECT,
// ERROR_NOT_READY without a medium, ERROR_ACCESS_DENIED).
constexpr DWORD IOCTL_DISK_IS_WRITABLE = 0x00070024;
// The volume and disk controls of an image write, all without buffers. On Linux:
// - FSCTL_LOCK_VOLUME succeeds while the disk (or the partition the handle names) is not in use
//   (mounted, swap or held), else fails with ERROR_ACCESS_DENIED, as a volume with open files
//   answers;
// - FSCTL_DISMOUNT_VOLUME flushes the device's cached writes (fsync), through the handle or, for
//   a handle opened for queries only, through a descriptor of the same node;
// - FSCTL_UNLOCK_VOLUME does nothing more: a Linux lock ends with its handle;
// - IOCTL_DISK_DELETE_DRIVE_LAYOUT zeroes the first 34 and the last 33 logical blocks of a whole
//   disk opened for writing (the MBR or the GPT with its entries, and the GPT's backup);
// - IOCTL_DISK_UPDATE_PROPERTIES has the kernel read the partition table again (BLKRRPART);
//   a device that does not scan partitions (EINVAL, ENOTTY) and a stand-in disk succeed.
constexpr DWORD FSCTL_LOCK_VOLUME = 0x00090018;
constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x0009001C;
constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020;
constexpr DWORD IOCTL_DISK_DELETE_DRIVE_LAYOUT = 0x0007C100;
constexpr DWORD IOCTL_DISK_UPDATE_PROPERTIES = 0x00070140;

// The file-system controls of sparse data, which files and disks answer themselves (not the
// disk layer):
// - FSCTL_QUERY_ALLOCATED_RANGES (in: one FILE_ALLOCATED_RANGE_BUFFER, the range asked; out:
//   an array of them) gives the ranges of a regular file that hold data, in order and within
//   the range asked and the file's size (SEEK_DATA, SEEK_HOLE); everything else reads as
//   zeros. When the array is too short it holds the first ranges and the request fails with
//   ERROR_MORE_DATA. Other files and disks fail with ERROR_INVALID_FUNCTION.
// - FSCTL_SET_ZERO_DATA (in: FILE_ZERO_DATA_INFORMATION; needs write access) makes the range
//   read as zeros: on a block device through the kernel's zero-out (BLKZEROOUT); on a regular
//   file by zeroing in place the data it holds there (FALLOC_FL_ZERO_RANGE, else a punched
//   hole), its holes left as they are, the file growing to the range's end when it is shorter;
//   where the kernel refuses, zeros are written. An empty range does nothing and tells whether
//   the handle takes the request (a pipe fails with ERROR_INVALID_FUNCTION). With a record on
//   a handle opened with FILE_FLAG_OVERLAPPED it runs in the background like a write
//   (ERROR_IO_PENDING); CancelIo stops it between its pieces of written zeros.
constexpr DWORD FSCTL_SET_ZERO_DATA = 0x000980C8;
constexpr DWORD FSCTL_QUERY_ALLOCATED_RANGES = 0x000940CF;

struct FILE_ZERO_DATA_INFORMATION {
    LARGE_INTEGER FileOffset;
    LARGE_INTEGER BeyondFinalZero;
};

struct FILE_ALLOCATED_RANGE_BUFFER {
    LARGE_INTEGER FileOffset;
    LARGE_INTEGER Length;
};

constexpr DWORD FILE_DEVICE_DISK = 7;

enum PARTITION_STYLE : int32_t { PARTITION_STYLE_MBR = 0, PARTITION_STYLE_GPT = 1, PARTITION_STYLE_RAW = 2 };

struct GET_LENGTH_INFORMATION {
    LARGE_INTEGER Length;
};

struct DRIVE_LAYOUT_INFORMATION_MBR {
    DWORD Signature;
    DWORD CheckSum;
};

struct DRIVE_LAYOUT_INFORMATION_GPT {
    BYTE DiskId[16]; // a GUID in its Windows byte layout
    LARGE_INTEGER StartingUsableOffset;
    LARGE_INTEGER UsableLength;
    DWORD MaxPartitionCount;
};

struct PARTITION_INFORMATION_MBR {
    BYTE PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    DWORD HiddenSectors;
    BYTE PartitionId[16];
};

struct PARTITION_INFORMATION_GPT {
    BYTE PartitionType[16];
    BYTE PartitionId[16];
    uint64_t Attributes;
    WCHAR Name[36];
};

struct PARTITION_INFORMATION_EX {
    PARTITION_STYLE PartitionStyle;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    DWORD PartitionNumber;
    BOOLEAN RewritePartition;
    BOOLEAN IsServicePartition;
    union {
        PARTITION_INFORMATION_MBR Mbr;
        PARTITION_INFORMATION_GPT Gpt;
    };
};

// The header; PartitionCount entries follow it (PartitionEntry[1] on Windows).
struct DRIVE_LAYOUT_INFORMATION_EX_HEADER {
    DWORD PartitionStyle;
    DWORD PartitionCount;
    union {
        DRIVE_LAYOUT_INFORMATION_MBR Mbr;
        DRIVE_LAYOUT_INFORMATION_GPT Gpt;
    };
};

struct STORAGE_DEVICE_NUMBER {
    DWORD DeviceType;
    DWORD DeviceNumber;
    DWORD PartitionNumber;
};

struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    DWORD MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};

// The geometry, the disk size, then detection and partition data (Data[1] on Windows).
struct DISK_GEOMETRY_EX_HEADER {
    DISK_GEOMETRY Geometry;
    LARGE_INTEGER DiskSize;
};

static_assert(sizeof(GET_LENGTH_INFORMATION) == 8);
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144);
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_EX_HEADER) == 48);
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);
static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(sizeof(FILE_ZERO_DATA_INFORMATION) == 16);
static_assert(sizeof(FILE_ALLOCATED_RANGE_BUFFER) == 16);

// Apart from FSCTL_SET_ZERO_DATA (above), no OVERLAPPED operation is pending ever: a request
// completes before it answers (the record, when given, is completed and its event set).
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped);

namespace platform {

// The disk layer's answer to one request on the descriptor fd of a block device or regular
// file: ERROR_SUCCESS
// with the count written to outBuffer, or a Windows error code.
using DiskControl = DWORD (*)(int fd, DWORD controlCode, const void* inBuffer, DWORD inSize, void* outBuffer,
                              DWORD outSize, DWORD& returned);
// Installs (or, with null, removes) the disk layer; answers the one installed before.
DiskControl setDiskControl(DiskControl control);

// Zeros written at fd (a block device or regular file open for writing) from start up to end,
// in pieces of 1 MiB, stopped() (when given) asked between them: ERROR_SUCCESS, the write's
// error, or ERROR_OPERATION_ABORTED when stopped. Where FSCTL_SET_ZERO_DATA finds no zero-out of
// the kernel it writes zeros so; the disk layer zeroes a layout's blocks so.
DWORD writeZeros(int fd, int64_t start, int64_t end, const std::function<bool()>& stopped = {});

// DeviceIoControl of the sparse-data controls above (win32/files/FileApi.cpp): false for any other
// control code, else true with DeviceIoControl's answer in result.
bool fileSystemControl(HANDLE handle, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                       LPDWORD returned, LPOVERLAPPED overlapped, BOOL& result);

} // namespace platform
