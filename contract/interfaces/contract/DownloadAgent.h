// The interfaces of the outside download agent, its file list and the two event interfaces
// through which the agent reports to its client. Only the methods the programs call are named;
// the slots before them are placeholders (Placeholders.h), so that the named ones keep their
// numbers.
//
// The agent's backup and restore take a structured storage, which crosses to the agent's
// process with the storage layer's remoting.
#pragma once

#include "contract/Placeholders.h"
#include "contract/TovikServerLib.h"

#include "storage/StorageRemoting.h"

// The list of files that a download sends. Kinds: 17 flash programmer, 19 boot image, 22 (no
// path) leave the phone's module unfinished.
//
// Ours, after AddFile: how the agent reads the list back. get_Count is the number of entries
// added; GetFile answers entry `index` (0 first) in the order they were added, its path null
// for an entry added without one; E_INVALIDARG for an index outside the list.
struct IDownloadFileList : IUnknown {
    virtual HRESULT AddFile(LONG kind, BSTR path) = 0;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT GetFile(LONG index, LONG* kind, BSTR* path) = 0;

protected:
    ~IDownloadFileList() = default;
};
inline constexpr IID IID_IDownloadFileList = Com::guidFromText("{F122C069-EA1B-4524-BC8D-8D73F2388E7C}");
ZELK_INTERFACE_ID(IDownloadFileList, IID_IDownloadFileList);
inline constexpr CLSID CLSID_DownloadFileList = Com::guidFromText("{459CAFCE-E99A-4B19-9A80-9358D210719C}");

#define ZELK_RPC_IDOWNLOADFILELIST(M)                                                                                  \
    M(AddFile, In<LONG>, In<BSTR>) M(get_Count, Out<LONG>) M(GetFile, In<LONG>, Out<LONG>, Out<BSTR>)
ZELK_RPC_INTERFACE(IDownloadFileList, ZELK_RPC_IDOWNLOADFILELIST);

// Slots 4 to 6. Each operation answers at once and ends later with an event.
struct ITovikDownloadAgent : IUnknown {
    ZELK_CONTRACT_PLACEHOLDER(Placeholder1)
    virtual HRESULT Restore(IStorage* storage, BSTR code, LONG option1, LONG option2, LONG option3) = 0;
    virtual HRESULT Backup(IStorage* storage, BSTR code) = 0;
    virtual HRESULT Stop() = 0;

protected:
    ~ITovikDownloadAgent() = default;
};
inline constexpr IID IID_ITovikDownloadAgent = Com::guidFromText("{73E704FC-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikDownloadAgent, IID_ITovikDownloadAgent);

#define ZELK_RPC_ITOVIKDOWNLOADAGENT(M)                                                                                \
    M(Placeholder1)                                                                                                    \
    M(Restore, In<IStorage*>, In<BSTR>, In<LONG>, In<LONG>, In<LONG>)                                                  \
    M(Backup, In<IStorage*>, In<BSTR>)                                                                                 \
    M(Stop)
ZELK_RPC_INTERFACE(ITovikDownloadAgent, ZELK_RPC_ITOVIKDOWNLOADAGENT);

// Method 22 (slot 24) starts sending the listed files to the phone.
struct ITovikDownloadAgent2 : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_CONTRACT_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONTRACT_PLACEHOLDER, 1)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D1(ZELK_CONTRACT_PLACEHOLDER, 2)
    virtual HRESULT StartDownload(IDownloadFileList* files, LONG option1, LONG trusted, BSTR code, LONG option2,
                                  LONG option3, LONG option4, LONG option5, LONG option6, LONG option7) = 0;

protected:
    ~ITovikDownloadAgent2() = default;
};
inline constexpr IID IID_ITovikDownloadAgent2 = Com::guidFromText("{98BCEA57-E950-4305-B4D5-1784DA546EA8}");
ZELK_INTERFACE_ID(ITovikDownloadAgent2, IID_ITovikDownloadAgent2);

#define ZELK_RPC_ITOVIKDOWNLOADAGENT2(M)                                                                               \
    ZELK_CONTRACT_PLACEHOLDERS_1_9(M)                                                                                  \
    ZELK_CONTRACT_PLACEHOLDERS_TENS(M, 1)                                                                              \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D1(M, 2)                                                                             \
    M(StartDownload, In<IDownloadFileList*>, In<LONG>, In<LONG>, In<BSTR>, In<LONG>, In<LONG>, In<LONG>, In<LONG>,     \
      In<LONG>, In<LONG>)
ZELK_RPC_INTERFACE(ITovikDownloadAgent2, ZELK_RPC_ITOVIKDOWNLOADAGENT2);

// Method 31 (slot 33) sets an option of the next download.
struct ITovikDownloadAgent3 : ITovikDownloadAgent2 {
    ZELK_CONTRACT_PLACEHOLDER(Placeholder23)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder24)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder25)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder26)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder27)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder28)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder29)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder30)
    virtual HRESULT SetOption(LONG option) = 0;

