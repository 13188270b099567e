// The repair and upgrade flow of the main dialog: the phone's NV backup, the switch to download
// mode, the download of the flash programmer and the boot image, the wait for the eMMC to show
// as a new disk, the image write onto that disk, the reset and the NV restore. Every wait runs
// on a waitable timer of the platform's clock and keeps the dialog's messages flowing.
#include "RepairFlow.h"

#include "DeviceTable.h"
#include "DloadSwitch.h"
#include "FileHandleAccess.h"
#include "PumpPendingMessages.h"
#include "Resource.h"
#include "SampleUSBStorageApp.h"
#include "SampleUSBStorageDlg.h"
#include "ZelkServerClient.h"

#include "ButtonEnable2.h"
#include "com/ComError.h"
#include "ui/ShownPath.h"
#include "ui/mfc/App.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/FileSystem.h"
#include "win32/files/PathSplit.h"
#include "win32/sync/Event.h"
#include "win32/sync/Timer.h"
#include "win32/windows/Message.h"

#include <exception>

namespace {

// The file name and extension of a path, whichever separator it uses.
Lang::String NameAndExtension(const Lang::String& path)
{
    const platform::PathParts parts = platform::splitPath(path);
    return parts.name + parts.extension;
}

// Strips both ends only: "  a b " becomes "a b". Text made of blanks alone becomes empty, which
// FindRepairFiles then refuses as an invalid name.
void TrimBlanks(CString& text)
{
    const Lang::String& value = text.str();
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t first = 0;
    size_t last = value.size();
    while (first < last && blank(value[first])) {
        ++first;
    }
    while (last > first && blank(value[last - 1])) {
        --last;
    }
    text = CString(Lang::String(value, first, last - first).c_str());
}

// Removes and dispatches every queued message of the thread.
void DispatchQueuedMessages()
{
    MSG message;
    // The queue has to be emptied completely: MsgWaitForMultipleObjects wakes for newly arrived
    // input, and messages left behind would sit there until something else came in.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// A synchronisation waitable timer, closed with the object.
class FlowTimer {
public:
    // FALSE asks for automatic reset, so a satisfied wait consumes the signal. Callers test get()
    // for null, as creation can fail.
    FlowTimer() : m_timer(CreateWaitableTimerW(nullptr, FALSE, nullptr)) {}

    HANDLE get() const { return m_timer.get(); }
    // Due in the milliseconds from now.
    bool Set(uint32_t milliseconds, BOOL resume = FALSE)
    {
        LARGE_INTEGER due{};
        // A negative due time counts from now, in units of 100 ns, so 5 ms become -50000. The
        // value is widened to 64 bits before the multiplication, so no 32-bit count overflows. The
        // period of 0 makes it fire once, and setting it again replaces the earlier due time. A
        // true resume asks Windows to wake a sleeping machine for it.
        due.QuadPart = -int64_t(milliseconds) * 10000;
        return SetWaitableTimer(m_timer.get(), &due, 0, nullptr, nullptr, resume) != FALSE;
    }

private:
    platform::UniqueHandle m_timer;
};

// Waits for one of the objects, dispatching the queued messages whenever input arrives; the
// wait's result for anything else.
DWORD WaitDispatching(DWORD count, const HANDLE* handles)
{
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, QS_ALLINPUT);
        // The index just past the handles means that messages are waiting. Everything else ends
        // the wait, a failure included, so a caller that must tell the cases apart has to look at
        // the result.
        if (woken != WAIT_OBJECT_0 + count) {
            return woken;
        }
        DispatchQueuedMessages();
    }
}

// A copy of the table whose rows register no notifications of their own.
CDeviceTable CopyDeviceTable(const CDeviceTable& table)
{
    CDeviceTable copy;
    // The rows are copied, not shared, so the snapshot stays as it is while the live table changes
    // with the messages dispatched during the waits.
    for (const auto& row : table) {
        copy.push_back(std::make_unique<CDispInfoDiskIntf>(*row));
        copy.back()->m_notify.Close();
    }
    return copy;
}

// The format must hold exactly one placeholder, for an unsigned 32-bit value.
CString Formatted(const char16_t* format, uint32_t value)
{
    CString text;
    text.Format(format, value);
    return text;
}

