// What a local server answers on each connection that another process opens to it: the root
// object, through which the client asks for the class objects the process offers. Private to
// the activation of local servers (LocalServer.cpp, ActivationClient.cpp).
#pragma once

#include "com/rpc/Remoting.h"
#include "com/rpc/StandardInterfaces.h"

namespace Com::Rpc {

struct IServerActivator : IUnknown {
    // The class object of a class the process offers (Com::getLocalServerClassObject), as
    // `iid`: REGDB_E_CLASSNOTREG when it offers none, CO_E_SERVER_STOPPING while suspended.
    virtual HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) = 0;

protected:
    ~IServerActivator() = default;
};

inline constexpr IID IID_IServerActivator = Com::guidFromText("{2F0C5A7E-93B1-4D6A-8E2F-5B7C1D9A4E63}");

} // namespace Com::Rpc

ZELK_INTERFACE_ID(Com::Rpc::IServerActivator, Com::Rpc::IID_IServerActivator);

#define ZELK_RPC_ISERVERACTIVATOR(M) M(GetClassObject, In<CLSID>, In<IID>, OutIid<1>)
ZELK_RPC_INTERFACE(Com::Rpc::IServerActivator, ZELK_RPC_ISERVERACTIVATOR);
