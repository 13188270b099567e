// The TCP diagnostic server of the port configuration: the listener's methods of
// ITovikPortConfig3, the accept thread, the TCP ports it makes, the outgoing connections and the
// port extension calls.
//
// Ownership of a connection's socket: the accept thread (or StartOutgoingDiagConnection) owns it
// until the TCP client component takes it (ITcpClientPort method 24 or 25 succeeding); then the
// component alone closes it. AddTcpPort says whether that happened, so that a socket is closed
// exactly once.
//
// The accept thread shares the listener (a std::shared_ptr) and holds a counted reference on the
// port configuration until it ends, so neither is freed under it even when a stop stops waiting
// for it. Every exception of an iteration is logged and the loop goes on; repeated failures back
// off up to about 1 s, and the listener's abort ends that wait.
//
// The incoming ports hold only what their peers need. The accept thread looks at them now and
// then (four times within gonePortLimitMs, at least every 15 s): a port whose TCP client has
// had no connection for gonePortLimitMs is removed, so the bound on incoming ports counts the
// peers that are there; at the full bound, the port whose peer has been gone longest gives way to
// a new peer at once. Every connection has keep-alive probes and a user time-out, so a peer that
// vanished without a word is found gone within a minute. A refused peer is a line of the events log once per address per minute
// (TcpServer/TcpRefusals.h), never once per connection.
#include "TovikPortConfig.h"

#include "ComCallGuard.h"
#include "ComponentHelpers.h"
#include "ConfigurationSave.h"
#include "EventsLog.h"
#include "ItemComponent.h"
#include "ServerStrings.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "Trace.h"

#include "Lang/ParsedNumber.h"
#include "TcpServer/AddrInfoList.h"
#include "TcpServer/TcpAdmission.h"
#include "TcpServer/TcpNaming.h"
#include "Zelk/Settings/Server.h"
#include "com/ComError.h"
#include "com/rpc/Connection.h"
#include "contract/PhoneInterfaces.h"
#include "win32/Errors.h"
#include "win32/ScopeExit.h"
#include "win32/SocketErrors.h"
#include "win32/SystemMessage.h"
#include "win32/SystemText.h"
#include "win32/Thread.h"
#include "win32/Unique.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using Zelk::Threading::CriticalSectionWrapper;

namespace {

using Settings = Zelk::Settings::Server;

constexpr const char16_t* tcpClientProgId = u"Brevanta.TovikTCPClient.1";
constexpr const char16_t* tcpPhoneProgId = u"Brevanta.TovikPhone.1";
constexpr uint32_t firstIncomingName = 30001;
// The incoming ports that the listener keeps at most, unless the server's key says otherwise.
constexpr uint32_t defaultIncomingPortLimit = 64;
constexpr const char* incomingPortLimitValue = "MaxIncomingTcpPorts";
// The longest pause after repeated failed accepts.
constexpr DWORD longestAcceptBackoffMs = 1000;

void traceAndLog(const std::string& text)
{
    TraceMessage("%s", text.c_str());
    try {
        Zelk::Server::logServerLine(text);
    } catch (...) {
        // The trace has the line.
    }
}

// Narrow text through the ANSI code page (a null BSTR is empty).
std::string ansiText(BSTR text)
{
    return platform::toAnsi(text != nullptr ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
}

std::u16string comPortName(uint32_t number)
{
    return platform::fromAnsi("COM" + std::to_string(number));
}

// The bound on the incoming ports: the DWORD "MaxIncomingTcpPorts" of the server's key (HKLM
// "SOFTWARE\ZELK\2.0\Server"), 1 to 32767; the default when it is absent, and, with a log line,
// when it is of another type or out of range.
uint32_t readIncomingPortLimit()
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, loadServerString(IDS_SERVER_KEY).c_str(), 0, KEY_READ, &opened) !=
        ERROR_SUCCESS) {
        return defaultIncomingPortLimit;
    }
    const platform::UniqueRegKey key(opened);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegQueryValueExA(key.get(), incomingPortLimitValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        return defaultIncomingPortLimit;
    }
    if (status != ERROR_SUCCESS || type != REG_DWORD || value < 1 || value > 32767) {
        traceAndLog(std::string("TOVIK Server: ") + incomingPortLimitValue +
                    " is no number from 1 to 32767; the TCP server keeps at most " +
                    std::to_string(defaultIncomingPortLimit) + " incoming ports");
        return defaultIncomingPortLimit;
    }
    return value;
}

// A Windows Sockets error as the outgoing connection answers it.
HRESULT socketFailure(int error)
{
    return static_cast<HRESULT>(static_cast<uint32_t>(error) | 0x80000000u);
}

