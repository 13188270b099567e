// CTovikPortConfig: the TCP ports. A connection the accept thread takes is judged by the refusal
// policy (TcpServer/TcpAdmission.h) and becomes a port (AddTcpPort) or goes back to its peer's
// port; the accept thread looks after its incoming ports, removing those whose peer has gone.
#include "TovikPortConfig.h"

#include "TovikPortConfigParts.h"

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
#include "win32/Unique.h"
#include "win32/process/Thread.h"
#include "win32/text/SystemMessage.h"
#include "win32/text/SystemText.h"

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

using TovikPortConfigParts::ansiText;
using TovikPortConfigParts::comPortName;
using TovikPortConfigParts::traceAndLog;
using Zelk::Threading::CriticalSectionWrapper;

namespace {

constexpr const char16_t* tcpClientProgId = u"Brevanta.TovikTCPClient.1";
constexpr const char16_t* tcpPhoneProgId = u"Brevanta.TovikPhone.1";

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

        hr = makeTcpPortComponents(*item, socket, portName, ownershipPassed);
        if (FAILED(hr)) {
            return hr;
        }
        item->state.store(portConfigRunning);
        undo.dismiss();
        requestEvent(serverEventUpdatePortStatus, newId);
        return hr;
    });
}

HRESULT CTovikPortConfig::makeTcpPortComponents(ItemPortConfig& item, SOCKET socket, const CComBSTR& portName,
                                                bool* ownershipPassed)
{
    const SHORT portId = item.portId;
    if (!FindPortItem(portId)) {
        return E_FAIL;
    }
    const Com::Ref<ITovikServerFactory> factory = serverModule.GetFactory();
    if (!factory) {
        return E_FAIL;
    }
    Com::Ref<ITovikComponent> client;
    SHORT objectId = 0;
    if (FAILED(factory->CreateComponent(CComBSTR(tcpClientProgId), portId, &objectId, &client)) || !client) {
        return E_FAIL;
    }
    item.portObjectId.store(objectId);
    Com::Ref<ITcpClientPort> tcpClient;
    if (!(tcpClient = Com::query<ITcpClientPort>(client.get()))) {
        return E_FAIL;
    }
    Com::Ref<IPortIdentity> identity;
    if ((identity = Com::query<IPortIdentity>(client.get()))) {
        identity->SetPortId(portId);
    }
    AdviseCookieEvents(portId, client.get());
    HRESULT hr = tcpClient->AttachSocket(socket, portName);
    if (FAILED(hr)) {
        return hr; // refused: the socket is still the caller's
    }
    if (ownershipPassed != nullptr) {
        *ownershipPassed = true;
    }
    Com::Ref<ITovikComponent> phone;
    objectId = 0;
    hr = factory->CreateComponent(CComBSTR(tcpPhoneProgId), portId, &objectId, &phone);
    if (FAILED(hr) || !phone) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    item.phoneObjectId.store(objectId);
    phone->Start();
    client->Start();
    {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        m_phones[portId] = phone;
    }
    return ConnectPhoneToPort(client.get(), phone.get());
}
