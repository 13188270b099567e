/*
 * Keeps a counted registration with a COM server. Register and UnRegister manage the count and the
 * entry in m_servers, and leave the talking to RegisterWithServer and UnregisterFromServer. Both
 * directions rely on RegistrationStands, which compares the start id saved at registration with
 * the one the server gives now, so that an id from an ended run is not used again.
 */
#include "ClientRegisterHelper.h"

#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/Contract.h"
#include "contract/ServerInterfaces.h"
#include "win32/process/DebugOutput.h"
#include "win32/text/NameCase.h"
#include "win32/text/SystemText.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace {

// A BSTR of narrow system text.
Com::OwnedBstr systemTextBstr(const std::string& text)
{
    const std::u16string wide = platform::fromAnsi(text);
    return Com::OwnedBstr(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}

// The start id of a server's run: a server that does not tell it has the null id. The call's
// failure (the server has gone: RPC_E_DISCONNECTED).
HRESULT startIdOf(ITovikServer* server, GUID& startId)
{
    startId = GUID{};
    Com::Ref<IZelkServerRun> run;
    const HRESULT hr = server->QueryInterface(&run);
    // Such a server gives a null id both at registration and later, so the comparison in
    // RegistrationStands still matches.
    if (hr == E_NOINTERFACE) {
        return S_OK;
    }
    // A success without a pointer is turned into a failure, so run is not null when it is called
    // below.
    if (FAILED(hr) || !run) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return run->GetStartId(&startId);
}

} // namespace

ClientRegisterHelper::ClientRegisterHelper(const char* clientName, Services services)
    : m_clientName(clientName != nullptr && *clientName != '\0' ? clientName : unknownClientName),
      m_services(std::move(services))
{
    // Read in the body, not in the initializer list: m_machineName is declared before m_services,
    // so there thisComputerName would use m_services before it is constructed.
    m_machineName = thisComputerName();
    if (m_machineName.empty()) {
        m_machineName = unknownMachineName;
    }
}

std::string ClientRegisterHelper::thisComputerName() const
{
    char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof buffer;
    if (!m_services.computerName || !m_services.computerName(buffer, &size)) {
        return {};
    }
    // The reported size is capped, so a replaced service that reports too much cannot make this
    // read past the buffer.
    return std::string(buffer, std::min<size_t>(size, MAX_COMPUTERNAME_LENGTH));
}

const ServerConnectionInfo* ClientRegisterHelper::connectionInfo(const std::string& machineName) const
{
    const auto entry = m_servers.find(machineName);
    return entry != m_servers.end() ? entry->second.get() : nullptr;
}

HRESULT ClientRegisterHelper::RegisterWithServer(const char* machineName, ServerConnectionInfo& info)
{
    if (machineName == nullptr) {
        return E_INVALIDARG;
    }
    std::string_view name(machineName);
    // For \\PC7 the first other character is at 2, leaving PC7. A name of backslashes alone finds
    // npos, which min cuts to the length, leaving an empty name.
    name.remove_prefix(std::min(name.find_first_not_of('\\'), name.size()));
    if (platform::sameAsciiName(name, thisComputerName()) &&
        (!m_services.findWindow || m_services.findWindow(TovikTaskWindowClass, nullptr) == nullptr)) {
        // Answering S_OK here lets Register store the entry and start its count although no server
        // was contacted.
        info.clientInstanceId = -1;
        info.server = nullptr;
        return S_OK;
    }

    // No server information: the server of this machine, whatever the name.
    MULTI_QI query{&IID_ITovikServer, nullptr, S_OK};
    HRESULT hr = m_services.createInstanceEx(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                             nullptr, 1, &query);
    Com::Ref<ITovikServer> server;
    // The activation hands out a reference that must be released. Taking it over before the checks
    // covers the early returns too.
    server.attach(static_cast<ITovikServer*>(query.pItf));
    if (FAILED(hr) || FAILED(query.hr) || !server) {
        return FAILED(hr) ? hr : (FAILED(query.hr) ? query.hr : E_NOINTERFACE);
    }
    hr = server->WaitForServerRunning(serverStartLimitMs);
    if (FAILED(hr)) {
        return hr;
    }
    // Read before ClientRegister: should the server restart in between, the saved id is the older
    // run's and the registration is not taken as standing. Failures up to here leave info
    // unchanged.
    GUID startId{};
    hr = startIdOf(server.get(), startId);
    if (FAILED(hr)) {
        return hr;
    }
    const Com::OwnedBstr client = systemTextBstr(m_clientName);
    const Com::OwnedBstr machine = systemTextBstr(m_machineName);
    // A refused registration leaves the id -1, never an id of an earlier run.
    info.clientInstanceId = -1;
    server->ClientRegister(client.get(), machine.get(), static_cast<LONG>(GetCurrentProcessId()), 1,
                           &info.clientInstanceId);
    // The server is kept even when the id stayed -1; RegistrationStands checks the id first, so
    // the next Register tries again.
    info.server = std::move(server);
    info.startId = startId;
    return S_OK;
}