// E_POINTER for a null result; otherwise read(*out) under the port-map lock.
template<class Out, class Read>
HRESULT readLocked(CriticalSectionWrapper& lock, Out* out, Read read)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    CriticalSectionWrapper::Hold hold(lock);
    return read(*out);
}

} // namespace

// What the accept thread holds: the listener it shares and its reference on the configuration,
// and its own record of the incoming ports whose peers it has seen gone.
struct CTovikPortConfig::AcceptContext {
    using Clock = std::chrono::steady_clock;
    CTovikPortConfig* config;
    std::shared_ptr<CDiagTCPServer> server;
    std::map<SHORT, Clock::time_point> goneSince; // since the first look that found no peer
    Clock::time_point nextLook{};
};

namespace {

// The TCP client component of a port, when it has one.
Com::Ref<ITcpClientPort> tcpClientOf(SHORT portId)
{
    Com::Ref<ITovikResources> registry;
    serverModule.GetResources(registry);
    Com::Ref<ITovikPort> port;
    Com::Ref<ITcpClientPort> client;
    if (registry && SUCCEEDED(registry->GetPortByPortId(portId, &port)) && port) {
        client = Com::query<ITcpClientPort>(port.get());
    }
    return client;
}

// A port's name as narrow text, for log lines.
std::string portNameText(CTovikPortConfig& config, SHORT portId)
{
    BSTR name = nullptr;
    const std::string text = SUCCEEDED(config.GetPortName(portId, &name)) ? ansiText(name) : std::to_string(portId);
    SysFreeString(name);
    return text;
}

// The state of a port's TCP client (method 28), 0 when it has none.
LONG tcpClientState(const Com::Ref<ITcpClientPort>& client)
{
    LONG state = 0;
    if (!client || FAILED(client->get_State(&state))) {
        return 0;
    }
    return state;
}

} // namespace

void CTovikPortConfig::logTcpEvent(const std::string& line)
{
    traceAndLog(line);
}

// ITovikPortConfig3

HRESULT CTovikPortConfig::get_TcpIpServerEnabled(LONG* pVal)
{
    return readLocked(m_portMapLock, pVal, [&](LONG& out) {
        m_portMapLock.assertHeld(); // called by readLocked under its hold
        out = m_tcpRunning;
        return S_OK;
    });
}

HRESULT CTovikPortConfig::put_TcpIpServerEnabled(LONG newVal)
{
    return guardedComCall([&]() -> HRESULT {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        if ((m_tcpRunning != 0) == (newVal != 0)) {
            return S_OK;
        }
        if (newVal == 0) {
            if (m_tcpSwitchingOff) {
                return S_OK; // another switch-off is under way
            }
            m_tcpSwitchingOff = true;
            // The accept thread takes the lock to make its ports: it is waited for without it.
            hold.unlock();
            StopTcpAcceptThread();
            hold.lock();
            m_tcpSwitchingOff = false;
            m_tcpServer.reset();
            m_tcpRunning = 0;
            m_tcpMode = TcpListenerMode::off;
            persistTcpServer(false, 0, 0);
            const std::vector<SHORT> removed = stopIncomingTcpPorts();
            m_incomingName = firstIncomingName;
            hold.unlock();
            m_tcpRefusals.flush(std::chrono::steady_clock::now(), true);
            for (const SHORT id : removed) {
                requestEvent(serverEventUpdateListPortConfigs, id);
            }
            requestEvent(serverEventUpdateIpServer, 0);
            return S_OK;
        }
        if (acceptThreadStored()) {
            hold.unlock();
            requestEvent(serverEventUpdateIpServer, 0);
            return S_OK;
        }
        m_tcpServer = std::make_shared<CDiagTCPServer>();
        std::string hostName;
        std::string addressText;
        uint16_t port = static_cast<uint16_t>(m_tcpRequestedPort);
        const int started = m_tcpServer->start(hostName, addressText, port, true);
        const TcpListenerMode mode =
            m_tcpRequestedPort != 0 ? TcpListenerMode::anyAddressGivenPort : TcpListenerMode::anyAddressSystemPort;
        const HRESULT hr = finishListenerStart(started, {hostName, addressText, port, mode},
                                               static_cast<uint32_t>(m_tcpRequestedPort), 0);
        hold.unlock();
        requestEvent(serverEventUpdateIpServer, 0);
        return hr;
    });
}

HRESULT CTovikPortConfig::get_TcpIpServerPort(LONG* pVal)
{
    return readLocked(m_portMapLock, pVal, [&](LONG& out) {
        m_portMapLock.assertHeld(); // called by readLocked under its hold
        out = m_tcpRequestedPort;
        return S_OK;
    });
}

