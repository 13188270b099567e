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

StandInServer::StandInServer() : ZelkTest::StandInServer(Lifetime::lastReleaseDeletes)
{
    agent.attach(new StandInAgent);
}

StandInServer::~StandInServer() = default;

void* StandInServer::offered(REFIID iid)
{
    if (iid == IID_IZelkServerRun) {
        return static_cast<IZelkServerRun*>(this);
    }
    return ZelkTest::StandInServer::offered(iid);
}

SHORT StandInServer::nextClientId()
{
    registered.push_back(m_nextId);
    return m_nextId++;
}

HRESULT StandInServer::ClientUnregister(SHORT id)
{
    unregistered.push_back(id);
    return ZelkTest::StandInServer::ClientUnregister(id);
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

} // namespace ConfigAppTest