// A failed step's line with its error, then the error in words on a line of its own.
CString FailedWith(const char16_t* format, DWORD error)
{
    return CString(WithErrorWords(Formatted(format, error).str(), error).c_str());
}

// Why a switch whose COM call failed did not take the phone to download mode; empty when the
// phone switched anyway.
CString ExamineFailedSwitch(ITovikServer* server, SHORT portId)
{
    try {
        // The failed call does not tell how far the phone got, so the phone is asked for its
        // present state: the status first, then the mode, which shows the step that did not take
        // effect.
        Com::Ref<ITovikPhone> phone = PhoneOnPort(server, portId);
        enPhoneStatus status = phoneStatusNone;
        HRESULT hr = phone->get_PhoneStatus(&status);
        enPhoneMode mode = modeNone;
        if (SUCCEEDED(hr)) {
            hr = phone->get_PhoneMode(&mode);
        }
        if (FAILED(hr)) {
            // Caught by the handler below, which turns it into the text with the error code.
            throw _com_error(hr);
        }
        if (status != phoneStatusReady) {
            return u"Switch to DLOAD mode - invalid phone status";
        }
        switch (mode) {
        case modeDownload: return CString();
        case modeDiagnostic: return u"Switch to DLOAD mode - offline failed";
        case modeDiagnosticOffline: return u"Switch to DLOAD mode - phone offline but DLOAD failed";
        default: return u"Switch to DLOAD mode - invalid phone mode";
        }
    } catch (const _com_error& failure) {
        return Formatted(u"Switch to DLOAD mode - COM error 0x%08X during mode/state examination",
                         uint32_t(failure.Error()));
    } catch (...) {
        return u"Switch to DLOAD mode - fatal exception during mode/state examination";
    }
}

// An NV operation ("Backup" or "Restore") through an agent of its own; its failure's text
// thrown (CString).
template<class Operation>
void RunNvOperation(Kessory& kessory, ITovikServer* server, SHORT portId, const char16_t* name, Operation operation)
{
    CString text;
    HRESULT hr = kessory.CreateAgent(server, portId);
    if (FAILED(hr)) {
        // A failed CreateAgent is followed by DestroyAgent as well, as in the other methods that
        // use an agent.
        kessory.DestroyAgent();
        text.Format(u"Failed to create NV %ls agent 0x%08X", name, uint32_t(hr));
        throw text;
    }
    if (!operation()) {
        // Only noted here and thrown at the end, because the agent has to be destroyed first. An
        // error from destroying it is reported only when the operation itself succeeded, so the
        // first cause is not hidden.
        text.Format(u"NV %ls failed", name);
    }
    hr = kessory.DestroyAgent();
    if (FAILED(hr) && text.IsEmpty()) {
        text.Format(u"Failed to destroy NV %ls agent 0x%08X", name, uint32_t(hr));
    }
    if (!text.IsEmpty()) {
        throw text;
    }
}

// The port that a phone whose download mode shows as another port came back on while it settled
// after the switch (the move taken, so that a later move, after a failed download, is waited for
// anew); else its own port.
SHORT PortAfterSettle(SHORT portId)
{
    auto& moves = PortMoveMap();
    // The map leads from the old port to the new one. If it holds 5 -> 7, a call with 5 answers 7,
    // removes the entry and resets the event, so that FollowPhoneToItsNewPort does not wake for a
    // move already dealt with. A second call with 5 would answer 5.
    const auto moved = moves.find(portId);
    if (moved == moves.end()) {
        return portId;
    }
    const SHORT now = moved->second;
    moves.erase(moved);
    ResetEvent(PortMoveEvent());
    return now;
}

} // namespace

