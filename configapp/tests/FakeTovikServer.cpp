/*
 * Implements the agent, registry and server that the tests talk to in place of a server process.
 * The server hands out one shared agent from ComponentCreate and, if a test has set one, a
 * registry, which in turn makes a new client component for each lookup. Results come from public
 * fields the test sets beforehand, and calls are noted in public lists and counters it reads
 * afterwards. Agent, registry and clients start with a count of 1 and delete themselves at the
 * last Release, so they must be made with new.
 */
#include "FakeTovikServer.h"

#include "com/Bstr.h"

namespace ConfigAppTest {

// ---- StandInAgent ----

HRESULT StandInAgent::QueryInterface(REFIID iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    // IUnknown and ITovikComponent share one pointer, the one ComponentCreate hands out, so the
    // object has a single identity.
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
    // The new count is kept in a local because the member is gone once the object has deleted
    // itself.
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

// The slot is noted before the failure is chosen, so failed calls are listed too. On failure `out`
// is left as the caller had it.
HRESULT StandInAgent::answer(int slot, SHORT value, SHORT* out)
{
    calls.push_back(slot);
    if (slot == failingSlot) {
        return failure;
    }
    *out = value;
    return S_OK;
}

// ---- StandInRegistry ----

namespace {

// A client of the registry: its name, no machine, process 1.
class StandInClient final : public ContractStubs::ComponentMethods, public ITovikClient {
public:
    explicit StandInClient(std::u16string name) : m_name(std::move(name)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_ITovikComponent) {
            *object = static_cast<ITovikComponent*>(this);
        } else if (iid == IID_ITovikClient) {
            *object = static_cast<ITovikClient*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_count); }
    ULONG Release() override
    {
        const ULONG left = --m_count;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // A null BSTR counts as an empty string, so this reads as a client without a machine name.
    HRESULT get_MachineName(BSTR* name) override
    {
        *name = nullptr;
        return S_OK;
    }
    HRESULT get_ClientName(BSTR* name) override
    {
        *name = SysAllocString(m_name.c_str());
        return S_OK;
    }
    HRESULT get_ProcessId(LONG* process) override
    {
        *process = 1;
        return S_OK;
    }

private:
    const std::u16string m_name;
    std::atomic<ULONG> m_count{1};
};

} // namespace

HRESULT StandInRegistry::QueryInterface(REFIID iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ITovikResources) {
        *object = static_cast<ITovikResources*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG StandInRegistry::Release()
{
    const ULONG left = --m_count;
    if (left == 0) {
        delete this;
    }
    return left;
}

// The lookup is counted even for an unknown id, which answers E_INVALIDARG and a null component.
// Each success makes a new object, so asking twice for one id gives two identities. The count of 1
// it is born with belongs to the caller, hence no AddRef.
HRESULT StandInRegistry::GetComponent(SHORT id, ITovikComponent** component)
{
    ++calls["GetComponent"];
    *component = nullptr;
    const auto found = clients.find(id);
    if (found == clients.end()) {
        return E_INVALIDARG;
    }
    *component = new StandInClient(found->second);
    return S_OK;
}

// ---- StandInServer ----

StandInServer::StandInServer() : ZelkTest::StandInServer(Lifetime::lastReleaseDeletes)
{
    agent.attach(new StandInAgent);
}

StandInServer::~StandInServer() = default;

// The cast matters because the result is a void*: it has to point at the IZelkServerRun base
// itself, which lies elsewhere in the object than the first base.
void* StandInServer::offered(REFIID iid)
{
    if (iid == IID_IZelkServerRun) {
        return static_cast<IZelkServerRun*>(this);
    }
    return ZelkTest::StandInServer::offered(iid);
}

// Notes the id before counting on: the first call records and returns 1 and leaves 2 for the next.
SHORT StandInServer::nextClientId()
{
    registered.push_back(m_nextId);
    return m_nextId++;
}

// Noted first, so an id the base class refuses is listed as well.
HRESULT StandInServer::ClientUnregister(SHORT id)
{
    unregistered.push_back(id);
    return ZelkTest::StandInServer::ClientUnregister(id);
}

// Class name and port are ignored. A failing `createResult` leaves `objectId` unwritten; otherwise
// each call gives id 42 and the same agent, with one more reference for the caller.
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

// Without a registry the caller gets a null pointer along with E_NOTIMPL.
HRESULT StandInServer::GetITovikResources(ITovikResources** resources)
{
    *resources = registry.get();
    if (!registry) {
        return E_NOTIMPL;
    }
    registry->AddRef();
    return S_OK;
}

// Compares with S_OK and not with SUCCEEDED, so a success code such as S_FALSE also leaves `value`
// unwritten.
HRESULT StandInServer::get_ServerStatus(enServerStatus* value)
{
    if (statusResult == S_OK) {
        *value = status;
    }
    return statusResult;
}

} // namespace ConfigAppTest
