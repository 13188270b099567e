#include "DeviceJobs.h"

#include "BatchSignals.h"
#include "CopyData.h"
#include "DeviceTable.h"
#include "FileHandleAccess.h"
#include "Md5Context.h"
#include "OutputConsole.h"
#include "OutputFile.h"
#include "TargetDevice.h"

#include "win32/FileSystem.h"
#include "win32/LastError.h"
#include "win32/ScopeExit.h"
#include "win32/Utf8.h"

#include <algorithm>

namespace {

Lang::String textOf(const CString& text)
{
    return Lang::String(static_cast<LPCTSTR>(text));
}

bool isBlank(const Lang::String& text)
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
        if (textOf(row->m_strDrives) == name) {
            found.push_back(row.get());
        }
    }
    if (!found.empty()) {
        return found;
    }
    for (const auto& row : table) {
        if (textOf(row->m_strDevicePath) == name) {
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

// The image of a device write: a regular file with something in it, opened before any disk is
// listed or opened. False after its lines when it is not.
bool openImage(const Lang::String& image, CFileHandleAccess& file, uint64_t& size, COutputConsole& console)
{
    // A pipe (a process substitution, say), a device or a folder is refused before it is
    // opened: the write needs the whole image's size before it starts, and opening a device
    // may already do something.
    const EntryKind kind = KindOf(image);
    if (kind != EntryKind::missing && kind != EntryKind::regular) {
        console.Printf(u"-i : %s is %s, not an image file; write the image into a file first (decompress a compressed "
                       u"image to a file first)\n",
                       image, KindText(kind));
        return false;
    }
    if (!file.Open(image, GENERIC_READ, inputFileShare, OPEN_EXISTING, FILE_FLAG_OVERLAPPED)) {
        const DWORD error = GetLastError();
        console.Printf(u"-i : Failed to open input file (%u)\n", uint32_t(error));
        console.Printf(u"-i : %s: %s\n", image, ErrorWords(error));
        return false;
    }
    if (!file.GetSize(size)) {
        const DWORD error = GetLastError();
        console.Printf(u"-i : Failed to read input file size (%u)\n", uint32_t(error));
        console.Printf(u"-i : %s: %s\n", image, ErrorWords(error));
        return false;
    }
    if (size == 0) {
        console.Printf(u"-i : %s is empty (0 bytes): there is no image in it to write\n", image);
        return false;
    }
    return true;
}

} // namespace

int RunDeviceWrite(const CAppCmdLine& line, COutputConsole& console, BatchSignals& signals)
{
    const Lang::String& target = line.m_w.m_value;
    // An unset variable in a script ("-w \"$DEV\"") names no disk, never the only one there is.
    if (isBlank(target)) {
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
    const std::vector<const CDispInfoDiskIntf*> rows = rowsNamed(table, target);
    if (rows.empty()) {
        console.Printf(u"-w : Device name did not match a drive (K:\\) or device path (\\\\?\\...)\n");
        const CString disk = DiskOfPartition(CString(target.c_str()));
        if (!disk.IsEmpty()) {
            console.Printf(u"-w : %s is a partition of %s; name the whole disk, not a partition\n", target,
                           textOf(disk));
        } else {
            console.Printf(u"-w : %s names no disk; name the disk by its device path (-l lists the disks)\n", target);
        }
        return 1;
    }
    if (rows.size() > 1) {
        Lang::String disks;
        for (const CDispInfoDiskIntf* row : rows) {
            disks += (disks.empty() ? u"" : u", ") + textOf(row->m_strDevicePath);
        }
        console.Printf(u"-w : Device name matches more than one device\n");
        console.Printf(u"-w : %s names %s; name the disk by its device path\n", target, disks);
        return 1;
    }
    const CDispInfoDiskIntf& row = *rows.front();
    const Lang::String disk = textOf(row.m_strDevicePath);

    if (size > row.m_ullSize) {
        console.Printf(u"-i : Input file size too large for output device\n");
        console.Printf(u"-i : %s holds %I64u bytes; %s holds %I64u\n", line.m_i.m_value, size, disk, row.m_ullSize);
        return 1;
    }
    if (!row.m_bRemovable || !row.m_bWritable) {
        console.Printf(u"-w : Output device must be writable and removable\n");
        console.Printf(row.m_bRemovable ? u"-w : %s is write-protected\n" : u"-w : %s is not a removable disk\n", disk);
        return 1;
    }
    // The disk as it is now, before anything of it is opened.
    const TargetCheck check = CheckWriteTarget(row.m_strDevicePath);
    switch (check.refusal) {
    case TargetRefusal::none: break;
    case TargetRefusal::inUse: console.Printf(u"-w : %s is %s\n", disk, textOf(InUseText(check))); return 1;
    case TargetRefusal::missing:
    case TargetRefusal::notBlockOrImage: console.Printf(u"-w : %s is not a disk\n", disk); return 1;
    case TargetRefusal::notRemovableWritable:
        console.Printf(u"-w : Output device must be writable and removable\n");
        console.Printf(u"-w : %s is not a removable, writable disk now\n", disk);
        return 1;
    }
    if (signals.Recorded()) {
        return 1;
    }

    CBatchCopyParams context({}, &console, int64_t(row.m_ullSize), signals);
    // The volume handle is the whole disk's node, for queries only: it takes the volume controls.
    CFileHandleAccess volume;
    const bool volumeSteps = !row.m_strDrives.IsEmpty();
    CString volumePath;
    if (volumeSteps && !OpenDriveHandle(row.m_dwDeviceNumber, volume, volumePath)) {
        const DWORD error = GetLastError();
        console.Printf(u"-w : Failed to open output volume (%u)\n", uint32_t(error));
        console.Printf(u"-w : %s: %s\n", textOf(volumePath), ErrorWords(error));
        return 1;
    }
    CFileHandleAccess device;
    if (!OpenDataHandle(row.m_strDevicePath, device)) {
        const DWORD error = GetLastError();
        console.Printf(u"-w : Failed to open output device (%u)\n", uint32_t(error));
        console.Printf(u"-w : %s: %s\n", disk, ErrorWords(error));
        return 1;
    }
    try {
        PrepareDiskForWrite(device.GetHandle(), volume.GetHandle(), true, volumeSteps);
    } catch (const DiskStepFailure& failure) {
        console.Printf(u"-w : Device Failure (%s)\n", textOf(failure));
        console.Printf(u"-w : %s: %s\n", disk, ErrorWords(failure.m_error));
        return 1;
    }

    {
        // Every way out of the copy gives the disk back before its handles close.
        const platform::ScopeExit release(
            [&] { ReleaseDiskAfterWrite(volume.GetHandle(), device.GetHandle(), volumeSteps); });
        console.Printf(u"-w : Data copy started...\n");
        Md5Context md5;
        const CopyResult copied = CopyData(file, device, context, md5, size, 0, 0);
        if (copied != CopyResult::Complete) {
            console.Printf(u"-w : CopyFile() failed\n");
            return 1;
        }
        // The data is on the disk only once it is flushed.
        if (!FlushFileBuffers(device.GetHandle())) {
            const DWORD error = GetLastError();
            console.Printf(u"-w : Device Failure (FlushFileBuffers failed with error %u)\n", uint32_t(error));
            console.Printf(u"-w : %s: %s\n", disk, ErrorWords(error));
            return 1;
        }
    }
    device.Close();
    volume.Close();
    if (signals.Recorded()) {
        return 1;
    }
    console.Printf(u"-w : operation completed\n");
    return 0;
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
