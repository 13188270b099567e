#include "DeviceJobs.h"

#include "BatchSignals.h"
#include "CopyData.h"
#include "DeviceTable.h"
#include "FileHandleAccess.h"
#include "Md5Context.h"
#include "OutputConsole.h"
#include "OutputFile.h"
#include "TargetDevice.h"
#include "ZeroReadAccess.h"

#include "win32/LastError.h"
#include "win32/ScopeExit.h"
#include "win32/Unique.h"
#include "win32/files/FileSystem.h"
#include "win32/files/NativePath.h"
#include "win32/sync/Event.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace {

bool allBlank(const Lang::String& text)
{
    return std::all_of(text.begin(), text.end(), [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
    });
}

// The rows whose drive text, else whose device path, is the name. An empty text names no row:
// every disk without a mounted volume has an empty drive text.
std::vector<const CDispInfoDiskIntf*> rowsNamed(const CDeviceTable& table, const Lang::String& name)
{
    std::vector<const CDispInfoDiskIntf*> found;
    if (name.empty()) {
        return found;
    }
    for (const auto& row : table) {
        if (row->m_strDrives.str() == name) {
            found.push_back(row.get());
        }
    }
    if (!found.empty()) {
        return found;
    }
    for (const auto& row : table) {
        if (row->m_strDevicePath.str() == name) {
            found.push_back(row.get());
        }
    }
    return found;
}

// One field of the list: quoted, a quote inside doubled.
std::string csvField(const CString& text)
{
    std::string field = "\"";
    for (char c : platform::toUtf8(static_cast<LPCTSTR>(text))) {
        field += c;
        if (c == '"') {
            field += '"';
        }
    }
    return field + "\"";
}

// The pseudo file system a file lies on (its files' sizes are no count of their bytes: a
// sysfs attribute is 4096 bytes long and holds a few), else null.
const char16_t* PseudoFileSystemOf(const Lang::String& path)
{
    const platform::NativePath native = platform::toNative(path);
    struct statfs fs {};
    if (!native || ::statfs(native.path.c_str(), &fs) != 0) {
        return nullptr;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC: return u"the proc file system";
    case SYSFS_MAGIC: return u"the sysfs file system";
    case DEBUGFS_MAGIC: return u"the debugfs file system";
    case TRACEFS_MAGIC: return u"the tracefs file system";
    case SECURITYFS_MAGIC: return u"the securityfs file system";
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: return u"a cgroup file system";
    case BPF_FS_MAGIC: return u"the bpf file system";
    case EFIVARFS_MAGIC: return u"the efivarfs file system";
    default: return nullptr;
    }
}