HRESULT CTovikPortConfig::put_TcpIpServerPort(LONG newVal)
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    m_tcpRequestedPort = newVal;
    return S_OK;
}

HRESULT CTovikPortConfig::get_TcpIpServerAddress(BSTR* pVal)
{
    return readLocked(m_portMapLock, pVal, [&](BSTR& out) {
        m_portMapLock.assertHeld(); // called by readLocked under its hold
        return CopyBstrOut(m_tcpAddress, &out);
    });
}

HRESULT CTovikPortConfig::get_TcpIpServerActualPort(LONG* pVal)
{
    return readLocked(m_portMapLock, pVal, [&](LONG& out) {
        m_portMapLock.assertHeld(); // called by readLocked under its hold
        out = m_tcpActualPort;
        return S_OK;
    });
}

HRESULT CTovikPortConfig::get_TcpIpServerName(BSTR* pVal)
{
    return readLocked(m_portMapLock, pVal, [&](BSTR& out) {
        m_portMapLock.assertHeld(); // called by readLocked under its hold
        return CopyBstrOut(m_tcpHostName, &out);
    });
}

HRESULT CTovikPortConfig::StartTcpIpServerOnAddress(BSTR address, BSTR port)
{
    return guardedComCall([&]() -> HRESULT {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        if (m_tcpRunning != 0) {
            return S_OK;
        }
        if (acceptThreadStored()) {
            hold.unlock();
            requestEvent(serverEventUpdateIpServer, 0);
            return S_OK;
        }
        const std::string addressText = ansiText(address);
        const std::string portText = ansiText(port);
        // The port text read as a number (leading blanks and a sign allowed, text after it
        // ignored), taken to 16 bits.
        const uint16_t requested = static_cast<uint16_t>(std::strtoll(portText.c_str(), nullptr, 10));
        m_tcpServer = std::make_shared<CDiagTCPServer>();
        std::string hostName;
        std::string boundAddress;
        uint16_t actualPort = 0;
        const int started =
            m_tcpServer->startOnAddress(addressText, portText, hostName, boundAddress, actualPort, true);
        const TcpListenerMode mode =
            requested != 0 ? TcpListenerMode::givenAddressGivenPort : TcpListenerMode::givenAddressSystemPort;
        const HRESULT hr = finishListenerStart(started, {hostName, boundAddress, actualPort, mode}, requested,
                                               TcpNaming::packDottedAddress(addressText));
        hold.unlock();
        requestEvent(serverEventUpdateIpServer, 0);
        return hr;
    });
}

HRESULT CTovikPortConfig::get_TcpIpServerMode(LONG* pVal)
{
    return readLocked(m_portMapLock, pVal, [&](LONG& out) {
        m_portMapLock.assertHeld(); // called by readLocked under its hold
        out = static_cast<LONG>(m_tcpMode);
        return S_OK;
    });
}

HRESULT CTovikPortConfig::get_TcpIpPortNamingMode(LONG* pVal)
{
    return readLocked(m_portMapLock, pVal, [&](LONG& out) {
        m_portMapLock.assertHeld(); // called by readLocked under its hold
        out = m_tcpNamingMode;
        return S_OK;
    });
}

HRESULT CTovikPortConfig::put_TcpIpPortNamingMode(LONG newVal)
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    if (m_tcpRunning != 0 || newVal < 0 || newVal > 2) {
        return E_INVALIDARG;
    }
    m_tcpNamingMode = newVal;
    return S_OK;
}

HRESULT CTovikPortConfig::PortExtensionCall1(SHORT PortId, LONG value)
{
    return portExtensionCall<&IPortExtension::ExtensionCall1>(PortId, value);
}

HRESULT CTovikPortConfig::PortExtensionCall2(SHORT PortId, LONG value)
{
    return portExtensionCall<&IPortExtension::ExtensionCall2>(PortId, value);
}

