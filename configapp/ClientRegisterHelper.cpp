#include "ClientRegisterHelper.h"

#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/Contract.h"
#include "win32/DebugOutput.h"
#include "win32/NameCase.h"
#include "win32/SystemText.h"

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

} // namespace

ClientRegisterHelper::ClientRegisterHelper(const char* clientName, Services services)
    : m_clientName(clientName != nullptr && *clientName != '\0' ? clientName : unknownClientName),
      m_services(std::move(services))
{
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
    std::string name(buffer, std::min<size_t>(size, MAX_COMPUTERNAME_LENGTH));
    for (char& c : name) {
        c = platform::asciiLower(c);
    }
    return name;
}

const ServerConnectionInfo* ClientRegisterHelper::connectionInfo(const std::string& machineName) const
{
    const auto entry = m_servers.find(machineName);
    return entry != m_servers.end() ? entry->second.get() : nullptr;
}

HRESULT ClientRegisterHelper::RegisterWithServer(const char* machineName, bool registering, SHORT& clientInstanceId)
{
    if (machineName == nullptr) {
        return E_INVALIDARG;
    }
    std::string_view name(machineName);
    name.remove_prefix(std::min(name.find_first_not_of('\\'), name.size()));
    if (platform::sameAsciiName(name, thisComputerName()) &&
        (!m_services.findWindow || m_services.findWindow(taskWindowClass, nullptr) == nullptr)) {
        clientInstanceId = -1;
        return S_OK;
    }

    // No server information: the server of this machine, whatever the name.
    MULTI_QI query{&IID_ITovikServer, nullptr, S_OK};
    HRESULT hr = m_services.createInstanceEx(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                             nullptr, 1, &query);
    Com::Ref<ITovikServer> server;
    server.attach(static_cast<ITovikServer*>(query.pItf));
    if (FAILED(hr) || FAILED(query.hr) || !server) {
        return FAILED(hr) ? hr : (FAILED(query.hr) ? query.hr : E_NOINTERFACE);
    }
    hr = server->WaitForServerRunning(serverStartLimitMs);
    if (FAILED(hr)) {
        return hr;
    }
    if (registering) {
        const Com::OwnedBstr client = systemTextBstr(m_clientName);
        const Com::OwnedBstr machine = systemTextBstr(m_machineName);
        server->ClientRegister(client.get(), machine.get(), static_cast<LONG>(GetCurrentProcessId()), 1,
                               &clientInstanceId);
    } else {
        server->ClientUnregister(clientInstanceId);
    }
    return S_OK;
}

HRESULT ClientRegisterHelper::Register()
{
    try {
        const std::string key = thisComputerName();
        const auto entry = m_servers.find(key);
        if (entry != m_servers.end()) {
            ServerConnectionInfo& info = *entry->second;
            ++info.registrations;
            if (info.clientInstanceId == -1) {
                RegisterWithServer(key.c_str(), true, info.clientInstanceId);
            }
            return S_OK;
        }
        SHORT id = -1;
        if (SUCCEEDED(RegisterWithServer(key.c_str(), true, id))) {
            m_servers.emplace(key, Rc::Heap<ServerConnectionInfo>::create(1, id));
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
        Rc::Pointer<ServerConnectionInfo> info = entry->second;
        if (--info->registrations > 0) {
            return S_OK;
        }
        m_servers.erase(entry);
        return RegisterWithServer(key.c_str(), false, info->clientInstanceId);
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
        m_servers.erase(entry);
        return RegisterWithServer(key.c_str(), false, info->clientInstanceId);
    } catch (const std::exception&) {
        return E_FAIL;
    }
}
