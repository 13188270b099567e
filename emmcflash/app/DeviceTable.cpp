/*
 * Builds the device table by joining two enumerations on the device number: the mounted volumes
 * and the disk interfaces. Both go through QueryDiskFacts, so the number found through a volume's
 * node matches the one found through the disk's interface path. The volumes are first folded into
 * two maps, one of mount points and one of labels, and each interface then becomes one row that
 * looks its number up in them. BuildDeviceTable runs this whole path without a window, while
 * AddDeviceRows appends to a table behind a list and registers notifications. FindNewDevices
 * compares two finished tables by device path.
 */
#include "DeviceTable.h"

#include "DevInfoSet.h"
#include "FileHandleAccess.h"

#include "devices/Disks.h"
#include "win32/LastError.h"
#include "win32/files/DeviceControl.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include "ui/Controls.h"

#include <array>
#include <cstring>
#include <set>

namespace {

// The list's item count is set without redrawing every item.
constexpr LPARAM listNoInvalidateAll = 0x1;

CString textOfUtf8(const std::string& utf8)
{
    return CString(platform::fromUtf8(utf8).c_str());
}

// Read access is tried first. The second try asks for no access at all, which can still permit
// device queries where reading is refused.
bool openForQueries(CFileHandleAccess& disk, const CString& path)
{
    for (DWORD access : {DWORD(GENERIC_READ), DWORD(0)}) {
        if (disk.Open(Lang::String(static_cast<LPCTSTR>(path)), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN)) {
            return true;
        }
    }
    return false;
}

// The identity of one interface of a set.
bool identOf(const CDevInfoSet& set, SP_DEVICE_INTERFACE_DATA& data, const CString& elementInstance,
             std::vector<CDeviceIdent>& result)
{
    // A 510-byte detail buffer, as the list has always used.
    alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_W) std::array<BYTE, 510> buffer{};
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // SetupAPI expects the size of the fixed structure here, not of the 510-byte buffer, whose
    // size is passed separately in the call.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Fails when the path does not fit: after the 4-byte size field, 506 bytes hold 252 UTF-16
    // characters and the terminator. Nothing is added to the result then.
    if (!SetupDiGetDeviceInterfaceDetailW(set.m_hDevInfo, &data, detail, DWORD(buffer.size()), nullptr, &device)) {
        return false;
    }
    // Clearing the last two bytes forces a terminator into the final UTF-16 unit, so building the
    // string from the path cannot run past the buffer.
    buffer[buffer.size() - 2] = 0;
    buffer[buffer.size() - 1] = 0;
    const CString path(detail->DevicePath);
    CString instance = elementInstance;
    // A caller that opened the interface by path has no instance id to pass, so it is read from
    // the device that the detail call filled in.
    if (instance.IsEmpty()) {
        instance = set.GetInstanceId(device);
    }
    // The disk is opened and queried here. One that cannot be opened still gets an entry, with its
    // facts all -1.
    result.emplace_back(instance, path, set.GetFriendlyName(device), set.GetRemovalPolicy(device),
                        QueryDiskFacts(path));
    return true;
}

// The value's type picks the overload, and the format must match its width: %I64u here, %u or %08X
// for a DWORD. An unknown size of -1 prints as 18446744073709551615.
CString formatted(LPCTSTR format, uint64_t value)
{
    CString text;
    text.Format(format, value);
    return text;
}

CString formatted(LPCTSTR format, DWORD value)
{
    CString text;
    text.Format(format, value);
    return text;
}

LPCTSTR removalText(DWORD policy)
{
    switch (policy) {
    case 1: return u"no";
    case 2: return u"orderly";
    case 3: return u"surprise";
    default: return u"error";
    }
}

// The facts of an unopened disk carry 0xFFFFFFFF, which falls to the default and shows as an
// error.
LPCTSTR statusText(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS: return u"writable";
    case ERROR_WRITE_PROTECT: return u"not writable";
    case ERROR_NOT_READY: return u"not ready";
    default: return u"error";
    }
}

LPCTSTR styleText(int32_t style)
{
    switch (style) {
    case PARTITION_STYLE_MBR: return u"mbr";
    case PARTITION_STYLE_GPT: return u"gpt";
    case PARTITION_STYLE_RAW: return u"raw";
    default: return u"unknown";
    }
}

// A missing key gives an empty string, so a disk with nothing mounted shows blank drives and
// volume.
CString lookUp(const std::map<DWORD, CString>& map, DWORD key)
{
    auto found = map.find(key);
    return found == map.end() ? CString() : found->second;
}

} // namespace