template<HRESULT (IPortExtension::*call)(LONG)>
HRESULT CTovikPortConfig::portExtensionCall(SHORT portId, LONG value)
{
    try {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        const auto found = m_ports.find(portId);
        if (found == m_ports.end()) {
            return E_INVALIDARG;
        }
        if (found->second->state.load() != portConfigRunning) {
            return S_OK;
        }
        Com::Ref<ITovikResources> registry;
        serverModule.GetResources(registry);
        if (!registry) {
            return E_FAIL;
        }
        Com::Ref<ITovikPort> port;
        const HRESULT hr = registry->GetPortByPortId(portId, &port);
        if (FAILED(hr)) {
            return hr;
        }
        Com::Ref<IPortExtension> extension;
        if (!port || !(extension = Com::query<IPortExtension>(port.get()))) {
            return E_NOINTERFACE;
        }
        return (extension.get()->*call)(value);
    } catch (const CAtlException& e) {
        return e.m_hr;
    } catch (const _com_error& e) {
        return e.Error();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The listener's helpers

void CTovikPortConfig::persistTcpServer(bool enabled, uint32_t port, uint32_t address)
{
    if (GetPersistence() == nullptr) {
        return;
    }
    platform::LockGuard guard(m_unsavedTcpLock);
    m_unsavedTcp = TcpParameters{enabled, port, address, static_cast<uint32_t>(m_tcpNamingMode)};
    try {
        Settings::getInstance();
        Settings::setTcpIpServerParameters(enabled, port, address, m_unsavedTcp->namingMode);
        m_unsavedTcp.reset();
    } catch (...) {
        // The listener is as it is; the settings keep what they had until the stop saves again.
        const std::string line =
            "the TCP server parameters cannot be saved (" + CurrentExceptionReason() + "); the stop tries again";
        traceAndLog("TOVIK Server: " + line);
        std::fprintf(stderr, "ZelkServer: %s\n", line.c_str());
    }
}

void CTovikPortConfig::SaveUnsavedTcpServerParameters()
{
    platform::LockGuard guard(m_unsavedTcpLock);
    if (!m_unsavedTcp) {
        return;
    }
    Settings::getInstance();
    Settings::setTcpIpServerParameters(m_unsavedTcp->enabled, m_unsavedTcp->port, m_unsavedTcp->address,
                                       m_unsavedTcp->namingMode);
    m_unsavedTcp.reset();
}

HANDLE CTovikPortConfig::acceptThread()
{
    platform::LockGuard guard(m_acceptLock);
    return m_acceptThread.get();
}

bool CTovikPortConfig::acceptThreadStored()
{
    platform::LockGuard guard(m_acceptLock);
    return static_cast<bool>(m_acceptThread);
}

HRESULT CTovikPortConfig::finishListenerStart(int started, const StartedListener& listener, uint32_t savedPort,
                                              uint32_t savedAddress)
{
    HRESULT hr = E_FAIL;
    m_tcpPortLimit = readIncomingPortLimit();
    if (started == 0 && StartTcpAcceptThread()) {
        m_tcpAddress = CComBSTR(platform::fromAnsi(listener.addressText));
        m_tcpHostName = CComBSTR(platform::fromAnsi(listener.hostName));
        m_tcpActualPort = listener.actualPort;
        m_tcpRunning = 1;
        m_tcpMode = listener.mode;
        persistTcpServer(true, savedPort, savedAddress);
        hr = S_OK;
    } else {
        traceAndLog("TOVIK Server: the TCP server does not start (" + std::to_string(started) + ")");
        if (started == 0) {
            m_tcpServer.reset(); // listening, but without its thread (a failed one stays until the next start)
        }
        m_tcpMode = TcpListenerMode::off;
        persistTcpServer(false, 0, 0);
    }
    return hr;
}

std::vector<SHORT> CTovikPortConfig::stopIncomingTcpPorts()
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    std::vector<SHORT> incoming;
    for (const auto& entry : m_endpoints) {
        incoming.push_back(entry.second);
    }
    for (const SHORT id : incoming) {
        stopIncomingPort(id);
    }
    return RemoveAllTcpPorts();
}

void CTovikPortConfig::stopIncomingPort(SHORT portId)
{
    const Rc::Pointer<ItemPortConfig> item = FindPortItem(portId);
    if (!item) {
        return;
    }
    const enPortConfigStatus state = item->state.load();
    if (state == portConfigRunning || state == portConfigPendingDisable) {
        StopPort(portId); // event 4
    } else if (item->portObjectId.load() != 0 || item->phoneObjectId.load() != 0) {
        // A disabled port keeps its components (and its peer's connection): released without an
        // event, since the port goes.
        releasePortComponents(portId, *item);
    }
}

// The incoming ports' upkeep

DWORD CTovikPortConfig::tendIncomingTcpPorts(AcceptContext& context)
{
    using Clock = AcceptContext::Clock;
    const auto limit = std::chrono::milliseconds(m_gonePortLimitMs.load());
    const auto interval =
        std::clamp<std::chrono::milliseconds>(limit / 4, std::chrono::milliseconds(10), std::chrono::seconds(15));
    const Clock::time_point at = Clock::now();
    if (at >= context.nextLook) {
        context.nextLook = at + interval;
        std::vector<SHORT> incoming;
        {
            CriticalSectionWrapper::Hold hold(m_portMapLock);
            for (const auto& entry : m_endpoints) {
                incoming.push_back(entry.second);
            }
        }
        // Only the ports still without their peer keep their time; the others start again.
        std::map<SHORT, Clock::time_point> stillGone;
        for (const SHORT id : incoming) {
            if (tcpPeerConnected(id)) {
                continue;
            }
            const auto seen = context.goneSince.find(id);
            const Clock::time_point since = seen != context.goneSince.end() ? seen->second : at;
            if (at - since >= limit) {
                reclaimTcpPort(id, at - since);
            } else {
                stillGone.emplace(id, since);
            }
        }
        context.goneSince = std::move(stillGone);
        m_tcpRefusals.flush(at);
    }
    return static_cast<DWORD>(
        std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(context.nextLook - at).count()));
}

