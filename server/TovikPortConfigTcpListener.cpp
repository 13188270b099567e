// CTovikPortConfig: the TCP diagnostic server's listener: the listener's methods of
// ITovikPortConfig3, its saved parameters and the accept thread. The TCP ports the thread makes
// are in TovikPortConfigTcpPorts.cpp, the outgoing connections in TovikPortConfigTcpOutgoing.cpp.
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
using TovikPortConfigParts::traceAndLog;
using Zelk::Threading::CriticalSectionWrapper;

namespace {

using Settings = Zelk::Settings::Server;

constexpr uint32_t firstIncomingName = 30001;
// The incoming ports that the listener keeps at most, unless the server's key says otherwise.
constexpr uint32_t defaultIncomingPortLimit = 64;
constexpr const char* incomingPortLimitValue = "MaxIncomingTcpPorts";
// The longest pause after repeated failed accepts.
constexpr DWORD longestAcceptBackoffMs = 1000;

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