CDeviceNumber QueryDiskFacts(const CString& path)
{
    CDeviceNumber facts;
    CFileHandleAccess disk;
    if (!openForQueries(disk, path)) {
        return facts;
    }
    int64_t length = 0;
    const bool lengthOk = disk.GetDiskLength(length);
    // The error of the writability question alone, never one left from before.
    SetLastError(ERROR_SUCCESS);
    DWORD returned = 0;
    DeviceIoControl(disk.GetHandle(), IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned, nullptr);
    // Read at once, before the layout, number and geometry queries below can replace the last
    // error. The call's own result is not needed, because 0 here means writable.
    const DWORD writeStatus = GetLastError();
    int32_t style = -1;
    DWORD count = 0;
    DWORD signature = 0;
    const bool layoutOk = disk.GetDriveLayout(style, count, signature);
    DWORD type = 0;
    DWORD number = 0;
    DWORD partition = 0;
    const bool numberOk = disk.GetDeviceNumber(type, number, partition);
    int64_t cylinders = 0;
    DWORD media = 0;
    DWORD tracks = 0;
    DWORD sectors = 0;
    DWORD bytesPerSector = 0;
    const bool geometryOk = disk.GetDriveGeometry(cylinders, media, tracks, sectors, bytesPerSector);
    disk.Close();
    // One successful query of these four is enough to keep the facts. The write status does not
    // count, since it is an error code in either case.
    if (!lengthOk && !layoutOk && !numberOk && !geometryOk) {
        return facts; // nothing could be read of it: the facts of a disk that cannot be opened
    }
    facts.m_ullSize = uint64_t(length);
    facts.m_dwWriteStatus = writeStatus;
    facts.m_iPartitionStyle = style;
    facts.m_dwPartitionCount = count;
    facts.m_dwMbrSignature = signature;
    facts.m_dwDeviceType = type;
    facts.m_dwDeviceNumber = number;
    facts.m_dwPartitionNumber = partition;
    facts.m_dwBytesPerSector = bytesPerSector;
    return facts;
}

// Gives one entry per mount point, repeating the label and facts: a partition mounted in two
// places yields two entries.
std::vector<VolumeEntry> EnumerateDiskVolumes()
{
    std::vector<VolumeEntry> volumes;
    auto add = [&volumes](const std::string& node, const platform::devices::DiskUse& use) {
        // Tested before the query, so that nodes with no mount point are never opened here.
        if (use.mountPoints.empty()) {
            return;
        }
        const CString name = textOfUtf8(node);
        const CDeviceNumber facts = QueryDiskFacts(name);
        // Also drops a node that could not be opened, whose type is still -1.
        if (facts.m_dwDeviceType != FILE_DEVICE_DISK) {
            return;
        }
        for (const std::string& mountPoint : use.mountPoints) {
            volumes.push_back({name, textOfUtf8(mountPoint), textOfUtf8(use.label), facts});
        }
    };
    for (const platform::devices::Disk& disk : platform::devices::disks()) {
        // A file system may sit on the whole disk without partitions, so the disk's own node is
        // tried before its partitions.
        add(disk.node, disk.use);
        for (const platform::devices::DiskPartition& part : disk.partitions) {
            add(part.node, part.use);
        }
    }
    return volumes;
}

// Volumes of one disk share its number and so one key. With /boot and /home both on disk 8388608
// (major 8, minor 0), the drives text becomes "/boot, /home". The maps are added to, not cleared.
void MapVolumesToDisks(const std::vector<VolumeEntry>& volumes, std::map<DWORD, CString>& drives,
                       std::map<DWORD, CString>& labels)
{
    for (const VolumeEntry& volume : volumes) {
        const DWORD key = volume.m_facts.m_dwDeviceNumber;
        auto [drive, isNew] = drives.try_emplace(key, volume.m_strMountPoint);
        if (!isNew) {
            drive->second = drive->second + u", " + volume.m_strMountPoint;
        }
        // The first volume's label stays, even when it is empty and a later one is not.
        labels.try_emplace(key, volume.m_strLabel);
    }
}

std::vector<CDeviceIdent> EnumerateDiskInterfaces(const GUID& interfaceClass)
{
    std::vector<CDeviceIdent> result;
    CDevInfoSet set(interfaceClass);
    if (!set.IsValid()) {
        return result;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD element = 0; SetupDiEnumDeviceInfo(set.m_hDevInfo, element, &device); ++element) {
        const CString instance = set.GetInstanceId(device);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        // The inner loop walks the interfaces of one device, the outer one the devices. Each ends
        // when its SetupAPI call returns false.
        for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set.m_hDevInfo, &device, &interfaceClass, index, &data);
             ++index) {
            // The result is ignored on purpose of continuing: an interface whose detail cannot be
            // read is left out and the rest are still listed.
            identOf(set, data, instance, result);
        }
    }
    return result;
}

