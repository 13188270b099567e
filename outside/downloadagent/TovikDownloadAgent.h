// The download agent "Brevanta.TovikDownloadAgent.1": the component that the server's factory
// creates for a port (ITovikServer::ComponentCreate). It answers ITovikComponent (the component
// base, category accAgent), ITovikDownloadAgent, ITovikDownloadAgent2/3 and a connection-point
// container with ITovikDownloadEvents and ITovikDownloadEvents3. It drives the phone that the
// server's registry holds for its port (ITovikResources::GetPhoneByPortId) through the phone's
// modules (outside/phone/PhoneModule.h); it drives the simulated phone only, real phones'
// download protocols being outside this system.
//
// Each operation checks its arguments, answers at once and runs on a thread of the agent:
//   Backup(storage, code)          every NV item the phone lists (ITovikNvItems::ListNvItems) is
//                                  read (ITovikAlmireModule::ReadNvItem) and written into the
//                                  storage as one stream of 128 bytes named "NV_%05u" by its id;
//                                  an item the phone does not answer with status 0 is left out
//   Restore(storage, code, ...)    every stream of that name form goes back to the phone
//                                  (ITovikNvItems::WriteNvItem) under the code; other elements
//                                  are left alone
//   StartDownload(files, ...)      the list is read at the call; its programmer images (17) and
//                                  then its boot images (19) are sent whole, in blocks
//                                  (ITovikImageTransfer); entries of other kinds are passed over
//   SetOption(option)              kept for the next download; changes nothing here
// Arguments: a null storage or file list answers E_POINTER; an operation while another runs
// HRESULT_FROM_WIN32(ERROR_BUSY).
//
// Events (ITovikDownloadEvents and ITovikDownloadEvents3), from the operation's thread:
//   progress  OnStatus(147 NV / 154 download, 0, percent): whole percents 0 to 100, each once
//   done      OnStatus(148 / 155, 0, 100), OnEvent(113, 0), then OnComplete
//   failed    OnStatus(149 / 156, id, last percent), OnEvent(103, id), then OnError(103, id), with
//             an id of TovikAgentError (contract/DownloadAgent.h), whose text is in Pellinor
// The storage, list and phone references are let go before the last event.
//
// Stop (one method for ITovikDownloadAgent and ITovikComponent) ends the running operation at its
// next item or block and waits for its thread; no event follows once it has returned. The agent
// then takes the next operation. The server's registry calls it on removal. A Stop called from an event sink on the operation's own
// thread only asks the operation to end.
#pragma once

#include "TovikComMtaComponent.h"
#include "com/atl/ConnectionPoint.h"
#include "contract/DownloadAgent.h"
#include "contract/PhoneInterfaces.h"
#include "win32/sync/Lock.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Zelk::Outside {

// The agent's class: the ProgID is its only published name, so the class id is our own.
inline constexpr CLSID CLSID_TovikDownloadAgent = Com::guidFromText("{C0B453D3-F93E-49F1-B360-6D0AAB586754}");
inline constexpr char TovikDownloadAgentProgId[] = "Brevanta.TovikDownloadAgent.1";

// The event codes and status kinds the agent fires.
inline constexpr LONG agentEventFailed = 103;
inline constexpr LONG agentEventDone = 113;
inline constexpr LONG agentStatusNvProgress = 147;
inline constexpr LONG agentStatusNvDone = 148;
inline constexpr LONG agentStatusNvFailed = 149;
inline constexpr LONG agentStatusDownloadProgress = 154;
inline constexpr LONG agentStatusDownloadDone = 155;
inline constexpr LONG agentStatusDownloadFailed = 156;

template<class T>
class CDownloadEventsPoint : public IConnectionPointImpl<T, &IID_ITovikDownloadEvents> {
public:
    void Fire_OnEvent(LONG code, LONG value)
    {
        this->template fire<ITovikDownloadEvents>(
            [&](ITovikDownloadEvents* sink) { return sink->OnEvent(code, value, 0, 0, 0, 0); });
    }
    void Fire_OnStatus(LONG kind, LONG value, LONG percent)
    {
        this->template fire<ITovikDownloadEvents>(
            [&](ITovikDownloadEvents* sink) { return sink->OnStatus(kind, value, percent, 0, 0); });
    }
};

template<class T>
class CDownloadEvents3Point : public IConnectionPointImpl<T, &IID_ITovikDownloadEvents3> {
public:
    void Fire_OnComplete()
    {
        this->template fire<ITovikDownloadEvents3>([&](ITovikDownloadEvents3* sink) { return sink->OnComplete(); });
    }
    void Fire_OnError(LONG code, LONG value)
    {
        this->template fire<ITovikDownloadEvents3>(
            [&](ITovikDownloadEvents3* sink) { return sink->OnError(code, value); });
    }
};