// The disk of the table a symbolic link (a stable name such as /dev/disk/by-id/...) leads to,
// else empty.
Lang::String DiskALinkLeadsTo(const CDeviceTable& table, const Lang::String& name)
{
    const platform::NativePath native = platform::toNative(name);
    struct stat link {};
    if (!native || ::lstat(native.path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        return {};
    }
    struct stat target {};
    if (::stat(native.path.c_str(), &target) != 0) {
        return {};
    }
    for (const auto& row : table) {
        const platform::NativePath node = platform::toNative(row->m_strDevicePath.str());
        struct stat st {};
        if (node && ::stat(node.path.c_str(), &st) == 0 && sameFile(target, st)) {
            return row->m_strDevicePath.str();
        }
    }
    return {};
}

// Why a removable disk may not be written, for "-w : <disk> ...".
Lang::String NotWritableText(const CDispInfoDiskIntf& row)
{
    if (!row.m_bRemovable) {
        return u"is not a removable disk";
    }
    const Lang::String status = row.m_strStatus.str();
    if (status == u"not writable") {
        return u"is write-protected (its lock switch or the system made it read-only); unlock it first";
    }
    if (status == u"not ready") {
        return u"holds no medium; insert the card first";
    }
    const platform::NativePath node = platform::toNative(row.m_strDevicePath.str());
    struct stat st {};
    if (node && ::stat(node.path.c_str(), &st) == 0 &&
        ::faccessat(AT_FDCWD, node.path.c_str(), W_OK, AT_EACCESS) != 0) {
        return u"may not be written by this user (permission denied); run the write as a user allowed to write "
               u"the disk (root, or a member of the disk's group), for example with sudo";
    }
    return u"could not be asked whether it is writable";
}

// The image of a device write: a regular file with something in it, opened before any disk is
// listed or opened. False after its lines when it is not.
bool openImage(const Lang::String& image, CFileHandleAccess& file, uint64_t& size, COutputConsole& console)
{
    // A pipe (a process substitution, say), a device or a folder is refused before it is
    // opened: the write needs the whole image's size before it starts, and opening a device
    // may already do something.
    const EntryKind kind = KindOf(image);
    if (kind != EntryKind::missing && kind != EntryKind::regular) {
        console.PrintfWhole(u"-i : %s is %s, not an image file; write the image into a file first (decompress a "
                            u"compressed image to a file first)\n",
                            image, KindText(kind));
        return false;
    }
    if (const char16_t* pseudo = PseudoFileSystemOf(image)) {
        console.PrintfWhole(u"-i : %s lies on %s, whose files do not hold the bytes their size tells; copy the image "
                            u"into a regular file first\n",
                            image, pseudo);
        return false;
    }
    if (!file.Open(image, GENERIC_READ, inputFileShare, OPEN_EXISTING, FILE_FLAG_OVERLAPPED)) {
        const DWORD error = GetLastError();
        console.Printf(u"-i : Failed to open input file (%u)\n", uint32_t(error));
        console.PrintfWhole(u"-i : %s: %s\n", image, ErrorWords(error));
        return false;
    }
    if (!file.GetSize(size)) {
        const DWORD error = GetLastError();
        console.Printf(u"-i : Failed to read input file size (%u)\n", uint32_t(error));
        console.PrintfWhole(u"-i : %s: %s\n", image, ErrorWords(error));
        return false;
    }
    if (size == 0) {
        console.PrintfWhole(u"-i : %s is empty (0 bytes): there is no image in it to write\n", image);
        return false;
    }
    return true;
}

// How a device write ended: the image whole on the disk, cancelled before its last part (the
// disk's first and last MiB zeros), or failed (said already).
enum class DeviceWriteEnd { complete, cancelled, failed };

// The parts of the disk written last: its first and last MiB hold the partition tables.
constexpr uint64_t heldBytes = 1024 * 1024;

// The context of the zeroing of the held parts: no line of its chunks, only its errors.
class QuietCopyParams : public CFileCopyParams {
public:
    QuietCopyParams(COutputConsole& console, int64_t deviceSize)
        : CFileCopyParams({}, &console, deviceSize), m_console(console)
    {}
    void ReportText(const Lang::String&) override {}
    void ReportError(const Lang::String& text) override { m_console.PrintfWhole(u"%s\n", text); }

private:
    COutputConsole& m_console;
};

// Whether an overlapped request that was started moved all its bytes; a short count leaves
// ERROR_HANDLE_EOF as the last error, so that its words are the right ones.
bool completed(CFileHandleAccess& access, BOOL started, OVERLAPPED& overlapped, DWORD length)
{
    DWORD done = 0;
    if (!(started || GetLastError() == ERROR_IO_PENDING) || !access.GetOverlappedResult(&overlapped, &done, true)) {
        return false;
    }
    if (done != length) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    return true;
}

// The image's last bytes, which end inside a sector of the disk, written as that whole sector
// with zeros after them, as the copy engine pads its chunks.
bool writeLastSector(CFileHandleAccess& file, CFileHandleAccess& device, CBuildParamsBase& context, uint64_t offset,
                     uint32_t count, uint32_t sector, COutputConsole& console)
{
    std::vector<char> block(sector, 0);
    const platform::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    overlapped.Offset = DWORD(offset);
    overlapped.OffsetHigh = DWORD(offset >> 32);
    if (!completed(file, ReadFile(file.GetHandle(), block.data(), count, nullptr, &overlapped), overlapped, count)) {
        const DWORD error = GetLastError();
        console.PrintfWhole(u"-i : the image's last %u bytes could not be read: %s\n", count, ErrorWords(error));
        console.Printf(u"-w : CopyFile() failed\n");
        return false;
    }
    context.ReportText(Xtl::format(u"Write size %u rounded up to %u", count, sector));
    context.ReportText(Xtl::format(u"WriteFile position 0x%016I64x, size %u", offset, sector));
    ResetEvent(event.get());
    overlapped.Internal = 0;
    overlapped.InternalHigh = 0;
    if (!completed(device, WriteFile(device.GetHandle(), block.data(), sector, nullptr, &overlapped), overlapped,
                   sector)) {
        const DWORD error = GetLastError();
        console.PrintfWhole(u"-w : the image's last sector could not be written: %s\n", ErrorWords(error));
        console.Printf(u"-w : CopyFile() failed\n");
        return false;
    }
    return true;
}

// Writes the image's bytes from .. to onto the same offsets of the disk. Where the image ends
// inside a sector of a disk of sectors larger than the copy engine's 512 bytes, that sector is
// written whole, zeros after the image.
CopyResult copyPart(CFileHandleAccess& file, CFileHandleAccess& device, CBuildParamsBase& context, uint64_t from,
                    uint64_t to, uint64_t imageEnd, uint32_t sector, COutputConsole& console)
{
    if (from >= to) {
        return CopyResult::Complete;
    }
    uint64_t whole = to;
    if (to == imageEnd && sector > 512 && to % sector != 0) {
        whole = std::max(from, to / sector * sector);
    }
    if (whole > from) {
        Md5Context md5;
        const CopyResult copied = CopyData(file, device, context, md5, whole - from, from, from);
        if (copied != CopyResult::Complete) {
            console.Printf(u"-w : CopyFile() failed\n");
            return copied;
        }
    }
    if (whole < to && !writeLastSector(file, device, context, whole, uint32_t(to - whole), sector, console)) {
        return CopyResult::Failed;
    }
    return CopyResult::Complete;
}

// The copy of the image onto the prepared disk, in an order that never leaves a partition table
// over a part-written disk: the disk's first and last MiB become zeros; the image's bytes
// between them are written (a signal stops the write here) and flushed; then the image's bytes
// in the last MiB, those of the first MiB after its first sector, and that sector last, each
// flushed, without stopping: a signal that comes then is late.
DeviceWriteEnd WriteImageOntoDisk(CFileHandleAccess& file, CFileHandleAccess& device, uint64_t size,
                                  const CDispInfoDiskIntf& row, COutputConsole& console, BatchSignals& signals)
{
    const uint64_t diskSize = row.m_ullSize;
    const uint32_t bytesPerSector = row.m_dwBytesPerSector;
    const uint32_t sector =
        bytesPerSector >= 512 && bytesPerSector <= 65536 && (bytesPerSector & (bytesPerSector - 1)) == 0
            ? bytesPerSector
            : 512;
    const uint64_t headEnd = std::min(heldBytes, diskSize);
    const uint64_t tailStart = std::max(headEnd, diskSize - std::min(heldBytes, diskSize));
    const Lang::String disk = row.m_strDevicePath.str();
    auto flushed = [&] {
        if (FlushFileBuffers(device.GetHandle())) {
            return true;
        }
        const DWORD error = GetLastError();
        console.Printf(u"-w : Device Failure (FlushFileBuffers failed with error %u)\n", uint32_t(error));
        console.PrintfWhole(u"-w : %s: %s\n", disk, ErrorWords(error));
        return false;
    };
    {
        QuietCopyParams quiet(console, int64_t(diskSize));
        CZeroReadAccess zeros(diskSize);
        Md5Context md5;
        if (CopyData(zeros, device, quiet, md5, headEnd, 0, 0) != CopyResult::Complete ||
            CopyData(zeros, device, quiet, md5, diskSize - tailStart, tailStart, tailStart) != CopyResult::Complete) {
            console.Printf(u"-w : CopyFile() failed\n");
            return DeviceWriteEnd::failed;
        }
    }
    if (!flushed()) {
        return DeviceWriteEnd::failed;
    }
    if (signals.Recorded()) {
        return DeviceWriteEnd::cancelled;
    }
    {
        CBatchCopyParams context({}, &console, int64_t(diskSize), signals);
        const CopyResult copied =
            copyPart(file, device, context, headEnd, std::min(size, tailStart), size, sector, console);
        if (copied != CopyResult::Complete) {
            return copied == CopyResult::Cancelled ? DeviceWriteEnd::cancelled : DeviceWriteEnd::failed;
        }
    }
    if (!flushed()) {
        return DeviceWriteEnd::failed;
    }
    if (signals.Recorded()) {
        return DeviceWriteEnd::cancelled;
    }
    // No signal reaches this context: the last parts are written whole.
    CFileCopyParams context({}, &console, int64_t(diskSize));
    const uint64_t headImage = std::min(size, headEnd);
    const uint64_t firstSector = std::min<uint64_t>(sector, headImage);
    const bool tailDone =
        size <= tailStart ||
        (copyPart(file, device, context, tailStart, size, size, sector, console) == CopyResult::Complete && flushed());
    if (!tailDone ||
        copyPart(file, device, context, firstSector, headImage, size, sector, console) != CopyResult::Complete ||
        !flushed() || copyPart(file, device, context, 0, firstSector, size, sector, console) != CopyResult::Complete ||
        !flushed()) {
        return DeviceWriteEnd::failed;
    }
    return DeviceWriteEnd::complete;
}

// The one row the target names; null, said why, when it names none or more than one.
const CDispInfoDiskIntf* targetRow(const CDeviceTable& table, const Lang::String& target, COutputConsole& console)
{
    const std::vector<const CDispInfoDiskIntf*> rows = rowsNamed(table, target);
    if (rows.empty()) {
        console.Printf(u"-w : Device name did not match a drive (K:\\) or device path (\\\\?\\...)\n");
        const CString disk = DiskOfPartition(CString(target.c_str()));
        if (const Lang::String linked = DiskALinkLeadsTo(table, target); !linked.empty()) {
            console.PrintfWhole(u"-w : %s is a link to the disk %s; name the disk by its own path: -w %s\n", target,
                                linked, linked);
        } else if (!disk.IsEmpty()) {
            console.PrintfWhole(u"-w : %s is a partition of %s; name the whole disk, not a partition\n", target,
                                disk.str());
        } else {
            console.PrintfWhole(u"-w : %s names no disk; name the disk by its device path (-l lists the disks)\n",
                                target);
        }
        return nullptr;
    }
    if (rows.size() > 1) {
        Lang::String disks;
        for (const CDispInfoDiskIntf* row : rows) {
            disks += (disks.empty() ? u"" : u", ") + row->m_strDevicePath.str();
        }
        console.Printf(u"-w : Device name matches more than one device\n");
        console.PrintfWhole(u"-w : %s names %s; name the disk by its device path\n", target, disks);
        return nullptr;
    }
    return rows.front();
}

// Whether the disk may take the image of size bytes: large enough, removable and writable, and
// not in use as it is now, before anything of it is opened. Said why not.
bool diskTakesImage(const CDispInfoDiskIntf& row, const Lang::String& image, uint64_t size, COutputConsole& console)
{
    const Lang::String disk = row.m_strDevicePath.str();
    if (size > row.m_ullSize) {
        console.Printf(u"-i : Input file size too large for output device\n");
        console.PrintfWhole(u"-i : %s holds %I64u bytes; %s holds %I64u\n", image, size, disk, row.m_ullSize);
        return false;
    }
    if (!row.m_bRemovable || !row.m_bWritable) {
        console.Printf(u"-w : Output device must be writable and removable\n");
        console.PrintfWhole(u"-w : %s %s\n", disk, NotWritableText(row));
        return false;
    }
    const TargetCheck check = CheckWriteTarget(row.m_strDevicePath);
    switch (check.refusal) {
    case TargetRefusal::none: return true;
    case TargetRefusal::inUse: console.PrintfWhole(u"-w : %s is %s\n", disk, InUseText(check).str()); return false;
    case TargetRefusal::missing:
    case TargetRefusal::notBlockOrImage: console.PrintfWhole(u"-w : %s is not a disk\n", disk); return false;
    case TargetRefusal::notRemovableWritable:
        console.Printf(u"-w : Output device must be writable and removable\n");
        console.PrintfWhole(u"-w : %s is not a removable, writable disk now\n", disk);
        return false;
    }
    return true;
}

// Opens the disk's handles and prepares it for the write; false, said why, when a step fails.
// The volume handle is the whole disk's node, for queries only: it takes the volume controls.
bool openAndPrepareDisk(const CDispInfoDiskIntf& row, bool volumeSteps, CFileHandleAccess& volume,
                        CFileHandleAccess& device, COutputConsole& console)
{
    const Lang::String disk = row.m_strDevicePath.str();
    CString volumePath;
    if (volumeSteps && !OpenDriveHandle(row.m_dwDeviceNumber, volume, volumePath)) {
        const DWORD error = GetLastError();
        console.Printf(u"-w : Failed to open output volume (%u)\n", uint32_t(error));
        console.PrintfWhole(u"-w : %s: %s\n", volumePath.str(), ErrorWords(error));
        return false;
    }
    if (!OpenDataHandle(row.m_strDevicePath, device)) {
        const DWORD error = GetLastError();
        console.Printf(u"-w : Failed to open output device (%u)\n", uint32_t(error));
        console.PrintfWhole(u"-w : %s: %s\n", disk, ErrorWords(error));
        return false;
    }
    try {
        PrepareDiskForWrite(device.GetHandle(), volume.GetHandle(), true, volumeSteps);
    } catch (const DiskStepFailure& failure) {
        console.Printf(u"-w : Device Failure (%s)\n", failure.str());
        console.PrintfWhole(u"-w : %s: %s\n", disk, ErrorWords(failure.m_error));
        return false;
    }
    return true;
}

// The write's exit code, its end said.
int reportDeviceWriteEnd(DeviceWriteEnd end, const Lang::String& disk, COutputConsole& console,
                         const BatchSignals& signals)
{
    switch (end) {
    case DeviceWriteEnd::failed: return 1;
    case DeviceWriteEnd::cancelled:
        console.PrintfWhole(u"-w : the write was cancelled by %s; %s does not hold the image: its first and last "
                            u"MiB are zeros, so it shows no partition table\n",
                            BatchSignals::Name(signals.Recorded()), disk);
        return 1;
    case DeviceWriteEnd::complete: break;
    }
    console.Printf(u"-w : operation completed\n");
    if (const int late = signals.Recorded()) {
        console.PrintfWhole(u"-w : %s came after the image's last part was written, too late to stop the write; %s "
                            u"holds the whole image\n",
                            BatchSignals::Name(late), disk);
    }
    return 0;
}

} // namespace