// Starts from an empty set and opens just the given path in it, so the result holds one entry, or
// none on failure.
std::vector<CDeviceIdent> EnumerateOneDiskInterface(const CString& path, const GUID& interfaceClass)
{
    std::vector<CDeviceIdent> result;
    CDevInfoSet set;
    set.m_hDevInfo = SetupDiCreateDeviceInfoList(&interfaceClass, nullptr);
    if (!set.IsValid()) {
        return result;
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (SetupDiOpenDeviceInterfaceW(set.m_hDevInfo, path, DIODI_NO_ADD, &data)) {
        identOf(set, data, CString(), result);
    }
    return result;
}

// Appends a row for every disk, fixed ones included, and returns whether it is removable. Numbers
// are kept both as text for display and raw for comparison.
bool AddDeviceRow(const std::map<DWORD, CString>& labels, const CDeviceIdent& ident, CDeviceTable& table,
                  const std::map<DWORD, CString>& drives)
{
    const CDeviceNumber& facts = ident.m_number;
    auto row = std::make_unique<CDispInfoDiskIntf>();
    row->m_strFriendlyName = ident.m_strFriendlyName;
    row->m_strDevicePath = ident.m_strInterfacePath;
    row->m_strDeviceInstance = ident.m_strInstanceId;
    row->m_strDeviceNumber = formatted(u"%u", facts.m_dwDeviceNumber);
    row->m_strDrives = lookUp(drives, facts.m_dwDeviceNumber);
    row->m_strVolume = lookUp(labels, facts.m_dwDeviceNumber);
    row->m_strRemoval = removalText(ident.m_dwRemovalPolicy);
    row->m_strSize = formatted(u"%I64u", facts.m_ullSize);
    row->m_strStatus = statusText(facts.m_dwWriteStatus);
    row->m_strPartitionStyle = styleText(facts.m_iPartitionStyle);
    row->m_strPartitionCount = formatted(u"%u", facts.m_dwPartitionCount);
    // Other styles leave the signature blank. The format pads to eight digits, so 0x1A2B shows as
    // 0x00001A2B.
    if (facts.m_iPartitionStyle == PARTITION_STYLE_MBR) {
        row->m_strSignature = formatted(u"0x%08X", facts.m_dwMbrSignature);
    }
    row->m_strBytesPerSector = formatted(u"%u", facts.m_dwBytesPerSector);
    row->m_bRemovable = IsRemovablePolicy(ident.m_dwRemovalPolicy);
    row->m_dwDeviceNumber = facts.m_dwDeviceNumber;
    row->m_bWritable = facts.m_dwWriteStatus == ERROR_SUCCESS;
    row->m_ullSize = facts.m_ullSize;
    row->m_dwBytesPerSector = facts.m_dwBytesPerSector;
    // Read before the move, which leaves the row pointer null.
    const bool removable = row->m_bRemovable;
    table.push_back(std::move(row));
    return removable;
}

void AddDeviceRows(HWND owner, HWND list, const std::map<DWORD, CString>& labels,
                   const std::vector<CDeviceIdent>& idents, CDeviceTable& table, const std::map<DWORD, CString>& drives)
{
    for (const CDeviceIdent& ident : idents) {
        if (!AddDeviceRow(labels, ident, table, drives)) {
            continue;
        }
        CDispInfoDiskIntf& row = *table.back();
        // Reached for removable disks only. The row just appended is the table's last, and it
        // holds the notification handle.
        row.m_notify = CDevNotifyHandle(owner, row.m_strDevicePath, row.m_dwDeviceNumber);
    }
    if (list) {
        // Sent once, after all rows are in, so the list's count matches the table. A null list
        // skips it.
        SetDeviceListCount(list, table);
    }
}

void SetDeviceListCount(HWND list, const CDeviceTable& table)
{
    SendMessageW(list, LVM_SETITEMCOUNT, WPARAM(table.size()), listNoInvalidateAll);
}

void BuildDeviceTable(CDeviceTable& table)
{
    std::map<DWORD, CString> drives;
    std::map<DWORD, CString> labels;
    MapVolumesToDisks(EnumerateDiskVolumes(), drives, labels);
    const std::vector<CDeviceIdent> idents = EnumerateDiskInterfaces(GUID_DEVINTERFACE_DISK);
    // Cleared only after both enumerations, so the old rows remain until the new data is ready.
    table.clear();
    for (const CDeviceIdent& ident : idents) {
        AddDeviceRow(labels, ident, table, drives);
    }
}

// A disk that was write-protected or not ready before and is writable now counts as new, because
// only removable, writable rows enter the known set.
std::vector<DevSetDiff> FindNewDevices(const CDeviceTable& before, const CDeviceTable& after)
{
    std::set<CString> seen;
    for (const auto& row : before) {
        if (row->m_bRemovable && row->m_bWritable) {
            seen.insert(row->m_strDevicePath);
        }
    }
    std::vector<DevSetDiff> found;
    for (const auto& row : after) {
        // The insert both tests and records the path, so a path occurring twice in the later table
        // is reported once.
        if (!row->m_bRemovable || !row->m_bWritable || !seen.insert(row->m_strDevicePath).second) {
            continue;
        }
        found.push_back(
            {row->m_strFriendlyName, row->m_strDevicePath, row->m_strDrives, row->m_ullSize, row->m_dwDeviceNumber});
    }
    return found;
}
