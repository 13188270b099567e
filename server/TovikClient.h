// One registered client (class TovikClient): the names and process id it gave when it
// registered. Only ITovikServer::ClientRegister makes one (the class is in no class table); the
// component registry owns it from its registration until it is removed.
#pragma once

#include "TovikComMtaComponent.h"

#include "com/OwnedBstr.h"
#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"
#include "win32/sync/ThreadAnnotations.h"

#include <atomic>

// The class's registration script (never applied: clients cannot create the class).
constexpr UINT IDR_TOVIKCLIENT = 113;

class CTovikClient : public CTovikComMtaComponent<CTovikClient, &CLSID_TovikClient, IDR_TOVIKCLIENT, accClient>,
                     public ITovikClient {
public:
    BEGIN_COM_MAP(CTovikClient)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikClient)
    END_COM_MAP()

    CTovikClient();
    ~CTovikClient() override;

    // A new client object, held by `component`; E_OUTOFMEMORY when it cannot be made.
    static HRESULT CreateClient(CTovikClient*& client, Com::Ref<ITovikComponent>& component);

    // Copies both names (each up to its first NUL; null stays null) and the process id, then
    // marks the information as stored. E_OUTOFMEMORY when a copy cannot be made (nothing stored).
    HRESULT SetClientInfo(BSTR ClientName, BSTR MachineName, LONG ProcessId);

    // Trace lines only.
    HRESULT Start() override;
    HRESULT Stop() override;
    // "TovikClient".
    HRESULT get_Name(BSTR* pVal) override;

    // A new copy of the stored value (null for a null name). Before the information is stored
    // they answer S_OK and leave the out parameter untouched.
    HRESULT get_MachineName(BSTR* pbstrMachineName) override;
    HRESULT get_ClientName(BSTR* pbstrClientName) override;
    HRESULT get_ProcessId(LONG* pnProcessId) override;

private:
    // A new copy of `name` (one of the names below) into *out (E_OUTOFMEMORY).
    HRESULT copyName(const Com::OwnedBstr& name, BSTR* out) ZELK_REQUIRES(objectLock());

    Com::OwnedBstr m_machineName ZELK_GUARDED_BY(objectLock());
    Com::OwnedBstr m_clientName ZELK_GUARDED_BY(objectLock());
    LONG m_processId ZELK_GUARDED_BY(objectLock()) = 0;
    bool m_infoSet ZELK_GUARDED_BY(objectLock()) = false;
};
