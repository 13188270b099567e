// The driver of the outside download agent for one phone port: it has the server create the
// agent "Brevanta.TovikDownloadAgent.1" for the port, listens to the agent's two event
// interfaces, and runs one operation at a time through it: sending a flash programmer and a boot
// image to a phone in download mode (DownloadFiles), backing the phone's NV items up into a new
// backup file (NvBackup) and restoring them from one (NvRestore). Agent error ids become texts
// through LookupAgentErrorText.
//
// Events. ITovikDownloadEvents: OnEvent code 103 failed (the error id is the low 16 bits of the
// value), 113 done; OnStatus kinds 148 and 155 done, 149 and 156 failed (low 16 bits), and with
// every kind a percent (low 16 bits) that, when at most 100 and not the last one, becomes the
// last percent. ITovikDownloadEvents3: OnComplete done, OnError code 103 failed (all 32 bits of
// the value). The sinks only store the value and signal an event; the operation's wait picks it
// up. When done and error are both signalled, DownloadFiles takes done and WaitForAgent error.
//
// The agent ends an operation on each interface it reports on (a status, an event and a
// completion), and a wait returns at the first of them. The others may still be on their way
// when the next operation starts: from another process they arrive while the next start call
// waits for its answer. So each operation notes on which of the three channels its end came;
// when the next one starts, a channel that has not yet delivered the last operation's end owes
// it, and that owed end is dropped instead of ending the new operation. An operation that no
// channel ended (a start that failed, a stop) leaves nothing owed.
//
// Everything runs on the user-interface thread; the agent's events arrive while that thread
// waits (from another process through the calls' own delivery, or from the agent's thread in
// process), and StopAgent may run from a message the wait dispatches.
//
// The object is counted (CCmdTarget): its owner holds the first reference, the agent each sink
// it was advised. An agent in another process may let go of a sink after Unadvise at a time of
// its own, so an owner makes the driver with new and ends its reference with InternalRelease.
#pragma once

#include "DispInfoDiskIntf.h"
#include "KessoryStatus.h"

#include "contract/DownloadAgent.h"
#include "contract/PhoneInterfaces.h"
#include "contract/TovikServerLib.h"

#include "com/ConnectionPoint.h"
#include "com/Ref.h"
#include "ui/mfc/Afx.h"
#include "win32/Unique.h"
#include "win32/sync/Handle.h"
#include "win32/sync/Lock.h"
#include "win32/windows/Window.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CSingleLock;

class Kessory : public CCmdTarget {
public:
    // The agent's error id that StopAgent reports.
    static constexpr uint32_t stoppedError = 103;

    Kessory();
    // Destroys the agent when there is one (every step, failures ignored).
    ~Kessory() override;
    Kessory(const Kessory&) = delete;
    Kessory& operator=(const Kessory&) = delete;

    // Has the server create the agent for the port's phone and advises both sinks. E_POINTER
    // when the server has no phone on the port (no agent is created) or the component is no
    // agent; a COM failure's HRESULT (what was set so far stays set).
    HRESULT CreateAgent(ITovikServer* server, SHORT port);
    // Stops the agent, unadvises the sinks, has the server remove it and lets go of everything.
    // S_OK at once when there is no agent; else the first failure's HRESULT.
    HRESULT DestroyAgent();
    // Stops the running operation: the agent's Stop (a failure ignored), then error 103.
    void StopAgent();

    // Sends the first path as the flash programmer (kind 17) and the second as the boot image
    // (kind 19); further paths are not sent; skipModuleFinish adds kind 22. When the agent is
    // done: the reset lock is taken (within m_resetLockTimeout), the current device table is
    // copied into the snapshot, both events are reset and, unless skipModuleFinish, the phone's
    // streaming-download module is finished. False with the error text otherwise.
    bool DownloadFiles(const std::vector<Lang::String>& files, bool trusted, HWND pumpWindow, CSingleLock& resetLock,
                       const CDeviceTable& currentDevices, CDeviceTable& snapshotDevices, HANDLE arrivalEvent,
                       HANDLE updateEvent, bool skipModuleFinish, Lang::String& errorText);
    // Backs the phone's NV items up into a new file in the backup folder ("Brevanta\ZELK\NV
    // Backup" under the all-users data folder, made when missing); backupPath is the file once it
    // was opened. Every step is logged through status. True only when the agent reported done
    // and the file was saved (its storages committed); a file that could not be saved is logged
    // with its error and fails the backup.
    bool NvBackup(Lang::String& backupPath, HWND pumpWindow, KessoryStatus& status, const Lang::String& code);
    // Restores the NV items of the backup file's first configuration.
    bool NvRestore(HWND pumpWindow, KessoryStatus& status, const Lang::String& code, const Lang::String& backupPath);
    // Waits for the running NV operation: true when done, false when it failed (error first).
    bool WaitForAgent(HWND pumpWindow, KessoryStatus& status);
    // A new, empty backup file in folder, named from the phone's identity (NvBackupName.h); empty
    // when none could be made.
    Lang::String MakeBackupFileName(const Lang::String& folder);