bool CTovikPortConfig::tcpPeerConnected(SHORT portId)
{
    return tcpClientState(tcpClientOf(portId)) == TcpServer::clientConnected;
}

bool CTovikPortConfig::reclaimTcpPort(SHORT portId, std::chrono::steady_clock::duration gone, bool forNewPeer)
{
    {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        // A switch-off under way removes the incoming ports itself.
        const bool incoming = std::any_of(m_endpoints.begin(), m_endpoints.end(),
                                          [portId](const auto& entry) { return entry.second == portId; });
        if (m_tcpRunning == 0 || m_tcpSwitchingOff || !incoming) {
            return false;
        }
    }
    const std::string name = portNameText(*this, portId);
    stopIncomingPort(portId);
    if (FAILED(ErasePort(portId))) { // event 6; the endpoint goes with it
        return false;
    }
    traceAndLog("TOVIK Server: TCP port " + name + " removed: its peer has been gone for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(gone).count()) + " s" +
                (forNewPeer ? "; a new peer takes its place" : ""));
    return true;
}

bool CTovikPortConfig::makeRoomForTcpPeer(AcceptContext& context)
{
    using Clock = AcceptContext::Clock;
    std::vector<SHORT> incoming;
    {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        for (const auto& entry : m_endpoints) {
            incoming.push_back(entry.second);
        }
    }
    // A port found without its peer now went after the last look: it has been gone the least
    // of those seen gone before it, and it is recorded from now.
    const Clock::time_point at = Clock::now();
    std::optional<std::pair<Clock::time_point, SHORT>> longest;
    for (const SHORT id : incoming) {
        if (tcpPeerConnected(id)) {
            context.goneSince.erase(id);
            continue;
        }
        const Clock::time_point since = context.goneSince.try_emplace(id, at).first->second;
        if (!longest || since < longest->first) {
            longest.emplace(since, id);
        }
    }
    if (!longest || !reclaimTcpPort(longest->second, at - longest->first, true)) {
        return false;
    }
    context.goneSince.erase(longest->second);
    return true;
}

void CTovikPortConfig::setTcpPeerWatchForTest(const TcpPeerWatch& watch)
{
    m_peerIdleS = watch.idleS;
    m_peerIntervalS = watch.intervalS;
    m_peerProbes = watch.count;
    m_peerUserTimeoutMs = watch.userTimeoutMs;
}

