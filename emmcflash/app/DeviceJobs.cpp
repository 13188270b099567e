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
#include "win32/System.h"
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
    if (name.empty())
        return found;
    for (const auto& row : table) {
        if (textOf(row->m_strDrives) == name)
            found.push_back(row.get());
    }
    if (!found.empty())
        return found;
    for (const auto& row : table) {
        if (textOf(row->m_strDevicePath) == name)
            found.push_back(row.get());
    }
    return found;
}

// One field of the list: quoted, a quote inside doubled.
std::string csvField(const CString& text)
{
    std::string field = "\"";
    for (char c : platform::toUtf8(static_cast<LPCTSTR>(text))) {
        field += c;
        if (c == '"')
            field += '"';
    }
    return field + "\"";
}

bool writeAll(HANDLE file, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        if (!WriteFile(file, data.data() + done, DWORD(data.size() - done), &written, nullptr) || written == 0)
            return false;
        done += written;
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
    CDeviceTable table;
    BuildDeviceTable(table);
    const std::vector<const CDispInfoDiskIntf*> rows = rowsNamed(table, target);
    if (rows.empty()) {
        console.Printf(u"-w : Device name did not match a drive (K:\\) or device path (\\\\?\\...)\n");
        return 1;
    }
    if (rows.size() > 1) {
        console.Printf(u"-w : Device name matches more than one device\n");
        return 1;
    }
    const CDispInfoDiskIntf& row = *rows.front();

    CFileHandleAccess file;
    if (!file.Open(line.m_i.m_value, GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED)) {
        console.Printf(u"-i : Failed to open input file (%u)\n", uint32_t(GetLastError()));
        return 1;
    }
    uint64_t size = 0;
    if (!file.GetSize(size)) {
        console.Printf(u"-i : Failed to read input file size (%u)\n", uint32_t(GetLastError()));
        return 1;
    }
    if (size > row.m_ullSize) {
        console.Printf(u"-i : Input file size too large for output device\n");
        return 1;
    }
    if (!row.m_bRemovable || !row.m_bWritable) {
        console.Printf(u"-w : Output device must be writable and removable\n");
        return 1;
    }
    // The disk as it is now, before anything of it is opened.
    const TargetCheck check = CheckWriteTarget(row.m_strDevicePath);
    switch (check.refusal) {
    case TargetRefusal::none: break;
    case TargetRefusal::inUse:
        console.Printf(u"-w : %s is %s\n", textOf(row.m_strDevicePath), textOf(InUseText(check)));
        return 1;
    case TargetRefusal::missing:
    case TargetRefusal::notBlockOrImage:
        console.Printf(u"-w : %s is not a disk\n", textOf(row.m_strDevicePath));
        return 1;
    case TargetRefusal::notRemovableWritable:
        console.Printf(u"-w : Output device must be writable and removable\n");
        return 1;
    }
    if (signals.Recorded())
        return 1;

    CBatchCopyParams context({}, &console, int64_t(row.m_ullSize), signals);
    // The volume handle is the whole disk's node, for queries only: it takes the volume controls.
    CFileHandleAccess volume;
    const bool volumeSteps = !row.m_strDrives.IsEmpty();
    CString volumePath;
    if (volumeSteps && !OpenDriveHandle(row.m_dwDeviceNumber, volume, volumePath)) {
        console.Printf(u"-w : Failed to open output volume (%u)\n", uint32_t(GetLastError()));
        return 1;
    }
    CFileHandleAccess device;
    if (!OpenDataHandle(row.m_strDevicePath, device)) {
        console.Printf(u"-w : Failed to open output device (%u)\n", uint32_t(GetLastError()));
        return 1;
    }
    try {
        PrepareDiskForWrite(device.GetHandle(), volume.GetHandle(), true, volumeSteps);
    } catch (const CString& failure) {
        console.Printf(u"-w : Device Failure (%s)\n", textOf(failure));
        return 1;
    }

    console.Printf(u"-w : Data copy started...\n");
    Md5Context md5;
    const CopyResult copied = CopyData(file, device, context, md5, size, 0, 0);
    if (copied != CopyResult::Complete) {
        console.Printf(u"-w : CopyFile() failed\n");
        ReleaseDiskAfterWrite(volume.GetHandle(), device.GetHandle(), volumeSteps);
        return 1;
    }
    // The data is on the disk only once it is flushed.
    if (!FlushFileBuffers(device.GetHandle())) {
        console.Printf(u"-w : Device Failure (FlushFileBuffers failed with error %u)\n", uint32_t(GetLastError()));
        ReleaseDiskAfterWrite(volume.GetHandle(), device.GetHandle(), volumeSteps);
        return 1;
    }
    ReleaseDiskAfterWrite(volume.GetHandle(), device.GetHandle(), volumeSteps);
    device.Close();
    volume.Close();
    if (signals.Recorded())
        return 1;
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
    const Lang::String staged =
        output + u"." + Lang::String(platform::fromUtf8(std::to_string(GetCurrentProcessId()))) + u".new";
    HANDLE file = CreateFileW(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        console.Printf(u"-l : failed to open output file (%u)\n", uint32_t(GetLastError()));
        return 1;
    }
    CDeviceTable table;
    BuildDeviceTable(table);
    std::string text;
    for (const auto& row : table) {
        for (int32_t column = 0; column < CDispInfoDiskIntf::columnCount; ++column)
            text += (column ? "," : "") + csvField(row->GetColumnText(column));
        text += "\n";
    }
    bool written = writeAll(file, text);
    DWORD error = written ? ERROR_SUCCESS : GetLastError();
    if (written && !FlushFileBuffers(file)) {
        written = false;
        error = GetLastError();
    }
    CloseHandle(file);
    if (written && !MoveFileExW(staged.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        written = false;
        error = GetLastError();
    }
    if (!written) {
        DeleteFileW(staged.c_str());
        console.Printf(u"-l : failed to write output file (%u)\n", uint32_t(error));
        return 1;
    }
    return 0;
}
