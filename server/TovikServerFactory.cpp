/*
 * Creates, finds and removes server components for callers that know a ProgID or an object id.
 * CreateComponent takes a new component through a fixed order (class id, instance, server and port
 * id, Start, registration) and hands out the component and its id after the last step has worked.
 * GetComponent and RemoveComponent ask serverModule for the registry on each call and pass the
 * request on, so they keep no reference between calls.
 */
#include "TovikServerFactory.h"

#include "ComCallGuard.h"
#include "ComponentHelpers.h"
#include "TovikModule.h"
#include "Trace.h"

#include "contract/NotRegistered.h"

#include "com/Activation.h"
#include "com/Ref.h"
#include "win32/sync/Lock.h"
#include "win32/text/Utf8.h"

#include <cstdio>
#include <set>
#include <string>

namespace {

// A component that nothing registered in this state root: said once for each ProgID, on the
// server's error stream (the terminal, or its log when activation started it).
void reportNotRegistered(BSTR progId)
{
    static platform::Lock lock{"the reported ProgIDs' lock"};
    static std::set<std::string> reported;
    // The name is converted before the lock is taken, so other threads wait only for the set and
    // the print. A null ProgID becomes the empty name, which is then reported once like any other.
    const std::string name = progId ? platform::toUtf8(progId) : std::string();
    platform::LockGuard guard(lock);
    if (reported.insert(name).second) {
        std::fprintf(stderr, "ZelkServer: %s\n", Zelk::componentNotRegisteredText(name).c_str());
    }
}

} // namespace

HRESULT CTovikServerFactory::FinalConstruct()
{
    TraceMessage("    FinalConstruct CTovikServerFactory");
    return S_OK;
}

void CTovikServerFactory::FinalRelease()
{
    TraceMessage("    FinalRelease CTovikServerFactory");
}

HRESULT CTovikServerFactory::CreateComponent(BSTR ClassName, SHORT PortId, SHORT* pObjectId, ITovikComponent** pComp)
{
    if (pObjectId == nullptr || pComp == nullptr) {
        return E_POINTER;
    }
    *pComp = nullptr;
    return guardedCall([&] {
        CLSID clsid = CLSID_NULL;
        if (FAILED(CLSIDFromProgID(ClassName, &clsid))) {
            TraceCode(200009);
            reportNotRegistered(ClassName);
            clsid = CLSID_NULL; // the creation below then fails, and is traced
        }
        Com::Ref<ITovikComponent> component;
        if (FAILED(CreateComponentInstance(clsid, &component))) {
            return E_FAIL;
        }
        // The server and the port id are put in before Start, so Start can already rely on them.
        if (const Com::Ref<ITovikServer> server = serverModule.GetServerInterface()) {
            component->put_Server(server.get());
        }
        component->put_PortId(PortId);

        const HRESULT started = component->Start();
        if (FAILED(started)) {
            return started; // released here, never registered: no entry, no id, no event
        }
        // The id goes to a local first, so a refused registration leaves the caller's pObjectId
        // untouched.
        SHORT objectId = 0;
        const HRESULT registered = RegisterComponent(component.get(), &objectId);
        if (FAILED(registered)) {
            // Started but not entered: nobody could reach it to stop it later.
            component->Stop();
            return registered;
        }
        *pObjectId = objectId;
        *pComp = component.detach();
        // This is Start's own success code, so an S_FALSE from Start reaches the caller as
        // S_FALSE.
        return started;
    });
}

HRESULT CTovikServerFactory::GetComponent(SHORT ObjectId, ITovikComponent** pComp)
{
    if (pComp == nullptr) {
        return E_POINTER;
    }
    *pComp = nullptr;
    return guardedCall([&] {
        // The local reference keeps the registry alive until the forwarded call has returned.
        Com::Ref<ITovikResources> registry;
        serverModule.GetResources(registry);
        return registry ? registry->GetComponent(ObjectId, pComp) : E_FAIL;
    });
}

HRESULT CTovikServerFactory::RemoveComponent(SHORT ObjectId)
{
    return guardedCall([&] {
        Com::Ref<ITovikResources> registry;
        serverModule.GetResources(registry);
        return registry ? registry->Remove(ObjectId, 1) : E_FAIL;
    });
}

HRESULT CTovikServerFactory::Start()
{
    TraceMessage("Starting CTovikServerFactory");
    return S_OK;
}

HRESULT CTovikServerFactory::Stop()
{
    TraceMessage("Stopping CTovikServerFactory");
    return S_OK;
}

HRESULT CTovikServerFactory::TimerProcedure(SHORT, LONG)
{
    return S_OK;
}

HRESULT CTovikServerFactory::get_Name(BSTR* pVal)
{
    return AnswerComponentName(u"TovikServerFactory", pVal);
}
