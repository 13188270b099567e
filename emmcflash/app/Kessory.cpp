/*
 * Runs file downloads, NV backups and NV restores through a COM download agent bound to one phone
 * port. CreateAgent must succeed first: it finds the phone, creates the agent and subscribes two
 * event sinks. An operation clears the shared events, starts the agent and waits, pumping window
 * messages meanwhile; the sinks turn the agent's callbacks into Done, Failed or Progress, which
 * wake that wait. The agent can report one end over several channels, so m_ended and m_owed,
 * guarded by m_endLock, keep a late report from ending the next operation. The events and the
 * error code are shared, so operations must not overlap.
 */
#include "Kessory.h"

#include "AgentErrorText.h"
#include "NvBackupName.h"
#include "PhoneStorage.h"
#include "PumpPendingMessages.h"

#include "Lang/Diagnostics.h"
#include "Xtl/Format.h"

#include "contract/NotRegistered.h"

#include "com/Activation.h"
#include "com/NestedUnknown.h"
#include "com/OwnedBstr.h"
#include "ui/ShownPath.h"
#include "ui/mfc/App.h"
#include "win32/LastError.h"
#include "win32/files/FileSystem.h"
#include "win32/process/DebugOutput.h"
#include "win32/sync/Event.h"
#include "win32/sync/Lock.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include <memory>

namespace {

constexpr char16_t agentProgId[] = u"Brevanta.TovikDownloadAgent.1";
// The main dialog's default programming code, which every download sends.
constexpr char16_t downloadCode[] = u"472619";
constexpr char16_t backupSubFolder[] = u"Brevanta\\ZELK\\NV Backup";
constexpr SHORT defaultDeviceId = 32767;

// File-list kinds.
constexpr LONG kindProgrammer = 17;
constexpr LONG kindBootImage = 19;
constexpr LONG kindSkipFinish = 22;
constexpr LONG downloadOption = 10;

// Event codes of ITovikDownloadEvents and ITovikDownloadEvents3.
constexpr LONG eventFailed = 103;
constexpr LONG eventDone = 113;
constexpr LONG statusDone = 148;
constexpr LONG statusFailed = 149;
constexpr LONG statusDone2 = 155;
constexpr LONG statusFailed2 = 156;

// Drops the upper half of a value: -1 becomes 65535, which Progress then ignores as above 100.
uint32_t Low16(LONG value)
{
    return static_cast<uint32_t>(value) & 0xFFFFu;
}

Lang::String Hex(HRESULT hr, const char16_t* format)
{
    return Xtl::format(format, static_cast<uint32_t>(hr));
}

} // namespace

// Makes the nested sinks reachable through this object's QueryInterface, one for each event
// interface.
BEGIN_INTERFACE_MAP(Kessory, CCmdTarget)
INTERFACE_PART(Kessory, IID_ITovikDownloadEvents, TovikDownloadAgentSink)
INTERFACE_PART(Kessory, IID_ITovikDownloadEvents3, TovikDownloadEvents3Sink)
END_INTERFACE_MAP()

Kessory::Kessory()
    : m_doneEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_errorEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_progressEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{}

Kessory::~Kessory()
{
    // A destructor has nobody to report a failure to, so failed steps are passed over.
    Teardown(true);
}

// Finds the agent's connection point for one event interface. A call that succeeds but yields a
// null pointer is turned into E_POINTER, so callers may use the point whenever the result is a
// success.
HRESULT Kessory::FindPoint(REFIID events, Com::Ref<IConnectionPoint>& point)
{
    if (!m_agent) {
        return E_POINTER;
    }
    Com::Ref<IConnectionPointContainer> container;
    HRESULT hr = m_agent->QueryInterface(&container);
    if (FAILED(hr)) {
        return hr;
    }
    if (!container) {
        return E_POINTER;
    }
    hr = container->FindConnectionPoint(events, &point);
    if (SUCCEEDED(hr) && !point) {
        return E_POINTER;
    }
    return hr;
}

// Subscribes a sink. The cookie it fills in is what Unadvise needs later, and a non-zero cookie
// tells Teardown that there is a subscription to undo.
HRESULT Kessory::Advise(REFIID events, IUnknown* sink, DWORD& cookie)
{
    Com::Ref<IConnectionPoint> point;
    const HRESULT hr = FindPoint(events, point);
    if (FAILED(hr)) {
        return hr;
    }
    return point->Advise(sink, &cookie);
}

