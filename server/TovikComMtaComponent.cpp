/*
 * Enters a component in the server's registry under a fresh instance id, together with the process
 * that owns it. The owner is the calling process, or 0 when the server acts for itself, which an
 * ActingForServer object declares for its own thread while it exists.
 */
#include "TovikComMtaComponent.h"

#include "ItemComponent.h"
#include "TovikModule.h"
#include "Trace.h"

#include "com/rpc/Connection.h"
#include "win32/process/System.h"

#include <memory>
#include <new>
#include <utility>

namespace {
thread_local bool t_actingForServer = false;
} // namespace

// Keeps the previous value, so scopes may nest: when an inner one ends, the flag stays true until
// the outer one ends.
ActingForServer::ActingForServer() : m_outer(std::exchange(t_actingForServer, true)) {}

ActingForServer::~ActingForServer()
{
    t_actingForServer = m_outer;
}

DWORD CallingProcess()
{
    if (t_actingForServer) {
        return 0;
    }
    const DWORD process = Com::Rpc::callingProcessId();
    return process == GetCurrentProcessId() ? 0 : process;
}

HRESULT RegisterTovikComponent(ITovikComponent* component, SHORT* instanceId)
{
    if (component == nullptr || instanceId == nullptr) {
        return E_POINTER;
    }
    std::unique_ptr<ItemComponent> item;
    try {
        item = std::make_unique<ItemComponent>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    component->get_ComponentCat(&item->Category);
    component->get_Name(&item->Name);

    const SHORT id = NextInstanceId();
    *instanceId = id;
    TraceMessage("    InstId = %d", id);
    item->InstanceId = id;
    item->Component = component;
    item->OwnerProcess = CallingProcess();

    Com::Ref<ITovikResources> keepAlive;
    // keepAlive holds the registry until this function returns, even if the module drops it
    // meanwhile.
    ComponentRegistry* registry = serverModule.GetResources(keepAlive);
    if (registry == nullptr) {
        return E_FAIL;
    }
    const HRESULT hr = registry->AddComponent(std::move(item));
    if (FAILED(hr)) {
        return hr;
    }
    // The component learns its id only once the registry has accepted it.
    component->put_InstanceId(id);
    return S_OK;
}
