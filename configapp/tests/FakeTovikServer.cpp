#include "FakeTovikServer.h"

#include "com/Bstr.h"

namespace ConfigAppTest {

// ---- StandInAgent ----

HRESULT StandInAgent::QueryInterface(REFIID iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ITovikComponent) {
        *object = static_cast<ITovikComponent*>(this);
    } else if (iid == IID_IConfigAgent) {
        *object = static_cast<IConfigAgent*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG StandInAgent::Release()
{
    const ULONG left = --m_count;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT StandInAgent::GetServer(ITovikServer** server)
{
    if (server) {
        *server = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT StandInAgent::answer(int slot, SHORT value, SHORT* out)
{
    calls.push_back(slot);
    if (slot == failingSlot) {
        return failure;
    }
    *out = value;
    return S_OK;
}

// ---- StandInServer ----

StandInServer::StandInServer()
{
    agent.attach(new StandInAgent);
}

StandInServer::~StandInServer() = default;

HRESULT StandInServer::QueryInterface(REFIID iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ITovikServer) {
        *object = static_cast<ITovikServer*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
        *object = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_IZelkServerRun) {
        *object = static_cast<IZelkServerRun*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG StandInServer::Release()
{
    const ULONG left = --m_count;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT StandInServer::ClientRegister(BSTR, BSTR, LONG, LONG, SHORT* id)
{
    if (FAILED(registerResult)) {
        return registerResult;
    }
    *id = m_nextId++;
    registered.push_back(*id);
    return S_OK;
}

HRESULT StandInServer::ClientUnregister(SHORT id)
{
    unregistered.push_back(id);
    return S_OK;
}

HRESULT StandInServer::ComponentCreate(BSTR, SHORT, SHORT* objectId, ITovikComponent** component)
{
    *component = nullptr;
    if (FAILED(createResult)) {
        return createResult;
    }
    *objectId = 42;
    *component = static_cast<ITovikComponent*>(agent.get());
    agent->AddRef();
    return S_OK;
}

HRESULT StandInServer::ComponentRemove(SHORT id)
{
    removed.push_back(id);
    return S_OK;
}

HRESULT StandInServer::RequestServerShutdown()
{
    ++shutdownRequests;
    return shutdownResult;
}

HRESULT StandInServer::get_ServerStatus(enServerStatus* value)
{
    if (statusResult == S_OK) {
        *value = status;
    }
    return statusResult;
}

HRESULT StandInServer::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    if (iid != IID_ITovikServerEvents) {
        *point = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *point = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT StandInServer::GetConnectionInterface(IID* iid)
{
    *iid = IID_ITovikServerEvents;
    return S_OK;
}

HRESULT StandInServer::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    *container = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
}

HRESULT StandInServer::Advise(IUnknown* newSink, DWORD* cookie)
{
    *cookie = 0;
    if (FAILED(adviseResult)) {
        return adviseResult;
    }
    sink.reset();
    const HRESULT hr = newSink->QueryInterface(&sink);
    if (SUCCEEDED(hr)) {
        *cookie = 1;
    }
    return hr;
}

HRESULT StandInServer::Unadvise(DWORD cookie)
{
    if (cookie != 1 || !sink) {
        return CONNECT_E_NOCONNECTION;
    }
    sink.reset();
    return S_OK;
}

} // namespace ConfigAppTest