int RunDeviceWrite(const CAppCmdLine& line, COutputConsole& console, BatchSignals& signals)
{
    const Lang::String& target = line.m_w.m_value;
    // An unset variable in a script ("-w \"$DEV\"") names no disk, never the only one there is.
    if (allBlank(target)) {
        console.Printf(u"-w : Device name is empty or blank; name the disk by its device path\n");
        return 1;
    }
    CFileHandleAccess file;
    uint64_t size = 0;
    if (!openImage(line.m_i.m_value, file, size, console)) {
        return 1;
    }
    CDeviceTable table;
    BuildDeviceTable(table);
    const CDispInfoDiskIntf* const found = targetRow(table, target, console);
    if (!found || !diskTakesImage(*found, line.m_i.m_value, size, console)) {
        return 1;
    }
    const CDispInfoDiskIntf& row = *found;
    const Lang::String disk = row.m_strDevicePath.str();
    if (signals.Recorded()) {
        console.PrintfWhole(u"-w : the write was cancelled by %s before it began; %s was not touched\n",
                            BatchSignals::Name(signals.Recorded()), disk);
        return 1;
    }
    console.PrintfWhole(u"-w : writing %s (%I64u bytes) onto %s\n", line.m_i.m_value, size, disk);

    CFileHandleAccess volume;
    CFileHandleAccess device;
    const bool volumeSteps = !row.m_strDrives.IsEmpty();
    if (!openAndPrepareDisk(row, volumeSteps, volume, device, console)) {
        return 1;
    }
    DeviceWriteEnd end = DeviceWriteEnd::complete;
    {
        // Every way out of the copy gives the disk back before its handles close.
        const platform::ScopeExit release(
            [&] { ReleaseDiskAfterWrite(volume.GetHandle(), device.GetHandle(), volumeSteps); });
        console.Printf(u"-w : Data copy started...\n");
        end = WriteImageOntoDisk(file, device, size, row, console, signals);
    }
    device.Close();
    volume.Close();
    return reportDeviceWriteEnd(end, disk, console, signals);
}

