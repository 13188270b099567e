// The interfaces of the outside configuration agent, which the server creates for the
// configuration program. Only the methods the program calls are named; the slots before them
// are placeholders (Placeholders.h), so that the named ones keep their numbers.
#pragma once

#include "contract/Placeholders.h"
#include "contract/TovikServerLib.h"

// Placeholders 2 to 9, after a named method 1.
#define ZELK_CONTRACT_PLACEHOLDERS_2_9(M)                                                                              \
    M(Placeholder2)                                                                                                    \
    M(Placeholder3) M(Placeholder4) M(Placeholder5) M(Placeholder6) M(Placeholder7) M(Placeholder8) M(Placeholder9)

// Counts of what the server holds: methods 16, 18 and 22 (slots 18, 20 and 24). Method 1 (slot
// 3) is ours: the server the agent works for, through which the list controls reach its
// registry, port configuration and events.
struct IConfigAgent : IUnknown {
    virtual HRESULT GetServer(ITovikServer** ppServer) = 0;
    ZELK_CONTRACT_PLACEHOLDERS_2_9(ZELK_CONTRACT_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D5(ZELK_CONTRACT_PLACEHOLDER, 1)
    virtual HRESULT get_ClientCount(SHORT* pCount) = 0;
    ZELK_CONTRACT_PLACEHOLDER(Placeholder17)
    virtual HRESULT get_PortCount(SHORT* pCount) = 0;
    ZELK_CONTRACT_PLACEHOLDER(Placeholder19)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder20)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder21)
    virtual HRESULT get_ActivePhoneCount(SHORT* pCount) = 0;

protected:
    ~IConfigAgent() = default;
};
inline constexpr IID IID_IConfigAgent = Com::guidFromText("{73E704F9-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(IConfigAgent, IID_IConfigAgent);

#define ZELK_RPC_ICONFIGAGENT(M)                                                                                       \
    M(GetServer, Out<ITovikServer*>)                                                                                   \
    ZELK_CONTRACT_PLACEHOLDERS_2_9(M)                                                                                  \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D5(M, 1)                                                                             \
    M(get_ClientCount, Out<SHORT>)                                                                                     \
    M(Placeholder17)                                                                                                   \
    M(get_PortCount, Out<SHORT>) M(Placeholder19) M(Placeholder20) M(Placeholder21) M(get_ActivePhoneCount, Out<SHORT>)
ZELK_RPC_INTERFACE(IConfigAgent, ZELK_RPC_ICONFIGAGENT);

// The server's TCP listener for diagnostic clients, methods 36 to 50 (slots 38 to 52). Mode:
// 0 not accepting, 1 own address and system port, 2 own address and given port, 3 given
// address and system port, 4 given address and given port. Naming mode: how connections
// become ports, 0 by client address only, 1 by address and port.
struct IIpServerConfig : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_CONTRACT_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONTRACT_PLACEHOLDER, 1)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONTRACT_PLACEHOLDER, 2)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D5(ZELK_CONTRACT_PLACEHOLDER, 3)
    virtual HRESULT get_TcpIpServerEnabled(LONG* pEnabled) = 0;
    // Nonzero: listen on the machine's own address with the requested port; zero: stop.
    virtual HRESULT put_TcpIpServerEnabled(LONG newVal) = 0;
    virtual HRESULT get_TcpIpServerPort(ULONG* pPort) = 0;
    virtual HRESULT put_TcpIpServerPort(ULONG newVal) = 0;
    virtual HRESULT get_TcpIpServerAddress(BSTR* pAddress) = 0;
    virtual HRESULT get_TcpIpServerActualPort(ULONG* pPort) = 0;
    virtual HRESULT get_TcpIpServerName(BSTR* pName) = 0;
    // Listens on the given address text with the given port text ("0": system-assigned).
    virtual HRESULT StartTcpIpServerOnAddress(BSTR address, BSTR port) = 0;
    ZELK_CONTRACT_PLACEHOLDER(Placeholder44)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder45)
    virtual HRESULT get_TcpIpServerMode(LONG* pMode) = 0;
    ZELK_CONTRACT_PLACEHOLDER(Placeholder47)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder48)
    virtual HRESULT get_TcpIpPortNamingMode(LONG* pMode) = 0;
    virtual HRESULT put_TcpIpPortNamingMode(LONG newVal) = 0;

protected:
    ~IIpServerConfig() = default;
};
inline constexpr IID IID_IIpServerConfig = Com::guidFromText("{E0A93E62-10DD-4526-B019-EE0F5D31324A}");
ZELK_INTERFACE_ID(IIpServerConfig, IID_IIpServerConfig);

#define ZELK_RPC_IIPSERVERCONFIG(M)                                                                                    \
    ZELK_CONTRACT_PLACEHOLDERS_1_9(M)                                                                                  \
    ZELK_CONTRACT_PLACEHOLDERS_TENS(M, 1)                                                                              \
    ZELK_CONTRACT_PLACEHOLDERS_TENS(M, 2)                                                                              \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D5(M, 3)                                                                             \
    M(get_TcpIpServerEnabled, Out<LONG>)                                                                               \
    M(put_TcpIpServerEnabled, In<LONG>)                                                                                \
    M(get_TcpIpServerPort, Out<ULONG>)                                                                                 \
    M(put_TcpIpServerPort, In<ULONG>)                                                                                  \
    M(get_TcpIpServerAddress, Out<BSTR>)                                                                               \
    M(get_TcpIpServerActualPort, Out<ULONG>)                                                                           \
    M(get_TcpIpServerName, Out<BSTR>)                                                                                  \
    M(StartTcpIpServerOnAddress, In<BSTR>, In<BSTR>)                                                                   \
    M(Placeholder44)                                                                                                   \
    M(Placeholder45)                                                                                                   \
    M(get_TcpIpServerMode, Out<LONG>)                                                                                  \
    M(Placeholder47)                                                                                                   \
    M(Placeholder48)                                                                                                   \
    M(get_TcpIpPortNamingMode, Out<LONG>)                                                                              \
    M(put_TcpIpPortNamingMode, In<LONG>)
ZELK_RPC_INTERFACE(IIpServerConfig, ZELK_RPC_IIPSERVERCONFIG);
