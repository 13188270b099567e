// The disk steps of an image write: the target's two handles (the drive handle, for the
// volume controls, and the data handle the image goes through), the volume and disk controls,
// and the preparation and release around the transfer.
//
// On Linux the drive handle is the whole-disk node of the row's device number, opened for
// queries only; the data handle is the row's device path opened for reading and writing without
// sharing, which for a block device is the kernel's exclusive open (it fails while a file system
// of the disk is mounted or another program holds it so). The controls' Linux meanings are in
// win32/files/DeviceControl.h.
#pragma once

#include "DeviceIoController.h"
#include "DispInfoDiskIntf.h"

#include "FileHandleAccess.h"
#include "ImageOutput.h"

#include <map>
#include <vector>

#include <sys/stat.h>

// Why a disk may not be written, checked against the disks as they are now (never the row's
// memory): nothing when it may.
enum class TargetRefusal { none, missing, notBlockOrImage, notRemovableWritable, inUse };
struct TargetCheck {
    TargetRefusal refusal = TargetRefusal::none;
    CString use;     // for inUse: the mount points joined with ", ", "swap", or the holders
    CString release; // for inUse: the commands that let the disk go ("udisksctl unmount -b
                     // <node>" for each mounted node, "swapoff <node>"), joined with ", "
};
TargetCheck CheckWriteTarget(const CString& devicePath);

// One file or device: a block device by its device number, anything else by its inode.
bool sameFile(const struct stat& one, const struct stat& other);

// The whole disk's node when the path names a partition of a disk of the machine (its node,
// by device number), else empty: a write names the whole disk.
CString DiskOfPartition(const CString& path);
// The refusal of a disk in use, for "<device> is ...": what holds it and how to let it go.
// Nothing is ever unmounted for the user.
CString InUseText(const TargetCheck& check);

// Opens the target of a write: the drive and data handles of the row's disk. A failure throws
// its text (CString): "Failed to open volume %s, error %u", "Failed to open device %s, error %u".
void OpenTargetDevice(const CDispInfoDiskIntf& row, CFileHandleAccess& drive, CFileHandleAccess& data);
// Opens the file a write is redirected into (CImageOutput: the image takes the file's place only
// when committed). Only a regular file, new or old, and never a disk's or partition's node (a
// stand-in disk is a file), nor one of the plan's files. A failure throws its text (CString):
// "Failed to open output file" (and the error in words on a line of its own, when the open
// failed), or the plan's refusal (PlanFilesRefusal).
void OpenRedirectFile(const CString& file, const CPhysicalPartition& plan, const std::vector<Lang::String>& folders,
                      CImageOutput& output);

// The two opens of OpenTargetDevice; false with the last error set when they fail.
bool OpenDriveHandle(DWORD deviceNumber, CFileHandleAccess& drive, CString& path);
// The data handle writes each chunk on to the disk at once (startWriteBackAsWritten: past the
// page cache on a block device).
bool OpenDataHandle(const CString& devicePath, CFileHandleAccess& data);

// The controls, each throwing DeviceIoController when it fails.
void LockVolume(HANDLE drive);
void DismountVolume(HANDLE drive);
void UnlockVolume(HANDLE drive);
// Its outcome is not examined: a disk without a layout to delete is written all the same.
void DeleteDriveLayout(HANDLE data, HANDLE event);
void UpdateDiskProperties(HANDLE data, HANDLE event);

// Locks the drive (lock), then deletes the layout and updates the properties (clear). A failing
// control is thrown on as the text of its message (a DiskStepFailure, which is a CString that
// keeps the error for its words).
void PrepareDiskForWrite(HANDLE data, HANDLE drive, bool clear, bool lock);
// Updates the properties, then dismounts and unlocks the drive (dismount). A failing control
// ends the release there; it returns normally with the failure's message (empty when none).
DiskStepFailure ReleaseDiskAfterWrite(HANDLE drive, HANDLE data, bool dismount);

// The data handle of a plan's write onto a disk, seen through a hold on the disk's first and last
// MiB, where partition tables lie: the plan's writes, zero-outs and reads there go to memory
// (each such request completes at once), everything else to the disk. ZeroHeldOnDisk makes those
// parts of the disk zeros before the plan runs; WriteHeld puts the held bytes on the disk after
// it, the last MiB first, then the first MiB from its second sector, that sector last, each
// flushed. A write cut anywhere before WriteHeld leaves no partition table on the disk. The object
// uses the data handle without owning it.
class CHeldLayoutAccess : public CFileHandleAccess {
public:
    CHeldLayoutAccess(const CFileHandleAccess& data, uint64_t diskSize, uint32_t sectorSize);
    ~CHeldLayoutAccess() override;

    bool GetOverlappedResult(OVERLAPPED* overlapped, DWORD* count, bool wait) override;
    bool Read(void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped) override;
    bool Write(const void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped) override;
    bool ZeroData(const FILE_ZERO_DATA_INFORMATION& zero, OVERLAPPED* overlapped) override;

    // A failed write or flush throws DeviceIoController ("WriteFile", "FlushFileBuffers").
    void ZeroHeldOnDisk();
    void WriteHeld();

private:
    struct Part {
        uint64_t start = 0;
        std::vector<uint8_t> bytes;
    };
    bool Held(uint64_t offset, uint64_t length) const;
    // The held pieces of a range, each as (part, from, to).
    template<class Each>
    void EachHeld(uint64_t offset, uint64_t length, Each each);
    // One request on the disk itself, waited for.
    bool OnDisk(bool write, const void* buffer, uint64_t offset, DWORD length);
    bool Complete(OVERLAPPED* overlapped, DWORD* count, DWORD done);
    void Put(const void* buffer, uint64_t offset, uint64_t length);
    void Flush();

    uint32_t m_sector;
    Part m_head;
    Part m_tail;
    std::map<OVERLAPPED*, DWORD> m_completed; // requests answered from memory, not collected yet
};