bool FindFilesOnSearchPaths(const std::vector<Lang::String>& names, const std::vector<Lang::String>& folders,
                            Lang::String& missing, std::vector<Lang::String>& found,
                            std::vector<Lang::String>* ambiguous)
{
    // On success found[i] belongs to names[i], and ReportRepairFiles relies on that pairing. After
    // a false answer the list may hold the files located before the missing one.
    found.clear();
    for (const Lang::String& name : names) {
        const Lang::String file = NameAndExtension(name);
        bool located = false;
        // The order of the folders is their priority: the first one with a match wins and later
        // ones are not looked at.
        for (const Lang::String& folder : folders) {
            const platform::PathParts parts = platform::splitPath(folder);
            // Only the drive and folder parts of the entry are used, so a file name at its end is
            // dropped.
            const Lang::String path = parts.drive + parts.folder + file;
            const DWORD attributes = GetFileAttributesW(path.c_str());
            // A folder that happens to bear the wanted name does not count as the file.
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                found.push_back(path);
                located = true;
                break;
            }
            std::vector<Lang::String> variants = CaseVariantsOf(path);
            // Reached only when the exact spelling is absent. A single variant is accepted below,
            // but with two or more there is no telling which was meant, so the search stops
            // instead of picking one. The caller knows this case by its filled list of variants.
            if (variants.size() > 1) {
                missing = name;
                if (ambiguous) {
                    *ambiguous = std::move(variants);
                }
                return false;
            }
            if (variants.size() == 1) {
                found.push_back(variants.front());
                located = true;
                break;
            }
        }
        if (!located) {
            missing = name;
            return false;
        }
    }
    return true;
}

// Runs the whole repair in a fixed order, handing the port, the files and the earlier disks from
// step to step in one RepairRun. Steps that answer false have already told the user why, so this
// method just returns.
void SampleUSBStorageDlg::RepairPhone()
{
    CWaitCursor wait;
    CButtonEnable2 cancelEnable(&m_cancel);

    RepairRun run;
    // Evaluated from left to right, stopping at the first failure: the phone is put into download
    // mode before the plan and the files are checked.
    if (!BringPhoneToDownloadMode(run) || !HasPartitionPlanForUpgrade() || !FindRepairFiles(run)) {
        return;
    }
    CMutex mutex(FALSE, enumerationMutexName);
    // Declared after the mutex and therefore destroyed before it. Its destructor gives the mutex
    // back on every early return below.
    CSingleLock lock(&mutex);
    if (!LockEnumerationAndListDisks(lock, run)) {
        return;
    }
    ReportRepairFiles(run);
    if (!DownloadRepairFiles(lock, run)) {
        return;
    }
    m_status.AddLine(u"Download completed - no errors detected");
    m_status.AddLineF(u"Timeouts: 1st dev arrival %u ms, linger time %u ms", m_firstArrivalTimeout, m_lingerTime);
    // A plain repair ends with the download; the disk, the image write, the reset and the NV
    // restore belong to the upgrade only.
    if (!m_bUpgrade) {
        lock.Unlock();
        UpdateData(FALSE);
        return;
    }
    // A phone that came back on another port skips this wait and goes straight to the comparison
    // of the disk tables.
    if (!run.moved && !WaitForPhoneDisk()) {
        return;
    }
    if (!SelectThePhoneDisk(lock, run)) {
        UpdateData(FALSE);
        return;
    }
    WriteImageToDevice();
    // Comes after the image write, which needs the phone to show as a disk, and before the
    // restore, which waits for the phone to be back in a diagnostic mode.
    ResetDloadDevice(run.portId);
    RestoreNvAfterRepair(run);
    UpdateData(FALSE);
}

bool SampleUSBStorageDlg::BringPhoneToDownloadMode(RepairRun& run)
{
    const LONG state = m_portView.GetPortState();
    if (state == portViewNoPort) {
        AfxMessageBox(IDS_PORT_NOT_AVAILABLE);
        return false;
    }
    run.portId = m_portView.GetPortId();
    // A phone already in download mode is neither backed up nor switched, so no restore is marked
    // as due.
    if (state == portViewDownload) {
        return true;
    }
    if (state != portViewDiagnostic) {
        AfxMessageBox(IDS_NO_DOWNLOAD_PHONE);
        return false;
    }
    try {
        if (m_bNvBackup) {
            // Done while the phone is still in diagnostic mode. A failure throws, so the phone is
            // not switched without the backup the user asked for, and the restore is marked as due
            // only after a backup that succeeded.
            NvBackup(run.portId, m_strSpc, run.backupPath);
            run.restoreDue = true;
        }
        SwitchToDloadModeAndWait(run.portId);
    } catch (const CString& text) {
        AfxMessageBox(text);
        return false;
    }
    run.portId = PortAfterSettle(run.portId);
    return true;
}