HRESULT Kessory::Unadvise(REFIID events, DWORD& cookie)
{
    Com::Ref<IConnectionPoint> point;
    HRESULT hr = FindPoint(events, point);
    if (FAILED(hr)) {
        return hr;
    }
    hr = point->Unadvise(cookie);
    // After a failure the cookie is kept, so that a later Teardown can try the same subscription
    // again.
    if (SUCCEEDED(hr)) {
        cookie = 0;
    }
    return hr;
}

// Goes from server to phone to agent and then subscribes both sinks. A failure returns at once and
// leaves the members set so far; from the moment the component has an id, Teardown can remove it.
// Exceptions become E_FAIL.
HRESULT Kessory::CreateAgent(ITovikServer* server, SHORT port)
{
    try {
        m_server = server;
        if (!m_server) {
            return E_POINTER;
        }
        Com::Ref<ITovikResources> resources;
        HRESULT hr = m_server->GetITovikResources(&resources);
        if (FAILED(hr)) {
            return hr;
        }
        if (!resources) {
            return E_POINTER;
        }
        hr = resources->GetPhoneByPortId(port, &m_phone);
        if (FAILED(hr)) {
            return hr;
        }
        if (!m_phone) {
            return E_POINTER; // no phone on the port: no agent either
        }

        Com::Ref<ITovikPhoneModule> module;
        hr = m_phone->GetPhoneModule(pmStreamingDownload, 0, &module);
        if (FAILED(hr)) {
            return hr;
        }
        // The streaming module is optional: without it the agent is still created, and
        // DownloadFiles leaves out the call to Finish.
        if (module) {
            m_streamingModule = Com::query<ITovikStreamingDownloadModule>(module.get());
        }

        Com::OwnedBstr progId(SysAllocString(agentProgId));
        Com::Ref<ITovikComponent> created;
        hr = m_server->ComponentCreate(progId.get(), port, &m_agentObjectId, &created);
        if (FAILED(hr)) {
            return hr;
        }
        if (created) {
            Com::Ref<ITovikComponent> component = Com::query<ITovikComponent>(created.get());
            if (component) {
                m_agent = Com::query<ITovikDownloadAgent>(component.get());
            }
        }
        // The component's id is already stored here, so a component that turns out to be no
        // download agent can still be removed by Teardown.
        if (!m_agent) {
            return E_POINTER;
        }

        hr = Advise(IID_ITovikDownloadEvents, &m_xTovikDownloadAgentSink, m_eventsCookie);
        if (FAILED(hr)) {
            return hr;
        }
        // If this second subscription fails, the first stays active with its cookie stored until
        // Teardown undoes it.
        return Advise(IID_ITovikDownloadEvents3, &m_xTovikDownloadEvents3Sink, m_events3Cookie);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT Kessory::DestroyAgent()
{
    return Teardown(false);
}

// Undoes CreateAgent in the order stop, unsubscribe, remove. With keepGoing false the first
// failure ends it and the members stay, so the call can be repeated; with true a failed result
// does not stop it, and the first failure is returned at the end.
HRESULT Kessory::Teardown(bool keepGoing)
{
    // No id means that no component was created or that it is already gone, so a second call does
    // nothing.
    if (m_agentObjectId == 0) {
        return S_OK;
    }
    HRESULT first = S_OK;
    // Records only the first failure and says whether to go on. If Stop fails and the rest
    // succeeds, keepGoing true still runs the later steps and returns the error of Stop; keepGoing
    // false returns right after Stop.
    const auto step = [&](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(first)) {
            first = hr;
        }
        return keepGoing || SUCCEEDED(first);
    };
    try {
        // A component that was no agent has nothing to stop or unadvise, but is still removed.
        if (m_agent) {
            if (!step(m_agent->Stop())) {
                return first;
            }
            // Unsubscribing goes through m_agent to find the connection point, so it has to come
            // before the pointers are cleared below.
            if (m_eventsCookie && !step(Unadvise(IID_ITovikDownloadEvents, m_eventsCookie))) {
                return first;
            }
            if (m_events3Cookie && !step(Unadvise(IID_ITovikDownloadEvents3, m_events3Cookie))) {
                return first;
            }
        }
        if (!step(m_server ? m_server->ComponentRemove(m_agentObjectId) : E_POINTER)) {
            return first;
        }
    } catch (...) {
        if (!keepGoing) {
            return E_FAIL;
        }
        first = E_FAIL;
    }
    m_agent = nullptr;
    m_streamingModule = nullptr;
    m_phone = nullptr;
    m_server = nullptr;
    m_eventsCookie = 0;
    m_events3Cookie = 0;
    m_errorCode = 0;
    m_agentObjectId = 0;
    return keepGoing ? first : S_OK;
}

// Ends a running wait from outside. The error event is set here directly, so the waiter wakes even
// when the agent's Stop throws or no end report follows.
void Kessory::StopAgent()
{
    if (m_agent) {
        try {
            m_agent->Stop();
        } catch (...) {
            platform::traceStep("Kessory: stopping the agent failed: " + Lang::currentExceptionMessage());
        }
    }
    Failed(stoppedError);
}

void Kessory::Done()
{
    m_errorCode = 0;
    SetEvent(m_doneEvent.get());
}

void Kessory::Failed(uint32_t code)
{
    // The code is stored before the event is set, because the waiter looks it up as soon as it
    // wakes.
    m_errorCode = code;
    SetEvent(m_errorEvent.get());
}

// Signals only a change within 0 to 100: the reports 40, 40, 41 set the event twice, and 65535 is
// dropped.
void Kessory::Progress(uint32_t percent)
{
    if (percent <= 100 && percent != m_lastPercent) {
        m_lastPercent = percent;
        SetEvent(m_progressEvent.get());
    }
}

void Kessory::ResetOperation()
{
    BeginOperation(true);
}

// Clears the events for a new operation and works out which end reports of the last one are still
// to come. It must run before the agent is started.
void Kessory::BeginOperation(bool resetProgress)
{
    platform::LockGuard guard(m_endLock);
    bool anyEnded = false;
    for (bool ended : m_ended) {
        anyEnded = anyEnded || ended;
    }
    for (int channel = 0; channel < channelCount; ++channel) {
        // When one channel has ended the last operation, the others may still report that same
        // end. If only the status channel has reported, the remaining channels each owe one
        // report, which TakeEnd will swallow. If no channel has ended, as before the first
        // operation, nothing is owed.
        m_owed[channel] = anyEnded && !m_ended[channel];
        m_ended[channel] = false;
    }
    // Done and error are manual-reset events: they stay set after waking a waiter, and a leftover
    // one would end the next wait at once.
    ResetEvent(m_doneEvent.get());
    ResetEvent(m_errorEvent.get());
    m_errorCode = 0;
    // A download passes false, since its wait does not watch progress; backup and restore start
    // again from 0.
    if (resetProgress) {
        ResetEvent(m_progressEvent.get());
        m_lastPercent = 0;
    }
}

// Says whether an end report counts for the current operation. An owed report is used up and
// refused once; the next one on that channel counts. The caller must hold m_endLock.
bool Kessory::TakeEnd(Channel channel)
{
    if (m_owed[channel]) {
        m_owed[channel] = false;
        return false;
    }
    m_ended[channel] = true;
    return true;
}

// Builds the agent's file list, starts the download and waits for its end. On success resetLock is
// still held at return and is the caller's to release; snapshotDevices then holds the device table
// as it was before the streaming module's Finish. On failure errorText says why.
bool Kessory::DownloadFiles(const std::vector<Lang::String>& files, bool trusted, HWND pumpWindow,
                            CSingleLock& resetLock, const CDeviceTable& currentDevices, CDeviceTable& snapshotDevices,
                            HANDLE arrivalEvent, HANDLE updateEvent, bool skipModuleFinish, Lang::String& errorText)
{
    Com::Ref<IDownloadFileList> list;
    {
        Com::Ref<IUnknown> unknown;
        HRESULT hr = CoCreateInstance(CLSID_DownloadFileList, nullptr, CLSCTX_ALL, COM_IID_OUT(&unknown));
        if (SUCCEEDED(hr)) {
            // OleRun brings an object that lives in a server process into its running state before
            // the list interface is asked for.
            hr = OleRun(unknown.get());
        }
        if (SUCCEEDED(hr)) {
            hr = unknown->QueryInterface(&list);
        }
        // The calls above are chained through hr, so this one check covers a failure of each of
        // them as well as a null interface.
        if (FAILED(hr) || !list) {
            errorText = u"Failed to create DownloadFileList component";
            if (hr == REGDB_E_CLASSNOTREG) {
                errorText += Lang::String(
                    platform::fromUtf8(": " + Zelk::componentNotRegisteredText("Brevanta.DownloadFileList.1")));
            }
            return false;
        }
    }

    // Files are matched to kinds by position: the first is the programmer, the second the boot
    // image, and further ones are ignored.
    const LONG kinds[] = {kindProgrammer, kindBootImage};
    for (size_t i = 0; i < files.size() && i < std::size(kinds); ++i) {
        Com::OwnedBstr path(SysAllocString(files[i].c_str()));
        if (const HRESULT hr = list->AddFile(kinds[i], path.get()); FAILED(hr)) {
            errorText = Hex(hr, u"Error 0x%08X adding files to DownloadFileList");
            return false;
        }
    }
    // This entry has no path, only its kind. The same flag also keeps Finish from being called
    // after the download.
    if (skipModuleFinish) {
        if (const HRESULT hr = list->AddFile(kindSkipFinish, nullptr); FAILED(hr)) {
            errorText = Hex(hr, u"Error 0x%08X adding files to DownloadFileList");
            return false;
        }
    }

    // This has to come before StartDownload: an end reported while the start is still returning
    // would otherwise be wiped by the reset, and the wait below would have nothing to wake it.
    BeginOperation(false);

    {
        Com::Ref<ITovikDownloadAgent3> agent3;
        // Without an agent this becomes an ordinary start error, so a download tried before
        // CreateAgent fails with a message.
        HRESULT hr = m_agent ? m_agent->QueryInterface(&agent3) : E_POINTER;
        if (SUCCEEDED(hr) && !agent3) {
            hr = E_POINTER;
        }
        if (SUCCEEDED(hr)) {
            hr = agent3->SetOption(downloadOption);
        }
        if (SUCCEEDED(hr)) {
            Com::OwnedBstr code(SysAllocString(downloadCode));
            hr = agent3->StartDownload(list.get(), 0, trusted ? 1 : 0, code.get(), 0, 0, 0, 1, 0, 0);
        }
        if (FAILED(hr)) {
            errorText = Hex(hr, u"Error 0x%08X starting download");
            return false;
        }
    }

    for (;;) {
        const HANDLE handles[2] = {m_doneEvent.get(), m_errorEvent.get()};
        // There is no timeout: the loop ends through one of the two events or a failed wait. Index
        // 2, one past the handles, means that window messages are waiting; they must be pumped to
        // keep the window alive and to let COM calls into a single-threaded apartment arrive.
        const DWORD woken = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            // The agent is done, but without this lock the snapshot cannot be taken, so a timeout
            // here makes the whole call fail.
            if (!resetLock.Lock(m_resetLockTimeout)) {
                errorText = Xtl::format(u"Could not lock reset mutex in %u ms", m_resetLockTimeout);
                return false;
            }
            // The snapshot gets its own copy of each row, and the events are reset, before Finish
            // is called. A device change that Finish sets off then shows up as a difference from
            // the snapshot, and its signal is not erased by a later reset.
            snapshotDevices.clear();
            for (const auto& row : currentDevices) {
                snapshotDevices.push_back(std::make_unique<CDispInfoDiskIntf>(*row));
            }
            ResetEvent(arrivalEvent);
            ResetEvent(updateEvent);
            if (!skipModuleFinish && m_streamingModule) {
                try {
                    // The files are already loaded at this point, so an exception from Finish is
                    // only traced and the download still counts as successful.
                    m_streamingModule->Finish();
                } catch (...) {
                    platform::traceStep("Kessory: the streaming module's finish failed: " +
                                        Lang::currentExceptionMessage());
                }
            }
            return true;
        }
        if (woken == WAIT_OBJECT_0 + 1) {
            errorText = Xtl::format(u"Kessory failed with error \"%ls\"",
                                    LookupAgentErrorText(m_errorCode, m_programPath).c_str());
            return false;
        }
        if (woken == WAIT_OBJECT_0 + 2) {
            PumpPendingMessages(pumpWindow);
            continue;
        }
        // The error is read first, before the formatting calls can overwrite it.
        const DWORD error = GetLastError();
        errorText = WithErrorWords(Xtl::format(u"MsgWaitForMultipleObjects returned %u %u", woken, error), error);
        return false;
    }
}

