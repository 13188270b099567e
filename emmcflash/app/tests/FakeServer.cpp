#include "FakeServer.h"

#include "com/ErrorInfo.h"

#include "win32/Utf8.h"

#include <fstream>
#include <sstream>

namespace EmmcFlashTest {

FakeServer::FakeServer(std::string callFile) : m_callFile(std::move(callFile)) {}

FakeServer::~FakeServer()
{
    if (m_classCookie)
        Com::revokeInprocClass(m_classCookie);
    std::lock_guard lock(m_mutex);
    m_sinks.clear();
}

void FakeServer::registerInProcess()
{
    Com::registerInprocClass(CLSID_TovikServer, static_cast<IClassFactory*>(this), nullptr, &m_classCookie);
}

std::vector<std::string> FakeServer::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int FakeServer::count(const std::string& method) const
{
    int n = 0;
    for (const std::string& call : calls())
        if (call == method || call.starts_with(method + " "))
            ++n;
    return n;
}

void FakeServer::record(const std::string& call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(call);
    if (!m_callFile.empty())
        std::ofstream(m_callFile, std::ios::app) << call << "\n";
}

void FakeServer::fire(enServerEvent event, SHORT portId, SHORT data)
{
    std::vector<Com::Ref<ITovikServerEvents>> sinks;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [cookie, sink] : m_sinks)
            sinks.push_back(sink);
    }
    for (const auto& sink : sinks)
        sink->ServerEvent(event, portId, data);
}

size_t FakeServer::sinkCount() const
{
    std::lock_guard lock(m_mutex);
    return m_sinks.size();
}

HRESULT FakeServer::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITovikServer)
        *object = static_cast<ITovikServer*>(this);
    else if (iid == IID_IConnectionPointContainer && offersConnectionPoints)
        *object = static_cast<IConnectionPointContainer*>(this);
    else if (iid == IID_IConnectionPoint && offersConnectionPoints)
        *object = static_cast<IConnectionPoint*>(this);
    else if (iid == IID_IClassFactory)
        *object = static_cast<IClassFactory*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT FakeServer::WaitForServerRunning(int milliseconds)
{
    record("WaitForServerRunning " + std::to_string(milliseconds));
    return waitResult;
}

HRESULT FakeServer::ClientRegister(BSTR clientName, BSTR machineName, LONG processId, LONG show, SHORT* id)
{
    record("ClientRegister " + platform::toUtf8(clientName ? clientName : u"") + " " +
           platform::toUtf8(machineName ? machineName : u"") + " " + std::to_string(processId) + " " +
           std::to_string(show));
    if (FAILED(registerResult)) {
        Com::Ref<ICreateErrorInfo> created;
        Com::Ref<IErrorInfo> info;
        if (!registerFailureText.empty() && SUCCEEDED(CreateErrorInfo(&created)) &&
            SUCCEEDED(created->SetDescription(registerFailureText.data())) && SUCCEEDED(created->QueryInterface(&info)))
            SetErrorInfo(0, info.get());
        return registerResult;
    }
    *id = instanceId;
    return S_OK;
}

HRESULT FakeServer::ClientUnregister(SHORT id)
{
    record("ClientUnregister " + std::to_string(id));
    return unregisterResult;
}

HRESULT FakeServer::GetITovikResources(ITovikResources** out)
{
    record("GetITovikResources");
    if (!resources)
        return E_FAIL;
    *out = Com::Ref<ITovikResources>(resources).detach();
    return S_OK;
}

HRESULT FakeServer::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    record("FindConnectionPoint");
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

HRESULT FakeServer::Advise(IUnknown* sink, DWORD* cookie)
{
    record("Advise");
    if (FAILED(adviseResult))
        return adviseResult;
    Com::Ref<ITovikServerEvents> events;
    const HRESULT hr = sink->QueryInterface(&events);
    if (FAILED(hr))
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(m_mutex);
    *cookie = m_nextCookie++;
    m_sinks[*cookie] = events;
    return S_OK;
}

HRESULT FakeServer::Unadvise(DWORD cookie)
{
    record("Unadvise " + std::to_string(cookie));
    if (FAILED(unadviseResult))
        return unadviseResult;
    Com::Ref<ITovikServerEvents> released;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_sinks.find(cookie);
        if (found == m_sinks.end())
            return CONNECT_E_NOCONNECTION;
        released = std::move(found->second);
        m_sinks.erase(found);
    }
    return S_OK;
}

HRESULT FakeServer::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (outer)
        return CLASS_E_NOAGGREGATION;
    record("CreateInstance");
    return QueryInterface(iid, object);
}

std::vector<std::string> readCallFile(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace EmmcFlashTest