protected:
    ~ITovikDownloadAgent3() = default;
};
inline constexpr IID IID_ITovikDownloadAgent3 = Com::guidFromText("{94DB109B-09A4-4DCF-95F3-C62FBFA452C8}");
ZELK_INTERFACE_ID(ITovikDownloadAgent3, IID_ITovikDownloadAgent3);

#define ZELK_RPC_ITOVIKDOWNLOADAGENT3(M)                                                                               \
    M(Placeholder23)                                                                                                   \
    M(Placeholder24)                                                                                                   \
    M(Placeholder25)                                                                                                   \
    M(Placeholder26)                                                                                                   \
    M(Placeholder27)                                                                                                   \
    M(Placeholder28)                                                                                                   \
    M(Placeholder29)                                                                                                   \
    M(Placeholder30)                                                                                                   \
    M(SetOption, In<LONG>)
ZELK_RPC_DERIVED_INTERFACE(ITovikDownloadAgent3, ITovikDownloadAgent2, ZELK_RPC_ITOVIKDOWNLOADAGENT3);

// The agent's first event interface, which its client implements. OnEvent: code 103 failed
// (value: the error id), 113 done. OnStatus: kinds 148 and 155 done, 149 and 156 failed (value:
// the error id), with a progress percentage. The two methods after them carry nothing this
// system uses.
struct ITovikDownloadEvents : IUnknown {
    virtual HRESULT OnEvent(LONG code, LONG value, LONG detail1, LONG detail2, LONG detail3, LONG detail4) = 0;
    virtual HRESULT OnStatus(LONG kind, LONG value, LONG percent, LONG detail1, LONG detail2) = 0;
    virtual HRESULT OnReserved() = 0;
    virtual HRESULT OnReservedData(LONG detail1, LONG detail2, LONG detail3) = 0;

protected:
    ~ITovikDownloadEvents() = default;
};
inline constexpr IID IID_ITovikDownloadEvents = Com::guidFromText("{73E704FE-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikDownloadEvents, IID_ITovikDownloadEvents);

#define ZELK_RPC_ITOVIKDOWNLOADEVENTS(M)                                                                               \
    M(OnEvent, In<LONG>, In<LONG>, In<LONG>, In<LONG>, In<LONG>, In<LONG>)                                             \
    M(OnStatus, In<LONG>, In<LONG>, In<LONG>, In<LONG>, In<LONG>)                                                      \
    M(OnReserved)                                                                                                      \
    M(OnReservedData, In<LONG>, In<LONG>, In<LONG>)
ZELK_RPC_INTERFACE(ITovikDownloadEvents, ZELK_RPC_ITOVIKDOWNLOADEVENTS);

// The agent's second event interface: slot 7 the operation completed, slot 8 it failed (code
// 103 with the error id). The four methods before them carry nothing this system uses.
struct ITovikDownloadEvents3 : IUnknown {
    virtual HRESULT OnReserved1(LONG detail1, LONG detail2, LONG detail3) = 0;
    virtual HRESULT OnReserved2(LONG detail) = 0;
    virtual HRESULT OnReserved3(LONG detail1, LONG detail2) = 0;
    virtual HRESULT OnReserved4(LONG detail) = 0;
    virtual HRESULT OnComplete() = 0;
    virtual HRESULT OnError(LONG code, LONG value) = 0;

protected:
    ~ITovikDownloadEvents3() = default;
};
inline constexpr IID IID_ITovikDownloadEvents3 = Com::guidFromText("{73541FF6-BCB0-4248-A8C2-38D917CA09D7}");
ZELK_INTERFACE_ID(ITovikDownloadEvents3, IID_ITovikDownloadEvents3);

#define ZELK_RPC_ITOVIKDOWNLOADEVENTS3(M)                                                                              \
    M(OnReserved1, In<LONG>, In<LONG>, In<LONG>)                                                                       \
    M(OnReserved2, In<LONG>)                                                                                           \
    M(OnReserved3, In<LONG>, In<LONG>)                                                                                 \
    M(OnReserved4, In<LONG>)                                                                                           \
    M(OnComplete)                                                                                                      \
    M(OnError, In<LONG>, In<LONG>)
ZELK_RPC_INTERFACE(ITovikDownloadEvents3, ZELK_RPC_ITOVIKDOWNLOADEVENTS3);

// Ours: the error ids the download agent raises (code 103 on both event interfaces), each with
// its text in the agent's error-text library Pellinor.
enum TovikAgentError : uint32_t {
    agentErrorNoPhone = 2001,        // no phone on the agent's port
    agentErrorPhoneFailed = 2002,    // the phone did not answer a request
    agentErrorBadCode = 2003,        // the phone refused the programming code
    agentErrorNvItemRefused = 2004,  // the phone refused to write an NV item
    agentErrorStorage = 2005,        // the backup storage could not be read or written
    agentErrorNoNvItems = 2006,      // the backup holds no NV item to restore
    agentErrorFileUnreadable = 2007, // a file of the download could not be read
    agentErrorNoFiles = 2008,        // the file list names no file to send
    agentErrorImageRefused = 2009,   // the phone refused a block of an image
};