// Waits for the end of a backup or restore and keeps the progress display up to date. Handles 0 to
// 2 are error, done and progress; index 3 stands for window messages. It answers true only for the
// done event.
bool Kessory::WaitForAgent(HWND pumpWindow, KessoryStatus& status)
{
    for (;;) {
        const HANDLE handles[3] = {m_errorEvent.get(), m_doneEvent.get(), m_progressEvent.get()};
        const DWORD woken = MsgWaitForMultipleObjects(3, handles, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            status.AddLineF(u"NV operation failed with error \"%ls\"",
                            LookupAgentErrorText(m_errorCode, m_programPath).c_str());
            return false;
        }
        if (woken == WAIT_OBJECT_0 + 1) {
            status.AddLine(u"NV operation completed successfully");
            return true;
        }
        if (woken == WAIT_OBJECT_0 + 2) {
            // The progress event resets itself on waking. Several reports may fall into one wake,
            // and the display then jumps to the latest percent.
            status.SetPos(static_cast<int32_t>(m_lastPercent.load()));
            continue;
        }
        if (woken == WAIT_OBJECT_0 + 3) {
            PumpPendingMessages(pumpWindow);
            continue;
        }
        const DWORD error = GetLastError();
        status.AddLineF(u"NV operation wait failed %u", error);
        status.AddLine(ErrorWords(error));
        return false;
    }
}