int RunDeviceList(const CAppCmdLine& line, COutputConsole& console)
{
    const Lang::String& output = line.m_l.m_value;
    // Only a regular file (or a new one) takes the list; it is replaced in one step.
    if (const OutputRefusal refusal = CheckOutputFile(output, {}); refusal != OutputRefusal::none) {
        console.Printf(u"-l : %s is %s\n", output, OutputKindText(refusal));
        return 1;
    }
    // Written whole beside the file (the file a symbolic link leads to) and put in its place.
    platform::FileReplacement replacement;
    if (const DWORD error = replacement.begin(output)) {
        console.Printf(u"-l : failed to open output file (%u)\n", uint32_t(error));
        console.Printf(u"-l : %s: %s\n", output, ErrorWords(error));
        return 1;
    }
    CDeviceTable table;
    BuildDeviceTable(table);
    std::string text;
    for (const auto& row : table) {
        for (int32_t column = 0; column < CDispInfoDiskIntf::columnCount; ++column) {
            text += (column ? "," : "") + csvField(row->GetColumnText(column));
        }
        text += "\n";
    }
    DWORD error = replacement.write(text);
    if (error == ERROR_SUCCESS) {
        error = replacement.commit();
    }
    if (error != ERROR_SUCCESS) {
        console.Printf(u"-l : failed to write output file (%u)\n", uint32_t(error));
        console.Printf(u"-l : %s: %s\n", output, ErrorWords(error));
        return 1;
    }
    if (const Lang::String warning = ModeNotKeptText(replacement, output); !warning.empty()) {
        console.Printf(u"-l : warning: %s\n", warning);
    }
    return 0;
}