void CTovikPortConfig::watchTcpPeer(int fd) const
{
    // Each option only makes a lost peer known sooner: a socket that takes none is served as it is.
    const int on = 1;
    const int idle = m_peerIdleS.load();
    const int interval = m_peerIntervalS.load();
    const int probes = m_peerProbes.load();
    const int userTimeout = m_peerUserTimeoutMs.load();
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

// The accept thread

bool CTovikPortConfig::StartTcpAcceptThread()
{
    platform::LockGuard guard(m_acceptLock);
    if (m_acceptThread || !m_tcpServer) {
        return false;
    }
    auto* context = new AcceptContext{this, m_tcpServer, {}, {}};
    static_cast<ITovikComponent*>(this)->AddRef(); // the thread's, given back as it ends
    unsigned threadId = 0;
    const uintptr_t thread =
        platform::beginThreadEx(nullptr, 0, &CTovikPortConfig::TcpAcceptThread, context, 0, &threadId);
    if (thread == 0) {
        delete context;
        static_cast<ITovikComponent*>(this)->Release();
        traceAndLog("TOVIK Server: the TCP accept thread cannot start");
        return false;
    }
    m_acceptThread.reset(reinterpret_cast<HANDLE>(thread));
    m_acceptThreadId = threadId;
    return true;
}

void CTovikPortConfig::StopTcpAcceptThread()
{
    platform::UniqueHandle thread;
    unsigned threadId = 0;
    std::shared_ptr<CDiagTCPServer> server;
    {
        platform::LockGuard guard(m_acceptLock);
        thread = std::move(m_acceptThread);
        threadId = std::exchange(m_acceptThreadId, 0u);
    }
    if (!thread) {
        return;
    }
    {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        server = m_tcpServer;
    }
    if (WaitForSingleObject(thread.get(), 0) == WAIT_TIMEOUT) {
        if (server) {
            server->abort(); // sticky: the thread ends at its next accept whatever happens here
        }
        if (threadId == GetCurrentThreadId()) {
            traceAndLog("TOVIK Server: the TCP accept thread stops itself; it ends after this iteration");
        } else if (WaitForSingleObject(thread.get(), m_acceptStopLimitMs.load()) != WAIT_OBJECT_0) {
            traceAndLog("TOVIK Server: the TCP accept thread " + std::to_string(threadId) + " did not end within " +
                        std::to_string(m_acceptStopLimitMs.load()) + " ms; it ends by itself");
        }
    }
}

unsigned CTovikPortConfig::TcpAcceptThread(void* context)
{
    const std::unique_ptr<AcceptContext> held(static_cast<AcceptContext*>(context));
    CTovikPortConfig& config = *held->config;
    CDiagTCPServer& server = *held->server;
    uint32_t failures = 0;
    for (;;) {
        try {
            if (config.m_beforeAccept) {
                config.m_beforeAccept();
            }
            const DWORD untilNextLook = config.tendIncomingTcpPorts(*held);
            std::unique_ptr<CClientConnection> connection = server.accept(untilNextLook);
            if (!connection) {
                continue; // time to look at the incoming ports
            }
            if (connection->isInvalid()) {
                break; // aborted
            }
            failures = 0;
            config.serveTcpConnection(*held, std::move(connection));
            continue;
        } catch (const CWinSockExcp& e) {
            traceAndLog("TOVIK Server: TCP accept failed: kind " + std::to_string(e.kind) + ", error " +
                        std::to_string(e.error) + " (" + e.file + ":" + std::to_string(e.line) + ")");
        } catch (const std::exception& e) {
            traceAndLog("TOVIK Server: TCP connection failed: " + platform::withoutLineBreak(e.what()));
        } catch (...) {
            traceAndLog("TOVIK Server: TCP connection failed");
        }
        // Failures in a row wait 10, 20, 40 ... ms, at most about 1 s; the abort ends the wait.
        const DWORD pause = std::min<DWORD>(longestAcceptBackoffMs, 10u << std::min<uint32_t>(failures, 7u));
        ++failures;
        if (server.waitForAbort(pause)) {
            break;
        }
    }
    static_cast<ITovikComponent*>(&config)->Release();
    return 0;
}

void CTovikPortConfig::serveTcpConnection(AcceptContext& context, std::unique_ptr<CClientConnection> connection)
{
    CDiagTCPServer& server = *context.server;
    const CClientEndpointInfo peer = connection->getPeerEndpoint();
    TcpServer::ConnectionFacts facts;
    facts.peerAddress = peer.GetAddress();
    LONG namingMode = 0;
    uint32_t nameNumber = 0;
    {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        namingMode = m_tcpNamingMode;
        facts.listening = m_tcpRunning != 0;
        nameNumber = m_incomingName;
        facts.incomingPorts = m_endpoints.size();
        facts.incomingPortLimit = m_tcpPortLimit;
    }
    const uint64_t key = TcpNaming::namingKey(peer.GetAddress(), peer.GetPort(), namingMode);
    SHORT portId = 0;
    Com::Ref<ITcpClientPort> client;
    if (facts.peerAddress != 0 && FindPortByEndpoint(key, &portId)) {
        client = tcpClientOf(portId);
        facts.peerHasPort = true;
        facts.clientState = tcpClientState(client);
        facts.keyOfOneConnection = TcpNaming::keyOfOneConnection(key);
        facts.portName = portNameText(*this, portId);
    }
    const TcpServer::Admission admission = TcpServer::admitConnection(facts);
    const SOCKET socket = connection->getSocket();
    if (admission.verdict != TcpServer::Admission::Verdict::close) {
        watchTcpPeer(static_cast<int>(socket));
    }
    switch (admission.verdict) {
    case TcpServer::Admission::Verdict::close: server.closeConnection(std::move(connection)); return;
    case TcpServer::Admission::Verdict::reattach:
        if (SUCCEEDED(client->AttachReconnectedSocket(socket))) {
            context.goneSince.erase(portId);
            return; // the component owns the socket now
        }
        break;
    case TcpServer::Admission::Verdict::refuse: break;
    case TcpServer::Admission::Verdict::newPortIfRoom:
        if (!makeRoomForTcpPeer(context)) {
            break; // every incoming port has its peer: a new peer beyond the bound gets none
        }
        [[fallthrough]];
    case TcpServer::Admission::Verdict::newPort:
        makeIncomingTcpPort(server, std::move(connection), key, nameNumber);
        return;
    }
    m_tcpRefusals.refused(peer.GetAddress(), peer.GetPort(), admission.why, std::chrono::steady_clock::now());
    server.closeConnection(std::move(connection));
}

void CTovikPortConfig::makeIncomingTcpPort(CDiagTCPServer& server, std::unique_ptr<CClientConnection> connection,
                                           uint64_t key, uint32_t nameNumber)
{
    const SOCKET socket = connection->getSocket();
    SHORT id = 0;
    bool ownershipPassed = false;
    if (SUCCEEDED(AddTcpPort(socket, comPortName(nameNumber), &id, &ownershipPassed))) {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        if (m_tcpRunning != 0) {
            if (m_incomingName == nameNumber) {
                ++m_incomingName;
            }
            RememberEndpoint(key, id); // under the same hold: a switch-off finds it
            return;
        }
        // Switched off while the port was made (after its wait for this thread gave up): the
        // port goes as the switch-off's ports went.
        StopPort(id);
        hold.unlock();
        ErasePort(id);
        return;
    }
    // The name stays for the next connection; the socket is closed by whoever owns it.
    if (!ownershipPassed) {
        server.closeConnection(std::move(connection));
    }
}

// TCP ports

HRESULT CTovikPortConfig::AddTcpPort(SOCKET socket, const std::u16string& name, SHORT* id, bool* ownershipPassed)
{
    if (ownershipPassed != nullptr) {
        *ownershipPassed = false;
    }
    return guardedComCall([&]() -> HRESULT {
        const ActingForServer server; // the port's components are the server's, whoever asked
        const CComBSTR portName(name);
        SHORT existing = 0;
        if (SUCCEEDED(GetPortIdByPortName(portName, &existing))) {
            return E_FAIL;
        }
        const SHORT newId = NextPortId();
        if (id != nullptr) {
            *id = newId;
        }
        if (newId <= 0) {
            return E_FAIL;
        }
        Rc::Pointer<ItemPortConfig> item = Rc::Heap<ItemPortConfig>::create();
        item->portId = newId;
        item->rate = 0;
        item->physicalName = portName;
        item->label = portName;
        item->socket = static_cast<int32_t>(socket);
        HRESULT hr = StorePortItem(item, newId);
        if (FAILED(hr)) {
            return hr;
        }
        // Whatever fails from here takes out what was made: the components, the phone map's
        // entry and the item, so that the name is free for the next connection.
        platform::ScopeExit undo([this, &made = *item, newId] {
            RemoveServerComponentOf(made.phoneObjectId);
            RemoveServerComponentOf(made.portObjectId);
            {
                CriticalSectionWrapper::Hold hold(m_portMapLock);
                m_phones.erase(newId);
            }
            RemovePortItem(newId);
        });

        if (!FindPortItem(newId)) {
            return E_FAIL;
        }
        const Com::Ref<ITovikServerFactory> factory = serverModule.GetFactory();
        if (!factory) {
            return E_FAIL;
        }
        Com::Ref<ITovikComponent> client;
        SHORT objectId = 0;
        if (FAILED(factory->CreateComponent(CComBSTR(tcpClientProgId), newId, &objectId, &client)) || !client) {
            return E_FAIL;
        }
        item->portObjectId.store(objectId);
        Com::Ref<ITcpClientPort> tcpClient;
        if (!(tcpClient = Com::query<ITcpClientPort>(client.get()))) {
            return E_FAIL;
        }
        Com::Ref<IPortIdentity> identity;
        if ((identity = Com::query<IPortIdentity>(client.get()))) {
            identity->SetPortId(newId);
        }
        AdviseCookieEvents(newId, client.get());
        hr = tcpClient->AttachSocket(socket, portName);
        if (FAILED(hr)) {
            return hr; // refused: the socket is still the caller's
        }
        if (ownershipPassed != nullptr) {
            *ownershipPassed = true;
        }
        Com::Ref<ITovikComponent> phone;
        objectId = 0;
        hr = factory->CreateComponent(CComBSTR(tcpPhoneProgId), newId, &objectId, &phone);
        if (FAILED(hr) || !phone) {
            return FAILED(hr) ? hr : E_FAIL;
        }
        item->phoneObjectId.store(objectId);
        phone->Start();
        client->Start();
        {
            CriticalSectionWrapper::Hold hold(m_portMapLock);
            m_phones[newId] = phone;
        }
        hr = ConnectPhoneToPort(client.get(), phone.get());
        if (FAILED(hr)) {
            return hr;
        }
        item->state.store(portConfigRunning);
        undo.dismiss();
        requestEvent(serverEventUpdatePortStatus, newId);
        return hr;
    });
}

// Outgoing connections

namespace {

// The longest an outgoing connection waits for its peer (a caller's call deadline may be nearer).
constexpr std::chrono::milliseconds outgoingConnectLimit{10000};

// Connects the socket within `limit`: 0, or the Windows Sockets error (WSAETIMEDOUT when the
// peer did not answer in time). The socket is blocking again afterwards.
int connectWithin(int fd, const sockaddr_in& address, std::chrono::milliseconds limit)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return platform::currentWsaError();
    }
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            return platform::currentWsaError();
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                return WSAETIMEDOUT;
            }
            pollfd watched{fd, POLLOUT, 0};
            const int ready = ::poll(&watched, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
            if (ready > 0) {
                break;
            }
            if (ready < 0 && errno != EINTR) {
                return platform::currentWsaError();
            }
        }
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return platform::currentWsaError();
        }
        if (error != 0) {
            return platform::wsaErrorFromErrno(error);
        }
    }
    if (::fcntl(fd, F_SETFL, flags) != 0) {
        return platform::currentWsaError();
    }
    return 0;
}

} // namespace