// Names the backup after the first identity that can be read: IMEI, then MEID, then ESN, then
// plain "nv". An exception on the way also leads to "nv", so an unreadable identity does not
// prevent a backup. NvBackup takes an empty result as a failure.
Lang::String Kessory::MakeBackupFileName(const Lang::String& folder)
{
    Lang::String baseName;
    try {
        Com::Ref<ITovikPhoneModule> module;
        Com::Ref<ITovikAlmireModule> nv;
        if (m_phone && SUCCEEDED(m_phone->GetPhoneModule(pmAlmire, 0, &module)) && module &&
            (nv = Com::query<ITovikAlmireModule>(module.get()))) {
            baseName = ReadImeiName(nv.get());
            if (baseName.empty()) {
                baseName = ReadMeidName(nv.get());
            }
            if (baseName.empty()) {
                baseName = ReadEsnName(nv.get());
            }
        }
    } catch (...) {
        baseName.clear();
    }
    if (baseName.empty()) {
        baseName = u"nv";
    }
    return CreateNewBackupFile(folder, baseName, MakeUniqueBackupPath(folder, baseName));
}

// Creates a new backup file, lets the agent write into its configuration storage, waits, and then
// commits the file. Success needs both the agent's done report and a successful commit.
bool Kessory::NvBackup(Lang::String& backupPath, HWND pumpWindow, KessoryStatus& status, const Lang::String& code)
{
    status.AddLine(u"Beginning NV backup...");
    ResetOperation();

    // The default stays in force when the phone or its identity cannot be read; the backup goes on
    // with it.
    SHORT deviceId = defaultDeviceId;
    {
        Com::Ref<ITovikPhoneIdentity> identity;
        SHORT read = 0;
        HRESULT hr = m_phone ? m_phone->QueryInterface(&identity) : E_POINTER;
        if (SUCCEEDED(hr)) {
            hr = identity ? identity->DeviceId(&read) : E_POINTER;
        }
        if (SUCCEEDED(hr)) {
            deviceId = read;
            // The cast through 16 bits keeps a negative id from being widened with its sign: -1 is
            // shown as 65535, not 4294967295.
            status.AddLineF(u"Device ID is %u", static_cast<uint32_t>(static_cast<uint16_t>(deviceId)));
        } else {
            status.AddLineF(u"Failed to read device ID, using %u", static_cast<uint32_t>(defaultDeviceId));
        }
    }

    WCHAR folder[MAX_PATH] = {};
    // The create flag makes the folder when it is missing; the path is written into a buffer of
    // MAX_PATH characters.
    if (FAILED(SHGetFolderPathAndSubDirW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                         backupSubFolder, folder))) {
        status.AddLineF(u"Failed to locate folder for KVB files %u", GetLastError());
        return false;
    }
    status.AddLineF(u"Folder path: %s", Lang::String(platform::ui::shownPath(folder)));

    const Lang::String file = MakeBackupFileName(folder);
    status.AddLineF(u"Backup file: %s", Lang::String(platform::ui::shownPath(file)));

    auto storage = std::make_unique<CPhoneStorage>();
    if (file.empty() || !storage->Create(file.c_str(), deviceId)) {
        status.AddLine(u"Failed to open KVB backup file");
        return false;
    }
    // The caller's path is set only once the file is open, so an earlier failure leaves it as it
    // was.
    backupPath = file;
    status.AddLine(u"KVB file opened");

    status.AddLine(u"Starting NV backup thread");
    status.ResetProgress();
    status.SetRange();
    {
        // The braces release this reference to the storage before the storage is closed below.
        Com::Ref<IStorage> configuration(storage->GetConfigurationStorage());
        Com::OwnedBstr codeText(SysAllocString(code.c_str()));
        const HRESULT hr = m_agent ? m_agent->Backup(configuration.get(), codeText.get()) : E_POINTER;
        if (FAILED(hr)) {
            status.AddLineF(u"Exception 0x%08X starting NV backup", static_cast<uint32_t>(hr));
            return false; // the storage commits what it holds as it goes
        }
    }

    status.AddLine(u"Waiting for NV backup to complete");
    bool result = WaitForAgent(pumpWindow, status);
    // The items are in the file only once its storages are committed: a backup that could not
    // be saved (a full or failing disk, a folder gone) is a failed one, whatever the agent said.
    if (!storage->Close(true)) {
        status.AddLineF(u"Failed to save KVB backup file (error 0x%08X)",
                        static_cast<uint32_t>(storage->GetCommitError()));
        result = false;
    }
    status.AddLineF(u"NV backup completed (%d)", result ? 1 : 0);
    return result;
}

