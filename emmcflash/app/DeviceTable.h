// The device table's builders: the disk facts of a path, the volumes of the disks and their
// maps by device number, the disk interfaces, the rows made of them, and the disks that are new
// between two tables.
//
// On Linux a disk's volumes are the mount points of the disk itself and of its partitions, in
// partition order and then mount-table order; the volume name of a mount point is the node of
// what is mounted, its label that file system's label. The drive text of a row is its disk's
// mount points joined with ", ", and its volume the label of the first one.
#pragma once

#include "DeviceIdent.h"
#include "DispInfoDiskIntf.h"

#include "devices/DiskEvents.h"
#include "devices/SetupApi.h"

#include <map>
#include <vector>

// A removal policy of a disk that may go: orderly or surprise removal.
inline bool IsRemovablePolicy(DWORD policy)
{
    return policy == CM_REMOVAL_POLICY_EXPECT_ORDERLY_REMOVAL || policy == CM_REMOVAL_POLICY_EXPECT_SURPRISE_REMOVAL;
}

// What the queries of a disk or volume path say. The path is opened for queries: for reading
// when this user may, else without access, so that a user who may not read a disk still sees
// its numbers (not its layout). A path that cannot be opened, or that answers none of the
// queries, has every field -1; otherwise a query that fails leaves its fields at 0 (style -1).
CDeviceNumber QueryDiskFacts(const CString& path);

struct VolumeEntry {
    CString m_strVolumeName;
    CString m_strMountPoint;
    CString m_strLabel;
    CDeviceNumber m_facts;
};

std::vector<VolumeEntry> EnumerateDiskVolumes();
// The drive map gets each mount point (joined with ", " to what the disk has already); the label
// map the first volume's label of each disk.
void MapVolumesToDisks(const std::vector<VolumeEntry>& volumes, std::map<DWORD, CString>& drives,
                       std::map<DWORD, CString>& labels);

// Every present interface of the class, in order; interfaces whose detail cannot be read are
// left out.
std::vector<CDeviceIdent> EnumerateDiskInterfaces(const GUID& interfaceClass);
// The one interface of that path, or nothing when it is not present.
std::vector<CDeviceIdent> EnumerateOneDiskInterface(const CString& path, const GUID& interfaceClass);

// Appends the row of one interface; answers whether the disk is removable.
bool AddDeviceRow(const std::map<DWORD, CString>& labels, const CDeviceIdent& ident, CDeviceTable& table,
                  const std::map<DWORD, CString>& drives);
// The dialog's form: a row for each identity, a handle notification to the owner for each
// removable one, and the list's item count set to the row count.
void AddDeviceRows(HWND owner, HWND list, const std::map<DWORD, CString>& labels,
                   const std::vector<CDeviceIdent>& idents, CDeviceTable& table,
                   const std::map<DWORD, CString>& drives);
// The list's item count set to the table's row count, the rows that stay drawn as they are.
void SetDeviceListCount(HWND list, const CDeviceTable& table);
// The table of every disk (class GUID_DEVINTERFACE_DISK), without notifications.
void BuildDeviceTable(CDeviceTable& table);

// One disk found by FindNewDevices.
struct DevSetDiff {
    CString m_strFriendlyName;
    CString m_strDevicePath;
    CString m_strDrives;
    uint64_t m_ullSize = 0;
    DWORD m_dwDeviceNumber = 0;
};

// The removable and writable rows of the after table whose device path no removable and
// writable row of the before table had, each path once, in order.
std::vector<DevSetDiff> FindNewDevices(const CDeviceTable& before, const CDeviceTable& after);