bool ClientRegisterHelper::RegistrationStands(const ServerConnectionInfo& info)
{
    GUID startId{};
    return info.clientInstanceId != -1 && info.server && SUCCEEDED(startIdOf(info.server.get(), startId)) &&
           startId == info.startId;
}

HRESULT ClientRegisterHelper::UnregisterFromServer(ServerConnectionInfo& info)
{
    if (RegistrationStands(info)) {
        info.server->ClientUnregister(info.clientInstanceId);
    }
    info.server = nullptr;
    info.clientInstanceId = -1;
    return S_OK;
}

HRESULT ClientRegisterHelper::Register()
{
    try {
        const std::string key = thisComputerName();
        const auto entry = m_servers.find(key);
        if (entry != m_servers.end()) {
            ServerConnectionInfo& info = *entry->second;
            // Counted before the retry and whether or not it succeeds, so each later UnRegister
            // still has its match.
            ++info.registrations;
            if (!RegistrationStands(info)) {
                RegisterWithServer(key.c_str(), info); // never registered, or its run has ended
            }
            return S_OK;
        }
        const Rc::Pointer<ServerConnectionInfo> info = Rc::Heap<ServerConnectionInfo>::create(1, SHORT(-1));
        if (SUCCEEDED(RegisterWithServer(key.c_str(), *info))) {
            m_servers.emplace(key, info);
        }
    } catch (const std::exception&) {
        // Register answers S_OK whatever happens; nothing was stored.
    }
    return S_OK;
}

HRESULT ClientRegisterHelper::UnRegister()
{
    try {
        const std::string key = thisComputerName();
        const auto entry = m_servers.find(key);
        if (entry == m_servers.end()) {
            return E_FAIL;
        }
        // This second reference keeps the info alive after erase drops the map's own.
        Rc::Pointer<ServerConnectionInfo> info = entry->second;
        // After three Register calls the count is 3: two UnRegister calls leave 2 and 1 and return
        // here, and the third reaches 0 and goes on to unregister.
        if (--info->registrations > 0) {
            return S_OK;
        }
        m_servers.erase(entry);
        return UnregisterFromServer(*info);
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

HRESULT ClientRegisterHelper::UnRegisterAll()
{
    OutputDebugStringA("ClientRegisterHelper::UnRegisterAll\n");
    return E_NOTIMPL;
}

HRESULT ClientRegisterHelper::ForceUnRegister(const char* machineName)
{
    OutputDebugStringA("ClientRegisterHelper::ForceUnRegister\n");
    try {
        const std::string key = machineName != nullptr ? std::string(machineName) : thisComputerName();
        const auto entry = m_servers.find(key);
        if (entry == m_servers.end()) {
            return S_OK;
        }
        Rc::Pointer<ServerConnectionInfo> info = entry->second;
        // Erasing drops any outstanding count with the entry, so UnRegister calls still to come
        // get E_FAIL until a new Register stores an entry.
        m_servers.erase(entry);
        return UnregisterFromServer(*info);
    } catch (const std::exception&) {
        return E_FAIL;
    }
}