// Opens the backup for reading, hands its configuration storage to the agent and waits for the
// end. The result is the agent's report alone; closing the storage does not change it.
bool Kessory::NvRestore(HWND pumpWindow, KessoryStatus& status, const Lang::String& code,
                        const Lang::String& backupPath)
{
    status.AddLine(u"Beginning NV restore...");
    ResetOperation();

    CPhoneStorage storage;
    int16_t deviceNumber = 0;
    std::u16string name;
    // Only the first configuration in the file is restored. The checks run from left to right, so
    // the last call gets the number and name that the one before it has found.
    if (!storage.OpenRead(backupPath.c_str()) || !storage.GetFirstConfiguration(deviceNumber, name) ||
        !storage.OpenConfiguration(deviceNumber, name.c_str())) {
        storage.Close(false);
        return false;
    }

    status.AddLine(u"Starting NV restore thread");
    status.ResetProgress();
    status.SetRange();
    {
        Com::Ref<IStorage> configuration(storage.GetConfigurationStorage());
        Com::OwnedBstr codeText(SysAllocString(code.c_str()));
        const HRESULT hr = m_agent ? m_agent->Restore(configuration.get(), codeText.get(), 0, 0, 1) : E_POINTER;
        if (FAILED(hr)) {
            status.AddLineF(u"Exception 0x%08X starting NV restore", static_cast<uint32_t>(hr));
            return false;
        }
    }

    status.AddLine(u"Waiting for NV restore to complete");
    const bool result = WaitForAgent(pumpWindow, status);
    // The agent reads from the storage while it restores, so closing has to wait until
    // WaitForAgent has returned.
    storage.Close(true);
    status.AddLineF(u"NV restore completed (%d)", result ? 1 : 0);
    return result;
}

