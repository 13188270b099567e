/*
 * Creates components by class id and reaches registered ones through the factory that serverModule
 * holds. The factory is fetched anew for each call and kept in a local reference while the call
 * runs, and its absence becomes E_FAIL.
 */
#include "ComponentHelpers.h"

#include "ItemComponent.h"
#include "TovikModule.h"
#include "Trace.h"

#include "com/Activation.h"

HRESULT CreateComponentInstance(REFCLSID classId, ITovikComponent** component)
{
    if (component == nullptr) {
        return E_POINTER;
    }
    *component = nullptr;
    try {
        const HRESULT hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, COM_IID_OUT(component));
        if (SUCCEEDED(hr)) {
            // Other success codes are folded into S_OK, just as the failures below all end as
            // E_FAIL; the specific cause goes only to the trace.
            return S_OK;
        }
        *component = nullptr;
        TraceCode(200001);
        switch (hr) {
        case E_NOINTERFACE: TraceMessage("   class doesn't support ITovikComponent"); break;
        case CLASS_E_NOAGGREGATION: TraceMessage("   class doesn't support aggregation"); break;
        case REGDB_E_CLASSNOTREG: TraceMessage("   class not registered"); break;
        default: break;
        }
    } catch (...) {
        *component = nullptr;
        TraceCode(200020);
    }
    return E_FAIL;
}

HRESULT GetServerComponent(SHORT instanceId, ITovikComponent** component)
{
    if (component == nullptr) {
        return E_POINTER;
    }
    *component = nullptr;
    const Com::Ref<ITovikServerFactory> factory = serverModule.GetFactory();
    return factory ? factory->GetComponent(instanceId, component) : E_FAIL;
}

HRESULT RemoveServerComponent(SHORT instanceId)
{
    const ActingForServer server; // the server's own removal, also on a client's call
    const Com::Ref<ITovikServerFactory> factory = serverModule.GetFactory();
    return factory ? factory->RemoveComponent(instanceId) : E_FAIL;
}

void RemoveServerComponentOf(std::atomic<SHORT>& instanceId)
{
    // Reads and clears in one step: if two threads arrive while the id is 7, one gets 7 and
    // removes the component, the other gets 0 and does nothing.
    const SHORT id = instanceId.exchange(0);
    if (id != 0) {
        RemoveServerComponent(id);
    }
}

HRESULT CopyBstrOut(const CComBSTR& text, BSTR* out)
{
    BSTR copy = text.Copy();
    // A null copy is an error only when there was text to copy. On failure *out is left untouched.
    if (copy == nullptr && text.m_str != nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = copy;
    return S_OK;
}
