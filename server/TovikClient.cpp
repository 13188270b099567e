/*
 * Holds what a client said about itself when it registered, and hands out copies. SetClientInfo
 * replaces the three values and sets m_infoSet in one hold of the object lock, and the getters for
 * these values read under the same lock, so a reader cannot meet a half-finished update. Before
 * the first SetClientInfo those getters succeed without writing, so a caller has to initialise its
 * variable to tell the cases apart.
 */
#include "TovikClient.h"

#include "Trace.h"

#include "com/Bstr.h"

#include <new>

namespace {

// A copy of `text` up to its first NUL; null for null. False when the copy cannot be made.
bool copyUpToNul(BSTR text, Com::OwnedBstr& copy)
{
    if (text == nullptr) {
        copy.reset();
        return true;
    }
    // SysAllocString stops at the first NUL, so a BSTR holding "ab", NUL, "cd" is stored as "ab".
    copy = Com::OwnedBstr(SysAllocString(text));
    return copy.get() != nullptr;
}

} // namespace

CTovikClient::CTovikClient()
{
    TraceMessage("    FinalConstruct CTovikClient");
}

CTovikClient::~CTovikClient()
{
    TraceMessage("    FinalRelease CTovikClient");
}

// GCC 12 reports the reference count of the object being made as a write into a region of
// size 0 once the creation is inlined here (-Wstringop-overflow, a known false report).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
HRESULT CTovikClient::CreateClient(CTovikClient*& client, Com::Ref<ITovikComponent>& component)
{
    Com::Ref<ITovikComponent> made;
    const HRESULT hr = CreatorClass::CreateInstance(nullptr, COM_IID_OUT(&made));
    // Every failure to create, whatever its code, is reported as lack of memory.
    if (FAILED(hr) || !made) {
        return E_OUTOFMEMORY;
    }
    // The pointer is taken before the move empties made. It carries no reference of its own:
    // client is valid only while component, or another reference, holds the object.
    auto* object = static_cast<CTovikClient*>(made.get());
    component = std::move(made);
    client = object;
    return S_OK;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

HRESULT CTovikClient::SetClientInfo(BSTR ClientName, BSTR MachineName, LONG ProcessId)
{
    Com::OwnedBstr client;
    Com::OwnedBstr machine;
    // Both copies are made before the lock is taken, so a failure leaves the earlier information
    // whole and the lock is held only for the moves.
    if (!copyUpToNul(ClientName, client) || !copyUpToNul(MachineName, machine)) {
        return E_OUTOFMEMORY;
    }
    ObjectLock lock(this);
    m_clientName = std::move(client);
    m_machineName = std::move(machine);
    m_processId = ProcessId;
    m_infoSet = true;
    return S_OK;
}

HRESULT CTovikClient::Start()
{
    TraceMessage("Starting CTovikClient");
    return S_OK;
}

HRESULT CTovikClient::Stop()
{
    TraceMessage("Stopping CTovikClient");
    return S_OK;
}

HRESULT CTovikClient::get_Name(BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = SysAllocString(u"TovikClient");
    return *pVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTovikClient::copyName(const Com::OwnedBstr& name, BSTR* out)
{
    // Tells "nothing stored yet", where *out stays as it is, from "a null name was stored", where
    // null is written.
    if (!m_infoSet) {
        return S_OK;
    }
    if (name.get() == nullptr) {
        *out = nullptr;
        return S_OK;
    }
    BSTR copy = SysAllocStringLen(name.get(), SysStringLen(name.get()));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = copy;
    return S_OK;
}

HRESULT CTovikClient::get_MachineName(BSTR* pbstrMachineName)
{
    if (pbstrMachineName == nullptr) {
        return E_POINTER;
    }
    ObjectLock lock(this);
    return copyName(m_machineName, pbstrMachineName);
}

HRESULT CTovikClient::get_ClientName(BSTR* pbstrClientName)
{
    if (pbstrClientName == nullptr) {
        return E_POINTER;
    }
    ObjectLock lock(this);
    return copyName(m_clientName, pbstrClientName);
}

HRESULT CTovikClient::get_ProcessId(LONG* pnProcessId)
{
    if (pnProcessId == nullptr) {
        return E_POINTER;
    }
    ObjectLock lock(this);
    if (m_infoSet) {
        *pnProcessId = m_processId;
    }
    return S_OK;
}