bool SampleUSBStorageDlg::HasPartitionPlanForUpgrade()
{
    if (m_bUpgrade && m_plan.empty()) {
        AfxMessageBox(u"Failed to locate physical partition info");
        return false;
    }
    return true;
}

bool SampleUSBStorageDlg::FindRepairFiles(RepairRun& run)
{
    std::vector<Lang::String> searchPaths;
    if (!StartSearchPaths(searchPaths)) {
        return false;
    }
    TrimBlanks(m_strFlashProgrammer);
    TrimBlanks(m_strBootImage);
    // Folders typed with the names are dropped, since the search paths supply them. Index 0 is the
    // flash programmer and index 1 the boot image, here and in run.files.
    run.wanted = {NameAndExtension(m_strFlashProgrammer.str()), NameAndExtension(m_strBootImage.str())};
    if (run.wanted[0].empty()) {
        AfxMessageBox(u"Invalid flash programmer filename");
        return false;
    }
    if (run.wanted[1].empty()) {
        AfxMessageBox(u"Invalid boot image filename");
        return false;
    }
    Lang::String missing;
    std::vector<Lang::String> ambiguous;
    if (FindFilesOnSearchPaths(run.wanted, searchPaths, missing, run.files, &ambiguous)) {
        return true;
    }
    CString text;
    if (ambiguous.empty()) {
        text.Format(u"Could not find file %s on any search path", missing.c_str());
    } else {
        Lang::String paths;
        for (const Lang::String& path : ambiguous) {
            paths += (paths.empty() ? u"" : u", ") + path;
        }
        text.Format(u"File %s is ambiguous: %s differ from it only in case", missing.c_str(), paths.c_str());
    }
    AfxMessageBox(text);
    return false;
}

bool SampleUSBStorageDlg::LockEnumerationAndListDisks(CSingleLock& lock, RepairRun& run)
{
    // The disks before the download, taken under the lock: a disk attached before it is never
    // taken for the phone's, also when the phone comes back on another port. The download's own
    // take of the lock then succeeds at once, and its snapshot on done replaces this one.
    if (!lock.Lock(m_resetLockTimeout)) {
        AfxMessageBox(Formatted(u"Could not lock reset mutex in %u ms", m_resetLockTimeout));
        return false;
    }
    run.disksBefore = CopyDeviceTable(m_devices);
    return true;
}

void SampleUSBStorageDlg::ReportRepairFiles(const RepairRun& run)
{
    m_status.AddLineF(u"Begin download to port %s using files:", m_portView.GetPortName().str());
    for (size_t i = 0; i < run.files.size(); ++i) {
        m_status.AddLine(Lang::String(platform::ui::shownPath(run.files[i])));
        // Compares exactly, so a wanted "Boot.img" that was found as "boot.img" gets the extra
        // line, and the log shows which file is really sent.
        if (NameAndExtension(run.files[i]) != run.wanted[i]) {
            m_status.AddLineF(u"(found for %s, whose name differs from it only in case)", run.wanted[i].c_str());
        }
    }
}

bool SampleUSBStorageDlg::DownloadRepairFiles(CSingleLock& lock, RepairRun& run)
{
    const Com::Ref<ITovikServer> server = GetServer();
    HRESULT hr = m_kessory->CreateAgent(server.get(), run.portId);
    if (FAILED(hr)) {
        m_kessory->DestroyAgent();
        AfxMessageBox(Formatted(u"CreateAgent failed (0x%08X)", uint32_t(hr)));
        return false;
    }
    Lang::String downloadFailure;
    const bool downloaded =
        m_kessory->DownloadFiles(run.files, m_bTrustedMode != 0, m_cancel.m_hWnd, lock, m_devices, run.disksBefore,
                                 m_hArrivalEvent.get(), m_hUpdateEvent.get(), false, downloadFailure);
    // The agent goes away whether or not the download worked. A failure here is shown but does not
    // change the outcome.
    hr = m_kessory->DestroyAgent();
    if (FAILED(hr)) {
        AfxMessageBox(Formatted(u"DestroyAgent failed (0x%08X)", uint32_t(hr)));
    }
    if (downloaded) {
        return true;
    }
    m_status.AddLine(downloadFailure);
    // A failed download is not final: the phone may have left its port because it restarted on
    // another one. If such a move turns up, the step counts as done.
    return FollowPhoneToItsNewPort(run);
}

