/*
 * Hands an already connected TCP socket to the inherited packet channel and reports whether that
 * connection is up. Both attach calls hold m_attachLock, check m_given, validate with
 * connectedStream, tune the descriptor and only then call serve, so a refused socket has not been
 * altered. AttachSocket has to succeed first, and m_given then stays true, so later connections
 * come in through AttachReconnectedSocket. PortOpen and get_State read the channel's state without
 * that lock.
 */
#include "TovikTCPClient.h"

#include "packet/ComponentLibrary.h"

#include "win32/Errors.h"
#include "win32/sync/Lock.h"

#include <climits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Zelk::Outside {

namespace {

// The descriptor of a connected stream socket, or -1.
int connectedStream(SOCKET socket)
{
    // Tested before the cast: an all-ones SOCKET is above INT_MAX and is refused here instead of
    // being narrowed to a negative descriptor.
    if (socket > static_cast<SOCKET>(INT_MAX)) {
        return -1;
    }
    const int fd = static_cast<int>(socket);
    int type = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
        return -1;
    }
    // A listening socket is SOCK_STREAM too and passes the check above; having no peer, it fails
    // getpeername.
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
        return -1;
    }
    return fd;
}

void tune(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // fails harmlessly on a local socket
}

} // namespace

HRESULT CTovikTCPClient::get_Name(BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = SysAllocString(u"Tovik TCP Client");
    return *pVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTovikTCPClient::PortOpen(BSTR)
{
    return m_channel.state() == PacketChannel::State::Open ? S_OK : HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
}

HRESULT CTovikTCPClient::get_PortRate(LONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = m_rate.load();
    return S_OK;
}

HRESULT CTovikTCPClient::put_PortRate(LONG newVal)
{
    m_rate.store(newVal);
    return S_OK;
}

HRESULT CTovikTCPClient::get_IsUSBPort(LONG* pIsUSB)
{
    if (pIsUSB == nullptr) {
        return E_POINTER;
    }
    *pIsUSB = 0;
    return S_OK;
}

HRESULT CTovikTCPClient::AttachSocket(SOCKET socket, BSTR PortName)
{
    platform::LockGuard guard(m_attachLock);
    if (m_given.load()) {
        return E_UNEXPECTED;
    }
    const int fd = connectedStream(socket);
    if (fd < 0) {
        return E_INVALIDARG;
    }
    tune(fd);
    m_given.store(true);
    serve(fd, PortName != nullptr ? std::u16string(PortName) : std::u16string());
    return S_OK;
}

HRESULT CTovikTCPClient::AttachReconnectedSocket(SOCKET socket)
{
    platform::LockGuard guard(m_attachLock);
    if (!m_given.load()) {
        return E_UNEXPECTED;
    }
    const int fd = connectedStream(socket);
    if (fd < 0) {
        return E_INVALIDARG;
    }
    tune(fd);
    serve(fd, portName()); // closes the connection held before
    return S_OK;
}

HRESULT CTovikTCPClient::get_State(LONG* pState)
{
    if (pState == nullptr) {
        return E_POINTER;
    }
    // The channel only tells open from not open, so m_given is what separates 0 (nothing attached
    // yet) from 2 (connection gone).
    if (!m_given.load()) {
        *pState = 0;
    } else {
        *pState = m_channel.state() == PacketChannel::State::Open ? 1 : 2;
    }
    return S_OK;
}

} // namespace Zelk::Outside

ZELK_COMPONENT_LIBRARY(Zelk::Outside::CTovikTCPClient, CLSID_TovikTCPClient, "Brevanta.TovikTCPClient.1",
                       "TovikTCPClient Class")