    SHORT GetAgentObjectId() const { return m_agentObjectId; }
    uint32_t GetErrorCode() const { return m_errorCode; }
    uint32_t GetLastPercent() const { return m_lastPercent; }
    HANDLE GetDoneEvent() const { return m_doneEvent.get(); }
    HANDLE GetErrorEvent() const { return m_errorEvent.get(); }
    HANDLE GetProgressEvent() const { return m_progressEvent.get(); }
    DWORD GetEventsCookie() const { return m_eventsCookie; }
    DWORD GetEvents3Cookie() const { return m_events3Cookie; }

    // How long DownloadFiles waits for the reset lock.
    DWORD m_resetLockTimeout = 60000;
    // A file whose folder holds the agent's text library; empty for this program.
    Lang::String m_programPath;

    BEGIN_INTERFACE_PART(TovikDownloadAgentSink, ITovikDownloadEvents)
    STDMETHOD(OnEvent)(LONG code, LONG value, LONG detail1, LONG detail2, LONG detail3, LONG detail4) override;
    STDMETHOD(OnStatus)(LONG kind, LONG value, LONG percent, LONG detail1, LONG detail2) override;
    STDMETHOD(OnReserved)() override;
    STDMETHOD(OnReservedData)(LONG detail1, LONG detail2, LONG detail3) override;
    END_INTERFACE_PART(TovikDownloadAgentSink)

    BEGIN_INTERFACE_PART(TovikDownloadEvents3Sink, ITovikDownloadEvents3)
    STDMETHOD(OnReserved1)(LONG detail1, LONG detail2, LONG detail3) override;
    STDMETHOD(OnReserved2)(LONG detail) override;
    STDMETHOD(OnReserved3)(LONG detail1, LONG detail2) override;
    STDMETHOD(OnReserved4)(LONG detail) override;
    STDMETHOD(OnComplete)() override;
    STDMETHOD(OnError)(LONG code, LONG value) override;
    END_INTERFACE_PART(TovikDownloadEvents3Sink)

    DECLARE_INTERFACE_MAP()

private:
    HRESULT FindPoint(REFIID events, Com::Ref<IConnectionPoint>& point);
    HRESULT Advise(REFIID events, IUnknown* sink, DWORD& cookie);
    HRESULT Unadvise(REFIID events, DWORD& cookie);
    // DestroyAgent's steps; with keepGoing every step runs whatever failed before it.
    HRESULT Teardown(bool keepGoing);
    void Done();
    void Failed(uint32_t code);
    void Progress(uint32_t percent);
    // The start of an NV operation: the three events reset, no error, no progress.
    void ResetOperation();
    // The start of any operation: done and error reset, no error, the channels that still owe
    // the last operation's end noted; with progress, the progress event and percent reset too.
    void BeginOperation(bool resetProgress);
    enum Channel { channelStatus, channelEvent, channelEvents3, channelCount };
    // An end from a channel: false when it is the last operation's owed end, which is dropped.
    bool TakeEnd(Channel channel) ZELK_REQUIRES(m_endLock);

    Com::Ref<ITovikPhone> m_phone;
    Com::Ref<ITovikStreamingDownloadModule> m_streamingModule;
    Com::Ref<ITovikServer> m_server;
    Com::Ref<ITovikDownloadAgent> m_agent;
    SHORT m_agentObjectId = 0;
    DWORD m_eventsCookie = 0;
    DWORD m_events3Cookie = 0;
    platform::UniqueHandle m_doneEvent;  // manual reset
    platform::UniqueHandle m_errorEvent; // manual reset
    // Written by the sinks (on the thread the agent calls them on), read after the wait.
    std::atomic<uint32_t> m_lastPercent{0};
    platform::UniqueHandle m_progressEvent; // auto reset
    std::atomic<uint32_t> m_errorCode{0};
    // The channels' ends, against the operations' starts (sinks may run on the agent's thread).
    platform::Lock m_endLock{"m_endLock (Kessory.h)"};
    bool m_ended[channelCount] ZELK_GUARDED_BY(m_endLock) = {};
    bool m_owed[channelCount] ZELK_GUARDED_BY(m_endLock) = {};
};