bool SampleUSBStorageDlg::FollowPhoneToItsNewPort(RepairRun& run)
{
    FlowTimer timer;
    if (!timer.get()) {
        AfxMessageBox(u"Failed creating waitable timer");
        return false;
    }
    if (!timer.Set(m_portMoveWait)) {
        AfxMessageBox(u"Failed setting waitable timer");
        return false;
    }
    const HANDLE handles[2] = {timer.get(), PortMoveEvent()};
    // The result is ignored because the map decides: a move recorded just as the timer ran out
    // still counts. Messages are dispatched meanwhile, so the dialog stays alive.
    WaitDispatching(2, handles);
    auto& moves = PortMoveMap();
    const auto found = moves.find(run.portId);
    if (found == moves.end()) {
        AfxMessageBox(u"Image Download Failed. Cookie(if present) not received.");
        return false;
    }
    run.portId = found->second;
    // Taken out so that a later run on the old port does not follow this move again.
    moves.erase(found);
    run.moved = true;
    return true;
}

bool SampleUSBStorageDlg::WaitForPhoneDisk()
{
    CString text;
    if (WaitForNewStorageDevice(m_firstArrivalTimeout, m_lingerTime, text)) {
        return true;
    }
    m_status.AddLine(u"Device wait error:");
    m_status.AddLine(text.str());
    AfxMessageBox(text);
    return false;
}

bool SampleUSBStorageDlg::SelectThePhoneDisk(CSingleLock& lock, const RepairRun& run)
{
    // Copied while the lock is still held, then compared with the table from before the download.
    // The lock is given back here, so the image write that follows runs without it.
    const CDeviceTable after = CopyDeviceTable(m_devices);
    lock.Unlock();
    const std::vector<DevSetDiff> found = FindNewDevices(run.disksBefore, after);
    m_status.AddLine(u"Found mass storage:");
    for (const DevSetDiff& disk : found) {
        m_status.AddLineF(u"\"%s\", \"%s\", \"%s\"", disk.m_strFriendlyName.str(), disk.m_strDevicePath.str(),
                          disk.m_strDrives.str());
    }
    // Exactly one new disk is required because the next step overwrites it: with none there is no
    // target, and with two the phone's cannot be told from the other.
    if (found.size() != 1) {
        AfxMessageBox(Formatted(u"Expected 1 new device, found %u", uint32_t(found.size())));
        return false;
    }
    // The found disk's own row, by its device path (never by its drive text, which a disk
    // without a mounted volume has empty): another disk may have been appended after it
    // meanwhile. The disk is written through its device node, so it needs no drive. A row gone
    // by now leaves no selection, which the write refuses.
    SelectDeviceRow(RowOfDevicePath(found.front().m_strDevicePath));
    return true;
}

void SampleUSBStorageDlg::RestoreNvAfterRepair(const RepairRun& run)
{
    if (!run.restoreDue) {
        return;
    }
    // The phone was reset just before, so it needs time to return. A timeout skips the restore
    // with a message, and the image already written is not affected.
    if (!WaitPhoneReady(run.portId)) {
        AfxMessageBox(u"Timeout waiting for device - NV Restore skipped");
        return;
    }
    try {
        NvRestore(run.portId, m_strSpc, run.backupPath);
    } catch (const CString& text) {
        AfxMessageBox(text);
    }
}

