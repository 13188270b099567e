/*
 * Plays the server for a client under test: it notes the calls it gets as text lines and answers
 * with results set beforehand, such as waitResult or adviseResult. The object is also its own
 * connection point and container, so a client goes from FindConnectionPoint to Advise on one
 * object. Advise stores the sink under a cookie, fire sends an event to the stored sinks, and
 * Unadvise takes one out. m_mutex guards both the call list and the sinks, and is not held while a
 * sink's code runs.
 */
#include "testing/server/StandInServer.h"

#include "com/ErrorInfo.h"

#include "win32/sync/Lock.h"
#include "win32/text/Utf8.h"

#include <fstream>

namespace ZelkTest {

StandInServer::StandInServer(Lifetime lifetime, std::string callFile)
    : m_lifetime(lifetime), m_callFile(std::move(callFile))
{}

StandInServer::~StandInServer()
{
    // Declared outside the guarded block, so the sinks are released after m_mutex is free.
    std::map<DWORD, Com::Ref<ITovikServerEvents>> sinks;
    {
        platform::LockGuard lock(m_mutex);
        sinks.swap(m_sinks);
    }
}

std::vector<std::string> StandInServer::calls() const
{
    platform::LockGuard lock(m_mutex);
    return m_calls;
}

int StandInServer::count(const std::string& method) const
{
    int n = 0;
    for (const std::string& call : calls()) {
        // The space ends the method's name: "ClientRegister" counts "ClientRegister app pc 12 1",
        // but "FindConnection" does not count "FindConnectionPoint".
        if (call == method || call.starts_with(method + " ")) {
            ++n;
        }
    }
    return n;
}

void StandInServer::record(const std::string& call)
{
    platform::LockGuard lock(m_mutex);
    m_calls.push_back(call);
    if (!m_callFile.empty()) {
        // The temporary stream closes at the end of the statement, so the line is written out
        // before the call goes on; under the lock, the file keeps the order of m_calls.
        std::ofstream(m_callFile, std::ios::app) << call << "\n";
    }
}

HRESULT StandInServer::fire(enServerEvent event, SHORT portId, SHORT data)
{
    // Copied references keep the sinks alive and let them call back into methods that take
    // m_mutex. A sink removed during the loop still gets this event.
    std::vector<Com::Ref<ITovikServerEvents>> sinks;
    {
        platform::LockGuard lock(m_mutex);
        for (const auto& [cookie, sink] : m_sinks) {
            sinks.push_back(sink);
        }
    }
    if (sinks.empty()) {
        return E_FAIL;
    }
    HRESULT result = S_OK;
    for (const auto& sink : sinks) {
        const HRESULT hr = sink->ServerEvent(event, portId, data);
        // The first failure is kept and the later sinks are still told: S_OK, E_FAIL, E_ABORT
        // gives E_FAIL.
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
    }
    return result;
}

size_t StandInServer::sinkCount() const
{
    platform::LockGuard lock(m_mutex);
    return m_sinks.size();
}

// Each cast gives the address of that interface's own base within the object, which a void pointer
// could not adjust later. The caller adds the reference.
void* StandInServer::offered(REFIID iid)
{
    if (iid == IID_IUnknown || iid == IID_ITovikServer) {
        return static_cast<ITovikServer*>(this);
    }
    if (iid == IID_IConnectionPointContainer && offersConnectionPoints) {
        return static_cast<IConnectionPointContainer*>(this);
    }
    if (iid == IID_IConnectionPoint && offersConnectionPoints) {
        return static_cast<IConnectionPoint*>(this);
    }
    return nullptr;
}

HRESULT StandInServer::QueryInterface(REFIID iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    *object = offered(iid);
    if (!*object) {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG StandInServer::Release()
{
    const ULONG left = --m_count;
    // With another lifetime the object outlives a count of zero, and its owner ends it.
    if (left == 0 && m_lifetime == Lifetime::lastReleaseDeletes) {
        delete this;
    }
    return left;
}

HRESULT StandInServer::WaitForServerRunning(int milliseconds)
{
    record("WaitForServerRunning " + std::to_string(milliseconds));
    return waitResult;
}

HRESULT StandInServer::ClientRegister(BSTR clientName, BSTR machineName, LONG processId, LONG show, SHORT* id)
{
    record("ClientRegister " + platform::toUtf8(clientName ? clientName : u"") + " " +
           platform::toUtf8(machineName ? machineName : u"") + " " + std::to_string(processId) + " " +
           std::to_string(show));
    if (FAILED(registerResult)) {
        Com::Ref<ICreateErrorInfo> created;
        Com::Ref<IErrorInfo> info;
        // The description goes to the calling thread's error info only if each step succeeds;
        // registerResult is returned either way, and id stays unwritten.
        if (!registerFailureText.empty() && SUCCEEDED(CreateErrorInfo(&created)) &&
            SUCCEEDED(created->SetDescription(registerFailureText.data())) &&
            SUCCEEDED(created->QueryInterface(&info))) {
            SetErrorInfo(0, info.get());
        }
        return registerResult;
    }
    *id = nextClientId();
    return S_OK;
}

HRESULT StandInServer::ClientUnregister(SHORT id)
{
    record("ClientUnregister " + std::to_string(id));
    return unregisterResult;
}

HRESULT StandInServer::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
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

HRESULT StandInServer::Advise(IUnknown* sink, DWORD* cookie)
{
    // Noted before the guard below is taken, since record locks m_mutex itself.
    record("Advise");
    *cookie = 0;
    if (FAILED(adviseResult)) {
        return adviseResult;
    }
    Com::Ref<ITovikServerEvents> events;
    if (!sink || FAILED(sink->QueryInterface(&events))) {
        return CONNECT_E_CANNOTCONNECT;
    }
    platform::LockGuard lock(m_mutex);
    *cookie = m_nextCookie++;
    m_sinks[*cookie] = std::move(events);
    return S_OK;
}

HRESULT StandInServer::Unadvise(DWORD cookie)
{
    record("Unadvise " + std::to_string(cookie));
    // A preset failure leaves the sink in place, so fire still reaches it.
    if (FAILED(unadviseResult)) {
        return unadviseResult;
    }
    Com::Ref<ITovikServerEvents> released; // let go of outside the lock
    {
        platform::LockGuard lock(m_mutex);
        const auto found = m_sinks.find(cookie);
        // An unknown cookie ends here, as does a second Unadvise with the same one.
        if (found == m_sinks.end()) {
            return CONNECT_E_NOCONNECTION;
        }
        released = std::move(found->second);
        m_sinks.erase(found);
    }
    return S_OK;
}

// A file that cannot be opened gives an empty list, the same as one without calls.
std::vector<std::string> readCallFile(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace ZelkTest
