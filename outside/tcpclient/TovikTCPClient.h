// The TCP client component "Brevanta.TovikTCPClient.1": a port component (PortComponent.h) on a
// connected TCP socket that the server accepted.
//
// ITcpClientPort method 24 (AttachSocket) takes the connection and the port name, method 25
// (AttachReconnectedSocket) a new connection of the same peer, replacing the one held (lost or
// not). Each takes ownership of the socket only when it succeeds: on failure the socket stays
// the caller's and the component never closes it. An owned socket is closed exactly once: as
// soon as its connection is lost (the peer sees our end close), at Stop, at destruction, or when
// method 25 replaces it. A socket is a descriptor (0 is valid, -1
// none); one that is not a connected stream socket gives E_INVALIDARG, method 24 on a component
// that has a connection already E_UNEXPECTED, method 25 before any method 24 E_UNEXPECTED. The
// component takes a socket in either blocking mode and sets what it needs; every send uses
// MSG_NOSIGNAL, so a peer that left gives an error, never SIGPIPE.
//
// State (method 28): 0 no connection given yet, 1 connected, 2 the connection was lost (or
// closed) and a new one is accepted.
//
// ITovikPort: PortOpen answers S_OK while connected (the connection comes through method 24),
// ERROR_DEVICE_NOT_CONNECTED otherwise; the rate is kept and means nothing; the port is never a
// USB port; PortReset does nothing. IPortPresence method 24 answers S_OK with nothing to do.
#pragma once

#include "packet/PortComponent.h"
#include "win32/sync/Lock.h"

#include <atomic>

namespace Zelk::Outside {

class CTovikTCPClient : public CPortComponent<CTovikTCPClient, &CLSID_TovikTCPClient>, public ITcpClientPort {
public:
    BEGIN_COM_MAP(CTovikTCPClient)
    ZELK_PORT_COMPONENT_ENTRIES()
    COM_INTERFACE_ENTRY(ITcpClientPort)
    END_COM_MAP()
    ZELK_PORT_COMPONENT_CONNECTION_POINTS(CTovikTCPClient)

    HRESULT get_Name(BSTR* pVal) override;

    // ITovikPort
    HRESULT PortOpen(BSTR bstrPortName) override;
    HRESULT PortReset() override { return S_OK; }
    HRESULT get_PortRate(LONG* pVal) override;
    HRESULT put_PortRate(LONG newVal) override;
    HRESULT get_IsUSBPort(LONG* pIsUSB) override;

    // IPortPresence
    HRESULT DeviceSeenAgain() override { return S_OK; }

    // ITcpClientPort
    HRESULT AttachSocket(SOCKET socket, BSTR PortName) override;
    HRESULT AttachReconnectedSocket(SOCKET socket) override;
    HRESULT get_State(LONG* pState) override;

    // The placeholder slots of ITcpClientPort (and of the port interfaces: the same names).
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_PLACEHOLDER_IMPL)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_PLACEHOLDER_IMPL, 1)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(ZELK_PLACEHOLDER_IMPL, 2)
    ZELK_PLACEHOLDER_IMPL(Placeholder26)
    ZELK_PLACEHOLDER_IMPL(Placeholder27)

private:
    platform::Lock m_attachLock{"m_attachLock (TovikTCPClient.h)"}; // one attach at a time
    std::atomic<bool> m_given{false};
    std::atomic<LONG> m_rate{115200};
};

} // namespace Zelk::Outside