bool SampleUSBStorageDlg::WaitForNewStorageDevice(uint32_t firstArrivalMs, uint32_t lingerMs, CString& text)
{
    FlowTimer timer;
    if (!timer.get()) {
        text = FailedWith(u"CreateWaitableTimer failed %u", GetLastError());
        return false;
    }
    // The timer has two roles: first it limits the wait for any device, then, after each event, it
    // measures the quiet time. With 20 s and 5 s, say, events at 3 s and 6 s end the wait at 11 s;
    // without an event it fails at 20 s.
    if (!timer.Set(firstArrivalMs, TRUE)) {
        text = FailedWith(u"SetWaitableTimer failed %u", GetLastError());
        return false;
    }
    bool rearmed = true;
    bool arrived = false;
    const HANDLE handles[3] = {timer.get(), m_hArrivalEvent.get(), m_hUpdateEvent.get()};
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(3, handles, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            if (!arrived) {
                text = u"Timeout waiting for new storage device";
                return false;
            }
            return rearmed;
        }
        if (woken == WAIT_OBJECT_0 + 1 || woken == WAIT_OBJECT_0 + 2) {
            // Each arrival or update starts the linger time anew, so the wait ends only after the
            // devices have been quiet for that long.
            rearmed = timer.Set(lingerMs, TRUE);
            if (!rearmed) {
                text = FailedWith(u"SetWaitableTimer failed %u", GetLastError());
                return false;
            }
            arrived = true;
        } else if (woken == WAIT_OBJECT_0 + 3) {
            PumpPendingMessages(m_cancel.m_hWnd);
        } else {
            // Read before the text is formatted, as later calls could overwrite the thread's last
            // error.
            const DWORD error = GetLastError();
            text.Format(u"MsgWaitForMultipleObjects returned %u %u", woken, error);
            text = WithErrorWords(text.str(), error).c_str();
            // Once a device has arrived, a broken wait still counts as success; the caller uses
            // the text only on a false answer.
            return rearmed && arrived;
        }
    }
}

void SampleUSBStorageDlg::SwitchToDloadMode(SHORT portId)
{
    const Com::Ref<ITovikServer> server = GetServer();
    try {
        SwitchPhoneToDownloadMode(server.get(), portId);
    } catch (const _com_error&) {
        // A COM error alone does not stop the flow, because the phone may have switched all the
        // same. What the examination finds goes to the status list, and the caller goes on to the
        // settling wait. Any other exception becomes a text that the callers catch.
        const CString finding = ExamineFailedSwitch(server.get(), portId);
        if (!finding.IsEmpty()) {
            m_status.AddLine(finding.str());
        }
    } catch (...) {
        throw CString(u"Switch to DLOAD mode - fatal exception");
    }
}

void SampleUSBStorageDlg::SwitchToDloadModeAndWait(SHORT portId)
{
    // Must come before the switch: a signal left from an earlier move is dropped, while resetting
    // afterwards could wipe out the move that the switch itself causes.
    ResetEvent(PortMoveEvent());
    SwitchToDloadMode(portId);
    FlowTimer timer;
    if (!timer.get()) {
        AfxMessageBox(u"failed in create waitable timer");
        return;
    }
    if (!timer.Set(m_switchSettleTime)) {
        AfxMessageBox(u"failed in set waitable timer");
        return;
    }
    const HANDLE handles[1] = {timer.get()};
    // Waits the full settling time and does not look at the move event; the callers then ask
    // PortAfterSettle for the port. When the timer cannot be had, the method returns without
    // waiting and the flow continues.
    WaitDispatching(1, handles);
}

void SampleUSBStorageDlg::ResetDloadDevice(SHORT portId)
{
    try {
        Com::Ref<ITovikPhone> phone;
        try {
            // Has a handler of its own to give a clearer message than the general one below. No
            // exception leaves this method, so RepairPhone goes on to the NV restore even when the
            // reset fails.
            phone = PhoneOnPort(GetServer().get(), portId);
        } catch (const _com_error&) {
            AfxMessageBox(u"could not retrieve phone pointer");
            return;
        }
        enPhoneMode mode = modeNone;
        HRESULT hr = phone->get_PhoneMode(&mode);
        if (FAILED(hr)) {
            throw _com_error(hr);
        }
        if (mode != modeDownload) {
            m_status.AddLine(u"Cannot reset device - not presently in DLOAD mode");
            return;
        }
        Com::Ref<ITovikPhoneModule> module;
        hr = phone->GetPhoneModule(pmKessory, 0, &module);
        // A call that succeeds without giving a module is treated as an error too, with E_POINTER
        // as its code, because the pointer is used next.
        if (FAILED(hr) || !module) {
            throw _com_error(FAILED(hr) ? hr : E_POINTER);
        }
        Com::Ref<IDownloadModule> download;
        hr = module->QueryInterface(&download);
        if (FAILED(hr)) {
            throw _com_error(hr);
        }
        hr = download->ResetPhone(0xFFFF);
        if (FAILED(hr)) {
            throw _com_error(hr);
        }
    } catch (const _com_error& failure) {
        AfxMessageBox(Formatted(u"Error 0x%08X while while resetting DLOAD mode device", uint32_t(failure.Error())));
    } catch (...) {
        AfxMessageBox(u"Exception while resetting DLOAD mode device");
    }
}

