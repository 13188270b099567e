// CTovikPortConfig: the outgoing TCP connections (StartOutgoingDiagConnection): a connection made
// to a peer within a time limit, then a port of its own (AddTcpPort).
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

using TovikPortConfigParts::comPortName;

namespace {

// A Windows Sockets error as the outgoing connection answers it.
HRESULT socketFailure(int error)
{
    return static_cast<HRESULT>(static_cast<uint32_t>(error) | 0x80000000u);
}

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

// The IPv4 address of a host name or dotted address, with the port: S_OK, or E_INVALIDARG for text
// that names no host with an IPv4 address. IPv4 only: a name that resolves to IPv6 first must not
// make a connection elsewhere.
HRESULT resolveIPv4(BSTR host, SHORT port, sockaddr_in& address)
{
    std::string name;
    try {
        name = Lang::narrowString(host);
    } catch (const std::invalid_argument&) {
        return E_INVALIDARG; // not text
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* resolved = nullptr;
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &resolved) != 0 || resolved == nullptr) {
        return E_INVALIDARG;
    }
    const bool ipv4 =
        resolved->ai_family == AF_INET && resolved->ai_addr != nullptr && resolved->ai_addrlen >= sizeof(sockaddr_in);
    if (ipv4) {
        address = *reinterpret_cast<const sockaddr_in*>(resolved->ai_addr);
    }
    ::freeaddrinfo(resolved);
    if (!ipv4) {
        return E_INVALIDARG;
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    return S_OK;
}

// How long a connection may wait for its peer: at most the limit, or what is left of the caller's
// call deadline when that is nearer.
std::chrono::milliseconds connectLimit()
{
    std::chrono::milliseconds limit = outgoingConnectLimit;
    if (const auto deadline = Com::Rpc::CallDeadline::current()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        limit = std::max(std::chrono::milliseconds(0), std::min(limit, left));
    }
    return limit;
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

        sockaddr_in address{};
        if (const HRESULT resolved = resolveIPv4(serverIp, ipPort, address); FAILED(resolved)) {
            return resolved;
        }
        if (const int error = connectWithin(created, address, connectLimit()); error != 0) {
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