// ---- ITovikDownloadEvents ----

COM_NESTED_UNKNOWN(Kessory, TovikDownloadAgentSink)

HRESULT Kessory::XTovikDownloadAgentSink::OnEvent(LONG code, LONG value, LONG, LONG, LONG, LONG)
{
    // The sink is a nested object; this macro works out pThis, the Kessory that contains it, from
    // the sink's own address.
    METHOD_PROLOGUE(Kessory, TovikDownloadAgentSink)
    if (code != eventFailed && code != eventDone) {
        return S_OK;
    }
    // The lock covers both the check and the signal. Otherwise BeginOperation could run between
    // them and reset the events, and this old end would then be signalled to the new operation.
    platform::LockGuard guard(pThis->m_endLock);
    if (!pThis->TakeEnd(channelEvent)) {
        return S_OK;
    }
    if (code == eventFailed) {
        // Only the low half of the value is kept as the error code: 0x80010005 becomes 5.
        pThis->Failed(Low16(value));
    } else {
        pThis->Done();
    }
    return S_OK;
}

// Handles both progress and end reports. An end goes through the status channel, separately from
// OnEvent, so the same end arriving on both is counted once for each channel.
HRESULT Kessory::XTovikDownloadAgentSink::OnStatus(LONG kind, LONG value, LONG percent, LONG, LONG)
{
    METHOD_PROLOGUE(Kessory, TovikDownloadAgentSink)
    const bool done = kind == statusDone || kind == statusDone2;
    const bool failed = kind == statusFailed || kind == statusFailed2;
    if (done || failed) {
        platform::LockGuard guard(pThis->m_endLock);
        if (!pThis->TakeEnd(channelStatus)) {
            return S_OK; // the last operation's, percent and all
        }
        if (done) {
            pThis->Done();
        } else {
            pThis->Failed(Low16(value));
        }
        // The end's percent is recorded in the same hold as the end: once the waiter wakes, the
        // next operation may begin (under this lock), and a percent recorded after its start
        // would be taken for its own.
        pThis->Progress(Low16(percent));
        return S_OK;
    }
    // An ordinary progress report ends nothing, so it needs neither the lock nor TakeEnd.
    pThis->Progress(Low16(percent));
    return S_OK;
}

