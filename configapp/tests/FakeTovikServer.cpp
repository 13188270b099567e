#include "FakeTovikServer.h"

#include "com/Bstr.h"

namespace ConfigAppTest {

// ---- FakeAgent ----

HRESULT FakeAgent::QueryInterface(REFIID iid, void** object)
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

ULONG FakeAgent::Release()
{
    const ULONG left = --m_count;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT FakeAgent::GetServer(ITovikServer** server)
{
    if (server) {
        *server = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT FakeAgent::answer(int slot, SHORT value, SHORT* out)
{
    calls.push_back(slot);
    if (slot == failingSlot) {
        return failure;
    }
    *out = value;
    return S_OK;
}

// ---- FakeServer ----

FakeServer::FakeServer()
{
    agent.attach(new FakeAgent);
}

FakeServer::~FakeServer() = default;

HRESULT FakeServer::QueryInterface(REFIID iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ITovikServer) {
        *object = static_cast<ITovikServer*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
        *object = static_cast<IConnectionPointContainer*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG FakeServer::Release()
{
    const ULONG left = --m_count;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT FakeServer::ClientRegister(BSTR, BSTR, LONG, LONG, SHORT* id)
{
    *id = m_nextId++;
    registered.push_back(*id);
    return S_OK;
}

HRESULT FakeServer::ClientUnregister(SHORT id)
{
    unregistered.push_back(id);
    return S_OK;
}

HRESULT FakeServer::ComponentCreate(BSTR, SHORT, SHORT* objectId, ITovikComponent** component)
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

HRESULT FakeServer::ComponentRemove(SHORT id)
{
    removed.push_back(id);
    return S_OK;
}

HRESULT FakeServer::RequestServerShutdown()
{
    ++shutdownRequests;
    return shutdownResult;
}

HRESULT FakeServer::get_ServerStatus(enServerStatus* value)
{
    if (statusResult == S_OK) {
        *value = status;
    }
    return statusResult;
}

HRESULT FakeServer::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    if (iid != IID_ITovikServerEvents) {
        *point = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *point = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT FakeServer::GetConnectionInterface(IID* iid)
{
    *iid = IID_ITovikServerEvents;
    return S_OK;
}

HRESULT FakeServer::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    *container = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
}

HRESULT FakeServer::Advise(IUnknown* newSink, DWORD* cookie)
{
    *cookie = 0;
    if (FAILED(adviseResult)) {
        return adviseResult;
    }
    sink.reset();
    const HRESULT hr = newSink->QueryInterface(IID_ITovikServerEvents, reinterpret_cast<void**>(&sink));
    if (SUCCEEDED(hr)) {
        *cookie = 1;
    }
    return hr;
}

HRESULT FakeServer::Unadvise(DWORD cookie)
{
    if (cookie != 1 || !sink) {
        return CONNECT_E_NOCONNECTION;
    }
    sink.reset();
    return S_OK;
}

} // namespace ConfigAppTest