#define ZELK_DOWNLOAD_AGENT_UNUSED_SLOT(Name)                                                                          \
    HRESULT Name() override                                                                                            \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

class CTovikDownloadAgent : public CTovikComMtaComponent<CTovikDownloadAgent, &CLSID_TovikDownloadAgent, 0, accAgent>,
                            public ITovikDownloadAgent,
                            public ITovikDownloadAgent3,
                            public IConnectionPointContainerImpl<CTovikDownloadAgent>,
                            public CDownloadEventsPoint<CTovikDownloadAgent>,
                            public CDownloadEvents3Point<CTovikDownloadAgent> {
public:
    BEGIN_COM_MAP(CTovikDownloadAgent)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikDownloadAgent)
    COM_INTERFACE_ENTRY(ITovikDownloadAgent2)
    COM_INTERFACE_ENTRY(ITovikDownloadAgent3)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CTovikDownloadAgent)
    CONNECTION_POINT_ENTRY(IID_ITovikDownloadEvents)
    CONNECTION_POINT_ENTRY(IID_ITovikDownloadEvents3)
    END_CONNECTION_POINT_MAP()

    ~CTovikDownloadAgent() override;

    // ITovikComponent (Stop also serves ITovikDownloadAgent)
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT get_Name(BSTR* pVal) override;

    // ITovikDownloadAgent
    HRESULT Restore(IStorage* storage, BSTR code, LONG option1, LONG option2, LONG option3) override;
    HRESULT Backup(IStorage* storage, BSTR code) override;

    // ITovikDownloadAgent2 and 3
    HRESULT StartDownload(IDownloadFileList* files, LONG option1, LONG trusted, BSTR code, LONG option2, LONG option3,
                          LONG option4, LONG option5, LONG option6, LONG option7) override;
    HRESULT SetOption(LONG option) override;

    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_DOWNLOAD_AGENT_UNUSED_SLOT)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_DOWNLOAD_AGENT_UNUSED_SLOT, 1)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D1(ZELK_DOWNLOAD_AGENT_UNUSED_SLOT, 2)
    ZELK_DOWNLOAD_AGENT_UNUSED_SLOT(Placeholder23)
    ZELK_DOWNLOAD_AGENT_UNUSED_SLOT(Placeholder24)
    ZELK_DOWNLOAD_AGENT_UNUSED_SLOT(Placeholder25)
    ZELK_DOWNLOAD_AGENT_UNUSED_SLOT(Placeholder26)
    ZELK_DOWNLOAD_AGENT_UNUSED_SLOT(Placeholder27)
    ZELK_DOWNLOAD_AGENT_UNUSED_SLOT(Placeholder28)
    ZELK_DOWNLOAD_AGENT_UNUSED_SLOT(Placeholder29)
    ZELK_DOWNLOAD_AGENT_UNUSED_SLOT(Placeholder30)

    // The size of the blocks a download sends.
    static constexpr ULONG blockSize = ImageBlockMaxSize;

private:
    // Where an operation reports: its status kinds.
    struct Kinds {
        LONG progress;
        LONG done;
        LONG failed;
    };
    // A failure of an operation: the id its events carry.
    struct Failure {
        TovikAgentError id;
    };
    struct FileEntry {
        LONG kind = 0;
        std::u16string path;
    };

    // Starts `work` on the operation's thread: ERROR_BUSY while one runs.
    // It lets m_runLock go around the join of the ended operation's thread.
    HRESULT begin(Kinds kinds, std::function<void()> work) ZELK_EXCLUDES(m_runLock);
    // The phone of the agent's port; throws Failure{agentErrorNoPhone}.
    Com::Ref<ITovikPhone> phone();
    // A module of the phone, for I; throws Failure{agentErrorNoPhone}.
    template<class I>
    Com::Ref<I> module(ITovikPhone* phone, enPhoneModule type);
    // Raises progress to percent (once for each new value).
    void progress(LONG percent);
    bool cancelled() const { return m_cancel.load(); }

    void backup(IStorage* storage);
    void restore(IStorage* storage, const std::u16string& code);
    void download(const std::vector<FileEntry>& files);

    platform::Lock m_runLock{"the download agent's run lock"}; // serialises begin and Stop
    std::thread m_thread ZELK_GUARDED_BY(m_runLock);
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancel{false};
    Kinds m_kinds{};     // the running operation's; its thread's own
    LONG m_percent = -1; // the last percent reported; the operation thread's own
    std::atomic<LONG> m_option{0};
};

} // namespace Zelk::Outside
