// The interfaces of the server's classes that the type library does not hold: the server
// object's test interface and its run's identity, and the port configuration's third interface
// (its TCP diagnostic server and the calls forwarded to a port's extension).
#pragma once

#include "contract/TovikServerLib.h"

// The server object's test interface. Test takes a VARIANT holding an array of VARIANTs whose
// first element is the phone object (IUnknown); GetTestParameters answers that array's shape.
struct IZelkTestableComponent : IUnknown {
    virtual HRESULT Test(VARIANT parameters) = 0;
    virtual HRESULT GetTestParameters(VARIANT* parameters) = 0;

protected:
    ~IZelkTestableComponent() = default;
};
inline constexpr IID IID_IZelkTestableComponent = Com::guidFromText("{23DE6704-A89C-4B42-92FB-CD13CAD71310}");
ZELK_INTERFACE_ID(IZelkTestableComponent, IID_IZelkTestableComponent);

#define ZELK_RPC_IZELKTESTABLECOMPONENT(M)                                                                             \
    M(Test, In<VARIANT>)                                                                                               \
    M(GetTestParameters, Out<VARIANT>)
ZELK_RPC_INTERFACE(IZelkTestableComponent, ZELK_RPC_IZELKTESTABLECOMPONENT);

// The identity of the server's run, on the server object: a GUID that the server process makes
// when it starts and that no other run shares. A client keeps it with its registration, so that
// it never unregisters from a later run, which gives the same ids to other components.
struct IZelkServerRun : IUnknown {
    virtual HRESULT GetStartId(GUID* startId) = 0;

protected:
    ~IZelkServerRun() = default;
};
inline constexpr IID IID_IZelkServerRun = Com::guidFromText("{8C15B200-C888-416F-968C-AA0D242FA9FA}");
ZELK_INTERFACE_ID(IZelkServerRun, IID_IZelkServerRun);

#define ZELK_RPC_IZELKSERVERRUN(M) M(GetStartId, Out<GUID>)
ZELK_RPC_INTERFACE(IZelkServerRun, ZELK_RPC_IZELKSERVERRUN);

// Methods 27 to 39, after the 26 of ITovikPortConfig2.
struct ITovikPortConfig3 : ITovikPortConfig2 {
    virtual HRESULT get_TcpIpServerEnabled(LONG* pEnabled) = 0;
    virtual HRESULT put_TcpIpServerEnabled(LONG newVal) = 0;
    virtual HRESULT get_TcpIpServerPort(LONG* pPort) = 0;
    virtual HRESULT put_TcpIpServerPort(LONG newVal) = 0;
    virtual HRESULT get_TcpIpServerAddress(BSTR* pAddress) = 0;
    virtual HRESULT get_TcpIpServerActualPort(LONG* pPort) = 0;
    virtual HRESULT get_TcpIpServerName(BSTR* pName) = 0;
    virtual HRESULT StartTcpIpServerOnAddress(BSTR address, BSTR port) = 0;
    virtual HRESULT get_TcpIpServerMode(LONG* pMode) = 0;
    virtual HRESULT get_TcpIpPortNamingMode(LONG* pMode) = 0;
    virtual HRESULT put_TcpIpPortNamingMode(LONG newVal) = 0;
    virtual HRESULT PortExtensionCall1(SHORT PortId, LONG value) = 0;
    virtual HRESULT PortExtensionCall2(SHORT PortId, LONG value) = 0;

protected:
    ~ITovikPortConfig3() = default;
};
inline constexpr IID IID_ITovikPortConfig3 = Com::guidFromText("{09CA94BD-042F-4C08-887B-5CC09BB08BCF}");
ZELK_INTERFACE_ID(ITovikPortConfig3, IID_ITovikPortConfig3);

#define ZELK_RPC_ITOVIKPORTCONFIG3(M)                                                                                  \
    M(get_TcpIpServerEnabled, Out<LONG>)                                                                               \
    M(put_TcpIpServerEnabled, In<LONG>)                                                                                \
    M(get_TcpIpServerPort, Out<LONG>)                                                                                  \
    M(put_TcpIpServerPort, In<LONG>)                                                                                   \
    M(get_TcpIpServerAddress, Out<BSTR>)                                                                               \
    M(get_TcpIpServerActualPort, Out<LONG>)                                                                            \
    M(get_TcpIpServerName, Out<BSTR>)                                                                                  \
    M(StartTcpIpServerOnAddress, In<BSTR>, In<BSTR>)                                                                   \
    M(get_TcpIpServerMode, Out<LONG>)                                                                                  \
    M(get_TcpIpPortNamingMode, Out<LONG>)                                                                              \
    M(put_TcpIpPortNamingMode, In<LONG>)                                                                               \
    M(PortExtensionCall1, In<SHORT>, In<LONG>)                                                                         \
    M(PortExtensionCall2, In<SHORT>, In<LONG>)
ZELK_RPC_DERIVED_INTERFACE(ITovikPortConfig3, ITovikPortConfig2, ZELK_RPC_ITOVIKPORTCONFIG3);
