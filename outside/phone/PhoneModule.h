// A module of the phone (pmKessory, pmAlmire, pmStreamingDownload): an object answering
// ITovikPhoneModule with its type and the port it was given. The requests each module sends
// over the phone's packet transport come with the code that uses them; until then PhoneResponse
// answers E_NOTIMPL, and Start and Stop do nothing.
#pragma once

#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"

#include <mutex>

namespace Zelk::Outside {

class CPhoneModule : public CComObjectRootEx<CComMultiThreadModel>, public ITovikPhoneModule {
public:
    DECLARE_NOT_AGGREGATABLE(CPhoneModule)
    BEGIN_COM_MAP(CPhoneModule)
    COM_INTERFACE_ENTRY(ITovikPhoneModule)
    END_COM_MAP()

    // A new module of that type on that port (may be null), for ITovikPhoneModule.
    static HRESULT create(enPhoneModule type, ITovikPort* port, ITovikPhoneModule** module);

    HRESULT PhoneResponse(LONG, unsigned char*) override { return E_NOTIMPL; }
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT get_ModuleType(enPhoneModule* pVal) override;
    HRESULT put_Port(ITovikPort* newVal) override;

private:
    std::mutex m_lock;
    enPhoneModule m_type = pmNone; // set once at creation
    Com::Ref<ITovikPort> m_port;   // guarded by m_lock
};

} // namespace Zelk::Outside
