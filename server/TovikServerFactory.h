// The component factory (class TovikServerFactory): creates in-process components by ProgID,
// hands them the current server and their port id, starts them and enters them in the component
// registry; finds and removes registered components by object id. It holds no state of its own:
// it works through the module's current server and registry, so every factory object behaves
// alike. Any thread may call it.
#pragma once

#include "RegistrationScripts.h"
#include "TovikComMtaComponent.h"

#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"

class CTovikServerFactory
    : public CTovikComMtaComponent<CTovikServerFactory, &CLSID_TovikServerFactory, IDR_TOVIKSERVERFACTORY, accServer>,
      public ITovikServerFactory {
public:
    BEGIN_COM_MAP(CTovikServerFactory)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikServerFactory)
    END_COM_MAP()

    // Trace lines only.
    HRESULT FinalConstruct();
    void FinalRelease();

    // ITovikServerFactory.
    // ClassName's class id (an unknown ProgID is traced, 200009, and the null class id tried),
    // an in-process instance for ITovikComponent, put Server (when the module has a current
    // server) and put PortId, Start, registration. Answers Start's result, with the component
    // (one reference for the caller) in pComp and its object id in pObjectId. On any failure
    // pComp is null, pObjectId is not written, nothing is registered and no event is raised:
    // E_FAIL when the creation fails, Start's failure when Start fails, the registration's
    // failure (the component then stopped and released) when the registry refuses it.
    HRESULT CreateComponent(BSTR ClassName, SHORT PortId, SHORT* pObjectId, ITovikComponent** pComp) override;
    // The registry's GetComponent; E_FAIL when the module holds no registry.
    HRESULT GetComponent(SHORT ObjectId, ITovikComponent** pComp) override;
    // The registry's Remove(ObjectId, 1); E_FAIL when the module holds no registry.
    HRESULT RemoveComponent(SHORT ObjectId) override;

    // ITovikComponent: Start and Stop do nothing.
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT TimerProcedure(SHORT TimerIndex, LONG TimeSinceLastCall) override;
    HRESULT get_Name(BSTR* pVal) override;
};
