// The modules of the phone (pmKessory, pmAlmire, pmStreamingDownload): objects answering
// ITovikPhoneModule with their type and the port they were given, each sending its requests
// over the phone's packet transport (packet/PhoneProtocol.h):
//
//   pmAlmire             ITovikAlmireModule::ReadNvItem and ours, ITovikNvItems (the item
//                        list and NV writes), in the diagnostic kind
//   pmStreamingDownload  ITovikStreamingDownloadModule::Finish and ours, ITovikImageTransfer
//                        (image blocks), in the download kind
//   pmKessory            IDownloadModule::ResetPhone (the reset of a phone in download mode:
//                        the phone takes 0xFFFF and refuses other values, E_INVALIDARG), in
//                        the download kind
//
// A request the phone does not answer in time gives HRESULT_FROM_WIN32(ERROR_TIMEOUT); an answer
// of the wrong shape E_UNEXPECTED; the transport's failure passes through. PhoneResponse answers
// E_NOTIMPL, and Start and Stop do nothing; the placeholder slots answer E_NOTIMPL.
#pragma once

#include "packet/PortComponent.h"

#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/PhoneInterfaces.h"
#include "contract/TovikServerLib.h"
#include "win32/sync/Lock.h"

#include <vector>

namespace Zelk::Outside {

// What every module shares: its type, its port, and the phone's transport for its requests.
class CPhoneModuleBase : public CComObjectRootEx<CComMultiThreadModel>, public ITovikPhoneModule {
public:
    // A new module of that type on that port (may be null), sending through transport (may be
    // null: every request then fails), for ITovikPhoneModule.
    static HRESULT create(enPhoneModule type, ITovikPort* port, IPacketTransport* transport,
                          ITovikPhoneModule** module);

    HRESULT PhoneResponse(LONG, unsigned char*) override { return E_NOTIMPL; }
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT get_ModuleType(enPhoneModule* pVal) override;
    HRESULT put_Port(ITovikPort* newVal) override;

    // Called once, right after creation.
    void setUp(enPhoneModule type, ITovikPort* port, IPacketTransport* transport);

protected:
    // One exchange; the response's payload in `response`.
    HRESULT exchange(const std::vector<uint8_t>& request, LONG kind, ULONG timeoutMs, std::vector<uint8_t>& response);

    static constexpr ULONG requestTimeoutMs = 3000;

private:
    platform::Lock m_lock{"a phone module's lock"};
    enPhoneModule m_type = pmNone;          // set once at creation
    Com::Ref<IPacketTransport> m_transport; // set once at creation
    Com::Ref<ITovikPort> m_port ZELK_GUARDED_BY(m_lock);
};

class CPhoneModule : public CPhoneModuleBase {
public:
    DECLARE_NOT_AGGREGATABLE(CPhoneModule)
    BEGIN_COM_MAP(CPhoneModule)
    COM_INTERFACE_ENTRY(ITovikPhoneModule)
    END_COM_MAP()
};

class CDownloadModule : public CPhoneModuleBase, public IDownloadModule {
public:
    DECLARE_NOT_AGGREGATABLE(CDownloadModule)
    BEGIN_COM_MAP(CDownloadModule)
    COM_INTERFACE_ENTRY(ITovikPhoneModule)
    COM_INTERFACE_ENTRY(IDownloadModule)
    END_COM_MAP()

    ZELK_CONTRACT_PLACEHOLDERS_1_5(ZELK_PLACEHOLDER_IMPL)
    HRESULT ResetPhone(USHORT value) override;
};

class CAlmireModule : public CPhoneModuleBase, public ITovikAlmireModule, public ITovikNvItems {
public:
    DECLARE_NOT_AGGREGATABLE(CAlmireModule)
    BEGIN_COM_MAP(CAlmireModule)
    COM_INTERFACE_ENTRY(ITovikPhoneModule)
    COM_INTERFACE_ENTRY(ITovikAlmireModule)
    COM_INTERFACE_ENTRY(ITovikNvItems)
    END_COM_MAP()

    ZELK_CONTRACT_PLACEHOLDERS_1_7(ZELK_PLACEHOLDER_IMPL)
    HRESULT ReadNvItem(USHORT item, LONG reserved, BYTE* buffer, USHORT* status) override;
    HRESULT ListNvItems(ULONG capacity, USHORT* items, ULONG* count) override;
    HRESULT WriteNvItem(USHORT item, BSTR code, const BYTE* buffer, USHORT* status) override;
};

class CStreamingDownloadModule : public CPhoneModuleBase,
                                 public ITovikStreamingDownloadModule,
                                 public ITovikImageTransfer {
public:
    DECLARE_NOT_AGGREGATABLE(CStreamingDownloadModule)
    BEGIN_COM_MAP(CStreamingDownloadModule)
    COM_INTERFACE_ENTRY(ITovikPhoneModule)
    COM_INTERFACE_ENTRY(ITovikStreamingDownloadModule)
    COM_INTERFACE_ENTRY(ITovikImageTransfer)
    END_COM_MAP()

    ZELK_CONTRACT_PLACEHOLDERS_1_5(ZELK_PLACEHOLDER_IMPL)
    HRESULT Finish() override;
    HRESULT SendImageBlock(LONG kind, ULONG offset, ULONG length, const BYTE* data, USHORT* status) override;
};

} // namespace Zelk::Outside