void SampleUSBStorageDlg::NvBackup(SHORT portId, const CString& spc, Lang::String& backupPath)
{
    KessoryStatusUI status(&m_itemProgress, &m_log);
    RunNvOperation(*m_kessory, GetServer().get(), portId, u"Backup",
                   [&] { return m_kessory->NvBackup(backupPath, m_cancel.m_hWnd, status, spc.str()); });
}

void SampleUSBStorageDlg::NvRestore(SHORT portId, const CString& spc, const Lang::String& backupPath)
{
    KessoryStatusUI status(&m_itemProgress, &m_log);
    RunNvOperation(*m_kessory, GetServer().get(), portId, u"Restore",
                   [&] { return m_kessory->NvRestore(m_cancel.m_hWnd, status, spc.str(), backupPath); });
}

bool SampleUSBStorageDlg::WaitPhoneReady(SHORT portId)
{
    try {
        auto* app = dynamic_cast<CSampleUSBStorageApp*>(AfxGetApp());
        if (!app) {
            return false;
        }
        const Com::Ref<ITovikPhone> phone = PhoneOnPort(GetServer().get(), portId);
        // Either diagnostic mode will do. Any exception on the way counts as not ready, so the
        // caller has a single case to handle.
        return app->WaitForPhoneState(phone.get(), m_phoneReadyWait, {modeDiagnostic, modeDiagnosticOffline});
    } catch (...) {
        return false;
    }
}

void SampleUSBStorageDlg::SendImage(SHORT portId, const Lang::String& imagePath)
{
    if (m_portView.GetPortState() == portViewDiagnostic) {
        try {
            SwitchToDloadModeAndWait(portId);
        } catch (const CString& text) {
            // A failed switch is only logged, and the image is tried on the port anyway.
            m_status.AddLine(text.str());
        }
        portId = PortAfterSettle(portId);
    }
    const std::vector<Lang::String> files{imagePath};
    CMutex mutex(FALSE, enumerationMutexName);
    // Constructed without taking the mutex, unlike in the repair, where it is already held when
    // DownloadFiles receives it.
    CSingleLock lock(&mutex);
    HRESULT hr = m_kessory->CreateAgent(GetServer().get(), portId);
    if (FAILED(hr)) {
        m_kessory->DestroyAgent();
        AfxMessageBox(Formatted(u"CreateAgent failed (0x%08X)", uint32_t(hr)));
        return;
    }
    CDeviceTable snapshot;
    Lang::String failure;
    m_kessory->DownloadFiles(files, m_bTrustedMode != 0, m_cancel.m_hWnd, lock, m_devices, snapshot,
                             m_hArrivalEvent.get(), m_hUpdateEvent.get(), true, failure);
    // Success is judged by the failure text being empty, not by the return value. The success line
    // is written only after the agent has been destroyed.
    if (!failure.empty()) {
        m_status.AddLine(failure);
    }
    hr = m_kessory->DestroyAgent();
    if (FAILED(hr)) {
        AfxMessageBox(Formatted(u"DestroyAgent failed (0x%08X)", uint32_t(hr)));
    }
    if (failure.empty()) {
        m_status.AddLine(u"Image sent successfully");
    }
    // Gives the mutex back if the download left it held; otherwise it does nothing.
    lock.Unlock();
}