uint32_t CTovikPortConfig::reserveOutgoingName()
{
    platform::LockGuard guard(m_outgoingLock);
    uint32_t number = m_outgoingName;
    while (m_outgoingReserved.count(number) != 0) {
        ++number;
    }
    m_outgoingReserved.insert(number);
    return number;
}

void CTovikPortConfig::releaseOutgoingName(uint32_t number, bool used)
{
    platform::LockGuard guard(m_outgoingLock);
    m_outgoingReserved.erase(number);
    if (used && number >= m_outgoingName) {
        m_outgoingName = number + 1;
    }
}

HRESULT CTovikPortConfig::StartOutgoingDiagConnection(BSTR serverIp, SHORT ipPort, SHORT* pNewZelkPortId)
{
    return guardedComCall([&]() -> HRESULT {
        // Closed on every failure unless the TCP client component took it.
        platform::UniqueFd owned(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
        if (!owned) {
            return socketFailure(platform::currentWsaError());
        }
        const int created = owned.get();
        // The name is this call's from before the connect until the port has it (or the call
        // failed, which frees it): two calls at once never try one name.
        const uint32_t reservedName = reserveOutgoingName();
        bool nameUsed = false;
        const platform::ScopeExit reserved([&] { releaseOutgoingName(reservedName, nameUsed); });

        std::string host;
        try {
            host = Lang::narrowString(serverIp);
        } catch (const std::invalid_argument&) {
            return E_INVALIDARG; // not text
        }
        // IPv4 only: a name that resolves to IPv6 first must not make a connection elsewhere.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* resolved = nullptr;
        if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &resolved) != 0 || resolved == nullptr) {
            return E_INVALIDARG;
        }
        sockaddr_in address{};
        const bool ipv4 = resolved->ai_family == AF_INET && resolved->ai_addr != nullptr &&
                          resolved->ai_addrlen >= sizeof(sockaddr_in);
        if (ipv4) {
            address = *reinterpret_cast<const sockaddr_in*>(resolved->ai_addr);
        }
        ::freeaddrinfo(resolved);
        if (!ipv4) {
            return E_INVALIDARG;
        }
        address.sin_port = htons(static_cast<uint16_t>(ipPort));
        // At most the limit, or what is left of the caller's call deadline when that is nearer.
        std::chrono::milliseconds limit = outgoingConnectLimit;
        if (const auto deadline = Com::Rpc::CallDeadline::current()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            limit = std::max(std::chrono::milliseconds(0), std::min(limit, left));
        }
        if (const int error = connectWithin(created, address, limit); error != 0) {
            return socketFailure(error);
        }
        watchTcpPeer(created);
        SHORT id = 0;
        bool ownershipPassed = false;
        const HRESULT hr = AddTcpPort(static_cast<SOCKET>(created), comPortName(reservedName), &id, &ownershipPassed);
        if (ownershipPassed) {
            (void)owned.release(); // the TCP client component's now
        }
        if (FAILED(hr)) {
            return hr;
        }
        if (pNewZelkPortId != nullptr) {
            *pNewZelkPortId = id;
        }
        nameUsed = true;
        return hr;
    });
}