// Nothing is taken from this call; S_OK merely tells the agent that it was received.
HRESULT Kessory::XTovikDownloadAgentSink::OnReserved()
{
    return S_OK;
}

HRESULT Kessory::XTovikDownloadAgentSink::OnReservedData(LONG, LONG, LONG)
{
    return S_OK;
}

// ---- ITovikDownloadEvents3 ----

COM_NESTED_UNKNOWN(Kessory, TovikDownloadEvents3Sink)

HRESULT Kessory::XTovikDownloadEvents3Sink::OnReserved1(LONG, LONG, LONG)
{
    return S_OK;
}

HRESULT Kessory::XTovikDownloadEvents3Sink::OnReserved2(LONG)
{
    return S_OK;
}

HRESULT Kessory::XTovikDownloadEvents3Sink::OnReserved3(LONG, LONG)
{
    return S_OK;
}

HRESULT Kessory::XTovikDownloadEvents3Sink::OnReserved4(LONG)
{
    return S_OK;
}

// Shares its channel with OnError, so an end owed from the last operation is used up by whichever
// of the two arrives first.
HRESULT Kessory::XTovikDownloadEvents3Sink::OnComplete()
{
    METHOD_PROLOGUE(Kessory, TovikDownloadEvents3Sink)
    platform::LockGuard guard(pThis->m_endLock);
    if (pThis->TakeEnd(channelEvents3)) {
        pThis->Done();
    }
    return S_OK;
}

HRESULT Kessory::XTovikDownloadEvents3Sink::OnError(LONG code, LONG value)
{
    METHOD_PROLOGUE(Kessory, TovikDownloadEvents3Sink)
    if (code != eventFailed) {
        return S_OK;
    }
    platform::LockGuard guard(pThis->m_endLock);
    if (pThis->TakeEnd(channelEvents3)) {
        // Here the value is passed on whole, unlike in the other sink, which cuts it to 16 bits.
        pThis->Failed(static_cast<uint32_t>(value));
    }
    return S_OK;
}
